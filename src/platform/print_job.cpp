// Print jobs: a print file through the file table, or a print command
// through the shell with its standard input on a pipe (contract in
// platform.h).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>

#include "platform/platform.h"

extern char** environ;

namespace korvel::platform {
namespace {

// Spawns argv with standard input from `in` (-1: /dev/null) and standard
// output to `out` (-1: /dev/null); standard error goes to /dev/null. The
// child gets SIGPIPE and SIGINT at their defaults and no blocked signal.
// posix_spawn execs in the child at once, so nothing of this process's
// threads (the sync pool) or locks is needed there.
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

// Writes to the pipe with SIGPIPE held back; a SIGPIPE the write raised is
// taken off again, so that a command that died gives EPIPE instead of
// ending the program.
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

// The modes found on the character devices switched to raw output, by
// handle.
std::map<Handle, termios>& SavedDeviceModes() {
  static std::map<Handle, termios> saved;
  return saved;
}

bool FileWrite(Handle h, const uint8_t* bytes, size_t n, size_t* done) {
  while (*done < n) {
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<size_t>(n - *done, 1u << 30));
    uint32_t put = 0;
    const uint16_t e = Current().file.write(h, bytes + *done, chunk, &put);
    *done += put;
    if (e != 0 || put == 0) return false;
  }
  return true;
}

}  // namespace

bool PrintSpoolerHasDefault() {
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

bool StartPrintCommand(const std::string& command, PrintJob* job) {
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
  job->kind = PrintJob::Kind::kCommand;
  job->pipe = fds[1];
  job->pid = pid;
  return true;
}

bool OpenPrintFile(const std::string& path, PrintJob* job) {
  Handle h = kNoHandle;
  if (Open(path.c_str(), Access::kWrite, Share::kDenyNone, &h) != 0) {
    if (DosError() != kErrFileNotFound) return false;
    if (Create(path.c_str(), Share::kDenyNone, &h) != 0) return false;
  }
  uint64_t end = 0;
  if (Current().file.seek(h, 0, Whence::kEnd, &end) != 0) {
    (void)Close(h);
    return false;
  }
  job->kind = PrintJob::Kind::kFile;
  job->file = h;
  return true;
}

bool WritePrintJob(PrintJob* job, const uint8_t* bytes, size_t n,
                   size_t* done) {
  switch (job->kind) {
    case PrintJob::Kind::kNone:
      return false;
    case PrintJob::Kind::kFile:
      return FileWrite(job->file, bytes, n, done);
    case PrintJob::Kind::kCommand:
      return PipeWrite(job->pipe, bytes, n, done);
  }
  return false;
}

bool ClosePrintJob(PrintJob* job) {
  bool ok = true;
  switch (job->kind) {
    case PrintJob::Kind::kNone:
      break;
    case PrintJob::Kind::kFile:
      ok = Close(job->file) == 0;
      break;
    case PrintJob::Kind::kCommand:
      close(job->pipe);
      ok = WaitFor(job->pid);
      break;
  }
  *job = PrintJob{};
  return ok;
}

bool SetRawDeviceOutput(Handle h) {
  struct stat st {};
  termios found{};
  if (fstat(h, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(h) ||
      tcgetattr(h, &found) != 0) {
    return false;
  }
  termios raw = found;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(h, TCSADRAIN, &raw) != 0) return false;
  SavedDeviceModes()[h] = found;
  return true;
}

void RestoreDeviceOutput(Handle h) {
  auto& saved = SavedDeviceModes();
  const auto it = saved.find(h);
  if (it == saved.end()) return;
  (void)tcsetattr(h, TCSADRAIN, &it->second);
  saved.erase(it);
}

}  // namespace korvel::platform
