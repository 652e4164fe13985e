// BUILD's scan: every live slot of the data file becomes an entry (record
// number, key value) for the sorter, the value built straight from the
// slot's bytes where the key allows it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files::build {

namespace {

constexpr size_t kScanBytes = 64 * 1024;  // data file bytes per read
constexpr uint32_t kPollEvery = 256;      // slots between break polls

// Upper-cases the letters a-z of 8 bytes below 0x80 in a word (no byte
// carries into the next: every sum stays below 0x100).
uint64_t FoldAscii(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t from_a = w + 0x1F * kOnes;  // high bit: byte >= 'a'
  const uint64_t past_z = w + 0x05 * kOnes;  // high bit: byte > 'z'
  const uint64_t lower = from_a & ~past_z & (0x80 * kOnes);
  return w ^ (lower >> 2);  // 0x80 >> 2: the case bit
}

}  // namespace

// The bytes a null first component has at its ends, by its type.
void KeyValueBuilder::PlanNullFilter(const KeyDeclaration& k) {
  const values::OptionsBlock& opt = values::Options();
  const size_t kl = key_length_;
  null_filter_ = false;
  if (kl == 0 || k.components.empty()) return;
  const Component& c = k.components.front();
  const uint8_t blank = opt.loaded ? opt.bytes[uint8_t{' '}] : uint8_t{' '};
  size_t gives = 0;
  uint8_t first[2] = {}, last[2] = {};
  switch (c.type) {
    case ComponentType::kByte:
      gives = 1;
      break;
    case ComponentType::kShort:
    case ComponentType::kLong:
      gives = c.type == ComponentType::kShort ? 2 : 4;
      first[0] = first[1] = 0x80;
      break;
    case ComponentType::kReal:
    case ComponentType::kDecimal:
      // +0 encodes as 80 00.., -0 as 7F FF...
      gives = c.type == ComponentType::kReal ? 8 : c.length;
      first[0] = 0x80;
      first[1] = 0x7F;
      last[1] = 0xFF;
      break;
    default:
      gives = std::min<size_t>(c.length, kMaxStringComponent);
      first[0] = first[1] = last[0] = last[1] = blank;
      break;
  }
  gives = std::min(gives, kl);
  if (gives > 0) {
    null_filter_ = true;
    null_at_ = gives - 1;
    null_first_[0] = first[0];
    null_first_[1] = first[1];
    null_last_[0] = gives > 1 ? last[0] : first[0];
    null_last_[1] = gives > 1 ? last[1] : first[1];
  }
}

bool KeyValueBuilder::Plan(const KeyDeclaration& k, const uint8_t* record,
                           size_t data_size) {
  const KeyDescriptor& kd = k.descriptor;
  key_length_ = k.key_length;
  const size_t kl = key_length_;
  fold_ = ((kd.declared_attributes | kd.file_attributes) & kKeyAttrNoCase) != 0;
  const values::OptionsBlock& opt = values::Options();
  PlanNullFilter(k);
  // String bytes: upper-cased when the key folds case, then collated when
  // a collating table is loaded; one table does both.
  const uint8_t* upper = values::UpperCaseTable();
  plain_ = true;
  for (size_t b = 0; b < 256; ++b) {
    uint8_t v = fold_ ? upper[b] : static_cast<uint8_t>(b);
    if (opt.loaded) v = opt.bytes[v];
    table_[b] = v;
    plain_ = plain_ && v == b;
  }
  ascii_fold_ = !plain_;
  for (size_t b = 0; b < 0x80; ++b) {
    const size_t folded = b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b;
    ascii_fold_ = ascii_fold_ && table_[b] == folded;
  }
  const uintptr_t first = reinterpret_cast<uintptr_t>(record);
  const uintptr_t end = first + data_size;
  parts_.clear();
  size_t at = 0;
  for (const Component& c : k.components) {
    if (at >= kl) break;
    const size_t room = kl - at;
    // The bytes the encoding reads from the field and gives the value.
    size_t reads = 0, gives = 0;
    Part::Kind kind = Part::kOther;
    switch (c.type) {
      case ComponentType::kByte:
        reads = gives = 1;
        break;
      case ComponentType::kShort:
        reads = 2;
        gives = std::min<size_t>(2, room);
        break;
      case ComponentType::kLong:
        reads = 4;
        gives = std::min<size_t>(4, room);
        break;
      case ComponentType::kReal:
        reads = 8;
        gives = std::min<size_t>(8, room);
        break;
      case ComponentType::kDecimal:
        reads = gives = std::min<size_t>(c.length, room);
        kind = Part::kDecimal;
        break;
      default:
        reads = gives = std::min({size_t{c.length}, kMaxStringComponent, room});
        kind = Part::kText;
        break;
    }
    const uintptr_t v = reinterpret_cast<uintptr_t>(c.value);
    if (c.value == nullptr || v < first || v > end || reads > end - v) {
      return false;
    }
    parts_.push_back({c, static_cast<uint16_t>(v - first),
                      static_cast<uint16_t>(at), static_cast<uint16_t>(gives),
                      kind});
    at += gives;
  }
  built_ = at;
  return true;
}

void KeyValueBuilder::Build(const uint8_t* record, uint8_t* out) const {
  const size_t kl = key_length_;
  for (const Part& p : parts_) {
    const uint8_t* src = record + p.from;
    uint8_t* to = out + p.to;
    const size_t n = p.size;
    switch (p.kind) {
      case Part::kText:
        if (plain_) {
          std::memcpy(to, src, n);
        } else {
          Translate(src, to, n);
        }
        break;
      case Part::kDecimal:
        if (n == 0) break;
        if (src[0] & 0x80) {
          for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(~src[i]);
        } else {
          std::memcpy(to, src, n);
          to[0] |= 0x80;
        }
        break;
      case Part::kOther: {
        Component c = p.component;
        c.value = const_cast<uint8_t*>(src);
        EncodeComponent(c, fold_, to, kl - p.to);
        break;
      }
    }
  }
  if (built_ < kl) std::memset(out + built_, 0, kl - built_);
}

// String bytes through the table, 8 at a time (the last 8 overlapping the
// ones before when n is not a multiple of 8): by word arithmetic when the
// table only upper-cases a-z below 0x80 and the 8 are all below it.
void KeyValueBuilder::Translate(const uint8_t* src, uint8_t* to,
                                size_t n) const {
  const uint8_t* table = table_;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) to[i] = table[src[i]];
    return;
  }
  auto eight = [this, table, src, to](size_t i) {
    const uint64_t w = Load64(src + i);
    if (ascii_fold_ && (w & 0x8080808080808080u) == 0) {
      const uint64_t folded = FoldAscii(w);
      std::memcpy(to + i, &folded, 8);
    } else {
      uint8_t bytes[8];
      for (size_t j = 0; j < 8; ++j) bytes[j] = table[src[i + j]];
      std::memcpy(to + i, bytes, 8);
    }
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) eight(i);
  if (i < n) eight(n - 8);
}

bool ScanSlots(FileDeclaration& f, const KeyDeclaration& k, uint8_t attributes,
               const std::vector<RecordNumber>& damaged, EntrySorter& sorter,
               Failure& failure) {
  DataFile& d = f.data;
  const size_t kl = k.key_length;
  const size_t length = d.record_length;
  const size_t data_size = length - kPrefixSize;
  const size_t per_read = std::max<size_t>(1, kScanBytes / length);
  std::vector<uint8_t> buffer(per_read * length);
  // A value kept while the list is full waits here for the list to spill.
  std::vector<uint8_t> spare(kl);
  const bool nulls = (attributes & kKeyAttrNulls) != 0;
  const bool scrambled = (d.attributes & kAttrEncrypted) != 0;
  KeyValueBuilder builder;
  const bool direct = builder.Plan(k, f.record, data_size);
  auto next_damaged = damaged.begin();
  const auto damaged_end = damaged.end();
  for (uint64_t n = 1; n <= d.record_count;) {
    const size_t slots = static_cast<size_t>(
        std::min<uint64_t>(per_read, d.record_count - n + 1));
    uint32_t got = 0;
    if (!ReadPlain(d.handle, RecordOffset(d, static_cast<RecordNumber>(n)),
                   buffer.data(), slots * length, &got, failure)) {
      return false;
    }
    // A slot cut short by the end of the file: the file is damaged.
    if (got < slots * length) return failure.Fail(core::kErrInvalidDataFile);
    for (size_t i = 0; i < slots; ++i, ++n) {
      if (n % kPollEvery == 0 && GetFileHooks().break_check != nullptr) {
        GetFileHooks().break_check();
      }
      const uint8_t* slot = buffer.data() + i * length;
      if (slot[0] & kStatusDeleted) continue;
      if (next_damaged != damaged_end && *next_damaged <= n) {
        while (next_damaged != damaged_end && *next_damaged < n) ++next_damaged;
        if (next_damaged != damaged_end && *next_damaged == n) continue;
      }
      const uint8_t* record = slot + kPrefixSize;
      if (scrambled || !direct) {
        std::memcpy(f.record, record, data_size);
        if (scrambled) Scramble(f.record, data_size, d.owner_key);
        record = f.record;
      }
      // The value goes where its entry will be, when the list has room.
      uint8_t* value = sorter.ValueSlot();
      if (value == nullptr) value = spare.data();
      if (direct) {
        builder.Build(record, value);
      } else {
        BuildKeyValue(k, value);
      }
      if (!nulls && builder.MayBeNull(value) && IsNullKeyValue(k, value)) {
        continue;
      }
      if (!sorter.Take(static_cast<RecordNumber>(n), value)) return false;
    }
  }
  return sorter.Finish();
}

}  // namespace korvel::files::build
