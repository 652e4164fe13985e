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
// The extended error equals the error except for a sharing conflict. Two
// refinements are made by the operations themselves: ENOENT on a path whose
// folder does not exist is 3 (path not found), as DOS tells the two apart;
// a read through a handle opened without read access, or a write (of any
// length) through one opened without write access, is 5. An Access or
// Share value outside its enum is 12 (invalid access code), a Whence value
// outside its enum or a seek before the start of the file is 1. exists and
// is_directory are queries: they leave the register as it was.
//
// Sharing. Open and Create take a DOS sharing mode. Modes are real between
// processes: every handle holds, for its whole life, open-file-description
// locks on marker bytes far beyond any data (kShareBase): one shared lock
// for each access it has (read, write) and one for each access it denies. A
// new open is refused when it asks for an access another handle denies, or
// denies an access another handle holds; it then returns 5 with extended
// error 32 (sharing violation). Compatibility mode counts as deny none.
// Handles of the same process conflict exactly as handles of two processes
// do; a duplicate shares the locks of its original. The check and the
// taking of the markers happen under an exclusive flock() guard on the
// file, so that two opens racing each other cannot both pass. Create checks
// before it truncates: a refused create leaves the file as it was. The
// markers go away when the last handle on the open file is closed or its
// process ends.
//
//   OFFSET             SIZE  MEANING (a shared lock held by a handle that)
//   kShareHoldRead     1     has read access
//   kShareHoldWrite    1     has write access
//   kShareDenyRead     1     denies read (deny read, deny all)
//   kShareDenyWrite    1     denies write (deny write, deny all)
//
// A shared lock needs a descriptor open for reading, so a write-only open
// uses a read-write descriptor (reads through the handle are still refused
// with 5). Only a file that may be written but not read gets a write-only
// descriptor; such a handle is checked against the others but cannot show
// its own access or denials to them.
//
// Byte-range Lock/Unlock use the same kind of locks on the real offsets:
// exclusive, and conflicting with every other open of the file in any
// process (33, lock violation); a handle without write access can only take
// a shared lock, which conflicts with every exclusive one. A range of
// length 0, or one reaching kShareBase, is 1 (invalid function). Locks are
// advisory: they do not stop reads and writes through other handles.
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
// descriptors, opened close-on-exec); kNoHandle marks none. Only handles
// returned by open, create and duplicate are valid (others are 6). No
// operation leaves a descriptor open on a failure path. Interrupted system
// calls are restarted. The services are for the program's one thread.
//
// Clock. now() is the local date and time (hundredths from the real-time
// clock), ticks() counts the monotonic clock at 1193180 / 65536 Hz (it
// wraps after about 7.5 years), sleep_ms() sleeps at least the given time.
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
inline constexpr uint16_t kErrInvalidAccessCode = 12;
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
inline constexpr uint64_t kShareHoldRead = kShareBase + 0;
inline constexpr uint64_t kShareHoldWrite = kShareBase + 1;
inline constexpr uint64_t kShareDenyRead = kShareBase + 2;
inline constexpr uint64_t kShareDenyWrite = kShareBase + 3;

// The file services. Each returns a DOS error number (0 success) and also
// stores it in the DOS error register. Outputs are written only on success
// unless stated.
// Paths are Linux paths (see ResolveName) and must not be null.
struct FileOps {
  // Opens an existing file at position 0. Refused with 5/32 on a sharing
  // conflict; a directory is 5.
  uint16_t (*open)(const char* path, Access access, Share share, Handle* out);
  // Creates or truncates a file (mode 0666 less the umask) and opens it
  // read-write with `share`.
  uint16_t (*create)(const char* path, Share share, Handle* out);
  // Closes the handle. Closing one of several handles on the same open file
  // (a duplicate) first makes the file durable, as DOS commits a file by
  // closing a duplicate of its handle. The handle is gone even on failure.
  uint16_t (*close)(Handle h);
  uint16_t (*remove)(const char* path);
  // Reads up to n bytes at the file position and advances it. *got is set
  // on success and on failure (bytes read before the failure).
  uint16_t (*read)(Handle h, void* buf, uint32_t n, uint32_t* got);
  // Writes n bytes at the file position and advances it; n == 0 cuts the
  // file at the position. A full disk returns 39 with *put the bytes that
  // did fit.
  uint16_t (*write)(Handle h, const void* buf, uint32_t n, uint32_t* put);
  // Positional forms: do not move the file position. write_at of 0 bytes
  // writes nothing and leaves the length alone.
  uint16_t (*read_at)(Handle h, uint64_t offset, void* buf, uint32_t n,
                      uint32_t* got);
  uint16_t (*write_at)(Handle h, uint64_t offset, const void* buf, uint32_t n,
                       uint32_t* put);
  uint16_t (*seek)(Handle h, int64_t offset, Whence whence, uint64_t* pos);
  uint16_t (*size)(Handle h, uint64_t* size);
  // Durable flush: the written bytes and the length are on disk on return.
  uint16_t (*flush)(Handle h);
  // Durable flush of several files; returns the first error met (every
  // handle is still flushed). The syncs run one after another: on ext4 the
  // journal commits them in turn, and a thread per handle measured slower.
  uint16_t (*flush_many)(const Handle* handles, size_t count);
  // A second handle on the same open file (position and locks shared).
  uint16_t (*duplicate)(Handle h, Handle* out);
  uint16_t (*lock)(Handle h, uint64_t offset, uint64_t length);
  uint16_t (*unlock)(Handle h, uint64_t offset, uint64_t length);
  // Queries (symbolic links followed); the error register is left alone.
  bool (*exists)(const char* path);  // files and folders alike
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

// Resolves a DOS-style name to an absolute Linux path (rules above). When
// several entries match a component in all but case, the first in byte
// order is used; the empty name is the current directory. Only when the
// current directory cannot be named (it was removed) is a relative name
// given back relative.
std::string ResolveName(std::string_view dos_name);

// ---------------------------------------------------------------------------
// Test doubles, built on the POSIX table.

// The two doubles compose in either order: each replaces only its own half
// of the table in force (faults the file services, fakeclock the clock)
// and its Uninstall puts only that half back. When both are gone Current()
// is Posix() again.

// Fault injection under the engines: file services that forward to POSIX
// except where a fault is armed. Each armed fault fires once and sets the
// error register like a real failure.
namespace faults {
void Install();    // installs the fault services (idempotent)
void Uninstall();  // POSIX file services back, every fault disarmed
// The next read (read or read_at) asks POSIX for `missing` bytes fewer
// than the caller asked (none if that is all of them); the position moves
// by what was read.
void ShortNextRead(uint32_t missing);
// After `skip` more successful writes (write or write_at, zero-byte cuts
// included), the next write fails, writing nothing, with *put 0: disk full
// returns 39, an I/O error 31.
enum class WriteFault : uint8_t { kDiskFull, kIoError };
void FailWrite(WriteFault kind, uint32_t skip = 0);
// The next flush returns 31 without flushing; a flush_many it falls on
// returns 31 and flushes every handle but the first.
void FailNextFlush();
// Write calls seen since Install (write and write_at, failed ones too).
uint64_t WriteCount();
}  // namespace faults

// A fake clock for tests: fixed date and time, ticks from 0 at Install,
// advanced by hand or by sleep_ms (which returns at once).
namespace fakeclock {
void Install(const DateTime& now);  // over the table in force; again: Set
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
