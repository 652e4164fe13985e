// BUILD's sorter: the in-memory radix sort of the work list, and its spill
// into sorted runs of the work file.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files::build {

namespace {

constexpr size_t kSpillBytes = 64 * 1024;  // work file bytes per write

// Radix sort bounds: bits packed per round (above the place; the top bit
// marks a value a round's tables do not hold), digit bits per pass, and the
// group size below which comparisons sort.
constexpr unsigned kPackBits = 63 - 16;
constexpr uint64_t kNotSeen = uint64_t{1} << 63;
constexpr unsigned kDigitBits = 11;
constexpr size_t kFewKeys = 32;

}  // namespace

EntrySorter::EntrySorter(size_t key_length, uint8_t* list, uint64_t* words,
                         size_t capacity, WorkFile& work, Failure& failure)
    : shape_(key_length),
      list_(list),
      words_(words),
      capacity_(capacity),
      work_(work),
      failure_(failure) {
  static_assert(kBuildWorkListLimit <= kPlaceMask + 1);
  static_assert(kPackBits == 63 - kPlaceBits);
}

bool EntrySorter::Take(RecordNumber n, const uint8_t* value) {
  if (count_ == capacity_) {
    SortList();
    if (!Spill()) return false;
  }
  uint8_t* e = list_ + count_ * shape_.entry_size;
  values::Put32(e, n);
  if (value != e + 4) std::memcpy(e + 4, value, shape_.key_length);
  ++count_;
  NoteDifferences(e + 4);
  if (++entries_ == 0) return failure_.Fail(core::kErrInsufficientMemory);
  return true;
}

bool EntrySorter::Finish() {
  SortList();
  if (!runs_.empty() && count_ > 0 && !Spill()) return false;
  return true;
}

// Notes the bytes in which a value taken differs from the first one taken,
// a word at a time (the last word overlapping the one before when the key
// is not a multiple of 8 bytes).
void EntrySorter::NoteDifferences(const uint8_t* value) {
  const size_t kl = shape_.key_length;
  if (reference_.empty()) {
    reference_.assign(value, value + kl);
    return;
  }
  const uint8_t* reference = reference_.data();
  if (kl < 8) {
    for (size_t i = 0; i < kl; ++i) differ_tail_[i] |= value[i] ^ reference[i];
    return;
  }
  const size_t words = kl / 8;
  for (size_t w = 0; w < words; ++w) {
    differ_words_[w] |= Load64(value + 8 * w) ^ Load64(reference + 8 * w);
  }
  if (kl % 8 != 0) {
    differ_last_ |= Load64(value + kl - 8) ^ Load64(reference + kl - 8);
  }
}

// The bytes noted since the last call, one per byte of the key (nonzero
// where a value differs from the first), into list_differ_; they join
// differ_, and the prefix every value shares is what differ_ leaves.
void EntrySorter::CollectDifferences() {
  const size_t kl = shape_.key_length;
  list_differ_.assign(kl, 0);
  uint8_t* d = list_differ_.data();
  if (kl < 8) {
    std::memcpy(d, differ_tail_, kl);
    std::memset(differ_tail_, 0, sizeof differ_tail_);
  } else {
    const size_t words = kl / 8;
    std::memcpy(d, differ_words_, 8 * words);
    uint8_t last[8];
    std::memcpy(last, &differ_last_, 8);
    for (size_t i = 0; i < 8; ++i) d[kl - 8 + i] |= last[i];
    std::memset(differ_words_, 0, sizeof differ_words_);
    differ_last_ = 0;
  }
  differ_.resize(kl, 0);
  for (size_t i = 0; i < kl; ++i) differ_[i] |= d[i];
  common_ = 0;
  while (common_ < kl && differ_[common_] == 0) ++common_;
}

// Entries order by key value, then record number; no two are equal. Within
// one list the record numbers rise with the place, so the order is that of
// the key values, equal values in place order.
void EntrySorter::SortList() {
  const size_t n = count_;
  next_ = 0;
  CollectDifferences();
  uint64_t* keys = words_;
  for (size_t i = 0; i < n; ++i) keys[i] = i;
  SortRange(keys, keys + capacity_, n, common_, list_differ_.data());
}

// Puts keys[0..n) in order of their entries' key value bytes from `at`,
// equal values keeping their order; the entries are equal before `at` and
// the keys in place order. other has room for n words. differs, for the
// whole list, marks (nonzero) every byte in which some entry differs from
// the first value taken; else the bytes are compared here.
//
// Each round takes the bytes from `at` that vary among the entries (a byte
// all of them have the same is passed over), as many as fit: each byte's
// value becomes its rank among the values that byte takes, in the fewest
// bits that hold them, and the ranks are packed above the place, the first
// byte highest, so that the words order as the bytes do. A radix sort of
// the words by those bits, a digit at a time from the lowest, keeps equal
// words in their order. Each group of equal words is then sorted by the
// bytes after the round's, in a round of its own.
//
// The whole list's first round keeps its tables for the next list, whose
// bytes mostly take the same values: when they vary only where the tables
// pack and take only values the tables hold, the next list is packed
// without looking at its values first (the tables gain the values of each
// list that needed more).
void EntrySorter::SortRange(uint64_t* keys, uint64_t* other, size_t n,
                            size_t at, const uint8_t* differs) {
  const size_t kl = shape_.key_length;
  while (at < kl && n > 1) {
    if (n < kFewKeys) {
      const size_t length = kl - at;
      std::sort(keys, keys + n, [this, at, length](uint64_t a, uint64_t b) {
        const int c =
            std::memcmp(ListEntry(a) + 4 + at, ListEntry(b) + 4 + at, length);
        return c != 0 ? c < 0 : (a & kPlaceMask) < (b & kPlaceMask);
      });
      return;
    }
    const size_t window = std::min(kWindow, kl - at);
    uint8_t differ[kWindow];
    if (differs != nullptr) {
      std::memcpy(differ, differs + at, window);
    } else {
      WindowDifferences(keys, n, at, window, differ);
    }
    size_t vary[kWindow];  // the window's varying bytes, from `at`
    size_t varying = 0;
    for (size_t p = 0; p < window; ++p) {
      if (differ[p] != 0) vary[varying++] = p;
    }
    Round* round = &round_;
    bool packed = false;
    if (differs != nullptr) {
      round = &first_round_;
      packed = round->at == at && Covers(*round, vary, varying) &&
               Pack(*round, keys, n);
      if (!packed && round->at != at) {
        first_seen_.assign(kWindow * 256, 0);
      }
    } else {
      seen_.assign(window * 256, 0);
    }
    if (!packed) {
      uint32_t* seen = differs != nullptr ? first_seen_.data() : seen_.data();
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* v = ListEntry(keys[i]) + 4 + at;
        for (size_t t = 0; t < varying; ++t) {
          seen[vary[t] * 256 + v[vary[t]]] = 1;
        }
      }
      Plan(round, at, window, vary, varying, seen);
      if (round->bits > 0) (void)Pack(*round, keys, n);
    }
    at += round->used;
    if (round->bits == 0) continue;  // the bytes looked at are all the same
    RadixSort(*round, keys, other, n);
    if (at >= kl) return;
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && (keys[j] >> kPlaceBits) == (keys[i] >> kPlaceBits)) ++j;
      if (j - i > 1) SortRange(keys + i, other + i, j - i, at, nullptr);
      i = j;
    }
    return;
  }
}

// Marks the bytes of the window from `at` in which some entry differs from
// the first, a word at a time.
void EntrySorter::WindowDifferences(const uint64_t* keys, size_t n, size_t at,
                                    size_t window, uint8_t* differ) const {
  const size_t words = window / 8, tail = window % 8;
  uint64_t word_differ[kWindow / 8] = {};
  uint8_t tail_differ[8] = {};
  const uint8_t* first = ListEntry(keys[0]) + 4 + at;
  for (size_t i = 1; i < n; ++i) {
    const uint8_t* v = ListEntry(keys[i]) + 4 + at;
    for (size_t w = 0; w < words; ++w) {
      word_differ[w] |= Load64(v + 8 * w) ^ Load64(first + 8 * w);
    }
    for (size_t t = 0; t < tail; ++t) {
      tail_differ[t] |= v[8 * words + t] ^ first[8 * words + t];
    }
  }
  std::memcpy(differ, word_differ, 8 * words);
  std::memcpy(differ + 8 * words, tail_differ, tail);
}

// Whether every varying byte the round covers is one it packs.
bool EntrySorter::Covers(const Round& round, const size_t* vary,
                         size_t varying) const {
  size_t t = 0;
  for (size_t i = 0; i < varying && vary[i] < round.used; ++i) {
    while (t < round.packed && round.bytes[t] < vary[i]) ++t;
    if (t == round.packed || round.bytes[t] != vary[i]) return false;
  }
  return true;
}

// Plans a round from `at`: the window's bytes up to the first varying byte
// whose bits no longer fit, the varying ones that take more than one value
// (by seen, 256 flags a byte) packed, and their rank tables, each shifted to
// its place, the last byte lowest. A value not seen ranks kNotSeen.
void EntrySorter::Plan(Round* round, size_t at, size_t window,
                       const size_t* vary, size_t varying,
                       const uint32_t* seen) {
  unsigned widths[kWindow];
  round->at = at;
  round->used = window;
  round->packed = 0;
  round->bits = 0;
  for (size_t t = 0; t < varying; ++t) {
    const uint32_t* kinds_of = seen + vary[t] * 256;
    unsigned kinds = 0;
    for (size_t v = 0; v < 256; ++v) kinds += kinds_of[v];
    const unsigned width = static_cast<unsigned>(std::bit_width(kinds - 1u));
    if (round->bits + width > kPackBits) {
      round->used = vary[t];
      break;
    }
    if (width == 0) continue;
    round->bytes[round->packed] = vary[t];
    widths[round->packed++] = width;
    round->bits += width;
  }
  round->ranks.resize(round->packed * 256);
  unsigned shift = kPlaceBits;
  for (size_t t = round->packed; t-- > 0;) {
    const uint32_t* kinds_of = seen + round->bytes[t] * 256;
    uint64_t* rank = round->ranks.data() + t * 256;
    uint64_t r = 0;
    for (size_t v = 0; v < 256; ++v) {
      rank[v] = kinds_of[v] != 0 ? r << shift : kNotSeen;
      r += kinds_of[v];
    }
    shift += widths[t];
  }
  round->passes = (round->bits + kDigitBits - 1) / kDigitBits;
  round->digit =
      round->passes > 0 ? (round->bits + round->passes - 1) / round->passes : 0;
}

// Packs the ranks of each key's bytes above its place and counts the
// digits of every pass; false when a value has no rank (the keys are then
// to be packed again by a new plan).
bool EntrySorter::Pack(const Round& round, uint64_t* keys, size_t n) {
  const size_t buckets = size_t{1} << round.digit;
  const uint64_t mask = buckets - 1;
  counts_.assign(round.passes * buckets, 0);
  uint32_t* counts = counts_.data();
  const uint64_t* ranks = round.ranks.data();
  size_t places[kWindow];
  for (size_t t = 0; t < round.packed; ++t) {
    places[t] = 4 + round.at + round.bytes[t];
  }
  uint64_t any = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t key = keys[i] & kPlaceMask;
    const uint8_t* e = ListEntry(key);
    for (size_t t = 0; t < round.packed; ++t) {
      key |= ranks[t * 256 + e[places[t]]];
    }
    keys[i] = key;
    any |= key;
    for (unsigned q = 0; q < round.passes; ++q) {
      ++counts[q * buckets + ((key >> (kPlaceBits + q * round.digit)) & mask)];
    }
  }
  return (any & kNotSeen) == 0;
}

// Puts the packed keys in order of their packed bits, a digit a pass from
// the lowest (the counts from Pack); equal keys keep their order.
void EntrySorter::RadixSort(const Round& round, uint64_t* keys, uint64_t* other,
                            size_t n) {
  const size_t buckets = size_t{1} << round.digit;
  const uint64_t mask = buckets - 1;
  uint64_t* from = keys;
  uint64_t* to = other;
  for (unsigned q = 0; q < round.passes; ++q) {
    uint32_t* count = counts_.data() + q * buckets;
    const unsigned by = kPlaceBits + q * round.digit;
    uint32_t sum = 0;
    for (size_t d = 0; d < buckets; ++d) {
      const uint32_t c = count[d];
      count[d] = sum;
      sum += c;
    }
    for (size_t i = 0; i < n; ++i) {
      to[count[(from[i] >> by) & mask]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + n, keys);
}

// Appends the sorted list to the work file as one run and empties it.
bool EntrySorter::Spill() {
  if (work_.handle == platform::kNoHandle) {
    if (platform::Create(work_.path.c_str(), platform::Share::kDenyAll,
                         &work_.handle) != 0) {
      work_.handle = platform::kNoHandle;
      return failure_.FailIo();
    }
  }
  const size_t es = shape_.entry_size;
  SortedRun run;
  run.offset = work_size_;
  run.unread = run.left = static_cast<uint32_t>(count_);
  // Each write takes the fewest whole entries that reach kSpillBytes.
  const size_t per_write = (kSpillBytes + es - 1) / es;
  spill_.resize(per_write * es);
  const uint64_t* keys = words_;
  for (size_t i = 0; i < count_;) {
    const size_t n = std::min(per_write, count_ - i);
    uint8_t* out = spill_.data();
    for (size_t j = 0; j < n; ++j, ++i, out += es) {
      shape_.Copy(out, ListEntry(keys[i]));
    }
    if (!WriteAll(work_.handle, work_size_, spill_.data(), n * es, failure_)) {
      return false;
    }
    work_size_ += n * es;
  }
  runs_.push_back(std::move(run));
  count_ = 0;
  next_ = 0;
  return true;
}

}  // namespace korvel::files::build
