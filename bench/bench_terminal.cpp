// bench_terminal: the output bytes of the terminal layer against ncurses for
// the same sequence of screens: opening the browse list with 19 rows, 100
// one-row scrolls of the list, 100 moves of its highlight bar, and opening
// and closing the update form's window over it. The screens are drawn with
// the screen engine; every frame it presents goes through this layer's
// encoder (xterm, UTF-8, 80 x 25) and through ncurses (xterm-256color), and
// the bytes of each are added up per line.
#include "bench_terminal.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/screen.h"

namespace {

using namespace korvel;
using screen::put_cells;

// A row of the printed table: the byte sums of both encoders over the frames presented while
// g_line points at it.
struct Line {
  const char* name;
  size_t ours = 0;
  size_t curses = 0;
  int frames = 0;
};

platform::ScreenEncoder* g_encoder = nullptr;
Line* g_line = nullptr;

// Main installs this as the terminal's present hook. Both encoders get the frame even when g_line
// is null, since ncurses sends only what changed since its last refresh: a skipped frame would be
// charged to the next counted one.
void Capture(const platform::Frame& frame) {
  std::string out;
  g_encoder->Encode(frame, &out);
  size_t curses = bench::CursesFrame(frame);
  if (g_line != nullptr) {
    g_line->ours += out.size();
    g_line->curses += curses;
    ++g_line->frames;
  }
}

struct Record {
  std::string name, number, type, desc;
};

std::vector<Record> Directory(int count) {
  const char* first[] = {"ACME",   "BLUE",   "CASTLE", "DRAGON", "EAGLE",
                         "FALCON", "GALAXY", "HARBOR", "ICE",    "JADE",
                         "KNIGHT", "LUNAR",  "MAGIC",  "NORTH",  "OMEGA"};
  const char* second[] = {"BOARD", "LINK", "NODE", "PORT", "ZONE",
                          "HUB",   "NET",  "LINE", "BASE", "DEN"};
  const char* types[] = {"GENERAL", "GAMES",     "PROGRAMMING",
                         "ADULT",   "HAM RADIO", "MUSIC"};
  const char* descs[] = {"FILES AND MESSAGES",  "ONLINE GAMES AND DOORS",
                         "SOURCE CODE LIBRARY", "AMATEUR RADIO NEWS",
                         "MIDI FILES AND CHAT", "FIDONET ECHOES"};
  std::vector<Record> records;
  for (int i = 0; i < count; ++i) {
    Record r;
    r.name = std::string(first[i / 10 % 15]) + " " + second[i % 10] + " " +
             std::to_string(100 + i);
    char number[16];
    std::snprintf(number, sizeof number, "800-%03d-%04d", 200 + i * 7 % 700,
                  (i * 7919) % 10000);
    r.number = number;
    r.type = types[i % 6];
    r.desc = descs[(i / 3) % 6];
    records.push_back(r);
  }
  return records;
}

// Longer text is cut to the width as well. The fixed width makes a new value cover whatever a
// longer one left in its cells.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string Repeat(uint8_t ch, int count) {
  return std::string(static_cast<size_t>(count), static_cast<char>(ch));
}

// The main menu window over a cleared screen, as the program starts.
void MainMenu() {
  screen::ClearArea(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  for (int r = 2; r <= 24; ++r)
    put_cells(Repeat(' ', 41), r, 20, 0x3F, screen::SET_ATTR);
  put_cells("\xC9" + Repeat(0xCD, 39) + "\xBB", 2, 20, 0x30, screen::SET_ATTR);
  for (int r = 3; r <= 23; ++r) {
    // The 39 zero bytes mark cells that SKIP_NUL leaves alone, so one call draws both sides
    // without wiping the window's inside.
    std::string side = "\xBA" + std::string(39, '\0') + "\xBA";
    put_cells(reinterpret_cast<const uint8_t*>(side.data()), r, 20, 41, 0x30,
              screen::SET_ATTR | screen::SKIP_NUL);
  }
  // The divider's ends replace side pieces that the loop put on row 19, so it has to come after
  // that loop.
  put_cells("\xCC" + Repeat(0xCD, 39) + "\xB9", 19, 20, 0x30, screen::SET_ATTR);
  put_cells("\xC8" + Repeat(0xCD, 39) + "\xBC", 24, 20, 0x30, screen::SET_ATTR);
  put_cells("Fennimarlowvistrad", 3, 32, 0x0E, screen::SET_ATTR);
  put_cells("Version 23", 4, 36, 0x34, screen::SET_ATTR);
  put_cells("03/05/91", 5, 37, 0x30, screen::SET_ATTR);
  const char* items[] = {"Show BBS By Name", "Show BBS By Number",
                         "Show BBS By Type", "Show BBS By Desc",
                         "Print Reports",    "Quit"};
  const int columns[] = {33, 32, 33, 33, 34, 39};
  for (int i = 0; i < 6; ++i) {
    put_cells(items[i], 7 + 2 * i, columns[i], i == 0 ? 0x70 : 0x31,
              screen::SET_ATTR);
  }
  screen::PlaceCursor(std::nullopt, std::nullopt);
}

// List rows count from 1: row 1 lies on screen row 6 and row 19 on row 24. Columns 25, 38, 51 and
// 52 are not written and keep the background.
void ShowRow(int list_row, const Record& r) {
  int row = 5 + list_row;
  put_cells(Padded(r.name, 23), row, 2, 0x70, screen::SET_ATTR);
  put_cells(Padded(r.number, 12), row, 26, 0x70, screen::SET_ATTR);
  put_cells(Padded(r.type, 12), row, 39, 0x70, screen::SET_ATTR);
  put_cells(Padded(r.desc, 27), row, 53, 0x70, screen::SET_ATTR);
}

// The browse screen by name, its page filled from `first`.
void OpenBrowse(const std::vector<Record>& records, int first) {
  for (int r = 1; r <= 25; ++r)
    put_cells(Repeat(' ', 80), r, 1, 0x1F, screen::SET_ATTR);
  // This fill reaches column 80, where the frame's right side belongs; the sides drawn further
  // down take that column back, so they must come later.
  for (int r = 6; r <= 22; ++r)
    put_cells(Repeat(' ', 79), r, 2, 0x70, screen::SET_ATTR);
  for (int r = 23; r <= 24; ++r)
    put_cells(Repeat(' ', 78), r, 2, 0x70, screen::SET_ATTR);
  put_cells("\xC9" + Repeat(0xCD, 78) + "\xBB", 1, 1, 0x1F, screen::SET_ATTR);
  std::string side = "\xBA" + std::string(78, '\0') + "\xBA";
  for (int r = 2; r <= 24; ++r) {
    put_cells(reinterpret_cast<const uint8_t*>(side.data()), r, 1, 80, 0x1F,
              screen::SET_ATTR | screen::SKIP_NUL);
  }
  put_cells("\xC8" + Repeat(0xCD, 78) + "\xBC", 25, 1, 0x1F, screen::SET_ATTR);
  put_cells("SHOW BBS BY NAME", 2, 33, 0x0A, screen::SET_ATTR);
  put_cells("NAME" + Repeat(' ', 20) + "NUMBER" + Repeat(' ', 7) + "TYPE" +
                Repeat(' ', 9),
            5, 2, 0x1E, screen::SET_ATTR);
  put_cells("DESCRIPTION", 5, 53, 0x1E, screen::SET_ATTR);
  for (int i = 1; i <= 19; ++i) ShowRow(i, records[first + i - 1]);
}

// The point field's bar over list row n: painted in the reverse of the
// colour under it while a key is awaited, the area put back afterwards.
uint8_t g_bar_image[9 + 78 * 2];
// The cells are saved before painting, into a single buffer, so a BarOff has to come before the
// next BarOn. A second BarOn on the same row would save the painted bar as the original.
void BarOn(int n) {
  screen::save_rect(5 + n, 2, 1, 78, g_bar_image);
  put_cells(nullptr, 5 + n, 2, 78, screen::ReverseAttribute(0x70),
            screen::SET_ATTR);
  screen::SetCurrentPosition(screen::Position{5 + n, 2, 1, 78});
}
void BarOff() { screen::restore_rect(g_bar_image); }

// The update form's window, placed below the bar's row or above it.
std::vector<uint8_t> g_form_image;
void OpenForm(int bar_row, const Record& r) {
  // With 10 rows free below the bar's screen row the window starts just under it, otherwise it
  // ends just above. Bar row 15 gives rows 16 to 25; bar row 16 gives rows 6 to 15.
  int top = 25 - bar_row >= 10 ? bar_row + 1 : bar_row - 10;
  int left = (80 - 38) / 2 + 1;
  // The buffer needs its full size before save_rect writes through the bare pointer. It holds the
  // covered cells until CloseForm puts them back.
  g_form_image.resize(screen::SavedRectSize(top, left, 10, 38));
  screen::save_rect(top, left, 10, 38, g_form_image.data());
  for (int i = 0; i < 10; ++i) {
    put_cells(Repeat(' ', 38), top + i, left, 0x4F, screen::SET_ATTR);
  }
  put_cells("\xC9" + Repeat(0xCD, 36) + "\xBB", top, left, 0x4F,
            screen::SET_ATTR);
  std::string side = "\xBA" + std::string(36, '\0') + "\xBA";
  for (int i = 1; i <= 8; ++i) {
    put_cells(reinterpret_cast<const uint8_t*>(side.data()), top + i, left, 38,
              0x4F, screen::SET_ATTR | screen::SKIP_NUL);
  }
  put_cells("\xC8" + Repeat(0xCD, 36) + "\xBC", top + 9, left, 0x4F,
            screen::SET_ATTR);
  put_cells("Update BBS", top + 1, left + 14, 0x4F, screen::SET_ATTR);
  put_cells("    Record will be Changed    ", top + 2, left + 4, 0x4F,
            screen::SET_ATTR);
  const char* labels[] = {"NAME  :", "NUMBER:", "TYPE  :", "DESC  :"};
  for (int i = 0; i < 4; ++i) {
    put_cells(labels[i], top + 3 + i, left + 3, 0x47, screen::SET_ATTR);
  }
  put_cells(Padded(r.name, 23), top + 3, left + 10, 0x70, screen::SET_ATTR);
  put_cells(Padded(r.number, 12), top + 4, left + 10, 0x4F, screen::SET_ATTR);
  put_cells(Padded(r.type, 12), top + 5, left + 10, 0x4F, screen::SET_ATTR);
  put_cells(Padded(r.desc, 27), top + 6, left + 10, 0x4F, screen::SET_ATTR);
  screen::set_cursor(top + 3, left + 10);
  screen::set_cursor_shape(screen::ShapeOf(screen::CursorKind::kNormal));
}
void CloseForm() {
  screen::restore_rect(g_form_image.data());
  screen::PlaceCursor(std::nullopt, std::nullopt);
}

}  // namespace

int main() {
  platform::ScreenEncoder encoder;
  g_encoder = &encoder;
  size_t curses_setup = bench::CursesOpen();
  platform::TerminalOps ops = platform::Terminal();
  // Open and close become no-ops and frames go to Capture; the other operations stay as Terminal()
  // gave them. The struct is installed by address and lives until main returns.
  ops.open = [] { return true; };
  ops.close = [] {};
  ops.present = Capture;
  platform::InstallTerminal(&ops);
  screen::ResetVideo();
  screen::SetSaverDelay(0);
  screen::OpenDisplay();

  // The highest index used below is 119, by the form at row 19; the scrolls stop at 118.
  std::vector<Record> records = Directory(150);
  MainMenu();
  screen::Present();  // the screen the browse is opened from: not counted

  Line open{"open the browse screen, 19 rows"};
  // Bytes are charged at Present, not while drawing, so g_line only has to be set before that
  // call, and the whole screen counts as one frame.
  g_line = &open;
  OpenBrowse(records, 0);
  BarOn(1);
  screen::Present();

  Line moves{"100 moves of the highlight bar"};
  g_line = &moves;
  int bar = 1, step = 1;
  for (int i = 0; i < 100; ++i) {
    // The bar turns at either end: 18 moves reach row 19, and the next goes to row 18. After 100
    // moves it stands on row 9.
    if (bar + step < 1 || bar + step > 19) step = -step;
    BarOff();
    bar += step;
    BarOn(bar);
    screen::Present();
  }

  g_line = nullptr;  // to the last row, not counted
  // Ten moves from row 9, since the scrolls below start with the bar on the last row.
  while (bar < 19) {
    BarOff();
    BarOn(++bar);
    screen::Present();
  }

  Line scrolls{"100 one-row scrolls of the list"};
  g_line = &scrolls;
  for (int i = 0; i < 100; ++i) {
    // The bar comes off first, or its colours would scroll up with the list, and goes on last so
    // that it saves the new record's row. The record drawn at the bottom runs from 19 to 118.
    BarOff();
    screen::ScrollArea(6, 2, 19, 78, 1);
    ShowRow(19, records[19 + i]);
    BarOn(19);
    screen::Present();
  }

  Line form_open{"open the update form, 10 times"};
  Line form_close{"close the update form, 10 times"};
  for (int i = 0; i < 10; ++i) {
    // The factor 7 spreads the rows: 1, 8, 15, 3, 10, 17, 5, 12, 19, 7. Six of them open the form
    // below the bar and four above it.
    int row = 1 + (i * 7) % 19;
    g_line = nullptr;
    BarOff();
    BarOn(row);
    screen::Present();
    // No Present comes between this and the form, so the bar's removal is counted with the
    // opening; its return is counted with the closing.
    BarOff();
    g_line = &form_open;
    OpenForm(5 + row, records[100 + row]);
    screen::Present();
    g_line = &form_close;
    CloseForm();
    BarOn(row);
    screen::Present();
  }
  g_line = nullptr;
  bench::CursesClose();

  std::printf(
      "terminal output bytes: this layer (xterm, UTF-8) against "
      "ncurses 6 (xterm-256color)\n");
  std::printf("ncurses start-up, not counted: %zu bytes\n\n", curses_setup);
  std::printf("%-36s %7s %8s %8s %6s\n", "sequence", "frames", "ours",
              "ncurses", "ratio");
  Line total{"total"};
  for (const Line* l : {&open, &scrolls, &moves, &form_open, &form_close}) {
    // The cast keeps the fraction in the division; a ratio below 1 means fewer bytes than ncurses.
    std::printf("%-36s %7d %8zu %8zu %6.3f\n", l->name, l->frames, l->ours,
                l->curses, static_cast<double>(l->ours) / l->curses);
    total.ours += l->ours;
    total.curses += l->curses;
    total.frames += l->frames;
  }
  std::printf("%-36s %7d %8zu %8zu %6.3f\n", total.name, total.frames,
              total.ours, total.curses,
              static_cast<double>(total.ours) / total.curses);
  std::printf(
      "FIGURE|terminal bytes, browse workload|%zu B|ncurses|%zu B|%.3f|"
      "0.75\n",
      total.ours, total.curses, static_cast<double>(total.ours) / total.curses);
  return 0;
}
