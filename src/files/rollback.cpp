// ROLLBACK: undoing an unfinished logged transaction from its main log and
// before-image files.
//
// The main log lists the files of the transaction; each data file has a
// before-image file whose entries (saved bytes, then an 8-byte trailer) are
// undone from the newest one back to the bottom trailer. Every entry is
// checked against the file it lies in and the main log before its bytes go
// back, and the before-image file is cut just before the entry once it is
// undone, so a failure leaves the logs describing exactly what remains to
// be undone and the next attempt goes on from there.
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"
#include "values/values.h"

namespace korvel::files {

using platform::Access;
using platform::Handle;
using platform::kNoHandle;
using platform::Share;
using values::Get16;
using values::Get32;
using values::Put16;

namespace {

constexpr std::string_view kText = "ERROR FROM ROLLBACK";
constexpr size_t kCopyPiece = 2048;
constexpr int kLockAttempts = 1000;

// One file of the transaction.
struct Member {
  uint16_t number = 0;
  Handle log = kNoHandle;   // before-image file (its own or its owner's)
  Handle file = kNoHandle;  // the file itself
  bool shares = false;      // entries in the owner's before-image file
  std::string log_path;
};

// A file ROLLBACK opened itself.
struct OwnOpen {
  Handle handle = kNoHandle;
  bool data_file = false;
  bool deny_none = false;  // opened without denying writers
};

bool EndsWithDat(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".DAT") == 0;
}

Handle TableHandle(const std::string& path) {
  for (const OpenFileEntry& e : OpenFiles()) {
    if (e.path == path) return e.handle;
  }
  return kNoHandle;
}

const OpenFileEntry* EntryOf(Handle h) {
  for (const OpenFileEntry& e : OpenFiles()) {
    if (e.handle == h) return &e;
  }
  return nullptr;
}

[[noreturn]] void Unable(std::string_view name) {
  core::FatalError(name, core::kErrUnableToRollback);
}

class Transaction {
 public:
  explicit Transaction(std::string main_log)
      : main_path_(std::move(main_log)) {}
  uint16_t Run();

 private:
  void Join(const uint8_t* record);
  void Undo(const Member& m);
  void Refresh(FileDeclaration& f);
  void ClearMark(Handle h);
  void Register(Handle h, const std::string& path) {
    if (!RegisterFile({h, path, OpenKind::kOther, nullptr, 0, nullptr})) {
      (void)platform::Close(h);
      Unable(path);
    }
  }
  const Member* Find(uint16_t number) const {
    for (const Member& m : members_) {
      if (m.number == number) return &m;
    }
    return nullptr;
  }

  std::string main_path_;
  Handle main_ = kNoHandle;
  std::vector<Member> members_;
  std::vector<OwnOpen> own_;
};

// Step 3 for one main log record: the file and its before-image file.
void Transaction::Join(const uint8_t* record) {
  Member m;
  m.number = Get16(record + kMlFile);
  const uint16_t owner = Get16(record + kMlOwner);
  const std::string path = MainLogPath(record + kMlPath, kLogPathSize);
  if (m.number == 0 || path.empty()) Unable(main_path_);
  m.file = TableHandle(path);
  if (m.file == kNoHandle) {
    OwnOpen own;
    if (platform::Open(path.c_str(), Access::kReadWrite, Share::kDenyWrite,
                       &m.file) != 0) {
      if (platform::Open(path.c_str(), Access::kReadWrite, Share::kDenyNone,
                         &m.file) != 0) {
        Unable(path);
      }
      own.deny_none = true;
    }
    Register(m.file, path);
    own.handle = m.file;
    own.data_file = EndsWithDat(path);
    own_.push_back(own);
  }
  if (owner == 0) {
    m.log_path = LogFileName(path);
    if (platform::Open(m.log_path.c_str(), Access::kReadWrite, Share::kDenyAll,
                       &m.log) != 0) {
      Unable(m.log_path);
    }
    Register(m.log, m.log_path);
  } else {
    const Member* o = Find(owner);
    if (o == nullptr || o->shares) Unable(main_path_);
    m.log = o->log;
    m.log_path = o->log_path;
    m.shares = true;
  }
  members_.push_back(m);
}

// Undoes one before-image file, newest entry first.
void Transaction::Undo(const Member& m) {
  const platform::FileOps& ops = platform::Current().file;
  uint8_t piece[kCopyPiece];  // on the stack: a halt jumps past this frame
  for (;;) {
    uint64_t size = 0;
    if (ops.size(m.log, &size) != 0) Unable(m.log_path);
    uint8_t trailer[kLogTrailerSize];
    uint32_t got = 0;
    if (size < kLogTrailerSize ||
        ops.read_at(m.log, size - kLogTrailerSize, trailer, kLogTrailerSize,
                    &got) != 0 ||
        got != kLogTrailerSize) {
      Unable(m.log_path);
    }
    const uint32_t position = Get32(trailer + kTrPosition);
    const uint16_t length = Get16(trailer + kTrLength);
    const uint16_t number = Get16(trailer + kTrFile);
    if (number == 0) return;  // the bottom: fully undone
    const Member* target = Find(number);
    // The entry must lie above the start and name a file of this log.
    const uint64_t entry = uint64_t{length} + kLogTrailerSize;
    if (target == nullptr || target->log != m.log ||
        size < kLogStartSize + entry) {
      Unable(m.log_path);
    }
    const uint64_t from = size - entry;
    if (length == 0) {
      uint64_t at = 0;
      uint32_t put = 0;
      if (ops.seek(target->file, position, platform::Whence::kStart, &at) !=
              0 ||
          ops.write(target->file, nullptr, 0, &put) != 0) {
        Unable(FileName(target->file, kText));
      }
    } else {
      for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(kCopyPiece),
                                              length - done);
        uint32_t put = 0;
        if (ops.read_at(m.log, from + done, piece, n, &got) != 0 || got != n) {
          Unable(m.log_path);
        }
        if (ops.write_at(target->file, uint64_t{position} + done, piece, n,
                         &put) != 0 ||
            put != n) {
          Unable(FileName(target->file, kText));
        }
        done += n;
      }
    }
    // The entry is undone: cut it off the before-image file.
    uint64_t at = 0;
    uint32_t put = 0;
    if (ops.seek(m.log, from, platform::Whence::kStart, &at) != 0 ||
        ops.write(m.log, nullptr, 0, &put) != 0) {
      Unable(m.log_path);
    }
  }
}

// A declared data file this program has open: its descriptors read again.
void Transaction::Refresh(FileDeclaration& f) {
  DataFile& d = f.data;
  if (d.open_state == kOpenClosed) return;
  uint8_t header[kDataHeaderSize];
  (void)ReadHeader(f, header);
  const uint16_t attributes = d.attributes;
  CopyHeaderFields(header, &d);
  d.attributes = attributes;
  for (KeyDeclaration& k : f.keys) {
    KeyDescriptor& kd = k.descriptor;
    if (!kd.open) continue;
    const uint16_t e = ReadKeyHeader(k);
    if (e != 0) core::FatalError(FileName(kd.handle, kText), e);
    if (kd.root_node < 1 || kd.root_node > kd.node_count ||
        detail::ReadAt(kd.handle, uint64_t{kd.root_node} * kNodeSize,
                       kd.root.data(), kNodeSize) != kNodeSize) {
      core::FatalError(FileName(kd.handle, kText), core::kErrInvalidKeyFile);
    }
    kd.insertion_hint = 0;
    kd.hint_image_valid = false;
  }
  if (Caches().release != nullptr) Caches().release(f);
  d.more_flags |= kMoreRefind;
}

// Clears the lock mark of a data file ROLLBACK opened itself, under the
// header lock. A protected file keeps its mark: its header checksum cannot
// be rewritten without its owner key, and OPEN clears the mark of a locked
// file without a before-image file, checksum and all.
void Transaction::ClearMark(Handle h) {
  const platform::FileOps& ops = platform::Current().file;
  uint8_t word[2];
  uint32_t got = 0;
  if (ops.read_at(h, kHdrAttributes, word, 2, &got) != 0 || got != 2) return;
  const uint16_t attributes = Get16(word);
  if (attributes & kAttrProtected) return;
  Put16(word, static_cast<uint16_t>(attributes & ~kAttrLocked));
  for (int i = 0; i < kLockAttempts; ++i) {
    if (ops.lock(h, 0, 1) != 0) continue;
    uint32_t put = 0;
    (void)ops.write_at(h, kHdrAttributes, word, 2, &put);
    (void)ops.unlock(h, 0, 1);
    return;
  }
}

uint16_t Transaction::Run() {
  core::ClearError();
  const platform::FileOps& ops = platform::Current().file;
  if (!ops.exists(main_path_.c_str()) || ops.is_directory(main_path_.c_str())) {
    return 0;
  }
  if (platform::Open(main_path_.c_str(), Access::kReadWrite, Share::kDenyAll,
                     &main_) != 0) {
    core::SetError(core::kErrLogoutActive);
    return core::kErrLogoutActive;
  }
  Register(main_, main_path_);
  uint8_t record[kMainLogRecordSize];
  for (uint64_t at = 0;; at += kMainLogRecordSize) {
    uint32_t got = 0;
    if (ops.read_at(main_, at, record, kMainLogRecordSize, &got) != 0) {
      Unable(main_path_);
    }
    if (got < kMainLogRecordSize) break;
    Join(record);
  }
  for (const Member& m : members_) {
    if (m.shares) continue;
    const OpenFileEntry* e = EntryOf(m.file);
    if (e == nullptr) Unable(kText);
    if (e->kind == OpenKind::kData && e->owner != nullptr) {
      e->owner->data.operation = kOpRollback;
    }
  }
  for (const Member& m : members_) {
    if (m.shares) continue;
    Undo(m);
    const OpenFileEntry* e = EntryOf(m.file);
    if (e != nullptr && e->kind == OpenKind::kData && e->owner != nullptr) {
      Refresh(*e->owner);
    }
  }
  for (const OwnOpen& own : own_) {
    if (own.data_file) ClearMark(own.handle);
    if (!UnregisterFile(own.handle)) Unable(kText);
    (void)platform::Close(own.handle);
  }
  (void)UnregisterFile(main_);
  (void)platform::Close(main_);
  (void)ops.remove(main_path_.c_str());
  for (const Member& m : members_) {
    if (m.shares) continue;
    (void)UnregisterFile(m.log);
    (void)platform::Close(m.log);
    (void)ops.remove(m.log_path.c_str());
  }
  members_.clear();
  return core::ErrorNumber();
}

}  // namespace

std::string MainLogPath(const uint8_t* start, size_t size) {
  const size_t n = std::min(size, kLogPathSize);
  const void* zero = std::memchr(start, 0, n);
  const size_t length =
      zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : n;
  return std::string(reinterpret_cast<const char*>(start), length);
}

uint16_t Rollback(const std::string& main_log_path) {
  return Transaction(main_log_path).Run();
}

}  // namespace korvel::files
