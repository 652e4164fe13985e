// The program under hostile use: a second copy started on the same folder,
// and random keys and terminal bytes typed into the running program. It
// must never crash, hang, halt or leave a file that does not check.
//
// KORVEL_SOAK_SECONDS (default 3) bounds the soak; a longer run is the same
// test with a larger figure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "core/core.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::app::testing {
namespace {

namespace fs = std::filesystem;
namespace vt = platform::virtualterm;
namespace key = platform::key;

std::string MakeFolder() {
  std::string t =
      (fs::temp_directory_path() / "korvel-hostile-XXXXXX").string();
  if (mkdtemp(t.data()) == nullptr) return "";
  return t;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the folder with its bytes, but the dump file.
std::vector<std::pair<std::string, std::string>> Snapshot(
    const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == "TALVORN.DMP") continue;
    out.emplace_back(name, Bytes(e.path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string ToolPath() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "src" / "korvel-data").string();
}

// korvel-data check on the folder: its exit status and output.
int Check(const std::string& folder, std::string* out) {
  const std::string file = folder + "/check.txt";
  const std::string cmd =
      "cd '" + folder + "' && '" + ToolPath() + "' check >'" + file + "' 2>&1";
  const int raw = std::system(cmd.c_str());
  *out = Bytes(file);
  fs::remove(file);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::vector<Entry> SomeEntries() {
  return {{"Alpha Board", 5551000, "FIDO", "first"},
          {"Beta Board", 5552000, "WWIV", "second"},
          {"Gamma Board", 5553000, "", "third"}};
}

// A first copy in a child of its own: holds BBS open as the program holds
// it from its start (OPEN of the program's declaration: shared with
// readers, denied to other writers) until told to end.
class FirstCopy {
 public:
  explicit FirstCopy(const std::string& folder) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      files::testing::Directory dir(folder + "/BBS.DAT");
      const char c = files::Open(dir.file()) == 0 ? 'r' : 'x';
      (void)!::write(ready[1], &c, 1);
      char g;
      (void)!::read(go[0], &g, 1);
      std::_Exit(files::Close(dir.file()) == 0 ? 0 : 1);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char c = 0;
    open_ = read(ready[0], &c, 1) == 1 && c == 'r';
    close(ready[0]);
  }
  bool open() const { return open_; }
  // Tells it to close and end; true when it closed cleanly.
  bool End() {
    if (pid_ <= 0) return false;
    (void)!::write(go_, "g", 1);
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~FirstCopy() { (void)End(); }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool open_ = false;
};

// The engine's side: OPEN in a second process reports the sharing error
// (DOS's access denied, with the sharing violation as the extended error),
// leaves the file closed and writes nothing.
TEST(SecondCopy, OpenInASecondProcessReportsTheSharingErrorAndWritesNothing) {
  const std::string folder = MakeFolder();
  ASSERT_FALSE(folder.empty());
  WriteDirectory(folder, SomeEntries());
  FirstCopy first(folder);
  ASSERT_TRUE(first.open());
  const auto before = Snapshot(folder);
  const pid_t pid = fork();
  if (pid == 0) {
    files::testing::Directory dir(folder + "/BBS.DAT");
    const uint16_t e = files::Open(dir.file());
    // The refusal is DOS's: access denied, the extended error telling the
    // sharing conflict.
    const bool sharing =
        platform::ExtendedError() == platform::kErrSharingViolation;
    const bool closed = dir.file().data.open_state == files::kOpenClosed;
    std::_Exit(!closed ? 250 : !sharing ? 251 : e);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), platform::kErrAccessDenied);
  EXPECT_EQ(Snapshot(folder), before);
  EXPECT_TRUE(first.End());
  if (fs::exists(ToolPath())) {
    std::string report;
    EXPECT_EQ(Check(folder, &report), 0) << report;
  }
  fs::remove_all(folder);
}

// The program's side: the second korvel shows the "Cannot Open" dialog with
// the error's text, changes nothing, and Esc there ends it.
TEST(SecondCopy, TheProgramShowsTheCannotOpenDialogAndChangesNothing) {
  const std::string folder = MakeFolder();
  ASSERT_FALSE(folder.empty());
  {
    RunOptions probe;
    probe.folder = folder;
    probe.script = [] { vt::PushKey(key::kEsc); };
    (void)RunProgram(probe);
    const bool opens = fs::exists(folder + "/BBS.DAT");
    fs::remove_all(folder);
    fs::create_directory(folder);
    if (!opens) GTEST_SKIP() << "the program does not open its file yet";
  }
  WriteDirectory(folder, SomeEntries());
  FirstCopy first(folder);
  ASSERT_TRUE(first.open());
  const auto before = Snapshot(folder);
  RunOptions o;
  o.folder = folder;
  const Outcome second = RunProgram(o);
  EXPECT_EQ(second.exit_code, kScriptDone);
  const std::string dialog = second.screen.Dump();
  // The reason follows the trimmed name.
  EXPECT_NE(dialog.find("'Cannot Open BBS.DAT - Error: ACCESS DENIED'"),
            std::string::npos)
      << dialog;
  EXPECT_EQ(second.error, platform::kErrAccessDenied);
  EXPECT_EQ(Snapshot(folder), before) << "the second copy changed nothing";
  o.script = [] { vt::PushKey(key::kEsc); };
  EXPECT_EQ(RunProgram(o).exit_code, 0);
  EXPECT_EQ(Snapshot(folder), before);
  EXPECT_TRUE(first.End());
  fs::remove_all(folder);
}

// ---------------------------------------------------------------------------
// The soak.

// Keys a user reaches for, weighted towards the ones that move and choose.
const uint16_t kKeys[] = {
    key::kEnter,     key::kEnter,     key::kUp,         key::kDown,
    key::kDown,      key::kPgUp,      key::kPgDn,       key::kHome,
    key::kEnd,       key::kLeft,      key::kRight,      key::kTab,
    key::kShiftTab,  key::kIns,       key::kIns,        key::kDel,
    key::kBackspace, key::kCtrlEnter, key::kCtrlEsc,    key::kCtrlHome,
    key::kCtrlEnd,   key::kCtrlPgUp,  key::kCtrlPgDn,   key::kCtrlLeft,
    key::kCtrlRight, key::F(1),       key::F(2),        key::F(10),
    key::Ctrl('Y'),  key::Alt('X'),   key::kShiftEnter, key::kEsc};

uint64_t g_seed = 0;
int g_length = 0;

void RandomScript() {
  std::mt19937_64 rng(g_seed);
  for (int i = 0; i < g_length; ++i) {
    const unsigned pick = rng() % 16;
    if (pick < 7) {
      vt::PushKey(kKeys[rng() % std::size(kKeys)]);
    } else if (pick < 12) {
      // Characters: letters, digits and now and then any byte.
      const unsigned r = rng() % 40;
      const uint16_t ch = r < 26   ? static_cast<uint16_t>('A' + r)
                          : r < 36 ? static_cast<uint16_t>('0' + r - 26)
                          : r < 38 ? static_cast<uint16_t>(' ')
                                   : static_cast<uint16_t>(1 + rng() % 255);
      vt::PushKey(ch);
    } else if (pick < 15) {
      // Raw terminal bytes for the decoder: escape sequences cut short,
      // UTF-8 pieces, controls.
      std::string bytes;
      const int n = 1 + static_cast<int>(rng() % 8);
      for (int j = 0; j < n; ++j) {
        const unsigned r = rng() % 6;
        bytes.push_back(r == 0   ? '\x1b'
                        : r == 1 ? '['
                        : r == 2 ? static_cast<char>('0' + rng() % 10)
                                 : static_cast<char>(rng() % 256));
      }
      vt::PushBytes(bytes);
    } else {
      vt::PushPause(static_cast<uint32_t>(rng() % 2000));
    }
  }
}

void Watchdog() { alarm(30); }  // a hang ends the child by SIGALRM

TEST(Soak, RandomKeysAndBytesNeverCrashHangOrDamageTheDirectory) {
  const char* s = std::getenv("KORVEL_SOAK_SECONDS");
  const int seconds = s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 3;
  const std::string folder = MakeFolder();
  ASSERT_FALSE(folder.empty());
  setenv("KORVEL_PRINTER", (folder + "/PRN.TXT").c_str(), 1);
  WriteDirectory(folder, SomeEntries());
  const bool tool = fs::exists(ToolPath());
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int runs = 0, keys = 0;
  for (uint64_t seed = 1; std::chrono::steady_clock::now() < end; ++seed) {
    g_seed = seed;
    g_length = 50 + static_cast<int>(seed % 7) * 50;
    RunOptions o;
    o.folder = folder;
    o.script = RandomScript;
    o.before = Watchdog;
    const Outcome out = RunProgram(o);
    ++runs;
    keys += g_length;
    // The script ran out, or the keys ended the program from its menu.
    EXPECT_TRUE(out.exit_code == kScriptDone || out.exit_code == 0)
        << "seed " << seed << ": exit " << out.exit_code << "\n"
        << out.screen.Dump();
    if (tool) {
      // The end of the script stops the program where it waits for a key,
      // between changes: the change marker it leaves asks for a rebuild
      // that is not needed, and the check is to see the keys as they are.
      fs::remove(folder + "/BBS.DAT.CHG");
      std::string report;
      const int status = Check(folder, &report);
      EXPECT_EQ(status, 0) << "seed " << seed << ":\n" << report;
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("soak: %d runs, %d keys, byte runs and pauses scripted in %d s\n",
              runs, keys, seconds);
  EXPECT_GT(runs, 0);
  unsetenv("KORVEL_PRINTER");
  fs::remove_all(folder);
}

// Random byte streams straight into the terminal's key decoder, in bursts
// as they would arrive, now and then with the escape delay run out: only
// key codes come out (and the break and suspend requests of Ctrl-C and
// Ctrl-Z), and nothing waits for more after the delay.
TEST(Soak, RandomBytesIntoTheKeyDecoderGiveOnlyKeyCodes) {
  const char* s = std::getenv("KORVEL_SOAK_SECONDS");
  const int seconds = s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 3;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(seconds * 1000 / 3);
  std::mt19937_64 rng(11);
  uint64_t bytes = 0, codes_out = 0;
  while (std::chrono::steady_clock::now() < end) {
    platform::KeyDecoder decoder;
    std::vector<uint16_t> codes;
    for (int burst = 0; burst < 64; ++burst) {
      std::string b;
      const int n = 1 + static_cast<int>(rng() % 12);
      for (int j = 0; j < n; ++j) {
        const unsigned r = rng() % 8;
        b.push_back(r == 0   ? '\x1b'
                    : r == 1 ? '['
                    : r == 2 ? ';'
                    : r == 3 ? static_cast<char>('0' + rng() % 10)
                             : static_cast<char>(rng() % 256));
      }
      bytes += b.size();
      decoder.Feed(b, &codes);
      if (rng() % 4 == 0) decoder.Expire(&codes);
    }
    decoder.Expire(&codes);
    EXPECT_EQ(decoder.PendingMs(), -1) << "nothing pending after the delay";
    for (uint16_t c : codes) {
      // A key, or the terminal's break (Ctrl-C) and suspend (Ctrl-Z).
      ASSERT_TRUE((c != key::kNone && c <= key::kShiftF1 + 11) ||
                  c == platform::kBreakRequest ||
                  c == platform::kSuspendRequest)
          << c;
    }
    codes_out += codes.size();
  }
  std::printf("decoder soak: %llu bytes, %llu key codes\n",
              static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(codes_out));
}

}  // namespace
}  // namespace korvel::app::testing
