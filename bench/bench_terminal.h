// bench_terminal: the ncurses peer. Each frame is copied cell by cell into
// ncurses' screen and refreshed; what ncurses writes is counted. Several
// peers (one per terminal type) can run side by side.
#ifndef KORVEL_BENCH_BENCH_TERMINAL_H_
#define KORVEL_BENCH_BENCH_TERMINAL_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/platform.h"

struct screen;  // ncurses' SCREEN

namespace bench {

// xterm-256color without its glyph repeat (rep), compiled into a folder of
// its own by tic: the peer for a terminal without REP that otherwise has
// every capability this layer uses (tmux-256color lacks bce and ech, which
// tmux itself honours).
inline constexpr const char* kXtermWithoutRepeat = "xterm-256color-norep";

// An 80 x 25 ncurses screen for one terminal type, written into a counter,
// set up as a careful author would: every colour pair explicit (so that
// the colours are the program's on any terminal), use_default_colors,
// idlok (scrolling by the terminal), leaveok while the cursor is hidden,
// one refresh a frame.
class CursesPeer {
 public:
  CursesPeer() = default;
  ~CursesPeer();
  CursesPeer(const CursesPeer&) = delete;
  CursesPeer& operator=(const CursesPeer&) = delete;

  // Starts ncurses for `term` (a terminfo name) and refreshes the blank
  // screen. False when the terminal type is unknown. Returns the bytes
  // through `bytes`.
  bool Open(const char* term, size_t* bytes);
  // Shows a frame (a scroll hint becomes a scroll of the region, as a
  // program would tell ncurses); returns the bytes written.
  size_t Frame(const korvel::platform::Frame& frame);
  // Shows the frame from scratch, as after a resize (clearok).
  size_t Redraw(const korvel::platform::Frame& frame);
  // endwin: the bytes that give the terminal back.
  size_t Close();
  // The bytes of the last Frame.
  const std::string& last_frame() const { return shown_; }

 private:
  void Copy(const korvel::platform::Frame& frame);
  size_t Refresh(const korvel::platform::Frame& frame);
  size_t Written();

  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  struct screen* screen_ = nullptr;
  size_t counted_ = 0;
  std::string last_;   // of the last Written()
  std::string shown_;  // of the last Frame()
};

}  // namespace bench

#endif  // KORVEL_BENCH_BENCH_TERMINAL_H_
