// bench_start: from starting korvel to its main menu drawn, over a large
// directory. The real korvel binary runs on a pseudo-terminal of 80 x 25
// (UTF-8 locale) in the work folder; the time is taken from just before the
// fork to the moment the terminal has received the main menu's frame (its
// last item, then the bottom-right corner of its frame). The program is
// then ended by SIGTERM, which puts the terminal back and exits. Each run
// is a new process; the first run only warms the page cache and is not
// counted. The median, the 90th percentile and the fastest run are printed.
//
// Usage: bench_start [--count N] [--runs R] KORVEL_BINARY WORK_FOLDER
//        (default N: 1,000,000; R: 31)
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

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_start: %s (%s)\n", what, std::strerror(errno));
  std::exit(2);
}

double Now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The main menu is drawn once its last item and, after it, the frame's
// bottom-right corner (U+255D in UTF-8) have reached the terminal.
bool MenuDrawn(const std::string& seen) {
  const size_t quit = seen.find("Quit");
  return quit != std::string::npos &&
         seen.find("\xE2\x95\x9D", quit) != std::string::npos;
}

// One start of korvel: seconds from the fork to the main menu drawn.
double OneStart(const std::string& korvel) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    Die("pseudo-terminal");
  }
  const char* slave_name = ::ptsname(master);
  if (slave_name == nullptr) Die("ptsname");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) Die("window size");
  const std::string slave_path = slave_name;

  const double start = Now();
  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    ::close(master);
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
    ::execl(korvel.c_str(), "korvel", static_cast<char*>(nullptr));
    std::_Exit(4);
  }

  std::string seen;
  double drawn = 0;
  char buffer[65536];
  while (drawn == 0) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) {
      ::kill(child, SIGKILL);
      Die("no main menu within 5 s");
    }
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) Die("korvel ended before its main menu");
    seen.append(buffer, static_cast<size_t>(n));
    if (MenuDrawn(seen)) drawn = Now();
  }
  ::kill(child, SIGTERM);
  // Drain what it writes while it puts the terminal back, then reap it.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    if (::read(master, buffer, sizeof buffer) <= 0) break;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  return drawn - start;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 1000000;
  int runs = 31;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2) {
    std::fprintf(stderr,
                 "usage: bench_start [--count N] [--runs R] KORVEL_BINARY "
                 "WORK_FOLDER\n");
    return 2;
  }
  const std::string korvel = fs::absolute(positional[0]).string();
  fs::create_directories(positional[1]);
  if (::chdir(positional[1].c_str()) != 0) Die("chdir");
  const uint32_t entries = korvel::bench::EnsureDirectory(count);

  (void)OneStart(korvel);  // warms the page cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(OneStart(korvel));
  std::sort(times.begin(), times.end());
  std::printf("korvel start to main menu drawn, %u entries, %d runs\n", entries,
              runs);
  std::printf("  median %.2f ms   p90 %.2f ms   fastest %.2f ms\n",
              times[times.size() / 2] * 1e3, times[times.size() * 9 / 10] * 1e3,
              times.front() * 1e3);
  return 0;
}
