// The file engine's internals shared by the sources of src/files (and the
// tests of those internals): not part of the contract in files.h, and
// included by no other layer.
#ifndef KORVEL_FILES_INTERNAL_H_
#define KORVEL_FILES_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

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
// Durable flush of the handles, issued together; a failure is raised.
void Flush(const platform::Handle* handles, size_t count);
// Installs CloseAll as an end-of-program hook and the dump's table lister.
void InstallEndHooks();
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

}  // namespace korvel::files

#endif  // KORVEL_FILES_INTERNAL_H_
