// Shared helpers of the screen structure, field entry and menu tests: a
// fixture that starts the screen engine, exec and the virtual terminal
// afresh, and a builder that lays a screen structure into a declaration
// table the way the application's tables hold them.
#ifndef KORVEL_TESTS_SCREEN_SCREEN_FIXTURE_H_
#define KORVEL_TESTS_SCREEN_SCREEN_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {

namespace vt = platform::virtualterm;
namespace key = platform::key;
using exec::kNoItem;
using exec::kOmitted;

// Lays out one screen structure: set the header's fields, add elements
// (each returns its element number), then Emit() appends the header and the
// elements to the builder. Element references (an element's repeat group)
// are element numbers; everything else names items already in the builder.
class ScreenBuilder {
 public:
  explicit ScreenBuilder(exec::TableBuilder& b) : b_(b) {}

  uint16_t flags = 0x0040;
  uint8_t colour = 0x07;
  uint8_t height = 0;  // 0: full screen
  uint8_t width = 0;
  exec::Ref top = kNoItem, left = kNoItem, help = kNoItem;
  uint8_t border = 0xFF;

  // A string with constant text; `display` 0x80 when `text` is stored
  // compressed.
  int Text(int row, int column, uint8_t colour, std::string_view text,
           uint8_t display = 0, int group = -1) {
    std::vector<uint8_t> e = Prefix(exec::kKindStringElement, row, column,
                                    colour, display | kShowText, 0, group);
    e.push_back(static_cast<uint8_t>(text.size()));
    PushOffset(e, DataOf(text));
    return Add(e, group);
  }
  // A string display variable of `length` characters.
  int String(int row, int column, uint8_t colour, uint8_t length,
             uint8_t display = 0, int group = -1) {
    std::vector<uint8_t> e = Prefix(exec::kKindStringElement, row, column,
                                    colour, display, 0, group);
    e.push_back(length);
    return Add(e, group);
  }
  int Pictured(int row, int column, uint8_t colour, exec::Ref picture,
               uint8_t display = 0, int group = -1) {
    std::vector<uint8_t> e = Prefix(exec::kKindPicturedElement, row, column,
                                    colour, display, 0, group);
    Push16(e, picture);
    return Add(e, group);
  }
  int Group(int row, int column, uint8_t down, uint8_t across, uint8_t row_step,
            uint8_t column_step, exec::Ref index, uint16_t first_field,
            uint16_t last_field, uint16_t elements) {
    std::vector<uint8_t> e = {exec::kKindRepeatGroup,
                              0x41,
                              0,
                              0,
                              0,
                              static_cast<uint8_t>(row),
                              static_cast<uint8_t>(column),
                              down,
                              across,
                              row_step,
                              column_step};
    Push16(e, index);
    Push16(e, first_field);
    Push16(e, last_field);
    Push16(e, elements);
    return Add(e, -1);
  }
  int Entry(int row, int column, uint16_t flags, uint8_t colour,
            uint8_t highlight, exec::Ref picture, exec::Ref variable,
            exec::Ref back = kNoItem, int group = -1,
            exec::Ref help = kNoItem) {
    std::vector<uint8_t> e =
        Field(exec::kKindEntryField, row, column, flags, colour, highlight,
              help, picture, back, group);
    Push16(e, variable);
    return Add(e, group);
  }
  int Menu(int row, int column, uint16_t flags, uint8_t colour,
           uint8_t highlight, exec::Ref picture, exec::Ref variable,
           exec::Ref items, exec::Ref back = kNoItem) {
    std::vector<uint8_t> e =
        Field(exec::kKindMenuField, row, column, flags, colour, highlight,
              kNoItem, picture, back, -1);
    Push16(e, variable);
    Push16(e, items);
    return Add(e, -1);
  }
  int Item(int row, int column, uint8_t colour, uint8_t highlight,
           std::string_view text, uint8_t display = 0,
           exec::Ref selection_key = kNoItem, exec::Ref alternative = kNoItem,
           exec::Ref help = kNoItem) {
    std::vector<uint8_t> e = Prefix(exec::kKindMenuItem, row, column, colour,
                                    display | kShowText, 0, -1);
    e.push_back(highlight);
    e.push_back(0);
    Push16(e, help);
    Push16(e, kNoItem);
    Push16(e, alternative);
    Push16(e, selection_key);
    e.push_back(static_cast<uint8_t>(text.size()));
    PushOffset(e, DataOf(text));
    return Add(e, -1);
  }
  int Pause(int row, int column, uint8_t colour, exec::Ref prompt) {
    std::vector<uint8_t> e = Field(exec::kKindPauseField, row, column, 0,
                                   colour, 0, kNoItem, kNoItem, kNoItem, -1);
    Push16(e, prompt);
    return Add(e, -1);
  }
  int Point(int row, int column, uint16_t flags, uint8_t colour,
            uint8_t highlight, int group, uint8_t height, uint8_t width,
            exec::Ref back = kNoItem) {
    std::vector<uint8_t> e =
        Field(exec::kKindPointField, row, column, flags, colour, highlight,
              kNoItem, kNoItem, back, group);
    Push16(e, kNoItem);
    e.push_back(height);
    e.push_back(width);
    return Add(e, group);
  }
  int TextBox(int row, int column, uint16_t flags, uint8_t colour,
              uint8_t highlight, exec::Ref picture, exec::Ref variable,
              uint8_t height, uint8_t width) {
    std::vector<uint8_t> e =
        Field(exec::kKindTextBoxField, row, column, flags, colour, highlight,
              kNoItem, picture, kNoItem, -1);
    Push16(e, variable);
    e.push_back(height);
    e.push_back(width);
    return Add(e, -1);
  }
  int Paint(int row, int column, uint8_t colour, uint8_t height, uint8_t width,
            uint8_t display = 0, int group = -1) {
    std::vector<uint8_t> e =
        Prefix(exec::kKindPaintArea, row, column, colour, display, 0, group);
    e.push_back(height);
    e.push_back(width);
    return Add(e, group);
  }

  // Appends the header and the elements; returns the header's item.
  exec::Op Emit() {
    uint16_t header = static_cast<uint16_t>(b_.TableSize());
    std::vector<uint16_t> at;
    uint16_t next = static_cast<uint16_t>(header + kHeaderSize);
    for (const Pending& p : elements_) {
      at.push_back(next);
      next = static_cast<uint16_t>(next + p.bytes.size());
    }
    std::vector<uint8_t> h = {exec::kKindScreen};
    Push16(h, flags);
    h.push_back(colour);
    h.push_back(0);
    h.push_back(height);
    h.push_back(width);
    Push16(h, top);
    Push16(h, left);
    Push16(h, help);
    h.push_back(border);
    Push16(h, static_cast<uint16_t>(elements_.size()));
    b_.Raw(h);
    for (Pending& p : elements_) {
      if (p.group >= 0) values::Put16(&p.bytes[kElementGroup], at[p.group]);
      b_.Raw(p.bytes);
    }
    indexes_ = at;
    return exec::Op(header);
  }
  // The item index of an element, after Emit.
  exec::Op Index(int element) const { return exec::Op(indexes_.at(element)); }

 private:
  struct Pending {
    std::vector<uint8_t> bytes;
    int group;
  };
  static void Push16(std::vector<uint8_t>& e, uint16_t v) {
    e.push_back(static_cast<uint8_t>(v));
    e.push_back(static_cast<uint8_t>(v >> 8));
  }
  static void Push16(std::vector<uint8_t>& e, exec::Ref r) {
    Push16(e, r.index());
  }
  static void PushOffset(std::vector<uint8_t>& e, uint32_t offset) {
    uint8_t p[3];
    values::Put24(p, offset);
    e.insert(e.end(), p, p + 3);
  }
  uint32_t DataOf(std::string_view text) {
    return b_.Data(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  static std::vector<uint8_t> Prefix(uint8_t kind, int row, int column,
                                     uint8_t colour, uint8_t display,
                                     uint8_t behaviour, int) {
    return {kind,
            display,
            behaviour,
            colour,
            0,
            static_cast<uint8_t>(row),
            static_cast<uint8_t>(column),
            0xFF,
            0xFF};
  }
  static std::vector<uint8_t> Field(uint8_t kind, int row, int column,
                                    uint16_t flags, uint8_t colour,
                                    uint8_t highlight, exec::Ref help,
                                    exec::Ref picture, exec::Ref back,
                                    int group) {
    std::vector<uint8_t> e =
        Prefix(kind, row, column, colour, static_cast<uint8_t>(flags),
               static_cast<uint8_t>(flags >> 8), group);
    e.push_back(highlight);
    e.push_back(0);
    Push16(e, help);
    Push16(e, picture);
    Push16(e, back);
    return e;
  }
  int Add(std::vector<uint8_t> bytes, int group) {
    elements_.push_back(Pending{std::move(bytes), group});
    return static_cast<int>(elements_.size()) - 1;
  }

  exec::TableBuilder& b_;
  std::vector<Pending> elements_;
  std::vector<uint16_t> indexes_;
};

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    vt::Install();
    ResetVideo();
    exec::Reset();
    exec::GetExecHooks() = exec::ExecHooks{};
    core::ClearError();
    ResetScreens();
    InstallScreenHooks();
    exec::TableBuilder g(exec::TableBuilder::Scope::kGlobal);
    global_ = Finish(g);
    exec::SetGlobal(global_.table(), global_.area());
  }
  void TearDown() override {
    ResetScreens();
    values::GetValueHooks().field_on_open_screen = nullptr;
    values::GetValueHooks().write_field = nullptr;
    values::GetValueHooks().read_field = nullptr;
    exec::GetExecHooks() = exec::ExecHooks{};
    ResetVideo();
    vt::Uninstall();
    platform::fakeclock::Uninstall();
  }

  static exec::Declarations Finish(exec::TableBuilder& b) {
    exec::Declarations d;
    EXPECT_TRUE(b.Finish(&d)) << b.error();
    return d;
  }
  // Finishes a local table and makes it the current pair, as if its
  // procedure were running.
  const exec::Declarations& Use(exec::TableBuilder& b) {
    locals_.push_back(Finish(b));
    exec::SetCurrent(locals_.back().table(), locals_.back().area());
    return locals_.back();
  }

  // What the screen holds (the buffer, not the terminal).
  static std::string Chars(int row, int column, int count) {
    std::string s(static_cast<size_t>(count), '?');
    read_chars(row, column, count, reinterpret_cast<uint8_t*>(s.data()));
    return s;
  }
  static std::string Row(int row) { return Chars(row, 1, kColumns); }
  static void Fill(uint8_t ch, uint8_t attribute) {
    std::string line(kColumns, static_cast<char>(ch));
    for (int r = 1; r <= kRows; ++r) put_cells(line, r, 1, attribute, SET_ATTR);
  }
  // Values of items of the current table.
  static std::string Text(exec::Op item) {
    return values::AsText(exec::Resolve(item, exec::Access::kRead));
  }
  static int32_t Number(exec::Op item) {
    return values::AsLong(exec::Resolve(item, exec::Access::kRead));
  }
  static void SetNumber(exec::Op item, int32_t v) {
    values::Operand d = exec::Resolve(item, exec::Access::kWrite);
    values::Convert(values::LongTemp(v), d);
  }
  static void SetText(exec::Op item, std::string_view text) {
    values::Operand d = exec::Resolve(item, exec::Access::kWrite);
    values::Convert(values::StringTemp(text), d);
  }
  // The keys that ACCEPT will read, then ACCEPT; the field it completed.
  static int32_t AcceptWith(std::initializer_list<uint16_t> keys) {
    vt::PushKeys(keys);
    return Accept();
  }
  static int32_t Pop() { return exec::PopLong(); }

  exec::Declarations global_;
  std::vector<exec::Declarations> locals_;
};

// A key code for each character of a text.
inline std::vector<uint16_t> Typed(std::string_view text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(static_cast<uint8_t>(c));
  return keys;
}
inline void PushTyped(std::string_view text) {
  for (uint16_t k : Typed(text)) vt::PushKey(k);
}

}  // namespace korvel::screen

#endif  // KORVEL_TESTS_SCREEN_SCREEN_FIXTURE_H_
