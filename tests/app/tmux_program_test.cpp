// The korvel program itself on a real terminal: it runs in a tmux pane (a
// server of the test's own, extended keys on) in an empty folder; keys are
// typed with send-keys and the screen is read with capture-pane, as a user
// would type and see them. Afterwards korvel-data checks and exports what
// the program left. Skipped when tmux is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "files/directory_fixture.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = ::pclose(p);
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server on its own socket, killed at the end.
class Tmux {
 public:
  Tmux() {
    socket_ = "korvel-program-" + std::to_string(::getpid());
    conf_ = ::testing::TempDir() + "/" + socket_ + ".conf";
    std::ofstream(conf_) << "set -s extended-keys always\n";
  }
  ~Tmux() {
    Shell(Command() + " kill-server 2>/dev/null");
    ::unlink(conf_.c_str());
  }
  std::string Command() const { return "LANG=C.UTF-8 tmux -u -L " + socket_; }
  void Start(const std::string& program) {
    Shell(Command() + " -f " + conf_ + " new-session -d -x 80 -y 25 -s t \"" +
          program + "\"");
  }
  void Literal(const std::string& text) {
    Shell(Command() + " send-keys -l -t t '" + text + "'");
  }
  void Keys(const std::string& keys) {
    Shell(Command() + " send-keys -t t " + keys);
  }
  std::string Screen() const {
    return Shell(Command() + " capture-pane -p -t t");
  }
  // Waits until the screen shows `text` (or, with `shown` false, no longer
  // shows it).
  bool WaitFor(const std::string& text, bool shown = true,
               int ms = 10000) const {
    for (int waited = 0; waited < ms; waited += 20) {
      if ((Screen().find(text) != std::string::npos) == shown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string socket_;
  std::string conf_;
};

std::string BinaryFolder() {
  return fs::path(KORVEL_BINARY).parent_path().string();
}

// The screen row that holds `text`, -1 when none does.
int RowOf(const std::string& screen, const std::string& text) {
  int row = 1;
  size_t start = 0;
  for (;;) {
    const size_t end = screen.find('\n', start);
    const std::string line = screen.substr(start, end - start);
    if (line.find(text) != std::string::npos) return row;
    if (end == std::string::npos) return -1;
    start = end + 1;
    ++row;
  }
}

TEST(KorvelOnATerminal, AddBrowseChangeDeleteAndQuitLeaveASoundDirectory) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  files::testing::TempFolder folder;
  Tmux tmux;
  tmux.Start("cd '" + folder.path() +
             "' && '" KORVEL_BINARY "'; echo status=$?; sleep 60");
  ASSERT_TRUE(tmux.WaitFor("Show BBS By Name")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("OPENING FILE", false)) << tmux.Screen();

  // Each entry: the four fields typed into the form, each ended by Enter.
  auto type_entry = [&](const char* name, const char* number, const char* type,
                        const char* desc) {
    ASSERT_TRUE(tmux.WaitFor("Record will be Added")) << tmux.Screen();
    for (const char* field : {name, number, type, desc}) {
      tmux.Literal(field);
      tmux.Keys("Enter");
    }
    ASSERT_TRUE(tmux.WaitFor("Update BBS", false)) << tmux.Screen();
  };

  // The browse by name over the empty file opens the add form at once.
  tmux.Keys("Enter");
  type_entry("charlie", "5552222", "V32", "Archives");
  tmux.Keys("IC");
  type_entry("alpha", "5553333", "ZMODEM", "Bulletins");
  tmux.Keys("IC");
  type_entry("bravo", "5551111", "HST", "Chess");
  std::string screen = tmux.Screen();
  ASSERT_NE(screen.find("SHOW BBS BY NAME"), std::string::npos) << screen;
  EXPECT_EQ(RowOf(screen, "ALPHA"), 6) << screen;
  EXPECT_EQ(RowOf(screen, "BRAVO"), 7) << screen;
  EXPECT_EQ(RowOf(screen, "CHARLIE"), 8) << screen;
  EXPECT_NE(screen.find("800-555-2222"), std::string::npos) << screen;

  // Back to the main menu, then the browse by number.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("SHOW BBS BY NAME", false)) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Show BBS By Number")) << tmux.Screen();
  tmux.Keys("Down");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("SHOW BBS BY NUMBER")) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_EQ(RowOf(screen, "BRAVO"), 6) << screen;
  EXPECT_EQ(RowOf(screen, "CHARLIE"), 7) << screen;
  EXPECT_EQ(RowOf(screen, "ALPHA"), 8) << screen;

  // Change BRAVO (the first row): its description typed afresh.
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Record will be Changed")) << tmux.Screen();
  tmux.Keys("Enter");
  tmux.Keys("Enter");
  tmux.Keys("Enter");
  tmux.Keys("C-Home");
  tmux.Literal("Chess club");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("Chess club")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Update BBS", false)) << tmux.Screen();

  // Delete CHARLIE (the second row): Del, then Enter in the form.
  tmux.Keys("Down");
  tmux.Keys("DC");
  ASSERT_TRUE(tmux.WaitFor("Press Enter to Delete")) << tmux.Screen();
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitFor("CHARLIE", false)) << tmux.Screen();
  screen = tmux.Screen();
  EXPECT_EQ(RowOf(screen, "BRAVO"), 6) << screen;
  EXPECT_EQ(RowOf(screen, "ALPHA"), 7) << screen;

  // Leave the browse and quit from the main menu.
  tmux.Keys("Escape");
  ASSERT_TRUE(tmux.WaitFor("Show BBS By Number")) << tmux.Screen();
  tmux.Literal("q");
  tmux.Keys("Enter");
  EXPECT_TRUE(tmux.WaitFor("status=0")) << tmux.Screen();

  const std::string tool =
      "cd '" + folder.path() + "' && '" + BinaryFolder() + "/korvel-data' ";
  int status = -1;
  const std::string check = Shell(tool + "check 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("check: ok, 2 records"), std::string::npos) << check;
  const std::string exported = Shell(tool + "export 2>&1", &status);
  EXPECT_EQ(status, 0) << exported;
  EXPECT_EQ(exported,
            "name,number,type,desc\n"
            "ALPHA,5553333,ZMODEM,Bulletins\n"
            "BRAVO,5551111,HST,Chess club\n");
}

}  // namespace
}  // namespace korvel::app
