// The POSIX terminal: raw mode on standard input and output, frames through
// the encoder, keys through the decoder, the terminal put back on every way
// out.
//
// Signal handlers only set flags (resize, continue, Ctrl-Break) or put the
// terminal back with write() and tcsetattr() from data prepared at open()
// (the leave sequence and the saved settings) and then die of the signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {
namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDOUT_FILENO;

// Set up for the signal handlers before they are installed.
volatile sig_atomic_t g_active = 0;  // the terminal is taken
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_hangup = 0;  // SIGHUP: the terminal went away
struct termios g_saved;
// The bytes that give the terminal back, for the handlers: two copies, so
// that a new width can be prepared while the handlers read the other.
struct LeaveBytes {
  char bytes[1024];
  size_t length = 0;
};
LeaveBytes g_leaves[2];
volatile sig_atomic_t g_leave = 0;  // the copy in use

constexpr int kDeadlySignals[] = {SIGTERM, SIGQUIT, SIGSEGV, SIGBUS,
                                  SIGFPE,  SIGILL,  SIGABRT};
constexpr int kOtherSignals[] = {SIGINT,  SIGWINCH, SIGTSTP,
                                 SIGCONT, SIGPIPE,  SIGHUP};

void PutBack() {
  if (!g_active) return;
  const LeaveBytes& leave = g_leaves[g_leave];
  ssize_t ignored = write(kOut, leave.bytes, leave.length);
  (void)ignored;
  tcsetattr(kIn, TCSANOW, &g_saved);
}

void OnDeadly(int sig) {
  // SA_RESETHAND has put the default action back; SA_NODEFER lets it come.
  PutBack();
  g_active = 0;
  raise(sig);
}

void OnInterrupt(int) { g_break = 1; }
// The hang-up only sets the flag: the main flow ends the program in order
// (the lost hook) at its next read, peek or frame, where the interrupted
// wait returns at once.
void OnHangUp(int) { g_hangup = 1; }
void OnResize(int) { g_resized = 1; }
void OnContinue(int) { g_continued = 1; }

void OnStop(int) {
  int saved_errno = errno;
  bool was_active = g_active;
  PutBack();
  g_active = 0;
  struct sigaction dfl {};
  struct sigaction ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued: the main flow takes the terminal again.
  sigaction(SIGTSTP, &ours, nullptr);
  g_active = was_active;
  g_continued = 1;
  errno = saved_errno;
}

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowMs() { return NowNs() / 1000000; }

// The record loops peek between every two records to see a Ctrl-Break in
// time, and each look at the input is a system call that costs more than
// the record. A peek within this long of a look that took everything
// waiting gives what was decoded then and does not look again.
constexpr int64_t kPeekIntervalNs = 1000000;
constexpr int64_t kNeverLooked = INT64_MIN / 2;

struct Posix {
  bool open = false;
  bool lost = false;
  bool too_small = false;
  struct termios raw;
  TerminalProfile profile;
  ScreenEncoder encoder;
  KeyDecoder decoder;
  std::string enter;
  // The screen as the program last presented it, shown again after a
  // resize or a return from suspension.
  Cell latest[kScreenCells];
  Frame latest_frame;
  std::deque<uint16_t> keys;
  std::vector<uint16_t> decoded;
  // Bytes for the terminal not yet written: what open() sends goes out with
  // the first frame, in one write.
  std::string buffer;
  int64_t last_byte_ms = 0;
  int64_t last_look_ns = kNeverLooked;  // the input was taken then
  struct sigaction old_actions[16];
  bool exit_hook = false;
};

Posix& PosixTerminalState() {
  static Posix* p = [] {
    auto* fresh = new Posix();
    for (Cell& c : fresh->latest) c = Cell{' ', 0x07};
    fresh->latest_frame.cells = fresh->latest;
    return fresh;
  }();
  return *p;
}

void Lost();

// One write of all the bytes, retried through interruptions.
void WriteAll(const std::string& bytes) {
  Posix& p = PosixTerminalState();
  if (p.lost) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(kOut, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pfd {
        kOut, POLLOUT, 0
      };
      poll(&pfd, 1, 1000);
      continue;
    }
    Lost();
    return;
  }
}

// Writes the bytes waiting in the buffer.
void Flush(Posix& p) {
  if (p.buffer.empty()) return;
  WriteAll(p.buffer);
  p.buffer.clear();
}

void Lost() {
  Posix& p = PosixTerminalState();
  if (p.lost) return;
  p.lost = true;
  g_active = 0;
  tcsetattr(kIn, TCSANOW, &g_saved);
  if (GetTerminalHooks().lost != nullptr) GetTerminalHooks().lost();
  std::exit(255);
}

// After SIGHUP: the terminal may still be there (a hang-up sent by hand),
// so one write puts it back (a terminal that is gone refuses it at once),
// then it counts as gone.
void HangUp() {
  PutBack();
  Lost();
}

// The modes for the profile (its width for the tab stops).
void BuildSequences(Posix& p) {
  TerminalModes modes = ModesFor(p.profile);
  p.enter = std::move(modes.enter);
  LeaveBytes& next = g_leaves[1 - g_leave];
  next.length = std::min(modes.leave.size(), sizeof next.bytes);
  std::memcpy(next.bytes, modes.leave.data(), next.length);
  g_leave = 1 - g_leave;
}

void InstallSignals(Posix& p) {
  int i = 0;
  for (int sig : kDeadlySignals) {
    struct sigaction sa {};
    sa.sa_handler = OnDeadly;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &p.old_actions[i++]);
  }
  for (int sig : kOtherSignals) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    switch (sig) {
      case SIGINT:
        sa.sa_handler = OnInterrupt;
        break;
      case SIGWINCH:
        sa.sa_handler = OnResize;
        break;
      case SIGTSTP:
        sa.sa_handler = OnStop;
        break;
      case SIGCONT:
        sa.sa_handler = OnContinue;
        break;
      case SIGHUP:
        sa.sa_handler = OnHangUp;
        break;
      default:
        sa.sa_handler = SIG_IGN;
        break;  // SIGPIPE: EPIPE instead
    }
    sigaction(sig, &sa, &p.old_actions[i++]);
  }
}

void RestoreSignals(Posix& p) {
  int i = 0;
  for (int sig : kDeadlySignals) sigaction(sig, &p.old_actions[i++], nullptr);
  for (int sig : kOtherSignals) sigaction(sig, &p.old_actions[i++], nullptr);
}

// The modes are sent with the next write (the buffer).
void TakeTerminal(Posix& p) {
  tcsetattr(kIn, TCSANOW, &p.raw);
  g_active = 1;
  p.buffer.append(p.enter);
}

void GiveBack(Posix& p) {
  if (!p.lost) {
    const LeaveBytes& leave = g_leaves[g_leave];
    p.buffer.append(leave.bytes, leave.length);
    Flush(p);
  }
  p.buffer.clear();
  g_active = 0;
  // A terminal that went away has nothing left to drain.
  tcsetattr(kIn, p.lost ? TCSANOW : TCSADRAIN, &g_saved);
}

// Draws everything again for the terminal's present size, or the notice
// when it is too small, into the buffer.
void Redraw(Posix& p) {
  struct winsize ws {};
  int columns = kScreenColumns, rows = kScreenRows;
  if (ioctl(kOut, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    rows = ws.ws_row;
  }
  p.profile.columns = columns;
  p.profile.rows = rows;
  p.encoder.SetProfile(p.profile);
  BuildSequences(p);  // the way back sets tab stops across the new width
  p.too_small = columns < kScreenColumns || rows < kScreenRows;
  std::string& out = p.buffer;
  if (p.too_small) {
    out += "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    out += "Please make this terminal at least 80 x 25\r\n(it is ";
    out += std::to_string(columns) + " x " + std::to_string(rows) + " now).";
  } else {
    Frame full = p.latest_frame;
    full.damage = nullptr;
    full.scroll = ScrollHint{};
    p.encoder.Encode(full, &out);
  }
}

void CheckSignals(Posix& p) {
  if (g_continued) {
    g_continued = 0;
    TakeTerminal(p);
    Redraw(p);
    Flush(p);
  }
  if (g_resized) {
    g_resized = 0;
    Redraw(p);
    Flush(p);
  }
}

void Suspend(Posix& p) {
  GiveBack(p);
  struct sigaction dfl {};
  struct sigaction ours {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  g_continued = 0;
  TakeTerminal(p);
  Redraw(p);
  Flush(p);
}

// Keys that arrive while the notice asks for a larger terminal are
// dropped: they were typed at a screen nobody can see.
void Take(Posix& p) {
  for (uint16_t code : p.decoded) {
    if (code == kBreakRequest) {
      g_break = 1;
    } else if (code == kSuspendRequest) {
      Suspend(p);
    } else if (!p.too_small) {
      p.keys.push_back(code);
    }
  }
  p.decoded.clear();
}

// Reads what has arrived, waiting at most timeout_ms. False when the
// terminal went away.
bool ReadInput(Posix& p, int timeout_ms) {
  struct pollfd pfd {
    kIn, POLLIN, 0
  };
  int r = poll(&pfd, 1, timeout_ms);
  // Whether everything waiting was taken is known only after a look that
  // found nothing or a read that did not fill the buffer.
  p.last_look_ns = kNeverLooked;
  if (r < 0) return errno == EINTR;
  if (r > 0) {
    char buf[4096];
    ssize_t n = read(kIn, buf, sizeof buf);
    if (n > 0) {
      p.last_byte_ms = NowMs();
      if (n < static_cast<ssize_t>(sizeof buf)) p.last_look_ns = NowNs();
      p.decoder.Feed(std::string_view(buf, static_cast<size_t>(n)), &p.decoded);
      Take(p);
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;  // end of input or an error: the terminal is gone
  }
  p.last_look_ns = NowNs();
  int pending = p.decoder.PendingMs();
  if (pending >= 0 && NowMs() - p.last_byte_ms >= pending) {
    p.decoder.Expire(&p.decoded);
    Take(p);
  }
  return true;
}

void AtExit() { PosixTerminal().close(); }

bool Open() {
  Posix& p = PosixTerminalState();
  if (p.open) return true;
  if (!isatty(kIn) || !isatty(kOut)) return false;
  if (tcgetattr(kIn, &g_saved) != 0) return false;
  p.raw = g_saved;
  p.raw.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  p.raw.c_oflag &= ~OPOST;
  p.raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  p.raw.c_cflag &= ~(CSIZE | PARENB);
  p.raw.c_cflag |= CS8;
  p.raw.c_cc[VMIN] = 1;
  p.raw.c_cc[VTIME] = 0;
  p.profile = ProfileFromEnvironment();
  DecoderOptions options;
  options.flavour = FlavourFromEnvironment();
  options.utf8 = p.profile.utf8;
  options.erase_is_ctrl_h = g_saved.c_cc[VERASE] == 0x08;
  options.escape_delay_ms = EscapeDelayFromEnvironment();
  p.decoder = KeyDecoder(options);
  p.lost = false;
  p.buffer.clear();
  p.last_look_ns = kNeverLooked;
  BuildSequences(p);
  InstallSignals(p);
  if (!p.exit_hook) {
    std::atexit(AtExit);
    p.exit_hook = true;
  }
  p.open = true;
  TakeTerminal(p);
  Redraw(p);
  return true;
}

void Close() {
  Posix& p = PosixTerminalState();
  if (!p.open) return;
  p.open = false;
  GiveBack(p);
  RestoreSignals(p);
  p.keys.clear();
  p.decoder.Reset();
}

void Present(const Frame& frame) {
  Posix& p = PosixTerminalState();
  CopyDamagedCells(frame, p.latest);
  p.latest_frame.cursor = frame.cursor;
  p.latest_frame.cursor_row = frame.cursor_row;
  p.latest_frame.cursor_column = frame.cursor_column;
  if (!p.open || p.lost) return;
  if (g_hangup) HangUp();
  CheckSignals(p);
  if (!p.too_small) p.encoder.Encode(frame, &p.buffer);
  Flush(p);
}

uint16_t ReadKey(uint32_t wait_ms) {
  Posix& p = PosixTerminalState();
  if (!p.open || p.lost) {
    struct timespec ts {
      static_cast<time_t>(wait_ms / 1000),
          static_cast<long>(wait_ms % 1000) * 1000000
    };
    nanosleep(&ts, nullptr);
    return 0;
  }
  Flush(p);
  bool break_pending = g_break != 0;
  int64_t deadline = NowMs() + wait_ms;
  for (;;) {
    if (g_hangup) {
      HangUp();
      return 0;
    }
    CheckSignals(p);
    // While the notice shows, no key reaches the program; keys typed
    // before the terminal shrank wait until it is large enough again.
    if (!p.keys.empty() && !p.too_small) {
      uint16_t code = p.keys.front();
      p.keys.pop_front();
      return code;
    }
    if (!break_pending && g_break) return 0;
    int64_t now = NowMs();
    int64_t timeout = deadline - now;
    int pending = p.decoder.PendingMs();
    if (pending >= 0) {
      timeout = std::min<int64_t>(timeout, p.last_byte_ms + pending - now);
    }
    if (timeout < 0) timeout = 0;
    if (!ReadInput(p, static_cast<int>(timeout))) {
      Lost();
      return 0;
    }
    // A pending Esc stays pending for the next call.
    if ((p.keys.empty() || p.too_small) && NowMs() >= deadline) return 0;
  }
}

uint16_t PeekKey() {
  Posix& p = PosixTerminalState();
  if (!p.open || p.lost) return 0;
  if (g_hangup) HangUp();
  Flush(p);
  CheckSignals(p);
  if (p.keys.empty() &&
      (p.decoder.PendingMs() >= 0 ||
       NowNs() - p.last_look_ns >= kPeekIntervalNs) &&
      !ReadInput(p, 0)) {
    Lost();
  }
  return p.keys.empty() || p.too_small ? 0 : p.keys.front();
}

void DiscardKeys() {
  Posix& p = PosixTerminalState();
  if (!p.open || p.lost) return;
  Flush(p);
  struct pollfd pfd {
    kIn, POLLIN, 0
  };
  char buf[4096];
  while (poll(&pfd, 1, 0) > 0) {
    ssize_t n = read(kIn, buf, sizeof buf);
    if (n <= 0) break;
  }
  p.decoder.Reset();
  p.keys.clear();
}

void Bell() {
  Posix& p = PosixTerminalState();
  if (p.open && !p.lost) {
    p.buffer.push_back('\a');
    Flush(p);
  }
}

bool TakeBreak() {
  bool pending = g_break != 0;
  g_break = 0;
  return pending;
}

constexpr TerminalOps kPosixOps = {Open,    Close,       Present, ReadKey,
                                   PeekKey, DiscardKeys, Bell,    TakeBreak};

const TerminalOps* g_installed = nullptr;

}  // namespace

TerminalModes ModesFor(const TerminalProfile& profile) {
  // The scroll region the whole screen, and the tab stops every 8 columns
  // again: all cleared, then each set from the first column on (on the
  // program's screen, before it is left).
  // Up to 1,024 columns, so that the whole way back fits the handlers'
  // copy (LeaveBytes).
  std::string tabs = "\x1b[r";
  if (profile.tabs) {
    tabs += "\x1b[3g\r";
    const int columns = std::min(profile.columns, 1024);
    for (int c = 8; c < columns; c += 8) tabs += "\x1b[8C\x1bH";
  }
  if (profile.linux_console) {
    // No alternate screen: the last screen stays, the shell continues
    // below it.
    return {"\x1b[?7l\x1b=",
            tabs + "\x1b>\x1b[0m\x1b[?0c\x1b[?25h\x1b[?7h\x1b[25H\r\n"};
  }
  // In: alternate screen, no autowrap, application keypad, bracketed paste,
  // modifyOtherKeys, kitty keys. Out: the same in reverse.
  return {"\x1b[?1049h\x1b[?7l\x1b=\x1b[?2004h\x1b[>4;2m\x1b[>1u",
          tabs +
              "\x1b[<u\x1b[>4m\x1b[?2004l\x1b>\x1b[0m\x1b[0 q\x1b[?25h"
              "\x1b[?7h\x1b[?1049l"};
}

const TerminalOps& PosixTerminal() { return kPosixOps; }

const TerminalOps& Terminal() {
  return g_installed != nullptr ? *g_installed : kPosixOps;
}

namespace {
struct sigaction g_break_saved;
bool g_break_installed = false;
}  // namespace

void InstallBreakSignal() {
  if (g_break_installed) return;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_break_saved);
  g_break_installed = true;
}

void RemoveBreakSignal() {
  if (!g_break_installed) return;
  sigaction(SIGINT, &g_break_saved, nullptr);
  g_break_installed = false;
}

void InstallTerminal(const TerminalOps* ops) { g_installed = ops; }

TerminalHooks& GetTerminalHooks() {
  static TerminalHooks hooks;
  return hooks;
}

}  // namespace korvel::platform
