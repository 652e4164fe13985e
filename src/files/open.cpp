// OPEN, CREATE, CLOSE and the primitives of the data file header, records
// and key file headers.
//
// The opening procedure runs its steps in a fixed order; an error of a step
// is either reported (error register, OPEN returns) or raised (the program
// halts naming the file). Reported errors become raised ones when the
// procedure runs for another operation than OPEN (an implicit open). Every
// error after the data file is open closes what was opened, so a failed
// OPEN leaves the file closed.
#include <algorithm>
#include <cctype>
#include <cstring>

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
using values::Put32;

namespace {

constexpr uint32_t kLockWaitMs = 1000;

// A null name gives an empty string, which BuildFileName refuses. At most 255 bytes are taken.
std::string NameText(const FileDeclaration& f) {
  std::string name;
  if (f.name != nullptr) {
    name.assign(reinterpret_cast<const char*>(f.name),
                std::min<size_t>(f.name_length, 255));
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool ValidNameChar(unsigned char c) {
  // This test also keeps a zero byte away from strchr, which would match it with the terminator of
  // the list.
  if (c < 0x20 || c == ' ') return false;
  // Slashes are missing from the list because BuildFileName passes over them first. The colon is
  // in it, so the one after a drive letter is the only one accepted.
  return std::strchr("\"*+,:;<=>?[]|", c) == nullptr;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper((unsigned char)c));
  return out;
}

// True for the extensions the engine keeps for its own files.
bool ReservedExtension(std::string_view ext) {
  // The comparison is exact, so the caller passes the extension in upper case and with its dot.
  if (ext == ".MEM" || ext == ".M00" || ext == ".LOG" || ext == ".T00") {
    return true;
  }
  // .K01 and .I25 are reserved; .K00 is not, since the last digit must be 1 to 9.
  return ext.size() == 4 && (ext[1] == 'K' || ext[1] == 'I') &&
         std::isdigit(static_cast<unsigned char>(ext[2])) && ext[3] >= '1' &&
         ext[3] <= '9';
}

// Closes a handle and removes it from the table (if it is there).
void CloseHandle(Handle& h) {
  if (h == kNoHandle) return;
  (void)UnregisterFile(h);
  (void)platform::Close(h);
  h = kNoHandle;
}

// Also drops the changed mark, so a later FlushFile passes this key over. Data that must reach the
// disk has to be flushed before.
void CloseKeyFile(KeyDeclaration& k) {
  CloseHandle(k.descriptor.handle);
  k.descriptor.open = 0;
  k.descriptor.changed = false;
}

// Closes everything the opening procedure opened so far.
void CloseOpened(FileDeclaration& f) {
  for (KeyDeclaration& k : f.keys) {
    // Either sign is enough: ReadKeyHeader can clear open while the handle is still set.
    if (k.descriptor.open || k.descriptor.handle != kNoHandle) CloseKeyFile(k);
  }
  if (f.memo) CloseHandle(f.memo->handle);
  CloseHandle(f.data.handle);
  f.data.open_state = kOpenClosed;
}

// Scrambles and checksums a plain header in place for writing.
void SealHeader(const FileDeclaration& f, uint8_t* h) {
  // ReadHeader takes a nonzero value here for a lock, so a written header carries zero.
  Put32(h + kHdrReserved, 0);
  Put16(h + kHdrChecksum, 0);
  if (f.data.attributes & kAttrProtected) {
    // The checksum is taken over the plain header and then scrambled with it; ReadHeader undoes
    // the steps in reverse. The first 4 bytes stay plain, because the signature and attributes are
    // tested before unscrambling.
    Put16(h + kHdrChecksum, HeaderChecksum(h));
    Scramble(h + 4, kDataHeaderSize - 4, f.data.owner_key);
  }
}

uint16_t DeriveOwnerKey(const FileDeclaration& f) {
  if (f.owner == nullptr) return OwnerKey(nullptr, 0);
  return OwnerKey(f.owner, f.owner_length);
}

class Opener {
 public:
  Opener(FileDeclaration& f, Operation code, std::string_view text)
      : f_(f), code_(code), text_(text) {}

  uint16_t Run();

 private:
  // A step's error marked reported: the register with OPEN, else raised.
  uint16_t Report(uint16_t e, std::string_view name) {
    if (code_ == kOpOpen) {
      core::SetError(e);
      return e;
    }
    core::FatalError(name.empty() ? text_ : name, e);
  }
  [[noreturn]] void RaiseClosing(uint16_t e, std::string_view name) {
    CloseOpened(f_);
    core::FatalError(name, e);
  }
  // Stops the procedure with a reported error.
  bool Stop(uint16_t e, std::string_view name) {
    result_ = Report(e, name);
    return false;
  }
  void HandleLock(uint8_t* header);

  [[nodiscard]] bool CheckNotOpen();
  void CheckRecord();
  [[nodiscard]] bool MakePath();
  [[nodiscard]] bool OpenDataFile();
  [[nodiscard]] bool CheckHeader();
  void TakeHeader();
  void CheckFieldDescriptors();
  [[nodiscard]] bool OpenMemo();
  void CheckKeyDescriptors();
  [[nodiscard]] bool OpenKeys();
  void MarkOpen();
  void FollowCreateAttribute();

  FileDeclaration& f_;
  Operation code_;
  std::string_view text_;
  std::string path_;
  bool read_only_ = false;
  uint8_t header_[kDataHeaderSize] = {};
  uint16_t declared_attributes_ = 0;  // the declaration's, before the header's
  uint64_t offset_ = 0;               // the key descriptors' offset
  uint16_t result_ = 0;               // the reported error that stopped it
};

void Opener::HandleLock(uint8_t* header) {
  DataFile& d = f_.data;
  for (;;) {
    if (code_ == kOpOpen) {
      // A lock found by OPEN was left by a program that stopped: roll its
      // transaction back (when a main log is there) and clear the lock.
      const std::string log = LogFileName(path_);
      const platform::FileOps& ops = platform::Current().file;
      bool recover = true;
      if (ops.exists(log.c_str()) && !ops.is_directory(log.c_str())) {
        Handle lh = kNoHandle;
        if (ops.open(log.c_str(), Access::kRead, Share::kDenyAll, &lh) != 0) {
          recover = false;  // another program is logging: wait for it
        } else {
          uint8_t first[kLogPathSize + 2] = {};
          const uint32_t got = detail::ReadAt(lh, 0, first, sizeof first);
          (void)ops.close(lh);
          // A main log in use (59) is waited for like the lock itself.
          recover =
              Rollback(MainLogPath(first + kLogPathOffset,
                                   std::min<size_t>(got, kLogPathSize))) !=
              core::kErrLogoutActive;
          core::ClearError();
          // The undo may have put back an older header: read it again.
          if (recover) (void)ReadHeader(f_, header);
        }
      }
      if (recover) {
        Put16(header + kHdrAttributes,
              static_cast<uint16_t>(Get16(header + kHdrAttributes) &
                                    ~kAttrLocked));
        uint8_t out[kDataHeaderSize];
        std::memcpy(out, header, kDataHeaderSize);
        SealHeader(f_, out);
        detail::WriteAt(d.handle, 0, out, kDataHeaderSize);
        detail::Flush(&d.handle, 1);
        return;
      }
    }
    if (GetFileHooks().wait_check != nullptr) GetFileHooks().wait_check();
    platform::Current().clock.sleep_ms(kLockWaitMs);
    if (ReadHeader(f_, header)) return;
  }
}

// The opening procedure, step by step; a step that returns false has
// stopped it with a reported error (result_), the others raise.
uint16_t Opener::Run() {
  core::ClearError();
  if (!CheckNotOpen()) return result_;
  CheckRecord();
  if (!MakePath() || !OpenDataFile() || !CheckHeader()) return result_;
  TakeHeader();
  CheckFieldDescriptors();
  if (!OpenMemo()) return result_;
  CheckKeyDescriptors();
  if (!OpenKeys()) return result_;
  MarkOpen();
  FollowCreateAttribute();
  return core::ErrorNumber();
}

// A file already open is reported.
bool Opener::CheckNotOpen() {
  if (f_.data.open_state != kOpenClosed) {
    return Stop(core::kErrFileAlreadyOpen, "");
  }
  return true;
}

// The record variable must be declared, and a group.
void Opener::CheckRecord() {
  if (!f_.record_declared) {
    core::FatalError(text_, core::kErrInvalidRecordDeclaration);
  }
  if (!f_.record_is_group || f_.record == nullptr) {
    core::FatalError(text_, core::kInternalOpenBadBlock);
  }
}

// The full path from the name variable.
bool Opener::MakePath() {
  const uint16_t e = BuildFileName(NameText(f_), &path_);
  if (e == core::kErrInvalidFileExtension) core::FatalError(text_, e);
  if (e != 0) return Stop(e, "");
  return true;
}

// Opens the data file (read-only on the second attempt), derives the owner
// key and registers the file.
bool Opener::OpenDataFile() {
  DataFile& d = f_.data;
  Handle h = kNoHandle;
  if (platform::Open(path_.c_str(), Access::kReadWrite, Share::kDenyWrite,
                     &h) != 0) {
    if (platform::Open(path_.c_str(), Access::kRead, Share::kDenyWrite, &h) !=
        0) {
      return Stop(platform::DosError(), path_);
    }
    read_only_ = true;
  }
  d.handle = h;
  if (d.attributes & kAttrProtected) d.owner_key = DeriveOwnerKey(f_);
  if (!RegisterFile({h, path_, OpenKind::kData, &f_, 0, nullptr})) {
    (void)platform::Close(h);
    d.handle = kNoHandle;
    return Stop(core::kErrFileAlreadyOpen, path_);
  }
  d.path = path_;
  return true;
}

// Reads the header (waiting out or clearing a lock) and checks it against
// the declaration.
bool Opener::CheckHeader() {
  DataFile& d = f_.data;
  const uint8_t saved_operation = d.operation;
  d.operation = code_;
  if (!ReadHeader(f_, header_)) HandleLock(header_);
  d.operation = saved_operation;
  const uint16_t file_attributes = Get16(header_ + kHdrAttributes);
  if (file_attributes & kAttrRefused) {
    CloseOpened(f_);
    return Stop(core::kErrFileMismatch, path_);
  }
  if (Get16(header_ + kHdrRecordLength) != d.record_length ||
      header_[kHdrKeyCount] != d.key_count ||
      (file_attributes & kAttrMustMatch) != (d.attributes & kAttrMustMatch)) {
    RaiseClosing(core::kErrInvalidRecordDeclaration, path_);
  }
  return true;
}

// Copies the header into the descriptor, resets the run-time state, and
// checks the record length against the record variable.
void Opener::TakeHeader() {
  DataFile& d = f_.data;
  const uint16_t file_attributes = Get16(header_ + kHdrAttributes);
  declared_attributes_ = d.attributes;
  CopyHeaderFields(header_, &d);
  d.attributes = static_cast<uint16_t>(file_attributes & ~kAttrLocked);
  d.current_record = 0;
  d.sequence_position = 0;
  d.record_status = 0;
  d.record_link = 0;
  d.position_node_number = 0;
  d.position_index = 0;
  d.cache_count = d.first_cached = d.last_cached = 0;
  d.saved_values_pending = false;
  d.position_flags = kPosAtBeginning | kPosAtEnd | kPosFlush;
  d.more_flags = 0;
  d.sequence_mode = kSeqNone;
  d.sequence_key = nullptr;
  if (static_cast<uint32_t>(f_.record_size) + kPrefixSize != d.record_length) {
    RaiseClosing(core::kErrInvalidRecordDeclaration, path_);
  }
}

// The field descriptors must be there whole.
void Opener::CheckFieldDescriptors() {
  const DataFile& d = f_.data;
  const uint32_t fields_size =
      static_cast<uint32_t>(d.field_count) * kFieldDescriptorSize;
  offset_ = kDataHeaderSize;
  if (fields_size > 0) {
    // Read through a buffer on the stack: a halt jumps past this frame,
    // and the count comes from the file, so nothing here may hold memory
    // of that size.
    uint8_t piece[4096];
    for (uint32_t done = 0; done < fields_size;) {
      const uint32_t n = std::min<uint32_t>(sizeof piece, fields_size - done);
      if (detail::ReadAt(d.handle, offset_ + done, piece, n) != n) {
        RaiseClosing(core::kErrInvalidRecordDeclaration, path_);
      }
      done += n;
    }
  }
  offset_ += fields_size;
}

// Opens and registers the memo file of a file with a memo, and checks its
// header.
bool Opener::OpenMemo() {
  const DataFile& d = f_.data;
  if (!(d.attributes & kAttrMemo)) return true;
  if (!f_.memo || f_.memo->length != d.memo_length) {
    RaiseClosing(core::kErrInvalidRecordDeclaration, path_);
  }
  const std::string memo_path = MemoFileName(path_);
  Handle mh = kNoHandle;
  if (platform::Open(memo_path.c_str(),
                     read_only_ ? Access::kRead : Access::kReadWrite,
                     Share::kDenyWrite, &mh) != 0) {
    const uint16_t dos = platform::DosError();
    CloseOpened(f_);
    return Stop(dos == platform::kErrFileNotFound
                    ? static_cast<uint16_t>(core::kErrMemoFileNotFound)
                    : dos,
                memo_path);
  }
  if (!RegisterFile({mh, memo_path, OpenKind::kMemo, &f_, 0, nullptr})) {
    (void)platform::Close(mh);
    CloseOpened(f_);
    return Stop(core::kErrFileAlreadyOpen, memo_path);
  }
  f_.memo->handle = mh;
  uint8_t* mhdr = f_.memo->header.data();
  if (detail::ReadAt(mh, 0, mhdr, kMemoHeaderSize) != kMemoHeaderSize ||
      Get16(mhdr) != kMemoSignature) {
    CloseOpened(f_);
    return Stop(core::kErrInvalidMemoFile, memo_path);
  }
  return true;
}

// The key descriptors against the key declarations; each key starts
// closed.
void Opener::CheckKeyDescriptors() {
  const DataFile& d = f_.data;
  const Handle h = d.handle;
  uint64_t offset = offset_;
  for (KeyDeclaration& k : f_.keys) {
    const std::string key_path = KeyFileName(path_, k.number, k.is_index);
    uint8_t kd[kKeyDescriptorSize];
    if (detail::ReadAt(h, offset, kd, kKeyDescriptorSize) !=
        kKeyDescriptorSize) {
      RaiseClosing(core::kErrInvalidKeyFile, key_path);
    }
    if (d.attributes & kAttrProtected) {
      Scramble(kd, kKeyDescriptorSize, d.owner_key);
    }
    const uint8_t parts = kd[kKdComponentCount];
    offset += kKeyDescriptorSize;
    const uint32_t parts_size = parts * kKeyComponentSize;
    std::vector<uint8_t> comps(parts_size);
    if (parts_size > 0 &&
        detail::ReadAt(h, offset, comps.data(), parts_size) != parts_size) {
      RaiseClosing(core::kErrInvalidKeyFile, key_path);
    }
    offset += parts_size;
    if (!k.is_index &&
        (kd[kKdKeyLength] != k.key_length ||
         (kd[kKdAttributes] & kKeyAttrChecked) !=
             (k.descriptor.declared_attributes & kKeyAttrChecked) ||
         NodeCapacity(k.key_length) < 2)) {
      RaiseClosing(core::kErrInvalidKeyDeclaration, key_path);
    }
    k.descriptor.open = 0;
    k.descriptor.handle = kNoHandle;
    k.descriptor.saved_value.fill(0);
    k.descriptor.position.fill(0);
  }
}

// Opens the key files (BUILD opens none: it writes them anew). A change
// marker left by a stop in mid-change means the keys may be behind the
// data file: they must be rebuilt.
bool Opener::OpenKeys() {
  DataFile& d = f_.data;
  if (code_ != kOpBuild && ChangeMarkerExists(path_)) {
    CloseOpened(f_);
    return Stop(core::kErrKeyMustBeRebuilt, path_);
  }
  d.change_marked = false;
  d.change_in_flight = false;
  if (code_ != kOpBuild) {
    d.open_state = read_only_ ? kOpenReadOnly : kOpenClosed;
    const uint16_t e = OpenKeyFiles(f_, code_);
    if (e != 0) {
      CloseOpened(f_);
      return Stop(e, path_);
    }
  }
  return true;
}

// The file is open; 67 when only for reading.
void Opener::MarkOpen() {
  f_.data.open_state =
      static_cast<uint8_t>(kOpenOpen | (read_only_ ? kOpenReadOnly : 0));
  if (read_only_) core::SetError(core::kErrFileOpenedReadOnly);
}

// The create attribute in the file follows the declaration's.
void Opener::FollowCreateAttribute() {
  DataFile& d = f_.data;
  if ((declared_attributes_ & kAttrCreate) == (d.attributes & kAttrCreate)) {
    return;
  }
  const uint16_t keep = core::ErrorNumber();
  if (ReadHeader(f_, header_)) {
    d.attributes =
        static_cast<uint16_t>((Get16(header_ + kHdrAttributes) & ~kAttrCreate) |
                              (declared_attributes_ & kAttrCreate));
    WriteHeader(f_);
    FlushFile(f_);
  }
  core::SetError(keep);
}

}  // namespace

// Leaves *path untouched on an error. "ORDERS" becomes "ORDERS.DAT" before ResolveName; "ORDERS."
// keeps its bare dot, because a dot is already there.
uint16_t BuildFileName(std::string_view name, std::string* path) {
  std::string n(name);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty()) return core::kErrInvalidFilename;
  size_t start = 0;
  // A colon is accepted as the second character, after a letter; the loop below refuses it
  // elsewhere.
  if (n.size() >= 2 && n[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(n[0]))) {
      return core::kErrInvalidFilename;
    }
    start = 2;
  }
  for (size_t i = start; i < n.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(n[i]);
    if (c == '/' || c == '\\') continue;
    if (!ValidNameChar(c)) return core::kErrInvalidFilename;
  }
  const size_t sep = n.find_last_of("/\\");
  const std::string base = n.substr(sep == std::string::npos ? 0 : sep + 1);
  // A name that ends in a separator has an empty base and names no file.
  if (base.empty() || base == "." || base == "..") {
    return core::kErrInvalidFilename;
  }
  // Sought in the last part only, so "V1.2/ORDERS" still gets .DAT although its directory has a
  // dot.
  const size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) {
    n += ".DAT";
  } else if (ReservedExtension(Upper(base.substr(dot)))) {
    return core::kErrInvalidFileExtension;
  }
  *path = platform::ResolveName(n);
  return 0;
}

namespace detail {

// Opens, checks and registers one key file and reads its root into memory. Failures come back as a
// number or halt the program; after a returned error the key is closed. An index is treated more
// mildly than a key.
uint16_t OpenKeyFile(FileDeclaration& f, KeyDeclaration& k) {
  DataFile& d = f.data;
  KeyDescriptor& kd = k.descriptor;
  const bool read_only = (d.open_state & kOpenReadOnly) != 0;
  const std::string key_path = KeyFileName(d.path, k.number, k.is_index);
  Handle h = kNoHandle;
  if (platform::Open(key_path.c_str(),
                     read_only ? Access::kRead : Access::kReadWrite,
                     Share::kDenyWrite, &h) != 0) {
    // An index that cannot be opened is no error: it stays closed and the opening goes on.
    if (k.is_index) return 0;
    const uint16_t dos = platform::DosError();
    // A missing key file can be made again from the data, so it gets an error of its own.
    return dos == platform::kErrFileNotFound
               ? static_cast<uint16_t>(core::kErrKeyMustBeRebuilt)
               : dos;
  }
  // ReadKeyHeader works on an open descriptor, so handle and mark are set first and taken back if
  // it fails.
  kd.handle = h;
  kd.open = 1;
  const uint16_t error = ReadKeyHeader(k);
  if (error != 0) {
    (void)platform::Close(h);
    kd.handle = kNoHandle;
    kd.open = 0;
    return error;
  }
  if ((kd.declared_attributes & kKeyAttrChecked) !=
      (kd.file_attributes & kKeyAttrChecked)) {
    (void)platform::Close(h);
    kd.handle = kNoHandle;
    kd.open = 0;
    // Everything opened so far, data file included, is closed before the halt.
    CloseOpened(f);
    core::FatalError(key_path, core::kErrInvalidKeyDeclaration);
  }
  if (!RegisterFile({h, key_path,
                     k.is_index ? OpenKind::kIndex : OpenKind::kKey, &f,
                     k.number, nullptr})) {
    (void)platform::Close(h);
    kd.handle = kNoHandle;
    kd.open = 0;
    return core::kErrFileAlreadyOpen;
  }
  // Hints and cached nodes of an earlier opening do not apply to the file just opened.
  kd.insertion_hint = 0;
  kd.hint_image_valid = false;
  kd.cached_nodes = 0;
  kd.changed = false;
  // The root must be a node of the file and read whole.
  bool root_ok = kd.root_node >= 1 && kd.root_node <= kd.node_count;
  if (root_ok) {
    // Node n lies at n * kNodeSize, because the header takes block 0. A file with 3 nodes must
    // therefore be at least 4 blocks long, which the size test below checks.
    root_ok = detail::ReadAt(h, uint64_t{kd.root_node} * kNodeSize,
                             kd.root.data(), kNodeSize) == kNodeSize &&
              kd.root[kNdCount] <= kd.node_capacity;
  }
  // Every node the header counts lies in the file, the last leaf is one of
  // them, and the root is empty exactly when the key is.
  uint64_t length = 0;
  if (root_ok && (platform::Current().file.size(h, &length) != 0 ||
                  (uint64_t{kd.node_count} + 1) * kNodeSize > length ||
                  kd.last_leaf < 1 || kd.last_leaf > kd.node_count ||
                  (kd.entry_count == 0) != (kd.root[kNdCount] == 0))) {
    root_ok = false;
  }
  if (!root_ok) {
    // The key is registered by now, so CloseKeyFile is needed to take it out of the table. A
    // damaged index returns an error that OpenKeyFiles passes over; a damaged key halts.
    CloseKeyFile(k);
    if (!k.is_index) {
      CloseOpened(f);
      core::FatalError(key_path, core::kErrInvalidKeyFile);
    }
    return core::kErrInvalidKeyFile;
  }
  return 0;
}

}  // namespace detail

uint16_t OpenKeyFiles(FileDeclaration& f, Operation code) {
  (void)code;
  // The data file header holds the key count in one byte.
  if (f.keys.size() > 255) return core::kErrTooManyKeys;
  for (KeyDeclaration& k : f.keys) {
    // Lets the call be repeated: keys already open are left alone.
    if (k.descriptor.open) continue;
    const uint16_t error = detail::OpenKeyFile(f, k);
    if (error == 0) continue;
    // A damaged index stays closed and the remaining keys are still opened.
    if (error == core::kErrInvalidKeyFile && k.is_index) continue;
    // Closes the keys opened earlier too, so no half-open set is left. The data and memo files
    // remain for the caller to close.
    for (KeyDeclaration& other : f.keys) {
      if (other.descriptor.open) CloseKeyFile(other);
    }
    return error;
  }
  return 0;
}

uint16_t Open(FileDeclaration& f) {
  return Opener(f, kOpOpen, "ERROR IN OPEN").Run();
}

// Runs the same steps as Open, but errors that Open would report halt the program, naming the file
// or the given text.
uint16_t OpenForOperation(FileDeclaration& f, Operation code,
                          std::string_view text) {
  return Opener(f, code, text).Run();
}

namespace {

// CREATE, step by step. The files are made under temporary names (the
// final name with ".NEW" added), made durable, and only then renamed into
// place, key files and memo first and the data file last, each round of
// names made durable by a sync of the folder. A cut or a failure part-way
// therefore leaves either no data file (the next start creates it again)
// or a complete, empty directory, never a short data file or a data file
// beside the keys of another. Over an existing data file the change marker
// is made durable first, so that a cut between the two rounds of renames
// (new, empty keys beside the old data file) has the keys rebuilt.
class Creator {
 public:
  explicit Creator(FileDeclaration& f)
      : f_(f), d_(f.data), ops_(platform::Current().file) {}

  uint16_t Run();

 private:
  [[nodiscard]] bool CheckRequest();
  [[nodiscard]] bool MarkExistingFile();
  [[nodiscard]] bool MakeDataFile();
  std::vector<uint8_t> BuildImage();
  void WriteKeyFiles();
  void WriteMemoFile();
  void FlushTemporaryFiles();
  void PlaceFiles();
  Handle MakeTemporary(const std::string& final_path);
  void WriteWhole(Handle fh, const std::vector<uint8_t>& bytes);
  void Undo();

  FileDeclaration& f_;
  DataFile& d_;
  const platform::FileOps& ops_;
  std::string path_;
  std::vector<Handle> created_;
  std::vector<std::string> made_;    // temporary files this CREATE has made
  std::vector<std::string> finals_;  // in place, in the order of made_
  std::vector<std::pair<int, bool>> key_files_;  // (number, index)
};

// A step that returns false has set the error register; from the first
// temporary file on, a failure halts the program (the temporary files made
// so far closed and removed first, nothing in place changed).
uint16_t Creator::Run() {
  core::ClearError();
  if (!CheckRequest() || !MarkExistingFile() || !MakeDataFile()) {
    return core::ErrorNumber();
  }
  WriteWhole(d_.handle, BuildImage());
  WriteKeyFiles();
  WriteMemoFile();
  FlushTemporaryFiles();
  PlaceFiles();
  return Opener(f_, kOpOpen, "ERROR IN CREATE").Run();
}

// The name, the create attribute, and no transaction log beside the file.
bool Creator::CheckRequest() {
  const uint16_t e = BuildFileName(NameText(f_), &path_);
  if (e != 0) {
    core::SetError(e);
    return false;
  }
  if (!(d_.attributes & kAttrCreate)) {
    core::SetError(core::kErrNoCreateAttribute);
    return false;
  }
  std::string log = path_;
  const size_t dot = log.find_last_of('.');
  const size_t slash = log.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    log.resize(dot);
  log += ".LOG";
  if (ops_.exists(log.c_str())) core::FatalError(log, core::kErrLogoutActive);
  return true;
}

// Closes the file when open; over an existing data file, the change marker
// made durable.
bool Creator::MarkExistingFile() {
  if (d_.open_state != kOpenClosed) (void)Close(f_);
  core::ClearError();
  d_.operation = kOpCreate;
  if (d_.attributes & kAttrProtected) d_.owner_key = DeriveOwnerKey(f_);
  if (ops_.exists(path_.c_str()) && !ops_.is_directory(path_.c_str())) {
    if (MakeChangeMarker(path_) != 0) {
      core::SetError(platform::DosError());
      return false;
    }
  }
  return true;
}

// The temporary data file, and the descriptor of an empty file.
bool Creator::MakeDataFile() {
  const Handle h = MakeTemporary(path_);
  if (h == kNoHandle) return false;
  finals_.push_back(path_);
  d_.handle = h;
  d_.path = path_;
  if (f_.memo) {
    d_.memo_length = f_.memo->length;
  } else {
    d_.memo_length = 0;
    d_.memo_width = 0;
  }
  d_.record_count = d_.deleted_count = 0;
  d_.first_free = d_.last_live = d_.first_live = 0;
  d_.data_offset = kDataHeaderSize + d_.image_size + d_.picture_count;
  Stamp(f_);
  return true;
}

// The whole new data file in one buffer: header, descriptors, pictures,
// arrays; notes which keys are keys and which indexes.
std::vector<uint8_t> Creator::BuildImage() {
  DataFile& d = d_;
  std::vector<uint8_t> out(kDataHeaderSize);
  BuildHeader(d, out.data());
  SealHeader(f_, out.data());
  const std::vector<uint8_t>& img = d.descriptor_image;
  const bool prot = (d.attributes & kAttrProtected) != 0;
  size_t at = 0;
  auto take = [&](size_t n, bool scramble) {
    const size_t from = out.size();
    const size_t have = at < img.size() ? std::min(n, img.size() - at) : 0;
    out.insert(out.end(), img.begin() + at, img.begin() + at + have);
    out.resize(from + n, 0);
    if (scramble && prot) Scramble(out.data() + from, n, d.owner_key);
    at += n;
  };
  for (uint16_t i = 0; i < d.field_count; ++i) take(kFieldDescriptorSize, true);
  for (uint8_t i = 0; i < d.key_count; ++i) {
    const uint8_t parts = at < img.size() ? img[at] : 0;
    const uint8_t attributes =
        at + kKdAttributes < img.size() ? img[at + kKdAttributes] : 0;
    take(kKeyDescriptorSize, true);
    for (uint8_t p = 0; p < parts; ++p) take(kKeyComponentSize, true);
    key_files_.push_back({i + 1, (attributes & kKeyKindMask) != 0});
  }
  for (uint16_t i = 0; i < d.picture_count; ++i) {
    const uint16_t n = at + 2 <= img.size() ? Get16(img.data() + at) : 0;
    at += 2;
    uint8_t len[2];
    Put16(len, static_cast<uint16_t>(n + 1));
    out.insert(out.end(), len, len + 2);
    const size_t from = out.size();
    take(n, false);
    out.push_back(0);
    if (prot) Scramble(out.data() + from, n + 1u, d.owner_key);
  }
  for (uint16_t i = 0; i < d.array_count; ++i) {
    const uint16_t dims = at + 4 <= img.size() ? Get16(img.data() + at + 2) : 0;
    take(6 + 4u * dims, false);
  }
  return out;
}

// Key files (indexes get none): a header block and an empty root leaf.
void Creator::WriteKeyFiles() {
  const std::vector<uint8_t>& img = d_.descriptor_image;
  for (const auto& [number, index] : key_files_) {
    if (index) continue;
    const KeyDeclaration* kdecl = nullptr;
    for (const KeyDeclaration& k : f_.keys) {
      if (k.number == number) kdecl = &k;
    }
    // The descriptor of this key in the image.
    const uint8_t* desc = nullptr;
    size_t pos = static_cast<size_t>(d_.field_count) * kFieldDescriptorSize;
    for (int i = 1; i <= number && pos + kKeyDescriptorSize <= img.size();
         ++i) {
      if (i == number) desc = img.data() + pos;
      pos += kKeyDescriptorSize + img[pos] * kKeyComponentSize;
    }
    const std::string key_path = KeyFileName(path_, number, false);
    const Handle kh = MakeTemporary(key_path);
    if (kh == kNoHandle) {
      core::FatalError("ERROR IN CREATE", core::kErrInvalidFilename);
    }
    finals_.push_back(key_path);
    std::vector<uint8_t> block(2 * kNodeSize, 0);
    const uint8_t key_length =
        desc ? desc[kKdKeyLength]
             : static_cast<uint8_t>(kdecl ? kdecl->key_length : 0);
    Put32(block.data() + kKhRoot, 1);
    Put32(block.data() + kKhNodeCount, 1);
    Put32(block.data() + kKhLastLeaf, 1);
    block[kKhAttributes] = desc ? desc[kKdAttributes] : 0;
    block[kKhCapacity] = NodeCapacity(key_length);
    block[kKhComponents] = desc ? desc[kKdComponentCount] : 0;
    Put16(block.data() + kKhEntrySize, static_cast<uint16_t>(key_length + 4));
    Put16(block.data() + kKhDepth, 1);
    WriteWhole(kh, block);
  }
}

// The memo file of a file with a memo: its header, no blocks.
void Creator::WriteMemoFile() {
  if (!f_.memo) return;
  const std::string memo_path = MemoFileName(path_);
  const Handle mh = MakeTemporary(memo_path);
  if (mh == kNoHandle) {
    core::FatalError(memo_path, core::kErrInvalidFilename);
  }
  finals_.push_back(memo_path);
  std::vector<uint8_t> mhdr(kMemoHeaderSize, 0);
  Put16(mhdr.data(), kMemoSignature);
  WriteWhole(mh, mhdr);
}

// Every temporary file made durable (issued together), then closed.
void Creator::FlushTemporaryFiles() {
  size_t failed = created_.size();
  if (ops_.flush_many(created_.data(), created_.size(), &failed) != 0) {
    const uint16_t dos = platform::DosError();
    const uint16_t extended = platform::ExtendedError();
    const std::string name =
        FileName(created_[failed < created_.size() ? failed : 0], "");
    Undo();
    platform::SetDosError(dos, extended);
    detail::RaiseIoNamed(name);
  }
  for (Handle fh : created_) {
    (void)UnregisterFile(fh);
    (void)platform::Close(fh);
  }
  created_.clear();
  d_.handle = kNoHandle;
}

// Into place: everything but the data file, the folder synced, then the
// data file, the folder synced again; then the marker goes.
void Creator::PlaceFiles() {
  auto place = [&](size_t i) {
    if (ops_.rename(made_[i].c_str(), finals_[i].c_str()) != 0) {
      const uint16_t dos = platform::DosError();
      const uint16_t extended = platform::ExtendedError();
      Undo();
      platform::SetDosError(dos, extended);
      detail::RaiseIoNamed(finals_[i]);
    }
  };
  auto sync_names = [&] {
    if (ops_.sync_folder(path_.c_str()) != 0) detail::RaiseIoNamed(path_);
  };
  for (size_t i = 1; i < made_.size(); ++i) place(i);
  sync_names();
  place(0);
  made_.clear();
  sync_names();
  // The new, empty keys match the new data file: a marker left by an
  // earlier stop no longer applies.
  (void)ops_.remove(ChangeMarkerName(path_).c_str());
}

// Makes one temporary file, registered under its own name; kNoHandle with
// the error register set when that fails.
Handle Creator::MakeTemporary(const std::string& final_path) {
  const std::string temp = TemporaryName(final_path);
  Handle fh = kNoHandle;
  // A folder in the file's place would refuse the rename at the end.
  if (ops_.is_directory(final_path.c_str())) {
    Undo();
    platform::SetDosError(platform::kErrAccessDenied,
                          platform::kErrAccessDenied);
    core::SetError(platform::kErrAccessDenied);
    return kNoHandle;
  }
  if (platform::Create(temp.c_str(), Share::kDenyWrite, &fh) != 0) {
    const uint16_t dos = platform::DosError();
    Undo();
    core::SetError(dos);
    return kNoHandle;
  }
  made_.push_back(temp);
  if (!RegisterFile({fh, temp, OpenKind::kOther, nullptr, 0, nullptr})) {
    (void)platform::Close(fh);
    Undo();
    core::SetError(core::kErrFileAlreadyOpen);
    return kNoHandle;
  }
  created_.push_back(fh);
  return fh;
}

// Writes a temporary file's bytes from offset 0; a failure is raised
// naming the file, after the undo.
void Creator::WriteWhole(Handle fh, const std::vector<uint8_t>& bytes) {
  uint32_t put = 0;
  const uint16_t e = ops_.write_at(fh, 0, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()), &put);
  if (e != 0 || put != bytes.size()) {
    if (e == 0) {
      platform::SetDosError(platform::kErrDiskFull, platform::kErrDiskFull);
    }
    const uint16_t dos = platform::DosError();
    const uint16_t extended = platform::ExtendedError();
    const std::string name = FileName(fh, "ERROR IN CREATE");
    Undo();
    platform::SetDosError(dos, extended);
    detail::RaiseIoNamed(name);
  }
}

// Closes and removes the temporary files made so far.
void Creator::Undo() {
  for (Handle kh : created_) {
    (void)UnregisterFile(kh);
    (void)platform::Close(kh);
  }
  created_.clear();
  for (const std::string& made_path : made_) {
    (void)ops_.remove(made_path.c_str());
  }
  d_.handle = kNoHandle;
}

}  // namespace

uint16_t Create(FileDeclaration& f) { return Creator(f).Run(); }

// Closing a file that is not open is reported. A handle missing from the table is an internal
// error and halts the program.
uint16_t Close(FileDeclaration& f) {
  DataFile& d = f.data;
  core::ClearError();
  if (d.open_state == kOpenClosed) {
    core::SetError(core::kErrFileNotOpen);
    return core::kErrFileNotOpen;
  }
  // Caches are released and the session ended while the handles are still open and the state still
  // says so.
  if (Caches().release != nullptr) Caches().release(f);
  EndOpenSession(f);
  d.open_state = kOpenClosed;
  d.sequence_mode = kSeqNone;
  d.sequence_key = nullptr;
  if (!UnregisterFile(d.handle)) {
    core::FatalError("ERROR IN CLOSE", core::kInternalCloseBadBlock);
  }
  (void)platform::Close(d.handle);
  d.handle = kNoHandle;
  if (f.memo && f.memo->handle != kNoHandle) {
    if (!UnregisterFile(f.memo->handle)) {
      core::FatalError("ERROR IN CLOSE", core::kInternalCloseBadBlock);
    }
    (void)platform::Close(f.memo->handle);
    f.memo->handle = kNoHandle;
  }
  d.position_node.fill(0);
  d.position_node_number = 0;
  for (KeyDeclaration& k : f.keys) {
    if (k.descriptor.open) CloseKeyFile(k);
    // Done for closed keys as well, so no cached node outlives the opening.
    k.descriptor.cached_nodes = 0;
  }
  return 0;
}

// Flushes the data and memo files first and the key files after them. Of the keys, only those open
// and marked changed take part, and their marks are cleared. The data file must be open.
void FlushFile(FileDeclaration& f) {
  std::vector<Handle> handles;
  handles.push_back(f.data.handle);
  if (f.memo && f.memo->handle != kNoHandle) handles.push_back(f.memo->handle);
  detail::Flush(handles.data(), handles.size());
  handles.clear();
  for (KeyDeclaration& k : f.keys) {
    if (k.descriptor.open && k.descriptor.changed) {
      handles.push_back(k.descriptor.handle);
      k.descriptor.changed = false;
    }
  }
  detail::Flush(handles.data(), handles.size());
}

// ---------------------------------------------------------------------------
// Header, records, stamp.

bool ReadHeader(FileDeclaration& f, uint8_t* h) {
  DataFile& d = f.data;
  // After a short read the rest of the buffer is zero and not stray bytes.
  std::memset(h, 0, kDataHeaderSize);
  if (detail::ReadAt(d.handle, 0, h, kDataHeaderSize) != kDataHeaderSize ||
      Get16(h + kHdrSignature) != kDataSignature) {
    detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
  }
  const uint16_t attributes = Get16(h + kHdrAttributes);
  // Tested before the owner key is used: with differing bits the header would be unscrambled
  // wrongly or not at all.
  if ((attributes & (kAttrProtected | kAttrEncrypted)) !=
      (d.attributes & (kAttrProtected | kAttrEncrypted))) {
    detail::Raise(d.handle, d.path, core::kErrInvalidRecordDeclaration);
  }
  if (attributes & kAttrProtected) {
    Scramble(h + 4, kDataHeaderSize - 4, d.owner_key);
    const uint16_t stored = Get16(h + kHdrChecksum);
    if (HeaderChecksum(h) != stored) {
      detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
    }
  }
  // False means that the header is valid but locked, or that its reserved word is in use. In both
  // cases h is left plain for the caller.
  return !(attributes & kAttrLocked) && Get32(h + kHdrReserved) == 0;
}

// Writes the state held in memory over the header in the file, so the fields of DataFile must be
// current.
void WriteHeader(FileDeclaration& f) {
  uint8_t h[kDataHeaderSize];
  BuildHeader(f.data, h);
  SealHeader(f, h);
  detail::WriteAt(f.data.handle, 0, h, kDataHeaderSize);
}

namespace {

// Whether every component of every key lies in the record buffer.
bool KeysInRecord(const FileDeclaration& f) {
  const uint8_t* begin = f.record;
  const uint8_t* end = f.record + f.record_size;
  for (const KeyDeclaration& k : f.keys) {
    if (k.is_index) continue;
    for (const Component& c : k.components) {
      if (begin == nullptr || c.value < begin || c.value > end ||
          c.length > end - c.value) {
        return false;
      }
    }
  }
  return true;
}

// The file's slot buffer, sized to one record slot.
std::vector<uint8_t>& SlotBuffer(DataFile& d) {
  // ReadRecord, ReadStatus and WriteRecord share this buffer, so its contents last until the next
  // of these calls.
  d.slot_buffer.resize(d.record_length);
  return d.slot_buffer;
}

}  // namespace

void ReadRecord(FileDeclaration& f, RecordNumber n) {
  DataFile& d = f.data;
  const uint32_t length = d.record_length;
  std::vector<uint8_t>& slot = SlotBuffer(d);
  uint32_t got = length;
  if (Caches().read_slot == nullptr || !Caches().read_slot(f, n, slot.data())) {
    got = detail::ReadAt(d.handle, RecordOffset(d, n), slot.data(), length);
  }
  if (got < kPrefixSize)
    detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
  d.record_status = slot[0];
  d.record_link = Get32(slot.data() + 1);
  if (d.record_status & kStatusDeleted) return;
  if (got < length) detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
  std::memcpy(f.record, slot.data() + kPrefixSize, length - kPrefixSize);
  if (d.attributes & kAttrEncrypted) {
    Scramble(f.record, length - kPrefixSize, d.owner_key);
  }
  // Most reads are never followed by a change: the keys' values of the
  // record are built from a copy of it only when a PUT, DELETE or DUPLICATE
  // asks for them. A key of a variable outside the record must be built
  // now, while that variable holds what it holds at the read.
  if (KeysInRecord(f)) {
    d.read_image.assign(f.record, f.record + f.record_size);
    d.saved_values_pending = true;
    return;
  }
  for (KeyDeclaration& k : f.keys) {
    if (!k.is_index) BuildKeyValue(k, k.descriptor.saved_value.data());
  }
  d.saved_values_pending = false;
}

void SettleSavedValues(FileDeclaration& f) {
  DataFile& d = f.data;
  if (!d.saved_values_pending) return;
  d.saved_values_pending = false;
  if (d.read_image.size() != f.record_size) return;
  // Built with the record as it was read in the record buffer, which then
  // gets back what it holds now.
  const std::vector<uint8_t> now(f.record, f.record + f.record_size);
  std::memcpy(f.record, d.read_image.data(), f.record_size);
  for (KeyDeclaration& k : f.keys) {
    if (!k.is_index) BuildKeyValue(k, k.descriptor.saved_value.data());
  }
  std::memcpy(f.record, now.data(), f.record_size);
}

const uint8_t* SavedValue(KeyDeclaration& k) {
  if (k.file != nullptr) SettleSavedValues(*k.file);
  return k.descriptor.saved_value.data();
}

// Does not touch d.record_status or the record variable. Without a cached slot a single byte is
// read.
uint8_t ReadStatus(FileDeclaration& f, RecordNumber n) {
  DataFile& d = f.data;
  if (Caches().read_slot != nullptr) {
    std::vector<uint8_t>& slot = SlotBuffer(d);
    if (Caches().read_slot(f, n, slot.data())) return slot[0];
  }
  uint8_t status = 0;
  if (detail::ReadAt(d.handle, RecordOffset(d, n), &status, 1) != 1) {
    detail::Raise(d.handle, d.path, core::kErrInvalidDataFile);
  }
  return status;
}

// Record number 0 adds a record, another number rewrites that one; the number used is returned.
// The counts and the free chain change in memory, so the caller has to write the header
// afterwards.
RecordNumber WriteRecord(FileDeclaration& f, RecordNumber n) {
  DataFile& d = f.data;
  const uint32_t data_size = d.record_length - kPrefixSize;
  uint8_t status;
  if (n != 0) {
    // Builds on the status in memory, which must belong to record n.
    status = static_cast<uint8_t>(d.record_status | kStatusChanged);
  } else {
    status = kStatusAdded;
    if ((d.attributes & kAttrReclaim) && d.first_free != 0 &&
        d.first_free <= d.record_count) {
      uint8_t prefix[kPrefixSize];
      // The head of the free chain is used only if its slot can be read and is marked deleted;
      // otherwise the record goes to the end.
      if (detail::ReadAt(d.handle, RecordOffset(d, d.first_free), prefix,
                         kPrefixSize) == kPrefixSize &&
          (prefix[0] & kStatusDeleted)) {
        n = d.first_free;
        // A deleted slot holds the next free record in its link: with first_free 7 and a link of
        // 3, record 7 is reused and 3 becomes the head.
        d.first_free = Get32(prefix + 1);
        --d.deleted_count;
      }
    }
    if (n == 0) n = ++d.record_count;
  }
  std::vector<uint8_t>& slot = SlotBuffer(d);
  slot[0] = status;
  Put32(slot.data() + 1, d.record_link);
  std::memcpy(slot.data() + kPrefixSize, f.record, data_size);
  if (d.attributes & kAttrEncrypted) {
    // Scrambles the slot, leaving the program's record variable plain.
    Scramble(slot.data() + kPrefixSize, data_size, d.owner_key);
  }
  detail::WriteAt(d.handle, RecordOffset(d, n), slot.data(), d.record_length);
  if (Caches().wrote_slot != nullptr) {
    // The cache gets the slot as it was written, scrambled if the file is, since ReadRecord
    // unscrambles cached slots too.
    Caches().wrote_slot(f, n, slot.data(), slot.size());
  }
  d.record_status = status;
  return n;
}

void Stamp(FileDeclaration& f) {
  DataFile& d = f.data;
  const platform::DateTime now = platform::Now();
  const int32_t date = values::DayNumber(now.month, now.day, now.year);
  int32_t time =
      values::TimeNumber(now.hour, now.minute, now.second, now.hundredths);
  auto compare = [](uint32_t t, uint32_t dt) {
    // Joins the time with the low byte of the day number: day 80000, hex 13880, puts hex 80 in the
    // top 8 bits.
    return t | ((dt & 0xFF) << 24);
  };
  uint32_t t = static_cast<uint32_t>(time < 0 ? 0 : time);
  const uint32_t dt = static_cast<uint32_t>(date < 0 ? 0 : date);
  // Two changes at the same clock reading would look alike, so the time moves on by one: a second
  // stamp at 5000 becomes 5001.
  if (compare(t, dt) == compare(d.change_time, d.change_date)) ++t;
  d.change_time = t;
  d.change_date = dt;
}

// ---------------------------------------------------------------------------
// Key file headers.

uint16_t ReadKeyHeader(KeyDeclaration& k) {
  KeyDescriptor& kd = k.descriptor;
  // On failure the open mark is cleared but the handle stays open, and closing it is up to the
  // caller. The descriptor's other fields change only after the checks have passed.
  if (!kd.open) return core::kErrFileNotOpen;
  uint8_t h[kKeyHeaderUsed];
  if (detail::ReadAt(kd.handle, 0, h, kKeyHeaderUsed) != kKeyHeaderUsed) {
    kd.open = 0;
    return core::kErrInvalidKeyFile;
  }
  if (Get16(h + kKhEntrySize) != k.key_length + 4u) {
    kd.open = 0;
    return core::kErrFileMismatch;
  }
  // A capacity or depth no node can hold marks a damaged header.
  if (h[kKhCapacity] == 0 || h[kKhCapacity] > NodeCapacity(k.key_length) ||
      Get16(h + kKhDepth) == 0) {
    kd.open = 0;
    return core::kErrInvalidKeyFile;
  }
  kd.file_attributes = h[kKhAttributes];
  kd.node_capacity = h[kKhCapacity];
  kd.depth = Get16(h + kKhDepth);
  kd.root_node = Get32(h + kKhRoot);
  kd.entry_count = Get32(h + kKhEntryCount);
  kd.node_count = Get32(h + kKhNodeCount);
  kd.last_record = Get32(h + kKhLastRecord);
  kd.first_record = Get32(h + kKhFirstRecord);
  kd.last_leaf = Get32(h + kKhLastLeaf);
  // Nodes cached under the old header may no longer fit the file.
  kd.cached_nodes = 0;
  return 0;
}

// Writes the used part of the header block and leaves the rest of the block as it is.
void WriteKeyHeader(KeyDeclaration& k) {
  KeyDescriptor& kd = k.descriptor;
  uint8_t h[kKeyHeaderUsed] = {};
  Put32(h + kKhRoot, kd.root_node);
  Put32(h + kKhEntryCount, kd.entry_count);
  Put32(h + kKhNodeCount, kd.node_count);
  Put32(h + kKhLastLeaf, kd.last_leaf);
  Put32(h + kKhLastRecord, kd.last_record);
  Put32(h + kKhFirstRecord, kd.first_record);
  Put32(h + kKhReserved, 0);
  h[kKhAttributes] = kd.file_attributes;
  h[kKhCapacity] = kd.node_capacity;
  h[kKhComponents] = static_cast<uint8_t>(k.components.size());
  Put16(h + kKhEntrySize, static_cast<uint16_t>(k.key_length + 4));
  Put16(h + kKhDepth, kd.depth);
  detail::WriteAt(kd.handle, 0, h, kKeyHeaderUsed);
  // Makes the next FlushFile include this key file.
  kd.changed = true;
}

}  // namespace korvel::files
