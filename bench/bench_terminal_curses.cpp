// The ncurses side of bench_terminal.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string_view>

#include "bench_terminal.h"

namespace bench {
namespace {

using korvel::platform::Frame;
using korvel::platform::Glyph;
using korvel::platform::kScreenColumns;
using korvel::platform::kScreenRows;

// BIOS colours keep blue in bit 0 and red in bit 2, ANSI colours the other way round; the table
// swaps them, so 1 becomes 4.
constexpr int kBiosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

FILE* g_out = nullptr;
FILE* g_in = nullptr;
SCREEN* g_screen = nullptr;

// ncurses writes to the stream's descriptor itself: a temporary file,
// whose size is the count.
size_t Written() {
  fflush(g_out);
  struct stat st;
  fstat(fileno(g_out), &st);
  return static_cast<size_t>(st.st_size);
}

// Undoes UTF-8 of one to three bytes: E2 95 9D gives 0x2000 + 0x540 + 0x1D = 0x255D.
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

size_t CursesOpen() {
  setlocale(LC_ALL, "C.UTF-8");
  // The size comes from the environment because the output is a file, which has no window size to
  // ask for.
  setenv("LINES", "25", 1);
  setenv("COLUMNS", "80", 1);
  g_out = tmpfile();
  g_in = fopen("/dev/null", "r");
  g_screen = newterm("xterm-256color", g_out, g_in);
  set_term(g_screen);
  start_color();
  // Pair 0 is ncurses' default pair, so numbering starts at 1; CursesFrame must use the same
  // formula.
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 16; ++fg) init_pair(1 + bg * 16 + fg, fg, bg);
  }
  idlok(stdscr, TRUE);
  // With scrolling on, writing the bottom-right cell would scroll the whole window.
  scrollok(stdscr, FALSE);
  curs_set(0);
  refresh();
  return Written();
}

size_t CursesFrame(const Frame& frame) {
  // wscrl acts only while scrollok is on. It goes off again, and the region back to full height,
  // before the cells are written.
  if (frame.scroll.count != 0) {
    wsetscrreg(stdscr, frame.scroll.top, frame.scroll.bottom);
    scrollok(stdscr, TRUE);
    wscrl(stdscr, frame.scroll.count);
    scrollok(stdscr, FALSE);
    wsetscrreg(stdscr, 0, kScreenRows - 1);
  }
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      korvel::platform::Cell cell = frame.cells[r * kScreenColumns + c];
      // Attribute 0x1F gives foreground 15, background 4 and so pair 80.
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
  // The cells written above changed only ncurses' memory; the count starts here so that it takes
  // in the cursor changes and the refresh.
  size_t before = Written();
  if (frame.cursor == korvel::platform::CursorStyle::kHidden) {
    curs_set(0);
  } else {
    curs_set(1);
    wmove(stdscr, frame.cursor_row, frame.cursor_column);
  }
  wrefresh(stdscr);
  return Written() - before;
}

void CursesClose() {
  // endwin still writes to g_out, so the streams are closed after it.
  endwin();
  delscreen(g_screen);
  fclose(g_out);
  fclose(g_in);
}

}  // namespace bench
