// Bulk append: new records written as one batch and counted by one header
// write (files.h).
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "platform/platform.h"

namespace korvel::files {

BulkAppend::BulkAppend(FileDeclaration& f) : f_(f) {
  const DataFile& d = f.data;
  // End of the existing records and start of the batch: offset 512 with 10 records of 100 bytes
  // gives 1512. Abandon cuts the file back to this point.
  start_end_ = d.data_offset + uint64_t{d.record_count} * d.record_length;
  // Add writes out only once the buffer has reached kBulkWriteSize, so it can overshoot by less
  // than one record.
  gathered_.reserve(kBulkWriteSize + d.record_length);
  // Records read through the caches must not outlive the batch's header.
  ReleaseCaches(f);
  BeginChange(f);
}

BulkAppend::~BulkAppend() {
  if (open_) Abandon();
}

uint16_t BulkAppend::WriteGathered() {
  if (gathered_.empty()) return 0;
  uint32_t put = 0;
  uint16_t e = platform::Current().file.write_at(
      f_.data.handle, start_end_ + written_, gathered_.data(),
      static_cast<uint32_t>(gathered_.size()), &put);
  // A short write that reports no error is treated as a full disk.
  if (e == 0 && put != gathered_.size()) e = platform::kErrDiskFull;
  written_ += put;
  // Emptied even after a failure, so a failed batch cannot be retried, only abandoned.
  gathered_.clear();
  return e;
}

uint16_t BulkAppend::Add() {
  const DataFile& d = f_.data;
  const size_t at = gathered_.size();
  gathered_.resize(at + d.record_length);
  uint8_t* slot = gathered_.data() + at;
  slot[0] = kStatusAdded;
  std::memset(slot + 1, 0, kPrefixSize - 1);
  std::memcpy(slot + kPrefixSize, f_.record, d.record_length - kPrefixSize);
  ++added_;
  if (gathered_.size() >= kBulkWriteSize) return WriteGathered();
  return 0;
}

uint16_t BulkAppend::Commit() {
  DataFile& d = f_.data;
  uint16_t e = WriteGathered();
  if (e == 0) e = platform::Current().file.flush(d.handle);
  if (e != 0) {
    // Read before Abandon, whose own file calls could replace it.
    const uint16_t extended = platform::ExtendedError();
    Abandon();
    platform::SetDosError(e, extended);
    return e;
  }
  open_ = false;
  if (added_ == 0) {
    EndChange(f_);
    return 0;
  }
  {
    // Records count from 1: with 10 present and 5 added, first_new is 11 and last_live becomes 15.
    const RecordNumber first_new = d.record_count + 1;
    d.record_count += added_;
    if (d.first_live == 0) d.first_live = first_new;
    d.last_live = d.record_count;
    Stamp(f_);
    // The records were flushed above, so the header never counts records that are not yet on disk.
    WriteHeader(f_);
    detail::Flush(&d.handle, 1);
  }
  // Every key from the records, the change ended and the marker removed.
  return Build(f_);
}

void BulkAppend::Abandon() {
  // Makes a second call harmless, as when the destructor follows a failed Commit.
  if (!open_) return;
  open_ = false;
  DataFile& d = f_.data;
  gathered_.clear();
  const platform::FileOps& ops = platform::Current().file;
  uint64_t length = 0;
  if (ops.size(d.handle, &length) != 0) detail::RaiseIo(d.handle, d.path);
  if (length > start_end_) {
    detail::CutAt(d.handle, start_end_);
    detail::Flush(&d.handle, 1);
  }
  EndChange(f_);
}

}  // namespace korvel::files
