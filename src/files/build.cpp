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
// A failure in any phase discards the work file and the half-written key
// file and is raised naming the key file. A program ended in the middle (a
// Ctrl-Break answered with Esc) discards them too, from an end-of-program
// hook, so that the next OPEN reports the key missing and it is rebuilt.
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

// The state one BUILD statement shares between its keys: the listing and
// the duplicates-found flag.
struct Statement {
  Handle listing = kNoHandle;
  std::string listing_path;
  uint64_t listing_size = 0;
  std::string listed_key;  // key file named by the last heading
  bool duplicates = false;
};

// A sorted run in the work file, read through a buffer while merging.
struct SortedRun {
  uint64_t offset = 0;  // next entry not yet in the buffer
  uint32_t unread = 0;  // entries not yet in the buffer
  uint32_t left = 0;    // entries not yet taken
  std::vector<uint8_t> buffer;
  size_t at = 0, end = 0;   // taken and loaded bytes of the buffer
  uint64_t hi = 0, lo = 0;  // the sort key of the next entry
};

// One entry of the work list as the sort sees it: 16 bytes of the entry's
// sort key (key value, then the record number high byte first) from past
// the prefix all entries share, and the entry's place in the list. Most
// comparisons end on the two words; equal words go to the entries.
struct SortItem {
  uint64_t hi, lo;
  uint32_t index;
};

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
  // Closes and deletes the work file and the unfinished key file.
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
  void Narrow(const uint8_t* value);
  void SortKeyOf(const uint8_t* entry, uint64_t* hi, uint64_t* lo) const;
  bool Start();
  bool Scan();
  bool Take(RecordNumber n, const uint8_t* value);
  void SortList();
  bool Spill();
  bool StartMerge();
  bool LoadRun(SortedRun& r);
  void SiftDown();
  bool After(const SortedRun& a, const SortedRun& b) const;
  // The heap's order: a run whose next entry comes later sits lower.
  auto HeapOrder() {
    return [this](size_t a, size_t b) { return After(runs_[a], runs_[b]); };
  }
  bool NextSorted(const uint8_t** entry);
  bool Duplicate(const uint8_t* entry);
  bool List(const std::string& text);
  bool WriteLeaves();
  bool WriteLevels();
  bool PutNode(uint32_t number, const uint8_t* image);
  bool FlushNodes();
  void AddLast(const uint8_t* image, uint32_t number);
  bool WriteHeader();
  void Restore();

  FileDeclaration& f_;
  KeyDeclaration& k_;
  Statement& s_;
  const size_t kl_, es_;
  const uint8_t capacity_;
  uint8_t attributes_ = 0;
  std::string key_path_, work_path_;
  Handle key_ = kNoHandle, work_ = kNoHandle;
  Block<uint8_t> saved_record_;
  // The work list: entries end to end, and their order after sorting.
  Block<uint8_t> list_;
  Block<uint32_t> order_;
  Block<SortItem> items_;
  // The bytes every entry taken so far shares with the first one, from
  // the start of the key value: sorting and merging compare past them.
  std::vector<uint8_t> reference_;
  size_t common_ = 0;
  size_t list_capacity_ = 0, list_count_ = 0, list_next_ = 0;
  std::vector<SortedRun> runs_;
  static constexpr size_t kNoRun = SIZE_MAX;
  std::vector<size_t> heap_;  // runs with entries left, smallest on top
  size_t taken_ = kNoRun;     // the run the last merged entry came from
  uint64_t work_size_ = 0;
  // The tree.
  uint32_t entries_ = 0;
  std::vector<uint32_t> level_size_, level_start_;  // leaves first
  uint32_t node_count_ = 0;
  RecordNumber first_record_ = 0, last_record_ = 0;
  std::vector<uint8_t> nodes_;  // nodes waiting to be written
  uint32_t nodes_first_ = 0;
  size_t nodes_count_ = 0;
  // The last entry of every node of the level just written, in node order:
  // the entries of the level above.
  std::vector<uint8_t> lasts_;
  // Duplicates: the previous entry and whether it opened a group.
  std::vector<uint8_t> previous_;
  bool have_previous_ = false, in_group_ = false;
  // The failure.
  uint16_t code_ = 0, dos_ = 0, extended_ = 0;
  bool io_ = false;
};

void DiscardAtEnd() {
  if (g_active != nullptr) g_active->Discard();
  g_active = nullptr;
}

void Rebuild::Discard() {
  const platform::FileOps& ops = platform::Current().file;
  if (work_ != kNoHandle) {
    (void)ops.close(work_);
    work_ = kNoHandle;
  }
  if (!work_path_.empty() && ops.exists(work_path_.c_str())) {
    (void)ops.remove(work_path_.c_str());
  }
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
  work_path_ = WorkFileName(d.path);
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
  // The work list takes what memory gives, up to its limit.
  size_t want = std::min<size_t>(kBuildWorkListLimit,
                                 std::max<uint32_t>(d.record_count, 1));
  while (want > 0) {
    list_ = Allocate<uint8_t>(want * es_);
    order_ = Allocate<uint32_t>(want);
    items_ = Allocate<SortItem>(2 * want);  // the items and a second copy
    if (list_ && order_ && items_) break;
    list_.reset();
    order_.reset();
    items_.reset();
    want /= 2;
  }
  if (want == 0) return Fail(core::kErrInsufficientMemory);
  list_capacity_ = want;
  previous_.resize(es_);
  return true;
}

bool Rebuild::Scan() {
  DataFile& d = f_.data;
  const size_t length = d.record_length;
  const size_t data_size = length - kPrefixSize;
  const size_t per_read = std::max<size_t>(1, kScanBytes / length);
  std::vector<uint8_t> buffer(per_read * length);
  std::vector<uint8_t> value(kl_);
  const bool nulls = (attributes_ & kKeyAttrNulls) != 0;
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
      std::memcpy(f_.record, slot + kPrefixSize, data_size);
      if (d.attributes & kAttrEncrypted) {
        Scramble(f_.record, data_size, d.owner_key);
      }
      BuildKeyValue(k_, value.data());
      if (!nulls && IsNullKeyValue(k_, value.data())) continue;
      if (!Take(static_cast<RecordNumber>(n), value.data())) return false;
    }
  }
  SortList();
  if (work_ != kNoHandle && list_count_ > 0 && !Spill()) return false;
  return true;
}

bool Rebuild::Take(RecordNumber n, const uint8_t* value) {
  if (list_count_ == list_capacity_) {
    SortList();
    if (!Spill()) return false;
  }
  uint8_t* e = list_.get() + list_count_ * es_;
  Put32(e, n);
  std::memcpy(e + 4, value, kl_);
  ++list_count_;
  Narrow(value);
  if (++entries_ == 0) return Fail(core::kErrInsufficientMemory);  // 2^32
  return true;
}

// Shortens the prefix every key value shares to what this one shares too.
void Rebuild::Narrow(const uint8_t* value) {
  if (reference_.empty()) {
    reference_.assign(value, value + kl_);
    common_ = kl_;
    return;
  }
  size_t i = 0;
  while (i < common_ && value[i] == reference_[i]) ++i;
  common_ = i;
}

// The 16 bytes of an entry's sort key from past the shared prefix, as two
// words that compare as the bytes do; bytes past the key read as zeros.
void Rebuild::SortKeyOf(const uint8_t* entry, uint64_t* hi,
                        uint64_t* lo) const {
  if (common_ + 16 <= kl_) {
    *hi = Big64(entry + 4 + common_);
    *lo = Big64(entry + 12 + common_);
    return;
  }
  // The key's end is within the 16 bytes: the record number follows it.
  uint8_t bytes[16 + 4 + 16] = {};
  const size_t tail = kl_ - common_;
  std::memcpy(bytes, entry + 4 + common_, tail);
  const uint32_t number = Get32(entry);
  for (size_t i = 0; i < 4; ++i) {
    bytes[tail + i] = static_cast<uint8_t>(number >> (8 * (3 - i)));
  }
  *hi = Big64(bytes);
  *lo = Big64(bytes + 8);
}

// Entries order by key value, then record number; no two are equal. The
// items are put in order of their first word by a radix sort, a byte at a
// time from the lowest (bytes all items share are passed over), and each
// group with an equal first word is then sorted by the rest of the key.
void Rebuild::SortList() {
  const uint8_t* base = list_.get();
  const size_t es = es_, kl = kl_, n = list_count_;
  const size_t from = std::min(kl_, common_ + 16);
  SortItem* items = items_.get();
  SortItem* other = items + list_capacity_;
  std::vector<uint32_t> counts(8 * 256, 0);
  for (size_t i = 0; i < n; ++i) {
    SortItem& it = items[i];
    it.index = static_cast<uint32_t>(i);
    SortKeyOf(base + i * es, &it.hi, &it.lo);
    for (size_t b = 0; b < 8; ++b)
      ++counts[b * 256 + ((it.hi >> (8 * b)) & 0xff)];
  }
  for (size_t b = 0; b < 8; ++b) {
    uint32_t* count = counts.data() + b * 256;
    if (n == 0 || count[(items[0].hi >> (8 * b)) & 0xff] == n) continue;
    uint32_t at = 0;
    for (size_t v = 0; v < 256; ++v) {
      const uint32_t c = count[v];
      count[v] = at;
      at += c;
    }
    for (size_t i = 0; i < n; ++i) {
      other[count[(items[i].hi >> (8 * b)) & 0xff]++] = items[i];
    }
    std::swap(items, other);
  }
  auto rest = [base, es, kl, from](const SortItem& a, const SortItem& b) {
    if (a.lo != b.lo) return a.lo < b.lo;
    const uint8_t* ea = base + a.index * es;
    const uint8_t* eb = base + b.index * es;
    const int c = std::memcmp(ea + 4 + from, eb + 4 + from, kl - from);
    if (c != 0) return c < 0;
    return Get32(ea) < Get32(eb);
  };
  uint32_t* order = order_.get();
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && items[j].hi == items[i].hi) ++j;
    if (j - i > 1) std::sort(items + i, items + j, rest);
    for (; i < j; ++i) order[i] = items[i].index;
  }
  list_next_ = 0;
}

// Appends the sorted list to the work file as one run and empties it.
bool Rebuild::Spill() {
  if (work_ == kNoHandle) {
    if (platform::Create(work_path_.c_str(), platform::Share::kDenyAll,
                         &work_) != 0) {
      work_ = kNoHandle;
      return FailIo();
    }
    work_size_ = 0;
  }
  SortedRun run;
  run.offset = work_size_;
  run.unread = run.left = static_cast<uint32_t>(list_count_);
  std::vector<uint8_t> out;
  out.reserve(kSpillBytes + es_);
  for (size_t i = 0; i < list_count_; ++i) {
    const uint8_t* e = list_.get() + order_[i] * es_;
    out.insert(out.end(), e, e + es_);
    if (out.size() >= kSpillBytes || i + 1 == list_count_) {
      if (!Write(work_, work_size_, out.data(), out.size())) return false;
      work_size_ += out.size();
      out.clear();
    }
  }
  runs_.push_back(std::move(run));
  list_count_ = 0;
  list_next_ = 0;
  return true;
}

// Loads the next part of a run into its buffer when the buffer is used up,
// and takes the sort key of the run's next entry.
bool Rebuild::LoadRun(SortedRun& r) {
  if (r.at == r.end) {
    const size_t n = std::min<size_t>(r.unread, r.buffer.size() / es_);
    uint32_t got = 0;
    if (!ReadPlain(work_, r.offset, r.buffer.data(), n * es_, &got)) {
      return false;
    }
    if (n == 0 || got != n * es_) return Fail(kErrInvalidData);
    r.offset += got;
    r.unread -= static_cast<uint32_t>(n);
    r.at = 0;
    r.end = got;
  }
  SortKeyOf(r.buffer.data() + r.at, &r.hi, &r.lo);
  return true;
}

// Whether run a's next entry comes after run b's.
bool Rebuild::After(const SortedRun& a, const SortedRun& b) const {
  if (a.hi != b.hi) return a.hi > b.hi;
  if (a.lo != b.lo) return a.lo > b.lo;
  const uint8_t* ea = a.buffer.data() + a.at;
  const uint8_t* eb = b.buffer.data() + b.at;
  const int c = std::memcmp(ea + 4, eb + 4, kl_);
  return c > 0 || (c == 0 && Get32(ea) > Get32(eb));
}

// The runs' first entries go into a heap with the smallest on top. No two
// entries are equal, so the order taken is the one a pass over every run
// for the smallest front entry gives.
bool Rebuild::StartMerge() {
  const size_t share =
      std::max(es_, kMergeBytes / std::max<size_t>(runs_.size(), 1));
  const size_t bytes = std::max(es_, std::min(kRunBytes, share) / es_ * es_);
  heap_.clear();
  for (size_t i = 0; i < runs_.size(); ++i) {
    SortedRun& r = runs_[i];
    r.buffer.resize(bytes);
    if (r.left == 0) continue;
    if (!LoadRun(r)) return false;
    heap_.push_back(i);
  }
  std::make_heap(heap_.begin(), heap_.end(), HeapOrder());
  taken_ = kNoRun;
  return true;
}

// Moves the run on top of the heap down to its place.
void Rebuild::SiftDown() {
  const size_t n = heap_.size();
  size_t at = 0;
  const size_t run = n > 0 ? heap_[0] : 0;
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && After(runs_[heap_[child]], runs_[heap_[child + 1]])) {
      ++child;
    }
    if (!After(runs_[run], runs_[heap_[child]])) break;
    heap_[at] = heap_[child];
    at = child;
  }
  if (n > 0) heap_[at] = run;
}

// The next entry in sorted order (entries_ of them are asked for). The
// entry stays in its run's buffer until the next call, which only then
// moves that run on (and may reload its buffer).
bool Rebuild::NextSorted(const uint8_t** entry) {
  if (work_ == kNoHandle) {
    *entry = list_.get() + order_[list_next_++] * es_;
    return true;
  }
  if (taken_ != kNoRun) {
    SortedRun& r = runs_[taken_];
    taken_ = kNoRun;
    if (r.left == 0) {
      heap_.front() = heap_.back();
      heap_.pop_back();
    } else if (!LoadRun(r)) {
      return false;
    }
    SiftDown();
  }
  if (heap_.empty()) return Fail(kErrInvalidData);
  taken_ = heap_.front();
  SortedRun& best = runs_[taken_];
  *entry = best.buffer.data() + best.at;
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

// Compares an entry with the previous one and lists equal values.
bool Rebuild::Duplicate(const uint8_t* entry) {
  const bool equal =
      have_previous_ && std::memcmp(previous_.data() + 4, entry + 4, kl_) == 0;
  const RecordNumber earlier = Get32(previous_.data());
  std::memcpy(previous_.data(), entry, es_);
  have_previous_ = true;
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
                  static_cast<unsigned long>(earlier));
    text = std::string("\r\n") + line;
    in_group_ = true;
  }
  std::snprintf(line, sizeof line, "RECORD NUMBER: %lu\r\n",
                static_cast<unsigned long>(Get32(entry)));
  return List(text + line);
}

bool Rebuild::PutNode(uint32_t number, const uint8_t* image) {
  if (nodes_count_ > 0 && (number != nodes_first_ + nodes_count_ ||
                           nodes_count_ == kNodesPerWrite)) {
    if (!FlushNodes()) return false;
  }
  if (nodes_count_ == 0) nodes_first_ = number;
  nodes_.insert(nodes_.end(), image, image + kNodeSize);
  ++nodes_count_;
  return true;
}

bool Rebuild::FlushNodes() {
  if (nodes_count_ == 0) return true;
  if (!Write(key_, uint64_t{nodes_first_} * kNodeSize, nodes_.data(),
             nodes_.size())) {
    return false;
  }
  nodes_.clear();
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
  if (work_ != kNoHandle && !StartMerge()) return false;
  const bool check = !k_.is_index && !(attributes_ & kKeyAttrDuplicates);
  const uint32_t leaves = level_size_[0], start = level_start_[0];
  NodeImage image;
  uint32_t remaining = entries_;
  if (leaves > 1) lasts_.reserve(size_t{leaves} * es_);
  for (uint32_t i = 0; i < leaves; ++i) {
    image.fill(0);
    const uint32_t count = std::min(remaining, c);
    for (uint32_t j = 0; j < count; ++j) {
      const uint8_t* e = nullptr;
      if (!NextSorted(&e)) return false;
      std::memcpy(NodeEntry(image.data(), j, es_), e, es_);
      if (first_record_ == 0 && i == 0 && j == 0) first_record_ = Get32(e);
      last_record_ = Get32(e);
      if (check && !Duplicate(e)) return false;
    }
    remaining -= count;
    image[kNdCount] = static_cast<uint8_t>(count);
    Put32(image.data() + kNdNext, i + 1 < leaves ? start + i + 1 : 0);
    Put32(image.data() + kNdPrevious, i > 0 ? start + i - 1 : 0);
    Put32(image.data() + kNdParent, leaves > 1 ? level_start_[1] + i / c : 0);
    if (!PutNode(start + i, image.data())) return false;
    if (leaves > 1) AddLast(image.data(), start + i);
  }
  return FlushNodes();
}

// The entry a node gives the level above: its last entry with the pointer
// replaced by the node's number.
void Rebuild::AddLast(const uint8_t* image, uint32_t number) {
  const uint8_t* last = NodeEntry(image, image[kNdCount] - 1u, es_);
  const size_t at = lasts_.size();
  lasts_.insert(lasts_.end(), last, last + es_);
  Put32(lasts_.data() + at, number);
}

// Each level above from the last entries of the level below, kept as the
// level below was written (so the key file is never read back), c of them
// to a node.
bool Rebuild::WriteLevels() {
  const uint32_t c = capacity_;
  NodeImage image;
  std::vector<uint8_t> below_lasts;
  for (size_t level = 0; level + 1 < level_size_.size(); ++level) {
    const uint32_t below = level_size_[level];
    const uint32_t above = level_size_[level + 1];
    const uint32_t above_start = level_start_[level + 1];
    below_lasts.swap(lasts_);
    lasts_.clear();
    for (uint32_t g = 0; g < above; ++g) {
      const uint32_t count = std::min(c, below - g * c);
      image.fill(0);
      std::memcpy(NodeEntry(image.data(), 0, es_),
                  below_lasts.data() + size_t{g} * c * es_,
                  size_t{count} * es_);
      image[kNdCount] = static_cast<uint8_t>(count);
      Put32(image.data() + kNdNext, g + 1 < above ? above_start + g + 1 : 0);
      Put32(image.data() + kNdPrevious, g > 0 ? above_start + g - 1 : 0);
      Put32(image.data() + kNdParent,
            above > 1 ? level_start_[level + 2] + g / c : 0);
      if (!PutNode(above_start + g, image.data())) return false;
      if (above > 1) AddLast(image.data(), above_start + g);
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
  if (!Write(key_, 0, block.data(), block.size())) return false;
  if (platform::Current().file.flush(key_) != 0) return FailIo();
  return true;
}

void Rebuild::Run() {
  g_active = this;
  const bool ok = Start() && Scan() &&
                  (entries_ == 0 || (WriteLeaves() && WriteLevels())) &&
                  WriteHeader();
  if (!ok) Raise();
  // The new key file is complete: close it, drop the work file.
  (void)platform::Close(key_);
  key_ = kNoHandle;
  if (work_ != kNoHandle) {
    (void)platform::Close(work_);
    work_ = kNoHandle;
    (void)platform::Current().file.remove(work_path_.c_str());
  }
  g_active = nullptr;
  Restore();
  list_.reset();
  order_.reset();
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
  // A marker left by a stop in mid-change: the data file's header and
  // chain of deleted records are put right first. While the keys are
  // rewritten the marker stays, so a stop in the rebuild rebuilds again.
  const bool left_behind = !d.change_marked && ChangeMarkerExists(d.path);
  if (left_behind && only == nullptr) (void)RepairDataFile(f);
  BeginChange(f);
  Statement s;
  s.listing_path = ListingFileName(d.path);
  for (KeyDeclaration& k : f.keys) {
    if (only != nullptr ? &k != only : k.is_index) continue;
    Rebuild(f, k, s).Run();
  }
  if (s.listing != kNoHandle) (void)platform::Close(s.listing);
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

uint16_t Build(FileDeclaration& f) { return RunBuild(f, nullptr); }

uint16_t Build(KeyDeclaration& k) {
  if (k.file == nullptr)
    core::FatalError(kText, core::kErrInvalidRecordDeclaration);
  return RunBuild(*k.file, &k);
}

}  // namespace korvel::files
