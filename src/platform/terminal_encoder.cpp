// The frame encoder: from what the terminal shows to the next frame, in as
// few bytes as it can find.
//
// For each frame it walks the changed cells row by row, left to right. A
// cell whose look is the same as the shadow's is skipped: two blanks (0,
// space, 255) look the same when background and blink agree, whatever the
// foreground. To reach the next cell to write it takes the shortest of an
// absolute move, a relative move, carriage return and line feeds, tabs to
// its own tab stops, or rewriting the few unchanged cells in between. A
// run of blanks is erased in place (ECH; EL when everything from there to
// the end of the line is blank in that background or written afterwards
// anyway; ED when the rows below are all blank in it too) when that and
// the move past it are shorter than spaces; one erase may also reach over
// the changed words that follow to the blanks beyond them, when writing
// the rest of the row that way comes out shorter than erasing each run of
// blanks by itself.
// Where the profile allows it, a cell followed by cells that look the same
// is written once and repeated with REP when that is shorter (box lines).
// The attribute is sent as the SGR parameters that differ from the one in
// force; for a blank only background and blink count.
//
// Tab stops: the terminal's own are unknown, so none is used until the
// encoder has cleared them all (TBC). A column that jumps keep landing on
// (a field of a list, the left side of a window) then gets a stop (HTS)
// while the cursor stands there, and later moves reach it with HT. The
// way back to the shell sets the stops every 8 columns again.
//
// The cells of a frame are encoded in a few orders and the shortest kept:
// in one sweep; with the changed cells drawn in the attribute in force
// written first in a sweep of their own (the list row whose frame lines
// share the pen left by the previous frame); with those of the most common
// attribute first, or of the next (a box around a list: its lines in one
// go, the list in another). When the frame carries a scroll hint, each of
// these is also tried after scrolling the hinted band inside a scroll
// region, and after scrolling the band one row short at the end the new
// rows come in at (the shadow shifted the same way, the rows that come in
// unknown or blank in the erase colour).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {

namespace {

// The SGR state: BIOS colour numbers; -1 the terminal's default.
struct PenState {
  int fg = -1, bg = -1;
  bool blink = false;
  bool known = false;
};

struct Position {
  int row = 0, column = 0;
  bool row_known = false, column_known = false;
};

// The scroll region the terminal has (0-based rows; the whole screen after
// the first clear). It stays set after a scroll, so that the next scroll
// of the same band is one sequence; line feeds and CUD then stop at its
// bottom, CUU at its top, which moves take into account.
struct Margins {
  int top = 0;
  int bottom = kWholeScreen;
  static constexpr int kWholeScreen = 1 << 20;
};

// Bits set in a word, inline (without a POPCNT instruction in the build the
// library call would be made for every move tried).
inline int BitsSet(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The terminal's tab stops as far as the encoder has set them. Until it
// has cleared them all (TBC) it knows none and uses none; then each stop
// it sets (HTS) where its jumps keep landing lets HT reach that column in
// one byte. `heat` counts the recent jumps to each column.
struct TabStops {
  bool ours = false;
  uint64_t bits[2] = {};  // a stop in column c: bit c % 64 of bits[c / 64]
  uint8_t heat[kScreenColumns] = {};

  bool At(int c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  int Stops() const { return BitsSet(bits[0]) + BitsSet(bits[1]); }
  void Set(int c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  // The stops in columns from..to (both included; 0 <= from, to < 128).
  int Count(int from, int to) const {
    return BitsSet(bits[0] & Mask(from, to, 0)) +
           BitsSet(bits[1] & Mask(from, to, 64));
  }
  // The last stop in from..to, or -1.
  int Last(int from, int to) const {
    for (int word = 1; word >= 0; --word) {
      const uint64_t m = bits[word] & Mask(from, to, word * 64);
      if (m != 0) return word * 64 + 63 - std::countl_zero(m);
    }
    return -1;
  }
  // The first stop in from..to, or -1.
  int First(int from, int to) const {
    for (int word = 0; word < 2; ++word) {
      const uint64_t m = bits[word] & Mask(from, to, word * 64);
      if (m != 0) return word * 64 + std::countr_zero(m);
    }
    return -1;
  }
  // Bits from..to of the word that holds columns base..base+63.
  static uint64_t Mask(int from, int to, int base) {
    const int lo = std::max(from - base, 0), hi = std::min(to - base, 63);
    if (lo > hi) return 0;
    const uint64_t upto =
        hi == 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
    return upto & ~((uint64_t{1} << lo) - 1);
  }
};

}  // namespace

struct ScreenEncoder::State {
  Cell shown[kScreenCells];
  bool known[kScreenCells];
  PenState pen;
  Position at;
  TabStops tabs;
  Margins margins;
  bool cursor_visible = false;
  CursorStyle shape = CursorStyle::kHidden;  // last shape sent
  bool cursor_known = false;                 // visibility and shape
};

namespace {

// BIOS colour order (blue, green, red in bits 0-2) to SGR order.
constexpr int kBiosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kNoChange = -2;
constexpr int kMaxGapRewrite = 10;
// A column gets a tab stop once this many recent jumps landed on it (the
// heat loses a quarter each frame); at most this many stops are kept.
constexpr int kHotColumn = 3;
constexpr int kMaxTabStops = 8;
// An erase is tried over the words of a row to the blanks beyond them when
// at least this many of those blanks changed.
constexpr int kSpanBlanks = 8;
// A frame with this many changed glyphs is encoded in more orders.
constexpr int kManyGlyphs = 300;

inline bool IsBlank(uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; }

inline bool SameLook(Cell a, Cell b) {
  if (IsBlank(a.ch) && IsBlank(b.ch)) {
    return (a.attr & 0xF0) == (b.attr & 0xF0);
  }
  return a == b;
}

// The bytes of one cursor move: a move is at most a CSI with two numbers
// or a few control bytes, so candidates are put together here rather than
// in strings.
class MoveBytes {
 public:
  void clear() {
    length_ = 0;
    overflow_ = false;
  }
  // What does not fit makes the candidate too long to be chosen.
  size_t size() const { return overflow_ ? SIZE_MAX / 2 : length_; }
  bool empty() const { return length_ == 0 && !overflow_; }
  void push_back(char c) {
    if (length_ < kCapacity) {
      bytes_[length_++] = c;
    } else {
      overflow_ = true;
    }
  }
  void append(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) push_back(s[i]);
  }
  void append(const char* s) { append(s, std::strlen(s)); }
  void append(size_t n, char c) {
    for (size_t i = 0; i < n; ++i) push_back(c);
  }
  void append(const MoveBytes& other) {
    append(other.bytes_, other.length_);
    overflow_ = overflow_ || other.overflow_;
  }
  std::string_view view() const { return {bytes_, length_}; }

 private:
  static constexpr size_t kCapacity = 64;
  char bytes_[kCapacity];
  size_t length_ = 0;
  bool overflow_ = false;
};

// The length of a move candidate without its bytes, for the moves whose
// cost is all that is asked (is a rewrite or an erase shorter?). It keeps
// MoveBytes' limit: a candidate longer than that is too long to be chosen.
class MoveLength {
 public:
  void clear() { length_ = 0; }
  size_t size() const {
    return length_ > kMoveCapacity ? SIZE_MAX / 2 : length_;
  }
  bool empty() const { return length_ == 0; }
  void push_back(char) { ++length_; }
  void append(const char*, size_t n) { length_ += n; }
  void append(size_t n, char) { length_ += n; }
  void append(const MoveLength& other) { length_ += other.length_; }

 private:
  static constexpr size_t kMoveCapacity = 64;  // MoveBytes' capacity
  size_t length_ = 0;
};

template <class Out>
void AppendNumber(Out* out, int n) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out->append(buf, static_cast<size_t>(r.ptr - buf));
}

// Only the digits counted.
void AppendNumber(MoveLength* out, int n) {
  size_t digits = n < 0 ? 2 : 1;
  for (unsigned v = n < 0 ? 0u - static_cast<unsigned>(n) : n; v >= 10;
       v /= 10) {
    ++digits;
  }
  out->append(digits, '0');
}

// The length of what AppendCsi appends for a count.
size_t CsiLength(int n) { return n == 1 ? 3 : n < 10 ? 4 : n < 100 ? 5 : 6; }

// CSI with an optional count (omitted when 1) and a final byte.
template <class Out>
void AppendCsi(Out* out, int n, char final_byte) {
  out->append("\x1b[", 2);
  if (n != 1) AppendNumber(out, n);
  out->push_back(final_byte);
}

// Appends SGR parameters to reach a pen; fg kNoChange keeps the foreground.
template <class Out>
void SetPen(PenState& pen, const TerminalProfile& p, int fg, int bg, bool blink,
            Out* out) {
  size_t start = out->size();
  auto add = [&](int v) {
    if (out->size() == start) {
      out->append("\x1b[", 2);
    } else {
      out->push_back(';');
    }
    AppendNumber(out, v);
  };
  if (!pen.known) {
    add(0);
    pen = PenState{-1, -1, false, true};
  }
  if (fg != kNoChange && fg != pen.fg) {
    int ansi = kBiosToAnsi[fg & 7];
    if (p.linux_console) {
      bool bright = fg >= 8, was_bright = pen.fg >= 8;
      if (bright != was_bright) add(bright ? 1 : 22);
      if (pen.fg < 0 || (pen.fg & 7) != (fg & 7)) add(30 + ansi);
    } else {
      add(fg >= 8 ? 90 + ansi : 30 + ansi);
    }
    pen.fg = fg;
  }
  if (bg != pen.bg) {
    add(40 + kBiosToAnsi[bg & 7]);
    pen.bg = bg;
  }
  if (blink != pen.blink) {
    add(blink ? 5 : 25);
    pen.blink = blink;
  }
  if (out->size() != start) out->push_back('m');
}

template <class Out>
void PenFor(PenState& pen, const TerminalProfile& p, Cell c, Out* out) {
  const bool blank = IsBlank(c.ch);
  const int fg = blank ? kNoChange : c.attr & 0x0F, bg = (c.attr >> 4) & 7;
  const bool blink = (c.attr & 0x80) != 0;
  // Most cells are drawn in the pen in force: nothing to send.
  if (pen.known && (blank || fg == pen.fg) && bg == pen.bg &&
      blink == pen.blink) {
    return;
  }
  SetPen(pen, p, fg, bg, blink, out);
}

// Appends the HT moves from column `from` to `to` on one row, when a stop
// lies between: tabs to the last stop not past `to` and then a forward
// move, or tabs to the first stop past it and backspaces. The shorter of
// the two; false (nothing appended) when neither exists.
template <class Out>
bool TabsTo(const TabStops* tabs, int from, int to, Out* out) {
  if (tabs == nullptr || tabs->Stops() == 0 || to <= from) return false;
  const int last_column = kScreenColumns - 1;
  const int n = tabs->Count(from + 1, std::min(to, last_column));
  const int after = tabs->First(to + 1, std::min(to + 3, last_column));
  // Under: n tabs and a forward move; over: one tab more and backspaces.
  size_t under = 0, over = 0;
  int last = -1;
  if (n > 0) {
    last = tabs->Last(from + 1, to);
    under = static_cast<size_t>(n) + (to > last ? CsiLength(to - last) : 0);
  }
  const size_t tabs_over = static_cast<size_t>(n) + 1;
  if (after >= 0) over = tabs_over + static_cast<size_t>(after - to);
  if (under == 0 && over == 0) return false;
  if (under != 0 && (over == 0 || under <= over)) {
    out->append(static_cast<size_t>(n), '\t');
    if (to > last) AppendCsi(out, to - last, 'C');
  } else {
    out->append(tabs_over, '\t');
    out->append(static_cast<size_t>(after - to), '\b');
  }
  return true;
}

// The candidates for one cursor move, the shortest kept in `best` (the
// first of equals). Out is MoveBytes for the move itself, MoveLength for
// its length alone.
template <class Out>
class MoveSearch {
 public:
  MoveSearch(const Position& at, int row, int column, const TabStops* tabs,
             Out* best)
      : at_(at), row_(row), column_(column), tabs_(tabs), best_(best) {}

  // ESC [ row ; column H, parts that are 1 left out.
  void Absolute() {
    Out cand;
    cand.append("\x1b[", 2);
    if (row_ > 0) AppendNumber(&cand, row_ + 1);
    if (column_ > 0) {
      cand.push_back(';');
      AppendNumber(&cand, column_ + 1);
    }
    cand.push_back('H');
    Consider(cand);
  }

  // On the row: forward by CUF or tabs, back by backspaces, CHA, or a
  // carriage return and then CUF or tabs.
  void OnTheRow() {
    Out cand;
    if (at_.column_known && column_ > at_.column) {
      AppendCsi(&cand, column_ - at_.column, 'C');
      Consider(cand);
      cand.clear();
      if (TabsTo(tabs_, at_.column, column_, &cand)) Consider(cand);
    } else if (at_.column_known && at_.column - column_ <= 4) {
      cand.append(static_cast<size_t>(at_.column - column_), '\b');
      Consider(cand);
    }
    cand.clear();
    AppendCsi(&cand, column_ + 1, 'G');
    Consider(cand);
    cand.clear();
    cand.push_back('\r');
    if (column_ > 0) AppendCsi(&cand, column_, 'C');
    Consider(cand);
    cand.clear();
    cand.push_back('\r');
    if (TabsTo(tabs_, 0, column_, &cand)) Consider(cand);
  }

  // A few rows down by line feeds: after a carriage return, then CUF or
  // tabs; or from the same column, then forward.
  void ByLineFeeds() {
    const size_t down = static_cast<size_t>(row_ - at_.row);
    Out cand;
    cand.push_back('\r');
    cand.append(down, '\n');
    if (column_ > 0) AppendCsi(&cand, column_, 'C');
    Consider(cand);
    cand.clear();
    cand.push_back('\r');
    cand.append(down, '\n');
    if (TabsTo(tabs_, 0, column_, &cand)) Consider(cand);
    if (at_.column_known && column_ >= at_.column) {
      cand.clear();
      cand.append(down, '\n');
      if (column_ > at_.column) AppendCsi(&cand, column_ - at_.column, 'C');
      Consider(cand);
      cand.clear();
      cand.append(down, '\n');
      if (TabsTo(tabs_, at_.column, column_, &cand)) Consider(cand);
    }
  }

  // A vertical step (line feeds or CUD down, CUU up) and then a horizontal
  // one: from the same column (CUF, HT, CUB, backspaces), to the column
  // (CHA), or from the first (carriage return, then CUF or HT).
  void VerticalThenHorizontal() {
    Out cand;
    if (row_ > at_.row) {
      const int down = row_ - at_.row;
      if (down <= 3) {
        cand.append(static_cast<size_t>(down), '\n');
      } else {
        AppendCsi(&cand, down, 'B');
      }
    } else {
      AppendCsi(&cand, at_.row - row_, 'A');
    }
    cand.append(Horizontal());
    Consider(cand);
  }

 private:
  void Consider(const Out& cand) {
    if (best_->empty() || cand.size() < best_->size()) *best_ = cand;
  }

  // The shortest horizontal step to the column after a vertical one.
  Out Horizontal() const {
    Out best;
    bool found = false;
    if (at_.column_known) {
      found = true;
      if (column_ > at_.column) {
        AppendCsi(&best, column_ - at_.column, 'C');
        Out tabbed;
        if (TabsTo(tabs_, at_.column, column_, &tabbed) &&
            tabbed.size() < best.size()) {
          best = tabbed;
        }
      } else if (column_ < at_.column) {
        AppendCsi(&best, at_.column - column_, 'D');
        if (at_.column - column_ < static_cast<int>(best.size())) {
          best.clear();
          best.append(static_cast<size_t>(at_.column - column_), '\b');
        }
      }
    }
    auto take = [&](const Out& h) {
      if (!found || h.size() < best.size()) best = h;
      found = true;
    };
    if (!at_.column_known || column_ != at_.column) {
      Out cha;
      AppendCsi(&cha, column_ + 1, 'G');
      take(cha);
    }
    Out from_start;
    from_start.push_back('\r');
    if (column_ > 0) {
      Out cuf;
      AppendCsi(&cuf, column_, 'C');
      Out tabbed;
      if (TabsTo(tabs_, 0, column_, &tabbed) && tabbed.size() < cuf.size()) {
        cuf = tabbed;
      }
      from_start.append(cuf);
    }
    take(from_start);
    return best;
  }

  const Position& at_;
  const int row_, column_;
  const TabStops* tabs_;
  Out* best_;
};

// The shortest way to move the cursor from `at` to (row, column), with HT
// where `tabs` has stops, never by a relative move that the scroll region
// `margins` would stop short.
template <class Out>
void Move(const Position& at, int row, int column, Out* best,
          const TabStops* tabs, const Margins& margins) {
  best->clear();
  if (at.row_known && at.column_known && at.row == row && at.column == column) {
    return;
  }
  MoveSearch<Out> search(at, row, column, tabs, best);
  search.Absolute();
  if (!at.row_known) return;
  // Line feeds and CUD from above the region's bottom stop there; CUU from
  // below its top stops there.
  const bool down_ok = !(at.row <= margins.bottom && margins.bottom < row);
  const bool up_ok = !(row < margins.top && margins.top <= at.row);
  if (at.row == row) {
    search.OnTheRow();
  } else if (row > at.row && row - at.row <= 4 && down_ok) {
    search.ByLineFeeds();
  }
  if (at.row != row && (row > at.row ? down_ok : up_ok)) {
    search.VerticalThenHorizontal();
  }
}

// The two states the erase trials write the rest of a row into. A trial
// reads and writes only that row's cells, the pen and the cursor position,
// so only those are copied in.
ScreenEncoder::State& TrialState(int which) {
  static ScreenEncoder::State* states = new ScreenEncoder::State[2];
  return states[which];
}

void CopyRowState(const ScreenEncoder::State& from, int row,
                  ScreenEncoder::State* to) {
  const int first = row * kScreenColumns;
  std::memcpy(&to->shown[first], &from.shown[first],
              sizeof(Cell) * kScreenColumns);
  std::memcpy(&to->known[first], &from.known[first],
              sizeof(bool) * kScreenColumns);
  to->pen = from.pen;
  to->at = from.at;
  to->tabs = from.tabs;
  to->margins = from.margins;
}

class Writer {
 public:
  Writer(ScreenEncoder::State& s, const TerminalProfile& p, std::string* out)
      : s_(s), p_(p), out_(out), glyphs_(detail::Glyphs()) {}

  // Writes one cell at the cursor, which stands on (row, column).
  void Put(int column, Cell c) {
    PenFor(s_.pen, p_, c, out_);
    if (IsBlank(c.ch)) {
      out_->push_back(' ');
    } else {
      out_->append(glyphs_.Of(c.ch, p_.utf8));
    }
    int i = s_.at.row * kScreenColumns + column;
    s_.shown[i] = c;
    s_.known[i] = true;
    Advance(&s_.at, column + 1);
  }

  // The cursor after a write that ends before `column`. At the terminal's
  // last column its place depends on the terminal's wrap handling; only a
  // carriage return or an absolute move is sure afterwards.
  void Advance(Position* at, int column) const {
    at->column = column;
    at->column_known = column < p_.columns;
  }

  void MoveTo(int row, int column) {
    Move(s_.at, row, column, &move_, Tabs(), s_.margins);
    out_->append(move_.view());
    s_.at = Position{row, column, true, true};
  }

  // A jump to a cell to write: a move, noted in the column's heat; a
  // column jumped to often enough gets a tab stop, set while the cursor
  // stands on it.
  void JumpTo(int row, int column) {
    const Position& at = s_.at;
    if (at.row_known && at.column_known && at.row == row &&
        at.column == column) {
      return;  // already there: no jump
    }
    MoveTo(row, column);
    if (!p_.tabs || column == 0) return;
    TabStops& t = s_.tabs;
    if (t.heat[column] < 255) ++t.heat[column];
    if (t.heat[column] < kHotColumn || (t.ours && t.At(column))) return;
    if (!t.ours || t.Stops() >= kMaxTabStops) {
      out_->append("\x1b[3g");  // no stops at all: then only ours
      t.bits[0] = t.bits[1] = 0;
      t.ours = true;
    }
    out_->append("\x1bH");
    t.Set(column);
  }

  const TabStops* Tabs() const { return p_.tabs ? &s_.tabs : nullptr; }

  // Moves to (row, column) of the frame, rewriting the unchanged cells in
  // between when that is shorter than a move.
  void Reach(const Cell* frame_row, int row, int column) {
    const Position& at = s_.at;
    if (at.row_known && at.column_known && at.row == row &&
        at.column < column && column - at.column <= kMaxGapRewrite) {
      MoveLength move;
      Move(at, row, column, &move, Tabs(), s_.margins);
      PenState pen = s_.pen;
      MoveBytes rewrite;
      for (int c = at.column; c < column && rewrite.size() < move.size(); ++c) {
        PenFor(pen, p_, frame_row[c], &rewrite);
        const std::string_view glyph =
            IsBlank(frame_row[c].ch) ? std::string_view(" ")
                                     : glyphs_.Of(frame_row[c].ch, p_.utf8);
        rewrite.append(glyph.data(), glyph.size());
      }
      if (rewrite.size() < move.size()) {
        for (int c = at.column; c < column; ++c) Put(c, frame_row[c]);
        return;
      }
    }
    JumpTo(row, column);
  }

  bool Changed(const Cell* frame_row, int row, int column) const {
    int i = row * kScreenColumns + column;
    return !s_.known[i] || !SameLook(frame_row[column], s_.shown[i]);
  }

  // Restricts Row to the changed non-blank cells drawn in one pen, so that
  // they can be written in one go before the others.
  void OnlyPen(const PenState& pen) {
    only_pen_ = true;
    filter_ = pen;
  }

  bool InFilter(Cell c) const {
    return !IsBlank(c.ch) && filter_.fg == (c.attr & 0x0F) &&
           filter_.bg == ((c.attr >> 4) & 7) &&
           filter_.blink == ((c.attr & 0x80) != 0);
  }

  // The first column from c to last that may have changed: cells the
  // terminal is known to show as the frame has them are passed over four at
  // a time. (Changed then has the last word: blanks may look the same.)
  int SkipShown(const Cell* frame_row, int row, int c, int last) const {
    static_assert(sizeof(Cell) == 2 && sizeof(bool) == 1);
    const int base = row * kScreenColumns;
    for (; c + 3 <= last; c += 4) {
      uint64_t frame, shown;
      uint32_t known;
      std::memcpy(&frame, &frame_row[c], sizeof frame);
      std::memcpy(&shown, &s_.shown[base + c], sizeof shown);
      std::memcpy(&known, &s_.known[base + c], sizeof known);
      if (frame != shown || known != 0x01010101u) break;
    }
    return c;
  }

  // The changed cells of one row between first and last.
  void Row(const Cell* frame_row, int row, int first, int last) {
    int c = first;
    while (c <= last) {
      c = SkipShown(frame_row, row, c, last);
      if (c > last) break;
      if (!Changed(frame_row, row, c) ||
          (only_pen_ && !InFilter(frame_row[c]))) {
        ++c;
        continue;
      }
      if (only_pen_) {
        Reach(frame_row, row, c);
        c += PutRun(frame_row, c, last);
        continue;
      }
      Reach(frame_row, row, c);
      Cell cell = frame_row[c];
      if (IsBlank(cell.ch) && (cell.attr & 0x80) == 0) {
        int erased = TryErase(frame_row, row, c, last);
        if (erased > 0) {
          c += erased;
          continue;
        }
      }
      c += PutRun(frame_row, c, last);
    }
  }

  // Writes the cell at column c (the cursor on it) and, where the profile
  // repeats glyphs and that is shorter, the cells after it up to `last`
  // that look the same, up to the last of them that changed, with one REP.
  // Returns the cells written.
  int PutRun(const Cell* frame_row, int c, int last) {
    const Cell cell = frame_row[c];
    if (!p_.repeat) {
      Put(c, cell);
      return 1;
    }
    int end = c;
    if (p_.repeat) {
      // The run of cells that look the same, cut back to the last of them
      // that changed: the unchanged ones after it are passed over by the
      // next move, not repeated.
      int same = c;
      while (same < last && SameLook(frame_row[same + 1], cell) &&
             (!IsBlank(cell.ch) || frame_row[same + 1].attr == cell.attr)) {
        ++same;
        if (Changed(frame_row, s_.at.row, same)) end = same;
      }
    }
    const int more = end - c;
    const size_t glyph =
        IsBlank(cell.ch) ? 1 : glyphs_.Of(cell.ch, p_.utf8).size();
    std::string rep;
    if (more > 0) AppendCsi(&rep, more, 'b');
    if (more == 0 || rep.size() >= glyph * more) {
      Put(c, cell);
      return 1;
    }
    Put(c, cell);
    out_->append(rep);
    for (int k = c + 1; k <= end; ++k) {
      int i = s_.at.row * kScreenColumns + k;
      s_.shown[i] = cell;
      s_.known[i] = true;
    }
    Advance(&s_.at, end + 1);
    return more + 1;
  }

  // At a blank at column c (the cursor on it): erases the run of blanks of
  // its background in place when that is shorter. The erase may reach on
  // over changed non-blank cells (they are written afterwards anyway) to
  // further blanks of the same background, so that one erase serves the
  // blanks between several words and each gap costs only a move. Returns
  // the cells of the first run of blanks, which are done.
  int TryErase(const Cell* frame_row, int row, int c, int last) {
    if (!p_.erase_with_colour) return 0;
    uint8_t look = frame_row[c].attr & 0xF0;
    int end = c;  // last changed blank of the first run
    int j = c + 1;
    for (; j < kScreenColumns; ++j) {
      if (!IsBlank(frame_row[j].ch) || (frame_row[j].attr & 0xF0) != look) {
        break;
      }
      if (Changed(frame_row, row, j)) end = j;
    }
    const int first_run_end = j - 1;
    int count = end - c + 1;
    // The reach over later words: blanks of the look and changed cells of
    // any kind, up to the last changed blank met.
    int span_end = end, later_blanks = 0;
    for (; j <= last; ++j) {
      const Cell cell = frame_row[j];
      const bool blank = IsBlank(cell.ch);
      if (blank && (cell.attr & 0xF0) == look) {
        if (Changed(frame_row, row, j)) {
          span_end = j;
          ++later_blanks;
        }
        continue;
      }
      // A blank of another look, or a cell that would have to be rewritten.
      if (blank || !Changed(frame_row, row, j)) break;
    }
    // Worth a trial only with many changed blanks beyond (a bar moved, a
    // row's colour changed): the trial writes the rest of the row twice.
    if (later_blanks >= kSpanBlanks && allow_span_) {
      // Whether the one erase pays is seen by writing the rest of the row
      // both ways (each without further reaching erases) and comparing.
      const int done = first_run_end - c + 1;
      ScreenEncoder::State& with = TrialState(0);
      ScreenEncoder::State& without = TrialState(1);
      CopyRowState(s_, row, &with);
      CopyRowState(s_, row, &without);
      std::string with_out, without_out;
      Writer a(with, p_, &with_out), b(without, p_, &without_out);
      a.allow_span_ = b.allow_span_ = false;
      a.tail_looks_ = b.tail_looks_ = tail_looks_;
      a.EraseSpan(frame_row, row, c, span_end, last, look);
      a.Row(frame_row, row, c + done, last);
      b.Row(frame_row, row, c, last);
      if (with_out.size() < without_out.size()) {
        EraseSpan(frame_row, row, c, span_end, last, look);
        return done;  // the cursor still stands on c
      }
    }
    if (count < 4) return 0;
    int next = -1;
    for (int k = end + 1; k <= last; ++k) {
      if (Changed(frame_row, row, k)) {
        next = k;
        break;
      }
    }
    std::string ech;
    const bool to_end = ErasesToEnd(frame_row, row, end, last, look);
    // Everything below blank in the same look as well: one erase to the
    // end of the screen for the price of one to the end of the line.
    const bool to_bottom = to_end && BlankBelow(row, look);
    if (to_bottom) {
      ech = "\x1b[J";
    } else if (to_end) {
      ech = "\x1b[K";
    } else {
      AppendCsi(&ech, count, 'X');
    }
    size_t erase_cost = ech.size();
    size_t spaces_cost = count;
    if (next >= 0) {
      Position at = s_.at;  // on c
      MoveLength move;
      Move(at, row, next, &move, Tabs(), s_.margins);
      erase_cost += move.size();
      Advance(&at, end + 1);
      Move(at, row, next, &move, Tabs(), s_.margins);
      spaces_cost += move.size();
    }
    if (erase_cost >= spaces_cost) return 0;
    SetPen(s_.pen, p_, kNoChange, (look >> 4) & 7, false, out_);
    out_->append(ech);
    MarkErased(frame_row, row, c, to_end ? kScreenColumns - 1 : end, look);
    if (to_bottom) {
      for (int r = row + 1; r < kScreenRows; ++r) {
        const Cell* below = frame_row + (r - row) * kScreenColumns;
        MarkErased(below, r, 0, kScreenColumns - 1, look);
      }
    }
    return count;
  }

  // The frame's rows after `row` are all blanks of `look` (the terminal is
  // the screen's size, so the erase covers exactly those).
  bool BlankBelow(int row, uint8_t look) const {
    if (tail_looks_ == nullptr || p_.rows != kScreenRows) return false;
    return row + 1 >= kScreenRows || tail_looks_[row + 1] == look;
  }

  // Per row, the look (background and blink) that it and every row after
  // it are all blanks of, or -1; from the frame being encoded.
  void SetTailLooks(const int* looks) { tail_looks_ = looks; }

  // Whether erasing to the end of the line may stand in for erasing up to
  // `end`: every cell after it is a blank of the look or a changed cell this
  // row will still write. Beyond column 80 of a wider terminal the line
  // must keep the default background, so only at the terminal's own width.
  bool ErasesToEnd(const Cell* frame_row, int row, int end, int last,
                   uint8_t look) const {
    if (p_.columns != kScreenColumns) return false;
    for (int k = end + 1; k < kScreenColumns; ++k) {
      const Cell cell = frame_row[k];
      if (IsBlank(cell.ch) && (cell.attr & 0xF0) == look) continue;
      if (k > last || !Changed(frame_row, row, k)) return false;
    }
    return true;
  }

  // The shadow after columns c..end were erased in the background of
  // `look`: blanks there are done, other cells are left to be written.
  void MarkErased(const Cell* frame_row, int row, int c, int end,
                  uint8_t look) {
    const Cell erased{' ', static_cast<uint8_t>(look | 0x07)};
    for (int k = c; k <= end; ++k) {
      int i = row * kScreenColumns + k;
      const bool blank =
          IsBlank(frame_row[k].ch) && (frame_row[k].attr & 0xF0) == look;
      s_.shown[i] = blank ? frame_row[k] : erased;
      s_.known[i] = true;
    }
  }

  // Erases columns c..end (the cursor on c) in the background of `look`;
  // blanks there are done, other cells are left to be written.
  // Erasing to the end of the line stands in when it may and is shorter.
  void EraseSpan(const Cell* frame_row, int row, int c, int end, int last,
                 uint8_t look) {
    SetPen(s_.pen, p_, kNoChange, (look >> 4) & 7, false, out_);
    if (ErasesToEnd(frame_row, row, end, last, look)) {
      out_->append("\x1b[K");
      end = kScreenColumns - 1;
    } else {
      AppendCsi(out_, end - c + 1, 'X');
    }
    MarkErased(frame_row, row, c, end, look);
  }

  // Scrolls rows top..bottom by count (up when positive) in a region.
  void Scroll(const ScrollHint& hint) {
    int top = hint.top, bottom = hint.bottom, count = hint.count;
    int n = count > 0 ? count : -count;
    // Rows that come in take the erase colour; beyond column 80 of a wider
    // terminal that must be the default background.
    PenState& pen = s_.pen;
    if (p_.columns > kScreenColumns && (!pen.known || pen.bg != -1)) {
      if (pen.known) {
        out_->append("\x1b[49m");
        pen.bg = -1;
      } else {
        out_->append("\x1b[0m");
        pen = PenState{-1, -1, false, true};
      }
    }
    if (s_.margins.top != top || s_.margins.bottom != bottom) {
      out_->append("\x1b[");
      AppendNumber(out_, top + 1);
      out_->push_back(';');
      AppendNumber(out_, bottom + 1);
      out_->push_back('r');
      s_.margins = Margins{top, bottom};
      s_.at = Position{0, 0, true, true};  // setting a region homes the cursor
    }
    if (p_.linux_console) {
      MoveTo(count > 0 ? bottom : top, 0);
      for (int i = 0; i < n; ++i) out_->append(count > 0 ? "\n" : "\x1bM");
    } else {
      AppendCsi(out_, n, count > 0 ? 'S' : 'T');
    }
    // The shadow moves the same way; the rows that come in are blank in the
    // erase colour.
    if (count > 0) {
      for (int r = top; r + n <= bottom; ++r) CopyRow(r + n, r);
    } else {
      for (int r = bottom; r - n >= top; --r) CopyRow(r - n, r);
    }
    int first_new = count > 0 ? bottom - n + 1 : top;
    bool filled = p_.erase_with_colour && pen.bg >= 0;
    Cell blank{' ', static_cast<uint8_t>(((pen.bg & 7) << 4) | 7)};
    for (int i = first_new * kScreenColumns;
         i < (first_new + n) * kScreenColumns; ++i) {
      s_.known[i] = filled;
      s_.shown[i] = blank;
    }
  }

  void CopyRow(int from, int to) {
    std::memcpy(&s_.shown[to * kScreenColumns],
                &s_.shown[from * kScreenColumns],
                sizeof(Cell) * kScreenColumns);
    std::memcpy(&s_.known[to * kScreenColumns],
                &s_.known[from * kScreenColumns],
                sizeof(bool) * kScreenColumns);
  }

  void Cursor(const Frame& f) {
    if (f.cursor == CursorStyle::kHidden) {
      if (!s_.cursor_known || s_.cursor_visible) out_->append("\x1b[?25l");
      s_.cursor_visible = false;
      s_.cursor_known = true;
      return;
    }
    MoveTo(f.cursor_row, f.cursor_column);
    if (!s_.cursor_known || s_.shape != f.cursor) {
      if (p_.linux_console) {
        out_->append(f.cursor == CursorStyle::kUnderline   ? "\x1b[?2c"
                     : f.cursor == CursorStyle::kHalfBlock ? "\x1b[?4c"
                                                           : "\x1b[?6c");
      } else {
        out_->append(f.cursor == CursorStyle::kUnderline   ? "\x1b[3 q"
                     : f.cursor == CursorStyle::kHalfBlock ? "\x1b[5 q"
                                                           : "\x1b[1 q");
      }
      s_.shape = f.cursor;
    }
    if (!s_.cursor_known || !s_.cursor_visible) out_->append("\x1b[?25h");
    s_.cursor_visible = true;
    s_.cursor_known = true;
  }

 private:
  ScreenEncoder::State& s_;
  const TerminalProfile& p_;
  std::string* out_;
  const detail::GlyphTable& glyphs_;
  MoveBytes move_;
  const int* tail_looks_ = nullptr;
  bool allow_span_ = true;  // erases may reach over words
  bool only_pen_ = false;   // Row writes only cells in filter_
  PenState filter_;
};

// The columns of row r to look at: all of them in a full row or a frame
// without damage spans, else the row's span (first > last when clean).
void RowRange(const Frame& f, const bool* full, int r, int* first, int* last) {
  *first = 0;
  *last = kScreenColumns - 1;
  if (!full[r] && f.damage != nullptr) {
    *first = f.damage[r].first;
    *last = std::min<int>(f.damage[r].last, kScreenColumns - 1);
  }
}

// Encodes the cells of every row in the damage (all of a row in `full`).
void Sweep(Writer& w, const Frame& f, const bool* full) {
  for (int r = 0; r < kScreenRows; ++r) {
    int first, last;
    RowRange(f, full, r, &first, &last);
    if (first > last) continue;
    w.Row(&f.cells[r * kScreenColumns], r, first, last);
  }
}

// Per row, the look of blanks that row and all after it consist of, or -1.
void TailLooks(const Frame& f, int* looks) {
  int look = -2;  // below the last row: anything
  for (int r = kScreenRows - 1; r >= 0; --r) {
    int row_look = -2;
    for (int c = 0; c < kScreenColumns && row_look != -1; ++c) {
      const Cell cell = f.cells[r * kScreenColumns + c];
      const int l =
          IsBlank(cell.ch) && (cell.attr & 0x80) == 0 ? cell.attr & 0xF0 : -1;
      row_look = row_look == -2 || row_look == l ? l : -1;
    }
    look = look == -2 || look == row_look ? row_look : -1;
    looks[r] = look;
  }
}

// With `first`, the changed cells drawn in that pen are written in a sweep
// of their own before the rest. `looks`: the frame's TailLooks.
void Body(ScreenEncoder::State& s, const TerminalProfile& p, const Frame& f,
          const bool* full, const int* looks, const PenState* first,
          std::string* out) {
  if (first != nullptr) {
    Writer w(s, p, out);
    w.SetTailLooks(looks);
    w.OnlyPen(*first);
    Sweep(w, f, full);
  }
  Writer w(s, p, out);
  w.SetTailLooks(looks);
  Sweep(w, f, full);
}

PenState PenOf(uint8_t attr) {
  return PenState{attr & 0x0F, (attr >> 4) & 7, (attr & 0x80) != 0, true};
}

// Calls visit(cell) for each cell of the frame to look at that is not blank
// and differs from what the terminal shows.
template <class Visit>
void ForEachChangedGlyph(const ScreenEncoder::State& s, const Frame& f,
                         const bool* full, Visit visit) {
  for (int r = 0; r < kScreenRows; ++r) {
    int first, last;
    RowRange(f, full, r, &first, &last);
    for (int c = first; c <= last; ++c) {
      const int i = r * kScreenColumns + c;
      const Cell cell = f.cells[i];
      if (IsBlank(cell.ch) || (s.known[i] && s.shown[i] == cell)) continue;
      visit(cell);
    }
  }
}

// The two attributes most of the changed glyphs of the frame are drawn in
// (0xFFFF where there is none) and how many each has; returns the number
// of changed glyphs.
int CommonAttributes(const ScreenEncoder::State& s, const Frame& f,
                     const bool* full, int* top, int* top_counts) {
  int counts[256] = {};
  int changed = 0;
  ForEachChangedGlyph(s, f, full, [&](Cell cell) {
    ++counts[cell.attr];
    ++changed;
  });
  top[0] = top[1] = 0xFFFF;
  for (int a = 0; a < 256; ++a) {
    if (counts[a] == 0) continue;
    if (top[0] == 0xFFFF || counts[a] > counts[top[0]]) {
      top[1] = top[0];
      top[0] = a;
    } else if (top[1] == 0xFFFF || counts[a] > counts[top[1]]) {
      top[1] = a;
    }
  }
  for (int k = 0; k < 2; ++k) {
    top_counts[k] = top[k] == 0xFFFF ? 0 : counts[top[k]];
  }
  return changed;
}

// The glyph bytes of the frame's changed cells that are not blank: what
// any encoding of it sends at the least.
size_t GlyphFloor(const ScreenEncoder::State& s, const TerminalProfile& p,
                  const Frame& f, const bool* full) {
  size_t bytes = 0;
  ForEachChangedGlyph(
      s, f, full, [&](Cell cell) { bytes += Glyph(cell.ch, p.utf8).size(); });
  return bytes;
}

// Body in a few orders, keeping the shortest output and the state it
// leaves: one sweep; the cells in the pen in force first (the list row
// whose frame lines share the pen left by the previous frame); the cells
// of the most common pen first, or of the next (a box around a list: its
// lines in one go, the list in another).
void BestBody(ScreenEncoder::State& s, const TerminalProfile& p, const Frame& f,
              const bool* full, const int* looks, std::string* out) {
  PenState firsts[3];
  int n = 0;
  if (s.pen.known) firsts[n++] = s.pen;
  int top[2], top_counts[2];
  // Orders by the common attributes pay on large frames (a whole screen
  // drawn) and only for an attribute with many cells; otherwise they cost
  // time and rarely a byte.
  const int changed = CommonAttributes(s, f, full, top, top_counts);
  for (int k = 0; k < 2; ++k) {
    const int a = top[k];
    if (a == 0xFFFF || changed < kManyGlyphs ||
        top_counts[k] < kManyGlyphs / 3) {
      continue;
    }
    const PenState pen = PenOf(static_cast<uint8_t>(a));
    if (s.pen.known && pen.fg == s.pen.fg && pen.bg == s.pen.bg &&
        pen.blink == s.pen.blink) {
      continue;
    }
    firsts[n++] = pen;
  }
  if (n == 0) {
    Body(s, p, f, full, looks, nullptr, out);
    return;
  }
  // Every order starts from the state before the frame.
  const auto before = std::make_unique<ScreenEncoder::State>(s);
  auto trial = std::make_unique<ScreenEncoder::State>();
  std::string best, tried;
  Body(s, p, f, full, looks, nullptr, &best);
  for (int i = 0; i < n; ++i) {
    *trial = *before;
    tried.clear();
    Body(*trial, p, f, full, looks, &firsts[i], &tried);
    if (tried.size() < best.size()) {
      best.swap(tried);
      s = *trial;
    }
  }
  out->append(best);
}

bool UsableHint(const ScrollHint& h) {
  int n = h.count > 0 ? h.count : -h.count;
  return h.count != 0 && h.top <= h.bottom && h.bottom < kScreenRows &&
         n <= h.bottom - h.top;
}

}  // namespace

void CopyDamagedCells(const Frame& frame, Cell* mirror) {
  for (int r = 0; r < kScreenRows; ++r) {
    int first = 0, last = kScreenColumns - 1;
    if (frame.damage != nullptr) {
      first = frame.damage[r].first;
      last = frame.damage[r].last;
    }
    if (first > last) continue;
    std::memcpy(&mirror[r * kScreenColumns + first],
                &frame.cells[r * kScreenColumns + first],
                sizeof(Cell) * (last - first + 1));
  }
}

ScreenEncoder::ScreenEncoder(const TerminalProfile& profile)
    : profile_(profile), state_(std::make_unique<State>()) {
  Invalidate();
}

ScreenEncoder::~ScreenEncoder() = default;

void ScreenEncoder::SetProfile(const TerminalProfile& profile) {
  profile_ = profile;
  Invalidate();
}

void ScreenEncoder::Invalidate() {
  *state_ = State{};
  cleared_ = false;
}

void ScreenEncoder::Encode(const Frame& frame, std::string* out) {
  State& s = *state_;
  bool full[kScreenRows];
  std::fill(full, full + kScreenRows, frame.damage == nullptr);
  if (!cleared_) {
    // Clear in the background most blanks have, when the clear can cover
    // exactly the screen; otherwise in the default colours.
    out->append("\x1b[0m\x1b[r");  // and the scroll region the whole screen
    s.pen = PenState{-1, -1, false, true};
    s.margins = Margins{};
    if (profile_.erase_with_colour && profile_.columns == kScreenColumns &&
        profile_.rows == kScreenRows) {
      int counts[8] = {};
      for (int i = 0; i < kScreenCells; ++i) {
        Cell c = frame.cells[i];
        if (IsBlank(c.ch) && (c.attr & 0x80) == 0) ++counts[(c.attr >> 4) & 7];
      }
      int bg = static_cast<int>(std::max_element(counts, counts + 8) - counts);
      if (bg != 0 || counts[0] > 0) {
        out->append("\x1b[");
        AppendNumber(out, 40 + kBiosToAnsi[bg]);
        out->push_back('m');
        s.pen.bg = bg;
      }
    }
    out->append("\x1b[2J");
    for (int i = 0; i < kScreenCells; ++i) {
      s.known[i] = s.pen.bg >= 0;
      s.shown[i] = Cell{' ', static_cast<uint8_t>(((s.pen.bg & 7) << 4) | 7)};
    }
    s.at = Position{};
    std::fill(full, full + kScreenRows, true);
    cleared_ = true;
  }
  int looks[kScreenRows];  // which rows below are all blank, for ED
  TailLooks(frame, looks);
  if (!UsableHint(frame.scroll)) {
    BestBody(s, profile_, frame, full, looks, out);
  } else {
    // The hinted band, and the band one row short at the end the new rows
    // come in at: the row there keeps what it shows (the bar on the last
    // row of a list, whose next entry differs from the last in a few
    // cells). Each scrolled, then the cells; or no scroll at all.
    ScrollHint hints[2] = {frame.scroll, frame.scroll};
    if (frame.scroll.count > 0) {
      --hints[1].bottom;
    } else {
      ++hints[1].top;
    }
    const int tries = UsableHint(hints[1]) ? 2 : 1;
    const auto before = std::make_unique<State>(s);
    auto scrolled = std::make_unique<State>();
    std::string best, tried;
    bool region[kScreenRows];
    std::copy(full, full + kScreenRows, region);
    for (int r = frame.scroll.top; r <= frame.scroll.bottom; ++r) {
      region[r] = true;
    }
    for (int i = 0; i < tries; ++i) {
      *scrolled = *before;
      tried.clear();
      Writer(*scrolled, profile_, &tried).Scroll(hints[i]);
      BestBody(*scrolled, profile_, frame, region, looks, &tried);
      if (i == 0 || tried.size() < best.size()) {
        best.swap(tried);
        s = *scrolled;
      }
    }
    // Without a scroll, only when its glyphs alone leave room to win.
    if (GlyphFloor(*before, profile_, frame, full) < best.size()) {
      *scrolled = *before;
      tried.clear();
      BestBody(*scrolled, profile_, frame, full, looks, &tried);
      if (tried.size() < best.size()) {
        best.swap(tried);
        s = *scrolled;
      }
    }
    out->append(best);
  }
  Writer(s, profile_, out).Cursor(frame);
  for (uint8_t& h : s.tabs.heat) h = static_cast<uint8_t>(h - h / 4);
}

}  // namespace korvel::platform
