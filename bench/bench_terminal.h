// bench_terminal: the ncurses peer. Each frame is copied cell by cell into
// ncurses' screen and refreshed; what ncurses writes is counted.
#ifndef KORVEL_BENCH_BENCH_TERMINAL_H_
#define KORVEL_BENCH_BENCH_TERMINAL_H_

#include <cstddef>

#include "platform/platform.h"

namespace bench {

// Starts ncurses for an 80 x 25 xterm-256color writing into a counter.
// Returns the bytes of its start-up.
size_t CursesOpen();
// Shows a frame (a scroll hint becomes a scroll of the region, as a
// program would tell ncurses) and returns the bytes written.
size_t CursesFrame(const korvel::platform::Frame& frame);
void CursesClose();

}  // namespace bench

#endif  // KORVEL_BENCH_BENCH_TERMINAL_H_
