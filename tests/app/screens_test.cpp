// The directory program's screens, opened through the screen engine over
// the virtual terminal and compared cell by cell (character and attribute)
// with grids written from the screens' layouts; the browse screen by name
// also byte by byte with its stored form.
#include "app/screens.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "screen/screen_fixture.h"
#include "values/values.h"

namespace korvel::app {
namespace {

using exec::TableBuilder;
using platform::Cell;
using screen::PushTyped;
using screen::ScreenTest;
namespace vt = platform::virtualterm;
namespace key = platform::key;

// ---------------------------------------------------------------------------
// An expected screen: 25 x 80 cells, written as the layouts describe them.
class Grid {
 public:
  explicit Grid(uint8_t attribute = 0x07) {
    for (auto& row : cells_) row.fill(Cell{' ', attribute});
  }
  // Text at (row, column) in `attribute`; a character 0 leaves the cell.
  void Put(int row, int column, std::string_view text, uint8_t attribute) {
    for (size_t i = 0; i < text.size(); ++i) {
      int c = column + static_cast<int>(i);
      if (c > screen::kColumns) break;
      Cell& cell = At(row, c);
      if (text[i] != '\0') cell.ch = static_cast<uint8_t>(text[i]);
      cell.attr = attribute;
    }
  }
  // Spaces (or the characters kept) over a rectangle in `attribute`.
  void Fill(int row, int column, int rows, int columns, uint8_t attribute,
            bool keep_chars = false) {
    for (int r = row; r < row + rows; ++r) {
      for (int c = column; c < column + columns && c <= screen::kColumns; ++c) {
        if (!keep_chars) At(r, c).ch = ' ';
        At(r, c).attr = attribute;
      }
    }
  }
  // Only the attribute of a run.
  void Paint(int row, int column, int columns, uint8_t attribute) {
    Fill(row, column, 1, columns, attribute, true);
  }
  // A double-line box; `inside` 0 leaves what is under the sides.
  void Box(int row, int column, int rows, int columns, uint8_t attribute) {
    std::string inner(static_cast<size_t>(columns - 2), '\xCD');
    Put(row, column, "\xC9" + inner + "\xBB", attribute);
    for (int r = row + 1; r < row + rows - 1; ++r) {
      Put(r, column, "\xBA", attribute);
      Put(r, column + columns - 1, "\xBA", attribute);
    }
    Put(row + rows - 1, column, "\xC8" + inner + "\xBC", attribute);
  }
  Cell& At(int row, int column) { return cells_[row - 1][column - 1]; }
  const Cell& At(int row, int column) const {
    return cells_[row - 1][column - 1];
  }

 private:
  std::array<std::array<Cell, screen::kColumns>, screen::kRows> cells_;
};

// What the terminal shows, as a Grid.
Grid Cells() {
  Grid g;
  for (int r = 1; r <= screen::kRows; ++r) {
    for (int c = 1; c <= screen::kColumns; ++c) g.At(r, c) = vt::CellAt(r, c);
  }
  return g;
}
Grid Shown() {
  screen::Present();
  return Cells();
}

// The cells that differ, at most ten, as "row,column: got/expected".
std::string Differences(const Grid& got, const Grid& want) {
  std::string out;
  int n = 0;
  for (int r = 1; r <= screen::kRows; ++r) {
    for (int c = 1; c <= screen::kColumns; ++c) {
      const Cell &a = got.At(r, c), &b = want.At(r, c);
      if (a == b) continue;
      if (++n > 10) return out + "...";
      char line[96];
      std::snprintf(line, sizeof line,
                    "%d,%d: got %02X/%02X expected %02X/%02X\n", r, c, a.ch,
                    a.attr, b.ch, b.attr);
      out += line;
    }
  }
  return out;
}

// The screen as it stands while the editor waits for a key: the terminal
// has shown it when the script runs dry; the keys come after that.
Grid g_while_waiting;
bool g_captured = false;
std::vector<uint16_t> g_then;
void Capture() {
  g_captured = true;
  g_while_waiting = Cells();
  for (uint16_t k : g_then) vt::PushKey(k);
  g_then.clear();
  vt::SetOnExhausted(nullptr);
}
Grid WhileWaiting(std::initializer_list<uint16_t> keys, int32_t* field) {
  g_captured = false;
  g_then = keys;
  vt::SetOnExhausted(Capture);
  *field = screen::Accept();
  EXPECT_TRUE(g_captured);
  return g_while_waiting;
}

class Screens : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_TRUE(app::BuildGlobals(&directory_));
    exec::SetGlobal(directory_.table(), directory_.area());
  }
  // The whole screen cleared, as the program leaves it before the menu.
  static void ClearAll() {
    screen::ClearArea(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  }

  exec::Declarations directory_;
};

// ---------------------------------------------------------------------------
// The browse screen by name as it is stored.

// Items of `b` up to `target` bytes, so that the next item lands there.
void FillTo(TableBuilder& b, size_t target) {
  while (b.TableSize() < target) {
    size_t left = target - b.TableSize();
    if (left == 2) {
      b.ByteConst(0);
    } else if (left == 3) {
      b.ShortConst(0);
    } else if (left == 5) {
      b.LongConst(0);
    } else {
      b.ByteVar(0);
    }
  }
}

std::vector<uint8_t> Bytes(const exec::Declarations& d, size_t at, size_t n) {
  return std::vector<uint8_t>(d.items().begin() + static_cast<long>(at),
                              d.items().begin() + static_cast<long>(at + n));
}

TEST_F(Screens, BrowseByNameIsStoredAsDesigned) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  b.ProcedureHeader(0x8010, 0);
  exec::Label before = b.Later();
  BrowseScreen s = AddBrowseScreen(b, Browse::kByName, before);
  EXPECT_EQ(s.error, "");
  FillTo(b, 0x149);
  b.Define(before, b.ShortConst(kFieldBefore));
  exec::Declarations d = Finish(b);

  EXPECT_EQ(s.screen.raw(), 7);
  EXPECT_EQ(s.row_index.raw(), 0x105);
  EXPECT_EQ(
      Bytes(d, s.screen.raw(), 16),
      (std::vector<uint8_t>{0x31, 0x40, 0x00, 0x1F, 0x00, 0x19, 0x50, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x00}));
  EXPECT_EQ(Bytes(d, 0xB4, 19),
            (std::vector<uint8_t>{0x09, 0x41, 0x00, 0x00, 0x00, 0x05, 0x40,
                                  0x13, 0x01, 0x01, 0x01, 0x05, 0x01, 0x03,
                                  0x00, 0x03, 0x00, 0x05, 0x00}));
  EXPECT_EQ(Bytes(d, 0xC7, 21),
            (std::vector<uint8_t>{0x35, 0x41, 0x00, 0x00, 0x00, 0x06, 0x02,
                                  0xB4, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0x49, 0x01, 0x05, 0x01, 0x01, 0x4E}));

  // The seventeen elements in drawing order: kind, row, column, colour,
  // display flags, and whether they belong to the list's group (0xB4).
  struct ElementCase {
    uint8_t kind, row, column, colour, display;
    bool in_list;
  };
  const ElementCase kElements[] = {
      {exec::kKindPaintArea, 6, 2, 0x70, 0x00, false},
      {exec::kKindPaintArea, 23, 2, 0x70, 0x00, false},
      {exec::kKindStringElement, 1, 1, 0x1F, 0xA0, false},
      {exec::kKindRepeatGroup, 2, 1, 0x00, 0x41, false},
      {exec::kKindStringElement, 2, 1, 0x1F, 0xA0, false},
      {exec::kKindStringElement, 25, 1, 0x1F, 0xA0, false},
      {exec::kKindStringElement, 2, 33, 0x0A, 0x20, false},
      {exec::kKindStringElement, 5, 2, 0x1E, 0xA0, false},
      {exec::kKindStringElement, 5, 53, 0x1E, 0x20, false},
      {exec::kKindEntryField, 5, 64, 0x1F, 0x00, false},
      {exec::kKindEntryField, 5, 64, 0x1F, 0x00, false},
      {exec::kKindRepeatGroup, 5, 64, 0x00, 0x41, false},
      {exec::kKindPointField, 6, 2, 0x00, 0x41, true},
      {exec::kKindStringElement, 6, 2, 0x00, 0x01, true},
      {exec::kKindPicturedElement, 6, 26, 0x00, 0x01, true},
      {exec::kKindStringElement, 6, 39, 0x00, 0x01, true},
      {exec::kKindStringElement, 6, 53, 0x00, 0x01, true},
  };
  size_t at = s.screen.raw() + screen::kHeaderSize;
  for (size_t i = 0; i < std::size(kElements); ++i) {
    SCOPED_TRACE("element " + std::to_string(i + 1));
    const ElementCase& e = kElements[i];
    const uint8_t* item = d.items().data() + at;
    EXPECT_EQ(item[0], e.kind);
    EXPECT_EQ(item[screen::kElementRow], e.row);
    EXPECT_EQ(item[screen::kElementColumn], e.column);
    EXPECT_EQ(item[screen::kElementColour], e.colour);
    EXPECT_EQ(item[screen::kElementFlags], e.display);
    if (e.kind != exec::kKindRepeatGroup) {
      EXPECT_EQ(values::Get16(item + screen::kElementGroup) == 0xB4, e.in_list);
    }
    size_t size = 0;
    ASSERT_TRUE(exec::ItemSize(item, d.items().size() - at, &size));
    at += size;
  }
  EXPECT_EQ(at, s.row_index.raw());

  // The three box texts, the title and the headings as stored.
  auto text_of = [&](size_t element_at) {
    const uint8_t* e = d.items().data() + element_at;
    const uint8_t* t =
        d.data().data() + values::Get24(e + screen::kStringTextAt);
    return std::string(reinterpret_cast<const char*>(t),
                       e[screen::kStringLengthAt]);
  };
  size_t texts = s.screen.raw() + 16 + 22;
  EXPECT_EQ(text_of(texts), std::string("\xC9\xFF\xCD\x4E\xBB", 5));
  EXPECT_EQ(text_of(texts + 13 + 19), std::string("\xBA\xFF\x00\x4E\xBA", 5));
  EXPECT_EQ(text_of(texts + 26 + 19), std::string("\xC8\xFF\xCD\x4E\xBC", 5));
  EXPECT_EQ(text_of(texts + 39 + 19), "SHOW BBS BY NAME");
  EXPECT_EQ(text_of(texts + 52 + 19),
            std::string("NAME\xFF\x20\x14NUMBER\xFF\x20\x07TYPE\xFF\x20\x09"));
  EXPECT_EQ(text_of(texts + 65 + 19), "DESCRIPTION");
}

// ---------------------------------------------------------------------------
// The menus.

// The main menu at its place after the cleared screen: rows 2-24,
// columns 20-60.
Grid MainMenuGrid() {
  const int top = 2, left = 20;
  Grid g;
  g.Fill(top, left, 23, 41, 0x3F);
  g.Box(top, left, 23, 41, 0x30);
  g.Put(top + 17, left, "\xBA" + std::string(39, '\xCD') + "\xBA", 0x30);
  g.Put(top + 1, left + 12, "Fennimarlowvistrad", 0x0E);
  g.Put(top + 2, left + 16, "Version 23", 0x34);
  struct {
    int row, column;
    const char* text;
  } items[] = {{6, 14, "Show BBS By Name"},  {8, 13, "Show BBS By Number"},
               {10, 14, "Show BBS By Type"}, {12, 14, "Show BBS By Desc"},
               {14, 15, "Print Reports"},    {16, 20, "Quit"}};
  for (const auto& i : items) {
    g.Put(top + i.row - 1, left + i.column - 1, i.text, 0x31);
  }
  g.Paint(top + 3, left + 17, 8, 0x30);  // the date element's colour
  return g;
}

// The reports menu with its top-left corner at (top, left) over `under`.
Grid ReportsMenuGrid(Grid g, int top, int left) {
  g.Fill(top, left, 14, 27, 0x3F);
  g.Box(top, left, 14, 27, 0x30);
  g.Put(top + 1, left + 5, "Fennimarlowvistrad", 0x0E);
  struct {
    int row, column;
    const char* text;
  } items[] = {{4, 6, "Print BBS By Name"},
               {6, 5, "Print BBS By Number"},
               {8, 6, "Print BBS By Type"},
               {10, 6, "Print BBS By Desc"},
               {12, 13, "Quit"}};
  for (const auto& i : items) {
    g.Put(top + i.row - 1, left + i.column - 1, i.text, 0x31);
  }
  return g;
}

class MenuScreens : public Screens {
 protected:
  void Build() {
    TableBuilder b(TableBuilder::Scope::kLocal);
    main_ = AddMainMenuScreen(b);
    reports_ = AddReportsMenuScreen(b);
    third_ = b.ShortConst(kMenuChoiceField);
    before_ = b.ShortConst(kFieldBefore);
    ASSERT_EQ(main_.error, "");
    ASSERT_EQ(reports_.error, "");
    Use(b);
  }
  // Opens a menu and runs ACCEPT as the menu procedures do until the menu
  // field is current: fields 1 and 2 are passed over.
  void OpenAtChoice(exec::Op screen) {
    screen::OPENSCREEN(screen);
    EXPECT_EQ(screen::Accept(), kMenuFirstField);
    EXPECT_EQ(screen::Accept(), kMenuSecondField);
    screen::GOTOFIELD(third_);
  }
  MenuScreen main_, reports_;
  exec::Op third_{0}, before_{0};
};

TEST_F(MenuScreens, MainMenuLandsBelowTheClearedScreensCornerWithItsDate) {
  Build();
  ClearAll();
  screen::OPENSCREEN(main_.screen);
  Grid want = MainMenuGrid();
  EXPECT_EQ(Differences(Shown(), want), "");

  SetNumber(main_.date, values::DayNumber(3, 5, 1991));
  want.Put(5, 37, " 3/05/91", 0x30);
  EXPECT_EQ(Differences(Shown(), want), "");
  EXPECT_EQ(Text(main_.date), " 3/05/91");

  // The current item in 0x70 while the menu waits; back after Enter.
  EXPECT_EQ(screen::Accept(), kMenuFirstField);
  EXPECT_EQ(screen::Accept(), kMenuSecondField);
  screen::GOTOFIELD(third_);
  int32_t field = 0;
  Grid waiting = WhileWaiting({key::kDown, key::kEnter}, &field);
  Grid highlighted = want;
  highlighted.Paint(7, 33, 16, 0x70);
  EXPECT_EQ(Differences(waiting, highlighted), "");
  EXPECT_EQ(field, kMenuChoiceField);
  EXPECT_EQ(screen::ChosenItem(), 2);
  EXPECT_EQ(Text(main_.menu_text), "Show BBS By Number" + std::string(14, ' '));
  EXPECT_EQ(Differences(Shown(), want), "");
}

TEST_F(MenuScreens, ReportsMenuOpensAboveThePrintReportsItemAndHighlights) {
  Build();
  ClearAll();
  OpenAtChoice(main_.screen);
  vt::PushKeys({'p', key::kEnter});
  ASSERT_EQ(screen::Accept(), kMenuChoiceField);
  ASSERT_EQ(screen::ChosenItem(), 5);
  // CurrentPosition is the chosen item: row 15, column 34, 13 wide. Below
  // it 10 rows are left, too few for 14; above it there are 14, so the
  // window's bottom row is row 14; its left column is 34 + 13.
  Grid want = ReportsMenuGrid(MainMenuGrid(), 1, 47);
  OpenAtChoice(reports_.screen);
  EXPECT_EQ(Differences(Shown(), want), "");

  int32_t field = 0;
  Grid waiting = WhileWaiting({key::kEnter}, &field);
  Grid highlighted = want;
  highlighted.Paint(4, 52, 17, 0x13);  // 0x31 reversed
  EXPECT_EQ(Differences(waiting, highlighted), "");
  EXPECT_EQ(screen::ChosenItem(), 1);

  screen::CloseScreensOf(locals_.back().table());
}

// Esc in the menu field: ACCEPT returns field 2 with Esc, the procedure
// goes to the field before, and the next ACCEPT returns field 1 with Esc.
TEST_F(MenuScreens, EscInTheMenuReturnsFieldTwoThenFieldOne) {
  Build();
  for (exec::Op screen_item : {main_.screen, reports_.screen}) {
    SCOPED_TRACE(screen_item == main_.screen ? "main menu" : "reports menu");
    screen::ResetScreens();
    ClearAll();
    OpenAtChoice(screen_item);
    vt::PushKeys({key::kEsc});
    EXPECT_EQ(screen::Accept(), kMenuSecondField);
    EXPECT_EQ(screen::LastKey(), key::kEsc);
    EXPECT_EQ(screen::ChosenItem(), 0);
    screen::GOTOFIELD(before_);
    EXPECT_EQ(screen::Accept(), kMenuFirstField);
    EXPECT_EQ(screen::LastKey(), key::kEsc);
    EXPECT_EQ(vt::Bells(), 0);
  }
}

// ---------------------------------------------------------------------------
// The browse screens.

struct BrowseCase {
  const char* name;
  Browse which;
  const char* title;
  int title_column;
  // The headings of row 5 as they show: blanks included, in 0x1E.
  std::vector<std::pair<int, std::string>> headings;
  int name_column, number_column, type_column, desc_column;
};

std::string Sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

const std::vector<BrowseCase>& BrowseCases() {
  static const std::vector<BrowseCase> cases = {
      {"by name",
       Browse::kByName,
       "SHOW BBS BY NAME",
       33,
       {{2, "NAME" + Sp(20) + "NUMBER" + Sp(7) + "TYPE" + Sp(9)},
        {53, "DESCRIPTION"}},
       2,
       26,
       39,
       53},
      {"by number",
       Browse::kByNumber,
       "SHOW BBS BY NUMBER",
       32,
       {{2, "NUMBER" + Sp(7) + "NAME" + Sp(20) + "TYPE" + Sp(9)},
        {53, "DESCRIPTION"}},
       15,
       2,
       39,
       53},
      {"by type",
       Browse::kByType,
       "SHOW BBS BY TYPE",
       33,
       {{2, "TYPE" + Sp(9) + "NAME" + Sp(20) + "NUMBER" + Sp(7)},
        {53, "DESCRIPTION"}},
       15,
       39,
       2,
       53},
      {"by description",
       Browse::kByDesc,
       "SHOW BBS BY DESC",
       33,
       {{2, "DESCRIPTION"},
        {14, Sp(16) + "NAME "},
        {36, Sp(18) + "NUMBER" + Sp(3)},
        {64, Sp(4) + "TYPE"}},
       30,
       54,
       68,
       2},
  };
  return cases;
}

Grid BrowseGrid(const BrowseCase& c) {
  Grid g(0x1F);
  g.Fill(6, 2, 17, 79, 0x70);
  g.Fill(23, 2, 2, 78, 0x70);
  g.Box(1, 1, 25, 80, 0x1F);
  g.Put(2, c.title_column, c.title, 0x0A);
  for (const auto& [column, text] : c.headings) g.Put(5, column, text, 0x1E);
  return g;
}

TEST_F(Screens, BrowseScreensShowTheirLayoutAndRows) {
  for (const BrowseCase& c : BrowseCases()) {
    SCOPED_TRACE(c.name);
    screen::ResetScreens();
    TableBuilder b(TableBuilder::Scope::kLocal);
    BrowseScreen s = AddBrowseScreen(b, c.which);
    ASSERT_EQ(s.error, "");
    exec::Op list = b.ShortConst(kBrowseListField);
    Use(b);
    screen::OPENSCREEN(s.screen);
    Grid want = BrowseGrid(c);
    EXPECT_EQ(Differences(Shown(), want), "");

    // Row 1 and row 19 filled through the row's display elements, drawn
    // in the colour of the list under them.
    auto fill_row = [&](int row, std::string_view name, int32_t number,
                        std::string_view type, std::string_view desc) {
      SetNumber(s.row_index, row);
      SetText(s.name, name);
      SetNumber(s.number, number);
      SetText(s.type, type);
      SetText(s.desc, desc);
    };
    fill_row(1, "ALPHA BBS", 5551234, "HOBBY", "Model trains");
    fill_row(19, "OMEGA", 9870001, "GAMES", "Doors and chat");
    auto want_row = [&](int row, std::string name, std::string number,
                        std::string type, std::string desc) {
      name.resize(23, ' ');
      type.resize(12, ' ');
      desc.resize(27, ' ');
      want.Put(row, c.name_column, name, 0x70);
      want.Put(row, c.number_column, number, 0x70);
      want.Put(row, c.type_column, type, 0x70);
      want.Put(row, c.desc_column, desc, 0x70);
    };
    want_row(6, "ALPHA BBS", "800-555-1234", "HOBBY", "Model trains");
    want_row(24, "OMEGA", "800-987-0001", "GAMES", "Doors and chat");
    EXPECT_EQ(Differences(Shown(), want), "");

    // The bar over row 1 while the list waits: the list's colour reversed.
    screen::GOTOFIELD(list);
    SetNumber(s.row_index, 1);
    int32_t field = 0;
    Grid waiting = WhileWaiting({key::kEnter}, &field);
    Grid bar = want;
    bar.Paint(6, 2, 78, 0x07);
    EXPECT_EQ(Differences(waiting, bar), "");
    EXPECT_EQ(field, kBrowseListField);
    EXPECT_EQ(screen::ChosenItem(), 1);
    EXPECT_EQ(Differences(Shown(), want), "");
  }
}

// ---------------------------------------------------------------------------
// The update form.

struct UpdateCase {
  const char* name;
  screen::Position bar;  // CurrentPosition: the list row the bar was on
  int top;               // where the form lands
};

TEST_F(Screens, UpdateFormOpensNextToTheListRowCentredAcross) {
  // 38 columns do not fit right of the bar (column 2 + 78), and are wider
  // than column 2, so the form is centred: columns 22-59. It opens below
  // the bar while 10 rows fit there, otherwise above it.
  const std::vector<UpdateCase> cases = {
      {"list row 1", {6, 2, 1, 78}, 7},
      {"list row 10", {15, 2, 1, 78}, 16},
      {"list row 11", {16, 2, 1, 78}, 6},
      {"list row 19", {24, 2, 1, 78}, 14},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    screen::ResetScreens();
    TableBuilder b(TableBuilder::Scope::kLocal);
    UpdateScreen u = AddUpdateScreen(b);
    ASSERT_EQ(u.error, "");
    Use(b);
    Fill(0xB1, 0x1F);
    SetText(kName, "ALPHA BBS");
    SetNumber(kNumber, 5551234);
    SetText(kType, "HOBBY");
    SetText(kDesc, "Model trains");
    screen::SetCurrentPosition(c.bar);
    screen::OPENSCREEN(u.screen);

    const int t = c.top, l = 22;
    Grid want(0x1F);
    for (int r = 1; r <= screen::kRows; ++r) {
      want.Put(r, 1, std::string(80, '\xB1'), 0x1F);
    }
    want.Fill(t, l, 10, 38, 0x4F);
    want.Box(t, l, 10, 38, 0x4F);
    want.Put(t + 1, l + 14, "Update BBS", 0x4F);
    want.Put(t + 3, l + 3, "NAME  :", 0x47);
    want.Put(t + 4, l + 3, "NUMBER:", 0x47);
    want.Put(t + 5, l + 3, "TYPE  :", 0x47);
    want.Put(t + 6, l + 3, "DESC  :", 0x47);
    EXPECT_EQ(Differences(Shown(), want), "");

    // The status line and the record's fields.
    SetText(u.status, "    Record will be Added");
    screen::SHOWFIELDS();
    want.Put(t + 2, l + 4, "    Record will be Added" + Sp(6), 0x4F);
    want.Put(t + 3, l + 10, "ALPHA BBS" + Sp(14), 0x4F);
    want.Put(t + 4, l + 10, "800-555-1234", 0x4F);
    want.Put(t + 5, l + 10, "HOBBY" + Sp(7), 0x4F);
    want.Put(t + 6, l + 10, "Model trains" + Sp(15), 0x4F);
    EXPECT_EQ(Differences(Shown(), want), "");

    // The name field in its highlight while it is edited.
    EXPECT_EQ(screen::Accept(), kUpdateFirstField);
    int32_t field = 0;
    Grid waiting = WhileWaiting({key::kEnter}, &field);
    Grid editing = want;
    editing.Paint(t + 3, l + 10, 23, 0x70);
    EXPECT_EQ(Differences(waiting, editing), "");
    EXPECT_EQ(field, kUpdateNameField);
  }
}

// The form's fields in order, as ACCEPT takes them for an add or change
// and for a delete's confirmation.
class UpdateFields : public Screens {
 protected:
  void Open() {
    TableBuilder b(TableBuilder::Scope::kLocal);
    UpdateScreen u = AddUpdateScreen(b);
    ASSERT_EQ(u.error, "");
    confirm_ = b.ShortConst(kUpdateConfirmField);
    Use(b);
    screen::SetCurrentPosition({6, 2, 1, 78});
    SetText(kName, "");
    SetNumber(kNumber, 0);
    screen::OPENSCREEN(u.screen);
    screen::SHOWFIELDS();
    ASSERT_EQ(screen::Accept(), kUpdateFirstField);
  }
  exec::Op confirm_{0};
};

TEST_F(UpdateFields, NameNumberTypeDescThenTheWriteField) {
  Open();
  // The name is upper-cased and left-justified.
  PushTyped("  abc");
  vt::PushKey(key::kEnter);
  EXPECT_EQ(screen::Accept(), kUpdateNameField);
  EXPECT_EQ(Text(kName), "ABC" + Sp(20));
  // The number is required: left as zeros it flashes and stays.
  vt::PushKeys({key::kEnter, '5', '5', '5', '1', '2', '3', '4', key::kEnter});
  EXPECT_EQ(screen::Accept(), kUpdateNumberField);
  EXPECT_EQ(Number(kNumber), 5551234);
  EXPECT_EQ(vt::Bells(), 1);
  PushTyped("net");
  vt::PushKey(key::kEnter);
  EXPECT_EQ(screen::Accept(), kUpdateTypeField);
  EXPECT_EQ(Text(kType), "net" + Sp(9));
  PushTyped(" desc");
  vt::PushKey(key::kEnter);
  EXPECT_EQ(screen::Accept(), kUpdateDescField);
  EXPECT_EQ(Text(kDesc), "desc" + Sp(23));
  EXPECT_EQ(screen::Accept(), kUpdateWriteField);
}

TEST_F(UpdateFields, ThePauseConfirmsWithAKeyAndEscGoesBackToFieldOne) {
  Open();
  screen::GOTOFIELD(confirm_);
  vt::PushKeys({key::kEnter});
  EXPECT_EQ(screen::Accept(), kUpdateConfirmField);
  EXPECT_EQ(screen::LastKey(), key::kEnter);

  // Back from the pause over the fields never entered to field 1, which
  // ACCEPT passes over and returns with Esc as the last key.
  screen::GOTOFIELD(confirm_);
  vt::PushKeys({key::kEsc});
  EXPECT_EQ(screen::Accept(), kUpdateFirstField);
  EXPECT_EQ(screen::LastKey(), key::kEsc);
  EXPECT_EQ(vt::Bells(), 0);
}

}  // namespace
}  // namespace korvel::app
