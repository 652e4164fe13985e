/*
 * Checks the bytes that ScreenBuilder writes into a declaration table, without opening a screen.
 * Adding an element gives back a number; Emit then writes the header and elements into the
 * TableBuilder, and Finish yields the items and data that are compared with bytes written out by
 * hand. Index turns an element number into its place in the table, so the tests call it after
 * Emit. The last test covers refusals, where one bad element spoils the whole screen and nothing
 * is emitted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

using exec::kNoItem;
using exec::TableBuilder;

// The raw value of an Op serves as a byte offset into the items. The caller has to keep offset
// plus n within the table.
std::vector<uint8_t> ItemBytes(const exec::Declarations& d, exec::Op item,
                               size_t n) {
  return std::vector<uint8_t>(d.items().begin() + item.raw(),
                              d.items().begin() + item.raw() + n);
}

TEST(ScreenBuilder, CompressedTextPieces) {
  // A run is packed as the marker 0xFF, the byte and the count, so 25 becomes 0x19.
  EXPECT_EQ(screen::Run(0xCD, 25), std::string("\xFF\xCD\x19"));
  // The transparent filler is a zero byte, so the expected string needs its length of 5.
  EXPECT_EQ(BoxLine(kBoxVertical, kTransparent, 25, kBoxVertical),
            std::string("\xBA\xFF\x00\x19\xBA", 5));
  // 6 is the packed length: A, B, the three bytes of the run and Z, which expand to three dashes
  // between the letters.
  EXPECT_EQ(ExpandText(reinterpret_cast<const uint8_t*>("AB\xFF-\x03Z"), 6),
            "AB---Z");
}

// Each element kind laid out byte by byte, with references to items made
// before (a picture, a variable) and after (a label) the screen.
TEST(ScreenBuilder, EveryElementKindIsLaidOutAsTheEngineReadsIt) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  exec::Op picture = b.Picture(values::StringPicture(5));
  exec::Op variable = b.StringVar(5);
  // Stands for an item that does not exist yet. The screen refers to it in several places, and
  // Define fills them in once the target is made.
  exec::Label later = b.Later();
  ScreenBuilder s(b);
  s.height = 10;
  s.width = 30;
  s.colour = 0x4F;
  s.top = later;
  // The group is added first because its members are given its number.
  int group = s.Group(3, 4, 5, 2, 1, 10, later, 2, 3, 2);
  // Braced initialisers are evaluated left to right, so the elements are added in the order
  // listed.
  int elements[] = {
      s.Paint(2, 3, 0x70, 4, 20, kShowKeepChars),
      s.Text(1, 2, 0x4F, "Hi"),
      s.String(3, 4, 0x07, 12, kShowInherit, group),
      s.Pictured(3, 18, 0x07, picture, 0, group),
      s.Entry(5, 6, 0x0108 /* required, bright */, 0x4F, 0x70, picture,
              variable, later),
      s.Menu(6, 7, kMenuWrap, 0x30, 0x70, kNoItem, variable, 1),
      s.Item(7, 8, 0x31, 0x70, "Quit", 0, later),
      s.Pause(8, 9, 0x4F, later),
      s.Point(3, 4, kPointWrap | kShowHighlightReverse, 0, 0, group, 1, 28),
      s.TextBox(9, 2, kFieldUpperCase, 0x4F, 0x70, kNoItem, variable, 2, 10),
      s.ValueItem(10, 3, 0x31, 0x70, 6),
  };
  exec::Op header = s.Emit();
  ASSERT_TRUE(s.ok()) << s.error();
  // Made after Emit, so every use of the label in the screen is a true forward reference.
  exec::Op target = b.ShortConst(4);
  b.Define(later, target);
  exec::Declarations d;
  ASSERT_TRUE(b.Finish(&d)) << b.error();

  // References are 16 bits wide, low byte first. The expected bytes are worked out from the real
  // offsets, so the tables below do not depend on where items land.
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  const uint8_t P0 = lo(picture.raw()), P1 = hi(picture.raw());
  const uint8_t V0 = lo(variable.raw()), V1 = hi(variable.raw());
  const uint8_t T0 = lo(target.raw()), T1 = hi(target.raw());
  const exec::Op g = s.Index(group);
  const uint8_t G0 = lo(g.raw()), G1 = hi(g.raw());

  // The closing 12, 0 is the element count, low byte first: the group and the eleven entries of
  // the array.
  EXPECT_EQ(ItemBytes(d, header, kHeaderSize),
            (std::vector<uint8_t>{0x31, 0x40, 0x00, 0x4F, 0x00, 10, 30, T0, T1,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0}));
  // The group was the first element added, so it follows the header directly.
  EXPECT_EQ(g.raw(), header.raw() + kHeaderSize);

  // Constant texts point into the data area; read them back.
  auto text_at = [&](const uint8_t* e, size_t length_at, size_t offset_at) {
    // The element holds a 24-bit offset into the data area and a one-byte length.
    const uint8_t* t = d.data().data() + values::Get24(e + offset_at);
    return std::string(reinterpret_cast<const char*>(t), e[length_at]);
  };
  struct Case {
    const char* name;
    int element;
    std::vector<uint8_t> bytes;
  };
  // Absent references read 0xFF, 0xFF, and flags are stored low byte first, so 0x0108 shows as
  // 0x08, 0x01. The point field was given no variable of its own; its T0, T1 come from the index
  // of its group. Elements 1 and 6 are checked after the loop because they carry text offsets.
  const std::vector<Case> cases = {
      {"repeat group",
       group,
       {0x09, 0x41, 0, 0, 0, 3, 4, 5, 2, 1, 10, T0, T1, 2, 0, 3, 0, 2, 0}},
      {"paint area",
       elements[0],
       {0x36, 0x10, 0, 0x70, 0, 2, 3, 0xFF, 0xFF, 4, 20}},
      {"string display variable",
       elements[2],
       {0x0B, 0x01, 0, 0x07, 0, 3, 4, G0, G1, 12}},
      {"pictured string",
       elements[3],
       {0x0C, 0, 0, 0x07, 0, 3, 18, G0, G1, P0, P1}},
      {"entry field",
       elements[4],
       {0x32, 0x08, 0x01, 0x4F, 0, 5, 6, 0xFF, 0xFF, 0x70, 0, 0xFF, 0xFF, P0,
        P1, T0, T1, V0, V1}},
      {"menu field", elements[5], {0x33, 0,    0x01, 0x30, 0,    6,    7,
                                   0xFF, 0xFF, 0x70, 0,    0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, V0,   V1,   1,    0}},
      {"pause field",
       elements[7],
       {0x34, 0, 0, 0x4F, 0, 8, 9, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, T0, T1}},
      {"point field with its group's index variable",
       elements[8],
       {0x35, 0x40, 0x01, 0,    0,    3,    4,  G0, G1, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, T0, T1, 1,  28}},
      {"text box field", elements[9], {0x37, 0,    0x02, 0x4F, 0,    9,    2,
                                       0xFF, 0xFF, 0x70, 0,    0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, V0,   V1,   2,    10}},
      {"value item",
       elements[10],
       {0x38, 0, 0, 0x31, 0, 10, 3, 0xFF, 0xFF, 0x70, 0, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Element kinds differ in size, from 10 bytes for a string to 21 for a menu, so each case's
    // own list sets how much is compared.
    EXPECT_EQ(ItemBytes(d, s.Index(c.element), c.bytes.size()), c.bytes);
  }
  const uint8_t* text = d.items().data() + s.Index(elements[1]).raw();
  // Stops at the length byte, 2 for "Hi"; the offset after it is checked by reading the text back.
  EXPECT_EQ(
      ItemBytes(d, s.Index(elements[1]), 10),
      (std::vector<uint8_t>{0x0B, 0x20, 0, 0x4F, 0, 1, 2, 0xFF, 0xFF, 2}));
  EXPECT_EQ(text_at(text, kStringLengthAt, kStringTextAt), "Hi");
  const uint8_t* item = d.items().data() + s.Index(elements[6]).raw();
  EXPECT_EQ(ItemBytes(d, s.Index(elements[6]), 20),
            (std::vector<uint8_t>{0x0A, 0x20, 0,    0x31, 0,    7,    8,
                                  0xFF, 0xFF, 0x70, 0,    0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, T0,   T1,   4}));
  EXPECT_EQ(text_at(item, kItemLength, kItemText), "Quit");
}

TEST(ScreenBuilder, ABoxIsThreeCompressedTextsAndAGroupForTheSides) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder s(b);
  // Box gives the number of its first element, and the others follow it: top line, group, side
  // line, bottom line.
  int top = s.Box(1, 1, 14, 27, 0x30);
  s.Emit();
  exec::Declarations d;
  ASSERT_TRUE(b.Finish(&d)) << b.error();
  // Of the 14 rows the top and bottom lines take two, so the group starts at row 2 and repeats
  // over 12 rows.
  const std::vector<uint8_t> group = {0x09, 0x41, 0,    0, 0, 2, 1, 12, 1, 1,
                                      1,    0xFF, 0xFF, 0, 0, 0, 0, 1,  0};
  EXPECT_EQ(ItemBytes(d, s.Index(top + 1), group.size()), group);
  const uint16_t g = s.Index(top + 1).raw();
  // The box is 27 wide, which leaves 27 - 2 = 25 (0x19) cells between the corners or sides.
  const std::vector<std::pair<int, std::string>> texts = {
      {top, std::string("\xC9\xFF\xCD\x19\xBB", 5)},
      {top + 2, std::string("\xBA\xFF\x00\x19\xBA", 5)},
      {top + 3, std::string("\xC8\xFF\xCD\x19\xBC", 5)}};
  // The side line is stored once, at row 2; the group repeats it down to row 13.
  const int rows[] = {1, 2, 14};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const uint8_t* e = d.items().data() + s.Index(texts[i].first).raw();
    EXPECT_EQ(e[0], exec::kKindStringElement);
    EXPECT_EQ(e[kElementFlags], kShowText | kShowCompressed);
    EXPECT_EQ(e[kElementRow], rows[i]);
    // Only the side line belongs to the group, and it names it by table offset, not by element
    // number.
    EXPECT_EQ(values::Get16(e + kElementGroup), i == 1 ? g : kNoItem);
    const uint8_t* t = d.data().data() + values::Get24(e + kStringTextAt);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t), e[kStringLengthAt]),
              texts[i].second);
  }
}

TEST(ScreenBuilder, RefusesAGroupThatIsNoGroupAndOverlongTexts) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*add)(ScreenBuilder& s);
  };
  const Case cases[] = {
      {"group number of a text",
       [](ScreenBuilder& s) {
         // The number is that of a real element, but a text cannot act as a group.
         int t = s.Text(1, 1, 7, "x");
         s.String(2, 1, 7, 3, 0, t);
       }},
      {"group number not added yet",
       [](ScreenBuilder& s) { s.Point(1, 1, 0, 7, 7, 4, 1, 5); }},
      {"text of 256 bytes",
       [](ScreenBuilder& s) { s.Text(1, 1, 7, std::string(256, 'x')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableBuilder b(TableBuilder::Scope::kLocal);
    ScreenBuilder s(b);
    c.add(s);
    EXPECT_FALSE(s.ok());
    // This text is valid in itself. It gets -1 because the builder stays failed after the first
    // refusal.
    EXPECT_EQ(s.Text(3, 1, 7, "later"), -1);
    // Taken just before Emit, to show that a failed builder adds no partial screen to the table.
    size_t before = b.TableSize();
    EXPECT_EQ(s.Emit(), exec::Op(kNoItem));
    EXPECT_EQ(b.TableSize(), before);
  }
}

}  // namespace
}  // namespace korvel::screen
