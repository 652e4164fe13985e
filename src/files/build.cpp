// BUILD: key files written afresh from the records of the data file.
//
// One key's rebuild runs through these parts, in order (each in a source
// of its own, described in internal.h):
//
//   scan     every live slot's entry (record number, key value) goes to
//            the sorter (build_scan.cpp)
//   sort     the sorter's work list is sorted in memory; a full list is
//            spilled to the work file as one run, and so is the last one
//            when runs exist (build_sort.cpp)
//   merge    with runs, the runs are merged into one sequence
//            (build_merge.cpp)
//   tree     the entries in order fill the leaves, each level above is
//            made from the last entries of the level below, up to the
//            root, and the header block is written last (build_tree.cpp);
//            equal values in a key without duplicates go to the listing
//   reopen   the key file is opened again as OPEN opens it
//
// One work file serves every key of the statement: each key that spills
// writes its runs from the file's start, and the file is deleted when the
// statement's last key is done. When every key of the statement is
// rebuilt, their key files are made durable together (one flush of all
// the reopened handles), and only then does the change end and the change
// marker go: a stop before that leaves the marker, and the next OPEN has
// the keys rebuilt again.
//
// A failure in any part discards the work file and the half-written key
// file and is raised naming the key file; a failed flush at the end is
// raised naming the key file it failed on, the marker left in place. A
// program ended in the middle (a Ctrl-Break answered with Esc) discards
// them too, from an end-of-program hook, so that the next OPEN reports the
// key missing and it is rebuilt.
#include <algorithm>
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

namespace build {

bool Failure::Fail(uint16_t error) {
  code = error;
  io = false;
  return false;
}

bool Failure::FailIo() {
  dos = platform::DosError();
  extended = platform::ExtendedError();
  io = true;
  return false;
}

bool Failure::FailShortWrite() {
  platform::SetDosError(platform::kErrDiskFull, platform::kErrDiskFull);
  return FailIo();
}

bool WriteAll(platform::Handle h, uint64_t offset, const void* bytes, size_t n,
              Failure& failure) {
  uint32_t put = 0;
  if (platform::Current().file.write_at(h, offset, bytes,
                                        static_cast<uint32_t>(n), &put) != 0) {
    return failure.FailIo();
  }
  return put == n || failure.FailShortWrite();
}

// The positional read of an open file copies from a mapping of it, and a
// rebuild that passes once over the data file and the work file would
// leave every page it read resident in this process.
bool ReadPlain(platform::Handle h, uint64_t offset, void* bytes, size_t n,
               uint32_t* got, Failure& failure) {
  const platform::FileOps& ops = platform::Current().file;
  *got = 0;
  uint64_t at = 0;
  if (ops.seek(h, static_cast<int64_t>(offset), platform::Whence::kStart,
               &at) != 0) {
    return failure.FailIo();
  }
  if (ops.read(h, bytes, static_cast<uint32_t>(n), got) != 0) {
    return failure.FailIo();
  }
  return true;
}

}  // namespace build

using platform::Handle;
using platform::kNoHandle;
using values::Get32;

namespace {

constexpr std::string_view kText = "ERROR IN BUILD";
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
  build::WorkFile work;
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
  if (s.work.handle != kNoHandle) {
    (void)ops.close(s.work.handle);
    s.work.handle = kNoHandle;
  }
  if (!s.work.path.empty() && ops.exists(s.work.path.c_str())) {
    (void)ops.remove(s.work.path.c_str());
  }
}

// The duplicate listing of a statement: a heading naming the key file at
// its first pair of equal values, then the record numbers of each group.
// Created (emptied) at the statement's first duplicate only.
class DuplicateListing : public build::EqualValues {
 public:
  DuplicateListing(Statement& s, const std::string& key_path,
                   build::Failure& failure)
      : s_(s), key_path_(key_path), failure_(failure) {}

  bool Equal(const uint8_t* previous, const uint8_t* entry,
             bool opens_group) override {
    s_.duplicates = true;
    if (s_.listing == kNoHandle) {
      if (platform::Create(s_.listing_path.c_str(), platform::Share::kDenyWrite,
                           &s_.listing) != 0) {
        s_.listing = kNoHandle;
        return failure_.FailIo();
      }
      s_.listing_size = 0;
      s_.listed_key.clear();
    }
    if (s_.listed_key != key_path_) {
      const bool first = s_.listing_size == 0;
      if (!List(std::string(first ? "" : "\r\n") + kHeading + "\r\n" +
                key_path_ + "\r\n")) {
        return false;
      }
      s_.listed_key = key_path_;
    }
    char line[40];
    std::string text;
    if (opens_group) {
      std::snprintf(line, sizeof line, "RECORD NUMBER: %lu\r\n",
                    static_cast<unsigned long>(Get32(previous)));
      text = std::string("\r\n") + line;
    }
    std::snprintf(line, sizeof line, "RECORD NUMBER: %lu\r\n",
                  static_cast<unsigned long>(Get32(entry)));
    return List(text + line);
  }

 private:
  bool List(const std::string& text) {
    if (!build::WriteAll(s_.listing, s_.listing_size, text.data(), text.size(),
                         failure_)) {
      return false;
    }
    s_.listing_size += text.size();
    return true;
  }

  Statement& s_;
  const std::string& key_path_;
  build::Failure& failure_;
};

class Rebuild;
Rebuild* g_active = nullptr;  // the rebuild in progress (end hook)

// One key's rebuild: the new key file, the work list's memory, and the
// parts run in order over them.
class Rebuild {
 public:
  Rebuild(FileDeclaration& f, KeyDeclaration& k, Statement& s)
      : f_(f), k_(k), s_(s), entry_size_(k.key_length + 4u) {}

  // Rebuilds the key; a failure is raised.
  void Run();
  // Deletes the work file and the unfinished key file.
  void Discard();

 private:
  bool Start();
  bool WriteKey();
  [[noreturn]] void Raise();
  void Restore();

  FileDeclaration& f_;
  KeyDeclaration& k_;
  Statement& s_;
  const size_t entry_size_;
  uint8_t attributes_ = 0;
  std::string key_path_;
  Handle key_ = kNoHandle;
  Block<uint8_t> saved_record_;
  size_t list_capacity_ = 0;  // entries of the work list for this key
  build::Failure failure_;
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
  if (failure_.io) {
    platform::SetDosError(failure_.dos, failure_.extended);
    detail::RaiseIo(kNoHandle, key_path_);
  }
  core::FatalError(key_path_, failure_.code);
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
    return failure_.FailIo();
  }
  saved_record_ = Allocate<uint8_t>(std::max<size_t>(f_.record_size, 1));
  if (!saved_record_) return failure_.Fail(core::kErrInsufficientMemory);
  std::memcpy(saved_record_.get(), f_.record, f_.record_size);
  // The work list takes what memory gives, up to its limit; the memory of
  // the statement's list serves when it is large enough.
  size_t want = std::min<size_t>(kBuildWorkListLimit,
                                 std::max<uint32_t>(d.record_count, 1));
  if (s_.list_capacity < want || s_.list_bytes < want * entry_size_) {
    const size_t entry_size = std::max(entry_size_, s_.entry_size);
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
    if (want == 0) return failure_.Fail(core::kErrInsufficientMemory);
    s_.list_capacity = want;
    s_.list_bytes = want * entry_size;
  }
  list_capacity_ = std::min(want, s_.list_capacity);
  return true;
}

// Scan, sort, merge and tree, over the statement's memory: the merger's
// run buffers take the sorter's words, and the leaves' last entries the
// work list, once the list is spilled and idle.
bool Rebuild::WriteKey() {
  static const std::vector<RecordNumber> kNone;
  const std::vector<RecordNumber>& damaged =
      s_.damaged != nullptr ? *s_.damaged : kNone;
  uint8_t* list = s_.list.get();
  uint64_t* words = s_.keys.get();
  build::EntrySorter sorter(k_.key_length, list, words, list_capacity_, s_.work,
                            failure_);
  if (!build::ScanSlots(f_, k_, attributes_, damaged, sorter, failure_)) {
    return false;
  }
  const bool spilled = !sorter.runs().empty();
  build::RunMerger merger(k_.key_length, s_.work.handle, sorter.runs(),
                          sorter.common_prefix(), failure_);
  build::EntrySource* source = &sorter;
  if (spilled && sorter.entries() > 0) {
    if (!merger.Start(reinterpret_cast<uint8_t*>(words),
                      2 * s_.list_capacity * sizeof(uint64_t))) {
      return false;
    }
    source = &merger;
  }
  // Equal values are listed for a key that refuses them.
  const bool check = !k_.is_index && !(attributes_ & kKeyAttrDuplicates);
  DuplicateListing listing(s_, key_path_, failure_);
  build::TreeWriter tree(key_, k_.key_length, attributes_,
                         static_cast<uint8_t>(k_.components.size()), failure_);
  return tree.Write(*source, sorter.entries(), check ? &listing : nullptr,
                    spilled ? list : nullptr, s_.list_bytes);
}

void Rebuild::Run() {
  g_active = this;
  const bool ok = Start() && WriteKey();
  if (!ok) Raise();
  // The new key file is complete: close it.
  (void)platform::Close(key_);
  key_ = kNoHandle;
  g_active = nullptr;
  Restore();
  DataFile& d = f_.data;
  d.position_flags &= static_cast<uint8_t>(~kPosCurrent);
  const uint16_t e = detail::OpenKeyFile(f_, k_);
  if (e != 0) core::FatalError(key_path_, e);
  // A sequence in this key finds its entry again in the new tree.
  if (detail::IsSequenceKey(k_)) d.more_flags |= kMoreRefind;
}

uint16_t RunBuild(FileDeclaration& f, KeyDeclaration* only) {
  core::ClearError();
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed) {
    (void)OpenForOperation(f, kOpBuild, kText);
  }
  core::ClearError();
  const std::string log = LogFileName(d.path);
  const platform::FileOps& ops = platform::Current().file;
  if (ops.exists(log.c_str()) && !ops.is_directory(log.c_str())) {
    core::FatalError(log, core::kErrLogoutActive);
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
  s.work.path = WorkFileName(d.path);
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
  if (s.work.handle != kNoHandle) {
    (void)platform::Close(s.work.handle);
    s.work.handle = kNoHandle;
    (void)platform::Current().file.remove(s.work.path.c_str());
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

void detail::DiscardBuildAtEnd() { DiscardAtEnd(); }

uint16_t Build(FileDeclaration& f) { return RunBuild(f, nullptr); }

uint16_t Build(KeyDeclaration& k) {
  if (k.file == nullptr)
    core::FatalError(kText, core::kErrInvalidRecordDeclaration);
  return RunBuild(*k.file, &k);
}

}  // namespace korvel::files
