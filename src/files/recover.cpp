// Recovery after a stop in mid-change: the change marker and the repair of
// a data file's header and chain of deleted records.
//
// Marker states of one open data file:
//   no marker      OPEN found none; no change made yet
//   marked         BeginChange made the marker durable (once per open)
//   in flight      a change runs between its first write and the durable
//                  end of its key round (marked stays set)
// CLOSE with marked and not in flight removes the marker; a halt in flight
// (the end-of-program CLOSE) and a kill leave it, and the next OPEN reports
// 46 so that the program rebuilds the keys (BUILD removes it).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "values/values.h"

namespace korvel::files {

std::string ChangeMarkerName(std::string_view data_path) {
  return std::string(data_path) + ".CHG";
}

bool ChangeMarkerExists(std::string_view data_path) {
  const std::string marker = ChangeMarkerName(data_path);
  const platform::FileOps& ops = platform::Current().file;
  return ops.exists(marker.c_str()) && !ops.is_directory(marker.c_str());
}

void BeginChange(FileDeclaration& f) {
  DataFile& d = f.data;
  if (!d.change_marked && !(d.open_state & kOpenReadOnly)) {
    const std::string marker = ChangeMarkerName(d.path);
    platform::Handle h = platform::kNoHandle;
    // An empty file: its name is its message.
    uint16_t e =
        platform::Create(marker.c_str(), platform::Share::kDenyNone, &h);
    if (e == 0) {
      e = platform::Current().file.flush(h);
      const uint16_t extended = platform::ExtendedError();
      (void)platform::Close(h);
      if (e != 0) platform::SetDosError(e, extended);
    }
    if (e != 0) detail::RaiseIo(d.handle, d.path);
    d.change_marked = true;
  }
  d.change_in_flight = true;
}

void EndOpenSession(FileDeclaration& f) {
  DataFile& d = f.data;
  if (d.change_marked && !d.change_in_flight) {
    (void)platform::Current().file.remove(ChangeMarkerName(d.path).c_str());
  }
  d.change_marked = false;
  d.change_in_flight = false;
}

uint32_t RepairDataFile(FileDeclaration& f) {
  DataFile& d = f.data;
  const platform::FileOps& ops = platform::Current().file;
  uint64_t length = 0;
  if (ops.size(d.handle, &length) != 0) detail::RaiseIo(d.handle, d.path);
  const uint64_t whole =
      length > d.data_offset ? (length - d.data_offset) / d.record_length : 0;
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(d.record_count, whole));
  uint32_t mended = 0;
  // The slots' prefixes: status and link.
  std::vector<uint8_t> status(count + 1, 0);
  std::vector<uint32_t> link(count + 1, 0);
  for (RecordNumber n = 1; n <= count; ++n) {
    uint8_t prefix[kPrefixSize];
    if (detail::ReadAt(d.handle, RecordOffset(d, n), prefix, kPrefixSize) !=
        kPrefixSize) {
      detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
    }
    status[n] = prefix[0];
    link[n] = values::Get32(prefix + 1);
  }
  auto deleted = [&](RecordNumber n) {
    return n >= 1 && n <= count && (status[n] & kStatusDeleted);
  };
  // The chain: what is still reachable from the head, then the lost slots.
  std::vector<bool> on_chain(count + 1, false);
  std::vector<RecordNumber> chain;
  for (RecordNumber n = d.first_free; deleted(n) && !on_chain[n]; n = link[n]) {
    on_chain[n] = true;
    chain.push_back(n);
  }
  RecordNumber first_live = 0, last_live = 0;
  for (RecordNumber n = 1; n <= count; ++n) {
    if (!deleted(n)) {
      if (first_live == 0) first_live = n;
      last_live = n;
    } else if (!on_chain[n]) {
      chain.push_back(n);
    }
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    const RecordNumber n = chain[i];
    const uint32_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
    if (link[n] == next) continue;
    uint8_t word[4];
    values::Put32(word, next);
    detail::WriteAt(d.handle, RecordOffset(d, n) + 1, word, sizeof word);
    ++mended;
  }
  const RecordNumber first_free = chain.empty() ? 0 : chain.front();
  const uint32_t deleted_count = static_cast<uint32_t>(chain.size());
  mended += (d.record_count != count) + (d.first_free != first_free) +
            (d.deleted_count != deleted_count) + (d.first_live != first_live) +
            (d.last_live != last_live);
  const uint64_t end = d.data_offset + uint64_t{count} * d.record_length;
  if (length > end) {
    // An appended slot the header never counted, or a partial one.
    uint64_t at = 0;
    uint32_t put = 0;
    if (ops.seek(d.handle, static_cast<int64_t>(end), platform::Whence::kStart,
                 &at) != 0 ||
        ops.write(d.handle, nullptr, 0, &put) != 0) {
      detail::RaiseIo(d.handle, d.path);
    }
    ++mended;
  }
  if (mended == 0) return 0;
  d.record_count = count;
  d.first_free = first_free;
  d.deleted_count = deleted_count;
  d.first_live = first_live;
  d.last_live = last_live;
  Stamp(f);
  WriteHeader(f);
  detail::Flush(&d.handle, 1);
  return mended;
}

}  // namespace korvel::files
