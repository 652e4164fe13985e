// platform: the one place where the program touches Linux. It stands in for
// the DOS file, date/time and timer services the engines were written
// against. Everything above reaches the operating system through the table of
// operations returned by Current(): the POSIX table in the program, a
// fault-injecting table or a fake clock in tests.
//
// Error numbers. Every file operation returns a DOS error number (0 on
// success) and stores it in the DOS error register together with the
// extended error. The errno -> DOS error table (one place, ErrnoToDos):
//
//   errno                              DOS error (extended)
//   ENOENT                             2  file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP       3  path not found
//   EMFILE, ENFILE                     4  too many open files
//   EACCES, EPERM, EROFS, EISDIR,
//     ETXTBSY                          5  access denied
//   EBADF                              6  invalid handle
//   ENOMEM                             8  insufficient memory
//   EINVAL                             1  invalid function
//   EEXIST                             80 file exists
//   EAGAIN, EWOULDBLOCK, EDEADLK       33 lock violation
//   ENOSPC, EDQUOT, EFBIG              39 disk full
//   EIO and anything else              31 general failure
//   a sharing conflict (see below)     5  access denied (extended 32)
//
// Sharing. Open and Create take a DOS sharing mode. Modes are real between
// processes: every handle holds, for its whole life, open-file-description
// locks on marker bytes far beyond any data (kShareBase): one shared lock
// for each access it has (read, write) and one for each access it denies. A
// new open is refused when it asks for an access another handle denies, or
// denies an access another handle holds; it then returns 5 with extended
// error 32 (sharing violation). Compatibility mode counts as deny none.
// Byte-range Lock/Unlock use the same kind of locks on the real offsets.
//
// Names. The program names files the DOS way ("BBS.DAT", "C:\DATA\BBS.DAT").
// ResolveName is the single place that maps such a name onto Linux:
//   - a drive letter and colon at the start are dropped;
//   - backslash and slash both separate components;
//   - a name starting with a separator is taken from the Linux root,
//     any other from the Linux current directory, whose case is kept;
//   - each component the program gave is looked up in its directory: an
//     exact match is used; otherwise an entry that differs only in case
//     (data copied from other systems often arrives in lower case); if
//     there is none, the component is used in upper case (that is the name
//     a created file gets);
//   - the result is an absolute path, "." and ".." folded lexically. That
//     absolute path is the "full path" messages and tables show.
// File names are the user's to choose; nothing here restricts the folder.
//
// Handles are small non-negative integers (the operating-system
// descriptors); kNoHandle marks none. No operation leaves a descriptor open
// on a failure path.
#ifndef KORVEL_PLATFORM_PLATFORM_H_
#define KORVEL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::platform {

using Handle = int32_t;
inline constexpr Handle kNoHandle = -1;

// DOS error numbers the platform reports.
inline constexpr uint16_t kErrNone = 0;
inline constexpr uint16_t kErrInvalidFunction = 1;
inline constexpr uint16_t kErrFileNotFound = 2;
inline constexpr uint16_t kErrPathNotFound = 3;
inline constexpr uint16_t kErrTooManyOpenFiles = 4;
inline constexpr uint16_t kErrAccessDenied = 5;
inline constexpr uint16_t kErrInvalidHandle = 6;
inline constexpr uint16_t kErrInsufficientMemory = 8;
inline constexpr uint16_t kErrGeneralFailure = 31;
inline constexpr uint16_t kErrSharingViolation = 32;
inline constexpr uint16_t kErrLockViolation = 33;
inline constexpr uint16_t kErrDiskFull = 39;
inline constexpr uint16_t kErrFileExists = 80;

// Maps an errno value to a DOS error number (table above).
uint16_t ErrnoToDos(int err);

// The DOS error register: the last error any platform file operation
// reported (0 after a success), and its extended error number.
uint16_t DosError();
uint16_t ExtendedError();
void SetDosError(uint16_t error, uint16_t extended);

// The DOS version the engines see (3.30: sharing and extended errors exist).
struct DosVersion {
  uint8_t major, minor;
};
DosVersion Version();

enum class Access : uint8_t { kRead = 0, kWrite = 1, kReadWrite = 2 };
enum class Share : uint8_t {
  kCompatibility = 0,
  kDenyAll = 1,
  kDenyWrite = 2,
  kDenyRead = 3,
  kDenyNone = 4
};
enum class Whence : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// Marker bytes for the sharing locks start here (far beyond any data).
inline constexpr uint64_t kShareBase = uint64_t{1} << 62;

// The file services. Each returns a DOS error number (0 success) and also
// stores it in the DOS error register. Outputs are written only on success
// unless stated.
struct FileOps {
  // Opens an existing file. Refused with 5/32 on a sharing conflict.
  uint16_t (*open)(const char* path, Access access, Share share, Handle* out);
  // Creates or truncates a file and opens it read-write with `share`.
  uint16_t (*create)(const char* path, Share share, Handle* out);
  uint16_t (*close)(Handle h);
  uint16_t (*remove)(const char* path);
  // Reads up to n bytes at the file position and advances it. *got is set
  // on success and on failure (bytes read before the failure).
  uint16_t (*read)(Handle h, void* buf, uint32_t n, uint32_t* got);
  // Writes n bytes at the file position and advances it; n == 0 cuts the
  // file at the position. A full disk returns 39 with *put the bytes that
  // did fit.
  uint16_t (*write)(Handle h, const void* buf, uint32_t n, uint32_t* put);
  // Positional forms: do not move the file position.
  uint16_t (*read_at)(Handle h, uint64_t offset, void* buf, uint32_t n,
                      uint32_t* got);
  uint16_t (*write_at)(Handle h, uint64_t offset, const void* buf, uint32_t n,
                       uint32_t* put);
  uint16_t (*seek)(Handle h, int64_t offset, Whence whence, uint64_t* pos);
  uint16_t (*size)(Handle h, uint64_t* size);
  // Durable flush: the written bytes and the length are on disk on return.
  uint16_t (*flush)(Handle h);
  // Durable flush of several files, issued together; returns the first
  // error met (every handle is still flushed).
  uint16_t (*flush_many)(const Handle* handles, size_t count);
  // A second handle on the same open file (position and locks shared).
  uint16_t (*duplicate)(Handle h, Handle* out);
  uint16_t (*lock)(Handle h, uint64_t offset, uint64_t length);
  uint16_t (*unlock)(Handle h, uint64_t offset, uint64_t length);
  bool (*exists)(const char* path);
  bool (*is_directory)(const char* path);
};

// Local date and time, as DOS gives them.
struct DateTime {
  uint16_t year;  // four digits
  uint8_t month, day, hour, minute, second, hundredths;
  uint8_t weekday;  // 0 Sunday
};

// Clock services. The tick count runs at the PC timer's 18.2 Hz
// (1193180 / 65536 per second) from an arbitrary start and never goes back.
struct ClockOps {
  void (*now)(DateTime* out);
  uint32_t (*ticks)();
  void (*sleep_ms)(uint32_t ms);
};

struct Platform {
  FileOps file;
  ClockOps clock;
};

// The table in force (the POSIX one unless a test installed another).
const Platform& Current();
// Installs a table; nullptr puts the POSIX table back. The table must
// outlive its use.
void Install(const Platform* table);
const Platform& Posix();

// Resolves a DOS-style name to an absolute Linux path (rules above).
std::string ResolveName(std::string_view dos_name);

// ---------------------------------------------------------------------------
// Test doubles, built on the POSIX table.

// Fault injection under the engines: installs a table that forwards to
// POSIX except where a fault is armed. Each armed fault fires once.
namespace faults {
void Install();    // installs the fault table (idempotent)
void Uninstall();  // back to POSIX and every fault disarmed
// The next read (read or read_at) returns `missing` bytes fewer than asked.
void ShortNextRead(uint32_t missing);
// After `skip` more successful writes, the next write fails: with disk
// full it writes nothing and returns 39; with an I/O error it returns 31.
enum class WriteFault : uint8_t { kDiskFull, kIoError };
void FailWrite(WriteFault kind, uint32_t skip = 0);
// The next flush returns 31.
void FailNextFlush();
// Writes seen since Install (for tests that count writes).
uint64_t WriteCount();
}  // namespace faults

// A fake clock for tests: fixed date and time, ticks advanced by hand or by
// sleep_ms.
namespace fakeclock {
void Install(const DateTime& now);  // installs over the table in force
void Uninstall();
void Set(const DateTime& now);
void AdvanceTicks(uint32_t ticks);
}  // namespace fakeclock

// Convenience wrappers over Current().
inline uint16_t Open(const char* p, Access a, Share s, Handle* h) {
  return Current().file.open(p, a, s, h);
}
inline uint16_t Create(const char* p, Share s, Handle* h) {
  return Current().file.create(p, s, h);
}
inline uint16_t Close(Handle h) { return Current().file.close(h); }
inline DateTime Now() {
  DateTime d{};
  Current().clock.now(&d);
  return d;
}
inline uint32_t Ticks() { return Current().clock.ticks(); }

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_PLATFORM_H_
