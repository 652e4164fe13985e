// bench_pty: what a user waits for on a real terminal. The korvel binary
// and the smallest C program that answers (bench_pty_answer: raw mode, 1 KB
// at start, 1 KB for every key) run on a pseudo-terminal of 80 x 25 (UTF-8
// locale) in the work folder, over a directory of 1,000,000 entries:
//   start: from just before the fork to the last byte of the first screen
//     (korvel: the main menu's last item, then its frame's bottom-right
//     corner; the peer: its 1 KB);
//   key to frame: from writing PgDn in the browse by name (the peer: any
//     key) to the last byte of the frame it draws. The frame is over when
//     nothing more comes for kQuiet; the time is that of the last byte.
// The two programs take turns (five turns or more); each turn's figure is
// the median of its starts or keys, and the figures are printed with their
// ranges and turn-by-turn ratios (bench_stats.h).
//
// Usage: bench_pty [--count N] [--turns T] KORVEL ANSWER WORK_FOLDER
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_directory.h"
#include "bench_stats.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_pty: %s (%s)\n", what, std::strerror(errno));
  std::exit(2);
}

double Now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

constexpr int kQuietMs = 40;
constexpr int kStarts = 7, kKeys = 40;

struct Child {
  int master = -1;
  pid_t pid = -1;
  double started = 0;
};

Child Spawn(const std::string& program) {
  Child c;
  c.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (c.master < 0 || ::grantpt(c.master) != 0 || ::unlockpt(c.master) != 0) {
    Die("pseudo-terminal");
  }
  const char* slave_name = ::ptsname(c.master);
  if (slave_name == nullptr) Die("ptsname");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::ioctl(c.master, TIOCSWINSZ, &size) != 0) Die("window size");
  const std::string slave_path = slave_name;
  c.started = Now();
  c.pid = ::fork();
  if (c.pid < 0) Die("fork");
  if (c.pid == 0) {
    ::close(c.master);
    ::setsid();
    const int slave = ::open(slave_path.c_str(), O_RDWR);
    if (slave < 0) std::_Exit(3);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::setenv("TERM", "xterm-256color", 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  return c;
}

void End(Child& c) {
  ::kill(c.pid, SIGTERM);
  char buffer[65536];
  for (;;) {
    pollfd p{c.master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    if (::read(c.master, buffer, sizeof buffer) <= 0) break;
  }
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.master);
}

// Reads until `done` says the bytes seen are complete; the time of the read
// that completed them.
template <typename Done>
double ReadUntil(Child& c, std::string* seen, Done done) {
  char buffer[65536];
  for (;;) {
    pollfd p{c.master, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
      ::kill(c.pid, SIGKILL);
      Die("no answer within 5 s");
    }
    const ssize_t n = ::read(c.master, buffer, sizeof buffer);
    if (n <= 0) Die("the program ended");
    seen->append(buffer, static_cast<size_t>(n));
    if (done(*seen)) return Now();
  }
}

// Reads until nothing comes for kQuietMs; the time of the last byte.
double ReadFrame(Child& c, double since) {
  char buffer[65536];
  double last = since;
  bool any = false;
  for (;;) {
    pollfd p{c.master, POLLIN, 0};
    const int r = ::poll(&p, 1, any ? kQuietMs : 5000);
    if (r < 0) Die("poll");
    if (r == 0) {
      if (!any) Die("no frame within 5 s");
      return last;
    }
    const ssize_t n = ::read(c.master, buffer, sizeof buffer);
    if (n <= 0) Die("the program ended");
    last = Now();
    any = true;
  }
}

bool KorvelMenu(const std::string& seen) {
  const size_t quit = seen.find("Quit");
  return quit != std::string::npos &&
         seen.find("\xE2\x95\x9D", quit) != std::string::npos;
}

bool AnswerScreen(const std::string& seen) {
  return seen.find('$') != std::string::npos;
}

double Median(std::vector<double> v) {
  return korvel::bench::SpreadOf(v).median;
}

// Median milliseconds from the fork to the first screen.
double Starts(const std::string& program, bool korvel) {
  std::vector<double> ms;
  for (int i = 0; i < kStarts; ++i) {
    Child c = Spawn(program);
    std::string seen;
    const double at = ReadUntil(c, &seen, korvel ? KorvelMenu : AnswerScreen);
    ms.push_back((at - c.started) * 1e3);
    End(c);
  }
  return Median(ms);
}

// Median milliseconds from a key to the last byte of its frame: korvel's
// browse by name entered from the main menu and paged down, or the peer
// answering.
double Keys(const std::string& program, bool korvel) {
  Child c = Spawn(program);
  std::string seen;
  (void)ReadUntil(c, &seen, korvel ? KorvelMenu : AnswerScreen);
  const char* key = korvel ? "\x1b[6~" : "x";
  if (korvel) {
    if (::write(c.master, "\r", 1) != 1) Die("write");
    (void)ReadFrame(c, Now());  // the browse drawn
  }
  std::vector<double> ms;
  for (int i = 0; i < kKeys; ++i) {
    const double t = Now();
    if (::write(c.master, key, std::strlen(key)) < 0) Die("write");
    ms.push_back((ReadFrame(c, t) - t) * 1e3);
  }
  End(c);
  return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 1000000;
  int turns = 5;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc) {
      turns = std::max(1, std::atoi(argv[++i]));
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 3) {
    std::fprintf(stderr,
                 "usage: bench_pty [--count N] [--turns T] KORVEL ANSWER "
                 "WORK_FOLDER\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string korvel = fs::absolute(positional[0]).string();
  const std::string answer = fs::absolute(positional[1]).string();
  fs::create_directories(positional[2]);
  if (::chdir(positional[2].c_str()) != 0) Die("chdir");
  const uint32_t entries = korvel::bench::EnsureDirectory(count);
  (void)Starts(korvel, true);  // warms the page cache
  std::vector<double> ks, as, kk, ak;
  for (int t = 0; t < turns; ++t) {
    const bool korvel_first = t % 2 == 0;
    for (int j = 0; j < 2; ++j) {
      if ((j == 0) == korvel_first) {
        ks.push_back(Starts(korvel, true));
        kk.push_back(Keys(korvel, true));
      } else {
        as.push_back(Starts(answer, false));
        ak.push_back(Keys(answer, false));
      }
    }
  }
  std::printf(
      "on a pseudo-terminal, %u entries, %d turns (medians of %d "
      "starts and %d keys a turn):\n",
      entries, turns, kStarts, kKeys);
  korvel::bench::Figure("start to the main menu, pseudo-terminal", "ms", ks,
                        "minimal C program, 1 KB", as, 1.5);
  korvel::bench::Figure("PgDn to the frame's last byte, pseudo-terminal", "ms",
                        kk, "minimal C program, 1 KB", ak, 1.5);
  return 0;
}
