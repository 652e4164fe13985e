// The POSIX table: DOS file services over Linux descriptors, the DOS error
// register, the clock, and the table in force.
//
// Every handle the services give out has a slot in the handle table (indexed
// by descriptor) that records the access the program asked for, the mode
// the descriptor really has, and the open file it belongs to (duplicates
// share the slot's group). The slot is what makes a handle valid, what
// refuses a read or write the handle was not opened for, and what tells
// close whether it is closing a duplicate.
//
// Opening under a sharing mode:
//   1. open the descriptor (create: without truncating);
//   2. take the exclusive flock() guard on the file;
//   3. look for a shared lock of another open file on each marker that
//      conflicts with the access asked for and the access denied;
//   4. take a shared lock on each marker this handle stands for;
//   5. drop the guard; create now truncates.
// Any failure closes the descriptor, which drops whatever it had taken.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {
namespace {

// Implements the DOS-style file, clock and sleep services on Linux calls and publishes them as one
// table of function pointers. Open and create pass through OpenWith, which validates, opens,
// settles sharing and then registers a slot; later calls on a handle start with Find and refuse it
// when no open slot answers. File services that return a code finish through Ok or Fail, so the
// two error globals hold the outcome of the last such call. The Once functions do a single
// attempt, and wrappers of the same name without that suffix run them under the critical-error
// handler. The error globals and the slot vector are plain shared state without a lock.
uint16_t g_error = kErrNone;
uint16_t g_extended = kErrNone;

uint16_t Report(uint16_t error, uint16_t extended) {
  SetDosError(error, extended);
  return error;
}
uint16_t Ok() { return Report(kErrNone, kErrNone); }
uint16_t Fail(uint16_t error) { return Report(error, error); }
// Passes the raw errno on before mapping it, because the mapping is lossy: ENOSPC, EDQUOT and
// EFBIG, for example, all become kErrDiskFull.
uint16_t FailErrno(int err) {
  SetLastErrno(err);
  return Fail(ErrnoToDos(err));
}
// The plain code says access denied while the extended code carries the sharing violation, so a
// caller must read ExtendedError() to tell a sharing conflict from a permission refusal.
uint16_t FailSharing() {
  return Report(kErrAccessDenied, kErrSharingViolation);
}

// ---------------------------------------------------------------------------
// Handle table.

struct Slot {
  bool open = false;
  bool read = false;         // the program asked for read access
  bool write = false;        // the program asked for write access
  bool kernel_read = false;  // the descriptor is open for reading
  bool kernel_write = false;
  // Duplicates copy this value, so handles 5 and its duplicate 8 both carry group 5.
  Handle group = kNoHandle;  // the handle first opened on this open file
};

// Built on first use and never shrunk. Growing it may move the slots, so a Slot pointer from Find
// must not be used after Register.
std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}

// Returns null for a negative, out-of-range or closed handle. Only Register opens slots, so a
// descriptor that did not come from these services, such as an inherited 0, 1 or 2, is refused.
Slot* Find(Handle h) {
  std::vector<Slot>& slots = Slots();
  if (h < 0 || static_cast<size_t>(h) >= slots.size() || !slots[h].open) {
    return nullptr;
  }
  return &slots[h];
}

// Growing to h + 1 leaves closed slots in the gap: with 3 slots, registering 7 makes 8 and leaves
// 3 to 6 closed. The open flag is set here, whatever the slot passed in says.
void Register(Handle h, const Slot& slot) {
  std::vector<Slot>& slots = Slots();
  if (static_cast<size_t>(h) >= slots.size()) slots.resize(h + 1);
  detail::MappedForget(h);  // a descriptor number used before
  slots[h] = slot;
  slots[h].open = true;
}

bool HasOtherHandle(Handle h, Handle group) {
  const std::vector<Slot>& slots = Slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].open && static_cast<Handle>(i) != h &&
        slots[i].group == group) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// System calls with interrupted calls restarted.

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FcntlLock(int fd, int cmd, struct flock* fl) {
  int r;
  do {
    r = ::fcntl(fd, cmd, fl);
  } while (r < 0 && errno == EINTR);
  return r;
}

// fdatasync; a descriptor that cannot be synchronised (a device, a pipe)
// has nothing to make durable.
int SyncRetry(int fd) {
  int r;
  do {
    r = ::fdatasync(fd);
  } while (r < 0 && errno == EINTR);
  // EINVAL counts as success, so flushing or closing a handle on a device does not report an
  // error.
  if (r < 0 && errno == EINVAL) r = 0;
  return r;
}

// An error on a path: ENOENT becomes "path not found" when the folder the
// name lies in is missing.
uint16_t FailPath(const char* path, int err) {
  if (err == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    const std::string folder =
        slash == nullptr ? std::string(".")
                         : std::string(path, slash == path ? 1 : slash - path);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fail(kErrPathNotFound);
    }
  }
  return FailErrno(err);
}

// ---------------------------------------------------------------------------
// Sharing.

bool AccessReads(Access a) { return a != Access::kWrite; }
bool AccessWrites(Access a) { return a != Access::kRead; }
bool ShareDeniesRead(Share s) {
  return s == Share::kDenyAll || s == Share::kDenyRead;
}
bool ShareDeniesWrite(Share s) {
  return s == Share::kDenyAll || s == Share::kDenyWrite;
}

// Describes a one-byte record lock at the marker's offset. Such a lock may lie beyond the end of
// the file, so a marker needs no data there. The clearing matters: the F_OFD_ commands demand that
// l_pid be zero.
struct flock MarkerLock(short type, uint64_t marker) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(marker);
  fl.l_len = 1;
  return fl;
}

// Takes the guard: a short exclusive flock() on the whole file, waited for
// a little at a time. A file system without flock() runs unguarded; a guard
// that never comes free is a sharing conflict.
uint16_t TakeGuard(int fd, bool* taken) {
  *taken = false;
  // Up to 2000 tries with a pause of 1 ms after each busy one, so roughly two seconds at the least
  // before giving up. An interrupted call uses up a try without pausing.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *taken = true;
      return kErrNone;
    }
    if (errno == EINTR) continue;
    // An error other than a busy lock reports success with taken still false, so the open goes on
    // and TakeShare knows there is no guard to release.
    if (errno != EWOULDBLOCK) return kErrNone;
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return kErrSharingViolation;
}

// Steps 2 to 5 of the opening procedure; the caller closes fd on failure.
uint16_t TakeShare(int fd, Access access, Share share, bool kernel_read) {
  bool guarded = false;
  if (TakeGuard(fd, &guarded) != kErrNone) return FailSharing();

  struct Check {
    bool wanted;
    uint64_t marker;
  };
  const Check conflicts[] = {
      {AccessReads(access), kShareDenyRead},
      {AccessWrites(access), kShareDenyWrite},
      {ShareDeniesRead(share), kShareHoldRead},
      {ShareDeniesWrite(share), kShareHoldWrite},
  };
  uint16_t result = kErrNone;
  // One query over the span of the markers to look at answers for all of
  // them when nothing is held there (the common case); only a lock met in
  // the span (perhaps on a marker not asked about) needs each looked at.
  uint64_t low = UINT64_MAX, high = 0;
  for (const Check& c : conflicts) {
    if (!c.wanted) continue;
    low = std::min(low, c.marker);
    high = std::max(high, c.marker);
  }
  bool each = false;
  if (low <= high) {
    struct flock fl = MarkerLock(F_WRLCK, low);
    fl.l_len = static_cast<off_t>(high - low + 1);
    if (FcntlLock(fd, F_OFD_GETLK, &fl) != 0) {
      result = FailErrno(errno);
    } else {
      each = fl.l_type != F_UNLCK;
    }
  }
  for (const Check& c : conflicts) {
    if (!each || !c.wanted) continue;
    struct flock fl = MarkerLock(F_WRLCK, c.marker);
    if (FcntlLock(fd, F_OFD_GETLK, &fl) != 0) {
      result = FailErrno(errno);
      break;
    }
    if (fl.l_type != F_UNLCK) {
      result = FailSharing();
      break;
    }
  }

  if (result == kErrNone && kernel_read) {
    // In marker order, so that neighbouring markers are held by one lock.
    const bool holds[] = {
        AccessReads(access),
        AccessWrites(access),
        ShareDeniesRead(share),
        ShareDeniesWrite(share),
    };
    static_assert(kShareHoldWrite == kShareHoldRead + 1 &&
                  kShareDenyRead == kShareHoldRead + 2 &&
                  kShareDenyWrite == kShareHoldRead + 3);
    for (int i = 0; i < 4 && result == kErrNone;) {
      if (!holds[i]) {
        ++i;
        continue;
      }
      int j = i;
      while (j + 1 < 4 && holds[j + 1]) ++j;
      struct flock fl = MarkerLock(F_RDLCK, kShareHoldRead + i);
      fl.l_len = j - i + 1;
      if (FcntlLock(fd, F_OFD_SETLK, &fl) != 0) result = FailErrno(errno);
      i = j + 1;
    }
  }
  if (guarded) ::flock(fd, LOCK_UN);
  return result;
}

bool ValidAccess(Access a) {
  return a == Access::kRead || a == Access::kWrite || a == Access::kReadWrite;
}
// Works on the raw value, so 0 to 4 pass and 5 or more is refused before any descriptor is opened.
bool ValidShare(Share s) { return static_cast<uint8_t>(s) <= 4; }

uint16_t OpenWith(const char* path, Access access, Share share, bool create,
                  Handle* out) {
  if (!ValidAccess(access) || !ValidShare(share)) {
    return Fail(kErrInvalidAccessCode);
  }
  const int common = O_CLOEXEC | O_NOCTTY;
  int fd;
  bool kernel_read = true;
  bool kernel_write = true;
  if (create) {
    // O_TRUNC is left out on purpose: it would empty a file that another handle holds under a
    // sharing mode before the conflict is found. The 0666 is still reduced by the process umask.
    fd = OpenRetry(path, O_RDWR | O_CREAT | common, 0666);
  } else if (access == Access::kRead) {
    fd = OpenRetry(path, O_RDONLY | common, 0);
    kernel_write = false;
  } else {
    // Write-only access also tries a read-write descriptor first, because the sharing markers need
    // one that can read. Only when permission is refused does it settle for O_WRONLY and go
    // without markers.
    fd = OpenRetry(path, O_RDWR | common, 0);
    if (fd < 0 && errno == EACCES && access == Access::kWrite) {
      fd = OpenRetry(path, O_WRONLY | common, 0);
      kernel_read = false;
    }
  }
  if (fd < 0) return FailPath(path, errno);

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved first, since close may overwrite it.
    const int err = errno;
    ::close(fd);
    return FailErrno(err);
  }
  // Linux lets a directory be opened read-only, so this check is what keeps directories from
  // becoming file handles.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(kErrAccessDenied);
  }
  const Access held = create ? Access::kReadWrite : access;
  if (TakeShare(fd, held, share, kernel_read) != kErrNone) {
    ::close(fd);
    // TakeShare has already set both error codes; returning the stored one keeps the extended
    // sharing code intact.
    return DosError();
  }
  // Truncation waits until the sharing check has passed, and is limited to regular files because
  // ftruncate fails on devices and pipes.
  if (create && S_ISREG(st.st_mode)) {
    int r;
    do {
      r = ::ftruncate(fd, 0);
    } while (r < 0 && errno == EINTR);
    detail::MappedLengthsChanged();
    if (r != 0) {
      const int err = errno;
      ::close(fd);
      return FailErrno(err);
    }
  }
  Slot slot;
  slot.read = AccessReads(held);
  slot.write = AccessWrites(held);
  slot.kernel_read = kernel_read;
  slot.kernel_write = kernel_write;
  slot.group = fd;
  Register(fd, slot);
  *out = fd;
  return Ok();
}

// ---------------------------------------------------------------------------
// The file services.

uint16_t PosixOpenOnce(const char* path, Access access, Share share,
                       Handle* out) {
  return OpenWith(path, access, share, /*create=*/false, out);
}

uint16_t PosixCreateOnce(const char* path, Share share, Handle* out) {
  return OpenWith(path, Access::kReadWrite, share, /*create=*/true, out);
}

// While another handle shares the open file, closing this one first syncs the data; closing the
// last one does not. The slot is freed whatever happens, so the handle is invalid afterwards even
// when an error is returned. The first error met is the one reported.
uint16_t PosixClose(Handle h) {
  Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  int err = 0;
  if (HasOtherHandle(h, slot->group) && SyncRetry(h) != 0) err = errno;
  slot->open = false;
  detail::MappedForget(h);
  // Linux releases the descriptor even when close is interrupted, so EINTR is not an error, and a
  // retry could close a number that has since been reused.
  if (::close(h) != 0 && err == 0 && errno != EINTR) err = errno;
  return err == 0 ? Ok() : FailErrno(err);
}

uint16_t PosixRemoveOnce(const char* path) {
  if (::unlink(path) != 0) return FailPath(path, errno);
  return Ok();
}

// Loops over short reads until n bytes or the end of the file, so success with *got below n means
// the end was reached. On an error *got still counts the bytes read before it.
uint16_t PosixReadOnce(Handle h, void* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  const Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  if (!slot->read) return Fail(kErrAccessDenied);
  auto* p = static_cast<unsigned char*>(buf);
  while (*got < n) {
    const ssize_t r = ::read(h, p + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (r == 0) break;
    *got += static_cast<uint32_t>(r);
  }
  return Ok();
}

// Sets the file's length, growing it with zeros when length lies past the end. The mapped-read
// code is told, as its idea of lengths may no longer hold.
uint16_t CutAt(Handle h, off_t length) {
  int r;
  do {
    r = ::ftruncate(h, length);
  } while (r < 0 && errno == EINTR);
  detail::MappedLengthsChanged();
  return r == 0 ? Ok() : FailErrno(errno);
}

uint16_t PosixWriteOnce(Handle h, const void* buf, uint32_t n, uint32_t* put) {
  *put = 0;
  const Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  if (!slot->write) return Fail(kErrAccessDenied);
  // A write of zero bytes is the DOS way to set the file's length to the current position: at
  // position 100 a file of 500 bytes is cut to 100. PosixWriteAtOnce has no such rule, and there
  // zero bytes change nothing.
  if (n == 0) {
    const off_t pos = ::lseek(h, 0, SEEK_CUR);
    if (pos < 0) return FailErrno(errno);
    return CutAt(h, pos);
  }
  const auto* p = static_cast<const unsigned char*>(buf);
  while (*put < n) {
    const ssize_t r = ::write(h, p + *put, n - *put);
    if (r < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    // No progress is reported as a full disk, which also keeps the loop from spinning.
    if (r == 0) return Fail(kErrDiskFull);
    *put += static_cast<uint32_t>(r);
  }
  return Ok();
}

// A larger offset would turn negative when cast to the signed off_t.
bool ValidOffset(uint64_t offset) {
  return offset <= static_cast<uint64_t>(INT64_MAX);
}

uint16_t PosixReadAtOnce(Handle h, uint64_t offset, void* buf, uint32_t n,
                         uint32_t* got) {
  *got = 0;
  const Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  if (!slot->read) return Fail(kErrAccessDenied);
  if (!ValidOffset(offset)) return Fail(kErrInvalidFunction);
  // A true result is taken to mean that all n bytes were delivered; otherwise pread does the work.
  // Neither way moves the file position.
  if (slot->kernel_read && detail::MappedRead(h, offset, buf, n)) {
    *got = n;
    return Ok();
  }
  auto* p = static_cast<unsigned char*>(buf);
  while (*got < n) {
    const ssize_t r =
        ::pread(h, p + *got, n - *got, static_cast<off_t>(offset + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (r == 0) break;
    *got += static_cast<uint32_t>(r);
  }
  return Ok();
}

uint16_t PosixWriteAtOnce(Handle h, uint64_t offset, const void* buf,
                          uint32_t n, uint32_t* put) {
  *put = 0;
  const Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  if (!slot->write) return Fail(kErrAccessDenied);
  if (!ValidOffset(offset)) return Fail(kErrInvalidFunction);
  const auto* p = static_cast<const unsigned char*>(buf);
  while (*put < n) {
    const ssize_t r =
        ::pwrite(h, p + *put, n - *put, static_cast<off_t>(offset + *put));
    if (r < 0) {
      if (errno == EINTR) continue;
      // The mapped-read code learns where the written bytes end on the failure paths too, since
      // part of the data may already be in the file. With offset 1000 and 300 bytes put, it is
      // told 1300.
      detail::MappedWrote(h, offset + *put);
      return FailErrno(errno);
    }
    if (r == 0) {
      detail::MappedWrote(h, offset + *put);
      return Fail(kErrDiskFull);
    }
    *put += static_cast<uint32_t>(r);
  }
  detail::MappedWrote(h, offset + *put);
  return Ok();
}

uint16_t PosixSeek(Handle h, int64_t offset, Whence whence, uint64_t* pos) {
  if (Find(h) == nullptr) return Fail(kErrInvalidHandle);
  int how;
  switch (whence) {
    case Whence::kStart:
      how = SEEK_SET;
      break;
    case Whence::kCurrent:
      how = SEEK_CUR;
      break;
    case Whence::kEnd:
      how = SEEK_END;
      break;
    default:
      return Fail(kErrInvalidFunction);
  }
  // A position past the end is allowed and does not grow the file. One before the start fails with
  // EINVAL, which becomes kErrInvalidFunction, and *pos stays as it was. Duplicates share the
  // position, so this moves it for them as well.
  const off_t r = ::lseek(h, static_cast<off_t>(offset), how);
  if (r < 0) return FailErrno(errno);
  *pos = static_cast<uint64_t>(r);
  return Ok();
}

uint16_t PosixSize(Handle h, uint64_t* size) {
  if (Find(h) == nullptr) return Fail(kErrInvalidHandle);
  struct stat st;
  if (::fstat(h, &st) != 0) return FailErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return Ok();
}

uint16_t PosixFlush(Handle h) {
  if (Find(h) == nullptr) return Fail(kErrInvalidHandle);
  return SyncRetry(h) == 0 ? Ok() : FailErrno(errno);
}

// Valid handles are synced even when others in the list are invalid. On success *failed is count,
// otherwise the index of the first handle in error; failed may be null.
uint16_t PosixFlushMany(const Handle* handles, size_t count, size_t* failed) {
  if (failed != nullptr) *failed = count;
  // Invalid handles are refused here; the valid ones are synced together.
  std::vector<int> fds;
  // Maps each compacted entry back to its index in handles. For {5, invalid, 7} fds is {5, 7} and
  // places is {0, 2}, so an error in errnos[1] lands in errors[2].
  std::vector<size_t> places;
  std::vector<uint16_t> errors(count, kErrNone);
  fds.reserve(count);
  places.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (Find(handles[i]) == nullptr) {
      errors[i] = kErrInvalidHandle;
    } else {
      fds.push_back(handles[i]);
      places.push_back(i);
    }
  }
  std::vector<int> errnos(fds.size(), 0);
  // The workers fill only errnos; the DOS error register is set afterwards, on this thread.
  detail::SyncConcurrently(fds.data(), errnos.data(), fds.size());
  for (size_t j = 0; j < fds.size(); ++j) {
    if (errnos[j] != 0) errors[places[j]] = ErrnoToDos(errnos[j]);
  }
  // The first error in the order of the handles is the one reported.
  for (size_t i = 0; i < count; ++i) {
    if (errors[i] != kErrNone) {
      if (failed != nullptr) *failed = i;
      return Fail(errors[i]);
    }
  }
  return Ok();
}

uint16_t PosixDuplicate(Handle h, Handle* out) {
  const Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  const int fd = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FailErrno(errno);
  // Copied by value because Register may grow the vector and leave slot dangling. The copy keeps
  // the group, and the new descriptor shares the position, the range locks and the sharing
  // markers.
  const Slot copy = *slot;
  Register(fd, copy);
  *out = fd;
  return Ok();
}

uint16_t LockRange(Handle h, uint64_t offset, uint64_t length, bool lock) {
  const Slot* slot = Find(h);
  if (slot == nullptr) return Fail(kErrInvalidHandle);
  // The range must end at or below kShareBase, which keeps program locks away from offsets from
  // there up. Subtracting rather than adding avoids overflow: at kShareBase - 10 a length of 10
  // passes and 11 is refused.
  if (length == 0 || offset >= kShareBase || length > kShareBase - offset) {
    return Fail(kErrInvalidFunction);
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  // An exclusive lock needs a descriptor open for writing, so a read-only one takes a shared lock
  // instead.
  fl.l_type = !lock ? F_UNLCK : slot->kernel_write ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (FcntlLock(h, F_OFD_SETLK, &fl) != 0) {
    // The system may report a conflict as either value, and F_OFD_SETLK does not wait. Without
    // this line EACCES would come out as kErrAccessDenied.
    if (errno == EACCES || errno == EAGAIN) return Fail(kErrLockViolation);
    return FailErrno(errno);
  }
  return Ok();
}

uint16_t PosixLock(Handle h, uint64_t offset, uint64_t length) {
  return LockRange(h, offset, length, /*lock=*/true);
}

uint16_t PosixUnlock(Handle h, uint64_t offset, uint64_t length) {
  return LockRange(h, offset, length, /*lock=*/false);
}

// Follows symbolic links and answers false on any stat failure, an unsearchable folder included.
// The DOS error codes are left alone.
bool PosixExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

bool PosixIsDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds `path`: everything before its last separator.
std::string FolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  return std::string(path, slash == path ? 1 : slash - path);
}

uint16_t PosixRenameOnce(const char* from, const char* to) {
  if (::rename(from, to) != 0) return FailPath(from, errno);
  detail::MappedLengthsChanged();
  return Ok();
}

uint16_t PosixSyncFolder(const char* path) {
  const std::string folder = FolderOf(path);
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailPath(path, errno);
  int r;
  do {
    r = ::fsync(fd);
  } while (r < 0 && errno == EINTR);
  const int err = r < 0 ? errno : 0;
  ::close(fd);
  // A folder on a file system that cannot sync one (EINVAL) has nothing to
  // make durable this way.
  if (err != 0 && err != EINVAL) return FailErrno(err);
  return Ok();
}

uint16_t PosixReserve(Handle h, uint64_t offset, uint64_t length) {
  if (Find(h) == nullptr) return Fail(kErrInvalidHandle);
  if (length == 0) return Ok();
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      length > static_cast<uint64_t>(INT64_MAX) - offset) {
    SetLastErrno(EFBIG);
    return Fail(kErrDiskFull);
  }
  // A length beyond the whole file system can never be given: refused as
  // too big at once, not taken for a disk that is merely full.
  struct statvfs vfs;
  if (::fstatvfs(h, &vfs) == 0 && vfs.f_blocks > 0 &&
      vfs.f_frsize <= UINT64_MAX / vfs.f_blocks &&
      offset + length > uint64_t{vfs.f_blocks} * vfs.f_frsize) {
    SetLastErrno(EFBIG);
    return Fail(kErrDiskFull);
  }
  int err;
  do {
    err = ::posix_fallocate(h, static_cast<off_t>(offset),
                            static_cast<off_t>(length));
  } while (err == EINTR);
  if (err == 0) {
    detail::MappedLengthsChanged();
    return Ok();
  }
  // posix_fallocate returns its error instead of setting errno.
  if (err == EOPNOTSUPP || err == ENOSYS) {
    SetLastErrno(err);
    return Fail(kErrInvalidFunction);
  }
  return FailErrno(err);
}

void PosixWillRead(Handle h, const uint64_t* offsets, size_t count,
                   uint32_t n) {
  if (h < 0) return;
  detail::MappedPrefetch(h, offsets, count, n);
}

void PosixReleasePages(Handle h) {
  if (h >= 0) detail::MappedRelease(h);
}

// ---------------------------------------------------------------------------
// The clock.

void PosixNow(DateTime* out) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint8_t>(tm.tm_mon + 1);
  out->day = static_cast<uint8_t>(tm.tm_mday);
  out->hour = static_cast<uint8_t>(tm.tm_hour);
  out->minute = static_cast<uint8_t>(tm.tm_min);
  // A leap second shows as second 59.
  out->second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  // Ten million nanoseconds make a hundredth, so 999999999 gives 99 and the value stays within 0
  // to 99.
  out->hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
  out->weekday = static_cast<uint8_t>(tm.tm_wday);
}

// The PC timer: 1193180 Hz divided by 65536.
constexpr uint64_t kTimerHz = 1193180;
constexpr uint64_t kTimerDivisor = 65536;

// About 18.2 ticks a second: 10 seconds are 11931800 timer counts, which gives 182. The count
// comes from the monotonic clock, so setting the time of day does not disturb it, but it says
// nothing about midnight. Use differences; the 32-bit result wraps.
uint32_t PosixTicks() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t timer =
      static_cast<uint64_t>(ts.tv_sec) * kTimerHz +
      static_cast<uint64_t>(ts.tv_nsec) * kTimerHz / 1000000000u;
  return static_cast<uint32_t>(timer / kTimerDivisor);
}

void PosixSleepMs(uint32_t ms) {
  struct timespec left = {static_cast<time_t>(ms / 1000),
                          static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept time back into left, so an interrupted sleep resumes with the
  // remainder instead of starting over.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The services under the critical-error handler (platform.h).
uint16_t PosixOpen(const char* path, Access access, Share share, Handle* out) {
  bool ignored;
  return detail::UnderCritical(
      [&] { return PosixOpenOnce(path, access, share, out); },
      [&](CriticalReport* r) {
        detail::DescribePath(path, access != Access::kRead, r);
      },
      &ignored, /*opening=*/true);
}

uint16_t PosixCreate(const char* path, Share share, Handle* out) {
  bool ignored;
  return detail::UnderCritical(
      [&] { return PosixCreateOnce(path, share, out); },
      [&](CriticalReport* r) { detail::DescribePath(path, true, r); }, &ignored,
      /*opening=*/true);
}

uint16_t PosixRemove(const char* path) {
  bool ignored;
  return detail::UnderCritical(
      [&] { return PosixRemoveOnce(path); },
      [&](CriticalReport* r) { detail::DescribePath(path, true, r); },
      &ignored);
}

uint16_t PosixRename(const char* from, const char* to) {
  bool ignored;
  return detail::UnderCritical(
      [&] { return PosixRenameOnce(from, to); },
      [&](CriticalReport* r) { detail::DescribePath(to, true, r); }, &ignored);
}

uint16_t PosixRead(Handle h, void* buf, uint32_t n, uint32_t* got) {
  bool ignored;
  const uint16_t e = detail::UnderCritical(
      [&] { return PosixReadOnce(h, buf, n, got); },
      [&](CriticalReport* r) { detail::DescribeHandle(h, false, r); },
      &ignored);
  // An ignored read error leaves no bytes to the caller, even if some had arrived before the
  // failure.
  if (ignored) *got = 0;
  return e;
}

uint16_t PosixWrite(Handle h, const void* buf, uint32_t n, uint32_t* put) {
  bool ignored;
  const uint16_t e = detail::UnderCritical(
      [&] { return PosixWriteOnce(h, buf, n, put); },
      [&](CriticalReport* r) { detail::DescribeHandle(h, true, r); }, &ignored);
  // An ignored write error claims the full count, so a caller that compares *put with n does not
  // see a short write.
  if (ignored) *put = n;
  return e;
}

uint16_t PosixReadAt(Handle h, uint64_t offset, void* buf, uint32_t n,
                     uint32_t* got) {
  bool ignored;
  const uint16_t e = detail::UnderCritical(
      [&] { return PosixReadAtOnce(h, offset, buf, n, got); },
      [&](CriticalReport* r) { detail::DescribeHandle(h, false, r); },
      &ignored);
  if (ignored) *got = 0;
  return e;
}

uint16_t PosixWriteAt(Handle h, uint64_t offset, const void* buf, uint32_t n,
                      uint32_t* put) {
  bool ignored;
  const uint16_t e = detail::UnderCritical(
      [&] { return PosixWriteAtOnce(h, offset, buf, n, put); },
      [&](CriticalReport* r) { detail::DescribeHandle(h, true, r); }, &ignored);
  if (ignored) *put = n;
  return e;
}

constexpr Platform kPosix = {
    {PosixOpen,        PosixCreate,      PosixClose,      PosixRemove,
     PosixRead,        PosixWrite,       PosixReadAt,     PosixWriteAt,
     PosixSeek,        PosixSize,        PosixFlush,      PosixFlushMany,
     PosixDuplicate,   PosixLock,        PosixUnlock,     PosixExists,
     PosixIsDirectory, PosixRename,      PosixSyncFolder, PosixReserve,
     PosixWillRead,    PosixReleasePages},
    {PosixNow, PosixTicks, PosixSleepMs},
};

// Never null: Install turns a null table into kPosix, so Current() can dereference it without a
// check.
const Platform* g_current = &kPosix;

}  // namespace

// ENOENT means a missing file here; FailPath is what tells a missing folder apart. Values not
// listed become kErrGeneralFailure.
uint16_t ErrnoToDos(int err) {
  switch (err) {
    case 0:
      return kErrNone;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrInsufficientMemory;
    case EINVAL:
      return kErrInvalidFunction;
    case EEXIST:
      return kErrFileExists;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    case EDEADLK:
      return kErrLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    default:
      return kErrGeneralFailure;
  }
}

uint16_t DosError() { return g_error; }
uint16_t ExtendedError() { return g_extended; }
void SetDosError(uint16_t error, uint16_t extended) {
  g_error = error;
  g_extended = extended;
}

DosVersion Version() { return DosVersion{3, 30}; }

const Platform& Current() { return *g_current; }
// Only the pointer is kept, so the table must outlive its use. A reference obtained earlier from
// Current() goes on naming the old table.
void Install(const Platform* table) {
  g_current = table == nullptr ? &kPosix : table;
}
const Platform& Posix() { return kPosix; }

}  // namespace korvel::platform
