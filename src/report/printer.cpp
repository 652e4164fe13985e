// The printer on Linux: the byte stream behind the report handle 4.
//
// A print job moves through these states:
//   idle     no job. The first byte printed chooses the target from
//            KORVEL_PRINTER (a file opened for appending, or a command
//            started with its standard input on a pipe) -> running; a
//            target that cannot be opened or started is a fault.
//   running  bytes are held in memory and written to the file or pipe
//            after each form feed (a page), when kHeldBytes are held, at
//            the key wait (HandOverPrintJob with a report open: nothing
//            printed stays unwritten while the program waits for a key) and
//            at the hand-over. A failed write is a fault. HandOverPrintJob
//            with no report open on the printer writes what is held, then
//            closes the file, or closes the pipe and waits for the command
//            (an error exit or a death is a fault) -> idle.
//   failed   a fault the dialog failed (or that had no dialog): the file or
//            command is let go at once, and every later write of the job
//            fails with the fault's code without asking again. Handing over
//            -> idle.
// A fault asks the printer_fault hook: Retry opens or starts the target
// again and writes what was left; Ignore drops the bytes and goes on; Fail
// (the default) moves to failed.
//
// The command's standard output and error go to /dev/null, so that a
// spooler's messages do not land on the screen; its exit status tells
// whether it printed. SIGPIPE is blocked around each pipe write, so a
// command that died gives EPIPE instead of ending the program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "report/report.h"

extern char** environ;

namespace korvel::report {
namespace {

enum class Target : uint8_t { kNone, kFile, kPipe };

struct Job {
  Target target = Target::kNone;
  platform::Handle file = platform::kNoHandle;
  int pipe = -1;
  pid_t pid = -1;
  bool failed = false;
  uint16_t failed_code = 0;
  std::vector<uint8_t> held;  // printed, not yet written
};

// At most this much is held before it is written.
constexpr size_t kHeldBytes = 64 * 1024;

struct Printer {
  Job job;
  std::vector<const uint8_t*> open_reports;  // control blocks
  PrinterHooks hooks;
};

Printer& PrinterState() {
  static Printer p;
  return p;
}

constexpr const char* kDefaultFile = "PRINTER.TXT";
constexpr const char* kSpoolCommand = "lp -o raw";

// Spawns argv with standard input from `in` (-1: /dev/null) and standard
// output to `out` (-1: /dev/null); standard error goes to /dev/null.
bool Spawn(const char* const* argv, bool search_path, int in, int out,
           pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigemptyset(&none);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  (void)posix_spawnattr_setsigmask(&attr, &none);
  (void)posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (in >= 0) {
    (void)posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY,
                                           0);
  }
  if (out >= 0) {
    (void)posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    (void)posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY,
                                           0);
  }
  (void)posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* const* args = const_cast<char* const*>(argv);
  const int rc =
      search_path ? posix_spawnp(pid, argv[0], &actions, &attr, args, environ)
                  : posix_spawn(pid, argv[0], &actions, &attr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

// Waits for a child; true when it exited with status 0.
bool WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when the print spooler names a default destination.
bool SpoolerHasDefault() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const char* argv[] = {"lpstat", "-d", nullptr};
  pid_t pid = -1;
  const bool started = Spawn(argv, true, -1, fds[1], &pid);
  close(fds[1]);
  std::string out;
  if (started) {
    char buf[256];
    for (;;) {
      const ssize_t r = read(fds[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (out.size() < 4096) out.append(buf, static_cast<size_t>(r));
    }
  }
  close(fds[0]);
  if (!started) return false;
  const bool ok = WaitFor(pid);
  // "system default destination: NAME" (as against "no system default
  // destination").
  return ok && out.rfind("system default destination:", 0) == 0;
}

bool StartCommand(const std::string& command, Job* job) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  if (!Spawn(argv, false, fds[0], -1, &pid)) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  close(fds[0]);
  job->target = Target::kPipe;
  job->pipe = fds[1];
  job->pid = pid;
  return true;
}

bool OpenFile(const std::string& path, Job* job) {
  platform::Handle h = platform::kNoHandle;
  if (platform::Open(path.c_str(), platform::Access::kWrite,
                     platform::Share::kDenyNone, &h) != 0) {
    if (platform::DosError() != platform::kErrFileNotFound) return false;
    if (platform::Create(path.c_str(), platform::Share::kDenyNone, &h) != 0) {
      return false;
    }
  }
  uint64_t end = 0;
  if (platform::Current().file.seek(h, 0, platform::Whence::kEnd, &end) != 0) {
    (void)platform::Close(h);
    return false;
  }
  job->target = Target::kFile;
  job->file = h;
  return true;
}

// Opens the file or starts the command the environment names.
bool StartJob(Job* job) {
  const char* setting = std::getenv("KORVEL_PRINTER");
  if (setting != nullptr && setting[0] == '|') {
    return StartCommand(setting + 1, job);
  }
  if (setting != nullptr && setting[0] != '\0') return OpenFile(setting, job);
  if (SpoolerHasDefault()) return StartCommand(kSpoolCommand, job);
  return OpenFile(kDefaultFile, job);
}

// Lets go of the file or command; true when it went well (the command
// exited with status 0).
bool Release(Job* job) {
  bool ok = true;
  switch (job->target) {
    case Target::kNone:
      break;
    case Target::kFile:
      ok = platform::Close(job->file) == 0;
      job->file = platform::kNoHandle;
      break;
    case Target::kPipe:
      close(job->pipe);
      job->pipe = -1;
      ok = WaitFor(job->pid);
      job->pid = -1;
      break;
  }
  job->target = Target::kNone;
  return ok;
}

// Writes to the pipe with SIGPIPE held back; a SIGPIPE the write raised is
// taken off again.
bool PipeWrite(int fd, const uint8_t* bytes, size_t n, size_t* done) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  while (*done < n) {
    const ssize_t w = write(fd, bytes + *done, n - *done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w < 0 && errno == EPIPE) {
        const timespec zero = {0, 0};
        (void)sigtimedwait(&pipe_set, nullptr, &zero);
      }
      ok = false;
      break;
    }
    *done += static_cast<size_t>(w);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool FileWrite(platform::Handle h, const uint8_t* bytes, size_t n,
               size_t* done) {
  while (*done < n) {
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<size_t>(n - *done, 1u << 30));
    uint32_t put = 0;
    const uint16_t e =
        platform::Current().file.write(h, bytes + *done, chunk, &put);
    *done += put;
    if (e != 0 || put == 0) return false;
  }
  return true;
}

FaultAnswer Ask(uint8_t code) {
  const PrinterHooks& hooks = PrinterState().hooks;
  return hooks.printer_fault != nullptr ? hooks.printer_fault(code)
                                        : FaultAnswer::kFail;
}

void FailJob(Job* job, uint8_t code) {
  (void)Release(job);
  job->failed = true;
  job->failed_code = code;
  job->held.clear();
}

// Writes bytes to the target, starting the job when there is none (n may be
// 0 to start it only); faults go to the dialog. 0, or the code of a fault
// the dialog failed.
uint16_t Deliver(Job& job, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  for (;;) {
    uint8_t code = 0;
    if (job.target == Target::kNone && !StartJob(&job)) {
      code = kCriticalNotReady;
    } else {
      const bool ok = job.target == Target::kPipe
                          ? PipeWrite(job.pipe, bytes, n, &done)
                          : FileWrite(job.file, bytes, n, &done);
      if (ok) return 0;
      code = kCriticalWriteFault;
    }
    switch (Ask(code)) {
      case FaultAnswer::kIgnore:
        return 0;
      case FaultAnswer::kFail:
        FailJob(&job, code);
        return code;
      case FaultAnswer::kRetry:
        (void)Release(&job);  // opened or started again on the next turn
        break;
    }
  }
}

// Writes what is held: 0, or the code of a fault the dialog failed.
uint16_t WriteHeld(Job& job) {
  if (job.held.empty() || job.failed) return 0;
  std::vector<uint8_t> bytes;
  bytes.swap(job.held);
  const uint16_t code = Deliver(job, bytes.data(), bytes.size());
  bytes.clear();
  if (!job.failed && job.held.empty()) job.held.swap(bytes);  // keeps room
  return code;
}

}  // namespace

PrinterHooks& GetPrinterHooks() { return PrinterState().hooks; }

bool PrintJobActive() {
  const Job& j = PrinterState().job;
  return j.target != Target::kNone || j.failed;
}

void HandOverPrintJob() {
  Printer& p = PrinterState();
  Job& job = p.job;
  if (!p.open_reports.empty()) {
    // A fault here fails the job: the next write of the report tells it.
    (void)WriteHeld(job);
    return;
  }
  if (job.target != Target::kNone && WriteHeld(job) != 0) {
    core::SetError(job.failed_code);
  }
  if (job.failed) {
    job = Job{};
    return;
  }
  if (job.target == Target::kNone) return;
  if (!Release(&job)) {
    // The bytes are gone: Retry has nothing to send again.
    if (Ask(kCriticalWriteFault) == FaultAnswer::kFail) {
      core::SetError(kCriticalWriteFault);
    }
  }
  job = Job{};
}

namespace detail {

uint16_t PrinterWrite(const uint8_t* bytes, size_t n) {
  Job& job = PrinterState().job;
  if (job.failed) return job.failed_code;
  if (job.target == Target::kNone) {
    // The job starts with its first byte, so that a printer that cannot be
    // opened or started is told at once.
    const uint16_t code = Deliver(job, bytes, 0);
    if (code != 0) return code;
    if (job.target == Target::kNone) return 0;  // Ignore: the bytes dropped
  }
  job.held.insert(job.held.end(), bytes, bytes + n);
  if (job.held.size() >= kHeldBytes || std::memchr(bytes, '\f', n) != nullptr) {
    return WriteHeld(job);
  }
  return 0;
}

void PrinterReportOpened(const uint8_t* control) {
  auto& open = PrinterState().open_reports;
  if (std::find(open.begin(), open.end(), control) == open.end()) {
    open.push_back(control);
  }
}

void PrinterReportClosed(const uint8_t* control) {
  auto& open = PrinterState().open_reports;
  open.erase(std::remove(open.begin(), open.end(), control), open.end());
}

void EndPrinter() {
  PrinterState().open_reports.clear();
  HandOverPrintJob();
}

void ResetPrinter() {
  Printer& p = PrinterState();
  (void)Release(&p.job);
  p.job = Job{};
  p.open_reports.clear();
  p.hooks = PrinterHooks{};
}

}  // namespace detail

}  // namespace korvel::report
