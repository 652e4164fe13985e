// The four directory reports as the reports menu runs them: the bytes that
// reach the printer for small directories, the order of each report, Ctrl-Esc
// and other keys typed while a report prints, the record made current again
// at the end; and korvel-data print, which runs them without a screen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/program_fixture.h"
#include "core/core.h"
#include "exec/exec.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report_fixture.h"
#include "screen/screen.h"

namespace korvel::app::testing {
namespace {

namespace vt = platform::virtualterm;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The printed bytes, from the layout of the directory report.

constexpr int kBodyLines = 53;

const std::string kHeader =
    std::string(26, ' ') + "Fennimarlowvistrad Version 23\n\n\r" + "NAME" +
    std::string(20, ' ') + "NUMBER" + std::string(7, ' ') + "TYPE" +
    std::string(9, ' ') + "DESC\r\n\n\r";

std::string Footer(int spaces, int page) {
  char number[8];
  std::snprintf(number, sizeof number, "%3d", page);
  return "\n\r" + std::string(static_cast<size_t>(spaces), ' ') + "PAGE " +
         number + "\r\n\r\f\r";
}

std::string Telephone(int64_t number) {
  const std::string digits = std::to_string(number);
  return "800-" + digits.substr(0, 3) + "-" + digits.substr(3);
}

std::string Detail(const Entry& e) {
  return Padded(e.name, 23) + " " + Telephone(e.number) + " " +
         Padded(e.type, 12) + " " + Padded(e.desc, 27) + "\r\n\r";
}

// What a report prints for `entries` (in the report's order): the printer
// start report's CR, then pages of 53 entries. With `printed` below the
// number of entries the report was cancelled after that many: no closing
// CR, and the page in progress gets its footer.
std::string Expected(const std::vector<Entry>& entries, int spaces,
                     size_t printed = SIZE_MAX) {
  const bool complete = printed >= entries.size();
  if (complete) printed = entries.size();
  std::string out = "\r" + kHeader;
  int page = 1, lines = 0;
  for (size_t i = 0; i < printed; ++i) {
    if (lines == kBodyLines) {
      out += "\r" + Footer(spaces, page++) + kHeader;
      lines = 0;
    }
    out += Detail(entries[i]);
    ++lines;
  }
  if (complete) out += "\r";
  out += "\r" + std::string(static_cast<size_t>(kBodyLines - lines), '\n') +
         Footer(spaces, page);
  return out;
}

std::vector<Entry> Boards(int n) {
  std::vector<Entry> out;
  for (int i = 1; i <= n; ++i) {
    char name[24], desc[28];
    std::snprintf(name, sizeof name, "Board %03d", i);
    std::snprintf(desc, sizeof desc, "Entry number %d", i);
    out.push_back({name, 5550000 + i, "FIDO", desc});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Running a report procedure in the child.

// Keys typed while the report prints. The report looks at the keyboard
// after each entry and after its closing line; `check` counts those looks
// from 1 (check k follows entry k; check n + 1 follows the closing line of
// n entries). The keys are typed just before that check looks, so it finds
// them all waiting.
struct Typed {
  int check;
  std::vector<uint16_t> keys;
};

struct Plan {
  std::vector<Typed> typed;
  int current_before = 0;  // record made current before the report; 0 none
};

// The child's copy of the plan and the terminal wrapped around it.
Plan g_plan;
int g_checks_done = 0;
platform::TerminalOps g_terminal;
uint16_t (*g_virtual_peek)() = nullptr;

// The Ctrl-Break polls of WHENTRUE, of the record reading loops and of the
// key wait also look at the keyboard (so that the terminal notices a
// Ctrl-C); those looks are not the report's.
bool g_in_break_poll = false;
void (*g_poll_break)() = nullptr;
void (*g_file_break_check)() = nullptr;
void (*g_idle)() = nullptr;
template <void (**hook)()>
void Aside() {
  g_in_break_poll = true;
  if (*hook != nullptr) (*hook)();
  g_in_break_poll = false;
}

// A look of the report at the keyboard that finds nothing ends a check,
// unless keys are typed for the check in progress: then they are typed now.
uint16_t PeekWithTypedKeys() {
  const uint16_t waiting = g_virtual_peek();
  if (waiting != 0 || g_in_break_poll) return waiting;
  for (Typed& t : g_plan.typed) {
    if (t.check == g_checks_done + 1 && !t.keys.empty()) {
      for (uint16_t code : t.keys) vt::PushKey(code);
      t.keys.clear();
      return g_virtual_peek();
    }
  }
  ++g_checks_done;
  return 0;
}

// At the end of the program: the current record, the name in the record
// buffer and whether keys are left unread, one a line, into CURRENT.TXT.
void NoteCurrentRecord() {
  files::POINTER(kBBS);
  const int32_t pointer = exec::PopLong();
  exec::TRIMMEDTEXT(kName);
  const std::string name = exec::PopText();
  std::ofstream("CURRENT.TXT") << pointer << "\n"
                               << name << "\n"
                               << (vt::ScriptDone() ? 0 : 1) << "\n";
}

struct Printed {
  Outcome outcome;
  std::string bytes;  // what reached the printer
  int current = -1;   // POINTER(BBS) at the end
  std::string name;   // BBS:NAME in the record buffer at the end
  bool keys_left = true;
};

Printed Print(exec::Op procedure, const std::vector<Entry>& entries,
              const Plan& plan = {}) {
  files::testing::TempFolder folder;
  WriteDirectory(folder.path(), entries);
  const std::string printer = folder.File("PRINTER.OUT");
  RunOptions o;
  o.folder = folder.path();
  o.before = [&] {
    ::setenv("KORVEL_PRINTER", printer.c_str(), 1);
    g_plan = plan;
    g_checks_done = 0;
    g_terminal = platform::Terminal();
    g_virtual_peek = g_terminal.peek_key;
    g_terminal.peek_key = PeekWithTypedKeys;
    platform::InstallTerminal(&g_terminal);
    g_poll_break = exec::GetExecHooks().poll_break;
    exec::GetExecHooks().poll_break = Aside<&g_poll_break>;
    g_file_break_check = files::GetFileHooks().break_check;
    files::GetFileHooks().break_check = Aside<&g_file_break_check>;
    g_idle = screen::GetScreenHooks().idle;
    screen::GetScreenHooks().idle = Aside<&g_idle>;
    if (plan.current_before != 0) {
      exec::PushLong(plan.current_before);
      files::GET(kBBS, exec::kNumberTop);
    }
    core::AtEndOfProgram(NoteCurrentRecord);
  };
  Printed p;
  p.outcome = RunProcedure(procedure, o);
  std::ifstream in(printer, std::ios::binary);
  p.bytes.assign(std::istreambuf_iterator<char>(in), {});
  std::ifstream note(folder.File("CURRENT.TXT"));
  int keys_left = 1;
  note >> p.current;
  note.ignore(1);
  std::getline(note, p.name);
  note >> keys_left;
  p.keys_left = keys_left != 0;
  return p;
}

using report::testing::Visible;

// ---------------------------------------------------------------------------
// Pages.

TEST(DirectoryReportProcedure, PrintsEveryEntryOnPagesOfFiftyThree) {
  struct Case {
    int entries;
    int pages;
  };
  for (const Case& c :
       {Case{0, 1}, Case{10, 1}, Case{53, 1}, Case{54, 2}, Case{107, 3}}) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    const std::vector<Entry> entries = Boards(c.entries);
    const Printed p = Print(kRptName, entries);
    EXPECT_EQ(p.outcome.exit_code, 0);
    EXPECT_EQ(Visible(p.bytes), Visible(Expected(entries, 36)));
    size_t form_feeds = 0;
    for (char ch : p.bytes) form_feeds += ch == '\f';
    EXPECT_EQ(form_feeds, static_cast<size_t>(c.pages));
  }
}

TEST(DirectoryReportProcedure, EmptyDirectoryPrintsOneFilledPage) {
  const Printed p = Print(kRptName, {});
  const std::string expected = "\r" + kHeader + "\r" + "\r" +
                               std::string(53, '\n') + "\n\r" +
                               std::string(36, ' ') + "PAGE   1\r\n\r\f\r";
  EXPECT_EQ(Visible(p.bytes), Visible(expected));
}

TEST(DirectoryReportProcedure, FullPageGetsItsFooterWithoutFillingLineFeeds) {
  const std::vector<Entry> entries = Boards(53);
  const Printed p = Print(kRptName, entries);
  // The last entry, the closing CR, the footer's own CR and then the footer
  // text straight away.
  const std::string end = Detail(entries.back()) + "\r\r" + Footer(36, 1);
  ASSERT_GE(p.bytes.size(), end.size());
  EXPECT_EQ(Visible(p.bytes.substr(p.bytes.size() - end.size())), Visible(end));
  EXPECT_EQ(p.bytes.find(kHeader, 1 + kHeader.size()), std::string::npos);
}

// ---------------------------------------------------------------------------
// The four orders.

TEST(DirectoryReportProcedure, EachReportPrintsInItsKeyWithPageAtItsColumn) {
  // Record numbers 1 to 4; each key orders them differently.
  const std::vector<Entry> entries = {
      {"Delta", 5550002, "WWIV", "Bravo desc"},
      {"alpha", 5550004, "PCB", "Delta desc"},
      {"Charlie", 5550001, "FIDO", "Charlie desc"},
      {"bravo", 5550003, "RBBS", "Alpha desc"},
  };
  struct Case {
    const char* name;
    exec::Op procedure;
    std::vector<int> records;  // the order of the key
    int page_column;
  };
  const Case cases[] = {
      {"RPT_NAME", kRptName, {2, 4, 3, 1}, 37},
      {"RPT_NUMBER", kRptNumber, {3, 1, 4, 2}, 39},
      {"RPT_TYPE", kRptType, {3, 2, 4, 1}, 43},
      {"RPT_DESC", kRptDesc, {4, 1, 3, 2}, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Entry> ordered;
    for (int r : c.records)
      ordered.push_back(entries[static_cast<size_t>(r - 1)]);
    const Printed p = Print(c.procedure, entries);
    EXPECT_EQ(Visible(p.bytes), Visible(Expected(ordered, c.page_column - 1)));
    // "PAGE" counted from the CR that starts the footer's last line; the
    // page number three columns further than its blank.
    const size_t page = p.bytes.rfind("PAGE");
    ASSERT_NE(page, std::string::npos);
    const size_t line_start = p.bytes.rfind('\r', page) + 1;
    EXPECT_EQ(page - line_start + 1, static_cast<size_t>(c.page_column));
    EXPECT_EQ(p.bytes.substr(page, 8), "PAGE   1");
  }
}

// ---------------------------------------------------------------------------
// The keyboard while a report prints.

constexpr uint16_t kCtrlEsc = platform::key::kCtrlEsc;

TEST(DirectoryReportProcedure, CtrlEscEndsTheReportWithThePagesFooter) {
  struct Case {
    int entries;
    Typed typed;
    size_t printed;  // entries on the printer
  };
  const Case cases[] = {
      {10, {1, {kCtrlEsc}}, 1},
      {10, {5, {kCtrlEsc}}, 5},
      // Other keys before it at the same look are taken first.
      {10, {7, {'x', platform::key::kEsc, platform::key::kEnter, kCtrlEsc}}, 7},
      // A full page: its footer follows at once, no new page is begun.
      {60, {53, {kCtrlEsc}}, 53},
      {60, {54, {kCtrlEsc}}, 54},
      // After the closing line: the report is whole.
      {10, {11, {kCtrlEsc}}, 10},
      {0, {1, {kCtrlEsc}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, Ctrl-Esc at look " +
                 std::to_string(c.typed.check));
    const std::vector<Entry> entries = Boards(c.entries);
    Plan plan;
    plan.typed = {c.typed};
    const Printed p = Print(kRptName, entries, plan);
    EXPECT_EQ(p.outcome.exit_code, 0);
    const size_t printed = c.printed == entries.size() ? SIZE_MAX : c.printed;
    EXPECT_EQ(Visible(p.bytes), Visible(Expected(entries, 36, printed)));
    EXPECT_FALSE(p.keys_left);
  }
}

TEST(DirectoryReportProcedure, OtherKeysAreTakenAndChangeNothing) {
  const std::vector<Entry> entries = Boards(60);
  Plan plan;
  plan.typed = {
      {1, {'a', 'b', 'c'}},
      {2, {platform::key::kEsc}},
      {30,
       {platform::key::kEnter, platform::key::kCtrlEnter, platform::key::kF1}},
      {53, {platform::key::kDown}},
      {61, {' ', platform::key::kPgDn}},  // after the closing line
  };
  const Printed p = Print(kRptName, entries, plan);
  EXPECT_EQ(p.outcome.exit_code, 0);
  EXPECT_EQ(Visible(p.bytes), Visible(Expected(entries, 36)));
  // Every key typed was read.
  EXPECT_FALSE(p.keys_left);
}

TEST(DirectoryReportProcedure, RecordCurrentBeforeTheReportIsCurrentAgain) {
  const std::vector<Entry> entries = Boards(12);
  struct Case {
    const char* what;
    exec::Op procedure;
    int current_before;
    std::vector<Typed> typed;
    int current_after;
    std::string name_after;  // the record buffer
  };
  const Case cases[] = {
      {"whole report", kRptName, 5, {}, 5, "Board 005"},
      {"whole report in another order", kRptDesc, 12, {}, 12, "Board 012"},
      {"cancelled", kRptNumber, 3, {{8, {kCtrlEsc}}}, 3, "Board 003"},
      // The GET of record 0 finds nothing: the buffer keeps the last entry
      // of the key (equal types stand in record order).
      {"no record current", kRptType, 0, {}, 0, "Board 012"},
      {"no record current, cancelled",
       kRptName,
       0,
       {{4, {kCtrlEsc}}},
       0,
       "Board 004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan;
    plan.current_before = c.current_before;
    plan.typed = c.typed;
    const Printed p = Print(c.procedure, entries, plan);
    EXPECT_EQ(p.outcome.exit_code, 0);
    EXPECT_EQ(p.current, c.current_after);
    EXPECT_EQ(p.name, c.name_after);
  }
}

// ---------------------------------------------------------------------------
// korvel-data print.

std::string ToolPath() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "src" / "korvel-data").string();
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun RunTool(const std::string& folder, const std::string& command) {
  const std::string out = folder + "/tool.out", err = folder + "/tool.err";
  const std::string line =
      "cd '" + folder + "' && " + command + " >'" + out + "' 2>'" + err + "'";
  ToolRun r;
  const int raw = std::system(line.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream o(out, std::ios::binary), e(err, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(o), {});
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

TEST(PrintCommand, PrintsTheReportOfAnOrderToStandardOutput) {
  const std::string tool = ToolPath();
  ASSERT_TRUE(fs::exists(tool)) << tool;
  files::testing::TempFolder folder;
  // Record order differs from description order; 56 entries make two pages.
  std::vector<Entry> entries = Boards(56);
  for (Entry& e : entries) {
    e.desc = "Desc " + std::to_string(1000 - e.number % 1000);
  }
  WriteDirectory(folder.path(), entries);
  const std::vector<Entry> by_desc(entries.rbegin(), entries.rend());

  // No terminal, no printer: standard input is not a terminal and the
  // printer setting points nowhere usable.
  const ToolRun r =
      RunTool(folder.path(), "KORVEL_PRINTER=/nonexistent/printer '" + tool +
                                 "' print --by desc --to - </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Visible(r.out), Visible(Expected(by_desc, 44)));
}

TEST(PrintCommand, WritesAFileAfreshOrThePrinterSetting) {
  const std::string tool = "'" + ToolPath() + "'";
  files::testing::TempFolder folder;
  const std::vector<Entry> entries = Boards(3);
  WriteDirectory(folder.path(), entries);
  const std::string expected = Expected(entries, 38);

  // --to FILE replaces what the file held.
  std::ofstream(folder.File("OUT.TXT")) << "old text";
  for (int run = 0; run < 2; ++run) {
    const ToolRun r =
        RunTool(folder.path(), tool + " print --by number --to OUT.TXT");
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(folder.File("OUT.TXT"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  }
  // Without --to the printer setting is used: a printer file is appended
  // to, a printer command gets the bytes.
  const ToolRun file = RunTool(
      folder.path(), "KORVEL_PRINTER=PRN.TXT " + tool + " print --by number");
  EXPECT_EQ(file.status, 0) << file.err;
  const ToolRun pipe =
      RunTool(folder.path(),
              "KORVEL_PRINTER='|cat >>PRN.TXT' " + tool + " print --by number");
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  std::ifstream in(folder.File("PRN.TXT"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            expected + expected);
}

TEST(PrintCommand, RefusesWhatItCannotPrint) {
  const std::string tool = "'" + ToolPath() + "'";
  files::testing::TempFolder folder;
  struct Case {
    const char* what;
    std::string command;
    int status;
    std::string message;  // part of standard error
  };
  const Case without_file[] = {
      {"no directory file", tool + " print --by name --to -", 2,
       "no directory file BBS.DAT here"},
  };
  for (const Case& c : without_file) {
    SCOPED_TRACE(c.what);
    const ToolRun r = RunTool(folder.path(), c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder.File("BBS.DAT")));
  }
  WriteDirectory(folder.path(), Boards(2));
  const Case cases[] = {
      {"no order", tool + " print --to -", 2, "print needs --by"},
      {"unknown order", tool + " print --by phone", 2, "--by takes name"},
      {"option twice", tool + " print --by name --by type", 2,
       "--by given twice"},
      {"file that cannot be written",
       tool + " print --by name --to /nonexistent/out", 2,
       "cannot write /nonexistent/out"},
      {"printer command that fails",
       "KORVEL_PRINTER='|cat >/dev/null; exit 3' " + tool + " print --by name",
       1, "the report was not printed whole"},
      {"printer file that cannot be written",
       "KORVEL_PRINTER=/nonexistent/prn " + tool + " print --by name", 1,
       "the report was not printed whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun r = RunTool(folder.path(), c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace korvel::app::testing
