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

namespace {

// The repair of one data file, in the order its phases run:
//   Measure      the slots the file really holds against the header's count
//   ScanSlots    one pass of plain reads: live bounds, deleted slots with
//                their links, holes, damaged slots
//   RelinkChain  the reachable part of the old chain, then the lost slots
//   CutTail      uncounted slots and a partial slot cut off
//   Commit       the header rewritten and synced, when anything changed
class Repairer {
 public:
  explicit Repairer(FileDeclaration& f)
      : f_(f), d_(f.data), ops_(platform::Current().file) {}

  DataRepair Run() {
    Measure();
    ScanSlots();
    RelinkChain();
    CutTail();
    Commit();
    return std::move(out_);
  }

 private:
  struct Deleted {
    RecordNumber number;
    uint32_t link;
  };

  void Say(const std::string& line) {
    out_.lines.push_back(d_.path + ": " + line);
  }

  void Measure() {
    if (ops_.size(d_.handle, &length_) != 0) {
      detail::RaiseIo(d_.handle, d_.path);
    }
    const uint64_t whole = length_ > d_.data_offset
                               ? (length_ - d_.data_offset) / d_.record_length
                               : 0;
    count_ = static_cast<uint32_t>(std::min<uint64_t>(d_.record_count, whole));
    if (count_ < d_.record_count) {
      Say("the header counts " + Plural(d_.record_count, "slot", "slots") +
          ", the file holds " + std::to_string(count_) +
          ": the file was cut short and " +
          Plural(d_.record_count - count_, "slot is", "slots are") + " lost");
    }
  }

  // Memory follows the deleted slots, not the file: they are the only
  // prefixes kept. The positional read copies from a mapping, which would
  // leave the whole file resident; the pass reads plainly.
  void ScanSlots() {
    SlotChecker checker(d_);
    if (ForEachSlotOrRaise(checker) != 0) return;
    if (out_.damaged.size() > kNamedDamage) {
      Say(std::to_string(out_.damaged.size() - kNamedDamage) +
          " more damaged records left out of every key");
    }
    if (!zeroed_.empty()) {
      Say("records " + NumberList(zeroed_) +
          (zeroed_.size() == 1 ? ": an empty slot (all zero bytes) made a "
                                 "deleted slot"
                               : ": empty slots (all zero bytes) made "
                                 "deleted slots"));
    }
  }

  // The pass itself; a slot that cannot be read is raised (the platform's
  // error, or 36 for a file that ends too soon).
  RecordNumber ForEachSlotOrRaise(SlotChecker& checker) {
    const RecordNumber failed = detail::ForEachSlot(
        d_, count_,
        [&](RecordNumber n, const uint8_t* slot) { Look(n, slot, checker); });
    if (failed == 0) return 0;
    if (platform::DosError() != 0) detail::RaiseIo(d_.handle, d_.path);
    detail::Raise(d_.handle, d_.path, core::kErrInvalidDataFile);
  }

  // One slot of the scan.
  void Look(RecordNumber number, const uint8_t* slot, SlotChecker& checker) {
    if (slot[0] == 0 && std::all_of(slot, slot + d_.record_length,
                                    [](uint8_t b) { return b == 0; })) {
      // Nothing was ever written here (a hole): an empty slot.
      zeroed_.push_back(number);
      deleted_.push_back({number, 0});
      return;
    }
    if (slot[0] & kStatusDeleted) {
      deleted_.push_back({number, values::Get32(slot + 1)});
      return;
    }
    if (first_live_ == 0) first_live_ = number;
    last_live_ = number;
    const std::string damage = checker.Damage(slot);
    if (damage.empty()) return;
    out_.damaged.push_back(number);
    if (out_.damaged.size() <= kNamedDamage) {
      Say("record " + std::to_string(number) + ": " + damage +
          ", left out of every key");
    }
  }

  // The place of a deleted slot in deleted_, or deleted_.size().
  size_t Place(RecordNumber n) const {
    auto it = std::lower_bound(
        deleted_.begin(), deleted_.end(), n,
        [](const Deleted& x, RecordNumber v) { return x.number < v; });
    return it != deleted_.end() && it->number == n
               ? static_cast<size_t>(it - deleted_.begin())
               : deleted_.size();
  }

  void RelinkChain() {
    std::vector<bool> on_chain(deleted_.size(), false);
    std::vector<size_t> chain;  // places in deleted_
    for (size_t i = Place(d_.first_free); i < deleted_.size() && !on_chain[i];
         i = Place(deleted_[i].link)) {
      on_chain[i] = true;
      chain.push_back(i);
    }
    for (size_t i = 0; i < deleted_.size(); ++i) {
      if (!on_chain[i]) chain.push_back(i);
    }
    uint32_t relinked = 0;
    for (size_t c = 0; c < chain.size(); ++c) {
      const Deleted& slot = deleted_[chain[c]];
      const uint32_t next =
          c + 1 < chain.size() ? deleted_[chain[c + 1]].number : 0;
      const bool was_zero =
          std::binary_search(zeroed_.begin(), zeroed_.end(), slot.number);
      if (slot.link == next && !was_zero) continue;
      WritePrefix(slot.number, was_zero, next);
      if (!was_zero) ++relinked;
    }
    first_free_ = chain.empty() ? 0 : deleted_[chain.front()].number;
    deleted_count_ = static_cast<uint32_t>(chain.size());
    if (relinked > 0 || d_.first_free != first_free_) {
      Say("chain of deleted records rebuilt (" +
          Plural(deleted_count_, "slot", "slots") + ")");
    }
    if (d_.deleted_count != deleted_count_) {
      Say("deleted count " + std::to_string(d_.deleted_count) +
          " corrected to " + std::to_string(deleted_count_));
    }
    if (d_.first_live != first_live_ || d_.last_live != last_live_) {
      Say("first and last live records " + std::to_string(d_.first_live) +
          ", " + std::to_string(d_.last_live) + " corrected to " +
          std::to_string(first_live_) + ", " + std::to_string(last_live_));
    }
  }

  // A deleted slot's prefix with its new link (a hole becomes deleted; any
  // other keeps its status).
  void WritePrefix(RecordNumber n, bool was_zero, uint32_t next) {
    uint8_t prefix[kPrefixSize];
    prefix[0] = was_zero ? kStatusDeleted : 0;
    uint32_t got = 0;
    if (!was_zero &&
        (ops_.read_at(d_.handle, RecordOffset(d_, n), prefix, 1, &got) != 0 ||
         got != 1)) {
      detail::RaiseIo(d_.handle, d_.path);
    }
    values::Put32(prefix + 1, next);
    detail::WriteAt(d_.handle, RecordOffset(d_, n), prefix, sizeof prefix);
    wrote_ = true;
  }

  void CutTail() {
    const uint64_t end = d_.data_offset + uint64_t{count_} * d_.record_length;
    if (length_ <= end) return;
    // Slots appended that the header never counted, or a partial one.
    const uint64_t extra = (length_ - end) / d_.record_length;
    const uint64_t rest = (length_ - end) % d_.record_length;
    std::string what;
    if (extra > 0) what = Plural(extra, "uncounted slot", "uncounted slots");
    if (rest > 0) {
      if (!what.empty()) what += " and ";
      what += "a partial slot of " + Plural(rest, "byte", "bytes");
    }
    Say(what + " at the end cut off");
    detail::CutAt(d_.handle, end);
    wrote_ = true;
  }

  void Commit() {
    const bool header =
        d_.record_count != count_ || d_.first_free != first_free_ ||
        d_.deleted_count != deleted_count_ || d_.first_live != first_live_ ||
        d_.last_live != last_live_;
    if (!header && !wrote_) return;
    d_.record_count = count_;
    d_.first_free = first_free_;
    d_.deleted_count = deleted_count_;
    d_.first_live = first_live_;
    d_.last_live = last_live_;
    out_.changed = true;
    Stamp(f_);
    WriteHeader(f_);
    detail::Flush(&d_.handle, 1);
  }

  static constexpr size_t kNamedDamage = 20;  // named one a line, then counted

  FileDeclaration& f_;
  DataFile& d_;
  const platform::FileOps& ops_;
  DataRepair out_;
  uint64_t length_ = 0;
  uint32_t count_ = 0;
  std::vector<Deleted> deleted_;  // ascending
  std::vector<RecordNumber> zeroed_;
  RecordNumber first_live_ = 0, last_live_ = 0, first_free_ = 0;
  uint32_t deleted_count_ = 0;
  bool wrote_ = false;
};

}  // namespace

DataRepair RepairDataFile(FileDeclaration& f) { return Repairer(f).Run(); }

}  // namespace korvel::files
