// The file engine's internals shared by the sources of src/files (and the
// tests of those internals): not part of the contract in files.h, and
// included by no other layer.
#ifndef KORVEL_FILES_INTERNAL_H_
#define KORVEL_FILES_INTERNAL_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "platform/platform.h"

namespace korvel::files {

// Engine primitives shared by this folder's sources.
namespace detail {
// Raises `code` with the path of the handle's table entry, else `text`.
[[noreturn]] void Raise(platform::Handle h, std::string_view text,
                        uint16_t code);
// Raises the input/output error of the last platform call on a handle.
[[noreturn]] void RaiseIo(platform::Handle h, std::string_view fallback);
// The same, naming `name` (a file no longer in the open-file table).
[[noreturn]] void RaiseIoNamed(std::string_view name);
// Reads up to n bytes at offset and returns how many came; a platform
// failure is raised.
uint32_t ReadAt(platform::Handle h, uint64_t offset, void* buf, uint32_t n);
// Writes n bytes at offset; a failure or a short write is raised.
void WriteAt(platform::Handle h, uint64_t offset, const void* buf, uint32_t n);
// Cuts the file at `length` (a zero-byte write there); a failure is raised.
void CutAt(platform::Handle h, uint64_t length);
// Reads slots 1 to `count` of an open data file in order, in pieces of
// about 256 KiB through plain reads (a positional read copies from the
// file's mapping and would leave the whole file resident), and calls
// visit(number, slot) for each. Returns 0, or the first slot that could not
// be read whole: the platform's error is then in the DOS error register (0
// for a file that ends too soon).
template <class Visit>
RecordNumber ForEachSlot(const DataFile& d, RecordNumber count, Visit visit) {
  if (count == 0) return 0;
  const platform::FileOps& ops = platform::Current().file;
  const size_t length = d.record_length;
  const size_t per_read = std::max<size_t>(1, (256 * 1024) / length);
  std::vector<uint8_t> buffer(per_read * length);
  uint64_t at = 0;
  if (ops.seek(d.handle, static_cast<int64_t>(d.data_offset),
               platform::Whence::kStart, &at) != 0) {
    return 1;
  }
  for (uint64_t n = 1; n <= count;) {
    const size_t slots =
        static_cast<size_t>(std::min<uint64_t>(per_read, count - n + 1));
    const uint32_t want = static_cast<uint32_t>(slots * length);
    uint32_t got = 0;
    if (ops.read(d.handle, buffer.data(), want, &got) != 0 || got != want) {
      return static_cast<RecordNumber>(n + got / length);
    }
    for (size_t i = 0; i < slots; ++i, ++n) {
      visit(static_cast<RecordNumber>(n), buffer.data() + i * length);
    }
  }
  return 0;
}
// Durable flush of the handles, issued together; a failure is raised.
void Flush(const platform::Handle* handles, size_t count);
// The end-of-program step of BUILD (installed by InstallFileHooks): a
// rebuild the end cut short loses its work file and its unfinished key
// file, so that the next OPEN finds the key missing and it is rebuilt.
void DiscardBuildAtEnd();
// True when the file is in key order and k is its sequence key.
bool IsSequenceKey(const KeyDeclaration& k);
// Memo primitives (memo.cpp).
void MemoRead(FileDeclaration& f);
uint32_t MemoWriteNew(FileDeclaration& f);
void MemoRewrite(FileDeclaration& f);
void MemoFree(FileDeclaration& f, uint32_t first_block);
// Opens one key or index file of an open data file (the per-key step of
// OpenKeyFiles): 0; for a key 46 (file missing), the operating system's
// error, 38, 27 or 51; for an index 0 when the file is missing and 38.
// Raises 42 (attributes differ) and 38 (a key's root unreadable).
[[nodiscard]] uint16_t OpenKeyFile(FileDeclaration& f, KeyDeclaration& k);
uint16_t MemoCheckValue(const uint8_t* text, size_t n);
}  // namespace detail

// ===========================================================================
// BUILD's parts (build_*.cpp), each usable on its own. One key's rebuild is
// scan -> sort (and spill) -> merge (when runs were spilled) -> tree write;
// build.cpp drives them per key and per statement.
namespace build {

// The failure of a rebuild part: an engine error number, or the operating
// system's error of the platform call that failed (io). Each Fail* records
// it and returns false, for `return failure.Fail(...)`.
struct Failure {
  uint16_t code = 0, dos = 0, extended = 0;
  bool io = false;
  bool Fail(uint16_t error);
  bool FailIo();          // the error of the last platform call
  bool FailShortWrite();  // a write that put fewer bytes: disk full
};

// Writes n bytes at offset; a failure or a short write is recorded.
[[nodiscard]] bool WriteAll(platform::Handle h, uint64_t offset,
                            const void* bytes, size_t n, Failure& failure);
// Reads up to n bytes at offset into bytes through the file position (a
// seek, then a read), not a mapping, so that one pass over a large file
// leaves none of its pages resident; *got is the count read.
[[nodiscard]] bool ReadPlain(platform::Handle h, uint64_t offset, void* bytes,
                             size_t n, uint32_t* got, Failure& failure);

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// 8 bytes as a big-endian word: words compare as the bytes do.
inline uint64_t Big64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    v = __builtin_bswap64(v);
  }
  return v;
}

// The entry layout of one key: u32 record number (or child node), then
// key_length bytes of key value.
struct EntryShape {
  explicit EntryShape(size_t key_length_in)
      : key_length(key_length_in), entry_size(key_length_in + 4) {}
  size_t key_length, entry_size;

  // Copies an entry, a word at a time (the last word overlapping).
  void Copy(uint8_t* to, const uint8_t* from) const {
    if (entry_size < 8) {
      std::memcpy(to, from, entry_size);
      return;
    }
    for (size_t i = 0; i + 8 < entry_size; i += 8) {
      std::memcpy(to + i, from + i, 8);
    }
    std::memcpy(to + entry_size - 8, from + entry_size - 8, 8);
  }
  // Whether two entries have the same key value.
  bool SameValue(const uint8_t* a, const uint8_t* b) const {
    const uint8_t* x = a + 4;
    const uint8_t* y = b + 4;
    const size_t kl = key_length;
    if (kl < 8) return std::memcmp(x, y, kl) == 0;
    for (size_t i = 0; i + 8 < kl; i += 8) {
      if (Load64(x + i) != Load64(y + i)) return false;
    }
    return Load64(x + kl - 8) == Load64(y + kl - 8);
  }
  // The 8 bytes of an entry's key value from `at` as a word that compares
  // as the bytes do; bytes past the key read as zeros (every value has
  // them at the same place, so they never decide).
  uint64_t WordAt(const uint8_t* entry, size_t at) const {
    const uint8_t* value = entry + 4;
    const size_t kl = key_length;
    if (at + 8 <= kl) return Big64(value + at);
    if (at >= kl) return 0;
    // The key's last 8 bytes (the record number's among them when the key
    // is shorter), shifted to leave those from `at`.
    if (kl >= 4) return Big64(value + kl - 8) << (8 * (at + 8 - kl));
    uint8_t bytes[8] = {};
    std::memcpy(bytes, value + at, kl - at);
    return Big64(bytes);
  }
};

// Sorted entries, one at a time: the sorter's list, or the run merger.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // The next entry in order; it stays valid until the next call.
  [[nodiscard]] virtual bool Next(const uint8_t** entry) = 0;
};

// The work file the runs are spilled to: made by the first spill, shared by
// every key of a statement (each key's runs from its start).
struct WorkFile {
  platform::Handle handle = platform::kNoHandle;
  std::string path;
};

// A sorted run in the work file, entries back to back; read through a
// buffer while merging.
struct SortedRun {
  uint64_t offset = 0;  // next entry not yet in the buffer
  uint32_t unread = 0;  // entries not yet in the buffer
  uint32_t left = 0;    // entries not yet taken
  uint8_t* buffer = nullptr;
  size_t size = 0;         // bytes of the buffer
  size_t at = 0, end = 0;  // taken and loaded bytes of the buffer
};

// ---------------------------------------------------------------------------
// The scan (build_scan.cpp).

// Builds a key's value straight from a record's bytes, one part per
// component (a field of the record read at its place), giving the bytes
// BuildKeyValue gives for the same record.
class KeyValueBuilder {
 public:
  // Plans the parts for key k over a record buffer of data_size bytes at
  // `record` (f.record). False when a component is not a field that the
  // buffer holds whole: the caller then builds by BuildKeyValue.
  bool Plan(const KeyDeclaration& k, const uint8_t* record, size_t data_size);
  // The value of a record laid out like the planned buffer (the slot's
  // data, or the record buffer) into out (key length bytes).
  void Build(const uint8_t* record, uint8_t* out) const;
  // False when the value is surely not null (its first component's end
  // bytes are not those of a null); true leaves it to IsNullKeyValue.
  bool MayBeNull(const uint8_t* value) const {
    if (!null_filter_) return true;
    const uint8_t a = value[0], b = value[null_at_];
    return (a == null_first_[0] || a == null_first_[1]) &&
           (b == null_last_[0] || b == null_last_[1]);
  }

 private:
  struct Part {
    enum Kind : uint8_t {
      kText,     // a string component: bytes through the table
      kDecimal,  // a decimal: bytes complemented when negative, sign bit set
      kOther,    // the rest: EncodeComponent
    };
    Component component;  // the component with its value in the record
    uint16_t from = 0;    // the field's offset in the record
    uint16_t to = 0;      // the part's offset in the key value
    uint16_t size = 0;    // bytes the part gives the key value
    Kind kind = kOther;
  };
  void PlanNullFilter(const KeyDeclaration& k);
  void Translate(const uint8_t* src, uint8_t* to, size_t n) const;

  size_t key_length_ = 0;
  // The table string bytes go through (plain_ when it changes none), and
  // the bytes the parts fill (the rest are zeros).
  bool plain_ = true, fold_ = false;
  bool ascii_fold_ = false;  // the table upper-cases a-z, leaves 0-0x7F else
  std::vector<Part> parts_;
  uint8_t table_[256] = {};
  size_t built_ = 0;
  // A null value's first component is null: its first byte is one of
  // null_first_ and its last (at null_at_) one of null_last_.
  bool null_filter_ = false;
  size_t null_at_ = 0;
  uint8_t null_first_[2] = {}, null_last_[2] = {};
};

class EntrySorter;
// Reads every slot of the open data file once, in order, and gives the
// sorter an entry (record number, key value) for each live slot not listed
// in `damaged` (ascending) whose value the key takes (a null value only
// with kKeyAttrNulls in `attributes`). Calls the break_check hook every
// 256 slots. Uses f.record as scratch (the caller keeps the record).
// Records 36 for a slot cut short by the end of the file.
[[nodiscard]] bool ScanSlots(FileDeclaration& f, const KeyDeclaration& k,
                             uint8_t attributes,
                             const std::vector<RecordNumber>& damaged,
                             EntrySorter& sorter, Failure& failure);

// ---------------------------------------------------------------------------
// The sorter (build_sort.cpp).

// Sorts entries by key value, then record number, in a work list of
// `capacity` entries (at most kBuildWorkListLimit) in memory the caller
// owns: `list` (capacity entries) and `words` (2 * capacity words). Entries
// are taken in ascending record number. A full list is sorted and spilled
// to the work file as one run, after the runs before it (from offset 0);
// Finish sorts the last list and spills it too when runs exist. Without
// runs the sorter is then the source of its entries in order.
class EntrySorter : public EntrySource {
 public:
  EntrySorter(size_t key_length, uint8_t* list, uint64_t* words,
              size_t capacity, WorkFile& work, Failure& failure);
  // Where the next value can be built in place, or null when the list is
  // full (Take then spills it first).
  uint8_t* ValueSlot() {
    return count_ < capacity_ ? list_ + count_ * shape_.entry_size + 4
                              : nullptr;
  }
  // Takes an entry; records 8 past 2^32 - 1 entries, or a spill's failure.
  [[nodiscard]] bool Take(RecordNumber n, const uint8_t* value);
  [[nodiscard]] bool Finish();
  // After Finish, without runs: the entries in order.
  [[nodiscard]] bool Next(const uint8_t** entry) override {
    *entry = ListEntry(words_[next_++]);
    return true;
  }
  uint32_t entries() const { return entries_; }
  const std::vector<SortedRun>& runs() const { return runs_; }
  // The prefix of the key value that every entry taken shares: sorting
  // and merging compare past it.
  size_t common_prefix() const { return common_; }

 private:
  // The sort's view of a list entry: a word whose low 16 bits are the
  // entry's place in the list, with the ranks of some of its key value
  // bytes packed above them (see SortRange).
  static constexpr unsigned kPlaceBits = 16;
  static constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;
  static constexpr size_t kWindow = 64;  // bytes looked at per round
  // How one round of the sort packs key value bytes into the words.
  struct Round {
    size_t at = SIZE_MAX;  // the round's first byte (SIZE_MAX: no plan)
    size_t used = 0;       // the bytes it covers
    size_t packed = 0;     // the bytes it packs, from `at`, in order
    size_t bytes[kWindow] = {};
    std::vector<uint64_t> ranks;  // per packed byte, 256 shifted ranks
    unsigned bits = 0, passes = 0, digit = 0;
  };

  const uint8_t* ListEntry(uint64_t word) const {
    return list_ + (word & kPlaceMask) * shape_.entry_size;
  }
  void NoteDifferences(const uint8_t* value);
  void CollectDifferences();
  void SortList();
  void SortRange(uint64_t* keys, uint64_t* other, size_t n, size_t at,
                 const uint8_t* differs);
  void WindowDifferences(const uint64_t* keys, size_t n, size_t at,
                         size_t window, uint8_t* differ) const;
  bool Covers(const Round& round, const size_t* vary, size_t varying) const;
  void Plan(Round* round, size_t at, size_t window, const size_t* vary,
            size_t varying, const uint32_t* seen);
  bool Pack(const Round& round, uint64_t* keys, size_t n);
  void RadixSort(const Round& round, uint64_t* keys, uint64_t* other, size_t n);
  bool Spill();

  const EntryShape shape_;
  uint8_t* const list_;
  uint64_t* const words_;
  const size_t capacity_;
  WorkFile& work_;
  Failure& failure_;
  size_t count_ = 0, next_ = 0;  // entries in the list, next one given
  uint32_t entries_ = 0;         // entries taken
  // The sort's tables: the values each byte of a window takes (flags, 256
  // a byte), the plan of the round being sorted and the radix counts; the
  // first round of the last list, and the values its bytes took in every
  // list planned from the same byte.
  std::vector<uint32_t> seen_, first_seen_;
  Round round_, first_round_;
  std::vector<uint32_t> counts_;
  // The first value taken, and the bytes in which values taken since differ
  // from it: in the current list (noted a word at a time), in the last list
  // sorted, and in every list sorted. common_ is the prefix every value
  // sorted shares.
  std::vector<uint8_t> reference_;
  uint64_t differ_words_[kMaxKeyLength / 8] = {}, differ_last_ = 0;
  uint8_t differ_tail_[8] = {};
  std::vector<uint8_t> list_differ_, differ_;
  size_t common_ = 0;
  std::vector<SortedRun> runs_;
  uint64_t work_size_ = 0;
  std::vector<uint8_t> spill_;  // entries of one work file write
};

// ---------------------------------------------------------------------------
// The run merger (build_merge.cpp).

// Merges sorted runs of the work file by a tree of losers: entries by key
// value past the prefix `common` that all of them share, then by run (each
// run holds smaller record numbers than the runs after it). Each run's
// buffer takes part of `spare` (spare_bytes; the sorter's idle words) when
// all of them fit there, else memory of its own. Records 13 for a run the
// work file holds fewer entries of than it should.
class RunMerger : public EntrySource {
 public:
  RunMerger(size_t key_length, platform::Handle work,
            std::vector<SortedRun> runs, size_t common, Failure& failure);
  [[nodiscard]] bool Start(uint8_t* spare, size_t spare_bytes);
  // The next entry (in its run's buffer until the next call, which only
  // then moves that run on and plays its matches up the tree again).
  [[nodiscard]] bool Next(const uint8_t** entry) override;

 private:
  static constexpr size_t kNoRun = SIZE_MAX;
  bool LoadRun(size_t run);
  // Whether run a's next entry comes before run b's.
  bool Before(size_t a, size_t b) const {
    const uint64_t x = front_hi_[a], y = front_hi_[b];
    return x != y ? x < y : BeforePastFirstWord(a, b);
  }
  bool BeforePastFirstWord(size_t a, size_t b) const;
  size_t WinnerBelow(size_t node);

  const EntryShape shape_;
  const platform::Handle work_;
  std::vector<SortedRun> runs_;
  const size_t common_;
  Failure& failure_;
  std::vector<uint8_t> memory_;  // the run buffers, when not in `spare`
  // The tree of losers: tree_[0] the run whose next entry comes first,
  // tree_[i] (i from 1) the run that lost the match at node i. The runs
  // are the leaves, run r at node runs + r.
  std::vector<size_t> tree_;
  size_t taken_ = kNoRun;  // the run the last entry came from
  // The first two words of each run's next entry past the shared prefix;
  // a run with no entry left has the greatest first word.
  std::vector<uint64_t> front_hi_, front_lo_;
  size_t rest_ = 0;  // key value bytes past the two words compared
};

// ---------------------------------------------------------------------------
// The tree writer (build_tree.cpp).

// Told of each entry whose key value equals the one before it in order.
class EqualValues {
 public:
  virtual ~EqualValues() = default;
  // previous and entry are whole entries; opens_group is true for the
  // first pair of a group of equal values.
  [[nodiscard]] virtual bool Equal(const uint8_t* previous,
                                   const uint8_t* entry, bool opens_group) = 0;
};

// Writes a key file bottom-up from `entries` sorted entries: level sizes
// ceil(n / c) leaves, then ceil(L / c) per level up to one node, c the
// node capacity; node 1 the root, each level on consecutive numbers below
// it, the leaves last; every node but the last of its level full; then the
// header block (two blocks, the empty root included, for no entries). The
// file is never read back: each level above is made from the last entries
// of the level below, kept as it is written (in `spare`, spare_bytes, for
// the leaves' when they fit, else in buffers of its own). `equal`, when
// not null, is told of equal values.
class TreeWriter {
 public:
  TreeWriter(platform::Handle key, size_t key_length, uint8_t attributes,
             uint8_t components, Failure& failure);
  [[nodiscard]] bool Write(EntrySource& source, uint32_t entries,
                           EqualValues* equal, uint8_t* spare,
                           size_t spare_bytes);

 private:
  bool Layout();
  bool WriteLeaves(EntrySource& source, EqualValues* equal, uint8_t* spare,
                   size_t spare_bytes);
  bool WriteLevels();
  bool WriteHeader();
  uint8_t* NewNode(uint32_t number);
  void CloseNode(uint8_t* node, uint32_t count, uint32_t previous,
                 uint32_t next, uint32_t parent) const;
  bool FlushNodes();
  void AddLast(const uint8_t* image, uint32_t number);
  void LastsFor(uint32_t nodes, uint8_t* spare, size_t spare_bytes,
                size_t which);

  const platform::Handle key_;
  const EntryShape shape_;
  const uint8_t capacity_, attributes_, components_;
  Failure& failure_;
  uint32_t entries_ = 0;
  std::vector<uint32_t> level_size_, level_start_;  // leaves first
  uint32_t node_count_ = 0;
  RecordNumber first_record_ = 0, last_record_ = 0;
  std::vector<uint8_t> nodes_;  // nodes waiting to be written
  uint32_t nodes_first_ = 0;
  size_t nodes_count_ = 0;
  // The last entry of every node of the level just written, in node order
  // (the entries of the level above): in `spare` for the leaves when it
  // holds them, else in one of two buffers taken in turn, level by level.
  uint8_t* lasts_ = nullptr;
  size_t lasts_count_ = 0;
  std::vector<uint8_t> lasts_memory_[2];
  std::vector<uint8_t> previous_;  // the last entry of the leaf before
};

}  // namespace build

}  // namespace korvel::files

#endif  // KORVEL_FILES_INTERNAL_H_
