// bench_browse: the browse by name over a large directory, from a key to
// the frame that shows its result. The real SHO_NAME runs on the virtual
// terminal with a script of keys; the terminal's read_key and present are
// wrapped so that the time from a key being taken to the next frame being
// presented is noted for every key, and the medians per key are printed.
//
// The directory is made once per work folder (bench_directory.h); a folder
// that already holds a directory of the asked size is used as it is.
//
// Usage: bench_browse [--count N] WORK_FOLDER      (default N: 1,000,000)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/start.h"
#include "bench_directory.h"
#include "exec/exec.h"
#include "files/files.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace {

namespace fs = std::filesystem;
namespace vt = korvel::platform::virtualterm;
namespace key = korvel::platform::key;
using namespace korvel;

double Seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_browse: %s\n", what);
  std::exit(2);
}

// ---------------------------------------------------------------------------
// Timing keys to frames.

enum Measure : uint8_t { kNot, kPgDn, kDown, kCtrlPgDn, kCtrlPgUp, kMeasures };
const char* const kMeasureNames[] = {"", "PgDn", "Down (scroll by one)",
                                     "Ctrl-PgDn", "Ctrl-PgUp"};

struct Timing {
  std::vector<Measure> script;  // what each key of the script measures
  size_t taken = 0;             // keys read so far
  double key_at = 0;            // when the last key was taken
  bool waiting = false;         // no frame since that key
  std::vector<double> times[kMeasures];
};
Timing g_timing;
uint32_t g_count = 0;
platform::TerminalOps g_virtual, g_wrapped;

uint16_t TimedReadKey(uint32_t wait_ms) {
  const uint16_t k = g_virtual.read_key(wait_ms);
  if (k != 0) {
    ++g_timing.taken;
    g_timing.key_at = Seconds();
    g_timing.waiting = true;
  }
  return k;
}

void TimedPresent(const platform::Frame& frame) {
  g_virtual.present(frame);
  if (!g_timing.waiting) return;
  g_timing.waiting = false;
  const size_t k = g_timing.taken - 1;
  if (k < g_timing.script.size() && g_timing.script[k] != kNot) {
    g_timing.times[g_timing.script[k]].push_back(Seconds() - g_timing.key_at);
  }
}

void Push(uint16_t code, Measure m, int times = 1) {
  for (int i = 0; i < times; ++i) {
    vt::PushKey(code);
    g_timing.script.push_back(m);
  }
}

[[noreturn]] void Report() {
  std::printf("browse by name over %u entries: from a key to its frame\n",
              g_count);
  std::printf("  %-22s %8s %10s %10s\n", "key", "keys", "median ms", "p90 ms");
  for (int m = 1; m < kMeasures; ++m) {
    std::vector<double>& t = g_timing.times[m];
    if (t.empty()) continue;
    std::sort(t.begin(), t.end());
    std::printf("  %-22s %8zu %10.3f %10.3f\n", kMeasureNames[m], t.size(),
                t[t.size() / 2] * 1e3, t[t.size() * 9 / 10] * 1e3);
  }
  std::fflush(stdout);
  std::_Exit(0);
}

exec::Returned OPEN_AND_BROWSE() {
  files::OPEN(app::kBBS);
  exec::INVOKE(0, app::kShoName);
  return exec::RETURN(0, exec::kOmitted);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 1000000;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::strtoul(argv[++i], nullptr, 10);
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) Die("usage: bench_browse [--count N] WORK_FOLDER");
  fs::create_directories(folder);
  if (chdir(folder.c_str()) != 0) Die("chdir");
  g_count = bench::EnsureDirectory(count);

  vt::Install();
  g_virtual = platform::Terminal();
  g_wrapped = g_virtual;
  g_wrapped.read_key = TimedReadKey;
  g_wrapped.present = TimedPresent;
  platform::InstallTerminal(&g_wrapped);
  vt::SetOnExhausted(Report);

  // Paging down, the bar to the last row and scrolling by one, then the
  // two ends of the key in turn.
  Push(key::kPgDn, kPgDn, 300);
  Push(key::kDown, kNot, 18);
  Push(key::kDown, kDown, 1000);
  for (int i = 0; i < 50; ++i) {
    Push(key::kCtrlPgDn, kCtrlPgDn);
    Push(key::kCtrlPgUp, kCtrlPgUp);
  }

  const char* args[] = {"korvel"};
  if (app::Start(1, args) != app::StartOutcome::kRun) Die("start");
  static app::Program program;
  std::string error;
  if (!app::BuildGlobals(&program.globals, "BBS.DAT", &error) ||
      !exec::LoadProgram(program.globals, app::Procedures(), &program.loaded,
                         &error, OPEN_AND_BROWSE)) {
    std::fprintf(stderr, "loading the program: %s\n", error.c_str());
    return 2;
  }
  exec::RunProgram(program.loaded.start);
}
