// The cell buffer and its damage, put_cells, saved rectangles, the cursor,
// the monochrome mapping, the speaker, the screen saver and the
// presentation of the buffer on the terminal.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

using platform::Cell;
using platform::RowSpan;
using platform::ScrollHint;

// Counted in timer ticks. At about 54.93 ms a tick, 10920 ticks come to roughly 599.8 seconds,
// just under ten minutes.
constexpr uint32_t kDefaultSaverDelay = 10920;
// Upper bound on one read_key wait in WaitForKey, so the saver check and the idle hook get a turn
// about four times a second while no key arrives.
constexpr uint32_t kPollMs = 250;

// All the state of the screen layer, held once in VideoState. Rows and columns are 1-based in the
// public calls, but the cell index, the damage spans and the frame's cursor are 0-based.
struct Video {
  Video() {
    for (Cell& c : cells) c = Cell{' ', 0x07};
    for (RowSpan& s : damage) s = platform::kCleanRow;
  }
  // Row by row, kColumns cells to a row; At turns a 1-based position into the index.
  Cell cells[kRows * kColumns];
  RowSpan damage[kRows];
  bool changed = false;  // damage or the cursor since the last Present
  ScrollHint scroll;
  bool scroll_mixed = false;  // scrolls that add up to no one hint
  uint8_t adapter = 0;
  int cursor_row = 1, cursor_column = 1;
  CursorShape shape{6, 7};
  bool sound = true;
  // The tone last sounded: it rings until tone_start + tone_ticks.
  bool tone_sounding = false;
  uint32_t tone_start = 0;
  uint32_t tone_ticks = 0;
  uint32_t saver_delay = kDefaultSaverDelay;
  uint32_t idle_start = 0;
  bool display_on = true;
  bool display_open = false;
  // True once CloseAtEnd is registered. ResetVideo carries it over, so the hook is not registered
  // a second time.
  bool end_hook = false;
  ScreenHooks hooks;
  // ColourOverride.
  uint8_t override_attribute = 0x07;
  bool override_active = false;
  uint8_t border = 0;
  bool border_active = false;
  uint8_t default_attribute = 0x07;
  Position current;
};

Video& VideoState() {
  static Video v;
  return v;
}

void MarkAll(Video& v) {
  for (RowSpan& s : v.damage) s = RowSpan{0, kColumns - 1};
  v.changed = true;
}

// Takes 0-based, inclusive columns. A row has a single span, so two separate writes merge with the
// gap between them: columns 2 to 4 and then 10 to 12 leave 2 to 12.
void Mark(Video& v, int row0, int first0, int last0) {
  RowSpan& s = v.damage[row0];
  s.first = static_cast<uint8_t>(std::min<int>(s.first, first0));
  s.last = static_cast<uint8_t>(std::max<int>(s.last, last0));
  v.changed = true;
}

void ClearDamage(Video& v) {
  for (RowSpan& s : v.damage) s = platform::kCleanRow;
  v.scroll = ScrollHint{};
  v.scroll_mixed = false;
  v.changed = false;
}

inline bool OnScreen(int row, int column) {
  return row >= 1 && row <= kRows && column >= 1 && column <= kColumns;
}

// Does no range check: callers test OnScreen first or walk a rectangle clipped by Normalise.
inline Cell& At(Video& v, int row, int column) {
  return v.cells[(row - 1) * kColumns + column - 1];
}

// The rectangle of save_rect after its defaults and the screen's edges.
struct Rect {
  int top, left, rows, columns;
};

// A size of 0 or less means "up to the edge", and larger sizes are cut there: top kRows - 1 with 5
// rows gives 2. A top beyond the last row gives 0 rows. Raising a top below 1 does not shorten the
// height asked for.
Rect Normalise(int top, int left, int rows, int columns) {
  if (top < 1) top = 1;
  if (left < 1) left = 1;
  if (rows <= 0) rows = kRows + 1 - top;
  if (columns <= 0) columns = kColumns + 1 - left;
  rows = std::max(0, std::min(rows, kRows + 1 - top));
  columns = std::max(0, std::min(columns, kColumns + 1 - left));
  return Rect{top, left, rows, columns};
}

// One tick is 54.93 ms and becomes 55. Rounding down to 54 would let a sleep end just before the
// tick it waits for. The 64-bit type matters, since the product passes 32 bits from 66 ticks on.
uint64_t TicksToMs(uint64_t ticks) {
  return (ticks * 65536000 + 1193179) / 1193180;  // rounded up
}

// Waits `ticks` timer ticks on the platform clock.
void WaitTicks(uint32_t ticks) {
  uint32_t start = platform::Ticks();
  // The time is measured again after each sleep, so one that returns early is followed by another
  // for the remainder. The guard ends the loop even if the clock stands still.
  for (int guard = 0; guard < 1000; ++guard) {
    // Unsigned subtraction gives the right distance even when the tick counter wraps between the
    // two readings.
    uint32_t elapsed = platform::Ticks() - start;
    if (elapsed >= ticks) return;
    platform::Current().clock.sleep_ms(
        static_cast<uint32_t>(TicksToMs(ticks - elapsed)));
  }
}

platform::CursorStyle StyleOf(CursorShape shape, uint8_t adapter) {
  // Bit 0x20 of the start line hides the cursor whatever the other bits say; ShapeOf(kHidden)
  // relies on it with 0x2F.
  if (shape.start & 0x20) return platform::CursorStyle::kHidden;
  bool mono = (adapter & kAdapterMonochrome) != 0;
  if (shape == CursorShape{static_cast<uint8_t>(mono ? 5 : 4),
                           static_cast<uint8_t>(mono ? 13 : 7)}) {
    return platform::CursorStyle::kHalfBlock;
  }
  // This exact match has to come before the rule by share below: the monochrome block 2 to 11
  // covers 10 of 14 lines, and 10 * 4 = 40 falls short of 14 * 3 = 42, so it would come out as a
  // half block.
  if (shape == CursorShape{static_cast<uint8_t>(mono ? 2 : 1),
                           static_cast<uint8_t>(mono ? 11 : 7)}) {
    return platform::CursorStyle::kBlock;
  }
  // Other shapes by the share of the character cell they cover.
  int lines = mono ? 14 : 8;
  // An end above the start counts as one line. With 8 lines, heights of 6 and more give a block, 4
  // and 5 a half block, less an underline; with 14 lines the limits are 11 and 6.
  int height = shape.end >= shape.start ? shape.end - shape.start + 1 : 1;
  if (height * 4 >= lines * 3) return platform::CursorStyle::kBlock;
  if (height * 5 >= lines * 2) return platform::CursorStyle::kHalfBlock;
  return platform::CursorStyle::kUnderline;
}

void CloseAtEnd() { CloseDisplay(); }

void TerminalLost() {
  // Cleared before the program ends, so that a CloseDisplay called on the way out returns at once
  // instead of presenting to a terminal that is gone.
  VideoState().display_open = false;
  core::EndProgram(-1);
}

}  // namespace

// ---------------------------------------------------------------------------

void SetMonochrome(bool on) {
  // Only the flags change; cells already in the buffer keep their attributes.
  VideoState().adapter = on ? kAdapterMonochrome | kAdapterMapMono : 0;
}

uint8_t AdapterFlags() { return VideoState().adapter; }

// Reduces a colour attribute to 0x00, 0x01, 0x07 or 0x70 plus its own bits 0x88. White on blue
// 0x17 becomes 0x07, black on cyan 0x30 becomes 0x70, and red on red 0x44 becomes 0x00, still
// invisible. Mapping a result again leaves it as it is, which put_cells depends on when it maps
// twice.
uint8_t to_mono(uint8_t a) {
  if ((VideoState().adapter & kAdapterMapMono) == 0) return a;
  uint8_t c = a & 0x77;
  uint8_t result;
  // Tested before the intensity bit, so 0x09 stays 0x09 rather than turning into 0x0F.
  if (c == 0x01) {
    result = c;
  } else if (a & kIntensityBit) {
    result = ((a >> 4) & 7) == 7 ? 0x70 : 0x07;
  } else {
    int background = (c >> 4) & 7, foreground = c & 7;
    if (background == foreground) {
      result = 0x00;
    } else if (background == 7 || foreground == 0) {
      result = 0x70;
    } else {
      result = 0x07;
    }
  }
  return static_cast<uint8_t>(result | (a & 0x88));
}

// Writes one run on one row, cut at the right edge without wrapping. A start off the screen writes
// nothing, even if the run would reach the screen. In text mode a count of 0 means the length of
// the string.
void put_cells(const uint8_t* source, int row, int column, int count,
               uint8_t attribute, uint16_t flags) {
  static const uint8_t kEmpty[2] = {0, 0};
  Video& v = VideoState();
  // A null text source acts as an empty string. With a count and PAD_BLANK alone it writes blanks;
  // with no pad flag it leaves the characters and can still change attributes.
  if (source == nullptr) source = kEmpty;
  // The background bits go before the mapping, so that to_mono judges the foreground alone.
  if (flags & KEEP_BACKGROUND) attribute &= 0x8F;
  attribute = to_mono(attribute);
  if (count == 0) {
    if (flags & CELLS) return;
    count =
        static_cast<int>(std::strlen(reinterpret_cast<const char*>(source)));
  }
  if (!OnScreen(row, column) || count <= 0) return;
  count = std::min(count, kColumns - column + 1);
  Cell* cell = &At(v, row, column);
  const uint8_t* src = source;
  enum { kText, kBlanks, kRepeat, kKeep } mode = kText;
  // Starts as a blank, so PAD_REPEAT on an empty source has something to repeat.
  uint8_t last = ' ';
  for (int i = 0; i < count; ++i, ++cell) {
    // Preset to the character on the screen, which is what a pair with character 0 and the kKeep
    // mode write back.
    uint8_t ch = cell->ch;
    uint8_t a;
    if (flags & CELLS) {
      uint8_t pair_ch = src[0], pair_attr = src[1];
      src += 2;
      // Skips the whole cell, attribute included. Without SKIP_NUL a 0 character keeps the old
      // character but still takes the pair's attribute.
      if (pair_ch == 0 && (flags & SKIP_NUL)) continue;
      if (pair_ch != 0) ch = pair_ch;
      a = to_mono(pair_attr);
    } else {
      // The first 0 ends the text for good unless SKIP_NUL is set, which is tested first and steps
      // over it. For "ab" with a count of 5, PAD_BLANK writes "ab" and three blanks, PAD_REPEAT
      // writes "abbbb", and no pad flag leaves the last three characters as they were.
      if (mode == kText) {
        if (*src != 0) {
          ch = last = *src++;
        } else if (flags & SKIP_NUL) {
          ++src;
          continue;
        } else if (flags & PAD_BLANK) {
          mode = kBlanks;
        } else if (flags & PAD_REPEAT) {
          mode = kRepeat;
        } else {
          mode = kKeep;  // the source stays on the 0
        }
      }
      if (mode == kBlanks) ch = ' ';
      if (mode == kRepeat) ch = last;
      if (flags & SET_ATTR) {
        a = attribute;
      } else if (flags & KEEP_BACKGROUND) {
        // Mapped once more because the background comes from the cell and the combination is new.
        a = to_mono(static_cast<uint8_t>((cell->attr & kBackgroundBits) |
                                         (attribute & 0x8F)));
      } else {
        a = cell->attr;
      }
    }
    if (flags & BRIGHT) a |= kIntensityBit;
    if (flags & BLINK) a |= kBlinkBit;
    if (flags & REVERSE) a = ReverseAttribute(a);
    *cell = Cell{ch, a};
  }
  // Covers the whole clipped run, including cells that SKIP_NUL passed over.
  Mark(v, row - 1, column - 1, column - 1 + count - 1);
}

// Needs the same arguments as the save_rect call it sizes the buffer for. The result is the header
// plus two bytes a cell, or the header alone for a rectangle off the screen.
size_t SavedRectSize(int top, int left, int rows, int columns) {
  Rect r = Normalise(top, left, rows, columns);
  return kRectCells + static_cast<size_t>(r.rows) * r.columns * 2;
}

void save_rect(int top, int left, int rows, int columns, uint8_t* image) {
  Video& v = VideoState();
  Rect r = Normalise(top, left, rows, columns);
  // Recorded so that restore_rect can tell whether the attributes still need mapping.
  image[kRectFlags] = v.adapter;
  image[kRectTop] = static_cast<uint8_t>(r.top);
  image[kRectLeft] = static_cast<uint8_t>(r.left);
  image[kRectRows] = static_cast<uint8_t>(r.rows);
  image[kRectColumns] = static_cast<uint8_t>(r.columns);
  // Stored 0-based with the row in the high byte; restore_rect adds the 1 back to both halves.
  values::Put16(image + kRectCursor,
                static_cast<uint16_t>(((v.cursor_row - 1) & 0xFF) << 8 |
                                      ((v.cursor_column - 1) & 0xFF)));
  values::Put16(image + kRectShape,
                static_cast<uint16_t>(v.shape.start << 8 | v.shape.end));
  uint8_t* out = image + kRectCells;
  for (int row = r.top; row < r.top + r.rows; ++row) {
    for (int column = r.left; column < r.left + r.columns; ++column) {
      const Cell& c = At(v, row, column);
      *out++ = c.ch;
      *out++ = c.attr;
    }
  }
}

void restore_rect(const uint8_t* image) {
  Video& v = VideoState();
  // Normalise reads a size of 0 as "up to the edge", which is why the empty image needs the
  // separate test that follows.
  Rect r = Normalise(image[kRectTop], image[kRectLeft], image[kRectRows],
                     image[kRectColumns]);
  // An image whose size fields were 0 holds no cells.
  if (image[kRectRows] == 0 || image[kRectColumns] == 0) r.rows = 0;
  // Attributes are mapped only when a colour image returns to a monochrome screen.
  bool map = (v.adapter & kAdapterMapMono) &&
             (image[kRectFlags] & kAdapterMonochrome) == 0;
  const uint8_t* in = image + kRectCells;
  for (int row = r.top; row < r.top + r.rows; ++row) {
    for (int column = r.left; column < r.left + r.columns; ++column) {
      uint8_t ch = *in++;
      uint8_t attr = *in++;
      At(v, row, column) = Cell{ch, map ? to_mono(attr) : attr};
    }
    Mark(v, row - 1, r.left - 1, r.left + r.columns - 2);
  }
  uint16_t cursor = values::Get16(image + kRectCursor);
  uint16_t shape = values::Get16(image + kRectShape);
  set_cursor((cursor >> 8) + 1, (cursor & 0xFF) + 1);
  set_cursor_shape(CursorShape{static_cast<uint8_t>(shape >> 8),
                               static_cast<uint8_t>(shape & 0xFF)});
}

// Fills exactly `count` bytes and adds no terminator; positions off the screen read as blanks.
void read_chars(int row, int column, int count, uint8_t* buffer) {
  Video& v = VideoState();
  for (int i = 0; i < count; ++i) {
    buffer[i] = OnScreen(row, column + i) ? At(v, row, column + i).ch : ' ';
  }
}

uint8_t read_attr(int row, int column) {
  return OnScreen(row, column) ? At(VideoState(), row, column).attr : 0;
}

// The first character that is not a blank decides: 1 if its code is above 32, -1 if below. A run
// of blanks gives 0, and positions off the screen count as blank.
int segment_is_blank(int row, int column, int count) {
  Video& v = VideoState();
  for (int i = 0; i < count; ++i) {
    if (!OnScreen(row, column + i)) continue;
    uint8_t ch = At(v, row, column + i).ch;
    if (ch != ' ') return ch > 32 ? 1 : -1;
  }
  return 0;
}

// Records the scroll for the next frame and touches neither cells nor damage. Scrolls of the same
// rows add up while the sum stays below the height: on 10 rows, 4 and 5 make 9, but one more line
// gives up the hint.
void MarkScrolled(int top, int bottom, int count) {
  Video& v = VideoState();
  if (v.scroll_mixed || count == 0 || top < 1 || bottom > kRows ||
      top > bottom) {
    return;
  }
  ScrollHint& h = v.scroll;
  int height = bottom - top + 1;
  if (h.count == 0) {
    h = ScrollHint{static_cast<uint8_t>(top - 1),
                   static_cast<uint8_t>(bottom - 1),
                   static_cast<int8_t>(count)};
  } else if (h.top == top - 1 && h.bottom == bottom - 1 &&
             h.count + count > -height && h.count + count < height) {
    h.count = static_cast<int8_t>(h.count + count);
  } else {
    // From here until the next ClearDamage no hint is kept, so the frame relies on its damage
    // spans alone.
    h = ScrollHint{};
    v.scroll_mixed = true;
  }
}

// ---------------------------------------------------------------------------
// The colour override, the border, the default attribute, CurrentPosition.

void SetColors(std::optional<int32_t> foreground,
               std::optional<int32_t> background,
               std::optional<int32_t> border) {
  Video& v = VideoState();
  // A call with no value at all switches both overrides off; a call with only some values leaves
  // the others in force.
  if (!foreground && !background && !border) {
    v.override_active = false;
    v.border_active = false;
    return;
  }
  if (border && (v.adapter & kAdapterMapMono) == 0 && *border >= 0 &&
      *border < 255) {
    v.border = static_cast<uint8_t>(*border & 0x0F);
    v.border_active = true;
  }
  if (foreground || background) {
    // A missing background is 0 and a missing foreground 7. Bit 0x10 of the foreground moves up to
    // the blink bit: foreground 30 on background 1 gives 0x0E | 0x80 | 0x10 = 0x9E.
    int b = background ? *background & 7 : 0;
    int f = foreground ? *foreground & 0x1F : 7;
    v.override_attribute =
        static_cast<uint8_t>((f & 0x0F) | ((f & 0x10) << 3) | (b << 4));
    v.override_active = true;
  }
}

bool OverrideActive() { return VideoState().override_active; }
uint8_t OverrideAttribute() { return VideoState().override_attribute; }
bool BorderOverrideActive() { return VideoState().border_active; }

uint8_t NormalColour(uint8_t colour) {
  return VideoState().override_active ? VideoState().override_attribute
                                      : colour;
}

uint8_t HighlightColour(uint8_t colour) {
  return VideoState().override_active
             ? ReverseAttribute(VideoState().override_attribute)
             : colour;
}

void SetBorder(uint8_t colour) {
  Video& v = VideoState();
  // 0xFF means "leave the border as it is".
  if ((v.adapter & kAdapterMapMono) == 0 && colour != 0xFF) v.border = colour;
}

uint8_t BorderColour() { return VideoState().border; }

uint8_t DefaultAttribute() { return VideoState().default_attribute; }
void SetDefaultAttribute(uint8_t attribute) {
  VideoState().default_attribute = attribute;
}

void SetStartupAttribute(uint8_t attribute) {
  // Equal foreground and background would hide the text, so the foreground is inverted: 0x00
  // becomes 0x07 and 0x11 becomes 0x16. This comes before to_mono, which would turn an equal pair
  // into 0x00.
  if ((attribute & 0x07) == ((attribute >> 4) & 0x07)) attribute ^= 0x07;
  VideoState().default_attribute = to_mono(attribute);
}

Position CurrentPosition() { return VideoState().current; }
void SetCurrentPosition(const Position& position) {
  VideoState().current = position;
}

// ---------------------------------------------------------------------------
// The cursor.

CursorShape ShapeOf(CursorKind kind) {
  // StyleOf matches the insert and block shapes by these same numbers, so the two functions have
  // to change together.
  bool mono = (VideoState().adapter & kAdapterMonochrome) != 0;
  switch (kind) {
    case CursorKind::kNormal:
      return mono ? CursorShape{11, 13} : CursorShape{6, 7};
    case CursorKind::kInsert:
      return mono ? CursorShape{5, 13} : CursorShape{4, 7};
    case CursorKind::kBlock:
      return mono ? CursorShape{2, 11} : CursorShape{1, 7};
    case CursorKind::kHidden:
      break;
  }
  return CursorShape{0x2F, 0x00};
}

// Any position is accepted; Present hides the cursor while it lies off the screen.
void set_cursor(int row, int column) {
  Video& v = VideoState();
  v.cursor_row = row;
  v.cursor_column = column;
  v.changed = true;
}

void set_cursor_shape(CursorShape shape) {
  Video& v = VideoState();
  v.shape = shape;
  v.changed = true;
}

int CursorRow() { return VideoState().cursor_row; }
int CursorColumn() { return VideoState().cursor_column; }
CursorShape CurrentCursorShape() { return VideoState().shape; }

// ---------------------------------------------------------------------------
// The speaker.

void sound_tone(int32_t frequency, int32_t duration) {
  Video& v = VideoState();
  // Converts units of 10 ms to ticks taken as 55 ms: 100 gives 1000 / 55 = 18. Durations up to 5
  // give 0 and so no wait.
  uint32_t ticks = duration > 0 ? static_cast<uint32_t>(duration) * 10 / 55 : 0;
  // A frequency below 100 is a silent pause, which is waited out even with the sound off.
  if (frequency >= 100) {
    if (!v.sound) return;
    // One bell stands for a burst: a tone asked for while the last one
    // still sounds is dropped, and keys already typed are not held up by
    // the wait (a paste of refused keys rings once and passes at once).
    const uint32_t now = platform::Ticks();
    if (v.tone_sounding && now - v.tone_start < v.tone_ticks) return;
    Present();
    platform::Terminal().bell();
    v.tone_sounding = true;
    v.tone_start = now;
    v.tone_ticks = ticks;
    if (platform::Terminal().peek_key() != 0) return;
  } else {
    Present();
  }
  WaitTicks(ticks);
}

void SetSound(bool on) { VideoState().sound = on; }
bool SoundOn() { return VideoState().sound; }

// ---------------------------------------------------------------------------
// The screen saver.

void SetSaverDelay(uint32_t ticks) { VideoState().saver_delay = ticks; }
uint32_t SaverDelay() { return VideoState().saver_delay; }

void blank_display() {
  Video& v = VideoState();
  if (!v.display_on) return;
  // Pending changes go out first, because Present does nothing once display_on is false. The blank
  // frame has cells of its own, so the real buffer survives underneath.
  Present();
  static Cell blank[kRows * kColumns];
  for (Cell& c : blank) c = Cell{' ', 0x00};
  platform::Frame frame;
  frame.cells = blank;
  frame.damage = nullptr;
  frame.cursor = platform::CursorStyle::kHidden;
  platform::Terminal().present(frame);
  v.display_on = false;
}

void unblank_display() {
  Video& v = VideoState();
  if (v.display_on) return;
  // Has to be set before Present, which would otherwise return at once.
  v.display_on = true;
  MarkAll(v);
  // The terminal shows the blank frame, so a scroll noted meanwhile has no matching content there
  // to move.
  v.scroll = ScrollHint{};
  Present();
}

bool DisplayOn() { return VideoState().display_on; }

void SaverCheck() {
  Video& v = VideoState();
  // A delay of 0 switches the saver off.
  if (v.saver_delay == 0 || !v.display_on || !v.display_open) return;
  if (platform::Ticks() - v.idle_start >= v.saver_delay) blank_display();
}

// ---------------------------------------------------------------------------
// The display.

void InstallDisplayHooks() {
  // Set before the display opens: the terminal may turn out to be gone
  // while it is taken.
  platform::GetTerminalHooks().lost = TerminalLost;
  Video& v = VideoState();
  if (!v.end_hook) {
    core::AtEndOfProgram(CloseAtEnd);
    v.end_hook = true;
  }
}

bool OpenDisplay() {
  Video& v = VideoState();
  if (v.display_open) return true;
  if (!platform::Terminal().open()) return false;
  v.display_open = true;
  // Whatever the terminal showed before is unknown to the buffer, so every row is sent.
  MarkAll(v);
  Present();
  return true;
}

// The last changes are shown before the terminal is given back. A second call does nothing, so
// closing by hand and again at the end of the program is fine.
void CloseDisplay() {
  Video& v = VideoState();
  if (!v.display_open) return;
  Present();
  v.display_open = false;
  platform::Terminal().close();
}

bool DisplayOpen() { return VideoState().display_open; }

void Present() {
  Video& v = VideoState();
  // While the display is blanked, changes gather in the buffer and its damage until
  // unblank_display shows them.
  if (!v.changed || !v.display_on) return;
  platform::Frame frame;
  frame.cells = v.cells;
  frame.damage = v.damage;
  frame.scroll = v.scroll;
  frame.cursor = StyleOf(v.shape, v.adapter);
  if (!OnScreen(v.cursor_row, v.cursor_column)) {
    frame.cursor = platform::CursorStyle::kHidden;
  } else {
    frame.cursor_row = static_cast<uint8_t>(v.cursor_row - 1);
    frame.cursor_column = static_cast<uint8_t>(v.cursor_column - 1);
  }
  platform::Terminal().present(frame);
  // Comes after the call because the frame points at v.damage itself rather than at a copy.
  ClearDamage(v);
}

ScreenHooks& GetScreenHooks() { return VideoState().hooks; }

// Runs the waiting hook once, then loops until a key arrives with the display on. The Present at
// the top of each round shows what the idle hook has drawn.
uint16_t WaitForKey() {
  Video& v = VideoState();
  if (v.hooks.waiting != nullptr) v.hooks.waiting();
  v.idle_start = platform::Ticks();
  for (;;) {
    Present();
    uint32_t wait = kPollMs;
    if (v.saver_delay != 0 && v.display_on && v.display_open) {
      uint32_t idle = platform::Ticks() - v.idle_start;
      uint32_t left = idle < v.saver_delay ? v.saver_delay - idle : 0;
      // Shortens the wait so that the saver starts on time: with 2 ticks left it is 110 ms instead
      // of 250. The lower bound of 1 keeps a wait of 0 from reaching read_key.
      wait = static_cast<uint32_t>(
          std::max<uint64_t>(1, std::min<uint64_t>(wait, TicksToMs(left))));
    }
    uint16_t code = platform::Terminal().read_key(wait);
    if (code != 0) {
      // Restarted for the waking key too, or the saver would blank the display again at the next
      // check.
      v.idle_start = platform::Ticks();
      if (!v.display_on) {
        unblank_display();  // the waking key is dropped
        continue;
      }
      return code;
    }
    SaverCheck();
    if (v.hooks.idle != nullptr) v.hooks.idle();
  }
}

void ResetVideo() {
  Video& v = VideoState();
  bool end_hook = v.end_hook;
  v = Video{};
  v.end_hook = end_hook;
}

}  // namespace korvel::screen
