// BUILD: key files written afresh from the records of the data file.
//
// One key's rebuild runs through these phases, in order:
//
//   scan    every live slot's entry (record number, key value) goes to the
//           work list; a full list is sorted and spilled to the work file
//           as one run
//   sort    the last list is sorted (and spilled when runs exist)
//   leaves  the entries in order (from the list, or merged from the runs)
//           fill the leaves; equal values in a key without duplicates are
//           written to the listing
//   levels  each level above is made from the last entries of the level
//           below, kept in memory as that level was written, up to the root
//   header  the header block last, so that a key file cut short never
//           carries a header describing it
//   reopen  the key file is opened again as OPEN opens it
//
// One work file serves every key of the statement: each key that spills
// writes its runs from the file's start, and the file is deleted when the
// statement's last key is done. When every key of the statement is
// rebuilt, their key files are made durable together (one flush of all
// the reopened handles), and only then does the change end and the change
// marker go: a stop before that leaves the marker, and the next OPEN has
// the keys rebuilt again.
//
// A failure in any phase discards the work file and the half-written key
// file and is raised naming the key file; a failed flush at the end is
// raised naming the key file it failed on, the marker left in place. A
// program ended in the middle (a Ctrl-Break answered with Esc) discards
// them too, from an end-of-program hook, so that the next OPEN reports the
// key missing and it is rebuilt.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {

using platform::Handle;
using platform::kNoHandle;
using values::Get32;
using values::Put16;
using values::Put32;

namespace {

constexpr std::string_view kText = "ERROR IN BUILD";
constexpr uint16_t kErrInvalidData = 13;   // "INVALID DATA"
constexpr uint16_t kErrLogoutActive = 59;  // "LOGOUT ALREADY ACTIVE"
constexpr size_t kScanBytes = 64 * 1024;   // data file bytes per read
constexpr size_t kSpillBytes = 64 * 1024;  // work file bytes per write
constexpr size_t kRunBytes = 32 * 1024;    // buffer of one run when merging
constexpr size_t kMergeBytes = 8u << 20;   // all run buffers together
constexpr size_t kNodesPerWrite = 256;     // nodes written together
constexpr uint32_t kPollEvery = 256;       // slots between break polls
constexpr char kHeading[] = "The Following record numbers are duplicates for:";

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Block = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Block<T> Allocate(size_t n) {
  return Block<T>(static_cast<T*>(std::malloc(n * sizeof(T))));
}

// The state one BUILD statement shares between its keys: the listing, the
// duplicates-found flag and the work file. The work file is made by the
// first key that spills runs; each key after it writes its runs over the
// same file from the start (so its pages are reused, not given back and
// taken again), and it is deleted when the statement ends or fails.
struct Statement {
  Handle listing = kNoHandle;
  std::string listing_path;
  uint64_t listing_size = 0;
  std::string listed_key;  // key file named by the last heading
  bool duplicates = false;
  Handle work = kNoHandle;
  std::string work_path;
  // The work list's memory, kept from key to key (its pages stay in the
  // process rather than being given back and faulted in again), for
  // entries of up to entry_size bytes, the largest of the statement's keys.
  size_t entry_size = 0;
  Block<uint8_t> list;
  Block<uint64_t> keys;
  size_t list_capacity = 0, list_bytes = 0;
  // Damaged slots the data file's repair found, ascending: no key gets an
  // entry for them.
  const std::vector<RecordNumber>* damaged = nullptr;
};

Statement* g_statement = nullptr;  // the statement in progress (end hook)

// The repair made by the last statement.
DataRepair& LastRepairSlot() {
  static DataRepair repair;
  return repair;
}

// Closes and deletes the work file.
void DiscardWork(Statement& s) {
  const platform::FileOps& ops = platform::Current().file;
  if (s.work != kNoHandle) {
    (void)ops.close(s.work);
    s.work = kNoHandle;
  }
  if (!s.work_path.empty() && ops.exists(s.work_path.c_str())) {
    (void)ops.remove(s.work_path.c_str());
  }
}

// A sorted run in the work file, read through a buffer while merging.
struct SortedRun {
  uint64_t offset = 0;  // next entry not yet in the buffer
  uint32_t unread = 0;  // entries not yet in the buffer
  uint32_t left = 0;    // entries not yet taken
  uint8_t* buffer = nullptr;
  size_t size = 0;         // bytes of the buffer
  size_t at = 0, end = 0;  // taken and loaded bytes of the buffer
};

// The sort's view of a list entry: a word whose low 16 bits are the
// entry's place in the list, with the ranks of some of its key value bytes
// packed above them (see SortRange).
constexpr unsigned kPlaceBits = 16;
constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;
static_assert(kBuildWorkListLimit <= kPlaceMask + 1);

// Radix sort bounds: bits packed per round (above the place; the top bit
// marks a value a round's tables do not hold), digit bits per pass, bytes
// looked at per round, and the group size below which comparisons sort.
constexpr unsigned kPackBits = 63 - kPlaceBits;
constexpr uint64_t kNotSeen = uint64_t{1} << 63;
constexpr unsigned kDigitBits = 11;
constexpr size_t kWindow = 64;
constexpr size_t kFewKeys = 32;

// How one round of the sort packs key value bytes into the keys.
struct Round {
  size_t at = SIZE_MAX;  // the round's first byte (SIZE_MAX: no plan)
  size_t used = 0;       // the bytes it covers
  size_t packed = 0;     // the bytes it packs, from `at`, in order
  size_t bytes[kWindow] = {};
  std::vector<uint64_t> ranks;  // per packed byte, 256 shifted ranks
  unsigned bits = 0, passes = 0, digit = 0;
};

// How a key value is built straight from a slot's bytes: one part per
// component, each a field of the record read at its place in the slot.
struct KeyPart {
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

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Upper-cases the letters a-z of 8 bytes below 0x80 in a word (no byte
// carries into the next: every sum stays below 0x100).
uint64_t FoldAscii(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t from_a = w + 0x1F * kOnes;  // high bit: byte >= 'a'
  const uint64_t past_z = w + 0x05 * kOnes;  // high bit: byte > 'z'
  const uint64_t lower = from_a & ~past_z & (0x80 * kOnes);
  return w ^ (lower >> 2);  // 0x80 >> 2: the case bit
}

uint64_t Big64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    v = __builtin_bswap64(v);
  }
  return v;
}

class Rebuild;
Rebuild* g_active = nullptr;  // the rebuild in progress (end hook)
void DiscardAtEnd();

class Rebuild {
 public:
  Rebuild(FileDeclaration& f, KeyDeclaration& k, Statement& s)
      : f_(f),
        k_(k),
        s_(s),
        kl_(k.key_length),
        es_(k.key_length + 4u),
        capacity_(NodeCapacity(k.key_length)) {}

  // Rebuilds the key; a failure is raised.
  void Run();
  // Deletes the work file and the unfinished key file.
  void Discard();

 private:
  // Failure: an engine error number, or the operating system's error of
  // the last platform call (io).
  bool Fail(uint16_t code) {
    code_ = code;
    io_ = false;
    return false;
  }
  bool FailIo() {
    dos_ = platform::DosError();
    extended_ = platform::ExtendedError();
    io_ = true;
    return false;
  }
  bool FailShortWrite() {
    platform::SetDosError(platform::kErrDiskFull, platform::kErrDiskFull);
    return FailIo();
  }
  [[noreturn]] void Raise();

  bool Write(Handle h, uint64_t offset, const void* bytes, size_t n);
  bool ReadPlain(Handle h, uint64_t offset, void* bytes, size_t n,
                 uint32_t* got);
  void Differ(const uint8_t* value);
  void CollectDiffer();
  // The 8 bytes of an entry's key value from `at` as a word that compares
  // as the bytes do; bytes past the key read as zeros (every value has
  // them at the same place, so they never decide).
  uint64_t WordAt(const uint8_t* entry, size_t at) const {
    const uint8_t* value = entry + 4;
    if (at + 8 <= kl_) return Big64(value + at);
    if (at >= kl_) return 0;
    // The key's last 8 bytes (the record number's among them when the key
    // is shorter), shifted to leave those from `at`.
    if (kl_ >= 4) return Big64(value + kl_ - 8) << (8 * (at + 8 - kl_));
    uint8_t bytes[8] = {};
    std::memcpy(bytes, value + at, kl_ - at);
    return Big64(bytes);
  }
  // Copies an entry, a word at a time (the last word overlapping).
  void CopyEntry(uint8_t* to, const uint8_t* from) const {
    if (es_ < 8) {
      std::memcpy(to, from, es_);
      return;
    }
    for (size_t i = 0; i + 8 < es_; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + es_ - 8, from + es_ - 8, 8);
  }
  bool Start();
  bool PlanKey(size_t data_size);
  void BuildFromRecord(const uint8_t* record, uint8_t* out) const;
  void Translate(const uint8_t* src, uint8_t* to, size_t n) const;
  bool MayBeNull(const uint8_t* value) const {
    if (!null_filter_) return true;
    const uint8_t a = value[0], b = value[null_at_];
    return (a == null_first_[0] || a == null_first_[1]) &&
           (b == null_last_[0] || b == null_last_[1]);
  }
  bool SameValue(const uint8_t* a, const uint8_t* b) const;
  bool Scan();
  bool Take(RecordNumber n, const uint8_t* value);
  void SortList();
  void SortRange(uint64_t* keys, uint64_t* other, size_t n, size_t at,
                 const uint8_t* differs);
  void Differences(const uint64_t* keys, size_t n, size_t at, size_t window,
                   uint8_t* differ) const;
  bool Covers(const Round& round, const size_t* vary, size_t varying) const;
  void Plan(Round* round, size_t at, size_t window, const size_t* vary,
            size_t varying, const uint32_t* seen);
  bool Pack(const Round& round, uint64_t* keys, size_t n);
  void RadixSort(const Round& round, uint64_t* keys, uint64_t* other, size_t n);
  const uint8_t* ListEntry(uint64_t key) const {
    return list_ + (key & kPlaceMask) * es_;
  }
  bool Spill();
  bool StartMerge();
  bool LoadRun(size_t run);
  // Whether run a's next entry comes before run b's (see Tied).
  bool Before(size_t a, size_t b) const {
    const uint64_t x = front_hi_[a], y = front_hi_[b];
    return x != y ? x < y : Tied(a, b);
  }
  bool Tied(size_t a, size_t b) const;
  size_t Play(size_t node);
  bool NextSorted(const uint8_t** entry);
  bool Duplicate(const uint8_t* previous, const uint8_t* entry);
  bool List(const std::string& text);
  bool WriteLeaves();
  bool WriteLevels();
  uint8_t* NewNode(uint32_t number);
  void CloseNode(uint8_t* node, uint32_t count, uint32_t previous,
                 uint32_t next, uint32_t parent) const;
  bool FlushNodes();
  void AddLast(const uint8_t* image, uint32_t number);
  void LastsFor(uint32_t nodes, bool list_idle, size_t which);
  bool WriteHeader();
  void Restore();

  FileDeclaration& f_;
  KeyDeclaration& k_;
  Statement& s_;
  const size_t kl_, es_;
  const uint8_t capacity_;
  uint8_t attributes_ = 0;
  std::string key_path_;
  Handle key_ = kNoHandle;
  Block<uint8_t> saved_record_;
  // The key value built straight from the slots (direct_): the parts, the
  // table string bytes go through (plain_ when it changes none), and the
  // bytes the parts fill (the rest are zeros).
  bool direct_ = false, plain_ = true, fold_ = false;
  bool ascii_fold_ = false;  // the table upper-cases a-z, leaves 0-0x7F else
  std::vector<KeyPart> parts_;
  uint8_t table_[256] = {};
  size_t built_ = 0;
  // A null value's first component is null: its first byte is one of
  // null_first_ and its last (at null_at_) one of null_last_.
  bool null_filter_ = false;
  size_t null_at_ = 0;
  uint8_t null_first_[2] = {}, null_last_[2] = {};
  // The work list (the statement's memory): entries end to end, and the
  // sort's words for them (two copies; after sorting the first holds the
  // entries' order).
  uint8_t* list_ = nullptr;
  uint64_t* keys_ = nullptr;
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
  // sorted shares: sorting and merging compare past it.
  std::vector<uint8_t> reference_;
  uint64_t differ_words_[kMaxKeyLength / 8] = {}, differ_last_ = 0;
  uint8_t differ_tail_[8] = {};
  std::vector<uint8_t> list_differ_, differ_;
  size_t common_ = 0;
  size_t list_capacity_ = 0, list_count_ = 0, list_next_ = 0;
  std::vector<SortedRun> runs_;
  std::vector<uint8_t> spill_;         // entries of one work file write
  std::vector<uint8_t> merge_memory_;  // the run buffers, when not the words'
  static constexpr size_t kNoRun = SIZE_MAX;
  // The merge's tree of losers: tree_[0] the run whose next entry comes
  // first, tree_[i] (i from 1) the run that lost the match at node i. The
  // runs are the leaves, run r at node runs + r.
  std::vector<size_t> tree_;
  size_t taken_ = kNoRun;  // the run the last merged entry came from
  // The first two words of each run's next entry past the shared prefix;
  // a run with no entry left has the greatest first word.
  std::vector<uint64_t> front_hi_, front_lo_;
  size_t rest_ = 0;  // key value bytes past the two words compared
  uint64_t work_size_ = 0;
  // The tree.
  uint32_t entries_ = 0;
  std::vector<uint32_t> level_size_, level_start_;  // leaves first
  uint32_t node_count_ = 0;
  RecordNumber first_record_ = 0, last_record_ = 0;
  std::vector<uint8_t> nodes_;  // nodes waiting to be written
  uint32_t nodes_first_ = 0;
  size_t nodes_count_ = 0;
  // The last entry of every node of the level just written, in node order
  // (the entries of the level above): in the work list's memory for the
  // leaves when the list is spilled and it holds them, else in one of two
  // buffers taken in turn, level by level.
  uint8_t* lasts_ = nullptr;
  size_t lasts_count_ = 0;
  std::vector<uint8_t> lasts_memory_[2];
  // Duplicates: the last entry of the leaf before, and whether the entry
  // before opened a group.
  std::vector<uint8_t> previous_;
  bool in_group_ = false;
  // The failure.
  uint16_t code_ = 0, dos_ = 0, extended_ = 0;
  bool io_ = false;
};

void DiscardAtEnd() {
  if (g_active != nullptr) g_active->Discard();
  g_active = nullptr;
  if (g_statement != nullptr) DiscardWork(*g_statement);
  g_statement = nullptr;
}

void Rebuild::Discard() {
  const platform::FileOps& ops = platform::Current().file;
  DiscardWork(s_);
  if (key_ != kNoHandle) {
    (void)ops.close(key_);
    key_ = kNoHandle;
    (void)ops.remove(key_path_.c_str());
  }
}

void Rebuild::Restore() {
  if (saved_record_) {
    std::memcpy(f_.record, saved_record_.get(), f_.record_size);
    saved_record_.reset();
  }
}

void Rebuild::Raise() {
  // The error of the failed call, kept across the clean-up's own calls.
  Discard();
  g_active = nullptr;
  Restore();
  if (s_.listing != kNoHandle) {
    (void)platform::Close(s_.listing);
    s_.listing = kNoHandle;
  }
  if (io_) {
    platform::SetDosError(dos_, extended_);
    detail::RaiseIo(kNoHandle, key_path_);
  }
  core::FatalError(key_path_, code_);
}

bool Rebuild::Write(Handle h, uint64_t offset, const void* bytes, size_t n) {
  uint32_t put = 0;
  if (platform::Current().file.write_at(h, offset, bytes,
                                        static_cast<uint32_t>(n), &put) != 0) {
    return FailIo();
  }
  return put == n || FailShortWrite();
}

// Reads with the file position (a seek, then a read) rather than at an
// offset: the positional read of an open file copies from a mapping of it,
// and a rebuild that passes once over the data file and the work file
// would leave every page it read resident in this process. *got is the
// count read; a failure is recorded.
bool Rebuild::ReadPlain(Handle h, uint64_t offset, void* bytes, size_t n,
                        uint32_t* got) {
  const platform::FileOps& ops = platform::Current().file;
  *got = 0;
  uint64_t at = 0;
  if (ops.seek(h, static_cast<int64_t>(offset), platform::Whence::kStart,
               &at) != 0) {
    return FailIo();
  }
  if (ops.read(h, bytes, static_cast<uint32_t>(n), got) != 0) return FailIo();
  return true;
}

// Closes the old key file, creates the new one and takes the memory.
bool Rebuild::Start() {
  KeyDescriptor& kd = k_.descriptor;
  DataFile& d = f_.data;
  if (kd.open) {
    (void)UnregisterFile(kd.handle);
    (void)platform::Close(kd.handle);
    kd.handle = kNoHandle;
    kd.open = 0;
    kd.changed = false;
  }
  // The node cache held copies of the old tree.
  if (Caches().release != nullptr) Caches().release(f_);
  kd.cached_nodes = 0;
  key_path_ = KeyFileName(d.path, k_.number, k_.is_index);
  attributes_ = static_cast<uint8_t>(kd.declared_attributes |
                                     (k_.is_index ? kKeyAttrIndex : 0));
  // Key values are built by the declaration's attributes from here on.
  kd.file_attributes = attributes_;
  if (platform::Create(key_path_.c_str(), platform::Share::kDenyWrite, &key_) !=
      0) {
    key_ = kNoHandle;
    return FailIo();
  }
  saved_record_ = Allocate<uint8_t>(std::max<size_t>(f_.record_size, 1));
  if (!saved_record_) return Fail(core::kErrInsufficientMemory);
  std::memcpy(saved_record_.get(), f_.record, f_.record_size);
  // The work list takes what memory gives, up to its limit; the memory of
  // the statement's list serves when it is large enough.
  size_t want = std::min<size_t>(kBuildWorkListLimit,
                                 std::max<uint32_t>(d.record_count, 1));
  if (s_.list_capacity < want || s_.list_bytes < want * es_) {
    const size_t entry_size = std::max(es_, s_.entry_size);
    s_.list.reset();
    s_.keys.reset();
    s_.list_capacity = s_.list_bytes = 0;
    while (want > 0) {
      s_.list = Allocate<uint8_t>(want * entry_size);
      s_.keys = Allocate<uint64_t>(2 * want);
      if (s_.list && s_.keys) break;
      s_.list.reset();
      s_.keys.reset();
      want /= 2;
    }
    if (want == 0) return Fail(core::kErrInsufficientMemory);
    s_.list_capacity = want;
    s_.list_bytes = want * entry_size;
  }
  list_ = s_.list.get();
  keys_ = s_.keys.get();
  list_capacity_ = std::min(want, s_.list_capacity);
  previous_.resize(es_);
  return true;
}

// Plans how the scan builds the key value: straight from the slot's bytes
// when every component is a field of the record that the slot holds whole
// (true), else in the record buffer by BuildKeyValue. Either way the bytes
// are those BuildKeyValue gives for the record.
bool Rebuild::PlanKey(size_t data_size) {
  const KeyDescriptor& kd = k_.descriptor;
  fold_ = ((kd.declared_attributes | kd.file_attributes) & kKeyAttrNoCase) != 0;
  const values::OptionsBlock& opt = values::Options();
  // The bytes a null first component has at its ends, by its type.
  null_filter_ = false;
  if (kl_ > 0 && !k_.components.empty()) {
    const Component& c = k_.components.front();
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
    gives = std::min(gives, kl_);
    if (gives > 0) {
      null_filter_ = true;
      null_at_ = gives - 1;
      null_first_[0] = first[0];
      null_first_[1] = first[1];
      null_last_[0] = gives > 1 ? last[0] : first[0];
      null_last_[1] = gives > 1 ? last[1] : first[1];
    }
  }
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
  const uintptr_t first = reinterpret_cast<uintptr_t>(f_.record);
  const uintptr_t end = first + data_size;
  parts_.clear();
  size_t at = 0;
  for (const Component& c : k_.components) {
    if (at >= kl_) break;
    const size_t room = kl_ - at;
    // The bytes the encoding reads from the field and gives the value.
    size_t reads = 0, gives = 0;
    KeyPart::Kind kind = KeyPart::kOther;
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
        kind = KeyPart::kDecimal;
        break;
      default:
        reads = gives = std::min({size_t{c.length}, kMaxStringComponent, room});
        kind = KeyPart::kText;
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

// The key value of a record (its bytes as the slot holds them, or as the
// record buffer does for a protected file) by the planned parts.
void Rebuild::BuildFromRecord(const uint8_t* record, uint8_t* out) const {
  for (const KeyPart& p : parts_) {
    const uint8_t* src = record + p.from;
    uint8_t* to = out + p.to;
    const size_t n = p.size;
    switch (p.kind) {
      case KeyPart::kText:
        if (plain_) {
          std::memcpy(to, src, n);
        } else {
          Translate(src, to, n);
        }
        break;
      case KeyPart::kDecimal:
        if (n == 0) break;
        if (src[0] & 0x80) {
          for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(~src[i]);
        } else {
          std::memcpy(to, src, n);
          to[0] |= 0x80;
        }
        break;
      case KeyPart::kOther: {
        Component c = p.component;
        c.value = const_cast<uint8_t*>(src);
        EncodeComponent(c, fold_, to, kl_ - p.to);
        break;
      }
    }
  }
  if (built_ < kl_) std::memset(out + built_, 0, kl_ - built_);
}

// String bytes through the table, 8 at a time (the last 8 overlapping the
// ones before when n is not a multiple of 8): by word arithmetic when the
// table only upper-cases a-z below 0x80 and the 8 are all below it.
void Rebuild::Translate(const uint8_t* src, uint8_t* to, size_t n) const {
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

bool Rebuild::Scan() {
  DataFile& d = f_.data;
  const size_t length = d.record_length;
  const size_t data_size = length - kPrefixSize;
  const size_t per_read = std::max<size_t>(1, kScanBytes / length);
  std::vector<uint8_t> buffer(per_read * length);
  // A value kept while the list is full waits here for the list to spill.
  std::vector<uint8_t> spare(kl_);
  const bool nulls = (attributes_ & kKeyAttrNulls) != 0;
  const bool scrambled = (d.attributes & kAttrEncrypted) != 0;
  direct_ = PlanKey(data_size);
  static const std::vector<RecordNumber> kNone;
  const std::vector<RecordNumber>& damaged =
      s_.damaged != nullptr ? *s_.damaged : kNone;
  auto next_damaged = damaged.begin();
  const auto damaged_end = damaged.end();
  for (uint64_t n = 1; n <= d.record_count;) {
    const size_t slots = static_cast<size_t>(
        std::min<uint64_t>(per_read, d.record_count - n + 1));
    uint32_t got = 0;
    if (!ReadPlain(d.handle, RecordOffset(d, static_cast<RecordNumber>(n)),
                   buffer.data(), slots * length, &got)) {
      return false;
    }
    // A slot cut short by the end of the file: the file is damaged.
    if (got < slots * length) return Fail(core::kErrInvalidDataFile);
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
      if (scrambled || !direct_) {
        std::memcpy(f_.record, record, data_size);
        if (scrambled) Scramble(f_.record, data_size, d.owner_key);
        record = f_.record;
      }
      // The value goes where its entry will be, when the list has room.
      uint8_t* value = list_count_ < list_capacity_
                           ? list_ + list_count_ * es_ + 4
                           : spare.data();
      if (direct_) {
        BuildFromRecord(record, value);
      } else {
        BuildKeyValue(k_, value);
      }
      if (!nulls && MayBeNull(value) && IsNullKeyValue(k_, value)) continue;
      if (!Take(static_cast<RecordNumber>(n), value)) return false;
    }
  }
  SortList();
  if (!runs_.empty() && list_count_ > 0 && !Spill()) return false;
  return true;
}

bool Rebuild::Take(RecordNumber n, const uint8_t* value) {
  if (list_count_ == list_capacity_) {
    SortList();
    if (!Spill()) return false;
  }
  uint8_t* e = list_ + list_count_ * es_;
  Put32(e, n);
  if (value != e + 4) std::memcpy(e + 4, value, kl_);
  ++list_count_;
  Differ(e + 4);
  if (++entries_ == 0) return Fail(core::kErrInsufficientMemory);  // 2^32
  return true;
}

// Notes the bytes in which a value taken differs from the first one taken,
// a word at a time (the last word overlapping the one before when the key
// is not a multiple of 8 bytes).
void Rebuild::Differ(const uint8_t* value) {
  if (reference_.empty()) {
    reference_.assign(value, value + kl_);
    return;
  }
  const uint8_t* reference = reference_.data();
  if (kl_ < 8) {
    for (size_t i = 0; i < kl_; ++i) differ_tail_[i] |= value[i] ^ reference[i];
    return;
  }
  const size_t words = kl_ / 8;
  for (size_t w = 0; w < words; ++w) {
    differ_words_[w] |= Load64(value + 8 * w) ^ Load64(reference + 8 * w);
  }
  if (kl_ % 8 != 0) {
    differ_last_ |= Load64(value + kl_ - 8) ^ Load64(reference + kl_ - 8);
  }
}

// The bytes noted by Differ since the last call, one per byte of the key
// (nonzero where a value differs from the first), into list_differ_; they
// join differ_, and the prefix every value shares is what differ_ leaves.
void Rebuild::CollectDiffer() {
  list_differ_.assign(kl_, 0);
  uint8_t* d = list_differ_.data();
  if (kl_ < 8) {
    std::memcpy(d, differ_tail_, kl_);
    std::memset(differ_tail_, 0, sizeof differ_tail_);
  } else {
    const size_t words = kl_ / 8;
    std::memcpy(d, differ_words_, 8 * words);
    uint8_t last[8];
    std::memcpy(last, &differ_last_, 8);
    for (size_t i = 0; i < 8; ++i) d[kl_ - 8 + i] |= last[i];
    std::memset(differ_words_, 0, sizeof differ_words_);
    differ_last_ = 0;
  }
  differ_.resize(kl_, 0);
  for (size_t i = 0; i < kl_; ++i) differ_[i] |= d[i];
  common_ = 0;
  while (common_ < kl_ && differ_[common_] == 0) ++common_;
}

// Entries order by key value, then record number; no two are equal. Within
// one list the record numbers rise with the place, so the order is that of
// the key values, equal values in place order.
void Rebuild::SortList() {
  const size_t n = list_count_;
  list_next_ = 0;
  CollectDiffer();
  uint64_t* keys = keys_;
  for (size_t i = 0; i < n; ++i) keys[i] = i;
  SortRange(keys, keys + list_capacity_, n, common_, list_differ_.data());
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
void Rebuild::SortRange(uint64_t* keys, uint64_t* other, size_t n, size_t at,
                        const uint8_t* differs) {
  while (at < kl_ && n > 1) {
    if (n < kFewKeys) {
      const size_t length = kl_ - at;
      std::sort(keys, keys + n, [this, at, length](uint64_t a, uint64_t b) {
        const int c =
            std::memcmp(ListEntry(a) + 4 + at, ListEntry(b) + 4 + at, length);
        return c != 0 ? c < 0 : (a & kPlaceMask) < (b & kPlaceMask);
      });
      return;
    }
    const size_t window = std::min(kWindow, kl_ - at);
    uint8_t differ[kWindow];
    if (differs != nullptr) {
      std::memcpy(differ, differs + at, window);
    } else {
      Differences(keys, n, at, window, differ);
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
    if (at >= kl_) return;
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
void Rebuild::Differences(const uint64_t* keys, size_t n, size_t at,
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
bool Rebuild::Covers(const Round& round, const size_t* vary,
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
void Rebuild::Plan(Round* round, size_t at, size_t window, const size_t* vary,
                   size_t varying, const uint32_t* seen) {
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
bool Rebuild::Pack(const Round& round, uint64_t* keys, size_t n) {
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
void Rebuild::RadixSort(const Round& round, uint64_t* keys, uint64_t* other,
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
bool Rebuild::Spill() {
  if (s_.work == kNoHandle) {
    if (platform::Create(s_.work_path.c_str(), platform::Share::kDenyAll,
                         &s_.work) != 0) {
      s_.work = kNoHandle;
      return FailIo();
    }
  }
  SortedRun run;
  run.offset = work_size_;
  run.unread = run.left = static_cast<uint32_t>(list_count_);
  // Each write takes the fewest whole entries that reach kSpillBytes.
  const size_t per_write = (kSpillBytes + es_ - 1) / es_;
  spill_.resize(per_write * es_);
  const uint64_t* keys = keys_;
  for (size_t i = 0; i < list_count_;) {
    const size_t n = std::min(per_write, list_count_ - i);
    uint8_t* out = spill_.data();
    for (size_t j = 0; j < n; ++j, ++i, out += es_) {
      CopyEntry(out, ListEntry(keys[i]));
    }
    if (!Write(s_.work, work_size_, spill_.data(), n * es_)) return false;
    work_size_ += n * es_;
  }
  runs_.push_back(std::move(run));
  list_count_ = 0;
  list_next_ = 0;
  return true;
}

// Loads the next part of a run into its buffer when the buffer is used up,
// and takes the first words of the run's next entry.
bool Rebuild::LoadRun(size_t run) {
  SortedRun& r = runs_[run];
  if (r.at == r.end) {
    const size_t n = std::min<size_t>(r.unread, r.size / es_);
    uint32_t got = 0;
    if (!ReadPlain(s_.work, r.offset, r.buffer, n * es_, &got)) {
      return false;
    }
    if (n == 0 || got != n * es_) return Fail(kErrInvalidData);
    r.offset += got;
    r.unread -= static_cast<uint32_t>(n);
    r.at = 0;
    r.end = got;
  }
  const uint8_t* e = r.buffer + r.at;
  front_hi_[run] = WordAt(e, common_);
  front_lo_[run] = WordAt(e, common_ + 8);
  return true;
}

// Before, for runs with the same first word: a run with no entry left
// comes after every run with one; else by the rest of the key value, then
// by run, as each run holds smaller record numbers than the runs after it.
bool Rebuild::Tied(size_t a, size_t b) const {
  const SortedRun& x = runs_[a];
  const SortedRun& y = runs_[b];
  if (x.left == 0 || y.left == 0) return y.left == 0 && (x.left != 0 || a < b);
  if (front_lo_[a] != front_lo_[b]) return front_lo_[a] < front_lo_[b];
  if (rest_ > 0) {
    const size_t from = 4 + common_ + 16;
    const int c =
        std::memcmp(x.buffer + x.at + from, y.buffer + y.at + from, rest_);
    if (c != 0) return c < 0;
  }
  return a < b;
}

// The run that wins the matches below a node of the tree; each node keeps
// the run that lost its match.
size_t Rebuild::Play(size_t node) {
  const size_t k = runs_.size();
  if (node >= k) return node - k;
  const size_t a = Play(2 * node), b = Play(2 * node + 1);
  if (Before(a, b)) {
    tree_[node] = b;
    return a;
  }
  tree_[node] = a;
  return b;
}

// Every run's first entry is loaded and the tree played. No two entries
// are equal, so the order taken is the one a pass over every run for the
// smallest front entry gives.
bool Rebuild::StartMerge() {
  const size_t share =
      std::max(es_, kMergeBytes / std::max<size_t>(runs_.size(), 1));
  const size_t bytes = std::max(es_, std::min(kRunBytes, share) / es_ * es_);
  const size_t k = runs_.size();
  // The buffers take the memory of the sort's words when it holds them
  // (the list is spilled, so the words are not needed again).
  uint8_t* memory = reinterpret_cast<uint8_t*>(keys_);
  if (k * bytes > 2 * s_.list_capacity * sizeof(uint64_t)) {
    merge_memory_.resize(k * bytes);
    memory = merge_memory_.data();
  }
  front_hi_.assign(k, UINT64_MAX);
  front_lo_.assign(k, 0);
  for (size_t i = 0; i < k; ++i) {
    runs_[i].buffer = memory + i * bytes;
    runs_[i].size = bytes;
    if (runs_[i].left > 0 && !LoadRun(i)) return false;
  }
  rest_ = kl_ - std::min(kl_, common_ + 16);
  tree_.assign(std::max<size_t>(k, 1), 0);
  if (k > 1) tree_[0] = Play(1);
  taken_ = kNoRun;
  return true;
}

// The next entry in sorted order (entries_ of them are asked for). The
// entry stays in its run's buffer until the next call, which only then
// moves that run on (and may reload its buffer) and plays its matches up
// the tree again.
bool Rebuild::NextSorted(const uint8_t** entry) {
  if (runs_.empty()) {
    *entry = ListEntry(keys_[list_next_++]);
    return true;
  }
  if (taken_ != kNoRun) {
    if (runs_[taken_].left > 0) {
      if (!LoadRun(taken_)) return false;
    } else {
      front_hi_[taken_] = UINT64_MAX;
    }
    size_t winner = taken_;
    for (size_t node = (taken_ + runs_.size()) / 2; node > 0; node /= 2) {
      const size_t other = tree_[node];
      const bool lost = Before(other, winner);
      tree_[node] = lost ? winner : other;
      winner = lost ? other : winner;
    }
    tree_[0] = winner;
    taken_ = kNoRun;
  }
  if (runs_.empty() || runs_[tree_[0]].left == 0) {
    return Fail(kErrInvalidData);
  }
  taken_ = tree_[0];
  SortedRun& best = runs_[taken_];
  *entry = best.buffer + best.at;
  best.at += es_;
  --best.left;
  return true;
}

bool Rebuild::List(const std::string& text) {
  if (!Write(s_.listing, s_.listing_size, text.data(), text.size())) {
    return false;
  }
  s_.listing_size += text.size();
  return true;
}

// Whether two entries have the same key value.
bool Rebuild::SameValue(const uint8_t* a, const uint8_t* b) const {
  const uint8_t* x = a + 4;
  const uint8_t* y = b + 4;
  if (kl_ < 8) return std::memcmp(x, y, kl_) == 0;
  for (size_t i = 0; i + 8 < kl_; i += 8) {
    if (Load64(x + i) != Load64(y + i)) return false;
  }
  return Load64(x + kl_ - 8) == Load64(y + kl_ - 8);
}

// Compares an entry with the previous one and lists equal values.
bool Rebuild::Duplicate(const uint8_t* previous, const uint8_t* entry) {
  const bool equal = previous != nullptr && SameValue(previous, entry);
  if (!equal) {
    in_group_ = false;
    return true;
  }
  s_.duplicates = true;
  if (s_.listing == kNoHandle) {
    if (platform::Create(s_.listing_path.c_str(), platform::Share::kDenyWrite,
                         &s_.listing) != 0) {
      s_.listing = kNoHandle;
      return FailIo();
    }
    s_.listing_size = 0;
    s_.listed_key.clear();
  }
  if (s_.listed_key != key_path_) {
    const bool first = s_.listing_size == 0;
    if (!List(std::string(first ? "" : "\r\n") + kHeading + "\r\n" + key_path_ +
              "\r\n")) {
      return false;
    }
    s_.listed_key = key_path_;
  }
  char line[40];
  std::string text;
  if (!in_group_) {
    std::snprintf(line, sizeof line, "RECORD NUMBER: %lu\r\n",
                  static_cast<unsigned long>(Get32(previous)));
    text = std::string("\r\n") + line;
    in_group_ = true;
  }
  std::snprintf(line, sizeof line, "RECORD NUMBER: %lu\r\n",
                static_cast<unsigned long>(Get32(entry)));
  return List(text + line);
}

// The place in the buffer for node `number`, the nodes before it written
// first when it does not follow them or the buffer is full; null when that
// write fails. The caller fills every byte of the node.
uint8_t* Rebuild::NewNode(uint32_t number) {
  if (nodes_count_ > 0 && (number != nodes_first_ + nodes_count_ ||
                           nodes_count_ == kNodesPerWrite)) {
    if (!FlushNodes()) return nullptr;
  }
  if (nodes_count_ == 0) nodes_first_ = number;
  nodes_.resize(kNodesPerWrite * kNodeSize);
  return nodes_.data() + nodes_count_++ * kNodeSize;
}

// A node's header, and zeros past its count entries.
void Rebuild::CloseNode(uint8_t* node, uint32_t count, uint32_t previous,
                        uint32_t next, uint32_t parent) const {
  node[kNdCount] = static_cast<uint8_t>(count);
  Put32(node + kNdNext, next);
  Put32(node + kNdPrevious, previous);
  Put32(node + kNdParent, parent);
  uint8_t* end = NodeEntry(node, count, es_);
  std::memset(end, 0, static_cast<size_t>(node + kNodeSize - end));
}

bool Rebuild::FlushNodes() {
  if (nodes_count_ == 0) return true;
  if (!Write(key_, uint64_t{nodes_first_} * kNodeSize, nodes_.data(),
             nodes_count_ * kNodeSize)) {
    return false;
  }
  nodes_count_ = 0;
  return true;
}

// Level sizes: ceil(n / c) leaves, then ceil(L / c) per level up to one.
// Node 1 is the root; each level takes the next numbers; leaves come last.
bool Rebuild::WriteLeaves() {
  const uint32_t c = capacity_;
  uint64_t total = 0;
  uint32_t size = (entries_ + c - 1) / c;
  for (;;) {
    level_size_.push_back(size);
    total += size;
    if (size == 1) break;
    size = (size + c - 1) / c;
  }
  if (total > UINT32_MAX) return Fail(core::kErrInsufficientMemory);
  node_count_ = static_cast<uint32_t>(total);
  level_start_.assign(level_size_.size(), 0);
  uint32_t next = 1;
  for (size_t i = level_size_.size(); i-- > 0;) {
    level_start_[i] = next;
    next += level_size_[i];
  }
  if (!runs_.empty() && !StartMerge()) return false;
  const bool check = !k_.is_index && !(attributes_ & kKeyAttrDuplicates);
  const uint32_t leaves = level_size_[0], start = level_start_[0];
  uint32_t remaining = entries_;
  if (leaves > 1) LastsFor(leaves, !runs_.empty(), 0);
  // The entry before the one being placed: in the node being filled, or
  // the last of the leaf before, kept in previous_ (null for the first).
  const uint8_t* previous = nullptr;
  for (uint32_t i = 0; i < leaves; ++i) {
    uint8_t* node = NewNode(start + i);
    if (node == nullptr) return false;
    const uint32_t count = std::min(remaining, c);
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* e = nullptr;
      if (!NextSorted(&e)) return false;
      uint8_t* to = NodeEntry(node, j, es_);
      CopyEntry(to, e);
      if (first_record_ == 0 && i == 0 && j == 0) first_record_ = Get32(e);
      if (check && !Duplicate(previous, to)) return false;
      previous = to;
    }
    remaining -= count;
    last_record_ = Get32(NodeEntry(node, count - 1, es_));
    CloseNode(node, count, i > 0 ? start + i - 1 : 0,
              i + 1 < leaves ? start + i + 1 : 0,
              leaves > 1 ? level_start_[1] + i / c : 0);
    if (leaves > 1) AddLast(node, start + i);
    // The buffer may be written and reused before the next leaf.
    std::memcpy(previous_.data(), previous, es_);
    previous = previous_.data();
  }
  return FlushNodes();
}

// The entry a node gives the level above: its last entry with the pointer
// replaced by the node's number.
void Rebuild::AddLast(const uint8_t* image, uint32_t number) {
  uint8_t* to = lasts_ + lasts_count_++ * es_;
  CopyEntry(to, NodeEntry(image, image[kNdCount] - 1u, es_));
  Put32(to, number);
}

// Where the last entries of a level of `nodes` nodes go: the work list's
// memory when the list is idle and holds them, else lasts_memory_[which].
void Rebuild::LastsFor(uint32_t nodes, bool list_idle, size_t which) {
  const size_t bytes = size_t{nodes} * es_;
  if (list_idle && bytes <= s_.list_bytes) {
    lasts_ = list_;
  } else {
    lasts_memory_[which].resize(bytes);
    lasts_ = lasts_memory_[which].data();
  }
  lasts_count_ = 0;
}

// Each level above from the last entries of the level below, kept as the
// level below was written (so the key file is never read back), c of them
// to a node.
bool Rebuild::WriteLevels() {
  const uint32_t c = capacity_;
  for (size_t level = 0; level + 1 < level_size_.size(); ++level) {
    const uint32_t below = level_size_[level];
    const uint32_t above = level_size_[level + 1];
    const uint32_t above_start = level_start_[level + 1];
    // The level above's own last entries go to the buffer the level below's
    // are not in.
    const uint8_t* below_lasts = lasts_;
    if (above > 1) LastsFor(above, false, (level + 1) % 2);
    for (uint32_t g = 0; g < above; ++g) {
      const uint32_t count = std::min(c, below - g * c);
      uint8_t* node = NewNode(above_start + g);
      if (node == nullptr) return false;
      std::memcpy(NodeEntry(node, 0, es_), below_lasts + size_t{g} * c * es_,
                  size_t{count} * es_);
      CloseNode(node, count, g > 0 ? above_start + g - 1 : 0,
                g + 1 < above ? above_start + g + 1 : 0,
                above > 1 ? level_start_[level + 2] + g / c : 0);
      if (above > 1) AddLast(node, above_start + g);
    }
    if (!FlushNodes()) return false;
  }
  return true;
}

bool Rebuild::WriteHeader() {
  std::vector<uint8_t> block(entries_ == 0 ? 2 * kNodeSize : kNodeSize, 0);
  uint8_t* h = block.data();
  const bool empty = entries_ == 0;
  Put32(h + kKhRoot, 1);
  Put32(h + kKhEntryCount, entries_);
  Put32(h + kKhNodeCount, empty ? 1 : node_count_);
  Put32(h + kKhLastLeaf, empty ? 1 : node_count_);
  Put32(h + kKhLastRecord, last_record_);
  Put32(h + kKhFirstRecord, first_record_);
  Put32(h + kKhReserved, 0);
  h[kKhAttributes] = attributes_;
  h[kKhCapacity] = capacity_;
  h[kKhComponents] = static_cast<uint8_t>(k_.components.size());
  Put16(h + kKhEntrySize, static_cast<uint16_t>(es_));
  Put16(h + kKhDepth, static_cast<uint16_t>(empty ? 1 : level_size_.size()));
  return Write(key_, 0, block.data(), block.size());
}

void Rebuild::Run() {
  g_active = this;
  const bool ok = Start() && Scan() &&
                  (entries_ == 0 || (WriteLeaves() && WriteLevels())) &&
                  WriteHeader();
  if (!ok) Raise();
  // The new key file is complete: close it.
  (void)platform::Close(key_);
  key_ = kNoHandle;
  g_active = nullptr;
  Restore();
  runs_.clear();
  DataFile& d = f_.data;
  d.position_flags &= static_cast<uint8_t>(~kPosCurrent);
  const uint16_t e = detail::OpenKeyFile(f_, k_);
  if (e != 0) core::FatalError(key_path_, e);
  // A sequence in this key finds its entry again in the new tree.
  if (detail::IsSequenceKey(k_)) d.more_flags |= kMoreRefind;
}

uint16_t RunBuild(FileDeclaration& f, KeyDeclaration* only) {
  core::ClearError();
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    detail::InstallEndHooks();  // CloseAll first, so the discard runs before
    core::AtEndOfProgram(&DiscardAtEnd);
  }
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed) {
    (void)OpenForOperation(f, kOpBuild, kText);
  }
  core::ClearError();
  const std::string log = LogFileName(d.path);
  const platform::FileOps& ops = platform::Current().file;
  if (ops.exists(log.c_str()) && !ops.is_directory(log.c_str())) {
    core::FatalError(log, kErrLogoutActive);
  }
  // Every rebuild runs under the change marker, made durable before
  // anything is written, so a stop in any BUILD has the keys rebuilt again
  // at the next OPEN. The data file's header and chain of deleted records
  // are put right against the slots first, whether or not a marker was
  // left behind: the keys are built from the slots, and a header that
  // disagrees with them would leave the file failing its check for ever.
  const bool left_behind = !d.change_marked && ChangeMarkerExists(d.path);
  BeginChange(f);
  LastRepairSlot() = RepairDataFile(f);
  Statement s;
  s.damaged = &LastRepairSlot().damaged;
  s.listing_path = ListingFileName(d.path);
  s.work_path = WorkFileName(d.path);
  g_statement = &s;
  // The one key asked for, or every key (indexes are left alone).
  auto rebuilds = [only](const KeyDeclaration& k) {
    return only != nullptr ? &k == only : !k.is_index;
  };
  for (const KeyDeclaration& k : f.keys) {
    if (rebuilds(k)) {
      s.entry_size = std::max<size_t>(s.entry_size, k.key_length + 4u);
    }
  }
  std::vector<Handle> rebuilt;
  for (KeyDeclaration& k : f.keys) {
    if (!rebuilds(k)) continue;
    Rebuild(f, k, s).Run();
    if (k.descriptor.open) rebuilt.push_back(k.descriptor.handle);
  }
  if (s.work != kNoHandle) {
    (void)platform::Close(s.work);
    s.work = kNoHandle;
    (void)platform::Current().file.remove(s.work_path.c_str());
  }
  g_statement = nullptr;
  if (s.listing != kNoHandle) (void)platform::Close(s.listing);
  // The rebuilt key files are made durable together, through their handles
  // as reopened (a failure is raised naming the key file), before the
  // change ends and before the marker goes.
  detail::Flush(rebuilt.data(), rebuilt.size());
  // A key file made anew, and the work file's removal, are names: durable
  // before the marker goes.
  if (platform::Current().file.sync_folder(d.path.c_str()) != 0) {
    detail::RaiseIo(d.handle, d.path);
  }
  EndChange(f);
  if (only == nullptr) {
    // Every key now matches the data file.
    (void)platform::Current().file.remove(ChangeMarkerName(d.path).c_str());
    d.change_marked = false;
  } else if (left_behind) {
    d.change_marked = false;  // the other keys still need their rebuild
  }
  core::SetError(s.duplicates ? core::kErrDuplicateKey : 0);
  return core::ErrorNumber();
}

}  // namespace

const DataRepair& LastRepair() { return LastRepairSlot(); }

uint16_t Build(FileDeclaration& f) { return RunBuild(f, nullptr); }

uint16_t Build(KeyDeclaration& k) {
  if (k.file == nullptr)
    core::FatalError(kText, core::kErrInvalidRecordDeclaration);
  return RunBuild(*k.file, &k);
}

}  // namespace korvel::files
