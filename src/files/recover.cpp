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
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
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

uint16_t MakeChangeMarker(std::string_view data_path) {
  const std::string marker = ChangeMarkerName(data_path);
  platform::Handle h = platform::kNoHandle;
  // An empty file: its name is its message.
  uint16_t e = platform::Create(marker.c_str(), platform::Share::kDenyNone, &h);
  if (e == 0) {
    e = platform::Current().file.flush(h);
    const uint16_t extended = platform::ExtendedError();
    (void)platform::Close(h);
    if (e != 0) platform::SetDosError(e, extended);
  }
  // The marker protects nothing until its name is durable too.
  if (e == 0) e = platform::Current().file.sync_folder(marker.c_str());
  return e;
}

std::string TemporaryName(std::string_view final_path) {
  return std::string(final_path) + ".NEW";
}

void BeginChange(FileDeclaration& f) {
  DataFile& d = f.data;
  if (!d.change_marked && !(d.open_state & kOpenReadOnly)) {
    if (MakeChangeMarker(d.path) != 0) detail::RaiseIo(d.handle, d.path);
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

namespace {

// The DECIMAL fields of the record, from the declaration's field
// descriptors.
std::vector<SlotChecker::Decimal> DecimalFields(const DataFile& d) {
  std::vector<SlotChecker::Decimal> out;
  const std::vector<uint8_t>& img = d.descriptor_image;
  const size_t data_size = d.record_length - kPrefixSize;
  for (size_t i = 0; i < d.field_count; ++i) {
    const size_t at = i * kFieldDescriptorSize;
    if (at + kFieldDescriptorSize > img.size()) break;
    const uint8_t* fd = img.data() + at;
    if (fd[kFdType] != kFieldTypeDecimal) continue;
    const uint16_t offset = values::Get16(fd + kFdOffset);
    const uint16_t length = values::Get16(fd + kFdLength);
    const int digits = fd[kFdDigits], places = fd[kFdPlaces];
    if (digits < places ||
        length != values::DecimalSize(digits - places, places) ||
        size_t{offset} + length > data_size) {
      continue;
    }
    std::string name(reinterpret_cast<const char*>(fd + kFdName),
                     kNameFieldSize);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    out.push_back({offset, static_cast<uint8_t>(digits - places),
                   static_cast<uint8_t>(places), std::move(name)});
  }
  return out;
}

std::string Hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// Record numbers as a short list: "5", "5, 9", "5 to 9", at most a few
// ranges and then how many more.
std::string NumberList(const std::vector<RecordNumber>& numbers) {
  std::string out;
  size_t ranges = 0;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (ranges == 8) {
      out += " and " + std::to_string(numbers.size() - i) + " more";
      break;
    }
    if (!out.empty()) out += ", ";
    out += std::to_string(numbers[i]);
    if (j > i) out += (j == i + 1 ? ", " : " to ") + std::to_string(numbers[j]);
    ++ranges;
    i = j + 1;
  }
  return out;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

SlotChecker::SlotChecker(const DataFile& d)
    : d_(d),
      decimals_(DecimalFields(d)),
      scratch_(d.record_length - kPrefixSize) {}

std::string SlotChecker::Damage(const uint8_t* slot) {
  const uint8_t status = slot[0];
  if ((status & ~kStatusKnown) != 0 ||
      (status & (kStatusAdded | kStatusDeleted)) == 0) {
    return "status " + Hex(status) + " is neither a live nor a deleted record";
  }
  if ((status & kStatusDeleted) || decimals_.empty()) return {};
  const size_t data_size = d_.record_length - kPrefixSize;
  const uint8_t* data = slot + kPrefixSize;
  if (d_.attributes & kAttrEncrypted) {
    std::memcpy(scratch_.data(), data, data_size);
    Scramble(scratch_.data(), data_size, d_.owner_key);
    data = scratch_.data();
  }
  for (const Decimal& field : decimals_) {
    if (!values::DecimalIsValid(data + field.offset, field.integer_digits,
                                field.places)) {
      return field.name + " is not a valid number";
    }
  }
  return {};
}

std::string DamageAt(FileDeclaration& f, RecordNumber n) {
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed || n == 0 || n > d.record_count) return {};
  std::vector<uint8_t> slot(d.record_length);
  uint32_t got = 0;
  if (platform::Current().file.read_at(d.handle, RecordOffset(d, n),
                                       slot.data(), d.record_length,
                                       &got) != 0 ||
      got != d.record_length) {
    return {};
  }
  return SlotChecker(d).Damage(slot.data());
}

uint16_t DeleteDamaged(FileDeclaration& f, RecordNumber n) {
  core::ClearError();
  DataFile& d = f.data;
  if (DamageAt(f, n).empty()) {
    core::SetError(core::kErrRecordNotAvailable);
    return core::kErrRecordNotAvailable;
  }
  // Under the marker: a stop before the keys are rebuilt rebuilds them.
  BeginChange(f);
  uint8_t prefix[kPrefixSize];
  prefix[0] = kStatusDeleted;
  values::Put32(prefix + 1, d.first_free);
  detail::WriteAt(d.handle, RecordOffset(d, n), prefix, sizeof prefix);
  d.first_free = n;
  ++d.deleted_count;
  Stamp(f);
  WriteHeader(f);
  detail::Flush(&d.handle, 1);
  // BUILD's repair puts the first and last live records right, and the
  // keys are made afresh (a slot that was damaged may still have entries
  // from before it was damaged).
  return Build(f);
}

DataRepair RepairDataFile(FileDeclaration& f) {
  DataFile& d = f.data;
  DataRepair out;
  const platform::FileOps& ops = platform::Current().file;
  uint64_t length = 0;
  if (ops.size(d.handle, &length) != 0) detail::RaiseIo(d.handle, d.path);
  const size_t record_length = d.record_length;
  const uint64_t whole =
      length > d.data_offset ? (length - d.data_offset) / record_length : 0;
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(d.record_count, whole));
  auto say = [&](const std::string& line) {
    out.lines.push_back(d.path + ": " + line);
  };
  if (count < d.record_count) {
    say("the header counts " + Plural(d.record_count, "slot", "slots") +
        ", the file holds " + std::to_string(count) +
        ": the file was cut short and " +
        Plural(d.record_count - count, "slot is", "slots are") + " lost");
  }
  // One pass over the slots in large plain reads (the positional read
  // copies from a mapping, which would leave the whole file resident):
  // the live records' bounds, the deleted slots with their links (the only
  // prefixes kept, so memory follows the deleted count, not the file), the
  // holes, and the damaged slots.
  struct Deleted {
    RecordNumber number;
    uint32_t link;
  };
  std::vector<Deleted> deleted;  // ascending
  std::vector<RecordNumber> zeroed;
  RecordNumber first_live = 0, last_live = 0;
  SlotChecker checker(d);
  {
    const size_t per_read = std::max<size_t>(1, (256 * 1024) / record_length);
    std::vector<uint8_t> buffer(per_read * record_length);
    uint64_t at = 0;
    if (count > 0 && ops.seek(d.handle, static_cast<int64_t>(d.data_offset),
                              platform::Whence::kStart, &at) != 0) {
      detail::RaiseIo(d.handle, d.path);
    }
    for (uint64_t n = 1; n <= count;) {
      const size_t slots =
          static_cast<size_t>(std::min<uint64_t>(per_read, count - n + 1));
      const uint32_t want = static_cast<uint32_t>(slots * record_length);
      uint32_t got = 0;
      if (ops.read(d.handle, buffer.data(), want, &got) != 0) {
        detail::RaiseIo(d.handle, d.path);
      }
      if (got != want)
        detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
      for (size_t i = 0; i < slots; ++i, ++n) {
        const uint8_t* slot = buffer.data() + i * record_length;
        const RecordNumber number = static_cast<RecordNumber>(n);
        if (slot[0] == 0 && std::all_of(slot, slot + record_length,
                                        [](uint8_t b) { return b == 0; })) {
          // Nothing was ever written here (a hole): an empty slot.
          zeroed.push_back(number);
          deleted.push_back({number, 0});
          continue;
        }
        if (slot[0] & kStatusDeleted) {
          deleted.push_back({number, values::Get32(slot + 1)});
          continue;
        }
        if (first_live == 0) first_live = number;
        last_live = number;
        std::string damage = checker.Damage(slot);
        if (!damage.empty()) {
          out.damaged.push_back(number);
          if (out.damaged.size() <= 20) {
            say("record " + std::to_string(number) + ": " + damage +
                ", left out of every key");
          }
        }
      }
    }
  }
  if (out.damaged.size() > 20) {
    say(std::to_string(out.damaged.size() - 20) +
        " more damaged records left out of every key");
  }
  // The place of a deleted slot in `deleted`, or deleted.size().
  auto place = [&](RecordNumber n) {
    auto it = std::lower_bound(
        deleted.begin(), deleted.end(), n,
        [](const Deleted& x, RecordNumber v) { return x.number < v; });
    return it != deleted.end() && it->number == n
               ? static_cast<size_t>(it - deleted.begin())
               : deleted.size();
  };
  // The chain: what is still reachable from the head, then the lost slots.
  std::vector<bool> on_chain(deleted.size(), false);
  std::vector<size_t> chain;  // places in `deleted`
  for (size_t i = place(d.first_free); i < deleted.size() && !on_chain[i];
       i = place(deleted[i].link)) {
    on_chain[i] = true;
    chain.push_back(i);
  }
  for (size_t i = 0; i < deleted.size(); ++i) {
    if (!on_chain[i]) chain.push_back(i);
  }
  bool writes = false;
  if (!zeroed.empty()) {
    say("records " + NumberList(zeroed) +
        (zeroed.size() == 1 ? ": an empty slot (all zero bytes) made a "
                              "deleted slot"
                            : ": empty slots (all zero bytes) made deleted "
                              "slots"));
  }
  uint32_t relinked = 0;
  for (size_t c = 0; c < chain.size(); ++c) {
    const Deleted& slot = deleted[chain[c]];
    const uint32_t next =
        c + 1 < chain.size() ? deleted[chain[c + 1]].number : 0;
    const bool was_zero =
        std::binary_search(zeroed.begin(), zeroed.end(), slot.number);
    if (slot.link == next && !was_zero) continue;
    uint8_t prefix[kPrefixSize];
    prefix[0] = was_zero ? kStatusDeleted : 0;
    uint32_t got = 0;
    if (!was_zero && (ops.read_at(d.handle, RecordOffset(d, slot.number),
                                  prefix, 1, &got) != 0 ||
                      got != 1)) {
      detail::RaiseIo(d.handle, d.path);
    }
    values::Put32(prefix + 1, next);
    detail::WriteAt(d.handle, RecordOffset(d, slot.number), prefix,
                    sizeof prefix);
    writes = true;
    if (!was_zero) ++relinked;
  }
  const RecordNumber first_free =
      chain.empty() ? 0 : deleted[chain.front()].number;
  const uint32_t deleted_count = static_cast<uint32_t>(chain.size());
  if (relinked > 0 || d.first_free != first_free) {
    say("chain of deleted records rebuilt (" +
        Plural(deleted_count, "slot", "slots") + ")");
  }
  if (d.deleted_count != deleted_count) {
    say("deleted count " + std::to_string(d.deleted_count) + " corrected to " +
        std::to_string(deleted_count));
  }
  if (d.first_live != first_live || d.last_live != last_live) {
    say("first and last live records " + std::to_string(d.first_live) + ", " +
        std::to_string(d.last_live) + " corrected to " +
        std::to_string(first_live) + ", " + std::to_string(last_live));
  }
  const uint64_t end = d.data_offset + uint64_t{count} * record_length;
  if (length > end) {
    // Slots appended that the header never counted, or a partial one.
    const uint64_t extra = (length - end) / record_length;
    const uint64_t rest = (length - end) % record_length;
    std::string what;
    if (extra > 0) what = Plural(extra, "uncounted slot", "uncounted slots");
    if (rest > 0) {
      if (!what.empty()) what += " and ";
      what += "a partial slot of " + Plural(rest, "byte", "bytes");
    }
    say(what + " at the end cut off");
    uint64_t at = 0;
    uint32_t put = 0;
    if (ops.seek(d.handle, static_cast<int64_t>(end), platform::Whence::kStart,
                 &at) != 0 ||
        ops.write(d.handle, nullptr, 0, &put) != 0) {
      detail::RaiseIo(d.handle, d.path);
    }
    writes = true;
  }
  const bool header = d.record_count != count || d.first_free != first_free ||
                      d.deleted_count != deleted_count ||
                      d.first_live != first_live || d.last_live != last_live;
  if (!header && !writes) return out;
  d.record_count = count;
  d.first_free = first_free;
  d.deleted_count = deleted_count;
  d.first_live = first_live;
  d.last_live = last_live;
  out.changed = true;
  Stamp(f);
  WriteHeader(f);
  detail::Flush(&d.handle, 1);
  return out;
}

}  // namespace korvel::files
