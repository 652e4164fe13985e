// The directory program's screens, element by element in drawing order.
// Frames are three compressed texts (top, sides, bottom) whose sides are
// repeated by a repeat group and have a transparent inside, so the
// window's own colour shows through them.
#include "app/screens.h"

#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::app {

namespace {

using exec::kNoItem;
using exec::Label;
using exec::Ref;
using exec::TableBuilder;
using screen::BoxLine;
using screen::Run;
using screen::ScreenBuilder;

// Lays out two menus, four browse tables and an update form as stored screens in a procedure's
// local table. Each builder describes its elements to a ScreenBuilder, with labels standing for
// variables, pictures and constants that are not in the table yet. It then emits the screen, stops
// on a fault, and only after that appends those items and resolves the labels. Element numbers
// collected while drawing become table items through Index after the emit. The order in which
// fields are added fixes the field numbers that the procedures use.
constexpr uint8_t kMenuColour = 0x3F;       // white on cyan
constexpr uint8_t kMenuFrame = 0x30;        // black on cyan
constexpr uint8_t kMenuTitle = 0x0E;        // yellow on black
constexpr uint8_t kMenuVersion = 0x34;      // red on cyan
constexpr uint8_t kMenuItem = 0x31;         // blue on cyan
constexpr uint8_t kMenuHighlight = 0x70;    // black on light grey
constexpr uint8_t kBrowseColour = 0x1F;     // white on blue
constexpr uint8_t kBrowseList = 0x70;       // black on light grey
constexpr uint8_t kBrowseTitle = 0x0A;      // light green on black
constexpr uint8_t kBrowseHeading = 0x1E;    // yellow on blue
constexpr uint8_t kUpdateColour = 0x4F;     // white on red
constexpr uint8_t kUpdateLabel = 0x47;      // light grey on red
constexpr uint8_t kUpdateHighlight = 0x70;  // black on light grey

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A label counts as given although its index is still open, so index() is asked only of a resolved
// reference.
bool NotGiven(Ref r) { return !r.is_label() && r.index() == kNoItem; }

// The title and the two empty entry fields and the menu field of both
// menus; the items follow.
struct MenuItemText {
  int row, column;
  const char* text;
};

// Builds either menu: `main` picks the window, frame, texts and highlight style, while the fields
// are added alike for both. The two entry fields thus become 1 and 2 and the menu field 3 in each.
MenuScreen AddMenu(TableBuilder& b, bool main) {
  MenuScreen out;
  Label menu_text = b.Later(), field_before = b.Later();
  Label date_picture = b.Later();
  ScreenBuilder s(b);
  s.colour = kMenuColour;
  // Stays -1 for the reports menu, which has no date element; it is read again only under `main`.
  int date = -1;
  if (main) {
    s.height = kMainMenuRows;
    s.width = kMainMenuColumns;
    const uint8_t inner = kMainMenuColumns - 2;
    s.Text(1, 1, kMenuFrame,
           BoxLine(screen::kBoxTopLeft, screen::kBoxHorizontal, inner,
                   screen::kBoxTopRight),
           screen::kShowCompressed);
    std::string sides = BoxLine(screen::kBoxVertical, screen::kTransparent,
                                inner, screen::kBoxVertical);
    // One side row repeated 16 times fills rows 2 to 17, up to the divider on row 18. The lower
    // group's 4 repeats fill rows 19 to 22, above the bottom edge on row 23. A change of window
    // height has to be carried into both counts.
    int upper = s.Group(2, 1, 16, 1, 1, 1, kNoItem, 0, 0, 1);
    s.Text(2, 1, kMenuFrame, sides, screen::kShowCompressed, upper);
    s.Text(18, 1, kMenuFrame,
           BoxLine(screen::kBoxVertical, screen::kBoxHorizontal, inner,
                   screen::kBoxVertical),
           screen::kShowCompressed);
    int lower = s.Group(19, 1, 4, 1, 1, 1, kNoItem, 0, 0, 1);
    s.Text(19, 1, kMenuFrame, sides, screen::kShowCompressed, lower);
    s.Text(23, 1, kMenuFrame,
           BoxLine(screen::kBoxBottomLeft, screen::kBoxHorizontal, inner,
                   screen::kBoxBottomRight),
           screen::kShowCompressed);
    s.Text(2, 13, kMenuTitle, "Fennimarlowvistrad");
    s.Text(3, 17, kMenuVersion, "Version 23");
    date = s.Pictured(4, 18, kMenuFrame, date_picture);
  } else {
    s.height = kReportsMenuRows;
    s.width = kReportsMenuColumns;
    s.Box(1, 1, kReportsMenuRows, kReportsMenuColumns, kMenuFrame);
    s.Text(2, 6, kMenuTitle, "Fennimarlowvistrad");
  }
  // The fields sit in the column just past a text: in the main menu after the 8-position date (18
  // + 8 = 26), in the reports menu after the 18-letter title (6 + 18 = 24).
  const int field_row = main ? 4 : 2, field_column = main ? 26 : 24;
  // Both fields must come before the menu field, since Esc in the menu steps back to field 2.
  for (int k = 0; k < 2; ++k) {
    s.Entry(field_row, field_column, 0, kMenuFrame, kMenuHighlight, kNoItem,
            kNoItem);
  }
  static constexpr MenuItemText kMain[] = {
      {6, 14, "Show BBS By Name"},  {8, 13, "Show BBS By Number"},
      {10, 14, "Show BBS By Type"}, {12, 14, "Show BBS By Desc"},
      {14, 15, "Print Reports"},    {16, 20, "Quit"}};
  static constexpr MenuItemText kReports[] = {{4, 6, "Print BBS By Name"},
                                              {6, 5, "Print BBS By Number"},
                                              {8, 6, "Print BBS By Type"},
                                              {10, 6, "Print BBS By Desc"},
                                              {12, 13, "Quit"}};
  // This count goes into the menu field and also bounds the loop over the item table, so it has to
  // agree with the rows above: 6 for the main menu, 5 for the reports menu.
  const int count = main ? kMainMenuItems : kReportsMenuItems;
  s.Menu(field_row, field_column, 0, kMenuFrame, kMenuHighlight, kNoItem,
         menu_text, static_cast<uint16_t>(count), field_before);
  for (int i = 0; i < count; ++i) {
    const MenuItemText& t = main ? kMain[i] : kReports[i];
    // The main menu names its highlight; the reports menu's is the
    // item's colour reversed.
    if (main) {
      s.Item(t.row, t.column, kMenuItem, kMenuHighlight, t.text);
    } else {
      s.Item(t.row, t.column, kMenuItem, 0, t.text,
             screen::kShowHighlightReverse);
    }
  }
  out.screen = s.Emit();
  out.error = s.error();
  // After a failed emit nothing more is appended and the labels stay unresolved; the caller gets
  // only the fault text.
  if (out.screen.raw() == kNoItem) return MenuScreen{.error = out.error};
  out.menu_text = b.StringVar(32);
  b.Define(menu_text, out.menu_text);
  if (main) {
    b.Define(date_picture, b.Picture(values::MenuDatePicture()));
    out.date = s.Index(date);
  } else {
    // The label was taken for both menus, but no element of the reports menu refers to it, so it
    // is resolved to no item.
    b.Define(date_picture, exec::Op(kNoItem));
  }
  b.Define(field_before, b.ShortConst(kFieldBefore));
  return out;
}

// What the four browse screens do differently.
struct Heading {
  int column;
  std::string text;
  // True when the text is built from Run pieces and has to be shown as compressed text; texts
  // padded with Blanks hold ordinary spaces and are shown as they stand.
  bool compressed;
};
// Also the index into AddBrowseScreen's `element` array, so a value can be found again wherever
// its column stands.
enum RowField : uint8_t { kRowName, kRowNumber, kRowType, kRowDesc };
struct BrowseLayout {
  const char* title;
  int title_column;
  std::vector<Heading> headings;
  RowField order[4];  // the row's elements, left to right
  int columns[4];     // their columns, in the same order
  int empty_column;   // fields 1 and 2 (and the list group's own place)
};

// Returns the layout for one browse order; the table follows the order of the Browse enumerators
// because the value is used directly as the index. Heading runs and row columns have to move
// together: by name, NAME at 2 plus 4 letters and 20 blanks puts NUMBER at 26, and 6 letters and 7
// blanks more put TYPE at 39, the same columns as the row's elements.
const BrowseLayout& LayoutOf(Browse which) {
  static const BrowseLayout kLayouts[] = {
      {"SHOW BBS BY NAME",
       33,
       {{2,
         "NAME" + Run(' ', 20) + "NUMBER" + Run(' ', 7) + "TYPE" + Run(' ', 9),
         true},
        {53, "DESCRIPTION", false}},
       {kRowName, kRowNumber, kRowType, kRowDesc},
       {2, 26, 39, 53},
       64},
      {"SHOW BBS BY NUMBER",
       32,
       {{2,
         "NUMBER" + Run(' ', 7) + "NAME" + Run(' ', 20) + "TYPE" + Run(' ', 9),
         true},
        {53, "DESCRIPTION", false}},
       {kRowNumber, kRowName, kRowType, kRowDesc},
       {2, 15, 39, 53},
       64},
      {"SHOW BBS BY TYPE",
       33,
       {{2,
         "TYPE" + Run(' ', 9) + "NAME" + Run(' ', 20) + "NUMBER" + Run(' ', 7),
         true},
        {53, "DESCRIPTION", false}},
       {kRowType, kRowName, kRowNumber, kRowDesc},
       {2, 15, 39, 53},
       64},
      {"SHOW BBS BY DESC",
       33,
       {{2, "DESCRIPTION", false},
        {14, Blanks(16) + "NAME ", false},
        {36, Blanks(18) + "NUMBER" + Blanks(3), false},
        {64, Blanks(4) + "TYPE", false}},
       {kRowDesc, kRowName, kRowNumber, kRowType},
       {2, 30, 54, 68},
       71},
  };
  return kLayouts[static_cast<size_t>(which)];
}

}  // namespace

MenuScreen AddMainMenuScreen(TableBuilder& b) { return AddMenu(b, true); }

MenuScreen AddReportsMenuScreen(TableBuilder& b) { return AddMenu(b, false); }

// Builds one browse window. The layout supplies the title, headings and column order; the rest is
// common to the four. A caller's `field_before` is used as it is, otherwise a constant of the
// screen's own is appended last.
BrowseScreen AddBrowseScreen(TableBuilder& b, Browse which, Ref field_before) {
  const BrowseLayout& layout = LayoutOf(which);
  BrowseScreen out;
  Label row_index = b.Later(), picture = b.Later();
  Label own_before = b.Later();
  Ref before = NotGiven(field_before) ? Ref(own_before) : field_before;

  // A window the size of the screen, so that the menu under it comes
  // back when it closes.
  ScreenBuilder s(b);
  s.colour = kBrowseColour;
  s.height = screen::kRows;
  s.width = screen::kColumns;
  // Painted before the box, because this area reaches column 80, where the frame is drawn over it.
  // Rows 6 to 22 here and rows 23 and 24 in the next call make up the 19 list rows.
  s.Paint(kBrowseListTop, kBrowseListColumn, kBrowseList, 17, 79);
  s.Paint(23, kBrowseListColumn, kBrowseList, 2, 78);
  s.Box(1, 1, screen::kRows, screen::kColumns, kBrowseColour);
  s.Text(2, layout.title_column, kBrowseTitle, layout.title);
  for (const Heading& h : layout.headings) {
    s.Text(5, h.column, kBrowseHeading, h.text,
           h.compressed ? screen::kShowCompressed : 0);
  }
  for (int k = 0; k < 2; ++k) {
    s.Entry(5, layout.empty_column, 0, kBrowseColour, kBrowseList, kNoItem,
            kNoItem);
  }
  // Repeats the row elements 19 times, with the row index telling which repetition is meant. It
  // names field 3 before that field exists: the point field below gets this number only because
  // exactly two entry fields precede it.
  int group = s.Group(5, layout.empty_column, kBrowseRows, 1, 1, 1, row_index,
                      kBrowseListField, kBrowseListField, 5);
  const uint16_t from_under =
      screen::kShowInherit | screen::kShowHighlightReverse;
  // The bar is 78 wide from column 2, so it ends at column 79, inside the frame.
  s.Point(kBrowseListTop, kBrowseListColumn, from_under, 0, 0, group, 1,
          kBrowseListWidth, before);
  // Elements are added left to right as the layout says but stored by RowField. Each layout names
  // all four fields once, so no -1 is left when the indexes are read below.
  int element[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i) {
    int column = layout.columns[i];
    switch (layout.order[i]) {
      case kRowName:
        element[kRowName] = s.String(kBrowseListTop, column, 0, 23,
                                     screen::kShowInherit, group);
        break;
      case kRowNumber:
        element[kRowNumber] = s.Pictured(kBrowseListTop, column, 0, picture,
                                         screen::kShowInherit, group);
        break;
      case kRowType:
        element[kRowType] = s.String(kBrowseListTop, column, 0, 12,
                                     screen::kShowInherit, group);
        break;
      case kRowDesc:
        element[kRowDesc] = s.String(kBrowseListTop, column, 0, 27,
                                     screen::kShowInherit, group);
        break;
    }
  }
  out.screen = s.Emit();
  out.error = s.error();
  if (out.screen.raw() == kNoItem) return BrowseScreen{.error = out.error};
  out.row_index = b.ByteVar(0);
  b.Define(row_index, out.row_index);
  out.number_picture = b.Picture(values::TelephonePicture());
  b.Define(picture, out.number_picture);
  // The label is resolved in both cases; with a caller's item nothing refers to it, so it gets no
  // item.
  b.Define(own_before, NotGiven(field_before) ? b.ShortConst(kFieldBefore)
                                              : exec::Op(kNoItem));
  out.name = s.Index(element[kRowName]);
  out.number = s.Index(element[kRowNumber]);
  out.type = s.Index(element[kRowType]);
  out.desc = s.Index(element[kRowDesc]);
  return out;
}

// Builds the update form. The calls below number the fields 1 to 7 in the order they are made,
// matching the kUpdate...Field constants, so a field added or moved shifts the numbers after it.
// Fields 2 to 5 are tied to the program-wide items kName, kNumber, kType and kDesc.
UpdateScreen AddUpdateScreen(TableBuilder& b) {
  UpdateScreen out;
  Label name_picture = b.Later(), type_picture = b.Later(),
        desc_picture = b.Later(), number_picture = b.Later(),
        prompt = b.Later();
  ScreenBuilder s(b);
  s.colour = kUpdateColour;
  s.height = kUpdateRows;
  s.width = kUpdateColumns;
  s.Box(1, 1, kUpdateRows, kUpdateColumns, kUpdateColour);
  s.Text(2, 15, 0, "Update BBS", screen::kShowInherit);
  int status = s.String(3, 5, kUpdateColour, 30);
  s.Text(4, 4, kUpdateLabel, "NAME  :");
  s.Text(5, 4, kUpdateLabel, "NUMBER:");
  s.Text(6, 4, kUpdateLabel, "TYPE  :");
  s.Text(7, 4, kUpdateLabel, "DESC  :");
  using screen::kFieldLeftJustify;
  using screen::kFieldOverwrite;
  using screen::kFieldRequired;
  using screen::kFieldUpperCase;
  const uint8_t c = kUpdateColour, h = kUpdateHighlight;
  // Field 1 has no picture and stands right behind the status line: 5 + 30 = 35.
  s.Entry(3, 35, 0, c, h, kNoItem, kNoItem);
  s.Entry(4, 11, kFieldRequired | kFieldUpperCase | kFieldLeftJustify, c, h,
          name_picture, kName);
  s.Entry(5, 11, kFieldRequired, c, h, number_picture, kNumber);
  s.Entry(6, 11, kFieldOverwrite | kFieldLeftJustify, c, h, type_picture,
          kType);
  s.Entry(7, 11, kFieldLeftJustify, c, h, desc_picture, kDesc);
  // Fields 6 and 7 share the column just past the description, 11 + 27 = 38.
  s.Entry(7, 38, 0, c, h, kNoItem, kNoItem);
  s.Pause(7, 38, c, prompt);
  out.screen = s.Emit();
  out.error = s.error();
  if (out.screen.raw() == kNoItem) return UpdateScreen{.error = out.error};
  // The widths 23, 12 and 27 equal those of the browse columns and the report's detail line;
  // changing one means changing the others.
  b.Define(name_picture, b.Picture(values::StringPicture(23)));
  b.Define(type_picture, b.Picture(values::StringPicture(12)));
  b.Define(desc_picture, b.Picture(values::StringPicture(27)));
  b.Define(number_picture, b.Picture(values::TelephonePicture()));
  b.Define(prompt, b.StringConst(""));
  out.status = s.Index(status);
  return out;
}

}  // namespace korvel::app
