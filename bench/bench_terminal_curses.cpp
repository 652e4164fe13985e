// The ncurses side of bench_terminal.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bench_terminal.h"

namespace bench {
namespace {

using korvel::platform::Glyph;
using korvel::platform::kScreenColumns;
using korvel::platform::kScreenRows;

// Swaps bits 0 and 2 of a colour, since the attribute byte has blue in bit 0 and red in bit 2 and
// ncurses the reverse: 1 (blue) becomes 4, 6 becomes 3.
constexpr int kBiosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Decodes the UTF-8 glyph of one to three bytes by joining the payload bits: E2 95 9D gives 0x2000
// | 0x540 | 0x1D = U+255D.
wchar_t CodePoint(uint8_t ch) {
  std::string_view g = Glyph(ch, true);
  unsigned char b = static_cast<unsigned char>(g[0]);
  if (g.size() == 1) return b;
  if (g.size() == 2) {
    return ((b & 0x1F) << 6) | (static_cast<unsigned char>(g[1]) & 0x3F);
  }
  return ((b & 0x0F) << 12) | ((static_cast<unsigned char>(g[1]) & 0x3F) << 6) |
         (static_cast<unsigned char>(g[2]) & 0x3F);
}

}  // namespace

CursesPeer::~CursesPeer() {
  // Close sets screen_ to null, so a peer already closed is not closed again here.
  if (screen_ != nullptr) Close();
}

// ncurses writes to the stream's descriptor itself: a temporary file,
// whose size is the count.
size_t CursesPeer::Written() {
  // Without the flush, bytes still in the stream's buffer would be absent from st_size.
  fflush(out_);
  struct stat st;
  fstat(fileno(out_), &st);
  const size_t now = static_cast<size_t>(st.st_size);
  const size_t n = now - counted_;
  last_.resize(n);
  // pread leaves the file offset alone, so later output still goes to the end of the file.
  if (n > 0 && pread(fileno(out_), last_.data(), n,
                     static_cast<off_t>(counted_)) != static_cast<ssize_t>(n)) {
    last_.clear();
  }
  counted_ = now;
  return n;
}

const char* XtermWithoutRepeat() {
  static std::string folder;
  if (!folder.empty()) return folder.c_str();
  char made[] = "/tmp/korvel-terminfo-XXXXXX";
  if (mkdtemp(made) == nullptr) return nullptr;
  folder = made;
  const std::string source = folder + "/norep.src";
  FILE* f = fopen(source.c_str(), "w");
  if (f == nullptr) return nullptr;
  // "rep@" cancels the capability before the rest of the entry is taken over by "use".
  fprintf(f, "%s|xterm-256color without REP,\n\trep@, use=xterm-256color,\n",
          kXtermWithoutRepeat);
  fclose(f);
  const std::string tic =
      "tic -o '" + folder + "' '" + source + "' >/dev/null 2>&1";
  if (system(tic.c_str()) != 0) return nullptr;
  return folder.c_str();
}

bool CursesPeer::Open(const char* term, size_t* bytes) {
  setlocale(LC_ALL, "C.UTF-8");
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  out_ = tmpfile();
  in_ = fopen("/dev/null", "r");
  const bool norep = std::strcmp(term, kXtermWithoutRepeat) == 0;
  if (norep) {
    const char* folder = XtermWithoutRepeat();
    if (folder == nullptr) return false;
    // Needed only while newterm looks up the entry; it is unset afterwards so that the next peer
    // searches the usual places.
    setenv("TERMINFO", folder, 1);
  }
  screen_ = newterm(term, out_, in_);
  if (norep) unsetenv("TERMINFO");
  if (screen_ == nullptr) return false;
  set_term(screen_);
  start_color();
  use_default_colors();
  for (int bg = 0; bg < 8; ++bg) {
    // Pairs run from 1 to 128, as pair 0 is reserved by ncurses. Copy uses the same formula:
    // attribute 0x1F gives fg 15, bg 4 and pair 1 + 64 + 15 = 80.
    for (int fg = 0; fg < 16; ++fg) init_pair(1 + bg * 16 + fg, fg, bg);
  }
  idlok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, TRUE);
  curs_set(0);
  refresh();
  *bytes = Written();
  return true;
}

void CursesPeer::Copy(const korvel::platform::Frame& frame) {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      korvel::platform::Cell cell = frame.cells[r * kScreenColumns + c];
      int fg = kBiosToAnsi[cell.attr & 7] + ((cell.attr & 8) ? 8 : 0);
      int bg = kBiosToAnsi[(cell.attr >> 4) & 7];
      wchar_t text[2] = {
          cell.ch == 0 || cell.ch == 0xFF ? L' ' : CodePoint(cell.ch), 0};
      cchar_t cc;
      setcchar(&cc, text, (cell.attr & 0x80) ? A_BLINK : A_NORMAL,
               static_cast<short>(1 + bg * 16 + fg), nullptr);
      mvwadd_wch(stdscr, r, c, &cc);
    }
  }
}

size_t CursesPeer::Refresh(const korvel::platform::Frame& frame) {
  if (frame.cursor == korvel::platform::CursorStyle::kHidden) {
    leaveok(stdscr, TRUE);
    curs_set(0);
  } else {
    leaveok(stdscr, FALSE);
    curs_set(frame.cursor == korvel::platform::CursorStyle::kBlock ? 2 : 1);
    // Copy has moved the window's cursor, so it is placed only now, just before the refresh.
    wmove(stdscr, frame.cursor_row, frame.cursor_column);
  }
  wrefresh(stdscr);
  return Written();
}

size_t CursesPeer::Frame(const korvel::platform::Frame& frame) {
  set_term(screen_);
  shown_.clear();
  if (frame.scroll.count != 0) {
    wsetscrreg(stdscr, frame.scroll.top, frame.scroll.bottom);
    // wscrl needs scrollok on; it is off otherwise, so that writing the bottom-right cell in Copy
    // cannot scroll the window.
    scrollok(stdscr, TRUE);
    wscrl(stdscr, frame.scroll.count);
    scrollok(stdscr, FALSE);
    wsetscrreg(stdscr, 0, kScreenRows - 1);
  }
  Copy(frame);
  size_t n = Written();
  // Refresh calls Written again, which replaces last_, so this part is saved first.
  shown_ = last_;
  n += Refresh(frame);
  shown_ += last_;
  return n;
}

size_t CursesPeer::Redraw(const korvel::platform::Frame& frame) {
  set_term(screen_);
  Copy(frame);
  // Makes the next wrefresh clear the terminal and repaint every cell, even unchanged ones.
  clearok(curscr, TRUE);
  return Written() + Refresh(frame);
}

size_t CursesPeer::Close() {
  set_term(screen_);
  endwin();
  // Counted after endwin has written its restoring sequences and before out_ is closed.
  const size_t n = Written();
  delscreen(screen_);
  screen_ = nullptr;
  fclose(out_);
  fclose(in_);
  return n;
}

}  // namespace bench
