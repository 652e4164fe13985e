// faults: file services that forward to POSIX and fail on request.
//
// Each fault is armed by a call and fires once. Installing replaces the file
// half of the table in force and keeps its clock, so the fault services
// work under a fake clock as well as over the POSIX one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::platform::faults {
namespace {

struct State {
  bool installed = false;
  bool short_read = false;
  uint32_t missing = 0;
  bool fail_write = false;
  WriteFault write_kind = WriteFault::kDiskFull;
  uint32_t skip = 0;
  bool fail_flush = false;
  bool fail_flush_many = false;
  size_t fail_flush_at = 0;
  uint64_t writes = 0;
  bool fail_call = false;
  Call call = Call::kOpen;
  int call_errno = 0;
  Platform table{};
};

State& FaultState() {
  static State state;
  return state;
}

uint16_t Fail(uint16_t error) {
  SetDosError(error, error);
  return error;
}

// Whether the next call of that service is to fail with an errno; the
// fault is used up by asking.
bool CallFails(Call call) {
  State& s = FaultState();
  if (!s.fail_call || s.call != call) return false;
  s.fail_call = false;
  return true;
}

// One failure as the system call would have given it, then the real call
// when the handler asks for the service again.
template <class Real, class Describe>
uint16_t FailOnce(Real real, Describe describe, bool opening = false) {
  bool first = true;
  bool ignored;
  const int err = FaultState().call_errno;
  return detail::UnderCritical(
      [&]() -> uint16_t {
        if (!first) return real();
        first = false;
        SetLastErrno(err);
        return Fail(ErrnoToDos(err));
      },
      describe, &ignored, opening);
}

uint16_t Open(const char* path, Access access, Share share, Handle* out) {
  auto real = [&] { return Posix().file.open(path, access, share, out); };
  if (!CallFails(Call::kOpen)) return real();
  return FailOnce(
      real,
      [&](CriticalReport* r) {
        detail::DescribePath(path, access != Access::kRead, r);
      },
      /*opening=*/true);
}

uint16_t Create(const char* path, Share share, Handle* out) {
  auto real = [&] { return Posix().file.create(path, share, out); };
  if (!CallFails(Call::kCreate)) return real();
  return FailOnce(
      real, [&](CriticalReport* r) { detail::DescribePath(path, true, r); },
      /*opening=*/true);
}

uint32_t Asked(uint32_t n) {
  State& s = FaultState();
  if (!s.short_read) return n;
  s.short_read = false;
  return n > s.missing ? n - s.missing : 0;
}

// Counts a write and says whether it must fail (and with what).
uint16_t WriteVerdict() {
  State& s = FaultState();
  ++s.writes;
  if (!s.fail_write || s.skip > 0) return kErrNone;
  s.fail_write = false;
  return s.write_kind == WriteFault::kDiskFull ? kErrDiskFull
                                               : kErrGeneralFailure;
}

// A write that went through uses up one of the writes to skip.
uint16_t Passed(uint16_t result) {
  State& s = FaultState();
  if (result == kErrNone && s.fail_write && s.skip > 0) --s.skip;
  return result;
}

uint16_t Read(Handle h, void* buf, uint32_t n, uint32_t* got) {
  auto real = [&] { return Posix().file.read(h, buf, Asked(n), got); };
  if (!CallFails(Call::kRead)) return real();
  *got = 0;
  return FailOnce(
      real, [&](CriticalReport* r) { detail::DescribeHandle(h, false, r); });
}

uint16_t ReadAt(Handle h, uint64_t offset, void* buf, uint32_t n,
                uint32_t* got) {
  return Posix().file.read_at(h, offset, buf, Asked(n), got);
}

uint16_t Write(Handle h, const void* buf, uint32_t n, uint32_t* put) {
  if (CallFails(Call::kWrite)) {
    *put = 0;
    ++FaultState().writes;
    bool first = true;
    bool ignored;
    const int err = FaultState().call_errno;
    const uint16_t e = detail::UnderCritical(
        [&]() -> uint16_t {
          if (!first) return Posix().file.write(h, buf, n, put);
          first = false;
          SetLastErrno(err);
          return Fail(ErrnoToDos(err));
        },
        [&](CriticalReport* r) { detail::DescribeHandle(h, true, r); },
        &ignored);
    if (ignored) *put = n;
    return e;
  }
  if (const uint16_t e = WriteVerdict(); e != kErrNone) {
    *put = 0;
    return Fail(e);
  }
  return Passed(Posix().file.write(h, buf, n, put));
}

uint16_t WriteAt(Handle h, uint64_t offset, const void* buf, uint32_t n,
                 uint32_t* put) {
  if (const uint16_t e = WriteVerdict(); e != kErrNone) {
    *put = 0;
    return Fail(e);
  }
  return Passed(Posix().file.write_at(h, offset, buf, n, put));
}

uint16_t Flush(Handle h) {
  State& s = FaultState();
  if (s.fail_flush) {
    s.fail_flush = false;
    return Fail(kErrGeneralFailure);
  }
  return Posix().file.flush(h);
}

uint16_t FlushMany(const Handle* handles, size_t count, size_t* failed) {
  State& s = FaultState();
  if ((s.fail_flush || s.fail_flush_many) && count > 0) {
    s.fail_flush = s.fail_flush_many = false;
    const size_t at = std::min(s.fail_flush_at, count - 1);
    // The other handles are flushed together, as a real batch is; the
    // armed fault is the error.
    std::vector<Handle> others;
    for (size_t i = 0; i < count; ++i) {
      if (i != at) others.push_back(handles[i]);
    }
    (void)Posix().file.flush_many(others.data(), others.size(), nullptr);
    if (failed != nullptr) *failed = at;
    return Fail(kErrGeneralFailure);
  }
  return Posix().file.flush_many(handles, count, failed);
}

FileOps FaultOps() {
  FileOps ops = Posix().file;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.read_at = ReadAt;
  ops.write = Write;
  ops.write_at = WriteAt;
  ops.flush = Flush;
  ops.flush_many = FlushMany;
  return ops;
}

void Disarm() {
  State& s = FaultState();
  s.short_read = false;
  s.fail_write = false;
  s.fail_flush = false;
  s.fail_call = false;
  s.fail_flush_many = false;
  s.writes = 0;
}

}  // namespace

void Install() {
  State& s = FaultState();
  if (s.installed) return;
  Disarm();
  Platform table = Current();
  table.file = FaultOps();
  s.table = table;
  s.installed = true;
  platform::Install(&s.table);
}

void Uninstall() {
  State& s = FaultState();
  Disarm();
  if (!s.installed) return;
  s.installed = false;
  Platform table = Current();
  table.file = Posix().file;
  if (std::memcmp(&table.clock, &Posix().clock, sizeof(ClockOps)) == 0) {
    platform::Install(nullptr);
    return;
  }
  s.table = table;
  platform::Install(&s.table);
}

void ShortNextRead(uint32_t missing) {
  FaultState().short_read = true;
  FaultState().missing = missing;
}

void FailWrite(WriteFault kind, uint32_t skip) {
  FaultState().fail_write = true;
  FaultState().write_kind = kind;
  FaultState().skip = skip;
}

void FailNextFlush() {
  FaultState().fail_flush = true;
  FaultState().fail_flush_at = 0;
}

void FailNextFlushMany(size_t at) {
  FaultState().fail_flush_many = true;
  FaultState().fail_flush_at = at;
}

uint64_t WriteCount() { return FaultState().writes; }

void FailNextCall(Call call, int err) {
  FaultState().fail_call = true;
  FaultState().call = call;
  FaultState().call_errno = err;
}

}  // namespace korvel::platform::faults
