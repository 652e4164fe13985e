// testing/platform_doubles.h: the platform's test doubles, for tests,
// fuzzers and benchmarks only (library korvel_testing_platform; the
// programs never link it). Each is a table of operations installed in
// place of the POSIX one: fault-injecting file services, a fake clock and
// a virtual terminal.
#ifndef KORVEL_TESTING_PLATFORM_DOUBLES_H_
#define KORVEL_TESTING_PLATFORM_DOUBLES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvel::platform {

// ---------------------------------------------------------------------------
// Test doubles, built on the POSIX table.

// The two doubles compose in either order: each replaces only its own half
// of the table in force (faults the file services, fakeclock the clock)
// and its Uninstall puts only that half back. When both are gone Current()
// is Posix() again.

// Fault injection under the engines: file services that forward to POSIX
// except where a fault is armed. Each armed fault fires once and sets the
// error register like a real failure.
namespace faults {
void Install();    // installs the fault services (idempotent)
void Uninstall();  // POSIX file services back, every fault disarmed
// The next read (read or read_at) asks POSIX for `missing` bytes fewer
// than the caller asked (none if that is all of them); the position moves
// by what was read.
void ShortNextRead(uint32_t missing);
// After `skip` more successful writes (write or write_at, zero-byte cuts
// included), the next write fails, writing nothing, with *put 0: disk full
// returns 39, an I/O error 31.
enum class WriteFault : uint8_t { kDiskFull, kIoError };
void FailWrite(WriteFault kind, uint32_t skip = 0);
// The next flush returns 31 without flushing; a flush_many it falls on
// returns 31 for its first handle and flushes the others.
void FailNextFlush();
// The next flush_many (single flushes pass) returns 31 for the handle at
// place `at` (the last one when there are fewer) and flushes the others.
void FailNextFlushMany(size_t at);
// Write calls seen since Install (write and write_at, failed ones too).
uint64_t WriteCount();
// The next call of that service fails as if its system call had met the
// errno (a critical one reaches the handler, and Retry issues the real
// call).
enum class Call : uint8_t { kOpen, kCreate, kRead, kWrite };
void FailNextCall(Call call, int err);
}  // namespace faults

// A fake clock for tests: fixed date and time, ticks from 0 at Install,
// advanced by hand or by sleep_ms (which returns at once).
namespace fakeclock {
void Install(const DateTime& now);  // over the table in force; again: Set
void Uninstall();
void Set(const DateTime& now);
void AdvanceTicks(uint32_t ticks);
}  // namespace fakeclock

// ---------------------------------------------------------------------------
// The virtual terminal for tests: a script of keys in, the cells of the
// frames presented out. The clock in force (a fake clock) measures pauses.
namespace virtualterm {
// Installs it as Terminal(): blank cells (attribute 0x07), an empty script.
void Install();
void Uninstall();  // the POSIX terminal again
// Script items, taken in order by read_key and peek_key.
void PushKey(uint16_t code);
void PushKeys(std::initializer_list<uint16_t> codes);
// Bytes for the decoder (xterm flavour, UTF-8). Bytes pushed one after the
// other arrive together; a pause of at least the escape delay in between
// ends a pending Esc.
void PushBytes(std::string_view bytes);
// Time passes without input: read_key sleeps it away on the clock in force.
void PushPause(uint32_t ms);
bool ScriptDone();
// What read_key does when the script has run out while it is asked to
// wait: by default it reports the test as stuck and aborts.
void SetOnExhausted(void (*handler)());

// What the frames showed (1-based positions).
Cell CellAt(int row, int column);
std::string RowText(int row);  // the 80 characters of a row
int CursorRow();
int CursorColumn();
CursorStyle Cursor();
int Frames();       // frames presented
int Bells();        // bells sounded
void PressBreak();  // as if Ctrl-C had been typed
}  // namespace virtualterm
}  // namespace korvel::platform

#endif  // KORVEL_TESTING_PLATFORM_DOUBLES_H_
