// The screen engine on a real terminal: a small screen program runs in a
// tmux pane through the POSIX terminal layer; keys are typed with
// send-keys and the screen is read with capture-pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/core.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace korvel::screen {
namespace {

constexpr const char* kChildVariable = "KORVEL_TMUX_SCREEN";

void ShowBreak() {
  if (platform::Terminal().take_break()) {
    put_cells("BREAK", 5, 3, 0x1E, SET_ATTR);
  }
}

void SayBye() { std::printf("bye\n"); }

// The screen program: a framed screen, a window with a shadow, the code of
// the last key; Ctrl-C shows BREAK; q ends it through the end of program.
void ScreenProgram() {
  ResetVideo();
  SetSaverDelay(0);
  core::AtEndOfProgram(SayBye);  // runs after the display is given back
  InstallDisplayHooks();
  if (!OpenDisplay()) {
    std::fprintf(stderr, "no terminal\n");
    std::_Exit(3);
  }
  GetScreenHooks().idle = ShowBreak;
  for (int r = 1; r <= kRows; ++r) {
    put_cells(std::string(80, ' '), r, 1, 0x1F, SET_ATTR);
  }
  put_cells("\xC9" + std::string(78, '\xCD') + "\xBB", 1, 1, 0x1F, SET_ATTR);
  for (int r = 2; r < kRows; ++r) {
    put_cells("\xBA", r, 1, 0x1F, SET_ATTR);
    put_cells("\xBA", r, 80, 0x1F, SET_ATTR);
  }
  put_cells("\xC8" + std::string(78, '\xCD') + "\xBC", 25, 1, 0x1F, SET_ATTR);
  put_cells("KORVEL TERMINAL TEST", 2, 31, 0x1E, SET_ATTR);
  static uint8_t image[kFullScreenImage];
  draw_frame(12, 20, 6, 40, image, 0x4F, 0x4F, "Window", kFrameShadow);
  put_cells("shades \xB0\xB1\xB2 blocks \xDB\xDC\xDD\xDE\xDF", 14, 22, 0x4F,
            SET_ATTR);
  put_cells("Last key:", 4, 3, 0x1F, SET_ATTR);
  put_cells("pid " + std::to_string(getpid()) + " ", 3, 3, 0x1F, SET_ATTR);
  for (;;) {
    uint16_t code = WaitForKey();
    char text[32];
    std::snprintf(text, sizeof text, "Last key: %5u", code);
    put_cells(text, 4, 3, 0x1F, SET_ATTR);
    if (code == 'q') break;
  }
  core::EndProgram(0);
}

TEST(TmuxScreen, DISABLED_Program) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP();
  ScreenProgram();
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// One tmux server of our own, on its own socket, killed at the end.
class Tmux {
 public:
  Tmux() {
    static int servers = 0;
    socket_ = "korvel-test-" + std::to_string(getpid()) + "-" +
              std::to_string(++servers);
    conf_ = ::testing::TempDir() + "/" + socket_ + ".conf";
    std::ofstream(conf_) << "set -s extended-keys always\n";
  }
  ~Tmux() {
    Shell(Command() + " kill-server 2>/dev/null");
    unlink(conf_.c_str());
  }
  std::string Command() const { return "LANG=C.UTF-8 tmux -u -L " + socket_; }
  void Start(const std::string& program) {
    Shell(Command() + " -f " + conf_ + " new-session -d -x 80 -y 25 -s t '" +
          program + "'");
  }
  void Resize(int columns, int rows) {
    Shell(Command() + " resize-window -t t -x " + std::to_string(columns) +
          " -y " + std::to_string(rows));
  }
  // Types text literally, then Enter.
  void Type(const std::string& text) {
    Shell(Command() + " send-keys -l -t t '" + text + "'");
    Keys("Enter");
  }
  void Keys(const std::string& keys) {
    Shell(Command() + " send-keys -t t " + keys);
  }
  std::string Screen(bool colours = false) const {
    return Shell(Command() + " capture-pane -p " + (colours ? "-e " : "") +
                 "-t t");
  }
  bool WaitFor(const std::string& text, int ms = 5000) const {
    for (int waited = 0; waited < ms; waited += 20) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string socket_;
  std::string conf_;
};

std::string Executable() {
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return length > 0 ? std::string(exe, static_cast<size_t>(length)) : "";
}

// As a user would: from an interactive shell with job control. The screen
// program's command line is typed at the prompt, after the terminal's tab
// stops are all cleared (the program must leave them every 8 columns).
void StartProgram(Tmux& tmux) {
  tmux.Start("env -u LC_ALL LANG=C.UTF-8 PS1=%_ bash --norc --noprofile -i");
  ASSERT_TRUE(tmux.WaitFor("%_")) << tmux.Screen();
  tmux.Type(std::string("printf \"\\033[3g\"; ulimit -c 0; ") + kChildVariable +
            "=1 " + Executable() +
            " --gtest_also_run_disabled_tests"
            " --gtest_filter=TmuxScreen.DISABLED_Program");
}

// The terminal is the shell's again: its screen, lines read in canonical
// mode with echo, and tab stops every 8 columns.
void ExpectShellsTerminal(Tmux& tmux) {
  tmux.Type(
      "echo modes=$(stty -a | tr -s \" ;\" \"\\n\\n\" | grep -c -x -e -icanon "
      "-e -echo)");
  EXPECT_TRUE(tmux.WaitFor("modes=0")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("KORVEL TERMINAL TEST"), std::string::npos);
  tmux.Type("printf \"tabs\\tat\\t|\\n\"");
  EXPECT_TRUE(tmux.WaitFor("tabs    at      |")) << tmux.Screen();
}

// Waits until process `pid` has ended (gone, or a zombie its shell has not
// reaped yet). Keys typed before that would reach the program, not the shell.
bool WaitForEnd(pid_t pid, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size() ||
        line[paren + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TEST(TmuxScreen, RunsOnARealTerminalAsAUserSeesIt) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Tmux tmux;
  StartProgram(tmux);
  ASSERT_TRUE(tmux.WaitFor("Last key:")) << tmux.Screen();

  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("\u2554\u2550\u2550\u2550"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("KORVEL TERMINAL TEST"), std::string::npos);
  EXPECT_NE(screen.find("shades \u2591\u2592\u2593 blocks "
                        "\u2588\u2584\u258C\u2590\u2580"),
            std::string::npos)
      << screen;
  // Blue (BIOS 1) is SGR 4 and red (BIOS 4) SGR 1.
  std::string colours = tmux.Screen(true);
  EXPECT_NE(colours.find("44m"), std::string::npos) << colours;
  EXPECT_NE(colours.find("41m"), std::string::npos) << colours;

  struct Typed {
    const char* keys;
    unsigned code;
  };
  for (const Typed& t :
       {Typed{"a", 'a'}, Typed{"C-Enter", 280}, Typed{"C-Escape", 279},
        Typed{"Escape", 256}, Typed{"Up", 262}, Typed{"F1", 2049},
        Typed{"M-x", 1112}, Typed{"C-Home", 283}, Typed{"S-Enter", 274},
        Typed{"PageDown", 270}, Typed{"IC", 271}, Typed{"DC", 272},
        Typed{"BSpace", 258}, Typed{"BTab", 276}, Typed{"C-j", 280},
        Typed{"'C-]' Escape", 279}, Typed{"C-x", 600}}) {
    SCOPED_TRACE(t.keys);
    tmux.Keys(t.keys);
    char shown[32];
    std::snprintf(shown, sizeof shown, "Last key: %5u", t.code);
    EXPECT_TRUE(tmux.WaitFor(shown)) << tmux.Screen();
  }

  tmux.Keys("C-c");
  EXPECT_TRUE(tmux.WaitFor("BREAK")) << tmux.Screen();

  // Too small: a notice; large enough again: the screen comes back.
  tmux.Resize(60, 20);
  EXPECT_TRUE(tmux.WaitFor("at least 80 x 25")) << tmux.Screen();
  tmux.Resize(80, 25);
  EXPECT_TRUE(tmux.WaitFor("KORVEL TERMINAL TEST")) << tmux.Screen();

  // Ctrl-Z stops the program with the terminal given back to the shell;
  // fg brings it back, redrawn.
  tmux.Keys("C-z");
  EXPECT_TRUE(tmux.WaitFor("Stopped")) << tmux.Screen();
  EXPECT_EQ(tmux.Screen().find("Last key:"), std::string::npos);
  tmux.Type("fg");
  EXPECT_TRUE(tmux.WaitFor("Last key:")) << tmux.Screen();
  tmux.Keys("b");
  EXPECT_TRUE(tmux.WaitFor("Last key:    98")) << tmux.Screen();

  // q ends the program in order: the shell's screen is back, in its own
  // modes (what is typed is echoed and read by lines).
  tmux.Keys("q");
  EXPECT_TRUE(tmux.WaitFor("bye")) << tmux.Screen();
  tmux.Type("echo status=$?");
  EXPECT_TRUE(tmux.WaitFor("status=0")) << tmux.Screen();
  ExpectShellsTerminal(tmux);
}

// A hang-up is a terminal that went away: the program ends in order
// (exit code 255) instead of dying of the signal.
TEST(TmuxScreen, SignalsPutTheTerminalBackBeforeTheProgramDies) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  struct Death {
    int signal;
    const char* status;
  };
  for (const Death& d :
       {Death{SIGTERM, "status=143"}, Death{SIGHUP, "status=255"},
        Death{SIGSEGV, "status=139"}}) {
    SCOPED_TRACE(strsignal(d.signal));
    Tmux tmux;
    StartProgram(tmux);
    ASSERT_TRUE(tmux.WaitFor("Last key:")) << tmux.Screen();
    std::string screen = tmux.Screen();
    size_t at = screen.find("pid ");
    ASSERT_NE(at, std::string::npos);
    pid_t pid = std::stoi(screen.substr(at + 4));
    kill(pid, d.signal);
    EXPECT_TRUE(WaitForEnd(pid)) << tmux.Screen();
    tmux.Type("echo status=$?");
    EXPECT_TRUE(tmux.WaitFor(d.status)) << tmux.Screen();
    ExpectShellsTerminal(tmux);
  }
}

}  // namespace
}  // namespace korvel::screen
