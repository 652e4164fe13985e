#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::platform {
namespace {

// BIOS colours count blue as 1 and red as 4, ANSI colours the other way round, so the table swaps
// bits 0 and 2: blue 1 becomes 4, brown 6 becomes 3.
constexpr int kBiosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Decodes one UTF-8 character; *length gets its bytes.
uint32_t DecodeUtf8(std::string_view s, size_t* length) {
  // The text must not be empty and must hold the whole character, since the bytes after the first
  // are read without a length check.
  unsigned char b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) {
    *length = 1;
    return b;
  }
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
  // The mask keeps the payload bits of the first byte, 0x0F for a three-byte character. E2 95 90
  // gives 2, then 0x95, then 0x2550.
  uint32_t cp = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  *length = static_cast<size_t>(extra) + 1;
  return cp;
}

// A small terminal: the sequences the encoder may send, and what a
// terminal does with them (no autowrap, erase in the current background).
class Emulator {
 public:
  // Inside Emulator this name hides the platform's Cell. Colours are in ANSI numbering, with -1
  // for the terminal's default and 8 to 15 for bright foregrounds.
  struct Cell {
    uint32_t cp = ' ';
    int fg = -1, bg = -1;
    bool blink = false, bold = false;
  };

  // Its tab stops start where no terminal has them (every 7th and every
  // 8th column): an encoder that used stops it has not set would show it.
  Emulator(int rows, int columns)
      : rows_(rows),
        columns_(columns),
        cells_(rows * columns),
        tabs_(columns),
        bottom_(rows - 1) {
    for (int c = 1; c < columns_; ++c) tabs_[c] = c % 7 == 0 || c % 8 == 0;
  }

  void Feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        // A repeat counts only right after a glyph; anything else between
        // the two makes it fail.
        repeatable_ = last_printed_ && repeat_allowed;
        last_printed_ = false;
        i = Escape(bytes, i + 1);
        continue;
      }
      last_printed_ = false;
      if (b == '\r') {
        column_ = 0;
      } else if (b == '\n') {
        LineFeed();
      } else if (b == '\b') {
        if (column_ > 0) --column_;
      } else if (b == '\t') {
        do {
          ++column_;
        } while (column_ < columns_ - 1 && !tabs_[column_]);
      } else if (b == '\a') {
        ++bells;
      } else {
        ASSERT_GE(b, 0x20) << "a control byte reached the screen";
        size_t length = 1;
        uint32_t cp = DecodeUtf8(bytes.substr(i), &length);
        Print(cp);
        i += length;
        continue;
      }
      ++i;
    }
  }

  const Cell& At(int row, int column) const {
    return cells_[row * columns_ + column];
  }
  int row() const { return row_; }
  int column() const { return column_; }
  bool TabStop(int column) const { return tabs_[column]; }
  bool cursor_visible = true;
  int cursor_style = 0;
  int bells = 0;
  bool repeat_allowed = true;  // whether the profile lets REP through

 private:
  size_t Escape(std::string_view s, size_t i) {
    char c = s[i];
    if (c == 'M') {
      if (row_ == top_) {
        ScrollDown(1);
      } else if (row_ > 0) {
        --row_;
      }
      return i + 1;
    }
    if (c == '=' || c == '>') return i + 1;
    if (c == 'H') {
      tabs_[column_] = true;
      return i + 1;
    }
    EXPECT_EQ(c, '[') << "unexpected escape";
    ++i;
    std::string params;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x30 &&
           static_cast<unsigned char>(s[i]) <= 0x3F) {
      params += s[i++];
    }
    std::string intermediate;
    while (i < s.size() && s[i] == ' ') intermediate += s[i++];
    char final_byte = s[i];
    Csi(params, intermediate, final_byte);
    return i + 1;
  }

  // A missing number becomes -1 so that it can be told from a written 0: "5;;7" gives 5, -1, 7. An
  // empty string gives one -1, so the result always has at least one entry.
  std::vector<int> Numbers(const std::string& params) {
    std::vector<int> n;
    int value = -1;
    for (char c : params) {
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (c == ';') {
        n.push_back(value);
        value = -1;
      }
    }
    n.push_back(value);
    return n;
  }

  void Csi(const std::string& params, const std::string& intermediate, char f) {
    bool priv = !params.empty() && params[0] == '?';
    std::vector<int> n = Numbers(priv ? params.substr(1) : params);
    auto arg = [&](size_t k, int def) {
      return k < n.size() && n[k] >= 0 ? n[k] : def;
    };
    if (!intermediate.empty()) {
      ASSERT_EQ(f, 'q');
      cursor_style = arg(0, 0);
      return;
    }
    if (priv) {
      if (f == 'h' && arg(0, 0) == 25) cursor_visible = true;
      if (f == 'l' && arg(0, 0) == 25) cursor_visible = false;
      if (f == 'c') cursor_style = 100 + arg(0, 0);
      return;
    }
    switch (f) {
      case 'H':
        row_ = Clamp(arg(0, 1) - 1, rows_);
        column_ = Clamp(arg(1, 1) - 1, columns_);
        break;
      case 'G':
        column_ = Clamp(arg(0, 1) - 1, columns_);
        break;
      case 'd':
        row_ = Clamp(arg(0, 1) - 1, rows_);
        break;
      case 'A':  // stops at the region's top when it starts inside or below
        row_ =
            std::max(Clamp(row_ - arg(0, 1), rows_), row_ >= top_ ? top_ : 0);
        break;
      case 'B':  // stops at the region's bottom when it starts inside or above
        row_ = std::min(Clamp(row_ + arg(0, 1), rows_),
                        row_ <= bottom_ ? bottom_ : rows_ - 1);
        break;
      case 'C':
        column_ = Clamp(column_ + arg(0, 1), columns_);
        break;
      case 'D':
        column_ = Clamp(column_ - arg(0, 1), columns_);
        break;
      case 'K':
        ASSERT_EQ(arg(0, 0), 0) << "only erasing to the end of the line";
        for (int k = column_; k < columns_; ++k) Blank(row_, k);
        break;
      case 'm':
        for (size_t k = 0; k < n.size(); ++k) Sgr(n[k] < 0 ? 0 : n[k]);
        break;
      case 'X':
        for (int k = 0; k < arg(0, 1) && column_ + k < columns_; ++k) {
          Blank(row_, column_ + k);
        }
        break;
      case 'J':
        if (arg(0, 0) == 0) {  // from the cursor to the end of the screen
          for (int k = row_ * columns_ + column_; k < rows_ * columns_; ++k) {
            Blank(k / columns_, k % columns_);
          }
          break;
        }
        ASSERT_EQ(arg(0, 0), 2);
        for (int r = 0; r < rows_; ++r) {
          for (int c = 0; c < columns_; ++c) Blank(r, c);
        }
        break;
      case 'g':
        if (arg(0, 0) == 3) {
          std::fill(tabs_.begin(), tabs_.end(), false);
        } else {
          ASSERT_EQ(arg(0, 0), 0);
          tabs_[column_] = false;
        }
        break;
      case 'r':
        top_ = arg(0, 1) - 1;
        bottom_ = arg(1, rows_) - 1;
        row_ = column_ = 0;
        break;
      case 'S':
        ScrollUp(arg(0, 1));
        break;
      case 'T':
        ScrollDown(arg(0, 1));
        break;
      case 'b':
        ASSERT_TRUE(repeatable_) << "a repeat not right after a glyph";
        for (int k = 0; k < arg(0, 1); ++k) Print(last_cp_);
        break;
      default:
        ADD_FAILURE() << "unexpected CSI final " << f;
    }
  }

  void Sgr(int p) {
    if (p == 0) {
      pen_ = Cell{};
    } else if (p == 1) {
      pen_.bold = true;
    } else if (p == 22) {
      pen_.bold = false;
    } else if (p == 5) {
      pen_.blink = true;
    } else if (p == 25) {
      pen_.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen_.fg = p - 30;
    } else if (p >= 90 && p <= 97) {
      // Bright foregrounds land on 8 to 15, as ExpectShows expects; for instance 93 becomes 11.
      pen_.fg = p - 90 + 8;
    } else if (p >= 40 && p <= 47) {
      pen_.bg = p - 40;
    } else if (p == 49) {
      pen_.bg = -1;
    } else {
      // The accepted attributes are just those listed above; a default foreground (39) or an
      // extended colour fails the test too.
      ADD_FAILURE() << "unexpected SGR " << p;
    }
  }

  static int Clamp(int v, int limit) {
    return v < 0 ? 0 : v >= limit ? limit - 1 : v;
  }

  void Print(uint32_t cp) {
    last_cp_ = cp;
    last_printed_ = true;
    Cell c = pen_;
    c.cp = cp;
    cells_[row_ * columns_ + column_] = c;
    // After a glyph in the last column the cursor stays there, so a further glyph would overwrite
    // it instead of wrapping to the next row.
    if (column_ < columns_ - 1) ++column_;
  }

  void Blank(int row, int column) {
    Cell c;
    // An erased cell takes the pen's background and nothing else: no foreground, no bold, no
    // blink.
    c.bg = pen_.bg;
    cells_[row * columns_ + column] = c;
  }

  void LineFeed() {
    // Only the bottom margin scrolls. Below the margins the cursor moves down until it reaches the
    // last row and then stays.
    if (row_ == bottom_) {
      ScrollUp(1);
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  void ScrollUp(int n) {
    for (int k = 0; k < n; ++k) {
      // Copying runs from the top down so that each row is read before it is overwritten;
      // ScrollDown runs the other way for the same reason.
      for (int r = top_; r < bottom_; ++r) {
        for (int c = 0; c < columns_; ++c) {
          cells_[r * columns_ + c] = cells_[(r + 1) * columns_ + c];
        }
      }
      // The row that comes in has the pen's background, so the colour in force at the time of a
      // scroll shows on the screen.
      for (int c = 0; c < columns_; ++c) Blank(bottom_, c);
    }
  }

  void ScrollDown(int n) {
    for (int k = 0; k < n; ++k) {
      for (int r = bottom_; r > top_; --r) {
        for (int c = 0; c < columns_; ++c) {
          cells_[r * columns_ + c] = cells_[(r - 1) * columns_ + c];
        }
      }
      for (int c = 0; c < columns_; ++c) Blank(top_, c);
    }
  }

  int rows_, columns_;
  std::vector<Cell> cells_;
  std::vector<bool> tabs_;  // a stop in this column
  int row_ = 0, column_ = 0;
  // First and last row of the scrolling region, both included; at the start this is the whole
  // screen.
  int top_ = 0, bottom_;
  Cell pen_;
  uint32_t last_cp_ = ' ';
  bool last_printed_ = false;  // the last thing fed was a glyph
  bool repeatable_ = false;    // the escape being read follows a glyph
};

// These three codes all draw as a space, so their foreground cannot be seen and need not match.
bool IsBlank(uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; }

// The emulator shows exactly the frame: glyphs, colours, blink, cursor; and
// nothing beyond the 80 x 25 screen.
void ExpectShows(const Emulator& e, const Frame& f, const TerminalProfile& p) {
  // Five reports are enough to show a pattern; a single misplaced move could otherwise fail nearly
  // all of the 2000 cells.
  int failures = 0;
  for (int r = 0; r < kScreenRows && failures < 5; ++r) {
    for (int c = 0; c < kScreenColumns && failures < 5; ++c) {
      Cell want = f.cells[r * kScreenColumns + c];
      const Emulator::Cell& got = e.At(r, c);
      // Bits 4 to 6 of the attribute are the background, bit 7 is blink, bits 0 to 2 the
      // foreground and bit 3 its brightness. 0x1E gives background 4 and foreground 3 + 8 = 11.
      int bg = kBiosToAnsi[(want.attr >> 4) & 7];
      bool blink = (want.attr & 0x80) != 0;
      bool ok;
      if (IsBlank(want.ch)) {
        // Blink is compared even for blanks. An erased cell never blinks in the emulator, so a
        // blinking blank has to be written as a space.
        ok = got.cp == ' ' && got.bg == bg && got.blink == blink;
      } else {
        size_t length = 0;
        uint32_t cp = DecodeUtf8(Glyph(want.ch, p.utf8), &length);
        int fg = kBiosToAnsi[want.attr & 7] + ((want.attr & 8) ? 8 : 0);
        // Bold with one of the eight dark colours counts as the bright colour, which is how the
        // Linux console profile asks for it.
        int got_fg =
            got.fg >= 0 && got.fg < 8 && got.bold ? got.fg + 8 : got.fg;
        ok = got.cp == cp && got_fg == fg && got.bg == bg && got.blink == blink;
      }
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "row " << r << " column " << c << ": want char "
                      << int(want.ch) << " attr " << std::hex << int(want.attr)
                      << ", got U+" << got.cp << " fg " << std::dec << got.fg
                      << " bg " << got.bg << " blink " << got.blink;
      }
    }
  }
  for (int r = 0; r < p.rows; ++r) {
    for (int c = 0; c < p.columns; ++c) {
      // On a larger terminal everything beyond the 80 x 25 area must still be a space on the
      // default background, so a clear or erase in colour that reaches out there is caught.
      if (r < kScreenRows && c < kScreenColumns) continue;
      ASSERT_EQ(e.At(r, c).cp, uint32_t{' '}) << r << "," << c;
      ASSERT_EQ(e.At(r, c).bg, -1) << "outside the screen at " << r << "," << c;
    }
  }
  EXPECT_EQ(e.cursor_visible, f.cursor != CursorStyle::kHidden);
  // A hidden cursor may be left wherever the last write ended, so its place is checked only while
  // it is visible.
  if (f.cursor != CursorStyle::kHidden) {
    EXPECT_EQ(e.row(), f.cursor_row);
    EXPECT_EQ(e.column(), f.cursor_column);
  }
}

// A screen and its damage, changed the way the engine changes it.
struct Screen {
  Cell cells[kScreenCells];
  RowSpan damage[kScreenRows];
  // Points into this object's own arrays, so a copied Screen would still describe the cells of the
  // first one.
  Frame frame;

  // The fill is not entered as damage. A fresh encoder has to draw it all the same, because it has
  // no earlier frame to compare with.
  explicit Screen(uint8_t attr = 0x07) {
    for (Cell& c : cells) c = Cell{' ', attr};
    frame.cells = cells;
    frame.damage = damage;
    Clean();
  }
  void Clean() {
    for (RowSpan& s : damage) s = kCleanRow;
    frame.scroll = ScrollHint{};
  }
  void Put(int row, int column, uint8_t ch, uint8_t attr) {
    cells[row * kScreenColumns + column] = Cell{ch, attr};
    RowSpan& s = damage[row];
    // The span only grows until Clean. Writing columns 9 and 11 gives 9 to 11, so the untouched
    // column 10 counts as damaged too.
    s.first = static_cast<uint8_t>(std::min<int>(s.first, column));
    s.last = static_cast<uint8_t>(std::max<int>(s.last, column));
  }
  void Text(int row, int column, std::string_view text, uint8_t attr) {
    // Nothing wraps or is cut off here; the text must fit in the rest of the row.
    for (size_t i = 0; i < text.size(); ++i) {
      Put(row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]),
          attr);
    }
  }
  // Rows top..bottom move up by n (down when negative), the rows that come
  // in are blank; the hint says so.
  void Scroll(int top, int bottom, int n) {
    // The old cells are copied first, because for one of the two directions the loop would
    // otherwise read rows it has already replaced.
    Cell moved[kScreenCells];
    std::memcpy(moved, cells, sizeof cells);
    for (int r = top; r <= bottom; ++r) {
      // With top 5, bottom 23 and n 1, row 5 takes row 6, and row 23 would need row 24, which lies
      // outside the band, so it becomes blank.
      int from = r + n;
      for (int c = 0; c < kScreenColumns; ++c) {
        cells[r * kScreenColumns + c] = from >= top && from <= bottom
                                            ? moved[from * kScreenColumns + c]
                                            : Cell{' ', 0x70};
      }
      // The whole band is marked as damaged besides the hint, so an encoder that ignores the hint
      // still redraws all of it.
      damage[r] = RowSpan{0, kScreenColumns - 1};
    }
    frame.scroll =
        ScrollHint{static_cast<uint8_t>(top), static_cast<uint8_t>(bottom),
                   static_cast<int8_t>(n)};
  }
};

std::string Encode(ScreenEncoder& encoder, Screen& s) {
  std::string out;
  encoder.Encode(s.frame, &out);
  // Damage and hint belong to a single frame. Left in place, the old scroll hint would be applied
  // again to the next one.
  s.Clean();
  return out;
}

// Random frames of the kinds the engine makes: texts in a few colours,
// box lines, blank areas, attribute-only changes, scrolled bands; every
// frame must come out exactly on the terminal.
void RandomFrames(const TerminalProfile& profile, unsigned seed) {
  SCOPED_TRACE(
      "seed " + std::to_string(seed) + " terminal " +
      std::to_string(profile.columns) + "x" + std::to_string(profile.rows) +
      (profile.linux_console ? " linux" : "") + (profile.utf8 ? "" : " ascii") +
      (profile.repeat ? " rep" : "") + (profile.tabs ? " tabs" : ""));
  std::mt19937 random(seed);
  auto pick = [&](int n) {
    return static_cast<int>(random() % static_cast<unsigned>(n));
  };
  const uint8_t attrs[] = {0x07, 0x1F, 0x1E, 0x70, 0x4F, 0x30, 0x8E, 0x0A};
  const uint8_t chars[] = {'a',  'Z',  ' ',  0,    0xFF, 0xCD,
                           0xBA, 0xB1, 0x01, 0x7F, 0x82, 0xDB};
  ScreenEncoder encoder(profile);
  Emulator emulator(profile.rows, profile.columns);
  emulator.repeat_allowed = profile.repeat;
  Screen s(0x1F);
  long tabs = 0;  // HT sent
  for (int step = 0; step < 300; ++step) {
    switch (pick(8)) {
      case 0:
      case 1: {  // a run of text
        int row = pick(kScreenRows), column = pick(kScreenColumns);
        int length = 1 + pick(30);
        uint8_t attr = attrs[pick(8)];
        for (int i = 0; i < length && column + i < kScreenColumns; ++i) {
          s.Put(row, column + i, chars[pick(12)], attr);
        }
        break;
      }
      case 2: {  // a blank rectangle
        int top = pick(kScreenRows), left = pick(kScreenColumns);
        uint8_t attr = attrs[pick(8)];
        for (int r = top; r < std::min(kScreenRows, top + 1 + pick(6)); ++r) {
          for (int c = left; c < std::min(kScreenColumns, left + pick(60));
               ++c) {
            s.Put(r, c, ' ', attr);
          }
        }
        break;
      }
      case 3: {  // a highlight bar: the attributes of a row change
        int row = pick(kScreenRows);
        uint8_t attr = attrs[pick(8)];
        for (int c = 1; c < 79; ++c) {
          s.Put(row, c, s.cells[row * kScreenColumns + c].ch, attr);
        }
        break;
      }
      case 4: {  // a band scrolls, and a new row is written
        int top = pick(20), bottom = top + 2 + pick(kScreenRows - top - 2);
        int n = (1 + pick(3)) * (pick(2) ? 1 : -1);
        if (n >= bottom - top) n = 1;
        if (-n >= bottom - top) n = -1;
        s.Scroll(top, bottom, n);
        int row = n > 0 ? bottom : top;
        for (int c = 2; c < 70; ++c) s.Put(row, c, chars[pick(12)], 0x70);
        break;
      }
      case 5: {  // a line of one character, up to the right edge or not
        int row = pick(kScreenRows), column = pick(kScreenColumns);
        int length = 1 + pick(kScreenColumns - column);
        uint8_t ch = chars[pick(12)], attr = attrs[pick(8)];
        for (int i = 0; i < length; ++i) s.Put(row, column + i, ch, attr);
        break;
      }
      case 6: {  // a page of a list: words of many lengths in fields
        const int fields[] = {1, 25, 38, 52};
        uint8_t attr = attrs[pick(8)];
        for (int row = 5; row < 20; ++row) {
          for (int f = 0; f < 4; ++f) {
            const int end = f < 3 ? fields[f + 1] - 1 : 79;
            const int length = pick(end - fields[f]);
            for (int c = fields[f]; c < end; ++c) {
              s.Put(row, c, c - fields[f] < length ? chars[pick(3)] : ' ',
                    attr);
            }
          }
        }
        break;
      }
      default:
        break;  // nothing changed
    }
    s.frame.cursor = static_cast<CursorStyle>(pick(4));
    s.frame.cursor_row = static_cast<uint8_t>(pick(kScreenRows));
    s.frame.cursor_column = static_cast<uint8_t>(pick(kScreenColumns));
    Frame shown = s.frame;
    std::string out = Encode(encoder, s);
    if (!profile.tabs) {
      ASSERT_EQ(out.find_first_of('\t'), std::string::npos);
      ASSERT_EQ(out.find("\x1bH"), std::string::npos);
    }
    tabs += std::count(out.begin(), out.end(), '\t');
    emulator.Feed(out);
    ExpectShows(emulator, shown, profile);
    if (::testing::Test::HasFailure()) return;
  }
  // The pages of the list make columns that moves keep going to.
  if (profile.tabs) {
    EXPECT_GT(tabs, 0);
  }
}

// Each profile with glyph repeats and tab stops off and on: four seeds in
// the default (tab stops, no repeat), two or one in the others, times
// KORVEL_ENCODER_SCALE (for a long run by hand).
void EveryFrameOn(TerminalProfile p) {
  struct Variant {
    bool repeat, tabs;
    unsigned seeds;
  };
  const char* scale_text = std::getenv("KORVEL_ENCODER_SCALE");
  const unsigned scale =
      scale_text != nullptr ? std::max(1, std::atoi(scale_text)) : 1;
  for (const Variant& v : {Variant{false, true, 4}, Variant{true, true, 2},
                           Variant{false, false, 1}, Variant{true, false, 1}}) {
    p.repeat = v.repeat;
    p.tabs = v.tabs;
    for (unsigned seed = 1; seed <= v.seeds * scale; ++seed) {
      RandomFrames(p, seed);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ScreenEncoder, EveryFrameComesOutExactlyOnXterm) {
  EveryFrameOn(TerminalProfile{});
}

TEST(ScreenEncoder, EveryFrameComesOutExactlyOnAWiderTerminal) {
  TerminalProfile wide;
  wide.columns = 100;
  wide.rows = 30;
  EveryFrameOn(wide);
}

TEST(ScreenEncoder, EveryFrameComesOutExactlyOnTheLinuxConsole) {
  TerminalProfile linux_console;
  linux_console.linux_console = true;
  EveryFrameOn(linux_console);
}

TEST(ScreenEncoder, EveryFrameComesOutExactlyInAscii) {
  TerminalProfile ascii;
  ascii.utf8 = false;
  EveryFrameOn(ascii);
}

TEST(ScreenEncoder, EveryFrameComesOutExactlyWithoutColouredErases) {
  TerminalProfile no_colour_erase;
  no_colour_erase.erase_with_colour = false;
  EveryFrameOn(no_colour_erase);
}

class EncoderBytes : public ::testing::Test {
 protected:
  // A first frame of spaces in 0x07, shown; what follows is measured.
  void SetUp() override { emulator_.Feed(Encode(encoder_, screen_)); }
  // Sends one frame, returns its bytes and checks the picture as well, so a test of exact bytes
  // cannot pass with output that is short but wrong.
  std::string Next() {
    Frame shown = screen_.frame;
    std::string out = Encode(encoder_, screen_);
    emulator_.Feed(out);
    ExpectShows(emulator_, shown, encoder_.profile());
    return out;
  }
  ScreenEncoder encoder_;
  Screen screen_;
  Emulator emulator_{kScreenRows, kScreenColumns};
};

TEST_F(EncoderBytes, AnUnchangedFrameSendsNothing) {
  EXPECT_EQ(Next(), "");
  // Damage only says where to look; cells that equal what was last sent cost no bytes.
  for (RowSpan& s : screen_.damage) s = RowSpan{0, kScreenColumns - 1};
  EXPECT_EQ(Next(), "");  // damaged but the same
}

TEST_F(EncoderBytes, OneCellIsAMoveItsColourAndItsGlyph) {
  screen_.Put(9, 19, 'X', 0x1E);
  // Positions are one-based on the wire, so row 9, column 19 becomes 10;20. Attribute 0x1E becomes
  // 93 for bright yellow and 44 for blue.
  EXPECT_EQ(Next(), "\x1b[10;20H\x1b[93;44mX");
}

TEST_F(EncoderBytes, CellsInARowNeedOneMoveAndOneColour) {
  screen_.Text(4, 9, "ABC", 0x1E);
  EXPECT_EQ(Next(), "\x1b[5;10H\x1b[93;44mABC");
  // Back by three, and a short gap of unchanged cells is rewritten rather
  // than jumped.
  screen_.Put(4, 9, 'x', 0x1E);
  screen_.Put(4, 11, 'z', 0x1E);
  // After ABC the cursor is in column 12, and three backspaces reach column 9. Writing B again
  // costs one byte, less than any sequence that would skip it.
  EXPECT_EQ(Next(), "\b\b\bxBz");
}

TEST_F(EncoderBytes, ALineOfOneGlyphIsTheGlyphAndARepeatWhereTurnedOn) {
  // By default every glyph is sent.
  for (int c = 10; c < 48; ++c) screen_.Put(2, c, 0xCD, 0x1E);
  std::string out = Next();
  EXPECT_EQ(out.find("b"), std::string::npos);
  EXPECT_NE(out.find("\u2550\u2550\u2550"), std::string::npos);

  TerminalProfile repeat;
  repeat.repeat = true;
  encoder_.SetProfile(repeat);
  emulator_.repeat_allowed = true;
  Next();  // the screen again after the change of profile
  for (int c = 10; c < 48; ++c) screen_.Put(3, c, 0xCD, 0x1E);
  screen_.Put(3, 48, 'x', 0x1E);
  EXPECT_NE(Next().find("\u2550\x1b[37bx"), std::string::npos);
  // Two of them cost less as glyphs.
  screen_.Text(5, 0, "aa", 0x1E);
  EXPECT_EQ(Next(), "\r\n\naa");
}

// A repeat stops at the last cell that changed: the unchanged cells after
// it are passed over, not repeated.
TEST_F(EncoderBytes, ARepeatEndsAtTheLastChangedCell) {
  TerminalProfile repeat;
  repeat.repeat = true;
  encoder_.SetProfile(repeat);
  emulator_.repeat_allowed = true;
  for (int c = 0; c < 80; ++c) screen_.Put(6, c, ' ', 0x70);
  screen_.Text(6, 10, "ab", 0x70);
  screen_.Put(6, 16, 'X', 0x70);
  Next();
  // The two letters go and a Z comes four cells after the X: two blanks,
  // then a move over the unchanged ones (not a blank, a repeat of five and
  // a move of four).
  screen_.Text(6, 10, "  ", 0x70);
  screen_.Put(6, 20, 'Z', 0x70);
  const std::string out = Next();
  EXPECT_EQ(out.find('b'), std::string::npos) << out;
  EXPECT_NE(out.find("  "), std::string::npos) << out;
}

TEST_F(EncoderBytes, OnlyTheChangedPartOfTheColourIsSent) {
  screen_.Text(0, 0, "ab", 0x1E);
  Next();
  screen_.Text(0, 2, "cd", 0x1A);  // only the foreground differs
  // From 0x1E to 0x1A the background stays blue, so only the foreground is sent, 92 for bright
  // green. 0x9A then adds bit 7 alone, which is the 5 for blink.
  EXPECT_EQ(Next(), "\x1b[92mcd");
  screen_.Text(0, 4, "ef", 0x9A);  // blink on
  EXPECT_EQ(Next(), "\x1b[5mef");
}

TEST_F(EncoderBytes, BlanksNeedOnlyTheirBackground) {
  screen_.Text(0, 0, "ab", 0x1E);
  Next();
  screen_.Text(0, 2, "  ", 0x17);  // other foreground, same background
  // The cursor already stands behind ab and the blue background is in force, so two plain spaces
  // do it; the new foreground would not be visible.
  EXPECT_EQ(Next(), "  ");
}

TEST_F(EncoderBytes, LongRunsOfBlanksAreErasedInPlace) {
  for (int c = 10; c < 50; ++c) screen_.Put(3, c, ' ', 0x40);
  screen_.Put(3, 60, 'x', 0x47);
  std::string out = Next();
  // The 40 blanks cost five bytes as an erase. The cursor does not move with it, so the x in
  // column 60 needs a move of its own.
  EXPECT_NE(out.find("\x1b[40X"), std::string::npos) << out;
  EXPECT_LT(out.size(), 35u);
}

// A new row of words and gaps in one background (a list row): one erase
// covers every gap, and each gap costs only a move.
TEST_F(EncoderBytes, OneEraseServesTheGapsBetweenTheWordsOfARow) {
  for (int c = 1; c < 79; ++c) screen_.Put(5, c, ' ', 0x70);
  screen_.Text(5, 1, "ACME DEN 109", 0x70);
  screen_.Text(5, 26, "800-263-1271", 0x70);
  screen_.Text(5, 39, "ADULT", 0x70);
  screen_.Text(5, 53, "AMATEUR RADIO NEWS", 0x70);
  std::string out = Next();
  size_t erases = 0;
  for (size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    // Skips the digits after each sequence start and looks at the next byte. A sequence with a
    // semicolon stops there and is not counted, and an erase has a single number.
    size_t end = out.find_first_not_of("0123456789", at + 2);
    if (end != std::string::npos && out[end] == 'X') ++erases;
  }
  EXPECT_EQ(erases, 1u) << out;
}

// Moves from one changed cell to the next: the shortest of the absolute
// and the relative forms, the start column known.
TEST_F(EncoderBytes, MovesTakeTheShortestForm) {
  struct Case {
    int from_row, from_column, to_row, to_column;
    const char* move;
  } cases[] = {
      {3, 40, 4, 10, "\n\x1b[31D"},   // down one, far back
      {3, 40, 5, 43, "\n\n\x1b[2C"},  // down two, a little forward
      {3, 40, 12, 41, "\x1b[9B"},     // far down, the next column
      {9, 40, 2, 39, "\x1b[7A\b\b"},  // up, two back
      {9, 40, 2, 5, "\x1b[3;6H"},     // up and far back
      {9, 40, 10, 0, "\r\n"},         // the start of the next row
  };
  // Writing the a leaves the cursor one column to its right, so a start in column 40 means moving
  // from 41: to column 10 that is 31 back. For row 2, column 5 the absolute form takes 6 bytes,
  // against 9 for going up and back.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from_row) + "," +
                 std::to_string(k.from_column) + " to " +
                 std::to_string(k.to_row) + "," + std::to_string(k.to_column));
    screen_.Put(k.from_row, k.from_column, 'a', 0x07);
    Next();
    screen_.Put(k.to_row, k.to_column, 'b', 0x07);
    EXPECT_EQ(Next(), std::string(k.move) + "b");
    // Both cells are blanked again and that frame is sent, so the next case starts from an empty
    // screen and its own a sets the cursor.
    screen_.Put(k.from_row, k.from_column, ' ', 0x07);
    screen_.Put(k.to_row, k.to_column, ' ', 0x07);
    Next();
  }
}

// Cells drawn in the colour already in force are written first, so the
// colour changes once rather than twice.
TEST_F(EncoderBytes, CellsInTheColourInForceGoFirst) {
  screen_.Text(0, 0, "ab", 0x1E);
  Next();
  screen_.Put(5, 0, 'x', 0x70);
  screen_.Put(6, 0, 'y', 0x1E);
  // The y in row 6 goes before the x in row 5 because 0x1E is still in force. Both moves leave out
  // the column, which then defaults to 1.
  EXPECT_EQ(Next(), "\x1b[7Hy\x1b[6H\x1b[30;47mx");
}

// An erase whose run of blanks goes on to the end of the row, or stops
// only at cells that are written anyway, is an erase to the end of the
// line; where an unchanged cell follows, the count is kept.
TEST_F(EncoderBytes, AnEraseToTheRowsEndIsEraseInLine) {
  for (int c = 10; c < 80; ++c) screen_.Put(3, c, ' ', 0x40);
  std::string out = Next();
  // The run reaches column 79, so no count is needed; BIOS background 4 is ANSI 1, hence the 41.
  EXPECT_NE(out.find("\x1b[41m\x1b[K"), std::string::npos) << out;
  for (int c = 10; c < 79; ++c) screen_.Put(4, c, ' ', 0x40);
  screen_.Put(4, 79, 0xBA, 0x4F);
  out = Next();
  // Column 79 changes in this same frame, so the erase may wipe it before its glyph is written.
  EXPECT_NE(out.find("\x1b[K"), std::string::npos) << out;
  screen_.Put(5, 79, 0xBA, 0x4F);
  Next();
  for (int c = 10; c < 79; ++c) screen_.Put(5, c, ' ', 0x40);
  out = Next();
  // Here column 79 is already on the terminal and unchanged. Erasing to the end of the line would
  // destroy it, so the count 79 - 10 = 69 has to be sent.
  EXPECT_EQ(out.find("\x1b[K"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[69X"), std::string::npos) << out;
}

// Jumps that keep landing on one column give it a tab stop, set while the
// cursor stands there, after all stops are cleared (the terminal's own are
// not known); later jumps there are a tab. Without the profile's tabs
// there is none of it.
TEST_F(EncoderBytes, AColumnJumpedToOftenGetsATabStop) {
  // Two words in each of 18 rows, at columns 30 and 60.
  auto words = [&](int n) {
    for (int r = 2; r < 20; ++r) {
      const std::string word(2, static_cast<char>('a' + (n + r) % 26));
      screen_.Text(r, 30, word, 0x07);
      screen_.Text(r, 60, word, 0x07);
    }
  };
  words(0);
  const std::string first = Next();
  const size_t clear = first.find("\x1b[3g"), set = first.find("\x1bH");
  ASSERT_NE(set, std::string::npos) << first;
  EXPECT_LT(clear, set) << first;
  EXPECT_EQ(first.find("\x1b[3g", clear + 1), std::string::npos) << first;
  words(1);
  const std::string second = Next();
  // Every jump but the first (from the bottom back to the top).
  EXPECT_EQ(std::count(second.begin(), second.end(), '\t'), 35) << second;
  EXPECT_EQ(second.find("\x1bH"), std::string::npos) << second;

  TerminalProfile no_tabs;
  no_tabs.tabs = false;
  encoder_.SetProfile(no_tabs);
  for (int n = 2; n < 6; ++n) {
    words(n);
    const std::string out = Next();
    EXPECT_EQ(out.find_first_of('\t'), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1bH"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[3g"), std::string::npos) << out;
  }
}

// When everything from a blank run to the end of the screen is blank in
// one background, one erase to the end of the screen does it all.
TEST_F(EncoderBytes, BlanksToTheEndOfTheScreenAreOneErase) {
  for (int r = 10; r < kScreenRows; ++r) screen_.Text(r, 2, "text", 0x1E);
  Next();
  for (int r = 10; r < kScreenRows; ++r) screen_.Text(r, 2, "    ", 0x07);
  const std::string out = Next();
  EXPECT_NE(out.find("\x1b[J"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b[K"), std::string::npos) << out;
  EXPECT_LT(out.size(), 20u) << out;
  // Not when a row below still shows something.
  for (int r = 10; r < kScreenRows; ++r) screen_.Text(r, 2, "text", 0x1E);
  Next();
  for (int r = 10; r < kScreenRows - 1; ++r) screen_.Text(r, 2, "    ", 0x07);
  EXPECT_EQ(Next().find("\x1b[J"), std::string::npos);
}

// A box around a list: its lines are written in one go and the list in
// another, rather than changing colour twice on every row.
TEST_F(EncoderBytes, ABoxAroundAListChangesColourRarely) {
  for (int r = 1; r < 24; ++r) {
    screen_.Put(r, 0, 0xBA, 0x1F);
    screen_.Text(r, 1, "entry " + std::to_string(r * 37) + " of the list",
                 0x70);
    screen_.Put(r, 79, 0xBA, 0x1F);
  }
  const std::string out = Next();
  EXPECT_LE(std::count(out.begin(), out.end(), 'm'), 4) << out;
}

TEST_F(EncoderBytes, CursorShownWhereTheFrameHasIt) {
  screen_.frame.cursor = CursorStyle::kUnderline;
  screen_.frame.cursor_row = 4;
  screen_.frame.cursor_column = 9;
  EXPECT_EQ(Next(), "\x1b[5;10H\x1b[3 q\x1b[?25h");
  // The same cursor in the same place sends nothing; after that a new shape or hiding costs only
  // its own sequence.
  EXPECT_EQ(Next(), "");
  screen_.frame.cursor = CursorStyle::kHalfBlock;
  EXPECT_EQ(Next(), "\x1b[5 q");
  screen_.frame.cursor = CursorStyle::kHidden;
  EXPECT_EQ(Next(), "\x1b[?25l");
}

// The browse list: 19 rows of text in a 78-column band between frame
// lines, moved up by one row with a new last row.
class ScrolledList : public EncoderBytes {
 protected:
  void Fill(int first_entry) {
    // Row 5 shows first_entry and each row below it the next one, so Fill(2) after Fill(1) gives
    // the picture of a list moved up by one.
    for (int r = 5; r <= 23; ++r) Row(r, first_entry + r - 5);
  }
  void Row(int r, int entry) {
    std::string text(78, ' ');
    // Each ninth column stays blank, like gaps between words. The factor 7 makes the letters of
    // neighbouring entries differ, so a redraw without scrolling has to send nearly every letter.
    for (int i = 0; i < 70; ++i) {
      if (i % 9 != 8)
        text[i] = static_cast<char>('A' + (entry * 7 + i * 13) % 26);
    }
    screen_.Put(r, 0, 0xBA, 0x1F);
    screen_.Text(r, 1, text, 0x70);
    screen_.Put(r, 79, 0xBA, 0x1F);
  }
};

TEST_F(ScrolledList, AScrolledBandIsScrolledWhenThatIsShorter) {
  Fill(1);
  Next();
  Fill(2);  // the same change a scroll gives, told without a hint
  size_t without_hint = Next().size();
  Fill(3);
  screen_.frame.scroll = ScrollHint{5, 23, 1};
  std::string with_hint = Next();
  EXPECT_NE(with_hint.find("\x1b[6;24r\x1b[S"), std::string::npos) << with_hint;
  EXPECT_LT(with_hint.size() * 4, without_hint);
  // The region stays: the same band again is the scroll alone.
  Fill(2);
  screen_.frame.scroll = ScrollHint{5, 23, -1};
  std::string down = Next();
  EXPECT_EQ(down.find("r"), std::string::npos) << down;
  EXPECT_NE(down.find("\x1b[T"), std::string::npos) << down;
}

// The highlight bar on the last row of the list: Down scrolls the band
// above it by one and leaves the bar's row out, since its next entry
// differs from the last in a few cells.
TEST_F(ScrolledList, TheBarsRowStaysOutOfTheScroll) {
  auto bar = [&](const std::string& text) {
    screen_.Text(23, 1, text + std::string(78 - text.size(), ' '), 0x07);
  };
  for (int r = 5; r < 23; ++r) Row(r, r);
  bar("Board 00000123");
  Next();
  screen_.Scroll(5, 23, 1);
  for (int c = 1; c < 79; ++c) {  // the old bar's entry, in the list colour
    screen_.Put(22, c, screen_.cells[22 * kScreenColumns + c].ch, 0x70);
  }
  screen_.Put(23, 0, 0xBA, 0x1F);
  screen_.Put(23, 79, 0xBA, 0x1F);
  bar("Board 00000124");
  const std::string out = Next();
  EXPECT_NE(out.find("\x1b[6;23r\x1b[S"), std::string::npos) << out;
}

TEST_F(ScrolledList, AHintThatDoesNotPayIsIgnored) {
  Fill(1);
  Next();
  screen_.Put(10, 5, 'x', 0x70);
  // The hint is deliberately untrue: following it would mean rewriting the whole band for the sake
  // of one changed cell.
  screen_.frame.scroll = ScrollHint{5, 23, 1};  // nothing moved
  std::string out = Next();
  EXPECT_EQ(out.find("\x1b[6;24r"), std::string::npos) << out;
}

TEST(ScreenEncoder, FirstFrameClearsInTheMostCommonBackground) {
  Screen blue(0x1F);
  ScreenEncoder encoder;
  std::string out;
  encoder.Encode(blue.frame, &out);
  EXPECT_EQ(out, "\x1b[0m\x1b[r\x1b[44m\x1b[2J\x1b[?25l");
  // A wider terminal is cleared in its default colours, then drawn.
  TerminalProfile wide;
  wide.columns = 132;
  ScreenEncoder wide_encoder(wide);
  out.clear();
  wide_encoder.Encode(blue.frame, &out);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[r\x1b[2J", 0), 0u) << out;
}

TEST(ScreenEncoder, InvalidateDrawsEverythingAgain) {
  Screen s(0x1F);
  s.Text(3, 3, "hello", 0x1E);
  ScreenEncoder encoder;
  std::string first, again, after;
  encoder.Encode(s.frame, &first);
  s.Clean();
  encoder.Encode(s.frame, &again);
  EXPECT_EQ(again, "");
  encoder.Invalidate();
  encoder.Encode(s.frame, &after);
  // The damage was cleaned, yet the bytes equal those of the first frame: Invalidate also makes
  // the encoder forget the cursor, the colours and the cleared screen.
  EXPECT_EQ(after, first);
}

// The way back leaves the tab stops where terminals start them, every 8
// columns across the whole width, whatever the encoder set.
TEST(ScreenEncoder, TheWayBackPutsTheTabStopsEveryEightColumns) {
  for (int columns : {80, 132}) {
    SCOPED_TRACE(columns);
    TerminalProfile profile;
    profile.columns = columns;
    Emulator emulator(kScreenRows, columns);
    emulator.Feed("\x1b[3g\x1b[6G\x1bH\x1b[31G\x1bH");  // the encoder's
    const std::string leave = ModesFor(profile).leave;
    emulator.Feed(leave.substr(0, leave.find("\x1b[<u")));  // the stops
    for (int c = 1; c < columns; ++c) {
      EXPECT_EQ(emulator.TabStop(c), c % 8 == 0) << c;
    }
  }
  TerminalProfile no_tabs;
  no_tabs.tabs = false;
  EXPECT_EQ(ModesFor(no_tabs).leave.find("\x1b[3g"), std::string::npos);
}

TEST(ScreenEncoder, LinuxConsoleGetsBoldForBrightAndItsCursorSequence) {
  TerminalProfile linux_console;
  linux_console.linux_console = true;
  ScreenEncoder encoder(linux_console);
  Screen s;
  std::string out;
  encoder.Encode(s.frame, &out);
  s.Clean();
  // Drops the first full frame, so the searches below see only the bytes of the changed cell and
  // the cursor.
  out.clear();
  s.Put(0, 0, 'x', 0x0E);
  s.frame.cursor = CursorStyle::kHalfBlock;
  encoder.Encode(s.frame, &out);
  // Bright yellow is sent as bold plus colour 3 rather than as 93.
  EXPECT_NE(out.find("\x1b[1;33m"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[?4c"), std::string::npos) << out;
}

TEST(Glyphs, AllCodesHaveDistinctUtf8Glyphs) {
  std::set<uint32_t> seen;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    std::string_view g = Glyph(static_cast<uint8_t>(c), true);
    size_t length = 0;
    uint32_t cp = DecodeUtf8(g, &length);
    EXPECT_EQ(length, g.size());
    EXPECT_GE(cp, 0x20u);
    // Both codes look like the space at 0x20, so they are left out of the check for distinct
    // glyphs.
    if (c == 0 || c == 0xFF) {
      EXPECT_EQ(cp, uint32_t{' '});
      continue;
    }
    EXPECT_TRUE(seen.insert(cp).second) << "U+" << std::hex << cp;
    if (c >= 0x80) {
      // The way back from Unicode is checked only for the upper half of the codes.
      EXPECT_EQ(FromUnicode(cp), c);
    }
  }
  EXPECT_EQ(Glyph(0xCD, true), "\u2550");
  EXPECT_EQ(Glyph(0xB1, true), "\u2592");
  EXPECT_EQ(Glyph(0x01, true), "\u263A");
}

TEST(Glyphs, AsciiStandInsArePrintableAndDrawBoxes) {
  for (int c = 0; c < 256; ++c) {
    std::string_view g = Glyph(static_cast<uint8_t>(c), false);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_GE(g[0], 0x20) << c;
    EXPECT_LT(g[0], 0x7F) << c;
  }
  EXPECT_EQ(Glyph(0xC9, false), "+");
  EXPECT_EQ(Glyph(0xCD, false), "=");
  EXPECT_EQ(Glyph(0xC4, false), "-");
  EXPECT_EQ(Glyph(0xBA, false), "|");
  EXPECT_EQ(Glyph(0xB3, false), "|");
  EXPECT_EQ(Glyph(0x82, false), "e");
}

TEST(Glyphs, LocaleDecidesUtf8) {
  struct Env {
    const char* lc_all;
    const char* lang;
    bool utf8;
  };
  // LC_ALL outranks LANG, so POSIX in the first turns UTF-8 off although the second names it. With
  // neither set the answer is no.
  for (const Env& e :
       {Env{nullptr, "en_GB.UTF-8", true}, Env{nullptr, "C.utf8", true},
        Env{nullptr, "C", false}, Env{"POSIX", "en_GB.UTF-8", false},
        Env{nullptr, nullptr, false}}) {
    SCOPED_TRACE(std::string(e.lc_all ? e.lc_all : "-") + " " +
                 (e.lang ? e.lang : "-"));
    std::string saved_lc_all = getenv("LC_ALL") ? getenv("LC_ALL") : "";
    std::string saved_lang = getenv("LANG") ? getenv("LANG") : "";
    std::string saved_ctype = getenv("LC_CTYPE") ? getenv("LC_CTYPE") : "";
    // LC_CTYPE ranks between the other two, so a value from the tester's own environment would
    // override LANG.
    unsetenv("LC_CTYPE");
    auto set = [](const char* name, const char* v) {
      if (v == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, v, 1);
      }
    };
    set("LC_ALL", e.lc_all);
    set("LANG", e.lang);
    // A failed expectation does not leave the loop, so the variables are still restored
    // afterwards.
    EXPECT_EQ(ProfileFromEnvironment().utf8, e.utf8);
    auto restore = [](const char* name, const std::string& v) {
      if (v.empty()) {
        unsetenv(name);
      } else {
        setenv(name, v.c_str(), 1);
      }
    };
    restore("LC_ALL", saved_lc_all);
    restore("LANG", saved_lang);
    restore("LC_CTYPE", saved_ctype);
  }
}

TEST(Glyphs, RepeatsOnlyWhenTheSettingAsksForIt) {
  struct Env {
    const char* term;
    const char* setting;  // KORVEL_REPEAT
    bool repeat;
  };
  auto keep = [](const char* name) {
    return std::string(getenv(name) ? getenv(name) : "\x01");
  };
  auto put = [](const char* name, const std::string& v) {
    if (v == "\x01") {
      unsetenv(name);
    } else {
      setenv(name, v.c_str(), 1);
    }
  };
  const std::string saved_term = keep("TERM"),
                    saved_setting = keep("KORVEL_REPEAT");
  for (const Env& e :
       {Env{"xterm-256color", nullptr, false}, Env{"xterm", nullptr, false},
        Env{"tmux-256color", nullptr, false}, Env{"xterm-256color", "1", true},
        Env{"xterm-256color", "YES", true}, Env{"screen", "on", true},
        Env{"xterm-256color", "y", true}, Env{"xterm-256color", "0", false},
        Env{"xterm-256color", "no", false}, Env{"xterm-256color", "", false},
        Env{nullptr, nullptr, false}}) {
    SCOPED_TRACE(std::string(e.term ? e.term : "-") +
                 " KORVEL_REPEAT=" + (e.setting ? e.setting : "(unset)"));
    put("TERM", e.term ? e.term : "\x01");
    put("KORVEL_REPEAT", e.setting ? e.setting : "\x01");
    EXPECT_EQ(ProfileFromEnvironment().repeat, e.repeat);
  }
  put("TERM", saved_term);
  put("KORVEL_REPEAT", saved_setting);
}

TEST(Glyphs, TabStopsUnlessTheSettingTurnsThemOff) {
  const char* saved = getenv("KORVEL_TABS");
  const std::string kept = saved ? saved : "";
  struct Case {
    const char* setting;
    bool tabs;
  };
  for (const Case& c :
       {Case{nullptr, true}, Case{"1", true}, Case{"", true}, Case{"0", false},
        Case{"off", false}, Case{"NO", false}}) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    if (c.setting) {
      setenv("KORVEL_TABS", c.setting, 1);
    } else {
      unsetenv("KORVEL_TABS");
    }
    EXPECT_EQ(ProfileFromEnvironment().tabs, c.tabs);
  }
  if (saved) {
    setenv("KORVEL_TABS", kept.c_str(), 1);
  } else {
    unsetenv("KORVEL_TABS");
  }
}

class VirtualTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake clock goes in before the terminal and is removed after it, because the terminal's
    // pauses and waits run on that clock.
    fakeclock::Install(DateTime{1991, 3, 5, 14, 7, 0, 0, 2});
    virtualterm::Install();
  }
  void TearDown() override {
    virtualterm::Uninstall();
    fakeclock::Uninstall();
  }
  const TerminalOps& t() { return Terminal(); }
};

TEST_F(VirtualTerminal, ScriptedKeysAndBytesArriveInOrder) {
  virtualterm::PushKey(key::kCtrlEsc);
  virtualterm::PushBytes("a\x1b[A");
  virtualterm::PushBytes("\x1b");
  virtualterm::PushPause(30);  // longer than the escape delay
  virtualterm::PushBytes("\x1b");
  // Two pushes without a pause between them count as arriving together. The earlier Esc is
  // followed by a pause and therefore stands alone as a key.
  virtualterm::PushBytes("[B");  // arrives with the Esc: one sequence
  EXPECT_EQ(t().read_key(0), key::kCtrlEsc);
  EXPECT_EQ(t().read_key(0), 'a');
  EXPECT_EQ(t().read_key(0), key::kUp);
  EXPECT_EQ(t().read_key(100), key::kEsc);
  EXPECT_EQ(t().read_key(100), key::kDown);
  EXPECT_TRUE(virtualterm::ScriptDone());
}

TEST_F(VirtualTerminal, PausesPassOnTheClock) {
  virtualterm::PushPause(1000);
  virtualterm::PushKey('x');
  uint32_t start = Ticks();
  EXPECT_EQ(t().read_key(400), 0);  // not yet
  EXPECT_EQ(t().peek_key(), 0);
  // 400 of the 1000 milliseconds have passed, so the key comes after 600 more and the wait ends
  // there instead of using its 5000. One second is 18.2 ticks, of which 18 are complete.
  EXPECT_EQ(t().read_key(5000), 'x');
  EXPECT_EQ(Ticks() - start, 18u);  // one second at 18.2 ticks
}

TEST_F(VirtualTerminal, CtrlCIsABreakNotAKey) {
  virtualterm::PushBytes("\x03");
  virtualterm::PushPause(100);
  virtualterm::PushKey('y');
  // The y comes within the time allowed, yet it is not returned: the break ends the wait early.
  // Asking for the break also clears it, so the second question gets no.
  EXPECT_EQ(t().read_key(1000), 0);  // back at once to check the break
  EXPECT_TRUE(t().take_break());
  EXPECT_FALSE(t().take_break());
  EXPECT_EQ(t().read_key(1000), 'y');
}

TEST_F(VirtualTerminal, PeekLeavesTheKeyAndDiscardDropsWhatWasTyped) {
  virtualterm::PushKeys({'a', 'b'});
  virtualterm::PushPause(10);
  virtualterm::PushKey('c');
  EXPECT_EQ(t().peek_key(), 'a');
  EXPECT_EQ(t().peek_key(), 'a');
  // Only keys that have already arrived are dropped; c lies behind a pause and survives.
  t().discard_keys();
  EXPECT_EQ(t().read_key(100), 'c');
}

// At namespace scope so that the callback can count without capturing anything.
int g_starved = 0;
TEST_F(VirtualTerminal, AnExhaustedScriptIsReported) {
  g_starved = 0;
  virtualterm::SetOnExhausted([] { ++g_starved; });
  EXPECT_EQ(t().read_key(0), 0);  // a poll is not a wait
  EXPECT_EQ(g_starved, 0);
  EXPECT_EQ(t().read_key(10), 0);
  EXPECT_EQ(g_starved, 1);
}

TEST_F(VirtualTerminal, ShowsThePresentedCells) {
  Screen s;
  s.Text(2, 4, "Hi", 0x1E);
  s.frame.cursor = CursorStyle::kBlock;
  s.frame.cursor_row = 2;
  s.frame.cursor_column = 6;
  t().present(s.frame);
  // The virtual terminal counts rows and columns from 1 and the frame from 0, so row 2, column 4
  // is asked for as 3, 5. The text from RowText is an ordinary string, where that column is again
  // index 4.
  EXPECT_EQ(virtualterm::CellAt(3, 5), (Cell{'H', 0x1E}));
  EXPECT_EQ(virtualterm::RowText(3).substr(4, 2), "Hi");
  EXPECT_EQ(virtualterm::CursorRow(), 3);
  EXPECT_EQ(virtualterm::CursorColumn(), 7);
  EXPECT_EQ(virtualterm::Cursor(), CursorStyle::kBlock);
  EXPECT_EQ(virtualterm::Frames(), 1);
  t().bell();
  EXPECT_EQ(virtualterm::Bells(), 1);
}

// Makes standard input and output a pseudo-terminal; returns its other
// side.
int PseudoTerminal() {
  // O_NOCTTY on both sides keeps the pair from becoming the process's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  // Replaces standard input and output of the whole process, so it is called only inside the child
  // processes of the death tests.
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  close(slave);
  return master;
}

// Takes the terminal, then its other side goes away while a key is read.
void LoseTheTerminal() {
  int master = PseudoTerminal();
  // Code 3 marks a failed setup and matches none of the exit codes the tests expect.
  if (!PosixTerminal().open()) std::_Exit(3);
  close(master);
  // Losing the terminal should end the process inside this call. If it returns, the caller exits
  // with 0 and the test fails.
  PosixTerminal().read_key(1000);
}

TEST(PosixTerminalDeathTest, ATerminalThatWentAwayCallsTheLostHook) {
  // The death test runs the statement in a process of its own, where the exit is harmless to the
  // runner. The code 42 and the text on standard error together show that the hook ran.
  EXPECT_EXIT(
      {
        GetTerminalHooks().lost = [] {
          std::fputs("lost\n", stderr);
          std::_Exit(42);
        };
        LoseTheTerminal();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "lost");
}

TEST(PosixTerminalDeathTest, WithoutAHookTheProgramExits) {
  EXPECT_EXIT(
      {
        GetTerminalHooks().lost = nullptr;
        LoseTheTerminal();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "");
}

// Sets the pseudo-terminal's size as a terminal window would and tells the
// program (which has no controlling terminal to be signalled through).
void Resize(int master, int columns, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master, TIOCSWINSZ, &ws);
  // A signal raised in one's own thread is delivered before raise returns, so the new size has
  // been announced when Resize ends.
  raise(SIGWINCH);
}
// Reads away what the program wrote, so that its writes never block.
void Drain(int master) {
  char buf[4096];
  struct pollfd pfd {
    master, POLLIN, 0
  };
  // The poll waits for no time at all, so the loop takes what is there and stops once nothing is
  // left to read.
  while (poll(&pfd, 1, 0) > 0 && read(master, buf, sizeof buf) > 0) {
  }
}

// While the notice asks for 80 x 25 no key is acted on: keys typed then are
// dropped, a key typed before the terminal shrank waits for its size.
TEST(PosixTerminalDeathTest, NoKeyReachesTheProgramWhileTheTerminalIsTooSmall) {
  // Each step leaves with its own code from 3 to 9, so the reported exit status tells which of
  // them failed.
  EXPECT_EXIT(
      {
        const int master = PseudoTerminal();
        Resize(master, 80, 25);
        if (!PosixTerminal().open()) std::_Exit(3);
        Drain(master);
        const auto type = [&](const char* bytes) {
          (void)!write(master, bytes, std::strlen(bytes));
          // Gives the typed bytes time to pass through the pseudo-terminal before the program
          // looks for them.
          usleep(20000);
        };
        type("x");
        if (PosixTerminal().peek_key() != 'x') std::_Exit(4);  // queued
        Resize(master, 60, 20);
        type("y");
        if (PosixTerminal().read_key(100) != 0) std::_Exit(5);
        if (PosixTerminal().peek_key() != 0) std::_Exit(6);
        Drain(master);
        Resize(master, 80, 25);
        if (PosixTerminal().read_key(100) != 'x') std::_Exit(7);
        if (PosixTerminal().read_key(100) != 0) std::_Exit(8);  // y dropped
        type("z");
        if (PosixTerminal().read_key(500) != 'z') std::_Exit(9);
        Drain(master);
        PosixTerminal().close();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// What the other side has received within wait_ms.
std::string Received(int master, int wait_ms) {
  std::string got;
  char buf[4096];
  struct pollfd pfd {
    master, POLLIN, 0
  };
  while (poll(&pfd, 1, wait_ms) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    wait_ms = 20;
  }
  return got;
}

// The modes and the cleared screen that open() sends go out with the first
// thing the program does on the terminal, before it, in order.
void PresentAfterOpen() {
  setenv("TERM", "xterm-256color", 1);
  const int master = PseudoTerminal();
  Resize(master, 80, 25);
  if (!PosixTerminal().open()) std::_Exit(3);
  if (!Received(master, 20).empty()) std::_Exit(4);  // not yet
  static Cell cells[kScreenCells];
  for (Cell& c : cells) c = Cell{' ', 0x07};
  cells[0] = Cell{'A', 0x07};
  Frame frame;
  frame.cells = cells;
  frame.damage = nullptr;
  frame.cursor = CursorStyle::kHidden;
  PosixTerminal().present(frame);
  const std::string got = Received(master, 200);
  const size_t clear = got.find("\x1b[2J");
  const size_t glyph = got.find('A');
  if (got.find("\x1b[?1049h") != 0 || clear == std::string::npos ||
      glyph == std::string::npos || clear > glyph) {
    std::_Exit(5);
  }
  PosixTerminal().close();
  std::_Exit(0);
}

TEST(PosixTerminalDeathTest, OpeningBytesGoOutBeforeTheFirstFrame) {
  EXPECT_EXIT(PresentAfterOpen(), ::testing::ExitedWithCode(0), "");
}

// Peeks in a row (the record loops' break checks) still see every key and
// Ctrl-C typed meanwhile, and leave the key to be read.
void PeekWhileTyping() {
  const int master = PseudoTerminal();
  Resize(master, 80, 25);
  if (!PosixTerminal().open()) std::_Exit(3);
  for (int i = 0; i < 1000; ++i) {
    if (PosixTerminal().peek_key() != 0) std::_Exit(4);
  }
  (void)!write(master, "k", 1);
  usleep(20000);
  if (PosixTerminal().peek_key() != 'k') std::_Exit(5);
  if (PosixTerminal().peek_key() != 'k') std::_Exit(6);
  if (PosixTerminal().read_key(100) != 'k') std::_Exit(7);
  if (PosixTerminal().peek_key() != 0) std::_Exit(8);
  (void)!write(master, "\x03", 1);
  usleep(20000);
  (void)PosixTerminal().peek_key();
  if (!PosixTerminal().take_break()) std::_Exit(9);
  Drain(master);
  PosixTerminal().close();
  std::_Exit(0);
}

TEST(PosixTerminalDeathTest, RepeatedPeeksSeeKeysAndBreaksTypedMeanwhile) {
  EXPECT_EXIT(PeekWhileTyping(), ::testing::ExitedWithCode(0), "");
}

TEST(PosixTerminal, IsNotOpenedWithoutATerminal) {
  // On a real terminal the open could succeed and take over the tester's screen, so the test is
  // skipped there.
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    GTEST_SKIP() << "run on a terminal";
  }
  EXPECT_FALSE(PosixTerminal().open());
  EXPECT_EQ(PosixTerminal().read_key(0), 0);
}

}  // namespace
}  // namespace korvel::platform
