// Screen structures: opening a screen (placement, colours, the attribute
// map, paint areas, texts, the field list and its value slots, menus),
// the stack of open screens and closing, display elements as values,
// SHOWFIELDS, TAKEFIELDS, CLEARFIELDS and the field positions.
//
// A screen's life: closed -> open (on top of the stack) -> covered (another
// opened over it) -> open again when the covering screens close -> closed
// when its procedure returns, or discarded when a full screen is opened.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/internal.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {

using detail::ElementEntry;
using detail::FieldEntry;
using detail::MenuItemEntry;
using detail::ScreenControl;
using values::Get16;
using values::Get24;

namespace {

// Stands in for the last field when SHOWFIELDS and its two fellows get no operands. Fields cuts it
// down to the size of the field list, so it has to stay above any field count a screen can reach.
constexpr int32_t kAllFields = 30000;

// FatalError does not come back, so callers use a located item or a picture straight after the
// check, with no second path for failure.
[[noreturn]] void BadDeclaration() {
  core::FatalError("", exec::kInternalBadDeclaration);
}

// The last entry of the stack is the screen on top. Each ScreenControl sits behind its own
// pointer, so references to one stay good while the vector grows or the pointer is moved.
struct Screens {
  std::vector<std::unique_ptr<ScreenControl>> stack;
  // While value slots are filled, the repetition that a group's elements
  // are read at.
  int forced_group = -1;
  // Zero means that nothing is forced. CurrentRepetition heeds the pair only when the number is
  // above zero and the group is that of the element it is asked about.
  int forced_repetition = 0;
};

Screens& OpenScreens() {
  static Screens s;
  return s;
}

// These kinds get an entry in the screen's field list and so a field number. FieldHasVariable
// takes a narrower set: pause and point fields are numbered but have no variable.
bool IsField(uint8_t kind) {
  return kind == exec::kKindEntryField || kind == exec::kKindMenuField ||
         kind == exec::kKindPauseField || kind == exec::kKindPointField ||
         kind == exec::kKindTextBoxField;
}

bool IsDisplayElement(uint8_t kind) {
  return kind == exec::kKindMenuItem || kind == exec::kKindStringElement ||
         kind == exec::kKindPicturedElement || kind == exec::kKindValueItem;
}

bool Locate(const ScreenControl& s, uint16_t index, exec::ItemRef* out) {
  return exec::LocateItem(index, s.table, s.area, out);
}

const uint8_t* PictureAt(exec::Handle table, exec::Handle area,
                         uint16_t index) {
  // No picture is a normal case and gives null, which callers test for. An index that is present
  // but leads to something other than a picture is fatal. The result skips the kind byte and
  // points at the picture itself.
  if (index == exec::kNoItem) return nullptr;
  exec::ItemRef pic;
  if (!exec::LocateItem(index, table, area, &pic) ||
      pic.item[0] != exec::kKindPicture) {
    BadDeclaration();
  }
  return pic.item + 1;
}

// The constant text of a menu item or string, as stored.
std::string StoredText(exec::Handle area, const uint8_t* e) {
  // Menu items and strings keep their length and text offset in different places of the item,
  // hence the two branches. The length counts stored bytes, so for a compressed text it differs
  // from the number of characters shown.
  size_t length, at;
  if (e[0] == exec::kKindMenuItem) {
    length = e[kItemLength];
    at = kItemText;
  } else {
    length = e[kStringLengthAt];
    at = kStringTextAt;
  }
  const uint8_t* text = exec::AreaBytes(area, Get24(e + at), length);
  if (text == nullptr && length > 0) BadDeclaration();
  if (e[kElementFlags] & kShowCompressed) return ExpandText(text, length);
  return std::string(reinterpret_cast<const char*>(text), length);
}

// An element without this flag gets its characters elsewhere: ElementText then reads them back
// from the display.
bool HasText(const uint8_t* e) {
  return (e[0] == exec::kKindMenuItem || e[0] == exec::kKindStringElement) &&
         (e[kElementFlags] & kShowText) != 0;
}

// The width of a display element without an open screen to ask.
int WidthOf(exec::Handle table, exec::Handle area, const uint8_t* e) {
  switch (e[0]) {
    case exec::kKindMenuItem:
      // The width of a constant text is that of the expanded string, since the stored length of a
      // compressed one counts the run codes. Without a text the same byte is the width itself.
      if (HasText(e)) return static_cast<int>(StoredText(area, e).size());
      return e[kItemLength];
    case exec::kKindStringElement:
      if (HasText(e)) return static_cast<int>(StoredText(area, e).size());
      return e[kStringLengthAt];
    case exec::kKindPicturedElement:
      return values::PictureWidth(
          PictureAt(table, area, Get16(e + kPicturedPictureAt)));
    case exec::kKindValueItem:
      return e[kValueItemWidth];
    default:
      return 0;
  }
}

// The element number of an element of the open screen, -1 when the item
// is not one.
int ElementOf(const ScreenControl& s, const uint8_t* item) {
  // The binary search relies on the elements standing in address order, which ReadElements gives
  // by adding them as it walks the table. The range test first turns away items that lie outside
  // this screen's part of the table.
  if (item < s.header || item >= s.elements_end) return -1;
  auto it = std::lower_bound(
      s.elements.begin(), s.elements.end(), item,
      [](const ElementEntry& e, const uint8_t* p) { return e.bytes < p; });
  if (it == s.elements.end() || it->bytes != item) return -1;
  return static_cast<int>(it - s.elements.begin());
}

bool ReadableVariable(const exec::ItemRef& ref) {
  const exec::KindInfo* info = exec::KindOf(ref.item[0]);
  return info != nullptr && info->readable;
}

// ---------------------------------------------------------------------------
// Opening.

struct Anchor {
  int top, left;
};

// Where a window of height x width opens from CurrentPosition.
Anchor PlaceWindow(const ScreenControl& s, int height, int width) {
  // With neither coordinate declared, the window goes below the current position's row and to the
  // right of its width. Declaring either one drops that offset.
  Position at = CurrentPosition();
  int row = at.row, column = at.column, offset = at.width;
  uint16_t top_item = Get16(s.header + kHeaderTop);
  uint16_t left_item = Get16(s.header + kHeaderLeft);
  if (top_item != exec::kNoItem) {
    // One is taken off because the first choice below opens at row + 1: a declared top of 5 gives
    // row 4 and, if the height fits, a window whose first row is 5.
    row = detail::DescriptorNumber(s, top_item, 1) - 1;
    offset = 0;
  }
  if (left_item != exec::kNoItem) {
    column = detail::DescriptorNumber(s, left_item, 1);
    offset = 0;
  }
  Anchor a;
  // Below the row is tried first, then above it, and centring is the last resort. With 25 rows,
  // row 20 and height 8, only 5 rows are left below, but 19 lie above, so the top is 20 - 8 = 12
  // and the window ends on row 19.
  if (kRows - row >= height) {
    a.top = row + 1;
  } else if (row - 1 >= height) {
    a.top = row - height;
  } else {
    a.top = (kRows - height) / 2 + 1;
  }
  int c = std::clamp(column, 1, kColumns);
  // If the window does not fit to the right, it is laid so that its last column is c, or centred
  // when it is wider than c. With 80 columns, c = 70, no offset and width 20, only 11 columns
  // remain, so the left edge is 70 - 20 + 1 = 51.
  if (kColumns - (c + offset) + 1 >= width) {
    a.left = c + offset;
  } else if (width > c) {
    a.left = (kColumns - width) / 2 + 1;
  } else {
    a.left = c - width + 1;
  }
  return a;
}

// The screens go without their saved cells being put back and without their borders or colours
// being restored, unlike CloseTop. That suits a full screen about to take over the display, and a
// reset.
void DiscardAll() { OpenScreens().stack.clear(); }

// The normal attribute of an element: the map under its first cell or its
// designed colour, the override, its own blink, bright and reverse flags,
// to_mono.
uint8_t ResolveNormal(const ScreenControl& s, const ElementEntry& e,
                      const std::vector<uint8_t>& map) {
  const uint8_t* b = e.bytes;
  uint8_t flags = b[kElementFlags];
  uint8_t colour = b[kElementColour];
  if (flags & kShowInherit) {
    // Row and column in an element count from 1 within the screen, so one is taken off after
    // adding the screen's origin. The map has one entry per cell, row by row: with 80 columns, row
    // 2 column 3 is entry 82. A cell off the display has no entry and falls back to the screen's
    // colour.
    int row = s.top + b[kElementRow] - 1;
    int column = s.left + b[kElementColumn] - 1;
    colour = (row >= 1 && row <= kRows && column >= 1 && column <= kColumns)
                 ? map[(row - 1) * kColumns + column - 1]
                 : s.colour;
  }
  // NormalColour comes before the element's own flags, so blink, bright and reverse still act on
  // whatever colour it returns. Reverse comes after the two bits and works on the attribute that
  // already holds them.
  colour = NormalColour(colour);
  if (flags & kShowBlink) colour |= kBlinkBit;
  if (flags & kShowBright) colour |= kIntensityBit;
  if (flags & kShowReverse) colour = ReverseAttribute(colour);
  return to_mono(colour);
}

uint8_t ResolveHighlight(const ElementEntry& e) {
  const uint8_t* b = e.bytes;
  // This needs e.normal, so ResolveNormal has to run for the element first, as ResolveAttributes
  // does.
  bool reverse = (b[kElementFlags] & kShowHighlightReverse) != 0;
  uint8_t reversed =
      static_cast<uint8_t>(ReverseAttribute(e.normal) & ~kIntensityBit);
  uint8_t colour = reverse ? reversed : b[kFieldHighlight];
  colour = to_mono(HighlightColour(colour));
  // If the reversed highlight came out the same as the normal attribute, the selected element
  // could not be told from the others. The plain reversed colour is then used as it was before
  // HighlightColour and to_mono.
  if (reverse && colour == e.normal) colour = reversed;
  return colour;
}

bool HasHighlight(uint8_t kind) {
  return kind == exec::kKindMenuItem || kind == exec::kKindValueItem ||
         IsField(kind);
}

// Appends a field's entry with its value slots: the variable's value at
// each repetition, in the field's storage.
void AddField(ScreenControl& s, size_t element) {
  // The entry is added before anything is known of its variable, because the detail functions find
  // a field by its index in this list. A field without a readable variable keeps its entry, and
  // with it its number, but gets no slots.
  s.fields.emplace_back();
  size_t index = s.fields.size() - 1;
  s.fields[index].element = element;
  if (!detail::FieldHasVariable(s, index)) return;
  const uint8_t* pic = detail::FieldPicture(s, index);
  values::Operand var = detail::FieldVariable(s, index, exec::Access::kRead);
  size_t length;
  // The slot takes the size of the form it holds: the picture's width for a picture that is not a
  // string, the variable's own length for text (at least 1), otherwise the field's width, or 32
  // when the field has none.
  if (pic != nullptr && values::PictureKind(pic) != values::kPicString) {
    length = values::PictureWidth(pic);
  } else if (values::IsTextForm(var.form)) {
    length = std::max<size_t>(1, var.length);
  } else {
    FieldPlace place = detail::PlaceOfField(s, index);
    length = place.width > 0 ? place.width : 32;
  }
  FieldEntry& field = s.fields[index];
  field.slot_length = length;
  int reps = detail::Repetitions(s, element);
  if (reps <= 0) return;
  field.slots = vm::Block(
      vm::Allocate(static_cast<uint32_t>(length * static_cast<size_t>(reps)),
                   vm::kResident));
  uint8_t* bytes = vm::Address(field.slots.handle());
  // slot_count is set only after this test, so a failed allocation leaves it at zero and
  // SlotOperand hands out a temporary instead of a pointer into missing storage.
  if (bytes == nullptr) return;  // the failure report has run
  field.slot_count = static_cast<size_t>(reps);
  std::memset(bytes, ' ', length * field.slot_count);
  Screens& all = OpenScreens();
  for (int r = 1; r <= reps; ++r) {
    // SlotOperand picks its slot through CurrentRepetition, which answers r while this pair is
    // set. The slots are thus filled one after another without touching the program's own index
    // variable.
    all.forced_group = s.elements[element].group;
    all.forced_repetition = r;
    values::Operand v = detail::FieldVariable(s, index, exec::Access::kRead);
    values::Operand slot = detail::SlotOperand(s, index);
    values::Convert(v, slot);
  }
  // Left set, the pair would make CurrentRepetition keep answering the last repetition for this
  // group, whatever its index variable says.
  all.forced_group = -1;
  all.forced_repetition = 0;
}

// The whole screen as it was, for paint areas that keep what lies under
// them; empty unless the screen is transparent or asks for it.
std::vector<uint8_t> SaveWholeScreen(uint16_t flags) {
  std::vector<uint8_t> whole;
  if (flags & (kScreenTransparent | kScreenSaveWhole)) {
    whole.resize(kFullScreenImage);
    save_rect(1, 1, kRows, kColumns, whole.data());
  }
  return whole;
}

// A full screen first discards the open screens; a window is placed from
// CurrentPosition.
void PlaceScreen(ScreenControl& s) {
  int height = s.header[kHeaderHeight];
  // A declared height of zero marks a full screen. OpenScreen tests the same byte to decide
  // whether cells are saved, and CloseTop later tells the two sorts apart by whether a saved image
  // exists.
  if (height == 0) {
    DiscardAll();
    s.top = s.left = 1;
    s.height = kRows;
    s.width = kColumns;
    return;
  }
  s.height = height;
  s.width = s.header[kHeaderWidth];
  Anchor a = PlaceWindow(s, s.height, s.width);
  s.top = a.top;
  s.left = a.left;
}

// The screen's colour becomes the default attribute; its border is set
// unless the border override is active.
void SetScreenColours(ScreenControl& s, uint16_t flags) {
  const uint8_t* h = s.header;
  uint8_t colour =
      (flags & kScreenDefaultColour) ? DefaultAttribute() : h[kHeaderColour];
  if (flags & kScreenBlink) colour |= kBlinkBit;
  if (flags & kScreenBright) colour |= kIntensityBit;
  if (flags & kScreenReverse) colour = ReverseAttribute(colour);
  // Both forms are kept: base_colour as it stood before NormalColour and to_mono, and colour after
  // them. CloseTop goes back to base_colour and applies the two again when this screen comes to
  // the top.
  s.base_colour = colour;
  s.colour = to_mono(NormalColour(colour));
  SetDefaultAttribute(s.colour);
  // While the override is active the screen records that it has no border of its own, so CloseTop
  // will not set one for it later, even if the override has ended by then.
  s.border = BorderOverrideActive() ? kNoBorder : h[kHeaderBorder];
  if (s.border != kNoBorder) SetBorder(s.border);
}

// The cells under a window, kept in the screen until it closes.
void SaveUnderWindow(ScreenControl& s) {
  std::vector<uint8_t> image(SavedRectSize(s.top, s.left, s.height, s.width));
  save_rect(s.top, s.left, s.height, s.width, image.data());
  s.saved = vm::Block(vm::Allocate(static_cast<uint32_t>(image.size())));
  (void)vm::Write(s.saved.handle(), 0, image.data(),
                  static_cast<uint32_t>(image.size()));
}

// The screen's area cleared to spaces in its colour; a transparent one
// keeps its characters and takes the colour, or with the default colour
// keeps its cells exactly. Returns the attribute map that elements which
// inherit their colour read: every cell the screen's colour, except the
// kept cells of a transparent screen in the default colour.
std::vector<uint8_t> ClearScreenArea(const ScreenControl& s, uint16_t flags) {
  bool transparent = (flags & kScreenTransparent) != 0;
  std::vector<uint8_t> map(kRows * kColumns, s.colour);
  // A window may be declared larger than the display or partly off it, so the area is clipped to
  // rows 1 to kRows and columns 1 to kColumns. This also keeps the map index below in range.
  int bottom = std::min(kRows, s.top + s.height - 1);
  int right = std::min(kColumns, s.left + s.width - 1);
  for (int row = std::max(1, s.top); row <= bottom; ++row) {
    int first = std::max(1, s.left);
    int width = right - first + 1;
    if (width <= 0) continue;
    if (!transparent) {
      std::string spaces(width, ' ');
      put_cells(spaces, row, first, s.colour, SET_ATTR);
    } else if (flags & kScreenDefaultColour) {
      // These cells keep their attributes on the display, so the map has to learn them one by one.
      // Otherwise an element that inherits would take the screen's colour instead of the one it
      // lies on.
      for (int c = first; c <= right; ++c) {
        map[(row - 1) * kColumns + c - 1] = read_attr(row, c);
      }
    } else {
      detail::Colour(row, first, width, s.colour);
    }
  }
  return map;
}

// The elements as they follow the header in its table, each with the
// number of the repeat group it belongs to. Fatal when they run outside
// the table, or name a group that is none of them.
void ReadElements(ScreenControl& s, const exec::ItemRef& ref) {
  exec::Table table = exec::TableOf(ref.table);
  size_t header_offset = static_cast<size_t>(s.header - table.bytes);
  uint16_t count = Get16(s.header + kHeaderElements);
  size_t end = header_offset + kHeaderSize;
  bool walked =
      exec::WalkTable(table, header_offset + kHeaderSize, count,
                      [&](size_t offset, const uint8_t* item, size_t size) {
                        ElementEntry e;
                        e.bytes = item;
                        e.size = size;
                        s.elements.push_back(e);
                        end = offset + size;
                        return true;
                      });
  // A walk that stops early or yields another number of elements than the header counts is fatal,
  // so the code after this can trust that the list matches the declaration.
  if (!walked || s.elements.size() != count) BadDeclaration();
  // ElementOf tests against this end and searches the finished list. Both must be in place before
  // the loop below, which looks up groups with it. Resolving groups in a second pass also lets a
  // group stand after its members in the table.
  s.elements_end = table.bytes + end;
  for (ElementEntry& e : s.elements) {
    uint8_t kind = e.bytes[0];
    // Accepted are the kinds from the repeat group up to the pictured element, and those above the
    // screen kind. A second screen header among the elements is refused.
    if (kind == exec::kKindScreen || kind < exec::kKindRepeatGroup ||
        (kind > exec::kKindPicturedElement && kind < exec::kKindScreen)) {
      BadDeclaration();
    }
    if (kind == exec::kKindRepeatGroup) continue;
    uint16_t group = Get16(e.bytes + kElementGroup);
    if (group == exec::kNoItem) continue;
    exec::ItemRef g;
    if (!exec::LocateItem(group, s.table, s.area, &g)) BadDeclaration();
    int number = ElementOf(s, g.item);
    if (number < 0 || s.elements[number].bytes[0] != exec::kKindRepeatGroup) {
      BadDeclaration();
    }
    // The group is kept as an element number rather than a table index, so Repetitions and Place
    // reach its counts and steps directly.
    e.group = number;
  }
}

// A paint area at each repetition: its colour (or the one under each
// cell) over spaces (or the characters under it), noted in the map.
void DrawPaintArea(const ScreenControl& s, size_t element,
                   const std::vector<uint8_t>& whole,
                   std::vector<uint8_t>& map) {
  const uint8_t* e = s.elements[element].bytes;
  uint8_t display = e[kElementFlags];
  int rows = e[kPaintHeight], width = e[kPaintWidth];
  uint8_t attribute = to_mono(NormalColour(e[kElementColour]));
  // One row of cells, each a character followed by its attribute. The buffer is filled anew for
  // each row and written in one call.
  std::vector<uint8_t> cells(static_cast<size_t>(width) * 2);
  for (int r = 1; r <= detail::Repetitions(s, element); ++r) {
    int row0, column0;
    detail::Place(s, element, r, &row0, &column0);
    for (int row = row0; row < row0 + rows; ++row) {
      for (int c = 0; c < width; ++c) {
        int column = column0 + c;
        bool on = row >= 1 && row <= kRows && column >= 1 && column <= kColumns;
        // The saved image holds two bytes a cell after its first kRectCells bytes. With 80
        // columns, row 2 column 3 gives (80 + 2) * 2 = 164, its attribute is at 165, and the map
        // entry is 164 / 2 = 82. A cell off the display reads neither array but still fills its
        // place in the row, so the others keep their columns.
        size_t at = on ? ((row - 1) * kColumns + column - 1) * 2 : 0;
        uint8_t ch = ' ';
        if ((display & kShowKeepChars) && on) {
          ch = whole.empty() ? 0 : whole[kRectCells + at];
        }
        uint8_t a = attribute;
        if (display & kShowInherit) {
          a = !on             ? 0
              : whole.empty() ? read_attr(row, column)
                              : whole[kRectCells + at + 1];
        }
        // ResolveAttributes reads this map once the whole list has been built, so an element that
        // inherits takes the colour of a paint area over it even when that area comes later in the
        // table.
        if (on) map[at / 2] = a;
        cells[c * 2] = ch;
        cells[c * 2 + 1] = a;
      }
      put_cells(cells.data(), row, column0, width, 0, CELLS);
    }
  }
}

// In element order: paint areas drawn, fields added with their value
// slots, and each menu field's items (the elements that follow it, as many
// as it counts) collected and linked.
void BuildFieldList(ScreenControl& s, const std::vector<uint8_t>& whole,
                    std::vector<uint8_t>& map) {
  // The open menu is held by index and not by reference, because AddField grows s.fields and could
  // move the entries while the menu is still collecting.
  int menu_field = -1;
  int items_left = 0;
  // LinkMenu needs the full item list, so it runs when the count is used up, when another menu
  // field begins, or at the end of the elements. Setting menu_field back to -1 makes a further
  // call do nothing.
  auto finish_menu = [&] {
    if (menu_field < 0) return;
    FieldEntry& f = s.fields[menu_field];
    detail::LinkMenu(f.items, (detail::FlagsOf(s, f.element) & kMenuWrap));
    menu_field = -1;
    items_left = 0;
  };
  for (size_t i = 0; i < s.elements.size(); ++i) {
    const uint8_t* e = s.elements[i].bytes;
    uint8_t kind = e[0];
    if (kind == exec::kKindPaintArea) {
      DrawPaintArea(s, i, whole, map);
    } else if (IsField(kind)) {
      if (kind == exec::kKindMenuField) finish_menu();
      AddField(s, i);
      if (kind == exec::kKindMenuField) {
        menu_field = static_cast<int>(s.fields.size()) - 1;
        items_left = Get16(e + kMenuItemCount);
        if (items_left == 0) finish_menu();
      }
    } else if ((kind == exec::kKindMenuItem || kind == exec::kKindRepeatGroup ||
                kind == exec::kKindValueItem) &&
               menu_field >= 0 && items_left > 0) {
      // Strings and other elements between the items do not use up the menu's count. The item's
      // place is fixed here, at the repetition current on opening, and ShowField later redraws at
      // that place.
      MenuItemEntry item;
      item.element = i;
      detail::Place(s, i, detail::CurrentRepetition(s, i), &item.row,
                    &item.column);
      item.width =
          kind == exec::kKindRepeatGroup ? 0 : WidthOf(s.table, s.area, e);
      s.fields[menu_field].items.push_back(item);
      if (--items_left == 0) finish_menu();
    }
  }
  finish_menu();
}

// Every element's normal attribute, and the highlight of those that have
// one.
void ResolveAttributes(ScreenControl& s, const std::vector<uint8_t>& map) {
  for (ElementEntry& e : s.elements) {
    uint8_t kind = e.bytes[0];
    if (kind == exec::kKindRepeatGroup) continue;
    // The normal attribute comes first because a reversed highlight is worked out from it.
    e.normal = ResolveNormal(s, e, map);
    if (HasHighlight(kind)) e.highlight = ResolveHighlight(e);
  }
}

// What opening draws for an element at each repetition: its constant text,
// or its normal colour over rows x width cells (values are not drawn).
struct OpeningLook {
  bool drawn = false;
  bool with_text = false;
  std::string text;
  int width = 0, rows = 1;
};

OpeningLook LookAtOpening(const ScreenControl& s, size_t element) {
  const uint8_t* e = s.elements[element].bytes;
  OpeningLook look;
  switch (e[0]) {
    case exec::kKindMenuItem:
    case exec::kKindStringElement:
    case exec::kKindPicturedElement:
    case exec::kKindValueItem:
      look.with_text = HasText(e);
      if (look.with_text) look.text = StoredText(s.area, e);
      look.width = WidthOf(s.table, s.area, e);
      break;
    case exec::kKindEntryField:
    case exec::kKindMenuField: {
      // An element does not know its field number, so the list is searched for the entry that
      // names it. BuildFieldList has by now added one for each field. Without a picture the width
      // stays 0 and Colour then lays nothing.
      size_t f = 0;
      while (f < s.fields.size() && s.fields[f].element != element) ++f;
      if (detail::FieldPicture(s, f) != nullptr) {
        look.width = detail::PlaceOfField(s, f).width;
      }
      break;
    }
    case exec::kKindTextBoxField:
      look.rows = e[kBoxHeight];
      look.width = e[kBoxWidth];
      break;
    default:
      // Repeat groups, paint areas, pause fields and point fields end here with drawn still false,
      // so DrawConstants passes over them.
      return look;
  }
  look.drawn = true;
  return look;
}

// Constant texts drawn, and the colours of values and fields laid.
void DrawConstants(const ScreenControl& s) {
  for (size_t i = 0; i < s.elements.size(); ++i) {
    OpeningLook look = LookAtOpening(s, i);
    if (!look.drawn) continue;
    uint8_t normal = s.elements[i].normal;
    for (int r = 1; r <= detail::Repetitions(s, i); ++r) {
      int row, column;
      detail::Place(s, i, r, &row, &column);
      if (look.with_text) {
        put_cells(reinterpret_cast<const uint8_t*>(look.text.data()), row,
                  column, static_cast<int>(look.text.size()), normal,
                  SET_ATTR | SKIP_NUL);
        continue;
      }
      for (int k = 0; k < look.rows; ++k) {
        detail::Colour(row + k, column, look.width, normal);
      }
    }
  }
}

void OpenScreen(const exec::ItemRef& ref) {
  const uint8_t* h = ref.item;
  uint16_t flags = Get16(h + kHeaderFlags);
  // The copy is taken before anything below changes the display, since paint areas need the cells
  // from before the screen was cleared.
  std::vector<uint8_t> whole = SaveWholeScreen(flags);

  auto control = std::make_unique<ScreenControl>();
  ScreenControl& s = *control;
  s.table = ref.table;
  s.area = ref.area;
  s.owner = exec::CurrentTable();
  s.header = h;
  s.field_topic = exec::kNoItem;
  PlaceScreen(s);
  SetScreenColours(s, flags);
  // This has to stand between placing the window, which gives the rectangle, and clearing it. One
  // step later the copy would hold the new screen's spaces, and closing would put those back.
  if (h[kHeaderHeight] != 0) SaveUnderWindow(s);
  std::vector<uint8_t> map = ClearScreenArea(s, flags);
  ReadElements(s, ref);

  // The screen goes on the stack before its fields are built, so that hooks called while values
  // are converted find it through Top. Moving the pointer leaves the object where it is, and s
  // stays valid.
  OpenScreens().stack.push_back(std::move(control));
  BuildFieldList(s, whole, map);
  // The order of these three calls matters: the field list completes the map, the attributes are
  // read from the map, and the drawing uses the attributes.
  ResolveAttributes(s, map);
  DrawConstants(s);
  s.current = 0;
  detail::Entry().last_key = 0;
}

void CloseTop() {
  Screens& all = OpenScreens();
  if (all.stack.empty()) {
    core::FatalError("", core::kInternalNoScreenToClose);
  }
  std::unique_ptr<ScreenControl> closing = std::move(all.stack.back());
  all.stack.pop_back();
  // A window puts back the cells it covered. A full screen has no image, and since opening one
  // discards the others, it can only be the lowest on the stack.
  if (!closing->saved.empty()) {
    std::vector<uint8_t> image(closing->saved.size());
    if (vm::Read(closing->saved.handle(), 0, image.data(),
                 static_cast<uint32_t>(image.size()))) {
      restore_rect(image.data());
    }
  }
  if (!all.stack.empty()) {
    ScreenControl& below = *all.stack.back();
    if (!BorderOverrideActive() && below.border != kNoBorder) {
      SetBorder(below.border);
    }
    // The display needs no redrawing for the screen below, but new output must take its colour
    // again, so the default attribute set by the closed screen is replaced.
    SetDefaultAttribute(to_mono(NormalColour(below.base_colour)));
  } else if (closing->saved.empty()) {
    // Reached when the last screen was a full one: nothing was saved, so the display is cleared in
    // the default attribute. A window closed last has already put back what was there.
    std::string spaces(kColumns, ' ');
    for (int row = 1; row <= kRows; ++row) {
      put_cells(spaces, row, 1, DefaultAttribute(), SET_ATTR);
    }
  }
}

// ---------------------------------------------------------------------------
// Display elements as values.

bool HookElementValue(const exec::ItemRef& element, exec::Access,
                      values::Operand* out) {
  const uint8_t* e = element.item;
  uint8_t* place = const_cast<uint8_t*>(e);
  // Row 0 marks an element that is not on the top screen; HookOnOpenScreen tests for it. The
  // operand still gets its full width or picture, so the element can serve as a value with no
  // screen open.
  int row = 0, column = 0;
  uint8_t attribute = 0;
  ScreenControl* s = detail::Top();
  int number = s != nullptr ? ElementOf(*s, e) : -1;
  if (number >= 0) {
    detail::Place(*s, number, detail::CurrentRepetition(*s, number), &row,
                  &column);
    attribute = s->elements[number].normal;
  }
  auto cell = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  if (e[0] == exec::kKindPicturedElement) {
    const uint8_t* pic =
        PictureAt(element.table, element.area, Get16(e + kPicturedPictureAt));
    *out =
        values::PicturedField(place, pic, cell(row), cell(column), attribute);
  } else {
    int width = WidthOf(element.table, element.area, e);
    *out = values::StringField(place, static_cast<uint16_t>(width), cell(row),
                               cell(column), attribute);
  }
  out->declaration = e;
  return true;
}

bool HookOnOpenScreen(const values::Operand& field) {
  ScreenControl* s = detail::Top();
  return s != nullptr && field.declaration != nullptr &&
         ElementOf(*s, field.declaration) >= 0 && field.row >= 1;
}

void HookWriteField(const values::Operand& field, const uint8_t* text,
                    size_t length) {
  // Row, column and attribute were worked out when HookElementValue made the operand. The write
  // goes to that repetition even if the group's index variable has changed since.
  put_cells(text, field.row, field.column, static_cast<int>(length),
            field.attribute, SET_ATTR | SKIP_NUL);
}

void HookReadField(const values::Operand& field, uint8_t* out, size_t length) {
  read_chars(field.row, field.column, static_cast<int>(length), out);
}

int32_t HookPendingField() { return PendingField(); }

// ---------------------------------------------------------------------------
// SHOWFIELDS, TAKEFIELDS, CLEARFIELDS.

enum class FieldsOp { kShow, kTake, kClear };

int32_t OperandNumber(exec::Op operand) {
  return values::AsLong(exec::Resolve(operand, exec::Access::kRead));
}

void Fields(FieldsOp op, exec::Op first_operand, exec::Op last_operand) {
  bool has_first = first_operand != exec::kOmitted;
  bool has_last = last_operand != exec::kOmitted;
  // Operands are resolved before the check for an open screen, so they are evaluated even when the
  // statement then has nothing to do.
  int32_t first = has_first ? OperandNumber(first_operand) : 1;
  int32_t last = has_last ? OperandNumber(last_operand) : 0;
  ScreenControl* s = detail::Top();
  if (s == nullptr || s->fields.empty()) return;
  first = detail::FieldNumberOf(*s, first);
  // With no operands the range is the whole list, with the first alone it is that one field, and
  // with the last alone it runs from field 1. Given 5 and 3 the two are swapped and fields 3 to 5
  // are handled.
  last = has_last ? detail::FieldNumberOf(*s, last)
                  : (has_first ? first : kAllFields);
  if (first > last) std::swap(first, last);
  // Cutting the range to the list also settles numbers outside it: a single operand of 0 becomes 1
  // to 0, and with 4 fields a single 9 becomes 9 to 4. In both cases the loop does not run.
  first = std::max<int32_t>(first, 1);
  last = std::min<int32_t>(last, static_cast<int32_t>(s->fields.size()));
  for (int32_t n = first; n <= last; ++n) {
    size_t f = static_cast<size_t>(n - 1);
    uint8_t kind = detail::KindOf(*s, s->fields[f].element);
    if (kind == exec::kKindPauseField) continue;
    bool variable =
        kind != exec::kKindPointField && detail::FieldHasVariable(*s, f);
    switch (op) {
      case FieldsOp::kShow:
        if (!variable) break;
        detail::ShowField(*s, f);
        break;
      case FieldsOp::kTake:
        if (!variable) break;
        {
          // The value comes from the field's slot, not from the cells on the display. SHOWFIELDS
          // goes the other way, from the variable to the slot and then to the screen.
          values::Operand slot = detail::SlotOperand(*s, f);
          values::Operand var =
              detail::FieldVariable(*s, f, exec::Access::kWrite);
          values::Convert(slot, var);
        }
        break;
      case FieldsOp::kClear: {
        if (variable) {
          // Variable and slot are both set here. Were the slot left alone, a later TAKEFIELDS
          // would bring the old value back into the variable.
          values::Operand var =
              detail::FieldVariable(*s, f, exec::Access::kWrite);
          values::Convert(values::StringTemp(""), var);
          values::Operand slot = detail::SlotOperand(*s, f);
          values::Convert(values::StringTemp(""), slot);
        }
        FieldPlace place = detail::PlaceOfField(*s, f);
        uint8_t attribute = s->elements[s->fields[f].element].normal;
        if (kind == exec::kKindTextBoxField) {
          std::string spaces(std::max(0, place.width), ' ');
          for (int k = 0; k < place.height; ++k) {
            put_cells(spaces, place.row + k, place.column, attribute, SET_ATTR);
          }
        } else if (detail::FieldPicture(*s, f) != nullptr) {
          detail::DrawField(*s, f, "", attribute);
        }
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// FIELDROW, FIELDCOL, FIELDROWS, FIELDCOLS.

FieldPlace PlaceOf(exec::Op operand) {
  Position at = CurrentPosition();
  FieldPlace current{at.row, at.column, at.height, at.width};
  if (operand == exec::kOmitted) return current;
  exec::ItemRef ref;
  bool item = exec::ResolveItem(operand, &ref);
  ScreenControl* s = detail::Top();
  if (item && ref.item[0] == exec::kKindScreen) {
    if (s == nullptr) return current;
    // Only the header of the top screen is matched here; the place given is the one PlaceWindow
    // worked out, not the declared one.
    if (ref.item == s->header) {
      return FieldPlace{s->top, s->left, s->height, s->width};
    }
  }
  // This comes before the operand is read as a number, because a display element has a value too,
  // and that value would be taken for a field number. An element that is not on the top screen
  // gives the current position.
  if (item && IsDisplayElement(ref.item[0])) {
    if (s == nullptr) return current;
    int number = ElementOf(*s, ref.item);
    if (number < 0) return current;
    FieldPlace p;
    detail::Place(*s, number, detail::CurrentRepetition(*s, number), &p.row,
                  &p.column);
    p.height = 1;
    p.width = WidthOf(s->table, s->area, ref.item);
    return p;
  }
  values::Operand v = item ? exec::ValueOf(ref, exec::Access::kRead)
                           : exec::Resolve(operand, exec::Access::kRead);
  int32_t number = values::AsLong(v);
  if (s == nullptr) return current;
  number = detail::FieldNumberOf(*s, number);
  // Field numbers count from 1 while the list counts from 0. A number outside the list gives a
  // default FieldPlace instead of the current position.
  if (number < 1 || number > static_cast<int32_t>(s->fields.size())) {
    return FieldPlace{};
  }
  return detail::PlaceOfField(*s, static_cast<size_t>(number - 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the field editors.
namespace detail {

ScreenControl* Top() {
  Screens& all = OpenScreens();
  return all.stack.empty() ? nullptr : all.stack.back().get();
}

uint8_t KindOf(const ScreenControl& s, size_t element) {
  return s.elements[element].bytes[0];
}

uint16_t FlagsOf(const ScreenControl& s, size_t element) {
  return Get16(s.elements[element].bytes + kElementFlags);
}

int Repetitions(const ScreenControl& s, size_t element) {
  int g = s.elements[element].group;
  if (g < 0) return 1;
  const uint8_t* b = s.elements[g].bytes;
  // The product is held to at least 1, so an element in a group with a zero count is still drawn
  // once. Three rows down and two columns across give 6 repetitions.
  return std::max(1, b[kGroupRowsDown] * b[kGroupColumnsAcross]);
}

int32_t GroupIndex(const ScreenControl& s, int group) {
  if (group < 0) return 0;
  uint16_t index = Get16(s.elements[group].bytes + kGroupIndex);
  exec::ItemRef ref;
  // An index that cannot be found or read gives 0, which CurrentRepetition turns into 1, so a
  // group without a usable index works on its first repetition.
  if (!Locate(s, index, &ref) || !ReadableVariable(ref)) return 0;
  return values::AsLong(exec::ValueOf(ref, exec::Access::kRead));
}

void SetGroupIndex(const ScreenControl& s, int group, int32_t value) {
  if (group < 0) return;
  uint16_t index = Get16(s.elements[group].bytes + kGroupIndex);
  exec::ItemRef ref;
  if (!Locate(s, index, &ref)) return;
  const exec::KindInfo* info = exec::KindOf(ref.item[0]);
  // A group whose index cannot be written is left as it is without an error, so a caller cannot
  // take it for granted that GroupIndex now returns the value.
  if (info == nullptr || !info->writable) return;
  values::Operand v = exec::ValueOf(ref, exec::Access::kWrite);
  values::Convert(values::LongTemp(value), v);
}

int CurrentRepetition(const ScreenControl& s, size_t element) {
  int g = s.elements[element].group;
  if (g < 0) return 1;
  Screens& all = OpenScreens();
  // The forced repetition goes before the index variable, and for its own group only. Elements of
  // other groups still follow their own variables while slots are being filled.
  if (all.forced_repetition > 0 && all.forced_group == g) {
    return all.forced_repetition;
  }
  int32_t v = GroupIndex(s, g);
  // An index outside the group's range counts as 1, so Place and SlotOperand get a repetition that
  // exists. In a group of 6, both 0 and 7 give 1.
  if (v < 1 || v > Repetitions(s, element)) return 1;
  return v;
}

void Place(const ScreenControl& s, size_t element, int repetition, int* row,
           int* column) {
  const uint8_t* e = s.elements[element].bytes;
  *row = s.top + e[kElementRow] - 1;
  *column = s.left + e[kElementColumn] - 1;
  int g = s.elements[element].group;
  if (g < 0 || repetition <= 1) return;
  const uint8_t* b = s.elements[g].bytes;
  // Repetitions run down a column first and then across. With 3 rows down, repetition 5 gives i =
  // 4, so it lies 4 % 3 = 1 row step down and 4 / 3 = 1 column step across. The minimum of 1
  // guards the division.
  int down = std::max<int>(1, b[kGroupRowsDown]);
  int i = repetition - 1;
  *row += b[kGroupRowStep] * (i % down);
  *column += b[kGroupColumnStep] * (i / down);
}

int32_t DescriptorNumber(const ScreenControl& s, uint16_t index,
                         int32_t fallback) {
  exec::ItemRef ref;
  if (index == exec::kNoItem || !Locate(s, index, &ref) ||
      !ReadableVariable(ref)) {
    return fallback;
  }
  return values::AsLong(exec::ValueOf(ref, exec::Access::kRead));
}

std::string DescriptorText(const ScreenControl& s, uint16_t index) {
  exec::ItemRef ref;
  if (index == exec::kNoItem || !Locate(s, index, &ref) ||
      !ReadableVariable(ref)) {
    return std::string();
  }
  return values::AsText(exec::ValueOf(ref, exec::Access::kRead));
}

std::string ElementText(const ScreenControl& s, size_t element) {
  const uint8_t* e = s.elements[element].bytes;
  if (HasText(e)) return StoredText(s.area, e);
  int width = ElementWidth(s, element);
  // The text of a value item or pictured element is whatever the display shows at the current
  // repetition, so it must have been shown before this is called. The string is made full width
  // first, since read_chars writes into it.
  std::string chars(static_cast<size_t>(std::max(0, width)), ' ');
  int row, column;
  Place(s, element, CurrentRepetition(s, element), &row, &column);
  read_chars(row, column, width, reinterpret_cast<uint8_t*>(chars.data()));
  return chars;
}

int ElementWidth(const ScreenControl& s, size_t element) {
  if (KindOf(s, element) == exec::kKindRepeatGroup) return 0;
  return WidthOf(s.table, s.area, s.elements[element].bytes);
}

const uint8_t* FieldPicture(const ScreenControl& s, size_t field) {
  const uint8_t* e = s.elements[s.fields[field].element].bytes;
  return PictureAt(s.table, s.area, Get16(e + kFieldPicture));
}

bool FieldHasVariable(const ScreenControl& s, size_t field) {
  const uint8_t* e = s.elements[s.fields[field].element].bytes;
  uint8_t kind = e[0];
  // The kind is tested before the item's variable is read, because kFieldVariable has a meaning
  // only for these three kinds.
  if (kind != exec::kKindEntryField && kind != exec::kKindMenuField &&
      kind != exec::kKindTextBoxField) {
    return false;
  }
  exec::ItemRef ref;
  return Locate(s, Get16(e + kFieldVariable), &ref) && ReadableVariable(ref);
}

values::Operand FieldVariable(const ScreenControl& s, size_t field,
                              exec::Access access) {
  const uint8_t* e = s.elements[s.fields[field].element].bytes;
  exec::ItemRef ref;
  // Callers ask FieldHasVariable first; a field without a variable that can be located ends the
  // program here.
  if (!Locate(s, Get16(e + kFieldVariable), &ref)) BadDeclaration();
  return exec::ValueOf(ref, access);
}

FieldPlace PlaceOfField(const ScreenControl& s, size_t field) {
  size_t element = s.fields[field].element;
  const uint8_t* e = s.elements[element].bytes;
  FieldPlace p;
  Place(s, element, CurrentRepetition(s, element), &p.row, &p.column);
  switch (e[0]) {
    case exec::kKindEntryField:
    case exec::kKindMenuField: {
      const uint8_t* pic = FieldPicture(s, field);
      if (pic == nullptr) break;
      p.height = 1;
      p.width = values::PictureWidth(pic);
      // A string picture may be wider than its variable, and the field then stops at the
      // variable's length: a picture of 20 over a text of 12 takes 12 cells. Other pictures keep
      // their full width.
      if (values::PictureKind(pic) == values::kPicString &&
          FieldHasVariable(s, field)) {
        values::Operand var = FieldVariable(s, field, exec::Access::kRead);
        if (values::IsTextForm(var.form)) {
          p.width = std::min<int>(p.width, var.length);
        }
      }
      break;
    }
    case exec::kKindPauseField:
      p.height = 1;
      p.width =
          static_cast<int>(DescriptorText(s, Get16(e + kPausePrompt)).size());
      break;
    case exec::kKindPointField:
    case exec::kKindTextBoxField:
      p.height = e[kBoxHeight];
      p.width = e[kBoxWidth];
      break;
    default:
      p.height = 1;
      break;
  }
  return p;
}

values::Operand SlotOperand(ScreenControl& s, size_t field) {
  FieldEntry& f = s.fields[field];
  // Repetitions count from 1 and slots from 0. With slots of 10 bytes, repetition 3 starts at byte
  // 20. The number is then held to the last slot, so the pointer stays inside the block.
  size_t r = static_cast<size_t>(CurrentRepetition(s, f.element)) - 1;
  uint8_t* all = vm::Address(f.slots.handle());
  if (f.slot_count == 0 || all == nullptr) return values::StringTemp("");
  r = std::min(r, f.slot_count - 1);
  uint8_t* bytes = all + r * f.slot_length;
  const uint8_t* pic = FieldPicture(s, field);
  if (pic != nullptr && values::PictureKind(pic) != values::kPicString) {
    return values::PicturedVar(bytes, pic);
  }
  return values::StringVar(bytes, static_cast<uint16_t>(f.slot_length));
}

void DrawField(const ScreenControl& s, size_t field, std::string_view text,
               uint8_t attribute) {
  FieldPlace p = PlaceOfField(s, field);
  if (p.width <= 0) return;
  // The text is cut or padded to exactly the field's width, so a shorter value also covers what
  // remained of a longer one. In a field of 8, "ABC" is followed by 5 spaces.
  std::string shown(text.substr(0, static_cast<size_t>(p.width)));
  shown.resize(static_cast<size_t>(p.width), ' ');
  put_cells(shown, p.row, p.column, attribute, SET_ATTR);
}

void ShowField(ScreenControl& s, size_t field) {
  values::Operand var = FieldVariable(s, field, exec::Access::kRead);
  values::Operand slot = SlotOperand(s, field);
  values::Convert(var, slot);
  size_t element = s.fields[field].element;
  const uint8_t* pic = FieldPicture(s, field);
  // The text is read back from the slot after the conversion, so the field shows the value in the
  // slot's form, with its picture or length applied, and not as the variable holds it.
  std::string text = values::AsText(SlotOperand(s, field));
  uint8_t normal = s.elements[element].normal;
  if (KindOf(s, element) == exec::kKindTextBoxField) {
    FieldPlace p = PlaceOfField(s, field);
    for (int r = 0; r < p.height && p.width > 0; ++r) {
      // The text is cut into pieces of the box's width with no regard to words: in a box 20 wide
      // the second row starts at character 20. Padding each row to the width wipes what stood
      // there before.
      size_t from = static_cast<size_t>(r) * p.width;
      std::string line = from < text.size() ? text.substr(from, p.width) : "";
      line.resize(static_cast<size_t>(p.width), ' ');
      put_cells(line, p.row + r, p.column, normal, SET_ATTR);
    }
    return;
  }
  if (pic != nullptr) DrawField(s, field, text, normal);
  if (KindOf(s, element) != exec::kKindMenuField) return;
  // A menu: its constant items in their colour, the variable's item echoed.
  const std::vector<MenuItemEntry>& items = s.fields[field].items;
  std::string value = values::AsText(var);
  int echoed = -1;
  for (size_t k = 0; k < items.size(); ++k) {
    size_t el = items[k].element;
    const uint8_t* e = s.elements[el].bytes;
    if (HasText(e)) {
      std::string t = StoredText(s.area, e);
      put_cells(reinterpret_cast<const uint8_t*>(t.data()), items[k].row,
                items[k].column, static_cast<int>(t.size()),
                s.elements[el].normal, SET_ATTR | SKIP_NUL);
    }
    if (echoed < 0) {
      std::string t = ElementText(s, el);
      // The item is cut or padded to the length of the value before comparing. With a variable of
      // 3 characters, "No" is compared as "No " and "Yes, all" as "Yes", and the first item that
      // matches is the one echoed.
      t.resize(value.size(), ' ');
      if (t == value) echoed = static_cast<int>(k);
    }
  }
  if (echoed >= 0) ShowEcho(s, field, static_cast<size_t>(echoed));
}

void ShowEcho(const ScreenControl& s, size_t field, size_t item) {
  // The echo is drawn in the menu field's own cells, whose width comes from the picture, so a menu
  // without one has nowhere to show it. An item's alternative text, if declared, is shown in place
  // of the item itself.
  if (FieldPicture(s, field) == nullptr) return;
  const MenuItemEntry& entry = s.fields[field].items[item];
  const uint8_t* e = s.elements[entry.element].bytes;
  uint16_t alternative = Get16(e + kItemAlternative);
  std::string shown = alternative != exec::kNoItem
                          ? DescriptorText(s, alternative)
                          : ElementText(s, entry.element);
  DrawField(s, field, shown, s.elements[s.fields[field].element].normal);
}

int32_t FieldNumberOf(const ScreenControl& s, int32_t value) {
  // A negative value is an offset from last_field, shifted down by kRelativeBase: with last_field
  // 4, the value 1 - kRelativeBase gives 5. The result can fall outside the list, so callers must
  // check it, as Fields and PlaceOf do.
  if (value < 0) return s.last_field + (value + kRelativeBase);
  return value;
}

void Colour(int row, int column, int width, uint8_t attribute) {
  if (width <= 0) return;
  // Passing no characters changes the attributes alone and leaves the text in the cells, which a
  // transparent screen depends on.
  put_cells(nullptr, row, column, width, attribute, SET_ATTR);
}

}  // namespace detail

// ---------------------------------------------------------------------------

std::string ExpandText(const uint8_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != kRunMark) {
      out += static_cast<char>(text[i]);
      continue;
    }
    if (i + 2 >= length) break;  // a run cut short ends the text
    // A run is three bytes: the mark, the character, then the count. The mark followed by 'x' and
    // 5 gives "xxxxx". The loop's own step accounts for the third byte, so i moves on by 2.
    out.append(text[i + 2], static_cast<char>(text[i + 1]));
    i += 2;
  }
  return out;
}

void OPENSCREEN(exec::Op screen) {
  exec::ItemRef ref;
  if (screen == exec::kOmitted || !exec::ResolveItem(screen, &ref) ||
      ref.item[0] != exec::kKindScreen) {
    BadDeclaration();
  }
  OpenScreen(ref);
}

void SHOWFIELDS(exec::Op first, exec::Op last) {
  Fields(FieldsOp::kShow, first, last);
}
void TAKEFIELDS(exec::Op first, exec::Op last) {
  Fields(FieldsOp::kTake, first, last);
}
void CLEARFIELDS(exec::Op first, exec::Op last) {
  Fields(FieldsOp::kClear, first, last);
}

void FIELDROW(exec::Op item) { exec::PushLong(PlaceOf(item).row); }
void FIELDCOL(exec::Op item) { exec::PushLong(PlaceOf(item).column); }
void FIELDROWS(exec::Op item) { exec::PushLong(PlaceOf(item).height); }
void FIELDCOLS(exec::Op item) { exec::PushLong(PlaceOf(item).width); }

bool ScreenIsOpen() { return detail::Top() != nullptr; }
size_t OpenScreenCount() { return OpenScreens().stack.size(); }

int32_t PendingField() {
  ScreenControl* s = detail::Top();
  // current counts from 0 and the result from 1, so 0 is free to mean that no field is pending: no
  // screen is open, its list is empty, or current is past the end.
  if (s == nullptr || s->current >= s->fields.size()) return 0;
  return static_cast<int32_t>(s->current) + 1;
}

void CloseScreensOf(exec::Handle table) {
  // Only screens at the top are closed. The loop stops at the first one with another owner, so a
  // screen of this table lying under it stays open.
  while (detail::Top() != nullptr && detail::Top()->owner == table) {
    CloseTop();
  }
}

void InstallScreenHooks() {
  // The functions are not tied to one screen: those that need the open screen look it up through
  // Top at each call, so installing them once serves every screen opened later.
  exec::GetExecHooks().close_screens_of = CloseScreensOf;
  exec::GetExecHooks().pending_field = HookPendingField;
  exec::GetExecHooks().element_value = HookElementValue;
  values::GetValueHooks().field_on_open_screen = HookOnOpenScreen;
  values::GetValueHooks().write_field = HookWriteField;
  values::GetValueHooks().read_field = HookReadField;
}

void ResetScreens() {
  DiscardAll();
  OpenScreens().forced_group = -1;
  OpenScreens().forced_repetition = 0;
  detail::EntryState& entry = detail::Entry();
  // The installed hooks are carried over, because assigning a fresh EntryState would drop them
  // along with the state of the entry that is being reset.
  EntryHooks hooks = entry.hooks;
  entry = detail::EntryState{};
  entry.hooks = hooks;
}

}  // namespace korvel::screen
