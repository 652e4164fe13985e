// The four browse tables run as the user meets them: a directory file
// written beforehand, the browse INVOKEd over it on the virtual terminal
// with a script of keys, and the list rows compared cell by cell (text and
// attribute, the bar included) with the rows the key order gives. The
// update form is a stand-in here that does what the form does for the
// browse (add, change, delete, or leave without writing), and that notes
// every call with the request and the record it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/program_fixture.h"
#include "app/screens.h"
#include "exec/exec.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::app::testing {
namespace {

using exec::Op;
using exec::Returned;
using exec::TableBuilder;
namespace key = platform::key;
namespace vt = platform::virtualterm;

constexpr uint8_t kRowColour = 0x70;  // the list's paint area
constexpr uint8_t kBarColour = 0x07;  // the bar: the colour under it reversed
constexpr uint8_t kTitleColour = 0x0A;
constexpr uint8_t kHeadingColour = 0x1E;
constexpr int kRows = 19, kFirstRow = 6;

// ---------------------------------------------------------------------------
// The stand-in update form.

struct FormScript {
  enum Mode {
    kCarryOut,         // add the entry below, change the description, delete
    kCancel,           // leave without writing, REQUEST unchanged
    kDeleteMeanwhile,  // delete record `victim` and leave as cancelled
  } mode = kCarryOut;
  Entry add;                 // what an add fills in
  std::string changed_desc;  // what a change writes into the description
  int32_t victim = 0;
};
FormScript g_form;  // set by the test before the run; the child inherits it

struct FormLocals {
  Op name, number, type, desc, changed, victim;
} g_form_locals;

constexpr const char* kCallLog = "form_calls.txt";

void DeclareStandInForm(TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
  FormLocals& L = g_form_locals;
  L.name = b.StringConst(g_form.add.name);
  L.number = b.DecimalConst(static_cast<double>(g_form.add.number));
  L.type = b.StringConst(g_form.add.type);
  L.desc = b.StringConst(g_form.add.desc);
  L.changed = b.StringConst(g_form.changed_desc);
  L.victim = b.LongConst(g_form.victim);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Returned STAND_IN_FORM() {
  const FormLocals& L = g_form_locals;
  {
    // "REQUEST:NAME" of the record the browse handed over.
    std::ofstream log(kCallLog, std::ios::app);
    log << values::AsLong(exec::Resolve(kRequest, exec::Access::kRead)) << ':'
        << Trimmed(values::AsText(exec::Resolve(kName, exec::Access::kRead)))
        << '\n';
  }
  switch (g_form.mode) {
    case FormScript::kCancel:
      return exec::RETURN(0, exec::kOmitted);
    case FormScript::kDeleteMeanwhile:
      files::GET(kBBS, L.victim);
      files::DELETE(kBBS);
      return exec::RETURN(0, exec::kOmitted);
    case FormScript::kCarryOut:
      break;
  }
  switch (exec::BRANCHTABLE(kRequest, 3)) {
    case 1:
      exec::COPYVALUE(L.name, kName);
      exec::COPYVALUE(L.number, kNumber);
      exec::COPYVALUE(L.type, kType);
      exec::COPYVALUE(L.desc, kDesc);
      files::ADD(kBBS);
      break;
    case 2:
      exec::COPYVALUE(L.changed, kDesc);
      files::PUT(kBBS);
      break;
    case 3:
      files::DELETE(kBBS);
      break;
    default:
      break;
  }
  exec::STORELITERAL(0, kRequest);
  return exec::RETURN(0, exec::kOmitted);
}

std::vector<std::string> FormCalls(const std::string& folder) {
  std::vector<std::string> out;
  std::ifstream log(folder + "/" + kCallLog);
  for (std::string line; std::getline(log, line);) out.push_back(line);
  return out;
}

// ---------------------------------------------------------------------------
// Running a browse.

Op BrowseItem(Browse which) {
  switch (which) {
    case Browse::kByName:
      return kShoName;
    case Browse::kByNumber:
      return kShoNumber;
    case Browse::kByType:
      return kShoType;
    case Browse::kByDesc:
      break;
  }
  return kShoDesc;
}

const char* NameOf(Browse which) {
  static const char* const kNames[] = {"SHO_NAME", "SHO_NUMBER", "SHO_TYPE",
                                       "SHO_DESC"};
  return kNames[static_cast<int>(which)];
}

Outcome RunBrowse(Browse which, const std::string& folder,
                  const std::vector<uint16_t>& keys) {
  RunOptions o;
  o.folder = folder;
  o.script = [keys] {
    for (uint16_t k : keys) vt::PushKey(k);
  };
  o.replace = {{"KORVEL07.PRO", "UPD_BBS", DeclareStandInForm, STAND_IN_FORM}};
  return RunProcedure(BrowseItem(which), o);
}

std::vector<uint16_t> Repeat(uint16_t k, int n) {
  return std::vector<uint16_t>(static_cast<size_t>(n), k);
}
std::vector<uint16_t> Then(std::vector<uint16_t> a,
                           const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// The expected list.

// Columns of a row's fields in each browse.
struct Columns {
  int name, number, type, desc;
};
Columns ColumnsOf(Browse which) {
  switch (which) {
    case Browse::kByName:
      return {2, 26, 39, 53};
    case Browse::kByNumber:
      return {15, 2, 39, 53};
    case Browse::kByType:
      return {15, 39, 2, 53};
    case Browse::kByDesc:
      break;
  }
  return {30, 54, 68, 2};
}

// The 78 characters of a list row (columns 2 to 79) showing `e`.
std::string RowOf(Browse which, const Entry& e) {
  std::string row(kBrowseListWidth, ' ');
  auto put = [&](int column, const std::string& text, size_t width) {
    std::string t = text.substr(0, width);
    t.resize(width, ' ');
    row.replace(static_cast<size_t>(column - 2), width, t);
  };
  const Columns c = ColumnsOf(which);
  put(c.name, e.name, 23);
  put(c.number, Phone(e.number), 12);
  put(c.type, e.type, 12);
  put(c.desc, e.desc, 27);
  return row;
}

// Rows 6 to 24: the entries from the top, blank rows after them, the bar
// (the row's colour reversed) on `bar` (1-based list row).
void ExpectList(const Outcome& run, Browse which,
                const std::vector<Entry>& rows, int bar) {
  ASSERT_EQ(run.exit_code, kScriptDone) << run.screen.Dump();
  ASSERT_LE(rows.size(), static_cast<size_t>(kRows));
  for (int r = 1; r <= kRows; ++r) {
    const int screen_row = kFirstRow + r - 1;
    const std::string want =
        r <= static_cast<int>(rows.size())
            ? RowOf(which, rows[static_cast<size_t>(r - 1)])
            : std::string(kBrowseListWidth, ' ');
    EXPECT_EQ(run.screen.Text(screen_row, 2, kBrowseListWidth), want)
        << "list row " << r << "\n"
        << run.screen.Dump();
    const uint8_t colour = r == bar ? kBarColour : kRowColour;
    for (int c = 2; c < 2 + kBrowseListWidth; ++c) {
      if (run.screen.Attr(screen_row, c) != colour) {
        ADD_FAILURE() << "list row " << r << ", column " << c << ": attribute "
                      << static_cast<int>(run.screen.Attr(screen_row, c))
                      << ", want " << static_cast<int>(colour);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Directories.

// Board i: "BOARD 07", 555-0007, type T0..T2, "board number 7".
Entry Board(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "BOARD %02d", i);
  return {name, 5550000 + i, "T" + std::to_string(i % 3),
          "board number " + std::to_string(i)};
}
// Boards first..last in name order (which is also number order).
std::vector<Entry> Boards(int first, int last) {
  std::vector<Entry> out;
  for (int i = first; i <= last; ++i) out.push_back(Board(i));
  return out;
}
// Boards 1..n written out of order (board (j * 7) mod n + 1 as record
// j + 1), so that record order is not key order.
int RecordOf(int board, int n) {
  for (int j = 0; j < n; ++j) {
    if ((j * 7) % n + 1 == board) return j + 1;
  }
  return 0;
}
std::vector<Entry> WriteBoards(const std::string& folder, int n) {
  std::vector<Entry> entries;
  for (int j = 0; j < n; ++j) entries.push_back(Board((j * 7) % n + 1));
  WriteDirectory(folder, entries);
  return entries;
}

// The entries (given in record order) in the order of a browse's key:
// strings compared in capitals and blank-padded, equal values in record
// order; blank names, zero numbers and blank descriptions have no entry.
std::vector<Entry> KeyOrder(Browse which, const std::vector<Entry>& records) {
  auto text = [](const std::string& s, size_t width) {
    std::string t = s;
    for (char& ch : t) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    t.resize(width, ' ');
    return t;
  };
  auto key_of = [&](const Entry& e) {
    switch (which) {
      case Browse::kByName:
        return text(e.name, 23);
      case Browse::kByNumber: {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%013lld",
                      static_cast<long long>(e.number));
        return std::string(digits);
      }
      case Browse::kByType:
        return text(e.type, 12);
      case Browse::kByDesc:
        break;
    }
    return text(e.desc, 27);
  };
  std::vector<Entry> out;
  for (const Entry& e : records) {
    const bool null = (which == Browse::kByName && Trimmed(e.name).empty()) ||
                      (which == Browse::kByNumber && e.number == 0) ||
                      (which == Browse::kByDesc && Trimmed(e.desc).empty());
    if (!null) out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(), [&](const Entry& a, const Entry& b) {
    return key_of(a) < key_of(b);
  });
  return out;
}

class BrowseTable : public ::testing::Test {
 protected:
  void SetUp() override { g_form = FormScript{}; }
  files::testing::TempFolder folder_;
};

// ---------------------------------------------------------------------------
// Layouts.

TEST_F(BrowseTable, EveryBrowseShowsItsTitleHeadingsAndColumnsInKeyOrder) {
  // A blank name is left out of the name key, a blank description out of
  // the description key; equal types follow in record order; names are
  // ordered without regard to capitals.
  const Entry charlie{"CHARLIE", 5550303, "V32", "Third board"};
  const Entry nameless{"", 5550404, "HST", "Nameless board"};
  const Entry bravo{"bravo", 5550202, "V32", ""};
  const Entry alpha{"ALPHA", 5550505, "MNP", "Alpha board"};
  WriteDirectory(folder_.path(), {charlie, nameless, bravo, alpha});
  struct Heading {
    int column;
    const char* text;
  };
  struct Case {
    Browse which;
    const char* title;
    int title_column;
    std::vector<Heading> headings;  // row 5
    std::vector<Entry> rows;
  };
  const Case cases[] = {
      {Browse::kByName,
       "SHOW BBS BY NAME",
       33,
       {{2, "NAME"}, {26, "NUMBER"}, {39, "TYPE"}, {53, "DESCRIPTION"}},
       {alpha, bravo, charlie}},
      {Browse::kByNumber,
       "SHOW BBS BY NUMBER",
       32,
       {{2, "NUMBER"}, {15, "NAME"}, {39, "TYPE"}, {53, "DESCRIPTION"}},
       {bravo, charlie, nameless, alpha}},
      {Browse::kByType,
       "SHOW BBS BY TYPE",
       33,
       {{2, "TYPE"}, {15, "NAME"}, {39, "NUMBER"}, {53, "DESCRIPTION"}},
       {nameless, alpha, charlie, bravo}},
      {Browse::kByDesc,
       "SHOW BBS BY DESC",
       33,
       {{2, "DESCRIPTION"}, {30, "NAME"}, {54, "NUMBER"}, {68, "TYPE"}},
       {alpha, nameless, charlie}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.which));
    const Outcome run = RunBrowse(c.which, folder_.path(), {});
    ExpectList(run, c.which, c.rows, 1);
    const std::string title = c.title;
    EXPECT_EQ(
        run.screen.Text(2, c.title_column, static_cast<int>(title.size())),
        title);
    EXPECT_EQ(run.screen.Attr(2, c.title_column), kTitleColour);
    // Blanks between the headings, each heading in its colour.
    std::string headings(kBrowseListWidth, ' ');
    for (const Heading& h : c.headings) {
      const std::string text = h.text;
      headings.replace(static_cast<size_t>(h.column - 2), text.size(), text);
      for (int k = 0; k < static_cast<int>(text.size()); ++k) {
        EXPECT_EQ(run.screen.Attr(5, h.column + k), kHeadingColour) << h.text;
      }
    }
    EXPECT_EQ(run.screen.Text(5, 2, kBrowseListWidth), headings);
    EXPECT_TRUE(FormCalls(folder_.path()).empty());
  }
}

// ---------------------------------------------------------------------------
// Moving through the list.

struct Script {
  const char* what;
  std::vector<uint16_t> keys;
  int first, last;  // the list, top to bottom: positions in the key (from 1)
  int bar;
};

// Every script in every browse over the same directory.
void RunScripts(const std::string& folder, const std::vector<Entry>& records,
                const std::vector<Script>& scripts) {
  for (Browse which :
       {Browse::kByName, Browse::kByNumber, Browse::kByType, Browse::kByDesc}) {
    const std::vector<Entry> order = KeyOrder(which, records);
    for (const Script& s : scripts) {
      SCOPED_TRACE(std::string(NameOf(which)) + ": " + s.what);
      const Outcome run = RunBrowse(which, folder, s.keys);
      ExpectList(run, which,
                 std::vector<Entry>(order.begin() + s.first - 1,
                                    order.begin() + s.last),
                 s.bar);
    }
  }
}

TEST_F(BrowseTable, PagesAndScrollsOverThirtyBoardsInEveryBrowse) {
  const std::vector<Entry> records = WriteBoards(folder_.path(), 30);
  const uint16_t kDown = key::kDown, kUp = key::kUp;
  RunScripts(
      folder_.path(), records,
      {
          {"the first page", {}, 1, 19, 1},
          {"PgDn with 11 left: the last page full", {key::kPgDn}, 12, 30, 1},
          {"PgDn at the end", {key::kPgDn, key::kPgDn}, 12, 30, 1},
          {"PgDn, PgUp", {key::kPgDn, key::kPgUp}, 1, 19, 1},
          {"Up at the top", {kUp}, 1, 19, 1},
          {"PgUp at the top", {key::kPgUp}, 1, 19, 1},
          {"Ctrl-PgDn: the bar on the last row", {key::kCtrlPgDn}, 12, 30, 19},
          {"Ctrl-PgDn, Ctrl-PgUp", {key::kCtrlPgDn, key::kCtrlPgUp}, 1, 19, 1},
          {"the bar down to row 19", Repeat(kDown, 18), 1, 19, 19},
          {"Down on row 19 scrolls by one", Repeat(kDown, 19), 2, 20, 19},
          {"Down to the last board", Repeat(kDown, 18 + 11), 12, 30, 19},
          {"Down on row 19 at the end", Repeat(kDown, 18 + 12), 12, 30, 19},
          {"Up on row 1 scrolls back",
           Then(Repeat(kDown, 18 + 3), Repeat(kUp, 18 + 2)), 2, 20, 1},
          {"Up from the last page", Then({key::kCtrlPgDn}, Repeat(kUp, 19)), 11,
           29, 1},
          {"other keys change nothing", {'B', key::kHome, key::kF1}, 1, 19, 1},
      });
}

TEST_F(BrowseTable, FewerThanAPageShowsThemFromTheTopAndBlankRowsAfter) {
  const std::vector<Entry> records = WriteBoards(folder_.path(), 5);
  RunScripts(folder_.path(), records,
             {
                 {"as opened", {}, 1, 5, 1},
                 {"the bar down to the last", Repeat(key::kDown, 4), 1, 5, 5},
                 {"Down on the last", Repeat(key::kDown, 6), 1, 5, 5},
                 {"PgDn", {key::kDown, key::kPgDn}, 1, 5, 2},
                 {"Ctrl-PgDn", {key::kCtrlPgDn}, 1, 5, 5},
                 {"Up on the first", {key::kUp}, 1, 5, 1},
             });
}

TEST_F(BrowseTable, EqualTypesArePagedBothWaysEachShownOnce) {
  // 45 boards, 40 of type SAME: the type key holds them in record order,
  // then the five of type ZED.
  std::vector<Entry> entries;
  for (int j = 0; j < 45; ++j) {
    Entry e = Board((j * 7) % 45 + 1);
    e.type = j < 40 ? "SAME" : "ZED";
    entries.push_back(e);
  }
  WriteDirectory(folder_.path(), entries);
  // In the type browse the key order is record order here.
  auto window = [&](int first) {
    return std::vector<Entry>(entries.begin() + first,
                              entries.begin() + first + kRows);
  };
  struct TypeScript {
    const char* what;
    std::vector<uint16_t> keys;
    int first;  // index in the type key of the top row
    int bar;
  };
  const uint16_t kDown = key::kDown, kUp = key::kUp;
  const TypeScript scripts[] = {
      {"PgDn", {key::kPgDn}, 19, 1},
      {"PgDn twice: the last page", {key::kPgDn, key::kPgDn}, 26, 1},
      {"and PgUp", {key::kPgDn, key::kPgDn, key::kPgUp}, 7, 1},
      {"and PgUp again",
       {key::kPgDn, key::kPgDn, key::kPgUp, key::kPgUp},
       0,
       1},
      {"Down across the equal types to the end", Repeat(kDown, 18 + 26), 26,
       19},
      {"Down past the end", Repeat(kDown, 18 + 30), 26, 19},
      {"and Up back to the start",
       Then(Repeat(kDown, 18 + 26), Repeat(kUp, 18 + 26)), 0, 1},
      {"Down and Up across the equal types",
       Then(Repeat(kDown, 18 + 10), Repeat(kUp, 18 + 5)), 5, 1},
  };
  for (const TypeScript& s : scripts) {
    SCOPED_TRACE(s.what);
    const Outcome run = RunBrowse(Browse::kByType, folder_.path(), s.keys);
    ExpectList(run, Browse::kByType, window(s.first), s.bar);
  }
}

TEST_F(BrowseTable, CtrlEscAndEscLeaveTheBrowse) {
  WriteBoards(folder_.path(), 3);
  const std::vector<uint16_t> scripts[] = {
      {key::kCtrlEsc}, {key::kEsc}, {key::kDown, key::kDown, key::kCtrlEsc}};
  for (const auto& keys : scripts) {
    const Outcome run = RunBrowse(Browse::kByName, folder_.path(), keys);
    EXPECT_EQ(run.exit_code, 0) << run.screen.Dump();
    // The browse's window is gone: what it covered (a blank screen) is back.
    EXPECT_EQ(run.screen.Row(6), std::string(80, ' '));
    EXPECT_EQ(run.screen.Row(2), std::string(80, ' '));
  }
}

// ---------------------------------------------------------------------------
// The update form from the list.

TEST_F(BrowseTable, AnEmptyFileOpensTheAddFormAtOnce) {
  const Entry added{"FIRST BOARD", 5551234, "HST", "the only one"};
  {
    SCOPED_TRACE("leaving the form without adding returns to the menu");
    files::testing::TempFolder folder;
    g_form.mode = FormScript::kCancel;
    // No key is read: the list field is passed over, the form comes and
    // goes, and the next ACCEPT ends in field 1, which leaves.
    const Outcome run =
        RunBrowse(Browse::kByName, folder.path(), {key::kDown, key::kEnter});
    EXPECT_EQ(run.exit_code, 0) << run.screen.Dump();
    EXPECT_EQ(FormCalls(folder.path()), std::vector<std::string>{"1:"});
    EXPECT_TRUE(ReadDirectory(folder.path()).empty());
  }
  {
    SCOPED_TRACE("an add shows the new entry");
    files::testing::TempFolder folder;
    g_form.mode = FormScript::kCarryOut;
    g_form.add = added;
    const Outcome run = RunBrowse(Browse::kByName, folder.path(), {});
    ExpectList(run, Browse::kByName, {added}, 1);
    EXPECT_EQ(FormCalls(folder.path()), std::vector<std::string>{"1:"});
    ASSERT_EQ(ReadDirectory(folder.path()).size(), 1u);
  }
}

TEST_F(BrowseTable, AnAddIsLocatedOnTheListWithTheHighlightOnIt) {
  struct Case {
    const char* what;
    Entry add;
    std::vector<uint16_t> keys;
    std::vector<Entry> rows;
    int bar;
  };
  const Entry near_end{"BOARD 29A", 5559029, "T9", "added near the end"};
  const Entry early{"BOARD 05A", 5559005, "T9", "added early"};
  const Entry last{"ZZ LAST", 5559999, "T9", "added last"};
  auto with = [](std::vector<Entry> rows, size_t at, const Entry& e) {
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), e);
    return rows;
  };
  std::vector<Entry> from_six = Boards(6, 23);
  from_six.insert(from_six.begin(), early);
  const Case cases[] = {
      // The last 19 of the key, the new one among them, not a short page.
      {"near the end",
       near_end,
       {key::kIns},
       with(Boards(13, 30), 17, near_end),
       18},
      {"near the end, added from the last page",
       near_end,
       {key::kCtrlPgDn, key::kIns},
       with(Boards(13, 30), 17, near_end),
       18},
      {"at the very end",
       last,
       {key::kIns},
       with(Boards(13, 30), 18, last),
       19},
      // Away from the end the new entry becomes the first row.
      {"away from the end", early, {key::kPgDn, key::kIns}, from_six, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files::testing::TempFolder folder;
    WriteBoards(folder.path(), 30);
    g_form.mode = FormScript::kCarryOut;
    g_form.add = c.add;
    const Outcome run = RunBrowse(Browse::kByName, folder.path(), c.keys);
    ExpectList(run, Browse::kByName, c.rows, c.bar);
    // The form was given a blank record.
    EXPECT_EQ(FormCalls(folder.path()), std::vector<std::string>{"1:"});
    EXPECT_EQ(ReadDirectory(folder.path()).size(), 31u);
  }
}

TEST_F(BrowseTable, EnterChangesTheSelectedEntryAndShowsItFirst) {
  g_form.changed_desc = "CHANGED";
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    int board;  // the one changed
    int first, bar;
  };
  const Case cases[] = {
      {"Enter on row 3", {key::kDown, key::kDown, key::kEnter}, 3, 3, 1},
      {"Ctrl-Enter on row 2", {key::kDown, key::kCtrlEnter}, 2, 2, 1},
      {"Enter near the end", {key::kCtrlPgDn, key::kEnter}, 30, 12, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files::testing::TempFolder folder;
    WriteBoards(folder.path(), 30);
    g_form.mode = FormScript::kCarryOut;
    const Outcome run = RunBrowse(Browse::kByName, folder.path(), c.keys);
    std::vector<Entry> rows = Boards(c.first, c.first + kRows - 1);
    rows[static_cast<size_t>(c.board - c.first)].desc = "CHANGED";
    ExpectList(run, Browse::kByName, rows, c.bar);
    // The form was given the selected record, read from the file.
    EXPECT_EQ(FormCalls(folder.path()),
              std::vector<std::string>{"2:" + Board(c.board).name});
  }
}

TEST_F(BrowseTable, DelRefreshesFromTheFirstRowWithTheBarOnTheSameRow) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    int deleted;
    std::vector<Entry> rows;
    int bar;
  };
  auto without = [](int first, int last, int gone) {
    std::vector<Entry> rows;
    for (int i = first; i <= last; ++i) {
      if (i != gone) rows.push_back(Board(i));
    }
    return rows;
  };
  const Case cases[] = {
      {"row 4 of the first page",
       {key::kDown, key::kDown, key::kDown, key::kDel},
       4,
       without(1, 20, 4),
       4},
      {"the first row, in the middle of the key",
       Then(Repeat(key::kDown, 18 + 1),
            Then(Repeat(key::kUp, 18), {key::kDel})),
       2, without(3, 21, 0), 1},
      {"the last row at the end: the last page again",
       {key::kCtrlPgDn, key::kDel},
       30,
       without(11, 29, 0),
       19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files::testing::TempFolder folder;
    WriteBoards(folder.path(), 30);
    g_form.mode = FormScript::kCarryOut;
    const Outcome run = RunBrowse(Browse::kByName, folder.path(), c.keys);
    ExpectList(run, Browse::kByName, c.rows, c.bar);
    EXPECT_EQ(FormCalls(folder.path()),
              std::vector<std::string>{"3:" + Board(c.deleted).name});
    const std::vector<Entry> left = ReadDirectory(folder.path());
    EXPECT_EQ(left.size(), 29u);
    for (const Entry& e : left) EXPECT_NE(e.name, Board(c.deleted).name);
  }
}

TEST_F(BrowseTable, DelOfTheOnlyEntryLeavesAnEmptyListAndTheAddForm) {
  WriteDirectory(folder_.path(), {Board(1)});
  // After the delete the list is empty; the next ACCEPT passes over the
  // list field and the add form opens at once.
  g_form.mode = FormScript::kCarryOut;
  g_form.add = {"NEW BOARD", 5554321, "V34", "added to an empty list"};
  const Outcome run = RunBrowse(Browse::kByName, folder_.path(), {key::kDel});
  ExpectList(run, Browse::kByName, {g_form.add}, 1);
  EXPECT_EQ(FormCalls(folder_.path()),
            (std::vector<std::string>{"3:BOARD 01", "1:"}));
  const std::vector<Entry> left = ReadDirectory(folder_.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "NEW BOARD");
}

TEST_F(BrowseTable, AnEntryDeletedMeanwhileIsNotOfferedForChangeOrDelete) {
  // The stand-in deletes board 5 behind the browse's back (and leaves as
  // cancelled, so the list is not rebuilt).
  struct Case {
    const char* what;
    uint16_t key;
    std::vector<Entry> rows;
    int bar;
  };
  const Case cases[] = {
      // Enter: the read fails; the list is rebuilt from the next entry
      // in key order, the entry the deleted one's name leads to.
      {"Enter", key::kEnter, Boards(6, 24), 1},
      // Del: the key is ignored.
      {"Del", key::kDel, Boards(1, 19), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files::testing::TempFolder folder;
    WriteBoards(folder.path(), 30);
    g_form.mode = FormScript::kDeleteMeanwhile;
    g_form.victim = RecordOf(5, 30);
    const Outcome run = RunBrowse(
        Browse::kByName, folder.path(),
        {key::kIns, key::kDown, key::kDown, key::kDown, key::kDown, c.key});
    ExpectList(run, Browse::kByName, c.rows, c.bar);
    // Only the add was asked for.
    EXPECT_EQ(FormCalls(folder.path()), std::vector<std::string>{"1:"});
    EXPECT_EQ(ReadDirectory(folder.path()).size(), 29u);
  }
}

TEST_F(BrowseTable, ABlankNameIsAbsentFromTheNameBrowseAndPresentByType) {
  const Entry nameless{"", 5550999, "AAA", "no name"};
  std::vector<Entry> entries = Boards(1, 3);
  entries.push_back(nameless);
  WriteDirectory(folder_.path(), entries);
  ExpectList(RunBrowse(Browse::kByName, folder_.path(), {}), Browse::kByName,
             Boards(1, 3), 1);
  // Type AAA sorts first; boards 1 to 3 have types T1, T2, T0.
  ExpectList(RunBrowse(Browse::kByType, folder_.path(), {key::kDown}),
             Browse::kByType, {nameless, Board(3), Board(1), Board(2)}, 2);
}

}  // namespace
}  // namespace korvel::app::testing
