// The open-file table, the hook tables, and the raising I/O helpers that
// every file operation goes through.
#include <string>

#include "core/core.h"
#include "files/files.h"
#include "files/internal.h"

namespace korvel::files {

namespace {

// Built on first use and shared by the whole program. Adding or removing an entry can move the
// others, so no pointer, reference or iterator into it may be kept across a register or
// unregister.
std::vector<OpenFileEntry>& Table() {
  static std::vector<OpenFileEntry> table;
  return table;
}

const char* KindText(OpenKind kind) {
  switch (kind) {
    case OpenKind::kData:
      return "FILE";
    case OpenKind::kKey:
      return "KEY";
    case OpenKind::kIndex:
      return "INDX";
    case OpenKind::kMemo:
      return "MEMO";
    case OpenKind::kDos:
      return "DOS";
    case OpenKind::kReport:
      return "RPT";
    case OpenKind::kOther:
      break;
  }
  return "OTHR";
}

// The three state columns stay blank except for a data file with an owner. For example, an open,
// locked, read-only file without the 0x04 bit shows "OLR".
std::vector<core::OpenFileLine> ListForDump() {
  std::vector<core::OpenFileLine> lines;
  for (const OpenFileEntry& e : Table()) {
    core::OpenFileLine line;
    line.handle = e.handle;
    line.kind = KindText(e.kind);
    line.state[0] = line.state[1] = line.state[2] = ' ';
    if (e.kind == OpenKind::kData && e.owner != nullptr) {
      const DataFile& d = e.owner->data;
      if (d.open_state == kOpenClosed) {
        line.state[0] = 'C';
      } else if (d.open_state & 0x04) {
        // Tested before kOpenOpen, so a file with both bits set shows S, not O.
        line.state[0] = 'S';
      } else if (d.open_state & kOpenOpen) {
        line.state[0] = 'O';
      }
      if (d.attributes & kAttrLocked) line.state[1] = 'L';
      if (d.open_state & kOpenReadOnly) line.state[2] = 'R';
    }
    line.path = e.path;
    lines.push_back(line);
  }
  return lines;
}

void CloseAllAtEnd() { CloseAll(); }

}  // namespace

FileHooks& GetFileHooks() {
  static FileHooks hooks;
  return hooks;
}

CacheHooks& Caches() {
  static CacheHooks hooks;
  return hooks;
}

const std::vector<OpenFileEntry>& OpenFiles() { return Table(); }

// Paths are compared byte for byte, so another spelling of the same file counts as a different
// one. On false nothing is stored and the handle is still the caller's to close.
bool RegisterFile(const OpenFileEntry& entry) {
  if (PathIsOpen(entry.path)) return false;
  Table().push_back(entry);
  return true;
}

// Only drops the entry; closing the handle is a separate step for the caller.
bool UnregisterFile(platform::Handle handle) {
  auto& t = Table();
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (it->handle == handle) {
      t.erase(it);
      return true;
    }
  }
  return false;
}

bool PathIsOpen(std::string_view path) {
  for (const OpenFileEntry& e : Table()) {
    if (e.path == path) return true;
  }
  return false;
}

std::string FileName(platform::Handle handle, std::string_view fallback) {
  if (handle != platform::kNoHandle) {
    for (const OpenFileEntry& e : Table()) {
      if (e.handle == handle) return e.path;
    }
  }
  return std::string(fallback);
}

// Each close can remove several entries, so the scan starts again from the front after every one
// instead of trusting its index.
void CloseAll() {
  auto& t = Table();
  size_t i = 0;
  while (i < t.size()) {
    // A copy, because the entry may be erased from the table while it is still needed below.
    OpenFileEntry e = t[i];
    if (e.kind == OpenKind::kData && e.owner != nullptr) {
      (void)Close(*e.owner);
      // If the entry is still there after the close, it is taken out here, which also keeps the
      // restarted loop from meeting it again.
      if (UnregisterFile(e.handle)) (void)platform::Close(e.handle);
      i = 0;
    } else if (e.owner != nullptr && e.kind != OpenKind::kOther) {
      ++i;  // closed by its data file's CLOSE
    } else {
      if (e.close != nullptr) {
        e.close(e.handle);
      } else {
        (void)platform::Close(e.handle);
      }
      (void)UnregisterFile(e.handle);
      i = 0;
    }
  }
  // Entries whose data file entry is gone (none in normal use).
  while (!t.empty()) {
    OpenFileEntry e = t.front();
    (void)platform::Close(e.handle);
    (void)UnregisterFile(e.handle);
  }
}

// The flag keeps a second call from registering the end-of-program routines twice.
void InstallFileHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Run last to first: a rebuild cut short by the end is discarded before
  // every file is closed.
  core::AtEndOfProgram(&CloseAllAtEnd);
  core::AtEndOfProgram(&detail::DiscardBuildAtEnd);
  core::GetCoreHooks().open_files = &ListForDump;
}

namespace detail {

bool IsSequenceKey(const KeyDeclaration& k) {
  return k.file != nullptr && k.file->data.sequence_mode == kSeqKeyOrder &&
         k.file->data.sequence_key == &k;
}

void Raise(platform::Handle h, std::string_view text, uint16_t code) {
  core::FatalError(FileName(h, text), code);
}

void RaiseIo(platform::Handle h, std::string_view fallback) {
  RaiseIoNamed(FileName(h, fallback));
}

// Does not return. Both error numbers are fetched before anything else can change them. With DOS
// error 5 and extended error 5, the name gains " :5" on version 3 or later and the code is 5; a
// DOS error of 0 or above 18 becomes kErrUnknownDosError.
void RaiseIoNamed(std::string_view name) {
  const uint16_t dos = platform::DosError();
  const uint16_t extended = platform::ExtendedError();
  std::string text(name);
  if (platform::Version().major >= 3) {
    text += " :";
    text += std::to_string(extended);
  }
  uint16_t code =
      dos <= 18 ? dos : static_cast<uint16_t>(core::kErrUnknownDosError);
  if (code == 0) code = static_cast<uint16_t>(core::kErrUnknownDosError);
  // Replaces the code chosen above, but only while no earlier error number is set.
  if (extended == platform::kErrSharingViolation && core::ErrorNumber() == 0) {
    code = core::kErrSharingViolation;
  }
  core::FatalError(text, code);
}

// A short read is not an error here: callers must compare the returned count with what they asked
// for.
uint32_t ReadAt(platform::Handle h, uint64_t offset, void* buf, uint32_t n) {
  uint32_t got = 0;
  if (platform::Current().file.read_at(h, offset, buf, n, &got) != 0) {
    RaiseIo(h, "");
  }
  return got;
}

void WriteAt(platform::Handle h, uint64_t offset, const void* buf, uint32_t n) {
  uint32_t put = 0;
  const uint16_t e = platform::Current().file.write_at(h, offset, buf, n, &put);
  if (e != 0) RaiseIo(h, "");
  if (put != n) {
    // A write that did not fit without an error number: a full disk.
    platform::SetDosError(platform::kErrDiskFull, platform::kErrDiskFull);
    RaiseIo(h, "");
  }
}

// A zero-length write sets the end of the file at the current position, so the seek must come
// first.
void CutAt(platform::Handle h, uint64_t length) {
  const platform::FileOps& ops = platform::Current().file;
  uint64_t at = 0;
  uint32_t put = 0;
  if (ops.seek(h, static_cast<int64_t>(length), platform::Whence::kStart,
               &at) != 0 ||
      ops.write(h, nullptr, 0, &put) != 0) {
    RaiseIo(h, "");
  }
}

void Flush(const platform::Handle* handles, size_t count) {
  if (count == 0) return;
  const platform::FileOps& ops = platform::Current().file;
  if (count == 1) {
    if (ops.flush(handles[0]) != 0) RaiseIo(handles[0], "");
    return;
  }
  // Starts out of range, so if the call fails without saying which handle, the first one is named.
  size_t failed = count;
  if (ops.flush_many(handles, count, &failed) != 0) {
    RaiseIo(handles[failed < count ? failed : 0], "");
  }
}

}  // namespace detail

}  // namespace korvel::files
