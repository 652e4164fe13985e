/*
 * Exercises screens declared in memory: where they open, what they draw, how their fields relate
 * to variables, and what closing them restores. A test lays out operands with a TableBuilder,
 * emits a screen from a ScreenBuilder into the same table, makes that table current, and only then
 * runs statements such as OPENSCREEN on the operands it got back. Results are read from the cell
 * buffer, from values the statements push, or from the virtual terminal. Open screens, the current
 * position, the default attribute and the colour override outlive a single statement, so loops
 * that open a screen per case call ResetScreens first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "screen_fixture.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel::screen {
namespace {

using exec::Op;
using exec::TableBuilder;

class Structures : public ScreenTest {};

// Where a window opens, read back through FIELDROW and FIELDCOL of its
// header.
struct PlacementCase {
  const char* name;
  // The values are row, column, height and width of the current position, around which the window
  // is placed.
  Position anchor;
  uint8_t height, width;
  int top_value, left_value;  // 0: no descriptor
  int row, column;
};

// Down, the window goes below the anchor, else ends on the row above it, else is centred. Across,
// it starts just after the anchor, else ends on the anchor's own column, else is centred. A 10 by
// 20 window at {20, 10, 1, 5} cannot go below, since 21 + 10 - 1 is past 25, so it opens at row 20
// - 10 = 10 and column 10 + 5 = 15. At {3, 70, 1, 0} a width of 30 gives column 70 - 30 + 1 = 41.
TEST_F(Structures, WindowsOpenBelowAndRightOfTheAnchorElseAboveOrCentred) {
  const std::vector<PlacementCase> cases = {
      {"menu window after clearing the screen",
       {1, 1, 25, 80},
       23,
       41,
       0,
       0,
       2,
       20},
      {"a full-size window", {1, 1, 25, 80}, 25, 80, 0, 0, 1, 1},
      {"below a browse row, centred across",
       {6, 2, 1, 78},
       10,
       38,
       0,
       0,
       7,
       22},
      {"above the anchor, right of it", {20, 10, 1, 5}, 10, 20, 0, 0, 10, 15},
      {"centred when it fits neither side", {12, 1, 1, 0}, 20, 10, 0, 0, 3, 1},
      {"right edge at the anchor column", {3, 70, 1, 0}, 5, 30, 0, 0, 4, 41},
      {"row and column descriptors", {20, 60, 1, 10}, 5, 20, 5, 10, 5, 10},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreens();
    TableBuilder b(TableBuilder::Scope::kLocal);
    // A case value of 0 becomes kNoItem, which leaves the placement to the anchor; a constant
    // fixes the row or column whatever the anchor is.
    Op top = c.top_value ? b.ShortConst(c.top_value) : Op(kNoItem);
    Op left = c.left_value ? b.ShortConst(c.left_value) : Op(kNoItem);
    ScreenBuilder s(b);
    s.height = c.height;
    s.width = c.width;
    s.top = top;
    s.left = left;
    Op screen = s.Emit();
    Use(b);
    // The anchor must be set before OPENSCREEN, because the placement is worked out at opening.
    SetCurrentPosition(c.anchor);
    OPENSCREEN(screen);
    FIELDROW(screen);
    FIELDCOL(screen);
    // Values come off the stack in reverse: FIELDCOL pushed last, so the column is popped before
    // the row. The sizes below follow the same order.
    EXPECT_EQ(Pop(), c.column);
    EXPECT_EQ(Pop(), c.row);
    FIELDROWS(screen);
    FIELDCOLS(screen);
    EXPECT_EQ(Pop(), c.width);
    EXPECT_EQ(Pop(), c.height);
  }
}

TEST_F(Structures, AWindowSavesWhatItCoversAndClosingPutsItBack) {
  Fill('x', 0x1E);
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder s(b);
  s.height = 25;
  s.width = 80;
  s.colour = 0x4F;
  Op screen = s.Emit();
  const exec::Declarations& d = Use(b);
  // The anchor fills the screen, and a window of 25 by 80 has only row 1, column 1 to open at.
  SetCurrentPosition({1, 1, 25, 80});
  OPENSCREEN(screen);
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(read_attr(25, 80), 0x4F);
  // While a screen is open, its colour is also the default attribute.
  EXPECT_EQ(DefaultAttribute(), 0x4F);
  // Screens are closed by the declaration table that owns them, not one by one.
  CloseScreensOf(d.table());
  EXPECT_FALSE(ScreenIsOpen());
  EXPECT_EQ(Row(1), std::string(80, 'x'));
  EXPECT_EQ(read_attr(25, 80), 0x1E);
}

// With conventional memory used up, opening a window must draw on both pools, and closing it must
// give back exactly what it took. The free counts before, during and after show this.
TEST_F(Structures, SavedImagesAndValueSlotsLiveInVirtualMemory) {
  std::string dir = ::testing::TempDir() + "korvel-screen-vm-XXXXXX";
  // mkdtemp replaces the X's in place, so the string's own writable buffer is passed and dir then
  // holds the real name.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // No conventional memory: the image goes to the swap file (pool 0), the
  // value slots, which are addressed in place, to the memory pool (pool 1).
  const uint32_t limit = vm::ConventionalLimit();
  ASSERT_TRUE(vm::ConfigurePool(0, dir + ",64"));
  ASSERT_TRUE(vm::ConfigurePool(1, "MEMORY,64"));
  // Lowering the limit by all that is still available leaves nothing for new data, which pushes
  // the next allocations into the pools.
  vm::SetConventionalLimit(limit - vm::AvailableForData());
  // Taken after the pools are configured and before anything is opened, so later differences come
  // from the screen alone.
  const vm::Statistics before = vm::Stats();

  Fill('x', 0x1E);
  TableBuilder b(TableBuilder::Scope::kLocal);
  exec::Op name = b.StringVar(6, "ALPHA");
  ScreenBuilder s(b);
  s.height = 10;
  s.width = 40;
  s.colour = 0x4F;
  s.Entry(2, 2, 0, 0x07, 0x70, b.Picture(values::StringPicture(6)), name);
  exec::Op screen = s.Emit();
  const exec::Declarations& d = Use(b);
  OPENSCREEN(screen);
  SHOWFIELDS();
  // The variable changes after SHOWFIELDS has filled the slot, so TAKEFIELDS overwrites OMEGA with
  // the slot's older ALPHA, padded to six.
  SetText(name, "OMEGA");
  TAKEFIELDS();
  EXPECT_EQ(Text(name), "ALPHA ");
  const vm::Statistics open = vm::Stats();
  EXPECT_LT(open.disk_free, before.disk_free);
  // The one value slot is as long as its variable, 6 bytes.
  EXPECT_EQ(open.ram_free, before.ram_free - 6);
  CloseScreensOf(d.table());
  // Every row is compared, since the image has made a round trip through the swap file.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(Row(row), std::string(80, 'x')) << row;
    EXPECT_EQ(read_attr(row, 20), 0x1E) << row;
  }
  EXPECT_EQ(vm::Stats().disk_free, before.disk_free);
  EXPECT_EQ(vm::Stats().ram_free, before.ram_free);

  // The limit and the pools belong to the whole process, so they are put back for later tests.
  // Shutdown comes before the directory is removed, because the swap file lies in it.
  vm::SetConventionalLimit(limit);
  vm::Shutdown();
  std::filesystem::remove_all(dir);
}

TEST_F(Structures, ABoxOfCompressedTextsLeavesItsInsideInTheScreenColour) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder s(b);
  s.height = 5;
  s.width = 27;
  s.colour = 0x3F;
  // 0xC9, 25 x 0xCD, 0xBB / 0xBA, 25 transparent, 0xBA / 0xC8 ... 0xBC.
  s.Text(1, 1, 0x30, "\xC9\xFF\xCD\x19\xBB", kShowCompressed);
  // The group repeats its text over three rows from row 2 of the window, so the single text below
  // draws all the sides.
  int sides = s.Group(2, 1, 3, 1, 1, 0, kNoItem, 0, 0, 1);
  // The explicit length of 5 is needed: a plain literal would end at the embedded 0. That 0 is the
  // character being repeated, and it leaves the 25 cells as the screen drew them.
  s.Text(2, 1, 0x30, std::string("\xBA\xFF\x00\x19\xBA", 5), kShowCompressed,
         sides);
  s.Text(5, 1, 0x30, "\xC8\xFF\xCD\x19\xBC", kShowCompressed);
  Op screen = s.Emit();
  Use(b);
  // An anchor that fills the screen still puts this 5-row window on row 2, not in the middle.
  // Across it is centred: (80 - 27) / 2 + 1 = 27.
  SetCurrentPosition({1, 1, 25, 80});
  OPENSCREEN(screen);  // rows 2..6, columns 27..53
  EXPECT_EQ(Chars(2, 27, 27), "\xC9" + std::string(25, '\xCD') + "\xBB");
  for (int row = 3; row <= 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Chars(row, 27, 27), "\xBA" + std::string(25, ' ') + "\xBA");
    EXPECT_EQ(read_attr(row, 27), 0x30);
    // Column 40 lies in the transparent run, so it has the screen's 0x3F and not the text's 0x30.
    EXPECT_EQ(read_attr(row, 40), 0x3F);
  }
  EXPECT_EQ(Chars(6, 27, 27), "\xC8" + std::string(25, '\xCD') + "\xBC");
  // A run is 0xFF, the character and a count: the five bytes A, 0xFF, '-', 3, Z expand to three
  // dashes between the letters.
  EXPECT_EQ(ExpandText(reinterpret_cast<const uint8_t*>("A\xFF-\x03Z"), 5),
            "A---Z");
}

// A 19-row list: a string display variable in the group, drawn at the row
// its index variable chooses.
struct RowCase {
  int32_t index;
  int row;
};

// Index n draws on row 6 + n - 1, so 7 gives row 12 and 19 gives row 24. An index outside 1 to 19,
// here 0 and 20, falls back to the group's first row.
TEST_F(Structures, DisplayVariablesInARepeatGroupGoToTheIndexedRow) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op index = b.ByteVar(0);
  ScreenBuilder s(b);
  s.colour = 0x1F;
  // Covers rows 6 to 24 and columns 2 to 79. The display variables inherit this 0x70, not the
  // screen's 0x1F or their own 0.
  s.Paint(6, 2, 0x70, 19, 78);
  int list = s.Group(6, 2, 19, 1, 1, 1, index, 1, 1, 2);
  int name = s.String(6, 2, 0, 23, kShowInherit, list);
  int number = s.Pictured(6, 26, 0, b.Picture(values::TelephonePicture()),
                          kShowInherit, list);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  for (const RowCase& c :
       std::vector<RowCase>{{7, 12}, {0, 6}, {20, 6}, {19, 24}}) {
    SCOPED_TRACE(c.index);
    // Two cases share row 6, so the list is blanked to keep an earlier value from passing for a
    // new one.
    ClearArea(6, 2, 19, 78);
    SetNumber(index, c.index);
    SetText(s.Index(name), "DRAGON'S LAIR");
    SetNumber(s.Index(number), 5551212);
    // The name fills columns 2 to 24, column 25 is a gap, and the number starts at 26.
    EXPECT_EQ(Chars(c.row, 2, 37), "DRAGON'S LAIR           800-555-1212 ");
    EXPECT_EQ(read_attr(c.row, 2), 0x70);
    EXPECT_EQ(Text(s.Index(name)), "DRAGON'S LAIR          ");
    EXPECT_EQ(Number(s.Index(number)), 5551212);
  }
}

TEST_F(Structures, TransparentScreensAndPaintAreasKeepWhatWasUnder) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint8_t paint_display;
    std::string row3;   // columns 1..12 afterwards
    uint8_t attribute;  // of column 1 on row 3
    uint8_t inherited;  // a display variable that takes the map's colour
  };
  const std::vector<Case> cases = {
      {"transparent: characters stay, the screen's colour", kScreenTransparent,
       0, "xxxxxxxxxxxx", 0x4F, 0x4F},
      {"transparent with the default colour: all stays",
       kScreenTransparent | kScreenDefaultColour, 0, "xxxxxxxxxxxx", 0x1E,
       0x1E},
      {"a paint area keeps the saved characters", kScreenSaveWhole,
       kShowKeepChars, "xxxxx       ", 0x70, 0x70},
      {"a paint area of spaces", 0, 0, "            ", 0x70, 0x70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreens();
    // The previous case's screen may have changed the default attribute, and the second case
    // depends on it being 0x1E.
    SetDefaultAttribute(0x1E);
    Fill('x', 0x1E);
    TableBuilder b(TableBuilder::Scope::kLocal);
    ScreenBuilder s(b);
    s.flags = c.flags;
    s.colour = 0x4F;
    // Only the last two cases get a paint area. It covers columns 1 to 5, so columns 6 to 12 show
    // what opening does outside it.
    if (c.flags & kScreenSaveWhole || c.flags == 0) {
      s.Paint(3, 1, 0x70, 1, 5, c.paint_display);
    }
    int shown = s.String(3, 1, 0x00, 2, kShowInherit);
    Op screen = s.Emit();
    Use(b);
    OPENSCREEN(screen);
    // Checked before the display variable is set, since "AB" then overwrites columns 1 and 2.
    EXPECT_EQ(Chars(3, 1, 12), c.row3);
    EXPECT_EQ(read_attr(3, 1), c.attribute);
    SetText(s.Index(shown), "AB");
    EXPECT_EQ(read_attr(3, 1), c.inherited);
  }
}

TEST_F(Structures, ElementsOffTheOpenScreenReadAsSpacesAndTakeNoValue) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder s(b);
  int shown = s.String(3, 5, 0x07, 4);
  Op screen = s.Emit();
  Use(b);
  SetText(s.Index(shown), "LOST");  // no screen open
  // With no screen open the assignment is dropped, and reading gives spaces at the declared length
  // of 4.
  EXPECT_EQ(Text(s.Index(shown)), "    ");
  OPENSCREEN(screen);
  SetText(s.Index(shown), "HERE");
  EXPECT_EQ(Chars(3, 5, 4), "HERE");
  // Writing straight to the cells changes what the element reads as: its value is the text on the
  // screen, not a stored copy.
  put_cells("WXYZ", 3, 5, 0x07, 0);
  EXPECT_EQ(Text(s.Index(shown)), "WXYZ");
}

TEST_F(Structures, ColoursComeFromTheMapTheDisplayFlagsAndTheHighlight) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op text = b.StringVar(10);
  ScreenBuilder s(b);
  s.colour = 0x1F;
  s.Paint(6, 2, 0x70, 2, 20);
  int inherits = s.String(7, 3, 0x4E, 5, kShowInherit);
  // Bright turns 0x01 into 0x09. Reversing swaps the two colours but leaves the intensity bit in
  // place, which gives 0x18.
  int bright = s.String(3, 3, 0x01, 5, kShowBright | kShowReverse);
  s.Entry(4, 3, kShowHighlightReverse, 0x2F, 0x00,
          b.Picture(values::StringPicture(10)), text);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  EXPECT_EQ(read_attr(7, 2), 0x70);
  SetText(s.Index(inherits), "AB");
  EXPECT_EQ(Chars(7, 3, 5), "AB   ");
  EXPECT_EQ(read_attr(7, 3), 0x70);
  SetText(s.Index(bright), "CD");
  EXPECT_EQ(read_attr(3, 3), 0x18);  // 0x01, bright 0x09, reversed
  // The field's colour is laid over its width at opening.
  EXPECT_EQ(read_attr(4, 3), 0x2F);
  // Column 12 is the field's last, 3 + 10 - 1, and column 13 has the screen's colour again.
  EXPECT_EQ(read_attr(4, 12), 0x2F);
  EXPECT_EQ(read_attr(4, 13), 0x1F);
  // While it is edited it shows its highlight: the reverse of its colour
  // without intensity.
  vt::PushKey(key::kEnter);
  EXPECT_EQ(Accept(), 1);
  // The terminal still holds the frame shown during editing, while the buffer below already has
  // the field's colour back. 0x2F without intensity is 0x27, reversed 0x72.
  EXPECT_EQ(vt::CellAt(4, 3).attr, 0x72);
  EXPECT_EQ(read_attr(4, 3), 0x2F);
}

TEST_F(Structures, TheColourOverrideRecoloursScreensOpenedAfterIt) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op fg = b.ShortConst(14), bg = b.ShortConst(1);
  Op choice = b.StringVar(8);
  ScreenBuilder s(b);
  s.colour = 0x3F;
  s.height = 5;
  s.width = 20;
  s.Menu(1, 1, 0, 0x30, 0x70, kNoItem, choice, 1);
  s.Item(2, 2, 0x31, 0x70, "Quit");
  Op screen = s.Emit();
  Use(b);
  // The override must be set before the screen is opened. Colours 14 on 1 give 0x1E, which
  // replaces both the screen's 0x3F and the item's 0x31.
  SETCOLORS(fg, bg);
  SetCurrentPosition({1, 1, 25, 80});
  OPENSCREEN(screen);
  EXPECT_EQ(DefaultAttribute(), 0x1E);
  // The window opens at row 2, column (80 - 20) / 2 + 1 = 31, so its item at 2, 2 is on row 3,
  // column 32.
  EXPECT_EQ(read_attr(3, 32), 0x1E);
  vt::PushKey(key::kEnter);
  EXPECT_EQ(Accept(), 1);
  // The highlight is the override reversed (intensity stays in place).
  EXPECT_EQ(vt::CellAt(3, 32).attr, 0x69);
  EXPECT_EQ(ChosenItem(), 1);
  // Without operands the override ends, and the reopened screen shows its declared colours.
  SETCOLORS();
  ResetScreens();
  SetCurrentPosition({1, 1, 25, 80});
  OPENSCREEN(screen);
  EXPECT_EQ(read_attr(3, 32), 0x31);
}

TEST_F(Structures, ShowFieldsDrawsEveryFieldAndEchoesTheMenuItem) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op name = b.StringVar(6, "ALPHA");
  Op phone = b.DecimalVar(13, 0, 5551212);
  Op choice = b.StringVar(32, "Quit");
  ScreenBuilder s(b);
  s.colour = 0x07;
  s.Entry(2, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(23)), name);
  s.Entry(3, 1, 0, 0x07, 0x70, b.Picture(values::TelephonePicture()), phone);
  s.Menu(4, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(10)), choice, 2);
  s.Item(6, 1, 0x07, 0x70, "Show");
  s.Item(7, 1, 0x07, 0x70, "Quit");
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  EXPECT_EQ(Chars(2, 1, 12), std::string(12, ' '));  // not drawn at opening
  SHOWFIELDS();
  EXPECT_EQ(Chars(2, 1, 7), "ALPHA  ");  // six: the variable's length
  EXPECT_EQ(Chars(3, 1, 12), "800-555-1212");
  // Here the picture is the shorter, so 10 characters of the 32-byte variable are shown.
  EXPECT_EQ(Chars(4, 1, 10), "Quit      ");
  EXPECT_EQ(Chars(6, 1, 4), "Show");

  // TAKEFIELDS puts the slots back into the variables.
  SetText(name, "BETA");
  TAKEFIELDS();
  EXPECT_EQ(Text(name), "ALPHA ");
}

TEST_F(Structures, ClearFieldsBlanksVariablesSlotsAndDisplays) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op name = b.StringVar(6, "ALPHA");
  Op phone = b.DecimalVar(13, 0, 5551212);
  Op two = b.ShortConst(2), one = b.ShortConst(1);
  ScreenBuilder s(b);
  s.Entry(2, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(23)), name);
  s.Entry(3, 1, 0, 0x07, 0x70, b.Picture(values::TelephonePicture()), phone);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  SHOWFIELDS();
  // A cleared number becomes 0, but its field is shown blank, not as a formatted zero.
  CLEARFIELDS(two);  // only field 2
  EXPECT_EQ(Chars(2, 1, 6), "ALPHA ");
  EXPECT_EQ(Chars(3, 1, 12), std::string(12, ' '));
  EXPECT_EQ(Number(phone), 0);
  // Two operands name a range of fields, so field 1 is cleared as well.
  CLEARFIELDS(two, one);  // either order
  EXPECT_EQ(Text(name), "      ");
  SetText(name, "GAMMA");
  // Had only the variable been cleared, the slot would bring ALPHA back here.
  TAKEFIELDS(one);  // the slot was cleared too
  EXPECT_EQ(Text(name), "      ");
}

TEST_F(Structures, FieldPositionsFollowFieldNumbersElementsAndTheAnchor) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op index = b.ByteVar(3);
  Op text = b.StringVar(8);
  Op one = b.ShortConst(1), three = b.ShortConst(3);
  Op before = b.ShortConst(-16385), nine = b.ShortConst(9);
  Op two = b.ShortConst(2);
  ScreenBuilder s(b);
  s.height = 20;
  s.width = 60;
  s.Entry(2, 5, 0, 0x07, 0x70, b.Picture(values::StringPicture(23)), text);
  int list = s.Group(4, 2, 10, 1, 1, 0, index, 3, 3, 2);
  s.Entry(4, 2, 0, 0x07, 0x70, kNoItem, kNoItem, kNoItem, list);
  s.Point(4, 2, 0x41, 0, 0, list, 1, 50);
  int label = s.String(1, 10, 0x07, 7);
  Op screen = s.Emit();
  Use(b);
  // A height of 0 still puts the window one row below the anchor.
  SetCurrentPosition({1, 1, 0, 0});  // the window opens at 2, 1
  OPENSCREEN(screen);
  struct Case {
    const char* name;
    Op item;
    int row, column, height, width;
  };
  // The window starts at row 2, so a field at row r is on screen row r + 1. The group's index of 3
  // adds two rows: 4 + 1 + 2 = 7.
  const std::vector<Case> cases = {
      {"a string picture: the variable's length", one, 3, 5, 1, 8},
      {"a point field at its group's index", three, 7, 2, 1, 50},
      {"a display element", s.Index(label), 2, 10, 1, 7},
      {"a field without picture, in the group", two, 7, 2, 0, 0},
      {"no such field", nine, 0, 0, 0, 0},
      {"omitted: CurrentPosition", kOmitted, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FIELDROW(c.item);
    FIELDCOL(c.item);
    FIELDROWS(c.item);
    FIELDCOLS(c.item);
    EXPECT_EQ(Pop(), c.width);
    EXPECT_EQ(Pop(), c.height);
    EXPECT_EQ(Pop(), c.column);
    EXPECT_EQ(Pop(), c.row);
  }
  // A relative number counts from the field the last ACCEPT ended in.
  vt::PushKey(key::kEnter);
  EXPECT_EQ(Accept(), 1);
  // Field 2 has neither picture nor variable and completes without a key. The relative number then
  // resolves to field 1, on row 3.
  EXPECT_EQ(Accept(), 2);
  FIELDROW(before);
  EXPECT_EQ(Pop(), 3);
}

TEST_F(Structures, AFullScreenDiscardsTheWindowsItCovers) {
  Fill('x', 0x07);
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder w(b);
  w.height = 5;
  w.width = 10;
  w.colour = 0x4F;
  Op window = w.Emit();
  ScreenBuilder f(b);
  f.colour = 0x1F;
  Op full = f.Emit();
  const exec::Declarations& d = Use(b);
  OPENSCREEN(window);
  // Opening the same declaration again stacks a second window; it does not reuse the first.
  OPENSCREEN(window);
  EXPECT_EQ(OpenScreenCount(), 2u);
  // The full screen covers both windows, so their entries are dropped and it alone counts as open.
  OPENSCREEN(full);
  EXPECT_EQ(OpenScreenCount(), 1u);
  put_cells("FULL", 1, 1, 0x1F, 0);
  CloseScreensOf(d.table());
  // Nothing is redrawn: the last screen closed clears to the default colour.
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(Row(12), std::string(80, ' '));
  EXPECT_EQ(read_attr(12, 40), 0x1F);
}

TEST_F(Structures, ClosingAWindowShowsTheScreenBelowWithItsColour) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder f(b);
  f.colour = 0x1F;
  f.border = 3;
  Op full = f.Emit();
  Use(b);
  OPENSCREEN(full);
  // The window gets a table of its own, so that closing the callee's screens leaves the full
  // screen of the first table open.
  TableBuilder c(TableBuilder::Scope::kLocal);
  ScreenBuilder w(c);
  w.height = 3;
  w.width = 10;
  w.colour = 0x4F;
  w.border = 4;
  Op window = w.Emit();
  const exec::Declarations& callee = Use(c);
  SetCurrentPosition({10, 10, 1, 0});
  OPENSCREEN(window);
  EXPECT_EQ(read_attr(11, 10), 0x4F);
  EXPECT_EQ(BorderColour(), 4);
  CloseScreensOf(callee.table());
  EXPECT_EQ(OpenScreenCount(), 1u);
  // The cell, the default attribute and the border all return to the values of the screen below.
  EXPECT_EQ(read_attr(11, 10), 0x1F);
  EXPECT_EQ(DefaultAttribute(), 0x1F);
  EXPECT_EQ(BorderColour(), 3);
}

// A procedure that opens a window and returns: RETURN closes its screen.
struct Called {
  // The procedure takes no arguments, so the operand goes in and the observation comes out through
  // this global.
  Op screen;
  bool open_inside;
} g_called;

exec::Returned OPENS_WINDOW() {
  OPENSCREEN(g_called.screen);
  // Recorded before RETURN, which closes the screen.
  g_called.open_inside = ScreenIsOpen();
  return exec::RETURN(0, kOmitted);
}

TEST_F(Structures, ReturningFromAProcedureClosesTheScreensItOpened) {
  TableBuilder g(TableBuilder::Scope::kGlobal);
  exec::ProgramItems p = g.Program({{"SCREENS.PRO", {"OPENS_WINDOW"}}});
  global_ = Finish(g);
  // The global table goes in first, since the procedure's header, binding and call all use an item
  // declared in it.
  exec::SetGlobal(global_.table(), global_.area());
  TableBuilder b(TableBuilder::Scope::kLocal);
  b.ProcedureHeader(p.procedures[0], 0);
  ScreenBuilder w(b);
  w.height = 4;
  w.width = 12;
  w.colour = 0x4F;
  g_called.screen = w.Emit();
  locals_.push_back(Finish(b));
  exec::Handle unit = exec::RegisterCodeUnit(
      {locals_.back().table(), locals_.back().area(), OPENS_WINDOW});
  ASSERT_TRUE(exec::BindProcedure(p.procedures[0], unit));
  // The caller gets its own empty table, so the window belongs to the procedure's table only.
  TableBuilder caller(TableBuilder::Scope::kLocal);
  Use(caller);

  Fill('.', 0x07);
  exec::INVOKE(0, p.procedures[0]);
  EXPECT_TRUE(g_called.open_inside);
  EXPECT_FALSE(ScreenIsOpen());
  EXPECT_EQ(Row(2), std::string(80, '.'));
}

TEST_F(Structures, PendingFieldFollowsTheFieldTheNextAcceptEdits) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder s(b);
  // Fields without picture or variable complete by themselves, so the Accept calls below need no
  // keys.
  s.Entry(1, 1, 0, 0x07, 0x70, kNoItem, kNoItem);
  s.Entry(1, 1, 0, 0x07, 0x70, kNoItem, kNoItem);
  Op screen = s.Emit();
  Use(b);
  exec::PENDINGFIELD();
  EXPECT_EQ(Pop(), 0);
  OPENSCREEN(screen);
  exec::PENDINGFIELD();
  EXPECT_EQ(Pop(), 1);
  EXPECT_EQ(Accept(), 1);
  exec::PENDINGFIELD();
  EXPECT_EQ(Pop(), 2);
  EXPECT_EQ(Accept(), 2);
  exec::PENDINGFIELD();
  // 0 means that no field is left to edit, and also, as at the start, that no screen is open.
  EXPECT_EQ(Pop(), 0);
}

TEST_F(Structures, TheDrawingStatementsTakeTheirOperandsInOrder) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op row = b.ShortConst(4), column = b.ShortConst(10);
  Op day = b.LongVar(values::DayNumber(10, 12, 1999));
  Op date = b.Picture(values::MenuDatePicture());
  Op name = b.Picture(values::StringPicture(6));
  Op text = b.StringConst("AB");
  Op off = b.ShortConst(-1), zero = b.ShortConst(0);
  Use(b);
  Fill('x', 0x07);
  SHOWVALUE(row, column, day, date);
  EXPECT_EQ(Chars(4, 10, 9), "10/12/99x");
  // The picture pads the text to six columns, so the last two digits of the date stay visible.
  SHOWVALUE(kOmitted, kOmitted, text, name);  // at CurrentPosition
  EXPECT_EQ(Chars(4, 10, 9), "AB    99x");
  // The pushed 3 serves as the column, while the omitted row stays at 4 from the current position.
  exec::PushLong(3);
  SHOWVALUE(kOmitted, exec::kNumberTop, text);  // a stack top as an operand
  EXPECT_EQ(Chars(4, 3, 3), "ABx");
  // With only a row given, the area reaches to the bottom of the screen and leaves row 3 alone.
  CLEARAREA(row);
  EXPECT_EQ(Row(3), std::string(80, 'x'));
  EXPECT_EQ(Row(25), std::string(80, ' '));
  PLACECURSOR(row, column);
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(CurrentCursorShape(), ShapeOf(CursorKind::kNormal));
  PLACECURSOR();
  EXPECT_EQ(CurrentCursorShape(), ShapeOf(CursorKind::kHidden));
  SOUNDTONE(off, zero);  // sound off: beeps are silent
  Beep();
  EXPECT_EQ(vt::Bells(), 0);
  // A first operand of -1 sets the sound switch: 0 turned it off, and any non-zero value such as
  // this 4 turns it on without a bell.
  SOUNDTONE(off, row);
  SOUNDTONE();
  EXPECT_EQ(vt::Bells(), 1);
}

TEST_F(Structures, OpeningSomethingThatIsNotAScreenHalts) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op not_a_screen = b.ShortConst(1);
  Use(b);
  // The statement ends the process, so it runs in a child whose exit code and error text are
  // checked.
  EXPECT_EXIT(OPENSCREEN(not_a_screen), testing::ExitedWithCode(255),
              "ERROR CODE:1012");
}

}  // namespace
}  // namespace korvel::screen
