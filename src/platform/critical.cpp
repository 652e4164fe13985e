// Critical errors: the errno table, the handler hook and the description
// of the failing device.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {
namespace {

// Maps the errno of a failed system call to a critical error code, describes the device concerned
// and asks an installed handler what to do. UnderCritical drives this: it zeroes the stored errno,
// runs the service, passes LastErrno to CriticalCodeOf and, for a code of 0 or more, fills a
// report and calls RaiseCritical. A service that fails without SetLastErrno leaves 0 there, which
// counts as not critical.
int g_last_errno = 0;

// Keeps the part after the last slash, uppercases ASCII letters and pads with spaces without a
// terminator, so "/dev/lp0" becomes "LP0" plus blanks; longer names are cut to the field.
void SetName(std::string_view name, CriticalReport* report) {
  std::memset(report->device, ' ', sizeof report->device);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  for (size_t i = 0; i < name.size() && i < sizeof report->device; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    report->device[i] = c;
  }
}

}  // namespace

CriticalHooks& GetCriticalHooks() {
  static CriticalHooks hooks;
  return hooks;
}

int CriticalCodeOf(int err, bool opening) {
  switch (err) {
    case EROFS:
      // Write protection stops writes, not opens: an open refused by a
      // read-only medium is an ordinary refusal (the caller may then try
      // reading only).
      return opening ? -1 : kCriticalWriteProtected;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return kCriticalNotReady;
    default:
      return -1;
  }
}

// The handler may itself use file services, so both DOS error values are put back after it
// returns.
CriticalAction RaiseCritical(const CriticalReport& report) {
  CriticalAction (*handler)(const CriticalReport&) = GetCriticalHooks().handler;
  if (handler == nullptr) return CriticalAction::kFail;
  const uint16_t error = DosError();
  const uint16_t extended = ExtendedError();
  const CriticalAction action = handler(report);
  SetDosError(error, extended);
  return action;
}

CriticalReport CharacterDeviceReport(uint8_t code, std::string_view name) {
  CriticalReport report;
  report.code = code;
  report.disk = false;
  SetName(name, &report);
  return report;
}

int LastErrno() { return g_last_errno; }
void SetLastErrno(int err) { g_last_errno = err; }

namespace detail {

void DescribePath(const char* path, bool write, CriticalReport* report) {
  struct stat st;
  report->write = write;
  if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode)) {
    report->disk = false;
    SetName(path, report);
  }
}

void DescribeHandle(int fd, bool write, CriticalReport* report) {
  struct stat st;
  report->write = write;
  // On this return only the write flag has been set; disk and device keep the caller's values.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return;
  report->disk = false;
  char link[256];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminator, so the length n bounds the name.
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  SetName(n > 0 ? std::string_view(link, static_cast<size_t>(n)) : "DEVICE",
          report);
}

}  // namespace detail

}  // namespace korvel::platform
