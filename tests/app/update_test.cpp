// The update form UPD_BBS run as the browse tables call it: REQUEST set and
// the record in the buffer (read by GET for a change or a delete), the
// current position on the list row the bar was on. Key scripts with the
// form's cells and the files they leave.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/program_fixture.h"
#include "exec/exec.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "testing/platform_doubles.h"

namespace korvel::app::testing {
namespace {

namespace vt = platform::virtualterm;
namespace key = platform::key;
using files::testing::TempFolder;

// ---------------------------------------------------------------------------
// Key scripts (Keys, T and + from the fixture).
const Keys kEnter = {key::kEnter}, kEsc = {key::kEsc}, kUp = {key::kUp},
           kCtrlEnter = {key::kCtrlEnter}, kCtrlEsc = {key::kCtrlEsc};

// How the caller prepares the form.
struct Call {
  int request = 1;  // 1 add, 2 change, 3 delete
  int record = 0;   // the record read by GET first; 0: GET(BBS, 0), blank
  screen::Position anchor{6, 2, 1, 78};  // the list row of the browse
};

// The directory every script starts from.
const std::vector<Entry> kStart = {{"Alpha", 5551234, "HST", "First"},
                                   {"Bravo", 5559876, "V32", "Second"}};

Outcome RunForm(const std::string& folder, const Call& call, const Keys& keys) {
  RunOptions o;
  o.folder = folder;
  o.script = [keys] {
    for (uint16_t k : keys) vt::PushKey(k);
  };
  o.after_open = [call] {
    screen::SetCurrentPosition(call.anchor);
    exec::RESETVALUE(kBBS);
    exec::PUSHLITERAL(static_cast<int16_t>(call.record));
    files::GET(kBBS, exec::kNumberTop);
    exec::STORELITERAL(static_cast<int16_t>(call.request), kRequest);
  };
  return RunProcedure(kUpdBbs, o);
}

// ---------------------------------------------------------------------------
// The form as it should look: 10 x 38 at (top, left) in 0x4F, a double
// frame, the title, the status line centred in its 30 columns, the labels
// in 0x47 and the four fields, the one being edited in 0x70.
struct Form {
  std::string status;  // as the program holds it, before centring
  Entry shown;         // the fields' values
  int editing = 0;     // field being edited (2 to 5), 0 for none
  bool flash = false;  // that field shows the required flash instead
};

std::string Centred(const std::string& text, size_t width) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string(width, ' ');
  std::string part = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (part.size() > width) part.resize(width);
  std::string out((width - part.size() + 1) / 2, ' ');
  out += part;
  out.resize(width, ' ');
  return out;
}

std::string Telephone(int64_t n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(n));
  return std::string("800-") + std::string(digits, 3) + "-" +
         std::string(digits + 3, 4);
}

// The cells that differ from the expected form, one a line (empty when
// every cell matches).
std::string FormMismatches(const Screen& screen, int top, int left,
                           const Form& f) {
  constexpr int kRows = 10, kColumns = 38;
  uint8_t ch[kRows + 1][kColumns + 1], at[kRows + 1][kColumns + 1];
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      ch[r][c] = ' ';
      at[r][c] = 0x4F;
    }
  }
  auto put = [&](int r, int c, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      ch[r][c + i] = static_cast<uint8_t>(text[i]);
      at[r][c + i] = attr;
    }
  };
  for (int c = 2; c < kColumns; ++c) ch[1][c] = ch[kRows][c] = 0xCD;
  ch[1][1] = 0xC9, ch[1][kColumns] = 0xBB;
  ch[kRows][1] = 0xC8, ch[kRows][kColumns] = 0xBC;
  for (int r = 2; r < kRows; ++r) ch[r][1] = ch[r][kColumns] = 0xBA;
  put(2, 15, "Update BBS", 0x4F);
  put(3, 5, Centred(f.status, 30), 0x4F);
  put(4, 4, "NAME  :", 0x47);
  put(5, 4, "NUMBER:", 0x47);
  put(6, 4, "TYPE  :", 0x47);
  put(7, 4, "DESC  :", 0x47);
  auto field = [&](int number) -> uint8_t {
    return f.editing == number ? 0x70 : 0x4F;
  };
  put(4, 11, Padded(f.shown.name, 23), field(2));
  put(5, 11, Telephone(f.shown.number), field(3));
  put(6, 11, Padded(f.shown.type, 12), field(4));
  put(7, 11, Padded(f.shown.desc, 27), field(5));
  if (f.flash) {
    // Blinking full blocks in the highlight colour over the field.
    static constexpr int kRow[] = {0, 0, 4, 5, 6, 7};
    static constexpr int kWidth[] = {0, 0, 23, 12, 12, 27};
    put(kRow[f.editing], 11, std::string(kWidth[f.editing], '\xDB'), 0xF0);
  }

  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const int row = top + r - 1, column = left + c - 1;
      if (screen.Char(row, column) != ch[r][c] ||
          screen.Attr(row, column) != at[r][c]) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "(%d,%d): '%c' 0x%02X, expected '%c' 0x%02X\n", row,
                      column, screen.Char(row, column),
                      screen.Attr(row, column), ch[r][c], at[r][c]);
        out += line;
      }
    }
  }
  return out.empty() ? out : out + screen.Dump();
}

std::string Describe(const std::vector<Entry>& entries) {
  std::string s;
  for (const Entry& e : entries) {
    s += e.name + "|" + std::to_string(e.number) + "|" + e.type + "|" + e.desc +
         "\n";
  }
  return s;
}

// ---------------------------------------------------------------------------

TEST(UpdateForm, OpensFromTheCurrentPositionWithTheRecordAndTheStatus) {
  struct Case {
    const char* what;
    Call call;
    int top, left;
    Form form;
  };
  const Entry blank{"", 0, "", ""};
  const Case cases[] = {
      // Below the list row; wider than the room right of it: centred.
      {"add under row 6",
       {1, 0, {6, 2, 1, 78}},
       7,
       22,
       {"Record will be Added", blank, 2}},
      // Exactly ten rows left below row 15.
      // The name shows in capitals while it is edited.
      {"change under row 15",
       {2, 2, {15, 2, 1, 78}},
       16,
       22,
       {"Record will be Changed", {"BRAVO", 5559876, "V32", "Second"}, 2}},
      // No room below row 16: the window ends on the row above it.
      {"delete above row 16",
       {3, 1, {16, 2, 1, 78}},
       6,
       22,
       {"Press Enter to Delete", kStart[0], 0}},
      // Room on the right of the anchor's width.
      {"add right of a narrow anchor",
       {1, 0, {24, 40, 1, 0}},
       14,
       40,
       {"Record will be Added", blank, 2}},
      // No room on the right, narrower than the column: right edge there.
      {"change left of column 60",
       {2, 1, {10, 60, 1, 5}},
       11,
       23,
       {"Record will be Changed", {"ALPHA", 5551234, "HST", "First"}, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteDirectory(folder.path(), kStart);
    const Outcome run = RunForm(folder.path(), c.call, {});
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(run.bells, 0);
    EXPECT_EQ(FormMismatches(run.screen, c.top, c.left, c.form), "");
  }
}

TEST(UpdateForm, KeyScriptsWriteRefuseOrCancel) {
  struct Case {
    const char* what;
    Call call;
    Keys keys;
    int exit_code;  // 0: the form returned, kScriptDone: it still waits
    int request;    // REQUEST after it returned (-1: it did not)
    int bells;
    std::vector<Entry> files;  // what BBS holds afterwards
    Form form;                 // while it waits: the form's cells
  };
  const Call add{1, 0}, change1{2, 1}, change2{2, 2}, delete1{3, 1};
  const Entry a = kStart[0], b = kStart[1];
  const Case cases[] = {
      {"an add through every field",
       add,
       T("charlie") + kEnter + T("5550001") + kEnter + T("PEP") + kEnter +
           T("Third") + kEnter,
       0,
       0,
       0,
       {a, b, {"CHARLIE", 5550001, "PEP", "Third"}},
       {}},
      {"a name another entry has, in other capitals",
       add,
       T("aLpHa") + kEnter,
       kScriptDone,
       -1,
       1,
       kStart,
       {"CREATES DUPLICATE ENTRY", {"ALPHA", 0, "", ""}, 2}},
      {"a number another entry has",
       add,
       T("delta") + kEnter + T("5559876") + kEnter,
       kScriptDone,
       -1,
       1,
       kStart,
       {"CREATES DUPLICATE ENTRY", {"DELTA", 5559876, "", ""}, 3}},
      {"a duplicate name put right",
       add,
       T("bravo") + kEnter + Keys{key::kCtrlHome} + T("echo") + kEnter +
           T("5550005") + kEnter + kEnter + kEnter,
       0,
       0,
       1,
       {a, b, {"ECHO", 5550005, "", ""}},
       {}},
      {"a change keeping name and number",
       change1,
       kEnter + kEnter + T("V34") + kEnter + kEnter,
       0,
       0,
       0,
       {{"ALPHA", 5551234, "V34", "First"}, b},
       {}},
      {"number 0 refused, then given",
       add,
       T("foxtrot") + kEnter + kEnter + T("5550006") + kEnter + kEnter + kEnter,
       0,
       0,
       1,
       {a, b, {"FOXTROT", 5550006, "", ""}},
       {}},
      {"Ctrl-Enter in the name writes the change",
       change1,
       T("Alpine") + kCtrlEnter,
       0,
       0,
       0,
       {{"ALPINE", 5551234, "HST", "First"}, b},
       {}},
      {"Ctrl-Enter stops at a blank required number",
       add,
       T("golf") + kCtrlEnter,
       kScriptDone,
       -1,
       1,
       kStart,
       {"Record will be Added", {"GOLF", 0, "", ""}, 3, true}},
      {"Ctrl-Enter, then the number given",
       add,
       T("golf") + kCtrlEnter + T("5550007") + kEnter + kEnter + kEnter,
       0,
       0,
       1,
       {a, b, {"GOLF", 5550007, "", ""}},
       {}},
      {"a delete with Enter", delete1, kEnter, 0, 0, 0, {b}, {}},
      {"another key in the delete pause beeps and waits",
       delete1,
       T("x"),
       kScriptDone,
       -1,
       1,
       kStart,
       {"Press Enter to Delete", a, 0}},
      {"another key, then Enter", delete1, T("x") + kEnter, 0, 0, 1, {b}, {}},
      {"Ctrl-Enter in the delete pause beeps and waits",
       delete1,
       kCtrlEnter,
       kScriptDone,
       -1,
       1,
       kStart,
       {"Press Enter to Delete", a, 0}},
      {"Ctrl-Enter, then Enter",
       delete1,
       kCtrlEnter + kEnter,
       0,
       0,
       1,
       {b},
       {}},
      {"Esc in the delete pause cancels", delete1, kEsc, 0, 3, 0, kStart, {}},
      // Up leaves the pause backwards to field 1 as Esc does, but only Esc
      // there cancels: the form sends it back to the pause.
      {"Up in the delete pause waits again",
       delete1,
       kUp,
       kScriptDone,
       -1,
       0,
       kStart,
       {"Press Enter to Delete", a, 0}},
      {"Up, then Esc", delete1, kUp + kEsc, 0, 3, 0, kStart, {}},
      {"Esc in the untouched name cancels an add",
       add,
       kEsc,
       0,
       1,
       0,
       kStart,
       {}},
      {"Ctrl-Esc after typing a name",
       add,
       T("hotel") + kCtrlEsc,
       0,
       1,
       0,
       kStart,
       {}},
      {"Ctrl-Esc in the description of a change",
       change2,
       kEnter + kEnter + T("XYZ") + kEnter + T("changed") + kCtrlEsc,
       0,
       2,
       0,
       kStart,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteDirectory(folder.path(), kStart);
    const Outcome run = RunForm(folder.path(), c.call, c.keys);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.screen.Dump();
    EXPECT_EQ(run.request, c.request);
    EXPECT_EQ(run.bells, c.bells);
    EXPECT_EQ(Describe(ReadDirectory(folder.path())), Describe(c.files));
    if (c.exit_code == kScriptDone) {
      EXPECT_EQ(FormMismatches(run.screen, 7, 22, c.form), "");
    } else {
      // The form's window is gone.
      EXPECT_NE(run.screen.Attr(7, 22), 0x4F) << run.screen.Dump();
    }
  }
}

TEST(UpdateForm, AddOrChangeLeavesTheRecordCurrent) {
  TempFolder folder;
  WriteDirectory(folder.path(), kStart);
  const Outcome added =
      RunForm(folder.path(), {1, 0},
              T("india") + kEnter + T("5550009") + kEnter + kEnter + kEnter);
  EXPECT_EQ(added.request, 0);
  EXPECT_EQ(added.pointer, 3);
  const Outcome changed = RunForm(
      folder.path(), {2, 2},
      kEnter + kEnter + kEnter + Keys{key::kCtrlHome} + T("new") + kEnter);
  EXPECT_EQ(changed.request, 0);
  EXPECT_EQ(changed.pointer, 2);
  EXPECT_EQ(ReadDirectory(folder.path())[1].desc, "new");
}

// A caller that leaves a record current with REQUEST 1: the name and
// number are the current record's own, so DUPLICATE lets them pass and
// ADD itself refuses them with error 40, whose text goes on the status
// line; the cursor goes back to the name.
TEST(UpdateForm, DuplicateKeyFromTheWriteShowsOnTheStatusLine) {
  TempFolder folder;
  WriteDirectory(folder.path(), kStart);
  const Outcome run =
      RunForm(folder.path(), {1, 1}, kEnter + kEnter + kEnter + kEnter);
  EXPECT_EQ(run.exit_code, kScriptDone);
  EXPECT_EQ(run.bells, 0);
  EXPECT_EQ(
      FormMismatches(
          run.screen, 7, 22,
          {"CREATES DUPLICATE KEY", {"ALPHA", 5551234, "HST", "First"}, 2}),
      "");
  EXPECT_EQ(Describe(ReadDirectory(folder.path())), Describe(kStart));
}

// Sets the held bit (set by other programs) in the status byte of a
// record of BBS.DAT, so that PUT and DELETE refuse it with 33.
void HoldRecord(const std::string& folder, int record) {
  const std::string path = folder + "/BBS.DAT";
  const std::vector<uint8_t> bytes = files::testing::FileBytes(path);
  const uint32_t data =
      bytes[files::kHdrDataOffset] | bytes[files::kHdrDataOffset + 1] << 8 |
      bytes[files::kHdrDataOffset + 2] << 16 |
      static_cast<uint32_t>(bytes[files::kHdrDataOffset + 3]) << 24;
  const uint64_t at =
      data + static_cast<uint64_t>(record - 1) * kBBSRecordLength;
  files::testing::WriteBytes(
      path, at, {static_cast<uint8_t>(bytes[at] | files::kStatusHeld)});
}

// Any other failure of the write: the "Program Stop" dialog with "Error: ",
// the error's text, a blank and the operation, cut at 32 characters and
// quoted; Enter goes on, and the form returns with REQUEST 0.
TEST(UpdateForm, WriteFailureShowsTheStopDialogCutAt32) {
  struct Case {
    const char* what;
    Call call;
    Keys keys;
    const char* message;
  };
  const Case cases[] = {
      {"a change",
       {2, 1},
       kEnter + kEnter + kEnter + kEnter,
       "'Error: RECORD NOT AVAILABLE Chan'"},
      {"a delete", {3, 1}, kEnter, "'Error: RECORD NOT AVAILABLE Dele'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteDirectory(folder.path(), kStart);
    HoldRecord(folder.path(), 1);
    const Outcome shown = RunForm(folder.path(), c.call, c.keys);
    EXPECT_EQ(shown.exit_code, kScriptDone);
    EXPECT_NE(shown.screen.Row(11).find("Program Stop"), std::string::npos)
        << shown.screen.Dump();
    // 34 characters centred in the dialog's 46 from column 18.
    EXPECT_EQ(shown.screen.Text(13, 24, 34), c.message) << shown.screen.Dump();

    const Outcome went_on = RunForm(folder.path(), c.call, c.keys + kEnter);
    EXPECT_EQ(went_on.exit_code, 0);
    EXPECT_EQ(went_on.request, 0);
    EXPECT_EQ(Describe(ReadDirectory(folder.path())), Describe(kStart));

    const Outcome quit = RunForm(folder.path(), c.call, c.keys + kEsc);
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_EQ(quit.request, -1);  // the program ended inside the form
  }
}

// ---------------------------------------------------------------------------
// A write that fails inside ADD (disk full, an input/output error, a flush
// that fails). The file engine raises every input/output failure, so the
// program stops inside the form with the fatal report in the "Program
// Halt" window (and in TALVORN.DMP), waiting for the key that ends it. The
// files it leaves must open, or ask for their keys to be rebuilt, and hold
// the directory as it was or with the new entry, and no key may name a
// record the data file does not hold: the data file is never behind the
// keys. What a stop in the middle of the change leaves in a key's header
// or at the end of the data file (keys behind the data) is the damage
// BUILD repairs; the checkers' findings of that kind are shown, and with
// KORVEL_CRASH_STRICT=1 they fail the test.

struct Inspection {
  int open = -1;                      // OPEN's error register
  std::vector<std::string> problems;  // the checkers' findings
  std::vector<Entry> records;         // the live records, in record order
};

// Looks at the files in a child of its own, since the engine ends the
// process on a file it cannot trust.
Inspection Inspect(const std::string& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    FILE* out = ::fdopen(fds[1], "w");
    if (::chdir(folder.c_str()) != 0) ::_exit(1);
    files::testing::Directory dir;
    files::FileDeclaration& f = dir.file();
    const uint16_t open = files::Open(f);
    std::fprintf(out, "open %u\n", open);
    // Keys that must be rebuilt are rebuilt, as the program does at start.
    const bool usable = open == 0 || (open == 46 && files::Build(f) == 0);
    if (usable) {
      for (const std::string& p : files::CheckDataFile(f)) {
        std::fprintf(out, "problem data: %s\n", p.c_str());
      }
      for (int k = 0; k < 4; ++k) {
        for (const std::string& p : files::CheckKeyTree(dir.key(k))) {
          std::fprintf(out, "problem key %d: %s\n", k, p.c_str());
        }
        // Keys ahead of the data: an entry naming no live record.
        for (const files::LeafEntry& e : files::KeyEntries(dir.key(k))) {
          if (files::Get(f, e.record) != 0) {
            std::fprintf(out, "problem key %d names record %u\n", k, e.record);
          }
        }
      }
      for (files::RecordNumber n = 1; n <= f.data.record_count; ++n) {
        if (files::Get(f, n) != 0) continue;
        const files::testing::Entry r = dir.Read();
        std::fprintf(out, "record %s|%lld|%s|%s\n", r.name.c_str(),
                     static_cast<long long>(r.number), r.type.c_str(),
                     r.desc.c_str());
      }
    }
    std::fclose(out);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Inspection seen;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    seen.problems.push_back("the inspection halted");
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("open ", 0) == 0) {
      seen.open = std::stoi(line.substr(5));
    } else if (line.rfind("problem ", 0) == 0) {
      seen.problems.push_back(line.substr(8));
    } else if (line.rfind("record ", 0) == 0) {
      Entry e;
      std::string fields[4];
      size_t at = 7;
      for (int i = 0; i < 4; ++i) {
        const size_t bar = i < 3 ? line.find('|', at) : line.size();
        fields[i] = line.substr(at, bar - at);
        at = bar + 1;
      }
      e.name = fields[0];
      e.number = std::stoll(fields[1]);
      e.type = fields[2];
      e.desc = fields[3];
      seen.records.push_back(e);
    }
  }
  return seen;
}

TEST(UpdateForm, FailedWriteEndsThroughTheFatalReportWithSoundFiles) {
  enum class Fault { kDiskFull, kIoError, kFlush };
  struct Kind {
    const char* what;
    Fault fault;
    const char* dos_line;  // the report says what happened
  };
  const Kind kinds[] = {
      {"disk full", Fault::kDiskFull, "DOS ERROR :39 DISK FULL\r\n"},
      {"input/output error", Fault::kIoError,
       "DOS ERROR :31 GENERAL FAILURE\r\n"},
      {"failed flush", Fault::kFlush, "DOS ERROR :31 GENERAL FAILURE\r\n"}};
  const Entry added{"JULIET", 5550010, "HST", "Tenth"};
  const Keys keys = T("juliet") + kEnter + T("5550010") + kEnter + T("HST") +
                    kEnter + T("Tenth") + kEnter;
  const bool strict = std::getenv("KORVEL_CRASH_STRICT") != nullptr &&
                      std::string(std::getenv("KORVEL_CRASH_STRICT")) == "1";
  const std::string before = Describe(kStart);
  std::vector<Entry> with_it = kStart;
  with_it.push_back(added);
  const std::string after = Describe(with_it);

  for (const Kind& kind : kinds) {
    // Each write of the ADD in turn, until the fault falls after it (a
    // failed flush: the first one, the data file's).
    const uint32_t last = kind.fault == Fault::kFlush ? 0 : 64;
    for (uint32_t skip = 0; skip <= last; ++skip) {
      SCOPED_TRACE(std::string(kind.what) + " after " + std::to_string(skip) +
                   " writes");
      TempFolder folder;
      WriteDirectory(folder.path(), kStart);
      RunOptions o;
      o.folder = folder.path();
      o.script = [keys] {
        for (uint16_t k : keys) vt::PushKey(k);
      };
      const Fault fault = kind.fault;
      o.after_open = [fault, skip] {
        exec::RESETVALUE(kBBS);
        exec::PUSHLITERAL(0);
        files::GET(kBBS, exec::kNumberTop);
        exec::STORELITERAL(1, kRequest);
        platform::faults::Install();
        switch (fault) {
          case Fault::kDiskFull:
            platform::faults::FailWrite(platform::faults::WriteFault::kDiskFull,
                                        skip);
            break;
          case Fault::kIoError:
            platform::faults::FailWrite(platform::faults::WriteFault::kIoError,
                                        skip);
            break;
          case Fault::kFlush:
            platform::faults::FailNextFlush();
            break;
        }
      };
      const Outcome run = RunProcedure(kUpdBbs, o);
      if (run.exit_code == 0) {
        // The fault fell after the ADD: it was written whole.
        EXPECT_GT(skip, 0u);
        EXPECT_EQ(run.request, 0);
        EXPECT_EQ(Describe(ReadDirectory(folder.path())), after);
        break;
      }
      EXPECT_EQ(run.exit_code, kScriptDone) << run.screen.Dump();
      EXPECT_EQ(run.request, -1);
      std::string shown = run.screen.Dump();
      EXPECT_NE(shown.find("Program Halt"), std::string::npos) << shown;
      EXPECT_NE(shown.find("/BBS."), std::string::npos) << shown;
      const std::vector<uint8_t> dump =
          files::testing::FileBytes(folder.File("TALVORN.DMP"));
      const std::string dumped(dump.begin(), dump.end());
      EXPECT_NE(dumped.find("ERROR CODE:"), std::string::npos);
      EXPECT_NE(dumped.find(kind.dos_line), std::string::npos) << dumped;
      const Inspection seen = Inspect(folder.path());
      EXPECT_TRUE(seen.open == 0 || seen.open == 46) << seen.open;
      std::string ahead, residue;
      for (const std::string& p : seen.problems) {
        (p.find("names record") != std::string::npos ||
                 p.find("halted") != std::string::npos
             ? ahead
             : residue) += p + "\n";
      }
      EXPECT_EQ(ahead, "");
      if (strict) {
        EXPECT_EQ(residue, "");
      } else if (!residue.empty()) {
        std::printf("residue, %s after %u writes:\n%s", kind.what, skip,
                    residue.c_str());
      }
      const std::string records = Describe(seen.records);
      EXPECT_TRUE(records == before || records == after) << records;
      // A failed flush is armed once, so only the write faults go on.
      ASSERT_TRUE(kind.fault == Fault::kFlush || skip < last)
          << "the ADD never got through";
    }
  }
}

}  // namespace
}  // namespace korvel::app::testing
