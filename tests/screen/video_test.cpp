/*
 * Tests the lowest level of the text screen: writing and reading cells, saved rectangles, frames,
 * colours, scrolling, sound, the screen saver and the wait for a key. Writes go to a buffer of 25
 * rows by 80 columns counted from 1, and Present carries the changes on to the terminal. So Chars,
 * Attrs and read_attr check the buffer, while the vt functions check what the terminal was given.
 * Buffer, colour override, current position and adapter are global state, which the fixture resets
 * around its tests. Tests of the cursor, sound or key wait open the display first. The last test
 * does without the fixture and runs on a real pseudo-terminal in a child process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

namespace vt = platform::virtualterm;

// Runs a test on a virtual terminal and a fake clock, so that waits pass without real time and
// their length can be checked exactly.
class Video : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fakeclock::Install(
        platform::DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    vt::Install();
    // Some tests leave a colour override or the monochrome adapter behind. Without this reset the
    // next test would start with them, and its expected attributes and cursor shapes would be
    // wrong.
    ResetVideo();
  }
  // Undoes SetUp in reverse order, resetting the video state while the virtual terminal is still
  // installed.
  void TearDown() override {
    ResetVideo();
    vt::Uninstall();
    platform::fakeclock::Uninstall();
  }
  static std::string Chars(int row, int column, int count) {
    // Cells that read_chars failed to fill would show up as '?' in a failed comparison. The buffer
    // must hold count bytes, as read_chars writes straight into it.
    std::string s(count, '?');
    read_chars(row, column, count, reinterpret_cast<uint8_t*>(s.data()));
    return s;
  }
  // Reads one attribute at a time, in step with Chars, so that a case can compare the characters
  // and colours of the same columns.
  static std::vector<uint8_t> Attrs(int row, int column, int count) {
    std::vector<uint8_t> a;
    for (int i = 0; i < count; ++i) a.push_back(read_attr(row, column + i));
    return a;
  }
  // Writes from column 1 and sets the colour too. It touches just as many columns as the text has,
  // so a test that needs a full row passes 80 characters.
  static void Fill(int row, std::string_view text, uint8_t attr) {
    put_cells(text, row, 1, attr, SET_ATTR);
  }
};

// Row 1 holds "abcdefghij" in 0x1E; each case writes from column 3.
struct CellsCase {
  const char* name;
  // A std::string, as several sources hold a 0 byte. Those are built with an explicit length,
  // because a plain literal would end at the first 0. With CELLS the source is pairs of character
  // and attribute, so 6 bytes make 3 cells.
  std::string source;
  // Counts cells, not bytes. 0 means the text's length, except with CELLS, where it writes
  // nothing.
  int count;
  uint8_t attr;
  uint16_t flags;
  std::string chars;  // columns 1..10 afterwards
  std::vector<uint8_t> attrs;
};

// An attribute holds the foreground in bits 0-2, its brightness in bit 3, the background in bits
// 4-6 and blink in bit 7. REVERSE swaps the two colours and leaves brightness and blink in place:
// 0x4F becomes 0x7C. BRIGHT and BLINK come before it, so 0x17 goes through 0x1F and 0x9F to 0xF9.
TEST_F(Video, PutCellsFlags) {
  // The attribute the row starts with; an o in the expected lists marks a cell whose colour must
  // not change. Reversed, it gives the 0x69 of the case without SET_ATTR.
  const uint8_t o = 0x1E;
  // A 0 byte means different things by flag. In plain text it ends the characters, but the colour
  // still runs on to the count; the pad flags fill that rest with blanks or the last character.
  // SKIP_NUL leaves just that cell alone, colour included. In CELLS a 0 keeps the character but
  // takes the attribute, and the cells after it are still written. KEEP_BACKGROUND alone joins the
  // given foreground and blink to the screen's background: 0xCA over 0x1E gives 0x9A.
  const std::vector<CellsCase> cases = {
      {"text keeps the screen's colours",
       "XYZ",
       3,
       0x4F,
       0,
       "abXYZfghij",
       {o, o, o, o, o, o, o, o, o, o}},
      {"SET_ATTR",
       "XYZ",
       3,
       0x4F,
       SET_ATTR,
       "abXYZfghij",
       {o, o, 0x4F, 0x4F, 0x4F, o, o, o, o, o}},
      {"REVERSE of the given",
       "X",
       1,
       0x4F,
       SET_ATTR | REVERSE,
       "abXdefghij",
       {o, o, 0x7C, o, o, o, o, o, o, o}},
      {"REVERSE of the screen's",
       "X",
       1,
       0x4F,
       REVERSE,
       "abXdefghij",
       {o, o, 0x69, o, o, o, o, o, o, o}},
      {"BRIGHT",
       "X",
       1,
       0x47,
       SET_ATTR | BRIGHT,
       "abXdefghij",
       {o, o, 0x4F, o, o, o, o, o, o, o}},
      {"BLINK",
       "X",
       1,
       0x47,
       SET_ATTR | BLINK,
       "abXdefghij",
       {o, o, 0xC7, o, o, o, o, o, o, o}},
      {"BRIGHT, BLINK, then REVERSE",
       "X",
       1,
       0x17,
       SET_ATTR | BRIGHT | BLINK | REVERSE,
       "abXdefghij",
       {o, o, 0xF9, o, o, o, o, o, o, o}},
      {"SKIP_NUL leaves the cell and goes on",
       std::string("X\0Z", 3),
       3,
       0x4F,
       SET_ATTR | SKIP_NUL,
       "abXdZfghij",
       {o, o, 0x4F, o, 0x4F, o, o, o, o, o}},
      {"a 0 keeps the screen's characters to the end, colours applied",
       std::string("X\0Z", 3),
       4,
       0x4F,
       SET_ATTR,
       "abXdefghij",
       {o, o, 0x4F, 0x4F, 0x4F, 0x4F, o, o, o, o}},
      {"PAD_BLANK",
       std::string("X\0Z", 3),
       5,
       0x4F,
       SET_ATTR | PAD_BLANK,
       "abX    hij",
       {o, o, 0x4F, 0x4F, 0x4F, 0x4F, 0x4F, o, o, o}},
      {"PAD_REPEAT",
       std::string("XY\0", 3),
       5,
       0x4F,
       PAD_REPEAT,
       "abXYYYYhij",
       {o, o, o, o, o, o, o, o, o, o}},
      {"KEEP_BACKGROUND takes the screen's background",
       "X",
       1,
       0xCA,
       KEEP_BACKGROUND,
       "abXdefghij",
       {o, o, 0x9A, o, o, o, o, o, o, o}},
      {"KEEP_BACKGROUND with SET_ATTR writes background 0",
       "X",
       1,
       0x4A,
       KEEP_BACKGROUND | SET_ATTR,
       "abXdefghij",
       {o, o, 0x0A, o, o, o, o, o, o, o}},
      {"CELLS take their own attributes",
       std::string("X\x4F\0\x70Z\x2E", 6),
       3,
       0x07,
       CELLS,
       "abXdZfghij",
       {o, o, 0x4F, 0x70, 0x2E, o, o, o, o, o}},
      {"CELLS with SKIP_NUL",
       std::string("X\x4F\0\x70Z\x2E", 6),
       3,
       0x07,
       CELLS | SKIP_NUL,
       "abXdZfghij",
       {o, o, 0x4F, o, 0x2E, o, o, o, o, o}},
      {"CELLS with count 0 write nothing",
       std::string("X\x4F", 2),
       0,
       0x07,
       CELLS,
       "abcdefghij",
       {o, o, o, o, o, o, o, o, o, o}},
      {"count 0 is the text's length",
       "XY",
       0,
       0x4F,
       SET_ATTR,
       "abXYefghij",
       {o, o, 0x4F, 0x4F, o, o, o, o, o, o}},
      {"an empty text only lays the colour",
       "",
       4,
       0x70,
       SET_ATTR,
       "abcdefghij",
       {o, o, 0x70, 0x70, 0x70, 0x70, o, o, o, o}},
  };
  for (const CellsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts characters and colours of columns 1 to 10 back, so that no case sees what the one
    // before it wrote.
    Fill(1, "abcdefghij", o);
    std::string source = c.source;
    source.push_back('\0');  // count 0 reads to here
    put_cells(reinterpret_cast<const uint8_t*>(source.data()), 1, 3, c.count,
              c.attr, c.flags);
    // Ten columns are compared although the write starts at column 3, so a write too far to the
    // left or right fails as well.
    EXPECT_EQ(Chars(1, 1, 10), c.chars);
    EXPECT_EQ(Attrs(1, 1, 10), c.attrs);
  }
}

// A start outside the screen writes nothing at all, even where the count would reach into it, as
// from column 0. A start inside is cut at column 80 and does not wrap: 5 cells from column 79
// change 2, and 200 from row 25, column 1 change 80.
TEST_F(Video, PutCellsClipsAtTheScreensEdges) {
  struct Clip {
    int row, column, count;
    int written;  // cells changed
  };
  for (const Clip& c : {Clip{5, 79, 5, 2}, Clip{5, 80, 3, 1}, Clip{26, 1, 5, 0},
                        Clip{0, 1, 5, 0}, Clip{5, 0, 5, 0}, Clip{5, 81, 1, 0},
                        Clip{25, 1, 200, 80}, Clip{1, 1, -3, 0}}) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column
                                    << " count " << c.count);
    // Takes away the x's of the previous case, which would otherwise be counted again.
    ResetVideo();
    std::string xs(200, 'x');
    put_cells(reinterpret_cast<const uint8_t*>(xs.data()), c.row, c.column,
              c.count, 0x07, 0);
    // Counts over the whole screen and not just the target row, so that cells spilled into another
    // row are found.
    int written = 0;
    for (int r = 1; r <= kRows; ++r) {
      std::string row = Chars(r, 1, kColumns);
      written += static_cast<int>(std::count(row.begin(), row.end(), 'x'));
    }
    EXPECT_EQ(written, c.written);
  }
}

// Most coloured backgrounds turn black with the brightness and blink kept: 0x9E becomes 0x8F. A
// black foreground on a colour becomes reverse video (0x10 to 0x70), and equal colours stay
// invisible (0x11 to 0x00). Foreground 1 on black is left as it is.
TEST_F(Video, MonochromeMapping) {
  struct Map {
    uint8_t in, out;
  };
  const Map maps[] = {{0x1F, 0x0F}, {0x70, 0x70}, {0x11, 0x00}, {0x01, 0x01},
                      {0x9E, 0x8F}, {0x09, 0x09}, {0x07, 0x07}, {0x17, 0x07},
                      {0x71, 0x70}, {0x10, 0x70}, {0x00, 0x00}, {0x7F, 0x78},
                      {0x4E, 0x0F}, {0xF0, 0xF0}};
  // Must come before SetMonochrome, while the fixture's colour adapter is still in force.
  EXPECT_EQ(to_mono(0x1F), 0x1F);  // a colour display maps nothing
  SetMonochrome(true);
  EXPECT_EQ(AdapterFlags(), kAdapterMonochrome | kAdapterMapMono);
  for (const Map& m : maps) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << int(m.in));
    EXPECT_EQ(to_mono(m.in), m.out);
  }
  // put_cells maps what it writes.
  put_cells("A", 1, 1, 0x1F, SET_ATTR);
  EXPECT_EQ(read_attr(1, 1), 0x0F);
}

// Row r is filled with letter 'a' + r and attribute r, so a cell tells which row it came from: row
// 2 holds 'c' in colour 2.
TEST_F(Video, SavedRectanglesComeBackWithTheCursor) {
  for (int r = 1; r <= kRows; ++r) Fill(r, std::string(80, 'a' + r % 26), r);
  set_cursor(7, 9);
  set_cursor_shape(ShapeOf(CursorKind::kInsert));
  std::vector<uint8_t> image(SavedRectSize(2, 3, 4, 5));
  // A header of 9 bytes, then a character and an attribute for each cell: 9 + 40 = 49.
  ASSERT_EQ(image.size(), 9u + 4 * 5 * 2);
  save_rect(2, 3, 4, 5, image.data());
  EXPECT_EQ(image[kRectTop], 2);
  EXPECT_EQ(image[kRectLeft], 3);
  EXPECT_EQ(image[kRectRows], 4);
  EXPECT_EQ(image[kRectColumns], 5);
  // The header counts the cursor from 0, row in the high byte: row 7, column 9 is stored as 6 and
  // 8. The shape below is stored the same way, start line first.
  EXPECT_EQ(values::Get16(&image[kRectCursor]), (6 << 8) | 8);
  EXPECT_EQ(values::Get16(&image[kRectShape]), (4 << 8) | 7);
  EXPECT_EQ(image[kRectCells], 'c');
  EXPECT_EQ(image[kRectCells + 1], 2);
  std::string before = Chars(3, 1, 10);
  // Clears the screen and changes both cursor position and shape, so that the checks below can
  // pass only through restore_rect.
  ClearArea(1, 1, std::nullopt, std::nullopt);
  set_cursor(1, 1);
  set_cursor_shape(ShapeOf(CursorKind::kHidden));
  restore_rect(image.data());
  // Only columns 3 to 7 come back; the blanks on both sides show that the restore stays inside the
  // saved rectangle.
  EXPECT_EQ(Chars(3, 1, 10), "  ddddd   ");
  EXPECT_EQ(before, "dddddddddd");
  EXPECT_EQ(Attrs(5, 3, 5), std::vector<uint8_t>(5, 5));
  EXPECT_EQ(CursorRow(), 7);
  EXPECT_EQ(CursorColumn(), 9);
  EXPECT_EQ(CurrentCursorShape(), ShapeOf(CursorKind::kInsert));
}

// A height or width of 0 means up to the screen's edge, and a larger one is cut there. From column
// 70, 20 columns become 11, as column 70 itself counts.
TEST_F(Video, SavedRectangleDefaultsAndEdges) {
  EXPECT_EQ(SavedRectSize(0, 0, 0, 0), kFullScreenImage);
  EXPECT_EQ(kFullScreenImage, 4009u);
  EXPECT_EQ(SavedRectSize(20, 1, 0, 0), 9u + 6 * 80 * 2);   // to row 25
  EXPECT_EQ(SavedRectSize(1, 70, 1, 20), 9u + 1 * 11 * 2);  // cut at 80
  EXPECT_EQ(SavedRectSize(24, 1, 5, 1), 9u + 2 * 1 * 2);    // cut at 25
}

// An image remembers the kind of adapter it was taken on. The colour image is mapped on restoring,
// 0x1F to 0x0F. The second was taken after the switch and goes back untouched, although it holds
// 0x1F too, since SetMonochrome does not change cells already in the buffer.
TEST_F(Video, RestoringAColourImageOnAMappedDisplayMapsIt) {
  Fill(1, "ab", 0x1F);
  std::vector<uint8_t> colour(SavedRectSize(1, 1, 1, 2));
  save_rect(1, 1, 1, 2, colour.data());
  SetMonochrome(true);
  std::vector<uint8_t> mono(SavedRectSize(1, 1, 1, 2));
  save_rect(1, 1, 1, 2, mono.data());
  restore_rect(colour.data());
  EXPECT_EQ(read_attr(1, 1), 0x0F);
  put_cells("cd", 1, 1, 0x70, SET_ATTR);
  restore_rect(mono.data());  // taken on this adapter: as it was
  EXPECT_EQ(read_attr(1, 1), 0x1F);
}

// segment_is_blank gives 0 for blanks, 1 where it meets a character above the space and -1 for one
// below it, such as the 0x01 in row 3. Cells outside the screen count as blank, so row 26 and a
// count running past column 80 give 0.
TEST_F(Video, ReadingTheScreen) {
  Fill(2, "   ab", 0x1E);
  put_cells(std::string_view("\x01", 1), 3, 3, 0x07, 0);
  struct Blank {
    int row, column, count, result;
  };
  for (const Blank& b :
       {Blank{2, 1, 3, 0}, Blank{2, 1, 4, 1}, Blank{3, 1, 5, -1},
        Blank{26, 1, 5, 0}, Blank{2, 79, 10, 0}}) {
    SCOPED_TRACE(testing::Message()
                 << b.row << "," << b.column << " x" << b.count);
    EXPECT_EQ(segment_is_blank(b.row, b.column, b.count), b.result);
  }
  EXPECT_EQ(Chars(2, 78, 5), "     ");  // past column 80: spaces
  EXPECT_EQ(Chars(2, 4, 2), "ab");
  EXPECT_EQ(read_attr(2, 4), 0x1E);
  EXPECT_EQ(read_attr(0, 4), 0);
}

// The same kind of cursor has other start and end lines on each adapter, so a shape should be
// asked for after the adapter is set.
TEST_F(Video, CursorShapesFollowTheAdapter) {
  EXPECT_EQ(ShapeOf(CursorKind::kNormal), (CursorShape{6, 7}));
  EXPECT_EQ(ShapeOf(CursorKind::kInsert), (CursorShape{4, 7}));
  EXPECT_EQ(ShapeOf(CursorKind::kBlock), (CursorShape{1, 7}));
  EXPECT_EQ(ShapeOf(CursorKind::kHidden).start, 0x2F);
  SetMonochrome(true);
  EXPECT_EQ(ShapeOf(CursorKind::kNormal), (CursorShape{11, 13}));
  EXPECT_EQ(ShapeOf(CursorKind::kInsert), (CursorShape{5, 13}));
  EXPECT_EQ(ShapeOf(CursorKind::kBlock), (CursorShape{2, 11}));
}

TEST_F(Video, TheTerminalShowsTheCursorShapes) {
  ASSERT_TRUE(OpenDisplay());
  struct Shown {
    CursorKind kind;
    platform::CursorStyle style;
  };
  for (const Shown& s :
       {Shown{CursorKind::kNormal, platform::CursorStyle::kUnderline},
        Shown{CursorKind::kInsert, platform::CursorStyle::kHalfBlock},
        Shown{CursorKind::kBlock, platform::CursorStyle::kBlock},
        Shown{CursorKind::kHidden, platform::CursorStyle::kHidden}}) {
    // Position and shape reach the terminal at the next Present, not when they are set.
    set_cursor(5, 10);
    set_cursor_shape(ShapeOf(s.kind));
    Present();
    EXPECT_EQ(vt::Cursor(), s.style);
  }
  EXPECT_EQ(vt::CursorRow(), 5);
  EXPECT_EQ(vt::CursorColumn(), 10);
  // The previous case hid the cursor. PlaceCursor with a column shows it again in its normal
  // shape; without a column it hides it.
  PlaceCursor(12, 40);
  Present();
  EXPECT_EQ(vt::Cursor(), platform::CursorStyle::kUnderline);
  EXPECT_EQ(vt::CursorRow(), 12);
  PlaceCursor(12, std::nullopt);
  Present();
  EXPECT_EQ(vt::Cursor(), platform::CursorStyle::kHidden);
}

// The expected characters of a frame of 4 rows and 6 columns at row 5, column 10, as code page 437
// bytes. The last dimension makes row 8 the bottom line.
struct FrameCase {
  const char* name;
  uint16_t style;
  const char* top;     // row 5, columns 10..15
  const char* middle;  // row 6
  const char* bottom;  // row 8
};

// The interior (0x4F) and the frame (0x1F) have different backgrounds, so half blocks stand just
// inside the vertical lines. With the interior kept, they are left out and the dots beneath stay.
TEST_F(Video, FrameLinesFollowTheStyle) {
  const FrameCase cases[] = {
      {"double", 0, "\xC9\xCD\xCD\xCD\xCD\xBB", "\xBA\xDD  \xDE\xBA",
       "\xC8\xCD\xCD\xCD\xCD\xBC"},
      {"single horizontal", kFrameSingleHorizontal, "\xD6\xC4\xC4\xC4\xC4\xB7",
       "\xBA\xDD  \xDE\xBA", "\xD3\xC4\xC4\xC4\xC4\xBD"},
      {"single vertical", kFrameSingleVertical, "\xD5\xCD\xCD\xCD\xCD\xB8",
       "\xB3\xDD  \xDE\xB3", "\xD4\xCD\xCD\xCD\xCD\xBE"},
      {"single", kFrameSingleHorizontal | kFrameSingleVertical,
       "\xDA\xC4\xC4\xC4\xC4\xBF", "\xB3\xDD  \xDE\xB3",
       "\xC0\xC4\xC4\xC4\xC4\xD9"},
      {"tees on top", kFrameTopTees, "\xCB\xCD\xCD\xCD\xCD\xCB",
       "\xBA\xDD  \xDE\xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"},
      {"single with tees",
       kFrameSingleHorizontal | kFrameSingleVertical | kFrameTopTees,
       "\xC2\xC4\xC4\xC4\xC4\xC2", "\xB3\xDD  \xDE\xB3",
       "\xC0\xC4\xC4\xC4\xC4\xD9"},
      {"interior kept", kFrameKeepInterior, "\xC9\xCD\xCD\xCD\xCD\xBB",
       "\xBA....\xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetVideo();
    for (int r = 1; r <= kRows; ++r) Fill(r, std::string(80, '.'), 0x07);
    // The image must be sized with the style that draw_frame gets, since the style decides how
    // much is saved: a shadow adds a row and a column, a backdrop needs nothing.
    std::vector<uint8_t> image(FrameImageSize(5, 10, 4, 6, c.style));
    draw_frame(5, 10, 4, 6, image.data(), 0x4F, 0x1F, "", c.style);
    EXPECT_EQ(Chars(5, 10, 6), c.top);
    EXPECT_EQ(Chars(6, 10, 6), c.middle);
    EXPECT_EQ(Chars(8, 10, 6), c.bottom);
    restore_rect(image.data());
    EXPECT_EQ(Chars(5, 10, 6), "......");
  }
}

// The frame covers rows 8 to 19 and columns 10 to 72, so its half blocks stand in columns 11 and
// 71.
TEST_F(Video, FrameColoursTitleAndHalfBlocks) {
  for (int r = 1; r <= kRows; ++r) Fill(r, std::string(80, '.'), 0x07);
  std::vector<uint8_t> image(FrameImageSize(8, 10, 12, 63, 0));
  draw_frame(8, 10, 12, 63, image.data(), 0x4F, 0x1F, "Program Halt", 0);
  EXPECT_EQ(read_attr(8, 10), 0x1F);   // frame
  EXPECT_EQ(read_attr(10, 12), 0x4F);  // interior
  // The half blocks: foreground the interior's background (4), background
  // the frame's (1).
  EXPECT_EQ(Chars(10, 11, 1), "\xDD");
  EXPECT_EQ(read_attr(10, 11), 0x14);
  EXPECT_EQ(Chars(10, 71, 1), "\xDE");
  // The title on row 9 from column 10 + (63 + 1 - 12) / 2 = 36, over the
  // interior's background.
  EXPECT_EQ(Chars(9, 36, 12), "Program Halt");
  EXPECT_EQ(Chars(9, 35, 1), " ");
  EXPECT_EQ(read_attr(9, 36), 0x4F);
  // Equal backgrounds: no half blocks.
  draw_frame(1, 1, 3, 10, nullptr, 0x1E, 0x1F, "", kFrameNoSave);
  EXPECT_EQ(Chars(2, 2, 1), " ");
}

// The second frame is drawn over the first. It still finds background 2, because
// kFrameKeepAttributes left the screen's 0x20 in place; with foreground 14 that gives 0x2E.
TEST_F(Video, FrameAttributeStyles) {
  Fill(5, std::string(80, '.'), 0x20);
  draw_frame(5, 1, 3, 10, nullptr, 0x4F, 0x1E, "", kFrameKeepAttributes);
  EXPECT_EQ(Chars(5, 1, 1), "\xC9");
  EXPECT_EQ(read_attr(5, 1), 0x20);  // the screen's colour stays
  draw_frame(5, 1, 3, 10, nullptr, 0x4F, 0x1E, "", kFrameKeepBackground);
  EXPECT_EQ(read_attr(5, 1), 0x2E);  // foreground given, background kept
}

TEST_F(Video, FrameShadowAndBackdrop) {
  for (int r = 1; r <= kRows; ++r) Fill(r, std::string(80, '.'), 0x1F);
  // The shadow takes one row below and one column to the right, so 5 by 7 cells are saved for a
  // window of 4 by 6. Without them the restore would leave the shadow on the screen.
  size_t with_shadow = FrameImageSize(5, 10, 4, 6, kFrameShadow);
  EXPECT_EQ(with_shadow, SavedRectSize(5, 10, 5, 7));
  std::vector<uint8_t> image(with_shadow);
  draw_frame(5, 10, 4, 6, image.data(), 0x4F, 0x4F, "", kFrameShadow);
  // Right of the window from its second row; under it from its second
  // column: characters kept, colour 0x08.
  EXPECT_EQ(read_attr(5, 16), 0x1F);
  EXPECT_EQ(read_attr(6, 16), 0x08);
  EXPECT_EQ(read_attr(9, 16), 0x08);
  EXPECT_EQ(read_attr(9, 10), 0x1F);
  EXPECT_EQ(read_attr(9, 11), 0x08);
  EXPECT_EQ(Chars(9, 11, 6), "......");
  restore_rect(image.data());
  EXPECT_EQ(Attrs(9, 10, 7), std::vector<uint8_t>(7, 0x1F));
  // On a mapped display the shadow is a shade.
  SetMonochrome(true);
  draw_frame(5, 10, 4, 6, nullptr, 0x70, 0x70, "", kFrameShadow | kFrameNoSave);
  EXPECT_EQ(Chars(9, 11, 6), std::string(6, '\xB0'));
  EXPECT_EQ(read_attr(9, 11), 0x07);
  // The backdrop fills the whole screen and saves nothing.
  EXPECT_EQ(FrameImageSize(5, 10, 4, 6, kFrameBackdrop), 0u);
  draw_frame(5, 10, 4, 6, nullptr, 0x70, 0x70, "", kFrameBackdrop);
  EXPECT_EQ(Chars(25, 1, 3), "\xB1\xB1\xB1");
  EXPECT_EQ(read_attr(25, 1), 0x07);
}

// The override packs background and foreground into one attribute: 1 and 14 give 0x1E. While it is
// active, NormalColour returns it whatever it is given. Leaving out all three arguments ends it.
TEST_F(Video, ColourOverride) {
  SetColors(14, 1, std::nullopt);
  EXPECT_TRUE(OverrideActive());
  EXPECT_EQ(OverrideAttribute(), 0x1E);
  EXPECT_EQ(NormalColour(0x70), 0x1E);
  // Highlights swap foreground and background, intensity kept.
  EXPECT_EQ(HighlightColour(0x07), 0x69);
  SetColors(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(OverrideActive());
  EXPECT_EQ(NormalColour(0x70), 0x70);
  EXPECT_EQ(HighlightColour(0x07), 0x07);
  struct Colours {
    std::optional<int32_t> fg, bg;
    uint8_t attr;
  };
  // A colour left out falls back to 7 for the foreground and 0 for the background, so a background
  // of 4 alone gives 0x47.
  for (const Colours& c :
       {Colours{std::nullopt, 4, 0x47}, Colours{2, std::nullopt, 0x02},
        Colours{30, 9, 0x9E}}) {  // bit 4: blink
    SetColors(c.fg, c.bg, std::nullopt);
    EXPECT_EQ(OverrideAttribute(), c.attr);
  }
}

// A border request does not turn on the override of the text colours. Its low four bits are the
// colour: 0x13 gives 3.
TEST_F(Video, BorderRequests) {
  SetColors(std::nullopt, std::nullopt, 0x13);
  EXPECT_TRUE(BorderOverrideActive());
  EXPECT_FALSE(OverrideActive());
  EXPECT_EQ(BorderColour(), 0x03);
  SetColors(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(BorderOverrideActive());
  SetColors(std::nullopt, std::nullopt, 255);  // cannot be honoured
  EXPECT_FALSE(BorderOverrideActive());
  SetMonochrome(true);
  SetColors(std::nullopt, std::nullopt, 2);
  EXPECT_FALSE(BorderOverrideActive());
  SetBorder(5);
  // Still the 3 taken from 0x13 above: on a monochrome adapter SetBorder has no effect, and ending
  // the border override did not reset the colour either.
  EXPECT_EQ(BorderColour(), 3);
}

// Text in equal colours could not be read, so 0x77 becomes 0x70. On a mapped display the attribute
// also goes through the monochrome mapping.
TEST_F(Video, StartupAttribute) {
  SetStartupAttribute(0x77);  // equal colours: foreground flipped
  EXPECT_EQ(DefaultAttribute(), 0x70);
  SetStartupAttribute(0x1E);
  EXPECT_EQ(DefaultAttribute(), 0x1E);
  SetMonochrome(true);
  SetStartupAttribute(0x1F);
  EXPECT_EQ(DefaultAttribute(), 0x0F);
}

// The area cleared becomes the current position, with its size as cut to the screen. An omitted
// row or column means 1 here, not the current position: the second call clears row 1 although the
// position was row 3, column 5.
TEST_F(Video, ClearAreaKeepsColoursUnlessOverridden) {
  for (int r = 1; r <= kRows; ++r) Fill(r, std::string(80, 'x'), 0x1E);
  ClearArea(3, 5, 2, 4);
  EXPECT_EQ(Chars(3, 4, 6), "x    x");
  EXPECT_EQ(Chars(5, 5, 4), "xxxx");
  EXPECT_EQ(read_attr(3, 5), 0x1E);
  Position p = CurrentPosition();
  EXPECT_EQ(p.row, 3);
  EXPECT_EQ(p.column, 5);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.width, 4);
  SetColors(15, 4, std::nullopt);
  ClearArea(std::nullopt, std::nullopt, 1, 0);  // 0 columns: 255, cut at 80
  EXPECT_EQ(Chars(1, 1, 80), std::string(80, ' '));
  EXPECT_EQ(read_attr(1, 80), 0x4F);
  EXPECT_EQ(CurrentPosition().width, 80);
  ClearArea(24, 70, std::nullopt, std::nullopt);  // to the screen's edges
  EXPECT_EQ(CurrentPosition().height, 2);
  EXPECT_EQ(CurrentPosition().width, 11);
  EXPECT_EQ(Chars(25, 69, 2), "x ");
}

// An omitted row or column comes from the current position. The width of 3 set there does not cut
// the text: all five letters are written and the width becomes 5. Without an override the text
// takes the colours already on the screen.
TEST_F(Video, ShowValueWritesAtThePositionAndTakesIt) {
  Fill(4, std::string(80, '.'), 0x1E);
  SetCurrentPosition(Position{4, 10, 1, 3});
  ShowValue(std::nullopt, std::nullopt, "hello");
  EXPECT_EQ(Chars(4, 9, 7), ".hello.");
  EXPECT_EQ(read_attr(4, 10), 0x1E);
  Position p = CurrentPosition();
  EXPECT_EQ(p.row, 4);
  EXPECT_EQ(p.column, 10);
  EXPECT_EQ(p.width, 5);
  SetColors(0, 7, std::nullopt);
  ShowValue(std::nullopt, 20, "ab");
  EXPECT_EQ(Chars(4, 20, 2), "ab");
  EXPECT_EQ(read_attr(4, 20), 0x70);
}

// A program shows a message and goes on to a long piece of work before
// its next key wait: the message is on the terminal when ShowValue returns,
// in the override's colours, one frame for each value shown.
TEST_F(Video, ShowValueReachesTheTerminalAtOnce) {
  // Sends whatever is pending first, so that the frames counted below come from ShowValue alone.
  Present();
  const int frames = vt::Frames();
  ShowValue(25, 31, "OPENING FILE: BBS.DAT");
  EXPECT_EQ(vt::Frames(), frames + 1);
  EXPECT_EQ(vt::RowText(25).substr(30, 21), "OPENING FILE: BBS.DAT");
  SetColors(0, 7, std::nullopt);
  ShowValue(25, 1, "REBUILDING");
  EXPECT_EQ(vt::Frames(), frames + 2);
  EXPECT_EQ(vt::RowText(25).substr(0, 10), "REBUILDING");
  EXPECT_EQ(vt::CellAt(25, 1).attr, 0x70);
  // The first message keeps its colour: an override applies to later writes, not to what is
  // already shown.
  EXPECT_EQ(vt::CellAt(25, 31).attr, 0x07);
}

// A positive count moves rows up, a negative one down, and the freed rows are blanked. Characters
// past the area's width stay, which is why column 6 still shows each row's own digit.
TEST_F(Video, ScrollAreaMovesCharactersNotColours) {
  for (int r = 1; r <= 6; ++r) {
    Fill(r, std::string(10, static_cast<char>('0' + r)),
         static_cast<uint8_t>(r));
  }
  ScrollArea(2, 1, 4, 5, -2);  // rows 2..5 down by two
  EXPECT_EQ(Chars(2, 1, 6), "     2");
  EXPECT_EQ(Chars(3, 1, 6), "     3");
  EXPECT_EQ(Chars(4, 1, 6), "222224");
  EXPECT_EQ(Chars(5, 1, 6), "333335");
  EXPECT_EQ(read_attr(4, 1), 4);  // colours stayed
  EXPECT_EQ(read_attr(2, 1), 2);
  // Works on the result of the scroll before: rows 2 to 5 hold blank, blank, 2, 3 and become
  // blank, 2, 3, blank.
  ScrollArea(2, 1, 4, 5, 30);  // outside -25..25: one row up
  EXPECT_EQ(Chars(2, 1, 6), "     2");
  EXPECT_EQ(Chars(3, 1, 6), "222223");
  EXPECT_EQ(Chars(5, 1, 6), "     5");
  ScrollArea(2, 1, 4, 5, 9);  // beyond the height: all blank
  for (int r = 2; r <= 5; ++r) EXPECT_EQ(Chars(r, 1, 5), "     ");
  EXPECT_EQ(CurrentPosition().height, 4);
  SetColors(15, 1, std::nullopt);
  Fill(1, "abc", 0x07);
  // An omitted count also means one row up.
  ScrollArea(1, 1, 2, 3, std::nullopt);
  EXPECT_EQ(read_attr(1, 1), 0x07);  // moved rows keep their colours
  EXPECT_EQ(read_attr(2, 1), 0x1F);  // the freed row takes the override
}

// A terminal that keeps the frames it is given.
std::vector<platform::RowSpan> g_damage;
// With g_damage and g_presented, this carries the last frame from the present function to the
// test, as that function captures nothing.
platform::ScrollHint g_scroll;
int g_presented = 0;

TEST_F(Video, PresentHandsOverOnlyTheChangedCells) {
  platform::TerminalOps ops = platform::Terminal();
  ops.present = [](const platform::Frame& f) {
    // Copies one span for each screen row, so that the test can look at them after Present has
    // returned.
    g_damage.assign(f.damage, f.damage + kRows);
    g_scroll = f.scroll;
    ++g_presented;
  };
  platform::InstallTerminal(&ops);
  g_presented = 0;
  Present();
  EXPECT_EQ(g_presented, 0);  // nothing changed
  put_cells("abc", 3, 5, 0x07, 0);
  put_cells("x", 3, 20, 0x07, 0);
  Present();
  ASSERT_EQ(g_presented, 1);
  // Spans count rows and columns from 0: columns 5 and 20 of row 3 become 4 and 19 at index 2.
  // There is one span to a row, so the unchanged cells in between are inside it. A row without
  // changes has its first above its last.
  EXPECT_EQ(g_damage[2].first, 4);
  EXPECT_EQ(g_damage[2].last, 19);
  EXPECT_GT(g_damage[1].first, g_damage[1].last);
  EXPECT_EQ(g_scroll.count, 0);
  // 19 rows from row 6 end at row 24, hence 5 and 23 in the hint. The hint lets a terminal scroll
  // those rows itself, so it can describe just one range; scrolls of different ranges between two
  // frames give count 0.
  ScrollArea(6, 2, 19, 78, 1);
  ScrollArea(6, 2, 19, 78, 1);  // the same rows again: the counts add
  Present();
  EXPECT_EQ(g_scroll.top, 5);
  EXPECT_EQ(g_scroll.bottom, 23);
  EXPECT_EQ(g_scroll.count, 2);
  ScrollArea(6, 2, 19, 78, 1);
  ScrollArea(7, 2, 10, 78, -1);  // different rows: no hint
  Present();
  EXPECT_EQ(g_scroll.count, 0);
  Present();
  // Three frames for five calls: the first and the last had nothing to hand over.
  EXPECT_EQ(g_presented, 3);
  platform::InstallTerminal(nullptr);
}

// Durations fit hundredths of a second at about 18.2 ticks a second, with the fraction dropped:
// 100 gives 18 ticks and 16 gives 2. A frequency of -1 makes no tone but switches the sound, off
// with 0 and on with 1.
TEST_F(Video, SoundToneWaitsAndSwitchesOff) {
  ASSERT_TRUE(OpenDisplay());
  uint32_t start = platform::Ticks();
  SoundTone(50, 100);  // below 100 Hz: a wait of 18 ticks, no sound
  EXPECT_EQ(platform::Ticks() - start, 18u);
  EXPECT_EQ(vt::Bells(), 0);
  start = platform::Ticks();
  SoundTone(std::nullopt, std::nullopt);  // 150 Hz for 16: 2 ticks
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(platform::Ticks() - start, 2u);
  SoundTone(-1, 0);
  EXPECT_FALSE(SoundOn());
  start = platform::Ticks();
  Beep();
  SoundTone(440, 100);
  // Still the one bell from before: neither Beep nor SoundTone rang while the sound was off.
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(platform::Ticks() - start, 0u);  // no sound, no wait
  SoundTone(-1, 1);
  EXPECT_TRUE(SoundOn());
  Beep();
  EXPECT_EQ(vt::Bells(), 2);
}

TEST_F(Video, TheScreenSaverBlanksAndTheWakingKeyIsDropped) {
  ASSERT_TRUE(OpenDisplay());
  Fill(1, "hello", 0x1E);
  // The delay is in clock ticks, about 18.2 a second, while PushPause takes milliseconds. The
  // pauses of 9000 and 11000 lie just on either side of it.
  SetSaverDelay(182);  // ten seconds
  vt::PushPause(9000);
  vt::PushKey('a');
  EXPECT_EQ(WaitForKey(), 'a');  // before the delay
  // The test never calls Present: the wait for a key has put the row on the terminal.
  EXPECT_EQ(vt::RowText(1).substr(0, 5), "hello");
  vt::PushPause(11000);
  vt::PushKey('b');
  vt::PushKey('c');
  // After the delay the display is blanked; 'b' wakes it and is dropped.
  EXPECT_EQ(WaitForKey(), 'c');
  EXPECT_TRUE(DisplayOn());
  EXPECT_EQ(vt::RowText(1).substr(0, 5), "hello");
}

TEST_F(Video, WhileBlankedTheTerminalShowsNothingAndWritesWait) {
  ASSERT_TRUE(OpenDisplay());
  Fill(1, "hello", 0x1E);
  Present();
  blank_display();
  EXPECT_FALSE(DisplayOn());
  EXPECT_EQ(vt::RowText(1), std::string(80, ' '));
  EXPECT_EQ(vt::CellAt(1, 1).attr, 0x00);
  Fill(2, "later", 0x1E);
  Present();
  EXPECT_EQ(vt::RowText(2), std::string(80, ' '));
  EXPECT_EQ(Chars(2, 1, 5), "later");  // the buffer is still the truth
  // Shows the old row and the one written while blanked, with no further Present.
  unblank_display();
  EXPECT_EQ(vt::RowText(1).substr(0, 5), "hello");
  EXPECT_EQ(vt::RowText(2).substr(0, 5), "later");
}

TEST_F(Video, ASaverDelayOfZeroNeverBlanks) {
  ASSERT_TRUE(OpenDisplay());
  SetSaverDelay(0);
  // An hour without a key, far beyond any delay the other tests set.
  vt::PushPause(3600000);
  vt::PushKey('a');
  EXPECT_EQ(WaitForKey(), 'a');
  EXPECT_TRUE(DisplayOn());
}

int g_idle_calls = 0;
TEST_F(Video, TheIdleHookRunsWhileWaiting) {
  ASSERT_TRUE(OpenDisplay());
  g_idle_calls = 0;
  GetScreenHooks().idle = [] { ++g_idle_calls; };
  vt::PushPause(1000);
  vt::PushKey('a');
  EXPECT_EQ(WaitForKey(), 'a');
  // A lower bound, as the number of calls depends on how finely the wait divides the pause.
  EXPECT_GE(g_idle_calls, 3);
}

// Closing the master side hangs up the terminal that stdin and stdout were moved to. O_NOCTTY
// keeps it from becoming the controlling terminal, so the program must notice the loss while
// waiting for a key. Code 255 and the hook's text prove an orderly end: a failed open exits with
// 3, a wait that returns with 0. The text goes to stderr, which is not redirected, since the death
// test matches it there.
TEST(DisplayDeathTest, ATerminalThatGoesAwayEndsTheProgramInOrder) {
  EXPECT_EXIT(
      {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        core::AtEndOfProgram([] { std::fputs("end hooks ran\n", stderr); });
        InstallDisplayHooks();
        if (!OpenDisplay()) std::_Exit(3);
        close(master);
        WaitForKey();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "end hooks ran");
}

}  // namespace
}  // namespace korvel::screen
