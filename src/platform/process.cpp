// Process services: writes to the standard streams and the open-file limit.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace korvel::platform {
namespace {

// Writes whole buffers to a standard stream and raises the soft limit on open files, with the
// limits read beforehand and a flag shared between raising and restoring.
struct rlimit g_found_limit {};
bool g_limit_raised = false;

}  // namespace

bool WriteStandard(StandardStream stream, std::string_view bytes) {
  const int fd =
      stream == StandardStream::kError ? STDERR_FILENO : STDOUT_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero return leaves errno unset, so this gives the caller a definite error.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RaiseOpenFileLimit(uint64_t count) {
  struct rlimit now {};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
  g_found_limit = now;
  const rlim_t wanted = static_cast<rlim_t>(count);
  if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < wanted) {
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < wanted) return false;
    struct rlimit raised = now;
    // Only the soft limit changes: with soft 1024, hard 4096 and count 2000, it becomes 2000 and
    // the hard limit stays 4096.
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return false;
    g_limit_raised = true;
  }
  return true;
}

bool RestoreOpenFileLimit() {
  if (!g_limit_raised) return true;
  // Cleared before the call, so a failed restore is not tried again.
  g_limit_raised = false;
  return ::setrlimit(RLIMIT_NOFILE, &g_found_limit) == 0;
}

}  // namespace korvel::platform
