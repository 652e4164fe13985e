// faults: file services that forward to POSIX and fail on request.
//
// Each fault is armed by a call and fires once. Installing replaces the file
// half of the table in force and keeps its clock, so the fault services
// work under a fake clock as well as over the POSIX one.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"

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
  Platform table{};
};

State& S() {
  static State state;
  return state;
}

uint16_t Fail(uint16_t error) {
  SetDosError(error, error);
  return error;
}

uint32_t Asked(uint32_t n) {
  State& s = S();
  if (!s.short_read) return n;
  s.short_read = false;
  return n > s.missing ? n - s.missing : 0;
}

// Counts a write and says whether it must fail (and with what).
uint16_t WriteVerdict() {
  State& s = S();
  ++s.writes;
  if (!s.fail_write || s.skip > 0) return kErrNone;
  s.fail_write = false;
  return s.write_kind == WriteFault::kDiskFull ? kErrDiskFull
                                               : kErrGeneralFailure;
}

// A write that went through uses up one of the writes to skip.
uint16_t Passed(uint16_t result) {
  State& s = S();
  if (result == kErrNone && s.fail_write && s.skip > 0) --s.skip;
  return result;
}

uint16_t Read(Handle h, void* buf, uint32_t n, uint32_t* got) {
  return Posix().file.read(h, buf, Asked(n), got);
}

uint16_t ReadAt(Handle h, uint64_t offset, void* buf, uint32_t n,
                uint32_t* got) {
  return Posix().file.read_at(h, offset, buf, Asked(n), got);
}

uint16_t Write(Handle h, const void* buf, uint32_t n, uint32_t* put) {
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
  State& s = S();
  if (s.fail_flush) {
    s.fail_flush = false;
    return Fail(kErrGeneralFailure);
  }
  return Posix().file.flush(h);
}

uint16_t FlushMany(const Handle* handles, size_t count, size_t* failed) {
  State& s = S();
  if ((s.fail_flush || s.fail_flush_many) && count > 0) {
    s.fail_flush = s.fail_flush_many = false;
    const size_t at = std::min(s.fail_flush_at, count - 1);
    for (size_t i = 0; i < count; ++i) {
      // The other handles are flushed; the armed fault is the error.
      if (i != at) (void)Posix().file.flush(handles[i]);
    }
    if (failed != nullptr) *failed = at;
    return Fail(kErrGeneralFailure);
  }
  return Posix().file.flush_many(handles, count, failed);
}

FileOps FaultOps() {
  FileOps ops = Posix().file;
  ops.read = Read;
  ops.read_at = ReadAt;
  ops.write = Write;
  ops.write_at = WriteAt;
  ops.flush = Flush;
  ops.flush_many = FlushMany;
  return ops;
}

void Disarm() {
  State& s = S();
  s.short_read = false;
  s.fail_write = false;
  s.fail_flush = false;
  s.fail_flush_many = false;
  s.writes = 0;
}

}  // namespace

void Install() {
  State& s = S();
  if (s.installed) return;
  Disarm();
  Platform table = Current();
  table.file = FaultOps();
  s.table = table;
  s.installed = true;
  platform::Install(&s.table);
}

void Uninstall() {
  State& s = S();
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
  S().short_read = true;
  S().missing = missing;
}

void FailWrite(WriteFault kind, uint32_t skip) {
  S().fail_write = true;
  S().write_kind = kind;
  S().skip = skip;
}

void FailNextFlush() {
  S().fail_flush = true;
  S().fail_flush_at = 0;
}

void FailNextFlushMany(size_t at) {
  S().fail_flush_many = true;
  S().fail_flush_at = at;
}

uint64_t WriteCount() { return S().writes; }

}  // namespace korvel::platform::faults
