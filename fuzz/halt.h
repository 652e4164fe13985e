// Shared by the fuzz targets: the engine's halts come back to the target
// instead of ending the process, and a scratch folder holds the files.
//
// A halt is the engine's answer to a damaged file, not a finding: the halt
// hook unwinds back to Try (the one place the fuzz targets throw: the
// program itself ends at a halt, and a jump back over the engine's frames
// would leak what they hold on every halting input), after which the
// target closes what the engine left open. Crashes, sanitizer reports,
// leaks, hangs and memory blow-ups are the findings.
#ifndef KORVEL_FUZZ_HALT_H_
#define KORVEL_FUZZ_HALT_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/core.h"
#include "files/files.h"

namespace korvel::fuzz {

inline bool g_armed = false;
struct Halted {};

inline void HaltHook(std::string_view) {
  if (g_armed) {
    g_armed = false;
    throw Halted{};
  }
}

inline std::string g_folder;

// A folder of its own for the run, the current directory from then on,
// removed with what it holds when the run ends.
inline void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string t = "/dev/shm/korvel-fuzz-XXXXXX";
  if (access("/dev/shm", W_OK) != 0) t = "/tmp/korvel-fuzz-XXXXXX";
  if (mkdtemp(t.data()) == nullptr || chdir(t.c_str()) != 0) abort();
  g_folder = t;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  core::GetCoreHooks().show_halt = HaltHook;
}

}  // namespace korvel::fuzz

namespace korvel::fuzz {
// Runs body(); a halt inside it ends it early. Then every file is closed.
template <class Body>
void Try(Body&& body) {
  try {
    g_armed = true;
    body();
  } catch (const Halted&) {
  }
  g_armed = false;
  files::ForgetDeclarations();
  files::CloseAll();
}
}  // namespace korvel::fuzz

#endif  // KORVEL_FUZZ_HALT_H_
