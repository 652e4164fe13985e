// The screen builder: element records laid out byte by byte as the screen
// engine reads them (the layouts are in screen.h), texts in the data area,
// references written through the TableBuilder so that labels work.
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {

namespace {

// Appends the low byte first, so 0x0102 goes in as 02 01.
void Push16(std::vector<uint8_t>& e, uint16_t v) {
  e.push_back(static_cast<uint8_t>(v));
  e.push_back(static_cast<uint8_t>(v >> 8));
}

// Appends exactly three bytes. values::Put24 sets their order, so this goes through a small buffer
// instead of shifting the offset here.
void Push24(std::vector<uint8_t>& e, uint32_t offset) {
  uint8_t p[3];
  values::Put24(p, offset);
  e.insert(e.end(), p, p + 3);
}

}  // namespace

// The braces choose the initializer-list constructor, so a count or character of zero is kept as a
// byte and the result is three bytes long whatever the arguments.
std::string Run(uint8_t character, uint8_t count) {
  return std::string{static_cast<char>(kRunMark), static_cast<char>(character),
                     static_cast<char>(count)};
}

// Gives five bytes for a line of count + 2 columns: the left character, the three-byte run and the
// right character. A fill of 10 thus stands for 12 columns, and the text must be shown with
// kShowCompressed.
std::string BoxLine(uint8_t left, uint8_t fill, uint8_t count, uint8_t right) {
  return static_cast<char>(left) + Run(fill, count) + static_cast<char>(right);
}

// Keeps the first message only, so a later failure that follows from it does not hide the cause.
void ScreenBuilder::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

// A negative group means "outside any group" and passes. Otherwise the number must be that of an
// element already added whose kind byte is kKindRepeatGroup. The message counts from
// elements_.size(), the number the refused element would have had.
bool ScreenBuilder::GroupOk(int group) {
  if (group < 0) return true;
  if (static_cast<size_t>(group) < elements_.size() &&
      elements_[static_cast<size_t>(group)].bytes[0] ==
          exec::kKindRepeatGroup) {
    return true;
  }
  Fail("element " + std::to_string(elements_.size()) + " names group " +
       std::to_string(group) + ", which is no repeat group added before it");
  return false;
}

// Puts the text in the data area and returns its offset, which the records store in 24 bits.
// Callers test ok() first, so a builder that has failed adds no more data.
uint32_t ScreenBuilder::DataOf(std::string_view text) {
  return b_.Data(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The prefix: kind, flags, colour, the normal attribute (0), row, column
// and the group reference (filled in by Emit).
ScreenBuilder::Pending ScreenBuilder::Start(uint8_t kind, int row, int column,
                                            uint8_t colour, uint16_t flags,
                                            int group) {
  // Row and column are cut to one byte each, so they must lie within 0 to 255. The two 0xFF bytes
  // at the end stay as they are for an element outside groups, since Emit overwrites them only for
  // a group of 0 or more.
  Pending p;
  p.group = group;
  p.bytes = {kind,
             0,
             0,
             colour,
             0,
             static_cast<uint8_t>(row),
             static_cast<uint8_t>(column),
             0xFF,
             0xFF};
  values::Put16(&p.bytes[kElementFlags], flags);
  return p;
}

// Bytes 9-16 of the fields: highlight, its resolved attribute (0), help
// topic, picture, the field to go back to.
void ScreenBuilder::Field(Pending& p, uint8_t highlight, exec::Ref help,
                          exec::Ref picture, exec::Ref back) {
  // Must follow Start directly, as the offsets in refs count on these bytes coming right after the
  // nine of the prefix. Each reference gets a two-byte placeholder here and an entry in refs
  // saying where Raw is to write the real value.
  p.bytes.push_back(highlight);
  p.bytes.push_back(0);
  Push16(p.bytes, exec::kNoItem);
  Push16(p.bytes, exec::kNoItem);
  Push16(p.bytes, exec::kNoItem);
  p.refs.push_back({kFieldHelp, help});
  p.refs.push_back({kFieldPicture, picture});
  p.refs.push_back({kFieldBack, back});
}

// Returns the element's number from 0, or -1. The ok() test matters for chained calls: a failed
// Group returns -1, which GroupOk alone would accept as "no group" for the elements meant to go
// inside it.
int ScreenBuilder::Add(Pending p) {
  if (!ok() || !GroupOk(p.group)) return -1;
  elements_.push_back(std::move(p));
  return static_cast<int>(elements_.size()) - 1;
}

int ScreenBuilder::Text(int row, int column, uint8_t colour,
                        std::string_view text, uint8_t display, int group) {
  // The length is stored in a single byte, so 255 is the longest text a record can describe.
  if (text.size() > 255) {
    Fail("a constant text of " + std::to_string(text.size()) + " bytes");
    return -1;
  }
  Pending p = Start(exec::kKindStringElement, row, column, colour,
                    static_cast<uint8_t>(display | kShowText), group);
  p.bytes.push_back(static_cast<uint8_t>(text.size()));
  // After an earlier failure the record stays three bytes short. That does no harm, because Add
  // then refuses it.
  if (ok()) Push24(p.bytes, DataOf(text));
  return Add(std::move(p));
}

int ScreenBuilder::String(int row, int column, uint8_t colour, uint8_t length,
                          uint8_t display, int group) {
  // Same kind as a constant text, told apart by the cleared kShowText flag. The record ends after
  // the length, 10 bytes against the 13 of Text, so the flag must never be set here.
  Pending p = Start(exec::kKindStringElement, row, column, colour,
                    static_cast<uint8_t>(display & ~kShowText), group);
  p.bytes.push_back(length);
  return Add(std::move(p));
}

int ScreenBuilder::Pictured(int row, int column, uint8_t colour,
                            exec::Ref picture, uint8_t display, int group) {
  Pending p =
      Start(exec::kKindPicturedElement, row, column, colour, display, group);
  Push16(p.bytes, exec::kNoItem);
  p.refs.push_back({kPicturedPictureAt, picture});
  return Add(std::move(p));
}

int ScreenBuilder::Group(int row, int column, uint8_t down, uint8_t across,
                         uint8_t row_step, uint8_t column_step, exec::Ref index,
                         uint16_t first_field, uint16_t last_field,
                         uint16_t elements, uint8_t display) {
  // A group is never inside another group, hence the -1. Its row and column counts go into bytes
  // that Start has already laid down, so they are assigned by offset and not appended.
  Pending p = Start(exec::kKindRepeatGroup, row, column, 0, display, -1);
  p.bytes[kGroupRowsDown] = down;
  p.bytes[kGroupColumnsAcross] = across;
  p.bytes.push_back(row_step);
  p.bytes.push_back(column_step);
  Push16(p.bytes, exec::kNoItem);
  // Field numbers counted from 1 among the fields, not element numbers: the accept loop compares
  // them with its own field number. They are stored unchecked, like the element count, so the
  // caller must keep them in step with what it adds.
  Push16(p.bytes, first_field);
  Push16(p.bytes, last_field);
  Push16(p.bytes, elements);
  p.refs.push_back({kGroupIndex, index});
  return Add(std::move(p));
}

int ScreenBuilder::Box(int row, int column, int box_height, int box_width,
                       uint8_t colour) {
  // Height and width must be at least 2, or the subtraction wraps round in a byte: a width of 1
  // would give 255. A box at row 5 with height 10 has its top on row 5, its sides on rows 6 to 13
  // and its bottom on row 14.
  uint8_t inner = static_cast<uint8_t>(box_width - 2);
  int first = Text(row, column, colour,
                   BoxLine(kBoxTopLeft, kBoxHorizontal, inner, kBoxTopRight),
                   kShowCompressed);
  // The sides are one text repeated downwards by this group. The final 1 counts that text, which
  // is added next, and the zeros match no field because fields are numbered from 1.
  int sides = Group(row + 1, column, static_cast<uint8_t>(box_height - 2), 1, 1,
                    1, exec::kNoItem, 0, 0, 1);
  Text(row + 1, column, colour,
       BoxLine(kBoxVertical, kTransparent, inner, kBoxVertical),
       kShowCompressed, sides);
  Text(row + box_height - 1, column, colour,
       BoxLine(kBoxBottomLeft, kBoxHorizontal, inner, kBoxBottomRight),
       kShowCompressed);
  return first;
}

int ScreenBuilder::Entry(int row, int column, uint16_t flags, uint8_t colour,
                         uint8_t highlight, exec::Ref picture,
                         exec::Ref variable, exec::Ref back, int group,
                         exec::Ref help) {
  // Lays out 19 bytes: the prefix, the eight bytes of Field and the variable's placeholder. With
  // kNoItem as picture the accept loop moves on past the field.
  Pending p = Start(exec::kKindEntryField, row, column, colour, flags, group);
  Field(p, highlight, help, picture, back);
  Push16(p.bytes, exec::kNoItem);
  p.refs.push_back({kFieldVariable, variable});
  return Add(std::move(p));
}

int ScreenBuilder::Menu(int row, int column, uint16_t flags, uint8_t colour,
                        uint8_t highlight, exec::Ref picture,
                        exec::Ref variable, uint16_t items, exec::Ref back,
                        exec::Ref help) {
  Pending p = Start(exec::kKindMenuField, row, column, colour, flags, -1);
  Field(p, highlight, help, picture, back);
  Push16(p.bytes, exec::kNoItem);
  // The number is stored as given and is not compared with the item elements, so the caller has to
  // keep the two in agreement.
  Push16(p.bytes, items);
  p.refs.push_back({kFieldVariable, variable});
  return Add(std::move(p));
}

int ScreenBuilder::Item(int row, int column, uint8_t colour, uint8_t highlight,
                        std::string_view text, uint8_t display,
                        exec::Ref selection_key, exec::Ref alternative,
                        exec::Ref help) {
  if (text.size() > 255) {
    Fail("a menu item text of " + std::to_string(text.size()) + " bytes");
    return -1;
  }
  Pending p = Start(exec::kKindMenuItem, row, column, colour,
                    static_cast<uint8_t>(display | kShowText), -1);
  p.bytes.push_back(highlight);
  p.bytes.push_back(0);
  // Four placeholders but only three entries in refs, so one of the four keeps kNoItem.
  for (int i = 0; i < 4; ++i) Push16(p.bytes, exec::kNoItem);
  p.bytes.push_back(static_cast<uint8_t>(text.size()));
  if (ok()) Push24(p.bytes, DataOf(text));
  p.refs.push_back({kItemHelp, help});
  p.refs.push_back({kItemAlternative, alternative});
  p.refs.push_back({kItemKey, selection_key});
  return Add(std::move(p));
}

int ScreenBuilder::Pause(int row, int column, uint8_t colour, exec::Ref prompt,
                         uint16_t flags, uint8_t highlight, exec::Ref back,
                         exec::Ref help) {
  // A pause has no picture, so that reference is kNoItem. The prompt takes the two bytes after the
  // common field part, where EditPause reads it.
  Pending p = Start(exec::kKindPauseField, row, column, colour, flags, -1);
  Field(p, highlight, help, exec::kNoItem, back);
  Push16(p.bytes, exec::kNoItem);
  p.refs.push_back({kPausePrompt, prompt});
  return Add(std::move(p));
}

int ScreenBuilder::Point(int row, int column, uint16_t flags, uint8_t colour,
                         uint8_t highlight, int group, uint8_t bar_height,
                         uint8_t bar_width, exec::Ref back, exec::Ref help) {
  // Checked here as well as in Add, because the loop below reads the group's refs and needs a
  // valid element number before Add is reached.
  if (!GroupOk(group)) return -1;
  Pending p = Start(exec::kKindPointField, row, column, colour, flags, group);
  Field(p, highlight, help, exec::kNoItem, back);
  Push16(p.bytes, exec::kNoItem);
  p.bytes.push_back(bar_height);
  p.bytes.push_back(bar_width);
  // The group's index variable, as the group names it.
  exec::Ref index = exec::kNoItem;
  // The index is taken from the group's refs because its bytes still hold only the kNoItem
  // placeholder at this point. A point field without a group keeps kNoItem.
  if (group >= 0) {
    for (const exec::RefAt& r : elements_[static_cast<size_t>(group)].refs) {
      if (r.byte == kGroupIndex) index = r.ref;
    }
  }
  p.refs.push_back({kFieldVariable, index});
  return Add(std::move(p));
}

int ScreenBuilder::TextBox(int row, int column, uint16_t flags, uint8_t colour,
                           uint8_t highlight, exec::Ref picture,
                           exec::Ref variable, uint8_t box_height,
                           uint8_t box_width, exec::Ref back, exec::Ref help) {
  Pending p = Start(exec::kKindTextBoxField, row, column, colour, flags, -1);
  Field(p, highlight, help, picture, back);
  Push16(p.bytes, exec::kNoItem);
  p.bytes.push_back(box_height);
  p.bytes.push_back(box_width);
  p.refs.push_back({kFieldVariable, variable});
  return Add(std::move(p));
}

int ScreenBuilder::Paint(int row, int column, uint8_t colour,
                         uint8_t paint_height, uint8_t paint_width,
                         uint8_t display, int group) {
  // Carries no references at all, a case Emit has to provide for when it fills the fixed list for
  // Raw.
  Pending p = Start(exec::kKindPaintArea, row, column, colour, display, group);
  p.bytes.push_back(paint_height);
  p.bytes.push_back(paint_width);
  return Add(std::move(p));
}

int ScreenBuilder::ValueItem(int row, int column, uint8_t colour,
                             uint8_t highlight, uint8_t item_width,
                             uint8_t display, int group, exec::Ref alternative,
                             exec::Ref help) {
  Pending p = Start(exec::kKindValueItem, row, column, colour, display, group);
  p.bytes.push_back(highlight);
  p.bytes.push_back(0);
  // Three placeholders for two references; the one not named in refs stays kNoItem.
  for (int i = 0; i < 3; ++i) Push16(p.bytes, exec::kNoItem);
  p.bytes.push_back(item_width);
  p.bytes.push_back(0);
  p.refs.push_back({kItemHelp, help});
  p.refs.push_back({kItemAlternative, alternative});
  return Add(std::move(p));
}

exec::Op ScreenBuilder::Emit() {
  // Nothing is written once a step has failed, so the caller gets kNoItem and no half-built
  // screen.
  if (!ok()) return exec::Op(exec::kNoItem);
  std::vector<uint8_t> h = {exec::kKindScreen};
  Push16(h, flags);
  h.push_back(colour);
  h.push_back(0);
  h.push_back(height);
  h.push_back(width);
  Push16(h, exec::kNoItem);
  Push16(h, exec::kNoItem);
  Push16(h, exec::kNoItem);
  h.push_back(border);
  Push16(h, static_cast<uint16_t>(elements_.size()));
  const exec::Op header_item =
      b_.Raw(h, {{kHeaderTop, top}, {kHeaderLeft, left}, {kHeaderHelp, help}});
  if (header_item == exec::Op(exec::kNoItem)) return header_item;
  const uint16_t header = header_item.raw();

  // Every element's item follows from the sizes before it.
  std::vector<uint16_t> at;
  // Counts on Raw placing the records one after another in this order, with nothing else written
  // in between, and on kHeaderSize matching the 16 bytes built above. With the header at 100, a
  // 13-byte text comes to 116 and the next element to 129.
  uint32_t next = header + kHeaderSize;
  for (const Pending& p : elements_) {
    at.push_back(static_cast<uint16_t>(next));
    next += static_cast<uint32_t>(p.bytes.size());
  }
  for (Pending& p : elements_) {
    // Turns the element number used while building into the item index the engine follows.
    if (p.group >= 0) {
      values::Put16(&p.bytes[kElementGroup], at[static_cast<size_t>(p.group)]);
    }
    // Raw takes a fixed list: the unused places repeat the first
    // reference, which writes the same value again.
    std::vector<exec::RefAt> r = p.refs;
    // A record without references writes its own group bytes back over themselves. Without this
    // entry r.front() would have nothing to repeat.
    if (r.empty()) r.push_back({kElementGroup, values::Get16(&p.bytes[7])});
    while (r.size() < kMaxRefs) r.push_back(r.front());
    b_.Raw(p.bytes, {r[0], r[1], r[2], r[3], r[4]});
  }
  // Set only here, so Index answers kNoItem for every element until Emit has written the screen.
  indexes_ = at;
  return header_item;
}

exec::Op ScreenBuilder::Index(int element) const {
  // Also takes the -1 of a failed add, which gives kNoItem.
  if (element < 0 || static_cast<size_t>(element) >= indexes_.size()) {
    return exec::Op(exec::kNoItem);
  }
  return exec::Op(indexes_[static_cast<size_t>(element)]);
}

}  // namespace korvel::screen
