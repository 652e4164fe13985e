// The start of the program, the settings it applies, the one reset,
// Ctrl-Break during a long record scan and the dump's open-file lines.
#include "app/start.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "testing/platform_doubles.h"
#include "testing/reset.h"
#include "values/values.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
namespace vt = platform::virtualterm;

// ---------------------------------------------------------------------------
// The program itself, without a terminal.

struct ProgramRun {
  // Stays -1 when the pipe could not be opened or the shell that ran the command did not exit
  // normally.
  int exit_code;
  std::string out;
};

// Runs the real binary through the shell with `folder` as its working directory and collects
// standard output. `args` goes in unquoted, so the shell splits it at blanks; the folder stands in
// single quotes, so its path must not contain one. Input comes from /dev/null, which leaves the
// program without a terminal, and standard error is dropped.
ProgramRun RunKorvel(const std::string& folder, const std::string& args) {
  const std::string command = "cd '" + folder + "' && '" KORVEL_BINARY "' " +
                              args + " </dev/null 2>/dev/null";
  ProgramRun run{-1, ""};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  // Reads to the end of the output before pclose: a child still writing to a full pipe would
  // otherwise block or be cut off.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    run.out.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Program, AnswersHelpVersionAndRefusalsWithoutATerminalOrFiles) {
  files::testing::TempFolder folder;
  struct Case {
    const char* args;
    int exit_code;
    // The output must begin with this; an empty string asks for no output at all, checked
    // separately below because an empty prefix matches anything.
    std::string starts;
  };
  // Both refusals carry 19 arguments. The comma form reaches the program as a single shell word,
  // so it is refused only if the program itself splits at commas.
  const std::vector<Case> cases = {
      {"--help", 0, "Usage: korvel"},
      {"--version", 0, "korvel Version 23"},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", 255,
       "\r\nToo many arguments on the command line!\r\n"},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19", 255,
       "\r\nToo many arguments on the command line!\r\n"},
      // Settings are taken; without a terminal the program refuses to run.
      {"V=5 REPORT /BL", 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = RunKorvel(folder.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out.substr(0, c.starts.size()), c.starts);
    if (c.starts.empty()) {
      EXPECT_EQ(run.out, "");
    }
    // The folder is the program's working directory, so a directory file created too early would
    // show up here.
    EXPECT_TRUE(fs::is_empty(folder.path()));  // no file touched
  }
  const std::string help = RunKorvel(folder.path(), "--help").out;
  for (const char* word : {"TVNTMP", "NOLOCKS", "Ctrl-Break", "Ctrl-Enter",
                           "BBS.DAT", "V=n", "X V B E L S M C F"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// The program on a real pseudo-terminal that goes away while it waits for
// a key at the main menu: it ends through its own end (an exit code, not a
// signal) with its files closed, no change marker and files that check.
// With the terminal as its controlling terminal the hang-up comes as
// SIGHUP; without, only as the end of input.
TEST(Program, EndsInOrderWhenItsTerminalGoesAway) {
  for (const bool controlling : {true, false}) {
    SCOPED_TRACE(controlling ? "hang-up signal" : "end of input only");
    files::testing::TempFolder folder;
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    // The terminal gets 25 rows by 80 columns, the size of the screen the menus are drawn for.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child drops its copy of the master first: while any copy is open, the parent's close
    // would not hang up the terminal. setsid comes before the ioctl because only a session leader
    // can take a controlling terminal.
    if (pid == 0) {
      ::close(master);
      ::setsid();
      if (controlling) ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
      if (slave > 2) ::close(slave);
      // _exit, not exit, so the forked copy of the test process runs no exit handlers and flushes
      // no inherited buffers. After either failure the menu does not appear, which the parent
      // notices.
      if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
      ::setenv("TERM", "xterm", 1);
      ::execl(KORVEL_BINARY, KORVEL_BINARY, static_cast<char*>(nullptr));
      ::_exit(121);
    }
    ::close(slave);
    // Until the main menu shows (the program waits for a key there).
    std::string shown;
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find("Version 23") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      struct pollfd pfd {
        master, POLLIN, 0
      };
      // The short poll lets the loop look at its deadline again ten times a second even when the
      // program is silent.
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[4096];
      // A result of zero or less means the other side is gone; the check after the loop then fails
      // and prints what was shown.
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(shown.find("Version 23"), std::string::npos) << shown;
    ::close(master);

    int status = 0;
    pid_t done = 0;
    // 2000 tries of 10 ms. WNOHANG makes waitpid return 0 while the child still runs, so `done`
    // stays 0 only if it outlived the whole wait.
    for (int i = 0; i < 2000 && done == 0; ++i) {  // up to 20 s
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) ::usleep(10000);
    }
    // A program that hangs is killed and reaped, so that it does not linger into the next pass.
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end when its terminal went away";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_FALSE(fs::exists(folder.path() + "/BBS.DAT.CHG"));
    EXPECT_TRUE(fs::exists(folder.path() + "/BBS.DAT"));
    // korvel-data is expected beside the program's own binary; its exit code 0 is what counts as
    // files that check.
    const std::string check =
        "cd '" + folder.path() + "' && '" +
        (fs::path(KORVEL_BINARY).parent_path() / "korvel-data").string() +
        "' check >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
}

// ---------------------------------------------------------------------------
// Settings and the reset.

std::deque<int> g_answers;  // keys, or kBreak to press Ctrl-C
// Row 13 as it stood at each key wait, so its size is the number of times the program ran out of
// input.
std::vector<std::string> g_row13;
// Lies outside the 16-bit key codes, so it cannot be mistaken for a key.
constexpr int kBreak = -1;

// Called by the virtual terminal when its input has run out. It notes row 13 before supplying one
// answer, so the text seen is the one the program was waiting on. With no answer left it aborts,
// since an unplanned wait would have nothing to end it.
void Answer() {
  g_row13.push_back(vt::RowText(13));
  if (g_answers.empty()) {
    std::fputs("test: no answer left for a key wait\n", stderr);
    std::abort();
  }
  const int answer = g_answers.front();
  g_answers.pop_front();
  if (answer == kBreak) {
    vt::PushBytes("\x03");
  } else {
    vt::PushKey(static_cast<uint16_t>(answer));
  }
}

// Writes to standard error because that is the stream EXPECT_EXIT matches.
void PrintRegister() {
  std::fprintf(stderr, "register %u\n", unsigned{core::ErrorNumber()});
}

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: clock and terminal doubles go in before the runtime touches them, and the
    // reset comes before OpenDisplay because a reset leaves the display closed.
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    vt::Install();
    vt::SetOnExhausted(Answer);
    ResetRuntime();
    ASSERT_TRUE(screen::OpenDisplay());
    g_answers.clear();
    g_row13.clear();
  }
  void TearDown() override {
    // Resets while the doubles are still installed, then removes them in the reverse order of
    // SetUp.
    ResetRuntime();
    vt::Uninstall();
    platform::fakeclock::Uninstall();
  }
};

TEST_F(Runtime, SettingsChangeWhatTheyChange) {
  struct Case {
    std::vector<std::string> args;
    // Ticks, 1092 for each unit of V: V=5 gives 5 * 1092 = 5460, and no V gives 10920, as V=10
    // would. V=90 would be 98280 but is held at 60 units, 65520, which still fits in 16 bits.
    uint32_t saver;
    bool sound, halt_wait, no_stop;
  };
  const std::vector<Case> cases = {
      {{}, 10920, true, true, false},
      {{"V=5", "REPORT"}, 5460, true, true, false},
      {{"V=90"}, 65520, true, true, false},
      {{"V=0"}, 0, true, true, false},
      {{"/BS"}, 10920, false, false, false},
      {{"C=Y"}, 10920, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.args.size() << " arguments, saver " << c.saver);
    // Nothing is reset between cases, so ApplySettings must also put defaults back: the C=Y case
    // expects the sound that /BS had just turned off.
    core::OptionSlots slots;
    ASSERT_TRUE(core::ParseCommandLine(c.args, &slots));
    ApplySettings(core::SettingsFromSlots(slots, false));
    EXPECT_EQ(screen::SaverDelay(), c.saver);
    EXPECT_EQ(screen::SoundOn(), c.sound);
    EXPECT_EQ(screen::HaltWait(), c.halt_wait);
    EXPECT_EQ(screen::NoStopDialog(), c.no_stop);
    // Beeping off removes the bell.
    const int bells = vt::Bells();
    screen::Beep();
    EXPECT_EQ(vt::Bells() - bells, c.sound ? 1 : 0);
    // No stop dialog: a break is simply cleared.
    vt::PressBreak();
    // The key that leaves the dialog, if one opens. Without a dialog it is not used, and g_row13
    // stays empty because no key wait took place.
    g_answers = {platform::key::kEnter};
    screen::BreakCheck();
    EXPECT_EQ(g_row13.size(), c.no_stop ? 0u : 1u);
    // The break must be used up on both paths, or the next check would act on it again.
    EXPECT_FALSE(platform::Terminal().take_break());
    g_answers.clear();
    g_row13.clear();
  }
}

TEST_F(Runtime, ScreenSaverBlanksAfterTheDelayFromSlotV) {
  core::OptionSlots slots;
  ASSERT_TRUE(core::ParseCommandLine({"V=1"}, &slots));
  ApplySettings(core::SettingsFromSlots(slots, false));
  // 1092 ticks at 18.2 a second are 60 seconds: 1000 * 1092 * 10 / 182 = 60000 ms. Multiplying
  // first keeps the integer division exact. The pauses are thus 58 and 62 seconds.
  vt::PushPause(1000 * 1092 * 10 / 182 - 2000);  // short of a minute
  vt::PushKey('a');
  EXPECT_EQ(screen::WaitForKey(), 'a');
  EXPECT_TRUE(screen::DisplayOn());
  vt::PushPause(1000 * 1092 * 10 / 182 + 2000);  // past a minute
  vt::PushKey('b');  // wakes the display and is dropped
  vt::PushKey('c');
  EXPECT_EQ(screen::WaitForKey(), 'c');
}

TEST_F(Runtime, ResetPutsEveryEngineBackAndInstallsTheHooks) {
  // Each value set here differs from its default, so the checks after the reset cannot pass by
  // chance.
  core::SetError(35);
  core::MarkAbnormalEnd();
  core::Settings().math_trapping = true;
  screen::SetSaverDelay(0);
  screen::SetSound(false);
  values::Options().loaded = true;
  platform::SetDosError(5, 32);
  ResetRuntime();
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_FALSE(core::AbnormalEnd());
  EXPECT_FALSE(core::Settings().math_trapping);
  EXPECT_EQ(screen::SaverDelay(), core::kDefaultSaverTicks);
  EXPECT_TRUE(screen::SoundOn());
  EXPECT_FALSE(values::Options().loaded);
  EXPECT_EQ(platform::DosError(), 0);
  EXPECT_FALSE(screen::DisplayOpen());
  EXPECT_EQ(platform::GetCriticalHooks().handler, &screen::CriticalDialog);
  EXPECT_EQ(files::GetFileHooks().break_check, &screen::BreakCheck);
  EXPECT_EQ(screen::GetScreenHooks().idle, &screen::BreakCheck);
  EXPECT_NE(exec::GetExecHooks().stop_dialog, nullptr);
  EXPECT_NE(exec::GetExecHooks().poll_break, nullptr);
  EXPECT_NE(exec::GetExecHooks().close_screens_of, nullptr);
  EXPECT_NE(core::GetCoreHooks().show_halt, nullptr);
  EXPECT_NE(core::GetCoreHooks().pop_data_contexts, nullptr);
}

TEST_F(Runtime, InstallHooksAlsoInstallsTheDisplayCacheAndDumpHooks) {
  ResetRuntime();
  EXPECT_NE(platform::GetTerminalHooks().lost, nullptr);
  EXPECT_NE(core::GetCoreHooks().vm_figures, nullptr);
  EXPECT_NE(files::Caches().read_slot, nullptr);
  EXPECT_NE(files::Caches().read_node, nullptr);
  EXPECT_NE(files::Caches().release, nullptr);
}

// ---------------------------------------------------------------------------
// Ctrl-Break during a long record scan.

constexpr int kRecords = 300;
// Falls inside the scan, leaving 180 records to be read after the break.
constexpr int kBreakAt = 120;

class Scan : public Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    // The directory needs the runtime that the base SetUp prepares; TearDown goes the other way
    // and closes it before the reset.
    dir_ = std::make_unique<files::testing::Directory>();
    dir_->CreateOpen();
    for (int i = 1; i <= kRecords; ++i) {
      // Names and numbers differ from record to record (BBS 1 with 5550001 up to BBS 300 with
      // 5550300), as the name is a unique key.
      ASSERT_EQ(dir_->AddEntry(
                    {"BBS " + std::to_string(i), 5550000 + i, "T", "desc"}),
                0);
    }
  }
  void TearDown() override {
    dir_.reset();
    Runtime::TearDown();
  }
  // Reads the whole file in record order, pressing Ctrl-C at kBreakAt.
  int ScanAll() {
    files::FileDeclaration& f = dir_->file();
    EXPECT_EQ(files::Set(f), 0);
    int read = 0;
    // Any nonzero result ends the loop, an error as well as the end of the file, so callers
    // compare the count with kRecords. Nothing here checks for a break: the dialog has to come
    // from within the file calls.
    while (files::Next(f) == 0) {
      if (++read == kBreakAt) vt::PressBreak();
    }
    return read;
  }
  files::testing::TempFolder folder_;
  std::unique_ptr<files::testing::Directory> dir_;
};

TEST_F(Scan, CtrlBreakShowsTheStopDialogAndEnterResumes) {
  // 'x' does not leave the dialog, so it waits a second time and Enter ends it: two waits, two
  // rows recorded.
  g_answers = {'x', platform::key::kEnter};
  EXPECT_EQ(ScanAll(), kRecords);
  ASSERT_EQ(g_row13.size(), 2u);
  // Offset 17 and length 46 are columns 18 to 63, the inside of the dialog; the 10 characters are
  // centred as 18 + 10 + 18.
  EXPECT_EQ(g_row13[0].substr(17, 46),
            std::string(18, ' ') + "Ctrl-Break" + std::string(18, ' '));
}

TEST_F(Scan, ASecondCtrlBreakInTheDialogEndsTheProgram) {
  // The body runs in a child process, so the parent's fixture is untouched. The pattern covers the
  // whole of standard error: a scan that went on, or a further key wait, would add its own line
  // and fail the match.
  EXPECT_EXIT(
      {
        core::AtEndOfProgram(PrintRegister);
        g_answers = {kBreak};
        (void)ScanAll();
        std::fputs("scan went on\n", stderr);
      },
      ::testing::ExitedWithCode(0), "^register 70\n$");
}

// ---------------------------------------------------------------------------
// The dump's system summary, with and without open files.

std::string Machine() {
  return "COMPUTER  :IBM comp(?) 80386 8087\r\n"
         "OPER. SYS.:3.30\r\n"
         "CONV MEM  :      0       0\r\n"
         "RAM VM    :      0       0\r\n"
         "DISK VM   :      0       0\r\n"
         "ALL       :      0       0\r\n";
}

TEST_F(Runtime, SummaryListsTheOpenFilesOfTheDirectory) {
  files::testing::TempFolder folder;
  std::vector<core::OpenFileLine> none;
  // With no files open the heading is left out too, not just the lines under it.
  EXPECT_EQ(core::SystemSummary(none), Machine() + "-------------------\r\n");
  {
    files::testing::Directory dir;
    dir.CreateOpen();
    ASSERT_NE(core::GetCoreHooks().open_files, nullptr);
    const auto& table = files::OpenFiles();
    // The data file and its four key files, with the data file first.
    ASSERT_EQ(table.size(), 5u);
    // "%4.4s" puts KEY right-aligned in its four columns.
    std::string expected = Machine() + "OPEN FILES:\r\n";
    for (size_t i = 0; i < table.size(); ++i) {
      // A line takes 19 characters besides the path when the handle has two digits, so paths of up
      // to 140 characters fit; a longer one would be cut and the comparison would fail.
      char line[160];
      std::snprintf(
          line, sizeof line, "%3zu| %02X %s\r\n", i + 1,
          static_cast<unsigned>(table[i].handle),
          (i == 0 ? "FILE O   " + table[i].path : " KEY     " + table[i].path)
              .c_str());
      expected += line;
    }
    expected += "-------------------\r\n";
    EXPECT_EQ(core::SystemSummary(core::GetCoreHooks().open_files()), expected);
    EXPECT_NE(expected.find("FILE O   " + folder.path() + "/BBS.DAT\r\n"),
              std::string::npos);
  }
  // The directory went out of scope with the block above, and its files must be gone from the
  // list.
  EXPECT_EQ(core::SystemSummary(core::GetCoreHooks().open_files()),
            Machine() + "-------------------\r\n");
}

}  // namespace
}  // namespace korvel::app
