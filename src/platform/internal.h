// platform/internal.h: what the platform's own sources share and no layer
// above may use: the wrapper that runs a file service under the
// critical-error handler, the sync pool, the mapped reads behind read_at,
// and the key decoder behind the terminals' read_key. The test doubles of
// the testing library build on it too.
#ifndef KORVEL_PLATFORM_INTERNAL_H_
#define KORVEL_PLATFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvel::platform {

namespace detail {
// Runs a file service under the handler. `call` returns a DOS error;
// `describe(CriticalReport*)` fills in the device (called only when a
// failure is critical; `opening` as for CriticalCodeOf). Returns the
// service's result, or kErrNone with *ignored set when the handler said
// Ignore.
template <class Call, class Describe>
uint16_t UnderCritical(Call call, Describe describe, bool* ignored,
                       bool opening = false) {
  *ignored = false;
  for (;;) {
    SetLastErrno(0);
    const uint16_t e = call();
    if (e == kErrNone) return e;
    const int code = CriticalCodeOf(LastErrno(), opening);
    SetLastErrno(0);  // offered once, here, not again by a caller
    if (code < 0 || GetCriticalHooks().handler == nullptr) return e;
    const uint16_t extended = ExtendedError();
    CriticalReport report;
    report.code = static_cast<uint8_t>(code);
    describe(&report);
    switch (RaiseCritical(report)) {
      case CriticalAction::kRetry:
        continue;
      case CriticalAction::kIgnore:
        if (!report.disk) {
          *ignored = true;
          SetDosError(kErrNone, kErrNone);
          return kErrNone;
        }
        [[fallthrough]];
      case CriticalAction::kFail:
        break;
    }
    SetDosError(e, extended);
    return e;
  }
}
// Fills the device of a report from a path or a handle: a character device
// gets its name, anything else is the disk.
void DescribePath(const char* path, bool write, CriticalReport* report);
void DescribeHandle(int fd, bool write, CriticalReport* report);

// fdatasync of fds[0..count) at the same time, from worker threads started
// once (stopped before a fork, started again when next needed); each errno (0
// on success) is stored in errs at the descriptor's place. Returns when every
// sync has finished. A single descriptor is synced by the caller alone.
void SyncConcurrently(const int* fds, int* errs, size_t count);

// Reads through a read-only shared mapping of a regular file (mapped.cpp).
// MappedRead copies n bytes at offset into buf and returns true when they
// lie wholly within the file's known length and every page was there;
// false (nothing promised in buf) sends the caller to pread. A SIGBUS
// raised by a page that is gone is caught inside the copy.
bool MappedRead(int fd, uint64_t offset, void* buf, uint32_t n);
// Prefetches the cache lines of n bytes at each offset of a mapped file
// (those within its known length); nothing for a file not mapped.
void MappedPrefetch(int fd, const uint64_t* offsets, size_t count, uint32_t n);
// Gives back the resident pages of fd's view (MADV_DONTNEED on a shared
// read-only mapping: they are read again from the page cache on use).
void MappedRelease(int fd);
// A write through fd reached `end`: the known length grows to it.
void MappedWrote(int fd, uint64_t end);
// A file was cut or truncated: every known length is asked again.
void MappedLengthsChanged();
// fd is closed (or its number reused): its view is unmapped.
void MappedForget(int fd);

// The bytes of every code page 437 glyph, as Glyph gives them
// (terminal_glyphs.cpp): for the encoder's loops, which look glyphs up
// without a call each.
struct GlyphTable {
  char utf8[256][4];
  uint8_t utf8_length[256];
  char ascii[256];
  std::string_view Of(uint8_t ch, bool as_utf8) const {
    return as_utf8 ? std::string_view(utf8[ch], utf8_length[ch])
                   : std::string_view(&ascii[ch], 1);
  }
};
const GlyphTable& Glyphs();
}  // namespace detail

// ---------------------------------------------------------------------------
// The key decoder. The state machine is described in keys.cpp.

// Pseudo-codes for the two keys that are requests, not keys.
inline constexpr uint16_t kBreakRequest = 0xFFFE;    // Ctrl-C: Ctrl-Break
inline constexpr uint16_t kSuspendRequest = 0xFFFD;  // Ctrl-Z: suspend

enum class TerminalFlavour : uint8_t { kXterm, kLinuxConsole, kRxvt };

struct DecoderOptions {
  TerminalFlavour flavour = TerminalFlavour::kXterm;
  bool utf8 = true;              // bytes from 0x80 are UTF-8, else Latin-1
  bool erase_is_ctrl_h = false;  // ^H is Backspace (the terminal's erase)
  uint32_t escape_delay_ms = 25;
};

// The escape delay: ESCDELAY from the environment when it is a number of
// milliseconds, 25 otherwise.
uint32_t EscapeDelayFromEnvironment();
TerminalFlavour FlavourFromEnvironment();

class KeyDecoder {
 public:
  explicit KeyDecoder(const DecoderOptions& options = {});
  // Decodes bytes that arrived together; appends the codes completed.
  void Feed(std::string_view bytes, std::vector<uint16_t>* out);
  // No byte came within PendingMs() of the last: a pending Esc becomes a
  // key, a partial sequence is dropped, an unfinished paste ends.
  void Expire(std::vector<uint16_t>* out);
  // How long to wait for more bytes before calling Expire; -1 when nothing
  // waits (a pending prefix key waits for its key without a limit).
  int PendingMs() const;
  void Reset();

 private:
  void Byte(uint8_t b, std::vector<uint16_t>* out);
  void Emit(int id, unsigned mods, uint32_t ch, std::vector<uint16_t>* out);
  void Ground(uint8_t b, unsigned mods, std::vector<uint16_t>* out);
  void DispatchCsi(uint8_t final_byte, std::vector<uint16_t>* out);
  void DispatchSs3(uint8_t final_byte, std::vector<uint16_t>* out);
  void PasteByte(uint8_t b, std::vector<uint16_t>* out);
  void PasteChar(uint32_t cp, std::vector<uint16_t>* out);
  bool Utf8Byte(uint8_t b, uint32_t* cp);

  DecoderOptions options_;
  uint8_t state_ = 0;
  unsigned alt_ = 0;     // Alt from an Esc before the sequence
  unsigned prefix_ = 0;  // modifiers from the prefix keys
  std::string params_;   // parameter and intermediate bytes of a sequence
  uint8_t paste_match_ = 0;
  uint32_t utf8_cp_ = 0;
  uint8_t utf8_need_ = 0;
  unsigned utf8_mods_ = 0;
};
}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_INTERNAL_H_
