// The whole directory program as its users meet it: every procedure its
// own, run from the start entry on the virtual terminal with a script of
// keys. From the main menu into each browse and back; entries added,
// changed and deleted through the update form; a duplicate name refused;
// the reports printed from the reports menu; the row-25 messages seen while
// the file is opened or rebuilt; a directory that cannot be created.
// Expected screens are drawn from the screens' layouts (rows, columns,
// colours); expected files are read back through the file engine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/program_fixture.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"

namespace korvel::app::testing {
namespace {

namespace fs = std::filesystem;
namespace vt = platform::virtualterm;
namespace key = platform::key;
using files::testing::TempFolder;

// ---------------------------------------------------------------------------
// Key scripts.

const Keys kEnter = {key::kEnter}, kEsc = {key::kEsc}, kIns = {key::kIns},
           kDel = {key::kDel}, kDown = {key::kDown};

// The four fields of the update form typed in turn, each completed with
// Enter: the last one completes the form and writes.
Keys TypeEntry(const Entry& e) {
  return T(e.name) + kEnter + T(std::to_string(e.number)) + kEnter + T(e.type) +
         kEnter + T(e.desc) + kEnter;
}

// A pause in a script: the keys after it are not yet typed while the
// program works before it (a report looks at the keyboard as it prints and
// takes every key already typed).
const Keys kPause = {0};

void Push(const Keys& keys) {
  for (uint16_t k : keys) {
    if (k == 0) {
      vt::PushPause(100);
    } else {
      vt::PushKey(k);
    }
  }
}

Outcome RunKeys(const std::string& folder, const Keys& keys) {
  RunOptions o;
  o.folder = folder;
  o.script = [keys] { Push(keys); };
  return RunProgram(o);
}

std::string Describe(const std::vector<Entry>& entries) {
  std::string s;
  for (const Entry& e : entries) {
    s += e.name + "|" + std::to_string(e.number) + "|" + e.type + "|" + e.desc +
         "\n";
  }
  return s;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------------------
// Expected cells.

// An expected screen, cell by cell: later writes replace earlier ones, as
// on the screen; cells never written are not checked. Faults() tells the
// cells that differ, "row,column: got/expected" (the first ten).
struct Check {
  const Screen& s;
  struct Want {
    bool set = false;
    uint8_t ch = 0, attr = 0;
  } want[25][80] = {};
  void Cell(int row, int column, uint8_t ch, uint8_t attr) {
    want[row - 1][column - 1] = {true, ch, attr};
  }
  void Text(int row, int column, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      Cell(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]),
           attr);
    }
  }
  void Blank(int row, int column, int columns, uint8_t attr) {
    Text(row, column, std::string(static_cast<size_t>(columns), ' '), attr);
  }
  // A double-line frame: corners, lines, sides (their inside not checked).
  void Frame(int top, int left, int rows, int columns, uint8_t attr) {
    const int bottom = top + rows - 1, right = left + columns - 1;
    const std::string line(static_cast<size_t>(columns - 2), '\xCD');
    Text(top, left, "\xC9" + line + "\xBB", attr);
    Text(bottom, left, "\xC8" + line + "\xBC", attr);
    for (int r = top + 1; r < bottom; ++r) {
      Cell(r, left, 0xBA, attr);
      Cell(r, right, 0xBA, attr);
    }
  }
  std::string Faults() const {
    std::string faults;
    int count = 0;
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const Want& w = want[row - 1][column - 1];
        if (!w.set ||
            (s.Char(row, column) == w.ch && s.Attr(row, column) == w.attr)) {
          continue;
        }
        if (++count > 10) continue;
        char line[80];
        std::snprintf(line, sizeof line,
                      "%d,%d: got %02X/%02X expected %02X/%02X\n", row, column,
                      s.Char(row, column), s.Attr(row, column), w.ch, w.attr);
        faults += line;
      }
    }
    return faults.empty() ? "" : faults + s.Dump();
  }
};

// The main menu, 23 x 41 on rows 2-24, columns 20-60 over the cleared
// screen, every cell: white on cyan inside the frame (its sides let the
// window's colour through), the frame black on cyan with the divider on
// window row 18, the title, the version, the date (5 March 1991 on the
// fixture's clock), the six items in blue on cyan and the highlighted one
// in black on light grey; around it the cleared screen.
const char* const kMainItems[] = {"Show BBS By Name", "Show BBS By Number",
                                  "Show BBS By Type", "Show BBS By Desc",
                                  "Print Reports",    "Quit"};
const int kMainItemColumn[] = {14, 13, 14, 14, 15, 20};

std::string MainMenuFaults(const Screen& s, int highlighted) {
  Check c{s};
  constexpr int kTop = 2, kLeft = 20;
  for (int r = 1; r <= 25; ++r) {
    if (r < kTop || r > kTop + 22) {
      c.Blank(r, 1, 80, 0x07);
    } else {
      c.Blank(r, 1, kLeft - 1, 0x07);
      c.Blank(r, kLeft + 41, 80 - kLeft - 40, 0x07);
    }
  }
  auto at = [&](int row, int column, std::string_view text, uint8_t attr) {
    c.Text(kTop + row - 1, kLeft + column - 1, text, attr);
  };
  for (int row = 2; row <= 22; ++row) {
    if (row != 18) at(row, 2, std::string(39, ' '), 0x3F);
  }
  c.Frame(kTop, kLeft, 23, 41, 0x30);
  at(18, 1, "\xBA" + std::string(39, '\xCD') + "\xBA", 0x30);
  at(2, 13, "Fennimarlowvistrad", 0x0E);
  at(3, 17, "Version 23", 0x34);
  at(4, 18, " 3/05/91", 0x30);
  for (int i = 0; i < 6; ++i) {
    at(6 + 2 * i, kMainItemColumn[i], kMainItems[i],
       i + 1 == highlighted ? 0x70 : 0x31);
  }
  return c.Faults();
}

// The reports menu, 14 x 27, as it opens over the main menu from "Print
// Reports": rows 1-14, columns 47-73; the highlighted item in the item's
// colour reversed.
std::string ReportsMenuFaults(const Screen& s, int highlighted) {
  Check c{s};
  constexpr int kTop = 1, kLeft = 47;
  static const char* const kItems[] = {
      "Print BBS By Name", "Print BBS By Number", "Print BBS By Type",
      "Print BBS By Desc", "Quit"};
  static const int kColumn[] = {6, 5, 6, 6, 13};
  c.Frame(kTop, kLeft, 14, 27, 0x30);
  c.Text(kTop + 1, kLeft + 5, "Fennimarlowvistrad", 0x0E);
  for (int i = 0; i < 5; ++i) {
    c.Text(kTop + 3 + 2 * i, kLeft + kColumn[i] - 1, kItems[i],
           i + 1 == highlighted ? 0x13 : 0x31);
  }
  // The main menu under it, where the reports menu does not cover it.
  c.Text(2, 20, "\xC9\xCD", 0x30);
  c.Text(3, 32, "Fennimarlowvis", 0x0E);
  c.Text(7, 33, "Show BBS By Na", 0x31);
  return c.Faults();
}

// The browse screens: title on row 2, headings on row 5, the 19 list rows
// on rows 6-24 (columns 2-79) in black on light grey, the bar the reverse.
enum class Order { kName, kNumber, kType, kDesc };
struct BrowseLook {
  const char* title;
  int title_column;
  const char* headings;          // row 5 from column 2, 78 characters
  int name, number, type, desc;  // columns of a row's fields
};
std::string Headings(std::initializer_list<std::pair<int, const char*>> at) {
  std::string row(78, ' ');
  for (const auto& [column, text] : at) {
    row.replace(static_cast<size_t>(column - 2), std::string(text).size(),
                text);
  }
  return row;
}
BrowseLook LookOf(Order o) {
  static const std::string kHeadings[] = {
      Headings(
          {{2, "NAME"}, {26, "NUMBER"}, {39, "TYPE"}, {53, "DESCRIPTION"}}),
      Headings(
          {{2, "NUMBER"}, {15, "NAME"}, {39, "TYPE"}, {53, "DESCRIPTION"}}),
      Headings(
          {{2, "TYPE"}, {15, "NAME"}, {39, "NUMBER"}, {53, "DESCRIPTION"}}),
      Headings(
          {{2, "DESCRIPTION"}, {30, "NAME"}, {54, "NUMBER"}, {68, "TYPE"}}),
  };
  switch (o) {
    case Order::kName:
      return {"SHOW BBS BY NAME", 33, kHeadings[0].c_str(), 2, 26, 39, 53};
    case Order::kNumber:
      return {"SHOW BBS BY NUMBER", 32, kHeadings[1].c_str(), 15, 2, 39, 53};
    case Order::kType:
      return {"SHOW BBS BY TYPE", 33, kHeadings[2].c_str(), 15, 39, 2, 53};
    case Order::kDesc:
      break;
  }
  return {"SHOW BBS BY DESC", 33, kHeadings[3].c_str(), 30, 54, 68, 2};
}

std::string RowOf(Order o, const Entry& e) {
  const BrowseLook look = LookOf(o);
  std::string row(78, ' ');
  auto put = [&](int column, const std::string& text, size_t width) {
    std::string t = text.substr(0, width);
    t.resize(width, ' ');
    row.replace(static_cast<size_t>(column - 2), width, t);
  };
  put(look.name, e.name, 23);
  put(look.number, Phone(e.number), 12);
  put(look.type, e.type, 12);
  put(look.desc, e.desc, 27);
  return row;
}

// A browse with `rows` from the top, blank rows after them and the bar on
// list row `bar`.
std::string BrowseFaults(const Screen& s, Order o,
                         const std::vector<Entry>& rows, int bar) {
  Check c{s};
  const BrowseLook look = LookOf(o);
  c.Frame(1, 1, 25, 80, 0x1F);
  c.Text(2, look.title_column, look.title, 0x0A);
  for (int column = 2; column <= 79; ++column) {
    const char ch = look.headings[column - 2];
    if (ch != ' ') c.Cell(5, column, static_cast<uint8_t>(ch), 0x1E);
  }
  for (int r = 1; r <= 19; ++r) {
    const std::string want = r <= static_cast<int>(rows.size())
                                 ? RowOf(o, rows[static_cast<size_t>(r - 1)])
                                 : std::string(78, ' ');
    c.Text(5 + r, 2, want, r == bar ? 0x07 : 0x70);
  }
  return c.Faults();
}

// The update form, 10 x 38 at (top, left): white on red, the frame, the
// title, the status centred in its 30 columns, the labels light grey on
// red, the four fields, the one being edited in black on light grey.
std::string Centred(const std::string& text, size_t width) {
  std::string out((width - text.size() + 1) / 2, ' ');
  out += text;
  out.resize(width, ' ');
  return out;
}
std::string FormFaults(const Screen& s, int top, int left,
                       const std::string& status, const Entry& shown,
                       int editing) {
  Check c{s};
  auto at = [&](int row, int column, std::string_view text, uint8_t attr) {
    c.Text(top + row - 1, left + column - 1, text, attr);
  };
  for (int row = 2; row <= 9; ++row) at(row, 2, std::string(36, ' '), 0x4F);
  c.Frame(top, left, 10, 38, 0x4F);
  at(2, 15, "Update BBS", 0x4F);
  at(3, 5, Centred(status, 30), 0x4F);
  const char* const labels[] = {"NAME  :", "NUMBER:", "TYPE  :", "DESC  :"};
  for (int i = 0; i < 4; ++i) at(4 + i, 4, labels[i], 0x47);
  auto field = [&](int n) -> uint8_t { return editing == n ? 0x70 : 0x4F; };
  at(4, 11, Padded(shown.name, 23), field(2));
  at(5, 11, Phone(shown.number), field(3));
  at(6, 11, Padded(shown.type, 12), field(4));
  at(7, 11, Padded(shown.desc, 27), field(5));
  return c.Faults();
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
std::vector<Entry> Boards(int first, int last, int without = 0) {
  std::vector<Entry> out;
  for (int i = first; i <= last; ++i) {
    if (i != without) out.push_back(Board(i));
  }
  return out;
}

// Three entries whose four orders all differ.
const Entry kAlpha{"ALPHA", 5553333, "ZMODEM", "Bulletins"};
const Entry kBravo{"BRAVO", 5551111, "HST", "Chess"};
const Entry kCharlie{"CHARLIE", 5552222, "V32", "Archives"};

// ---------------------------------------------------------------------------
// The menus and the browses.

TEST(EndToEnd, FromTheMainMenuIntoEachBrowseAndBack) {
  TempFolder folder;
  WriteDirectory(folder.path(), {kAlpha, kBravo, kCharlie});
  struct Case {
    Order order;
    std::vector<Entry> rows;  // in the browse's key order
  };
  const Case cases[] = {
      {Order::kName, {kAlpha, kBravo, kCharlie}},
      {Order::kNumber, {kBravo, kCharlie, kAlpha}},
      {Order::kType, {kBravo, kCharlie, kAlpha}},
      {Order::kDesc, {kCharlie, kAlpha, kBravo}},
  };
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(kMainItems[i]);
    const Keys into = Times(key::kDown, i) + kEnter;
    const Outcome browsing = RunKeys(folder.path(), into);
    EXPECT_EQ(browsing.exit_code, kScriptDone);
    EXPECT_EQ(BrowseFaults(browsing.screen, c.order, c.rows, 1), "");
    // Leaving the browse by Esc (backwards through its fields) or by
    // Ctrl-Esc shows the main menu again on the item chosen.
    for (const Keys& out : {kEsc, Keys{key::kCtrlEsc}}) {
      const Outcome back = RunKeys(folder.path(), into + out);
      EXPECT_EQ(back.exit_code, kScriptDone);
      EXPECT_EQ(MainMenuFaults(back.screen, i + 1), "");
      EXPECT_EQ(back.bells, 0);
    }
    // And the menu goes on from there: Down twice more reaches the next
    // browse but one, or past the end of the list, Quit.
    const Outcome again = RunKeys(folder.path(), into + kEsc + kDown + kEnter);
    if (i < 3) {
      EXPECT_EQ(
          BrowseFaults(again.screen, cases[i + 1].order, cases[i + 1].rows, 1),
          "");
    } else {
      EXPECT_EQ(ReportsMenuFaults(again.screen, 1), "");
    }
  }
  EXPECT_EQ(Describe(ReadDirectory(folder.path())),
            Describe({kAlpha, kBravo, kCharlie}));
}

// An empty directory: the first browse opens the add form at once; entries
// typed into it are added and shown with the highlight on the new one.
TEST(EndToEnd, EntriesTypedIntoTheFormAreAddedAndShownHighlighted) {
  struct Case {
    const char* what;
    Keys keys;
    Order order;
    std::vector<Entry> rows;
    int bar;
    std::vector<Entry> files;  // in record order
  };
  const Keys first = kEnter + TypeEntry(kCharlie);
  const Case cases[] = {
      {"the first entry through the form at once",
       first,
       Order::kName,
       {kCharlie},
       1,
       {kCharlie}},
      {"Ins adds a second one, highlighted",
       first + kIns + TypeEntry(kAlpha),
       Order::kName,
       {kAlpha, kCharlie},
       1,
       {kCharlie, kAlpha}},
      {"a third one between them",
       first + kIns + TypeEntry(kAlpha) + kIns + TypeEntry(kBravo),
       Order::kName,
       {kAlpha, kBravo, kCharlie},
       2,
       {kCharlie, kAlpha, kBravo}},
      {"and the three by number from the main menu",
       first + kIns + TypeEntry(kAlpha) + kIns + TypeEntry(kBravo) + kEsc +
           kDown + kEnter,
       Order::kNumber,
       {kBravo, kCharlie, kAlpha},
       1,
       {kCharlie, kAlpha, kBravo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const Outcome run = RunKeys(folder.path(), c.keys);
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(run.bells, 0);
    EXPECT_EQ(BrowseFaults(run.screen, c.order, c.rows, c.bar), "");
    EXPECT_EQ(Describe(ReadDirectory(folder.path())), Describe(c.files));
  }
}

TEST(EndToEnd, TheFormOpensUnderTheBarWithWhatItIsAskedToDo) {
  TempFolder folder;
  WriteDirectory(folder.path(), Boards(1, 30));
  struct Case {
    const char* what;
    Keys keys;
    int top;  // the form's top row; it is centred across, from column 22
    const char* status;
    Entry shown;
    int editing;
  };
  const Case cases[] = {
      {"Ins on row 1, the name being typed",
       kEnter + kIns + T("new"),
       7,
       "Record will be Added",
       {"NEW", 0, "", ""},
       2},
      {"Enter on row 3: the entry to change", kEnter + kDown + kDown + kEnter,
       9, "Record will be Changed", Board(3), 2},
      // Below row 16 there is no room under the bar: the window ends on
      // the row above it.
      {"Del on row 12", kEnter + Times(key::kDown, 11) + kDel, 7,
       "Press Enter to Delete", Board(12), 0},
      {"a name another entry has, in other capitals",
       kEnter + kIns + T("Board 07") + kEnter,
       7,
       "CREATES DUPLICATE ENTRY",
       {"BOARD 07", 0, "", ""},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = RunKeys(folder.path(), c.keys);
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(FormFaults(run.screen, c.top, 22, c.status, c.shown, c.editing),
              "");
    // Nothing is written while the form waits.
    EXPECT_EQ(ReadDirectory(folder.path()).size(), 30u);
  }
}

TEST(EndToEnd, EntriesAreChangedAndDeletedThroughTheForm) {
  Entry changed = Board(3);
  changed.desc = "moved to v.34";
  Entry renamed = Board(12);
  renamed.name = "BOARD 12 NEW";
  const Entry near_end{"BOARD 29A", 5559029, "T9", "added near the end"};
  std::vector<Entry> with_near_end = Boards(13, 29);
  with_near_end.push_back(near_end);
  with_near_end.push_back(Board(30));
  struct Case {
    const char* what;
    Keys keys;
    std::vector<Entry> rows;
    int bar;
    int bells;
    std::vector<Entry> files;
  };
  auto all_but = [](int gone) { return Boards(1, 30, gone); };
  auto replaced = [](int i, const Entry& e) {
    std::vector<Entry> v = Boards(1, 30);
    v[static_cast<size_t>(i - 1)] = e;
    return v;
  };
  std::vector<Entry> from_three = Boards(3, 21);
  from_three[0] = changed;
  std::vector<Entry> from_renamed = Boards(13, 30);
  from_renamed.insert(from_renamed.begin(), renamed);
  const Case cases[] = {
      // Enter on row 3; the name, number and type kept, the description
      // typed afresh (Ctrl-Home empties the field first).
      {"a change: the entry becomes the first row",
       kEnter + kDown + kDown + kEnter + kEnter + kEnter + kEnter +
           Keys{key::kCtrlHome} + T(changed.desc) + kEnter,
       from_three, 1, 0, replaced(3, changed)},
      {"a change of name: the list follows the new name",
       kEnter + Times(key::kDown, 11) + kEnter + Keys{key::kCtrlHome} +
           T(renamed.name) + Keys{key::kCtrlEnter},
       from_renamed, 1, 0, replaced(12, renamed)},
      {"Del and Enter: the list again from the first row, the bar kept",
       kEnter + Times(key::kDown, 3) + kDel + kEnter, Boards(1, 20, 4), 4, 0,
       all_but(4)},
      // A form left without writing leaves the browse as it was, waiting
      // for its next key.
      {"Ins and Esc: nothing added",
       kEnter + Times(key::kDown, 3) + kIns + kEsc, Boards(1, 19), 4, 0,
       Boards(1, 30)},
      {"Enter and Ctrl-Esc: nothing changed",
       kEnter + Times(key::kDown, 3) + kEnter + T("x") + Keys{key::kCtrlEsc},
       Boards(1, 19), 4, 0, Boards(1, 30)},
      {"Del, Up and Esc: nothing deleted; the list goes on",
       kEnter + Times(key::kDown, 3) + kDel + Keys{key::kUp} + kEsc + kDown,
       Boards(1, 19), 5, 0, Boards(1, 30)},
      {"Del and Esc: nothing deleted",
       kEnter + Times(key::kDown, 3) + kDel + kEsc, Boards(1, 19), 4, 0,
       Boards(1, 30)},
      {"Del and another key beeps; then Enter deletes",
       kEnter + Times(key::kDown, 3) + kDel + T("x") + kEnter, Boards(1, 20, 4),
       4, 1, all_but(4)},
      {"an add near the end: the last page, the new one highlighted",
       kEnter + kIns + TypeEntry(near_end), with_near_end, 18, 0,
       [&] {
         std::vector<Entry> v = Boards(1, 29);
         v.push_back(near_end);
         v.push_back(Board(30));
         return v;
       }()},
      // The duplicate is refused when the name is completed; the name is
      // put right and the entry added.
      {"a duplicate name put right",
       kEnter + kIns + T("board 07") + kEnter + Keys{key::kCtrlHome} +
           TypeEntry(near_end),
       with_near_end, 18, 1,
       [&] {
         std::vector<Entry> v = Boards(1, 29);
         v.push_back(near_end);
         v.push_back(Board(30));
         return v;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteDirectory(folder.path(), Boards(1, 30));
    const Outcome run = RunKeys(folder.path(), c.keys);
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(run.bells, c.bells);
    EXPECT_EQ(BrowseFaults(run.screen, Order::kName, c.rows, c.bar), "");
    // ReadDirectory gives record order; compared in name order.
    std::vector<Entry> files = ReadDirectory(folder.path());
    std::vector<Entry> want = c.files;
    auto by_name = [](const Entry& a, const Entry& b) {
      return a.name < b.name;
    };
    std::sort(files.begin(), files.end(), by_name);
    std::sort(want.begin(), want.end(), by_name);
    EXPECT_EQ(Describe(files), Describe(want));
  }
}

// ---------------------------------------------------------------------------
// Printing from the reports menu.

constexpr int kBodyLines = 53;

// What a report prints for `entries` in its order on one page: the printer
// start report's carriage return, the header, the details, the closing
// carriage return, the page filled and its footer with "PAGE" after
// `spaces` blanks.
std::string OnePage(const std::vector<Entry>& entries, int spaces) {
  std::string out = "\r" + std::string(26, ' ') +
                    "Fennimarlowvistrad Version 23\n\n\r" + "NAME" +
                    std::string(20, ' ') + "NUMBER" + std::string(7, ' ') +
                    "TYPE" + std::string(9, ' ') + "DESC\r\n\n\r";
  for (const Entry& e : entries) {
    out += Padded(e.name, 23) + " " + Phone(e.number) + " " +
           Padded(e.type, 12) + " " + Padded(e.desc, 27) + "\r\n\r";
  }
  out += "\r\r" +
         std::string(static_cast<size_t>(kBodyLines) - entries.size(), '\n') +
         "\n\r" + std::string(static_cast<size_t>(spaces), ' ') + "PAGE   1" +
         "\r\n\r\f\r";
  return out;
}

TEST(EndToEnd, PrintReportsOverTheMainMenuPrintsAndComesBack) {
  struct Case {
    const char* what;
    Keys keys;  // from the main menu
    std::string printed;
    bool reports_showing;  // else the main menu again
    int highlighted;
  };
  const Keys reports = T("p") + kEnter;
  const Case cases[] = {
      {"by name", reports + kEnter, OnePage({kAlpha, kBravo, kCharlie}, 36),
       true, 1},
      {"by number", reports + kDown + kEnter,
       OnePage({kBravo, kCharlie, kAlpha}, 38), true, 2},
      {"by desc", reports + Times(key::kDown, 3) + kEnter,
       OnePage({kCharlie, kAlpha, kBravo}, 44), true, 4},
      {"by type, twice",
       reports + Times(key::kDown, 2) + kEnter + kPause + kEnter,
       OnePage({kBravo, kCharlie, kAlpha}, 42) +
           OnePage({kBravo, kCharlie, kAlpha}, 42),
       true, 3},
      {"by name, then Quit: the main menu again",
       reports + kEnter + kPause + T("q") + kEnter,
       OnePage({kAlpha, kBravo, kCharlie}, 36), false, 5},
      {"nothing printed, Esc", reports + kEsc, "", false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteDirectory(folder.path(), {kAlpha, kBravo, kCharlie});
    const std::string printer = folder.File("PRINTER.OUT");
    RunOptions o;
    o.folder = folder.path();
    o.before = [printer] { ::setenv("KORVEL_PRINTER", printer.c_str(), 1); };
    const Keys keys = c.keys;
    o.script = [keys] { Push(keys); };
    const Outcome run = RunProgram(o);
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(Bytes(printer), c.printed);
    if (c.reports_showing) {
      EXPECT_EQ(ReportsMenuFaults(run.screen, c.highlighted), "");
    } else {
      EXPECT_EQ(MainMenuFaults(run.screen, c.highlighted), "");
    }
    EXPECT_EQ(Describe(ReadDirectory(folder.path())),
              Describe({kAlpha, kBravo, kCharlie}));
  }
}

// ---------------------------------------------------------------------------
// Opening the file.

// What the terminal showed on row 25 when the data file was opened and
// when the rebuild first looked for Ctrl-Break, as the child saw it.
struct Row25 {
  static void Note(const char* file) {
    std::ofstream out(file, std::ios::app);
    out << vt::RowText(25) << '|' << static_cast<int>(vt::CellAt(25, 28).attr)
        << '\n';
  }
  static uint16_t Open(const char* path, platform::Access a, platform::Share s,
                       platform::Handle* h) {
    const std::string p = path;
    if (p.size() >= 7 && p.compare(p.size() - 7, 7, "BBS.DAT") == 0) {
      Note("opened.txt");
    }
    return platform::Posix().file.open(path, a, s, h);
  }
  static void BreakCheck() {
    static bool noted = false;
    if (!noted) Note("rebuilding.txt");
    noted = true;
    if (break_check) break_check();
  }
  static inline void (*break_check)() = nullptr;
  static inline platform::Platform table;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(EndToEnd, TheRow25MessagesAreOnTheTerminalWhileTheFileIsOpenedOrRebuilt) {
  TempFolder folder;
  const std::vector<Entry> many = Boards(1, 600);
  WriteDirectory(folder.path(), many);
  fs::remove(folder.File("BBS.K02"));
  RunOptions o;
  o.folder = folder.path();
  o.before = [] {
    Row25::table = platform::Current();
    Row25::table.file.open = Row25::Open;
    platform::Install(&Row25::table);
    Row25::break_check = files::GetFileHooks().break_check;
    files::GetFileHooks().break_check = Row25::BreakCheck;
  };
  const Outcome run = RunProgram(o);
  EXPECT_EQ(run.exit_code, kScriptDone);
  EXPECT_EQ(MainMenuFaults(run.screen, 1), "");
  // "OPENING FILE: BBS.DAT" from column 31 in light grey on black; then
  // "REBUILDING KEY FILES FOR BBS.DAT" (32 characters) from column 25,
  // the whole row black on light grey.
  const std::string opening =
      std::string(30, ' ') + "OPENING FILE: BBS.DAT" + std::string(29, ' ');
  const std::string rebuilding = std::string(24, ' ') +
                                 "REBUILDING KEY FILES FOR BBS.DAT" +
                                 std::string(24, ' ');
  const std::vector<std::string> opened = Lines(folder.File("opened.txt"));
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened[0], opening + "|7");
  EXPECT_EQ(Lines(folder.File("rebuilding.txt")),
            std::vector<std::string>{rebuilding + "|112"});
  EXPECT_EQ(ReadDirectory(folder.path()).size(), 600u);
}

// A key file that cannot be made (a folder is in its place): CREATE halts
// the program with the Program Halt window; the files it had made are
// gone, so the next start creates the directory afresh.
TEST(EndToEnd, ADirectoryThatCannotBeCreatedLeavesNothingHalfMade) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.File("BBS.K03").c_str(), 0755), 0);
  {
    // The halt window waits for a key.
    const Outcome run = RunKeys(folder.path(), {});
    EXPECT_EQ(run.exit_code, kScriptDone);
    const std::string shown = run.screen.Dump();
    EXPECT_NE(shown.find("Program Halt"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ERROR IN CREATE"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ERROR CODE:45 INVALID FILENAME"), std::string::npos)
        << shown;
  }
  const Outcome run = RunKeys(folder.path(), kPause + kEnter);
  EXPECT_EQ(run.exit_code, 255) << run.screen.Dump();
  for (const char* name : {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K04"}) {
    EXPECT_FALSE(fs::exists(folder.File(name))) << name;
  }
  EXPECT_TRUE(fs::is_directory(folder.File("BBS.K03")));
  // With the folder gone the program starts over an empty directory.
  fs::remove(folder.File("BBS.K03"));
  const Outcome again = RunKeys(folder.path(), {});
  EXPECT_EQ(MainMenuFaults(again.screen, 1), "");
  EXPECT_TRUE(ReadDirectory(folder.path()).empty());
}

}  // namespace
}  // namespace korvel::app::testing
