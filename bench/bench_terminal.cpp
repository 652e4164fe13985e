// bench_terminal: the bytes the program sends to its terminal over a real
// session, against ncurses drawing the same frames.
//
// The directory program itself runs (every procedure its own, from its
// start entry) over a directory of 2,000 entries on the virtual terminal,
// with a script of keys: the main menu, Enter into the browse by name,
// 18 moves of the bar and 82 scrolls by one row, 20 × PgDn, a resize, 5 ×
// the update form opened with Ins and closed with Ctrl-Esc, Esc back to
// the main menu, the reports menu opened and left, and Quit.
//
// Every frame the screen engine presents goes, as on a real terminal,
// through this layer's encoder for two profiles: tmux (no glyph repeat,
// the default) and xterm with KORVEL_REPEAT on; the terminal's modes on
// open and close are counted too, and a resize is a full redraw of the
// frame last shown. The same frames go to an ncurses peer for each
// (xterm-256color without and with its glyph repeat, written as a careful
// author would: see bench_terminal.h). Bytes are added up by the action of the
// key that led to them. After the session its frames are encoded again by
// fresh encoders, and the time a frame of each action is printed (the
// fastest of the replays: the encoder alone with warm caches).
//
// Usage: bench_terminal [--show] [--dump FILE] [--replays N] [WORK_FOLDER]
//   --show prints the screen after each action (to see the session);
//   --dump writes the bytes of every frame, this layer's and ncurses', for
//   the tmux profile into FILE;
//   --replays N encodes the session's frames N times (default 15).
// The directory is made in WORK_FOLDER (default: a folder under $TMPDIR)
// once and used again.
#include "bench_terminal.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/start.h"
#include "bench_directory.h"
#include "exec/exec.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace {

namespace fs = std::filesystem;
namespace vt = korvel::platform::virtualterm;
namespace key = korvel::platform::key;
using namespace korvel;

constexpr size_t kEntries = 2000;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_terminal: %s\n", what);
  std::exit(2);
}

enum Action : uint8_t {
  kStart,
  kBrowse,
  kBarMoves,
  kScrolls,
  kPgDn,
  kResize,
  kFormOpen,
  kFormClose,
  kMenu,
  kReports,
  kQuit,
  kActions
};
const char* const kActionNames[kActions] = {"start to the main menu",
                                            "Enter: the browse by name",
                                            "Down: bar moves",
                                            "Down: scrolls by one row",
                                            "PgDn",
                                            "resize: everything again",
                                            "Ins: the update form",
                                            "Ctrl-Esc: the form closed",
                                            "Esc: the main menu again",
                                            "the reports menu and back",
                                            "Quit"};

// One terminal profile: this layer's encoder and its ncurses peer.
struct Side {
  const char* name = "";
  const char* term = "";  // the peer's terminfo name
  platform::ScreenEncoder encoder;
  ::bench::CursesPeer curses;
  size_t ours[kActions] = {};
  size_t theirs[kActions] = {};
  double encode_seconds = 0;  // in Encode, over the session's frames
};

Side g_sides[2];

struct Session {
  std::vector<Action> actions;  // what each key of the script is for
  size_t taken = 0;             // keys read so far
  size_t resize_before = 0;     // the key before which the terminal resizes
  Action now = kStart;
  int keys[kActions] = {};
  int frames[kActions] = {};
  bool show = false;
  std::FILE* dump = nullptr;  // --dump: the tmux side's bytes of each frame
  platform::Cell latest[platform::kScreenCells];
  // The floor: what the terminal shows, and per action the glyph bytes of
  // the cells that must be written whatever the encoding (changed and not
  // blank; after a scroll where the frame hints one and that needs fewer).
  platform::Cell shown[platform::kScreenCells];
  size_t floor[kActions] = {};
  platform::Frame latest_frame;
};
Session g_session;
platform::TerminalOps g_virtual, g_wrapped;

// Every frame of the session as the encoders saw it, replayed after the
// session to time the encoding alone with warm caches.
struct RecordedFrame {
  Action action = kStart;
  bool redraw = false;  // drawn from scratch (the encoder invalidated)
  bool damaged = false;
  platform::Cell cells[platform::kScreenCells];
  platform::RowSpan damage[platform::kScreenRows];
  platform::Frame frame;  // its pointers set when replayed
};
std::vector<std::unique_ptr<RecordedFrame>> g_recorded;

void Record(const platform::Frame& f, Action a, bool redraw) {
  auto r = std::make_unique<RecordedFrame>();
  r->action = a;
  r->redraw = redraw;
  std::memcpy(r->cells, f.cells, sizeof r->cells);
  r->damaged = f.damage != nullptr;
  if (r->damaged) std::memcpy(r->damage, f.damage, sizeof r->damage);
  r->frame = f;
  g_recorded.push_back(std::move(r));
}

void Show(Action a) {
  if (!g_session.show) return;
  std::printf("---- after %s\n", kActionNames[a]);
  for (int r = 1; r <= 25; ++r) {
    std::string row = vt::RowText(r);
    for (char& ch : row) {
      const auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 || u >= 0x7F) ch = '#';
    }
    std::printf("%s\n", row.c_str());
  }
}

// Escapes as \e, other control bytes as ^X.
std::string Visible(const std::string& bytes) {
  std::string v;
  for (char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    if (u == 0x1B) {
      v += "\\e";
    } else if (u < 0x20) {
      v += '^';
      v += static_cast<char>(u + 0x40);
    } else {
      v += ch;
    }
  }
  return v;
}

void Push(uint16_t code, Action a, int times = 1) {
  for (int i = 0; i < times; ++i) {
    vt::PushKey(code);
    g_session.actions.push_back(a);
  }
}

bool WrappedOpen() {
  if (!g_virtual.open()) return false;
  // As the terminal layer opens: its modes, then the blank screen drawn
  // from scratch; ncurses starts and refreshes its blank screen.
  platform::Frame blank;
  static platform::Cell cells[platform::kScreenCells];
  for (platform::Cell& c : cells) c = platform::Cell{' ', 0x07};
  blank.cells = cells;
  Record(blank, kStart, false);
  for (Side& s : g_sides) {
    std::string out = platform::ModesFor(s.encoder.profile()).enter;
    s.encoder.Encode(blank, &out);
    s.ours[kStart] += out.size();
    size_t bytes = 0;
    if (!s.curses.Open(s.term, &bytes)) Die("ncurses does not know the term");
    s.theirs[kStart] += bytes;
  }
  return true;
}

bool Blank(platform::Cell c) {
  return c.ch == 0 || c.ch == ' ' || c.ch == 0xFF;
}

size_t GlyphBytesToWrite(const platform::Cell* frame,
                         const platform::Cell* shown) {
  size_t n = 0;
  for (int i = 0; i < platform::kScreenCells; ++i) {
    const platform::Cell a = frame[i], b = shown[i];
    if (Blank(a)) continue;
    if (a.ch != b.ch || a.attr != b.attr) {
      n += platform::Glyph(a.ch, true).size();
    }
  }
  return n;
}

void AddFloor(const platform::Frame& frame, Action a) {
  platform::Cell full[platform::kScreenCells];
  std::memcpy(full, g_session.latest, sizeof full);  // the frame, whole
  size_t plain = GlyphBytesToWrite(full, g_session.shown);
  const platform::ScrollHint h = frame.scroll;
  if (h.count != 0 && h.top < h.bottom) {
    platform::Cell scrolled[platform::kScreenCells];
    std::memcpy(scrolled, g_session.shown, sizeof scrolled);
    const int n = h.count > 0 ? h.count : -h.count;
    const int w = platform::kScreenColumns;
    for (int r = h.top; r <= h.bottom; ++r) {
      const int from = h.count > 0 ? r + n : r - n;
      for (int c = 0; c < w; ++c) {
        scrolled[r * w + c] = from >= h.top && from <= h.bottom
                                  ? g_session.shown[from * w + c]
                                  : platform::Cell{' ', 0x07};
      }
    }
    plain = std::min(plain, GlyphBytesToWrite(full, scrolled));
  }
  g_session.floor[a] += plain;
  std::memcpy(g_session.shown, full, sizeof full);
}

void WrappedPresent(const platform::Frame& frame) {
  g_virtual.present(frame);
  platform::CopyDamagedCells(frame, g_session.latest);
  g_session.latest_frame.cursor = frame.cursor;
  g_session.latest_frame.cursor_row = frame.cursor_row;
  g_session.latest_frame.cursor_column = frame.cursor_column;
  const Action a = g_session.now;
  ++g_session.frames[a];
  AddFloor(frame, a);
  Record(frame, a, false);
  for (Side& s : g_sides) {
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    s.encoder.Encode(frame, &out);
    s.encode_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
            .count();
    s.ours[a] += out.size();
    s.theirs[a] += s.curses.Frame(frame);
    if (g_session.dump != nullptr && &s == &g_sides[0]) {
      std::fprintf(g_session.dump, "== frame %d (%s): korvel %zu\n%s\n",
                   g_session.frames[a], kActionNames[a], out.size(),
                   Visible(out).c_str());
      std::fprintf(g_session.dump, "== ncurses %zu\n%s\n",
                   s.curses.last_frame().size(),
                   Visible(s.curses.last_frame()).c_str());
    }
  }
}

// A resize (the terminal made smaller and large again): the frame last
// shown, drawn from scratch.
void Resize() {
  Show(g_session.now);
  platform::Frame& full = g_session.latest_frame;
  full.cells = g_session.latest;
  full.damage = nullptr;
  full.scroll = platform::ScrollHint{};
  ++g_session.frames[kResize];
  ++g_session.keys[kResize];
  static platform::Cell nothing[platform::kScreenCells];
  g_session.floor[kResize] += GlyphBytesToWrite(g_session.latest, nothing);
  Record(full, kResize, true);
  for (Side& s : g_sides) {
    std::string out;
    s.encoder.Invalidate();
    s.encoder.Encode(full, &out);
    s.ours[kResize] += out.size();
    s.theirs[kResize] += s.curses.Redraw(full);
  }
  g_session.now = kResize;
}

uint16_t WrappedReadKey(uint32_t wait_ms) {
  const uint16_t k = g_virtual.read_key(wait_ms);
  if (k == 0) return 0;
  const size_t i = g_session.taken++;
  if (i == g_session.resize_before) Resize();
  const Action a = i < g_session.actions.size() ? g_session.actions[i] : kQuit;
  if (a != g_session.now) Show(g_session.now);
  g_session.now = a;
  ++g_session.keys[a];
  return k;
}

// The session's frames encoded again by a fresh encoder of each profile,
// g_replays times (--replays N; 15 by default); per action the fastest
// replay's time a frame (the encoder alone, its code and tables in the
// caches).
int g_replays = 15;

void ReportWarmEncoding() {
  double best[2][kActions];
  for (int i = 0; i < 2; ++i) {
    for (double& b : best[i]) b = 1e30;
    for (int rep = 0; rep < g_replays; ++rep) {
      platform::ScreenEncoder e(g_sides[i].encoder.profile());
      double took[kActions] = {};
      std::string out;
      for (const auto& r : g_recorded) {
        r->frame.cells = r->cells;
        r->frame.damage = r->damaged ? r->damage : nullptr;
        if (r->redraw) e.Invalidate();
        out.clear();
        const auto t0 = std::chrono::steady_clock::now();
        e.Encode(r->frame, &out);
        took[r->action] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                .count();
      }
      for (int a = 0; a < kActions; ++a) {
        best[i][a] = std::min(best[i][a], took[a]);
      }
    }
  }
  std::printf("\nencoding a frame, warm (us; the fastest of %d replays)\n",
              g_replays);
  std::printf("%-28s %6s %16s %16s\n", "action", "frames", g_sides[0].name,
              g_sides[1].name);
  for (int a = 0; a < kActions; ++a) {
    const int n = g_session.frames[a] + (a == kStart ? 1 : 0);
    if (n == 0) continue;
    std::printf("%-28s %6d %16.1f %16.1f\n", kActionNames[a], n,
                best[0][a] * 1e6 / n, best[1][a] * 1e6 / n);
  }
}

void Report() {
  std::printf(
      "terminal output bytes of a session of the program over %zu entries:\n"
      "this layer against ncurses 6 drawing the same frames (explicit colour\n"
      "pairs, use_default_colors, idlok, leaveok while the cursor is "
      "hidden)\n\n",
      kEntries);
  std::printf("%-28s %5s %6s", "action", "keys", "frames");
  for (const Side& s : g_sides) std::printf("  %26s", s.name);
  std::printf("\n%-28s %5s %6s", "", "", "");
  for (int i = 0; i < 2; ++i) {
    std::printf("  %8s %8s %8s", "korvel", "ncurses", "ratio");
  }
  std::printf("  %8s %8s\n", "floor", "/ncurses");
  size_t ours[2] = {}, theirs[2] = {}, floor = 0;
  int keys = 0, frames = 0;
  for (int a = 0; a < kActions; ++a) {
    std::printf("%-28s %5d %6d", kActionNames[a], g_session.keys[a],
                g_session.frames[a]);
    keys += g_session.keys[a];
    frames += g_session.frames[a];
    for (int i = 0; i < 2; ++i) {
      const Side& s = g_sides[i];
      std::printf(
          "  %8zu %8zu %8.3f", s.ours[a], s.theirs[a],
          s.theirs[a] ? static_cast<double>(s.ours[a]) / s.theirs[a] : 0.0);
      ours[i] += s.ours[a];
      theirs[i] += s.theirs[a];
    }
    std::printf("  %8zu %8.3f\n", g_session.floor[a],
                g_sides[0].theirs[a] ? static_cast<double>(g_session.floor[a]) /
                                           g_sides[0].theirs[a]
                                     : 0.0);
    floor += g_session.floor[a];
  }
  std::printf("%-28s %5d %6d", "the whole session", keys, frames);
  for (int i = 0; i < 2; ++i) {
    std::printf("  %8zu %8zu %8.3f", ours[i], theirs[i],
                static_cast<double>(ours[i]) / theirs[i]);
  }
  std::printf("  %8zu %8.3f\n", floor, static_cast<double>(floor) / theirs[0]);
  for (const Side& s : g_sides) {
    std::printf("encoding, %s: %.1f us a frame on average in the session\n",
                s.name, s.encode_seconds * 1e6 / frames);
  }
  ReportWarmEncoding();
  std::printf(
      "\nfloor: the UTF-8 bytes of the glyphs that must be written whatever "
      "the\nencoding (cells changed and not blank; a scroll where hinted), "
      "without\na byte of movement, colour or erasing: no encoder sends "
      "less.\n\n");
  for (int i = 0; i < 2; ++i) {
    std::printf(
        "FIGURE|terminal bytes, session, %s|%zu B|ncurses|%zu B|%.3f|"
        "0.70\n",
        g_sides[i].name, ours[i], theirs[i],
        static_cast<double>(ours[i]) / theirs[i]);
  }
  for (int a = 0; a < kActions; ++a) {
    const Side& s = g_sides[0];
    std::printf("FIGURE|terminal bytes, %s, %s|%zu B|ncurses|%zu B|%.3f|0.80\n",
                kActionNames[a], s.name, s.ours[a], s.theirs[a],
                static_cast<double>(s.ours[a]) / s.theirs[a]);
  }
  std::fflush(stdout);
}

void WrappedClose() {
  Show(g_session.now);
  g_virtual.close();
  for (Side& s : g_sides) {
    s.ours[kQuit] += platform::ModesFor(s.encoder.profile()).leave.size();
    s.theirs[kQuit] += s.curses.Close();
  }
  Report();
}

[[noreturn]] void Exhausted() {
  std::fprintf(stderr,
               "bench_terminal: the session did not end where the script "
               "did (a screen other than expected)\n");
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show") == 0) {
      g_session.show = true;
    } else if (std::strcmp(argv[i], "--replays") == 0 && i + 1 < argc) {
      g_replays = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      g_session.dump = std::fopen(argv[++i], "w");
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
             "/korvel-bench-terminal";
  }
  fs::create_directories(folder);
  if (chdir(folder.c_str()) != 0) Die("chdir");
  if (korvel::bench::EnsureDirectory(
          kEntries, korvel::bench::Entries::kVaried) != kEntries) {
    Die("the directory");
  }

  platform::TerminalProfile tmux;
  tmux.repeat = false;
  platform::TerminalProfile xterm;
  xterm.repeat = true;
  g_sides[0].name = "tmux (REP off)";
  g_sides[0].term = ::bench::kXtermWithoutRepeat;
  g_sides[0].encoder.SetProfile(tmux);
  g_sides[1].name = "xterm (REP on)";
  g_sides[1].term = "xterm-256color";
  g_sides[1].encoder.SetProfile(xterm);

  vt::Install();
  g_virtual = platform::Terminal();
  g_wrapped = g_virtual;
  g_wrapped.open = WrappedOpen;
  g_wrapped.close = WrappedClose;
  g_wrapped.present = WrappedPresent;
  g_wrapped.read_key = WrappedReadKey;
  platform::InstallTerminal(&g_wrapped);
  vt::SetOnExhausted(Exhausted);

  Push(key::kEnter, kBrowse);
  Push(key::kDown, kBarMoves, 18);
  Push(key::kDown, kScrolls, 82);
  Push(key::kPgDn, kPgDn, 20);
  g_session.resize_before = g_session.actions.size();
  for (int i = 0; i < 5; ++i) {
    Push(key::kIns, kFormOpen);
    Push(key::kCtrlEsc, kFormClose);
  }
  Push(key::kEsc, kMenu);
  Push('p', kReports);
  Push(key::kEnter, kReports);
  Push(key::kEsc, kReports);
  Push('q', kQuit);
  Push(key::kEnter, kQuit);

  const char* args[] = {"korvel"};
  if (app::Start(1, args) != app::StartOutcome::kRun) Die("start");
  static app::Program program;
  std::string error;
  if (!app::LoadDirectoryProgram(&program, &error)) {
    std::fprintf(stderr, "loading the program: %s\n", error.c_str());
    return 2;
  }
  exec::RunProgram(program.loaded.start);
  return 0;
}
