/*
 * Feeds scripted keys to menu and point fields and checks where the cursor goes, what is chosen
 * and how the field is left. Build lays out a screen with two plain entry fields ahead of the
 * field under test and keeps the operands the tests need; a helper then goes to field 3, queues
 * the keys and runs Accept. Accept returns 3 when that field is left forwards and a smaller number
 * when it is left backwards. Operands are resolved in the current table, so a test that builds a
 * second table must make the first current again before it uses the fixture's operands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "screen_fixture.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

using exec::Op;
using exec::TableBuilder;

// The main menu's layout: a 23 x 41 window with two empty fields and a
// menu field over six items in one column.
class Menus : public ScreenTest {
 protected:
  // An empty list stands for the six default texts. Each call adds a new table and makes it
  // current, so the operands of an earlier Build are replaced.
  void Build(uint16_t menu_flags, std::vector<std::string> texts = {}) {
    if (texts.empty()) {
      texts = {"Show BBS By Name", "Show BBS By Number", "Show BBS By Type",
               "Show BBS By Desc", "Print Reports",      "Quit"};
    }
    TableBuilder b(TableBuilder::Scope::kLocal);
    three_ = b.ShortConst(3);
    choice_ = b.StringVar(32);
    ScreenBuilder s(b);
    s.height = 23;
    s.width = 41;
    s.colour = 0x3F;
    // The two fields have no variable and are there to give the menu number 3, with fields before
    // it to go back to.
    s.Entry(4, 26, 0, 0x30, 0x70, kNoItem, kNoItem);
    s.Entry(4, 26, 0, 0x30, 0x70, kNoItem, kNoItem);
    s.Menu(4, 26, menu_flags, 0x30, 0x70, kNoItem, choice_,
           static_cast<uint16_t>(texts.size()));
    // The uneven columns give Left and Right something to find. From item 1 in column 14, Left
    // goes to item 2 in column 13 and Right to item 5 in column 15. Items sit on every second
    // window row, 6 to 16.
    const int columns[] = {14, 13, 14, 14, 15, 20};
    for (size_t i = 0; i < texts.size(); ++i) {
      s.Item(6 + 2 * static_cast<int>(i), columns[i % 6], 0x31, 0x70, texts[i]);
    }
    screen_ = s.Emit();
    Use(b);
  }
  // Opens the menu (after clearing the screen, so it lands on rows 2..24,
  // columns 20..60) and edits the menu field with the keys.
  int32_t Choose(const std::vector<uint16_t>& keys) {
    ResetScreens();
    ClearArea(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    OPENSCREEN(screen_);
    GOTOFIELD(three_);
    // The keys are queued before Accept runs, because these tests have nothing that types while it
    // waits.
    for (uint16_t k : keys) vt::PushKey(k);
    return Accept();
  }
  Op three_, choice_, screen_;
};

struct MenuCase {
  const char* name;
  uint16_t flags;
  std::vector<uint16_t> keys;
  int32_t chosen;
  int32_t field;  // 3 when the menu was left forwards
  int bells;
};

TEST_F(Menus, KeysMoveByTheLinksAndChoose) {
  const uint16_t E = key::kEnter, W = kMenuWrap;
  // A case that chooses nothing has 0 as its item. For the search, 's' typed twice from item 1
  // goes to item 2 and then 3, as it starts behind the current item. Tab, Tab, Shift-Tab goes 2,
  // 3, 2. With kMenuChooseAtOnce the letter also completes the menu, so no Enter follows.
  const std::vector<MenuCase> cases = {
      {"Enter chooses the first", 0, {E}, 1, 3, 0},
      {"Down to the next", 0, {key::kDown, E}, 2, 3, 0},
      {"Up on the first wraps to the last", W, {key::kUp, E}, 6, 3, 0},
      {"Down on the last wraps to the first",
       W,
       {key::kEnd, key::kDown, E},
       1,
       3,
       0},
      {"Down on the last without wrap leaves",
       0,
       {key::kEnd, key::kDown},
       0,
       3,
       0},
      {"Up on the first without wrap leaves backwards", 0, {key::kUp}, 0, 1, 0},
      {"Left: the nearest item with a smaller column",
       0,
       {key::kLeft, E},
       2,
       3,
       0},
      {"Right: the nearest item with a larger column",
       0,
       {key::kRight, E},
       5,
       3,
       0},
      {"Tab and Shift-Tab in element order",
       0,
       {key::kTab, key::kTab, key::kShiftTab, E},
       2,
       3,
       0},
      {"Tab past the last without wrap leaves",
       0,
       {key::kEnd, key::kTab},
       0,
       3,
       0},
      {"Shift-Tab before the first wraps", W, {key::kShiftTab, E}, 6, 3, 0},
      {"Home and End", 0, {key::kEnd, key::kUp, key::kHome, E}, 1, 3, 0},
      {"a letter finds the next item it starts", 0, {'p', E}, 5, 3, 0},
      {"the search goes on from the current item", 0, {'s', 's', E}, 3, 3, 0},
      {"a letter no item starts beeps", 0, {'z', E}, 1, 3, 1},
      {"Esc leaves backwards choosing nothing",
       0,
       {key::kDown, key::kEsc},
       0,
       1,
       0},
      {"choose at once by letter", kMenuChooseAtOnce, {'q'}, 6, 3, 0},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.flags);
    // The bell count runs on, so each case compares the difference.
    int bells = vt::Bells();
    EXPECT_EQ(Choose(c.keys), c.field);
    EXPECT_EQ(ChosenItem(), c.chosen);
    EXPECT_EQ(vt::Bells() - bells, c.bells);
    EXPECT_TRUE(vt::ScriptDone());
    std::string expected;
    if (c.chosen > 0) {
      const char* texts[] = {"Show BBS By Name", "Show BBS By Number",
                             "Show BBS By Type", "Show BBS By Desc",
                             "Print Reports",    "Quit"};
      expected = texts[c.chosen - 1];
    }
    // A choice stores the item's text padded to the 32 characters of the variable; without a
    // choice the variable is expected to be all blanks.
    expected.resize(32, ' ');
    EXPECT_EQ(Text(choice_), expected);
    // Gives the next case a newly installed terminal, after this one's bells and script have been
    // checked.
    vt::Install();
  }
}

TEST_F(Menus, TheMenuStartsOnTheItemItsVariableHolds) {
  Build(0);
  // The variable matches item 3, so one Down reaches item 4.
  SetText(choice_, "Show BBS By Type");
  EXPECT_EQ(Choose({key::kDown, key::kEnter}), 3);
  EXPECT_EQ(ChosenItem(), 4);
  // The chosen item is highlighted while it waits, then painted back.
  EXPECT_EQ(vt::CellAt(13, 33).attr, 0x70);  // window row 12, column 14
  EXPECT_EQ(read_attr(13, 33), 0x31);
  EXPECT_EQ(CurrentPosition().row, 13);
  EXPECT_EQ(CurrentPosition().width, 16);
}

TEST_F(Menus, BlankItemsArePassedOverInTheDirectionOfTheMove) {
  Build(0, {"Alpha", "     ", "Gamma", "     "});
  struct Case {
    std::vector<uint16_t> keys;
    int32_t chosen;
  };
  // Items 2 and 4 are blank. Down from 1 passes 2 and stops on 3; End meets blank item 4 and falls
  // back to 3; Tab goes to 3 and Shift-Tab from there to 1.
  for (const Case& c :
       std::vector<Case>{{{key::kDown, key::kEnter}, 3},
                         {{key::kEnd, key::kEnter}, 3},
                         {{key::kTab, key::kShiftTab, key::kEnter}, 1}}) {
    SCOPED_TRACE(c.chosen);
    // Each choice overwrites the variable, which also sets the starting item, so it is put back
    // for every case.
    SetText(choice_, "Alpha");
    EXPECT_EQ(Choose(c.keys), 3);
    EXPECT_EQ(ChosenItem(), c.chosen);
    EXPECT_TRUE(vt::ScriptDone());
  }
  // A blank variable matches the first blank item; the next item that is
  // not blank is the one current.
  SetText(choice_, "");
  EXPECT_EQ(Choose({key::kEnter}), 3);
  EXPECT_EQ(ChosenItem(), 3);
  // A menu whose every item is blank is not edited: its variable becomes
  // empty and it is left forwards.
  Build(0, {"   ", "   "});
  SetText(choice_, "OLD");
  // No key is queued, so Accept has to return without reading one.
  EXPECT_EQ(Choose({}), 3);
  EXPECT_EQ(Text(choice_), std::string(32, ' '));
}

TEST_F(Menus, ATrapKeyLeavesTheMenuWithoutAChoice) {
  Build(0);
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op ctrl_enter = b.ShortConst(key::kCtrlEnter);
  Use(b);
  // The key constant belongs to the second table, so this must run while that table is current.
  // The next line returns to the table from Build, which holds choice_, screen_ and three_.
  TRAPKEY(ctrl_enter);
  exec::SetCurrent(locals_.front().table(), locals_.front().area());
  SetText(choice_, "Quit");
  ClearArea(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  OPENSCREEN(screen_);
  GOTOFIELD(three_);
  vt::PushKey(key::kCtrlEnter);
  EXPECT_EQ(Accept(), 3);
  EXPECT_EQ(ChosenItem(), 0);
  EXPECT_EQ(LastKey(), key::kCtrlEnter);
  // Leaving by a trap key keeps the old text, unlike the menu of blank items, which empties its
  // variable.
  EXPECT_EQ(Text(choice_).substr(0, 5), "Quit ");
}

TEST_F(Menus, TheEchoDisplayShowsTheCurrentItemOrItsAlternative) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op choice = b.StringVar(10, "Quit");
  Op other = b.StringConst("LEAVE");
  ScreenBuilder s(b);
  // The menu is the first field here, so Accept returns 1. The picture gives the echo display 8
  // characters, whatever the variable's length.
  s.Menu(1, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(8)), choice, 2);
  s.Item(3, 1, 0x07, 0x70, "Show");
  s.Item(4, 1, 0x07, 0x70, "Quit", 0, kNoItem, other);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  SHOWFIELDS();
  // The second item carries an alternative text, so the echo shows LEAVE while the variable holds
  // Quit. The first item has none and is echoed by its own text, which is also what the variable
  // receives.
  EXPECT_EQ(Chars(1, 1, 8), "LEAVE   ");
  vt::PushKeys({key::kUp, key::kEnter});
  EXPECT_EQ(Accept(), 1);
  EXPECT_EQ(Chars(1, 1, 8), "Show    ");
  EXPECT_EQ(Text(choice), "Show      ");
}

// ---------------------------------------------------------------------------
// Point fields over a 19-row list (the browse tables' layout).

class Points : public ScreenTest {
 protected:
  // Lays out a list of 19 rows and one or two columns, with the first `filled` entries written in.
  // The field takes a row as filled if there is text on the screen, so writing cells is all it
  // takes to fill one.
  void Build(uint16_t flags, int filled, uint8_t across = 1) {
    TableBuilder b(TableBuilder::Scope::kLocal);
    index_ = b.ByteVar(1);
    three_ = b.ShortConst(3);
    Op before = b.ShortConst(-16385);
    ScreenBuilder s(b);
    s.colour = 0x1F;
    s.Paint(6, 2, 0x70, 19, 78);
    s.Entry(5, 64, 0, 0x07, 0x70, kNoItem, kNoItem);
    s.Entry(5, 64, 0, 0x07, 0x70, kNoItem, kNoItem);
    // The columns of the list are 40 apart. With two of them the bar is 38 wide instead of 78, so
    // it stays clear of its neighbour.
    int list = s.Group(5, 64, 19, across, 1, 40, index_, 3, 3, 1);
    s.Point(6, 2, kShowInherit | kShowHighlightReverse | flags, 0, 0, list, 1,
            across == 1 ? 78 : 38, before);
    screen_ = s.Emit();
    Use(b);
    OPENSCREEN(screen_);
    for (int n = 1; n <= filled; ++n) {
      // Entries run down the first column and then the second: entry 12 is at row 17, column 2,
      // entry 20 at row 6, column 42, and entry 38 at row 24, column 42.
      int row = 6 + (n - 1) % 19, column = 2 + 40 * ((n - 1) / 19);
      put_cells("ENTRY " + std::to_string(n), row, column, 0x70, 0);
    }
  }
  // The index variable says on which entry the bar starts, and holds the entry it was on when the
  // field is left.
  int32_t Point(int32_t start, const std::vector<uint16_t>& keys) {
    SetNumber(index_, start);
    GOTOFIELD(three_);
    for (uint16_t k : keys) vt::PushKey(k);
    return Accept();
  }
  Op index_, three_, screen_;
};

struct PointCase {
  const char* name;
  uint16_t flags;
  int32_t start;
  std::vector<uint16_t> keys;
  int32_t field;
  uint16_t last_key;
  int32_t index;
  int32_t chosen;
};

TEST_F(Points, KeysMoveTheBarOverFilledRowsAndComplete) {
  const uint16_t E = key::kEnter, W = kPointWrap;
  // With 12 entries filled, a start at 15 falls on a blank row and moves to entry 1. A character
  // chooses the current entry instead of searching as in a menu. Up or Down off the list leaves
  // forwards with nothing chosen, and last_key tells the procedure which way to scroll.
  const std::vector<PointCase> cases = {
      {"Down on the last filled row leaves",
       0,
       12,
       {key::kDown},
       3,
       key::kDown,
       12,
       0},
      {"End goes to the last filled row", 0, 1, {key::kEnd, E}, 3, E, 12, 12},
      {"a character chooses", 0, 5, {'S'}, 3, 'S', 5, 5},
      {"Up on the first row leaves", 0, 1, {key::kUp}, 3, key::kUp, 1, 0},
      {"Down then Enter", 0, 3, {key::kDown, E}, 3, E, 4, 4},
      {"PgDn chooses for the procedure",
       0,
       7,
       {key::kPgDn},
       3,
       key::kPgDn,
       7,
       7},
      {"Ins and Del choose", 0, 2, {key::kDel}, 3, key::kDel, 2, 2},
      {"Tab past the last filled row leaves",
       0,
       12,
       {key::kTab},
       3,
       key::kTab,
       12,
       0},
      {"Shift-Tab on the first leaves backwards",
       0,
       1,
       {key::kShiftTab},
       2,
       key::kShiftTab,
       1,
       0},
      {"Esc leaves backwards", 0, 4, {key::kEsc}, 2, key::kEsc, 4, 0},
      {"a blank start row starts on the first", 0, 15, {E}, 3, E, 1, 1},
      {"Down wraps over the blank rows", W, 12, {key::kDown, E}, 3, E, 1, 1},
      {"Up wraps to the last filled row", W, 1, {key::kUp, E}, 3, E, 12, 12},
      {"Home", 0, 9, {key::kHome, E}, 3, E, 1, 1},
      {"other keys beep", 0, 2, {key::F(2), E}, 3, E, 2, 2},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Build opens its screen at once, so the one from the case before has to be dropped first.
    ResetScreens();
    Build(c.flags, 12);
    EXPECT_EQ(Point(c.start, c.keys), c.field);
    EXPECT_EQ(LastKey(), c.last_key);
    EXPECT_EQ(Number(index_), c.index);
    EXPECT_EQ(ChosenItem(), c.chosen);
    EXPECT_TRUE(vt::ScriptDone());
  }
}

TEST_F(Points, TheBarIsTheReverseOfTheRowAndLeavesItAsItWas) {
  Build(0, 12);
  EXPECT_EQ(Point(5, {key::kEnter}), 3);
  // Entry 5 is on row 10. Its 0x70 is shown reversed as 0x07 across columns 2 to 79, and column 80
  // keeps the window's 0x1F. The buffer already has 0x70 back.
  EXPECT_EQ(vt::CellAt(10, 2).attr, 0x07);
  EXPECT_EQ(vt::CellAt(10, 79).attr, 0x07);
  EXPECT_EQ(vt::CellAt(10, 80).attr, 0x1F);
  EXPECT_EQ(read_attr(10, 2), 0x70);
  EXPECT_EQ(Chars(10, 2, 7), "ENTRY 5");
}

TEST_F(Points, ATrapKeyCompletesWithoutAChoice) {
  Build(0, 12);
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op ctrl_enter = b.ShortConst(key::kCtrlEnter);
  Use(b);
  TRAPKEY(ctrl_enter);
  exec::SetCurrent(locals_.front().table(), locals_.front().area());
  EXPECT_EQ(Point(6, {key::kCtrlEnter}), 3);
  EXPECT_EQ(LastKey(), key::kCtrlEnter);
  EXPECT_EQ(Number(index_), 6);
  EXPECT_EQ(ChosenItem(), 0);
}

TEST_F(Points, AnAllBlankListIsPassedOver) {
  Build(0, 0);
  // Accept returns without a key, and LastKey is 0 because none was read.
  EXPECT_EQ(Point(1, {}), 3);
  EXPECT_EQ(LastKey(), 0);
  EXPECT_EQ(ChosenItem(), 0);
}

TEST_F(Points, LeftAndRightMoveAcrossColumnsAndWrap) {
  Build(0, 38, 2);  // two columns of 19
  // Entry 3 plus 19 rows is entry 22 beside it. Left and Right wrap between the columns even
  // though kPointWrap is not set.
  EXPECT_EQ(Point(3, {key::kRight, key::kEnter}), 3);
  EXPECT_EQ(ChosenItem(), 22);
  EXPECT_EQ(Point(3, {key::kLeft, key::kEnter}), 3);  // wraps to column 2
  EXPECT_EQ(ChosenItem(), 22);
  EXPECT_EQ(Point(22, {key::kRight, key::kEnter}), 3);
  EXPECT_EQ(ChosenItem(), 3);
  EXPECT_EQ(vt::CellAt(8, 2).attr, 0x07);  // entry 3: row 8, column 2
}

TEST_F(Points, TheScrollingAreaPattern) {
  // The procedure's side: fill a row through the index variable, scroll,
  // fill the freed row, accept again.
  Build(0, 19);
  // Down on the last row leaves the field with nothing chosen, which is the procedure's cue to
  // scroll.
  EXPECT_EQ(Point(19, {key::kDown}), 3);
  EXPECT_EQ(LastKey(), key::kDown);
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op six = b.ShortConst(6), two = b.ShortConst(2);
  Op rows = b.ShortConst(19), columns = b.ShortConst(78);
  Use(b);
  // Moves the list up one row: ENTRY 2 comes to row 6, ENTRY 19 to row 23, and row 24 is free for
  // the new text. The operands belong to the second table, so it must still be current here.
  SCROLLAREA(six, two, rows, columns);
  put_cells("ENTRY 20", 24, 2, 0x70, 0);
  EXPECT_EQ(Chars(6, 2, 7), "ENTRY 2");
  EXPECT_EQ(Chars(23, 2, 8), "ENTRY 19");
  exec::SetCurrent(locals_.front().table(), locals_.front().area());
  // The bar starts on row 24, now ENTRY 20, and Up takes it to index 18. The index counts rows on
  // the screen, not the numbers in the text.
  EXPECT_EQ(Point(19, {key::kUp, key::kEnter}), 3);
  EXPECT_EQ(ChosenItem(), 18);
}

}  // namespace
}  // namespace korvel::screen
