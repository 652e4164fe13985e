// platform: where the runtime's layers touch Linux. It stands in for the
// DOS file, date/time and timer services and the keyboard and text display
// the engines were written against, and gives the few process services the
// start and the printer need (the standard streams, the open-file limit,
// print jobs and a report device's raw mode). Everything above reaches the
// operating system through tables of operations: Current() for files and
// the clock (the POSIX table in the program; the test library's
// fault-injecting table or fake clock in tests) and Terminal() for the
// display and keyboard (the POSIX terminal, or the test library's virtual
// terminal; last section of this file), and through the process and
// print-job services below. The test doubles live in
// testing/platform_doubles.h, the platform's own shared internals in
// platform/internal.h.
//
// Outside this folder (and the test library) only korvel-data's own input
// and output make system calls of their own, all in src/data: the CSV file
// an import reads (open, fstat, read, close in commands.cpp and csv.cpp),
// the CSV and JSON an export writes to its standard output (csv.cpp), the
// progress line's check that standard error is a terminal (isatty), and
// print --to (the file emptied first, or standard output handed to the
// print command as a duplicated descriptor). The engines, korvel's main
// and the report printer make none.
//
// Threads. The program runs its engines on one thread, and every service
// here is for that thread only: the DOS error register, LastErrno, the
// handle and sharing bookkeeping, the mapped views, the critical-error
// handler and the terminal keep state without locks. The one exception is
// flush_many: its fdatasync calls run on worker threads of the sync pool,
// started on the first flush of several files and kept for the life of the
// process (stopped before a fork, started again when next needed). The
// workers touch only the descriptors handed to them and their result
// slots: no error register, no handle table, no allocation, no hook. No
// other service may be called from them, and nothing here may be called
// from a thread of the caller's own.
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
// calls are restarted. The services are for the engines' thread (Threads,
// above).
//
// Clock. now() is the local date and time (hundredths from the real-time
// clock), ticks() counts the monotonic clock at 1193180 / 65536 Hz (it
// wraps after about 7.5 years), sleep_ms() sleeps at least the given time.
#ifndef KORVEL_PLATFORM_PLATFORM_H_
#define KORVEL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // writes nothing and leaves the length alone. read_at of a regular file
  // copies from a read-only shared mapping of the file when it can (the
  // same page cache the writes go to, so every write is seen at once),
  // with pread for the file's last page, for bytes past the length known,
  // for reads within the first page until one reaches further (the file
  // is mapped then) and when the file cannot be mapped; the view stays
  // mapped in the
  // process until the handle is closed. A SIGBUS met because the
  // file was cut under the copy is caught inside the copy, which is done
  // again with pread (a short count, as a read at the end gives). read
  // (the plain form) always uses the read system call and leaves no pages
  // mapped: for a pass over a whole file that must not keep it resident.
  uint16_t (*read_at)(Handle h, uint64_t offset, void* buf, uint32_t n,
                      uint32_t* got);
  uint16_t (*write_at)(Handle h, uint64_t offset, const void* buf, uint32_t n,
                       uint32_t* put);
  uint16_t (*seek)(Handle h, int64_t offset, Whence whence, uint64_t* pos);
  uint16_t (*size)(Handle h, uint64_t* size);
  // Durable flush: the written bytes and the length are on disk on return.
  uint16_t (*flush)(Handle h);
  // Durable flush of several files; returns the first error met (every
  // handle is still flushed) and, when `failed` is not null, stores there
  // the place in `handles` of the handle that gave it (count when none
  // failed). The syncs run together, from worker threads started on the
  // first call and kept (the sync pool: Threads, above); the call returns when
  // every one has finished. Errors are ranked by place, not by time.
  uint16_t (*flush_many)(const Handle* handles, size_t count, size_t* failed);
  // A second handle on the same open file (position and locks shared).
  uint16_t (*duplicate)(Handle h, Handle* out);
  uint16_t (*lock)(Handle h, uint64_t offset, uint64_t length);
  uint16_t (*unlock)(Handle h, uint64_t offset, uint64_t length);
  // Queries (symbolic links followed); the error register is left alone.
  bool (*exists)(const char* path);  // files and folders alike
  bool (*is_directory)(const char* path);
  // Names. A file's creation, removal or rename is durable only once the
  // folder that holds the name is synced: sync_folder(path) makes durable
  // every name change made so far in the folder that holds `path` (a file's
  // path, not the folder's own). rename replaces an existing `to`
  // atomically: after a cut either name is there whole, never neither.
  uint16_t (*rename)(const char* from, const char* to);
  uint16_t (*sync_folder)(const char* path);
  // Gives the open file real blocks for `length` bytes from `offset` (the
  // length grows to cover them), so that later writes there cannot meet a
  // full disk. A file system that cannot reserve returns 1 (invalid
  // function); one that refuses the size (EFBIG, EINVAL; a length beyond
  // the file system's whole size counts as EFBIG) returns 39 with
  // LastErrno() telling which, a full disk 39 with ENOSPC.
  uint16_t (*reserve)(Handle h, uint64_t offset, uint64_t length);
  // A hint: n bytes at each of the offsets will be read soon (the records
  // of a leaf about to be read in key order). Where the file is read
  // through a mapping, their cache lines are fetched ahead, so the reads
  // that follow overlap their misses instead of waiting for each in turn.
  // Never fails, never faults, changes nothing a read returns.
  void (*will_read)(Handle h, const uint64_t* offsets, size_t count,
                    uint32_t n);
  // The pages of the file that reads through its mapping have made resident
  // in this process are given back (they stay in the system's cache, and
  // later reads work as before): a long run of look-ups spread over a large
  // file keeps the process's memory bounded. Never fails.
  void (*release_pages)(Handle h);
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
// Process services: the standard streams and the open-file limit, for the
// messages the program gives before it takes the terminal or after it has
// given it back, and for the start's handle table.

enum class StandardStream : uint8_t { kOutput, kError };
// Writes every byte to standard output or standard error, restarting
// interrupted writes; stops at the first failure (a closed or full stream)
// and returns false, errno telling why (ENOSPC for a stream that took no
// byte). Safe to call from an end-of-program hook and with no terminal.
bool WriteStandard(StandardStream stream, std::string_view bytes);
// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to `count` when
// it is lower. False when the hard limit is lower or the limit cannot be
// read or set. The limit found is kept for RestoreOpenFileLimit.
[[nodiscard]] bool RaiseOpenFileLimit(uint64_t count);
// Puts back the limit RaiseOpenFileLimit found when it raised it (true
// when there is nothing to put back); false when that fails.
[[nodiscard]] bool RestoreOpenFileLimit();

// ---------------------------------------------------------------------------
// Print jobs: the byte stream behind the report engine's printer, a print
// file or a print command. Which one, when bytes are written and what a
// failure means to the user are the report engine's; these services only
// open, write and close.
//
//   service            on Linux
//   OpenPrintFile      the file opened for writing through the file table
//                      (Current(); created when missing), positioned at its
//                      end: the job appends
//   StartPrintCommand  /bin/sh -c COMMAND spawned (posix_spawn: the child
//                      execs at once, so the sync pool and its locks play no
//                      part) with its standard input on a close-on-exec
//                      pipe, standard output and error on /dev/null (a
//                      spooler's messages do not land on the screen), SIGPIPE
//                      and SIGINT at their defaults, no signal blocked
//   WritePrintJob      the file: the file table's write, whose failures go
//                      to the critical-error handler as for any file (the
//                      errno table below: ENXIO, ENODEV, ENOMEDIUM are 2, not
//                      ready; EROFS 0); the pipe: write with SIGPIPE held
//                      back, so that a command that died gives EPIPE (the
//                      pending signal is taken off again) instead of ending
//                      the program
//   ClosePrintJob      the file closed; or the pipe closed and the command
//                      waited for: true only when it exited with status 0
//   PrintSpoolerHasDefault  "lpstat -d" names a system default destination
//
// A failure other than the file table's is only reported (false): the
// report engine raises it as the character device "PRN".
struct PrintJob {
  enum class Kind : uint8_t { kNone, kFile, kCommand };
  Kind kind = Kind::kNone;
  Handle file = kNoHandle;  // kFile
  int pipe = -1;            // kCommand: the write end of its standard input
  int pid = -1;             // kCommand
};
// False when the file can be neither opened nor created (the DOS error
// register tells why); *job is set only on success.
[[nodiscard]] bool OpenPrintFile(const std::string& path, PrintJob* job);
// False when the pipe or the shell cannot be had; *job set only on success.
[[nodiscard]] bool StartPrintCommand(const std::string& command, PrintJob* job);
// Writes bytes[*done, n), advancing *done by what got through; true when
// every byte did. False for a job of kind kNone.
[[nodiscard]] bool WritePrintJob(PrintJob* job, const uint8_t* bytes, size_t n,
                                 size_t* done);
// Lets go of the file or command (above); *job becomes kNone. True for a
// job of kind kNone.
[[nodiscard]] bool ClosePrintJob(PrintJob* job);
bool PrintSpoolerHasDefault();

// A report written to a character device: a terminal (isatty) gets its
// output processing turned off (OPOST), so that control characters and
// line ends pass unchanged; the mode found is kept by handle. False, and
// nothing changed, for anything else or when the mode cannot be set.
[[nodiscard]] bool SetRawDeviceOutput(Handle h);
// Puts back the mode SetRawDeviceOutput kept for the handle (nothing when
// none was kept); called before the handle is closed.
void RestoreDeviceOutput(Handle h);

// ---------------------------------------------------------------------------
// Critical errors: a failure the user can put right (a read-only medium, a
// device or medium that is not there, a printer that is off) is offered to
// the critical-error handler inside the failing call, as DOS does. The
// handler (the runtime's dialog, installed at start) answers Retry, Fail or
// Ignore; Abort ends the program inside the handler. Without a handler
// every failure is simply returned.
//
// The errno -> critical code table (one place, CriticalCodeOf):
//
//   errno                     critical code   the dialog says
//   EROFS                     0               "Write to write protected disk"
//                                             (not when opening: below)
//   ENXIO, ENODEV, ENOMEDIUM  2               "Device not ready" (a printer:
//                                             "Printer off-line")
//   anything else             none: the DOS error is returned as usual; a
//                             full disk (ENOSPC, EDQUOT) stays the caller's
//                             disk-full error
//
// The printer's failures are raised by the report engine with RaiseCritical
// as the character device "PRN": code 2 (off-line) when the print file
// cannot be opened or the command started, code 10 (write fault) when a
// write to either fails or the command exits with an error or dies (the
// print-job services below only report them). A write to a print file that
// is a device meets this handler first, through the file table, with the
// code of its errno.
//
// Services under the handler: open, create, remove, read, write, read_at,
// write_at. A read-only medium is a critical error only for a service that
// writes to it: EROFS met by open, or by create's opening of the file,
// returns 5 (access denied) like any refused open and never reaches the
// handler, so that an engine can try again read-only; a write, a remove or
// the like on such a medium still raises code 0. The device is a disk unless
// the path or handle is a character device (then its name is the file name,
// upper case, 8 characters). Linux has no drive letters: a disk is reported as
// drive C (2), the drive DOS programs see their fixed disk as. The answers:
//   Retry   the service is issued again (and may meet the handler again);
//   Fail    the service returns the DOS error of the failure (errno table
//           above, e.g. 5 for EROFS);
//   Ignore  (offered for character devices only) a write counts as done
//           with every byte written, a read as done with none read.
inline constexpr uint8_t kCriticalWriteProtected = 0;
inline constexpr uint8_t kCriticalNotReady = 2;
inline constexpr uint8_t kCriticalCrc = 4;
inline constexpr uint8_t kCriticalSectorNotFound = 8;
inline constexpr uint8_t kCriticalOutOfPaper = 9;
inline constexpr uint8_t kCriticalGeneralFailure = 12;
inline constexpr uint8_t kDriveC = 2;  // drive numbers count from 0 for A

enum class CriticalAction : uint8_t { kFail, kRetry, kIgnore };

struct CriticalReport {
  uint8_t code = kCriticalGeneralFailure;  // 0..12
  bool disk = true;                        // else a character device
  uint8_t drive = kDriveC;                 // disk: 0 for A
  bool write = false;                      // disk: the operation wrote
  // A block device reporting a bad file allocation table (never on Linux).
  bool allocation_table = false;
  char device[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // blank-padded
};

struct CriticalHooks {
  CriticalAction (*handler)(const CriticalReport& report) = nullptr;
};
CriticalHooks& GetCriticalHooks();

// The critical code of an errno value (table above); -1 when it is none.
// `opening`: the errno came from opening a file (open, create), where a
// read-only medium is no critical error.
int CriticalCodeOf(int err, bool opening = false);
// Offers a report to the handler: kFail without one. The DOS error
// register is as it was before the call.
CriticalAction RaiseCritical(const CriticalReport& report);
// A character device report with that name ("PRN" for the printer).
CriticalReport CharacterDeviceReport(uint8_t code, std::string_view name);

// The errno of the last failed system call of a file service; 0 when the
// last failure was none (or it has been offered to the handler already).
int LastErrno();
void SetLastErrno(int err);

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

// ===========================================================================
// The terminal: key codes, the screen encoder and the table of terminal
// operations (the POSIX terminal here; the virtual one for tests is in the
// test library, the key decoder behind both in platform/internal.h).
//
// terminal: the text display and the keyboard on a Linux terminal.
//
// The screen engine keeps the 80 x 25 cell buffer and tells which cells it
// changed; this layer shows such frames on a terminal and turns the bytes a
// terminal sends into the program's 16-bit key codes. It uses no terminal
// database: it speaks the sequences that xterm-compatible terminals (tmux
// included) and the Linux console share, and chooses between them by TERM.
//
// Everything above reaches the terminal through the table of operations
// returned by Terminal(): the POSIX terminal in the program, the virtual
// terminal (testing/platform_doubles.h) in tests.
//
// Output. A frame is shown by one write of the bytes that bring the terminal
// from what it shows to the frame (ScreenEncoder): only cells that look
// different are written, attributes are sent only when they change and only
// the parts that change, the cursor is moved only where the next cell to
// write is not where the last write left it (or where rewriting the cells in
// between is shorter), runs of blanks are erased in place, and when the
// engine reports that rows moved up or down the encoder scrolls that band of
// the terminal when doing so takes fewer bytes. Glyphs are the code page 437
// shapes of all 256 codes as UTF-8 (0 and 255 are blanks); without a UTF-8
// locale ASCII stand-ins are sent (box lines as "-", "=", "|", "+").
//
// Colours: foreground bits 0-2 and the intensity bit give 16 colours, bits
// 4-6 eight backgrounds and bit 7 blink. The PC numbers colours blue, green,
// red in bits 0-2 where the terminal counts red, green, blue, so 1 (blue)
// and 4 (red) swap places, as do 3 (cyan) and 6 (brown/yellow). Bright
// foregrounds are SGR 90-97; on the Linux console bold, which it shows as
// bright.
//
// Size. The 80 x 25 screen stands at the top left of a larger terminal. A
// smaller one shows a notice asking for 80 x 25 until it is large enough;
// then, as after any change of size or a return from Ctrl-Z, the whole
// screen is drawn again. While the notice shows read_key and peek_key give
// no key: keys typed meanwhile are dropped, keys typed before wait.
//
// Modes. open() saves the terminal settings, switches to raw mode, enters
// the alternate screen, turns autowrap off and turns on, in this order, the
// application keypad, bracketed paste, xterm's modifyOtherKeys (level 2)
// and the kitty keyboard protocol (level 1, disambiguate); the Linux
// console gets none of the last three. close() turns them off in reverse
// order, shows the cursor with its default shape, leaves the alternate
// screen and restores the settings. The terminal is put back the same way
// at exit(), on SIGTERM and SIGQUIT and on crash signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) with async-signal-safe calls only, after which
// the process dies of the signal. SIGINT counts as Ctrl-Break. Ctrl-Z (or
// SIGTSTP) puts the terminal back and stops; SIGCONT takes it again and
// redraws. A terminal that went away (SIGHUP, EIO, EPIPE, end of input)
// calls the `lost` hook at once (SIGHUP: at the next read, peek or frame,
// a key wait returning at once), which ends the program in order, files
// closed as at any end; without a hook the process exits with 255. Nothing
// waits for output to drain to a terminal that went away.
//
// Input. One byte-level decoder (KeyDecoder, platform/internal.h) reads every
// form below and gives each key as its key code (namespace key), or drops it
// when the key has no code. A lone Esc is told from the start of a sequence by
// a pause: when no further byte comes within the escape delay (25 ms, or
// ESCDELAY milliseconds from the environment), the Esc is a key; a partial
// sequence is dropped at that point, so that no stray bytes leave the decoder
// stuck.
//
//   form                                    example          key
//   printable ASCII, UTF-8 (as code page    "a", "\xc3\xa9"  97, 130
//     437; characters it lacks are dropped)
//   Latin-1 byte (locale not UTF-8)         "\xe9"           130
//   control bytes                           "\x01"           Ctrl-A 577
//   CSI cursor, editing and function keys   ESC [ A, ESC [ 5 ~, ESC [ 1 5 ~
//   xterm modifier parameter                ESC [ 1 ; 5 H    Ctrl-Home 283
//   SS3 keys (application cursor/keypad)    ESC O A, ESC O P, ESC O k
//   Linux console F1-F5, Shift-F1-F8        ESC [ [ A, ESC [ 2 5 ~
//   Linux console Shift-Tab                 ESC Tab          276
//   rxvt Shift/Ctrl forms                   ESC [ 5 ^, ESC [ 2 $, ESC O d
//   Alt as an Esc prefix                    ESC x            Alt-X 1112
//   (also before a sequence)                ESC ESC [ 1 1 ~  Alt-F1 3073
//   xterm modifyOtherKeys                   ESC [ 2 7 ; 5 ; 1 3 ~  280
//   kitty keyboard protocol (CSI u)         ESC [ 2 7 ; 5 u  Ctrl-Esc 279
//   bracketed paste                         ESC [ 2 0 0 ~ text ESC [ 2 0 1 ~
//
// Pasted text arrives as its characters; a tab becomes a space and other
// control characters (line ends included) are dropped, so a paste cannot
// press Enter, Esc or Ctrl-Break. A key is mapped by its modifier class in
// the keyboard's order of precedence: Alt before Ctrl before Shift. Shift
// with a cursor or editing key gives the key itself. Two keys do not reach
// the program as key codes: Ctrl-C is Ctrl-Break (it sets the break flag,
// which take_break reports) and Ctrl-Z suspends the program.
//
// Keys an ordinary terminal cannot send. Without the extended modes the
// terminal sends the same bytes for Ctrl-Esc and Esc, Ctrl-Enter and Enter,
// and so on. These stand in for them:
//
//   press                      gives
//   Ctrl-J (line feed)         Ctrl-Enter (280)
//   Ctrl-Space (NUL)           Ctrl-Space (290)
//   Ctrl-H (^H), unless the    Ctrl-Backspace (281); when the terminal's
//     terminal erases with ^H    erase character is ^H it is Backspace
//   Ctrl-] then a key          the key with Ctrl: Ctrl-] Esc is Ctrl-Esc
//                              (279), Ctrl-] Enter Ctrl-Enter, Ctrl-] Home
//                              Ctrl-Home, Ctrl-] x Ctrl-X; Ctrl-] Ctrl-]
//                              is Ctrl-] (605)
//   Ctrl-^ (Ctrl-6) then a     the key with Shift: Ctrl-^ Esc is Shift-Esc
//     key                      (273), Ctrl-^ Enter Shift-Enter, Ctrl-^
//                              Space Shift-Space, Ctrl-^ F1 Shift-F1;
//                              Ctrl-^ Ctrl-^ is Ctrl-6 (566)
//   Esc then a key             the key with Alt (Esc x is Alt-X)
//
// The two prefixes act the same when the extended modes deliver them as
// sequences, so they work on every terminal; the program uses neither
// Ctrl-] nor Ctrl-6 for anything else. With a prefix pending, an Esc still
// waits for the escape delay.

// ---------------------------------------------------------------------------
// Key codes: one 16-bit code per key, the same wherever keys are read.
// Characters (1..255) are their own codes (code page 437).
namespace key {
inline constexpr uint16_t kNone = 0;
inline constexpr uint16_t kEsc = 256;
inline constexpr uint16_t kEnter = 257;
inline constexpr uint16_t kBackspace = 258;
inline constexpr uint16_t kTab = 259;
inline constexpr uint16_t kKeypadStar = 260;
inline constexpr uint16_t kHome = 261;
inline constexpr uint16_t kUp = 262;
inline constexpr uint16_t kPgUp = 263;
inline constexpr uint16_t kKeypadMinus = 264;
inline constexpr uint16_t kLeft = 265;
inline constexpr uint16_t kRight = 266;
inline constexpr uint16_t kKeypadPlus = 267;
inline constexpr uint16_t kEnd = 268;
inline constexpr uint16_t kDown = 269;
inline constexpr uint16_t kPgDn = 270;
inline constexpr uint16_t kIns = 271;
inline constexpr uint16_t kDel = 272;
inline constexpr uint16_t kShiftEsc = 273;
inline constexpr uint16_t kShiftEnter = 274;
inline constexpr uint16_t kShiftBackspace = 275;
inline constexpr uint16_t kShiftTab = 276;
inline constexpr uint16_t kShiftKeypadMinus = 277;
inline constexpr uint16_t kShiftKeypadPlus = 278;
inline constexpr uint16_t kCtrlEsc = 279;
inline constexpr uint16_t kCtrlEnter = 280;
inline constexpr uint16_t kCtrlBackspace = 281;
inline constexpr uint16_t kCtrlPrtSc = 282;
inline constexpr uint16_t kCtrlHome = 283;
inline constexpr uint16_t kCtrlPgUp = 284;
inline constexpr uint16_t kCtrlLeft = 285;
inline constexpr uint16_t kCtrlRight = 286;
inline constexpr uint16_t kCtrlEnd = 287;
inline constexpr uint16_t kCtrlPgDn = 288;
inline constexpr uint16_t kShiftSpace = 289;
inline constexpr uint16_t kCtrlSpace = 290;
inline constexpr uint16_t kCtrlBase = 512;  // + capital letter: Ctrl-A 577
inline constexpr uint16_t kCtrl2 = 562;
inline constexpr uint16_t kCtrl6 = 566;
inline constexpr uint16_t kCtrlMinus = 557;
inline constexpr uint16_t kCtrlLeftBracket = 603;
inline constexpr uint16_t kCtrlBackslash = 604;
inline constexpr uint16_t kCtrlRightBracket = 605;
inline constexpr uint16_t kAltBase = 1024;  // + capital letter or digit
inline constexpr uint16_t kAltMinus = 1069;
inline constexpr uint16_t kAltEquals = 1085;
inline constexpr uint16_t kF1 = 2049;       // F1..F12: 2049..2060
inline constexpr uint16_t kCtrlF1 = 2561;   // 2561..2572
inline constexpr uint16_t kAltF1 = 3073;    // 3073..3084
inline constexpr uint16_t kShiftF1 = 3585;  // 3585..3596
constexpr uint16_t Ctrl(char capital) { return kCtrlBase + capital; }
constexpr uint16_t Alt(char capital) { return kAltBase + capital; }
constexpr uint16_t F(int n) { return kF1 + n - 1; }
}  // namespace key

// ---------------------------------------------------------------------------
// Frames.
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenCells = kScreenRows * kScreenColumns;

// One cell: a code page 437 character and its attribute byte (bits 0-2
// foreground, 3 intensity, 4-6 background, 7 blink).
struct Cell {
  uint8_t ch;
  uint8_t attr;
  bool operator==(const Cell&) const = default;
};

// The changed columns of one row, 0-based and inclusive; first > last when
// the row is unchanged.
struct RowSpan {
  uint8_t first;
  uint8_t last;
};
inline constexpr RowSpan kCleanRow = {kScreenColumns, 0};

// Rows top..bottom (0-based) of the previous frame moved up by count rows
// (down when negative) before the frame's other changes; count 0: none.
// Only a suggestion: what is drawn follows the cells alone.
struct ScrollHint {
  uint8_t top = 0;
  uint8_t bottom = 0;
  int8_t count = 0;
};

enum class CursorStyle : uint8_t { kHidden, kUnderline, kHalfBlock, kBlock };

struct Frame {
  const Cell* cells = nullptr;      // kScreenCells, row by row
  const RowSpan* damage = nullptr;  // kScreenRows spans; null: every cell
  ScrollHint scroll;
  uint8_t cursor_row = 0;  // 0-based
  uint8_t cursor_column = 0;
  CursorStyle cursor = CursorStyle::kHidden;
};

// Copies the frame's damaged cells (every cell without damage spans) into
// a kScreenCells array that mirrors the screen.
void CopyDamagedCells(const Frame& frame, Cell* mirror);

// What the encoder may use of the terminal.
struct TerminalProfile {
  bool utf8 = true;               // UTF-8 glyphs; ASCII stand-ins otherwise
  bool linux_console = false;     // bold for bright, its own cursor sequence,
                                  // scrolling by line feeds
  bool erase_with_colour = true;  // erasing fills with the current
                                  // background (every terminal named above)
  bool repeat = false;            // CSI n b repeats the last glyph written
                                  // (only when KORVEL_REPEAT asks for it)
  bool tabs = true;               // tab stops of its own (TBC, HTS) and HT
                                  // to them (off with KORVEL_TABS=0)
  int columns = kScreenColumns;   // the terminal's size
  int rows = kScreenRows;
};

// The profile for the environment: TERM, and the locale from LC_ALL,
// LC_CTYPE and LANG (the first that is set); size 80 x 25. Repeating the
// last glyph (REP) is on only when KORVEL_REPEAT is 1, y, yes or on: many
// terminals that call themselves xterm (and any behind a multiplexer)
// ignore it, and a line of one character then comes out short.
TerminalProfile ProfileFromEnvironment();

// The bytes that take a terminal of this profile into the program's modes
// and those that give it back as it was. With `tabs` the way back also
// sets the tab stops every 8 columns across the profile's width, where
// terminals start them (the encoder sets its own).
struct TerminalModes {
  std::string enter;
  std::string leave;
};
TerminalModes ModesFor(const TerminalProfile& profile);

// The glyph bytes of a character: UTF-8 or the ASCII stand-in.
std::string_view Glyph(uint8_t ch, bool utf8);
// The code page 437 character for a Unicode code point, 0 when it has none.
// Only code points from 0x80 are mapped (ASCII is itself).
uint8_t FromUnicode(uint32_t code_point);

// Turns frames into terminal output. It keeps what the terminal shows (the
// shadow), the attribute in force and the cursor, and for each frame
// appends the bytes that bring the terminal to the frame, choosing between
// a plain update and one that scrolls by the frame's hint by their length.
// The first frame after construction or Invalidate clears the terminal
// first and draws every cell. Besides text it sends only: CR, LF, BS, CUP,
// CUU, CUD, CUF, CUB, CHA, SGR, ECH, REP (right after a glyph, only where
// the profile allows it), EL (to the end of the line, and only
// on a terminal exactly 80 columns wide), ED 2, DECSTBM with SU/SD (LF/RI
// on the Linux console), the cursor's visibility and shape.
class ScreenEncoder {
 public:
  explicit ScreenEncoder(const TerminalProfile& profile = {});
  ~ScreenEncoder();
  ScreenEncoder(const ScreenEncoder&) = delete;
  ScreenEncoder& operator=(const ScreenEncoder&) = delete;
  void SetProfile(const TerminalProfile& profile);
  const TerminalProfile& profile() const { return profile_; }
  // The terminal's contents are unknown (new, resized, resumed).
  void Invalidate();
  void Encode(const Frame& frame, std::string* out);

  struct State;  // the shadow, the attribute in force, the cursor

 private:
  TerminalProfile profile_;
  std::unique_ptr<State> state_;
  bool cleared_ = false;  // false: the next frame starts by clearing
};

// ---------------------------------------------------------------------------
// The terminal operations.
struct TerminalOps {
  // Takes the terminal (modes above). False when there is none: standard
  // input or output is not a terminal.
  bool (*open)();
  // Puts the terminal back as open() found it. Safe to call when closed.
  void (*close)();
  // Shows a frame.
  void (*present)(const Frame& frame);
  // The next key code, waiting at most wait_ms. 0 when none came in time,
  // and also as soon as Ctrl-Break was pressed, so that the caller can
  // check take_break.
  uint16_t (*read_key)(uint32_t wait_ms);
  // The code of the key waiting, left waiting; 0 when none. A peek within
  // a millisecond of the last look at the input that took all of it gives
  // what that look found (a look is a system call).
  uint16_t (*peek_key)();
  // Drops every key typed and not yet read.
  void (*discard_keys)();
  // Sounds the terminal's bell.
  void (*bell)();
  // True, once, when Ctrl-Break was pressed since the last call.
  bool (*take_break)();
};

const TerminalOps& Terminal();
// SIGINT as Ctrl-Break while the terminal is not taken (before it opens,
// after it closes, or with no terminal at all): the handler only sets the
// break flag that the POSIX terminal's take_break reports. Installed at
// start, removed at the end (the previous action comes back).
void InstallBreakSignal();
void RemoveBreakSignal();
// Installs a table; nullptr puts the POSIX terminal back.
void InstallTerminal(const TerminalOps* ops);
const TerminalOps& PosixTerminal();

// Upward services of the terminal, installed by the layers above.
struct TerminalHooks {
  // The terminal went away: end the program in order. Does not return.
  void (*lost)() = nullptr;
};
TerminalHooks& GetTerminalHooks();

// ---------------------------------------------------------------------------
// Text: the one code page 437 table (the glyph table's characters) and the
// one UTF-8 decoder, for every layer that turns stored bytes into Unicode
// text and back (text.cpp).

// The Unicode character of a code page 437 byte: 0x00 is U+0000 and 0xFF
// the no-break space U+00A0 (the terminal draws both as blanks); 0x01 to
// 0x1F and 0x7F are their glyphs (U+263A ...), the rest as in Glyph.
uint32_t Cp437ToUnicode(uint8_t byte);
// The code page 437 byte of a Unicode character; 0 when it has none (the
// C0 controls, DEL, U+0000 and every character outside the table).
uint8_t UnicodeToCp437(uint32_t code_point);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(uint32_t code_point, std::string* out);
// One character of UTF-8 text decoded at `at` (< text.size()). `length` is
// the bytes it takes (1 to 4); `valid` is false for a byte that starts no
// character, a sequence cut short or broken (length: the bytes up to the
// break, at least 1), and for a sequence that is whole but not allowed: a
// longer form than needed, a surrogate, beyond U+10FFFF (length: the whole
// sequence).
struct Utf8Char {
  uint32_t code_point = 0;
  uint8_t length = 1;
  bool valid = false;
};
Utf8Char DecodeUtf8(std::string_view text, size_t at);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_PLATFORM_H_
