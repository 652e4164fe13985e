// The options block: the built-in translatable tables and texts, and the
// lookups the engines make in the block in force.
#include <cstring>

#include "values/internal.h"
#include "values/values.h"

namespace korvel::values {
namespace {

// Builds a default options block once, keeps it constant, and starts the changeable block in force
// as a copy of it. Month names, AM/PM texts and letter tables are read from the block in force at
// each call, so a change made there shows in the next lookup. Text fields have a fixed length and
// zero padding: PutText writes them, and OptionsText reads up to the first zero byte or the
// field's end. ToUpper works from the letter tables directly, while UpperCaseTable caches its
// results for all 256 byte values.
constexpr const char* kShortMonths[12] = {"JAN", "FEB", "MAR", "APR",
                                          "MAY", "JUN", "JUL", "AUG",
                                          "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kFullMonths[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kCriticalMessages[kOptCriticalMessageCount] = {
    "General failure",
    "Printer off-line",
    "File allocation table",
    "Memory image corrupt",
    "Write to write protected disk",
    "Device not ready",
    "CRC data error",
    "Sector not found",
    "Printer out of paper"};
constexpr const char* kChoices[kOptChoiceCount] = {
    "(A)bort  - End this program!", "(I)gnore - Error is not important",
    "(R)etry  - After correcting error", "(F)ail   - Return error to program"};

// Copies a text into its field; the rest of the field stays zero. A text
// that fills its field exactly (the choice keys) has no terminator.
void PutText(OptionsBlock& block, size_t offset, size_t field_length,
             const char* text) {
  size_t n = std::strlen(text);
  // Cuts an overlong text so that it cannot run into the field that follows.
  if (n > field_length) n = field_length;
  std::memcpy(block.bytes + offset, text, n);
}

OptionsBlock BuiltIn() {
  // The braces zero the whole block; PutText relies on this, since it writes neither terminator
  // nor padding.
  OptionsBlock block{};
  for (size_t i = 0; i < kOptCollatingSize; ++i) {
    // Identity order: each byte collates by its own value until other weights replace these.
    block.bytes[kOptCollating + i] = static_cast<uint8_t>(i);
  }
  PutText(block, kOptUpper, kOptLetterSize, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  PutText(block, kOptLower, kOptLetterSize, "abcdefghijklmnopqrstuvwxyz");
  for (size_t m = 0; m < 12; ++m) {
    PutText(block, kOptShortMonths + m * kOptShortMonthSize, kOptShortMonthSize,
            kShortMonths[m]);
    PutText(block, kOptFullMonths + m * kOptFullMonthSize, kOptFullMonthSize,
            kFullMonths[m]);
  }
  PutText(block, kOptAction, kOptActionSize, "Action:");
  PutText(block, kOptDuring, kOptDuringSize, " during ");
  PutText(block, kOptRead, kOptReadSize, "read");
  PutText(block, kOptWrite, kOptWriteSize, "write");
  PutText(block, kOptErrorOnDisk, kOptErrorOnDiskSize, "Error on disk ");
  PutText(block, kOptErrorOn, kOptErrorOnSize, "Error on ");
  for (size_t i = 0; i < kOptCriticalMessageCount; ++i) {
    PutText(block, kOptCriticalMessages + i * kOptCriticalMessageSize,
            kOptCriticalMessageSize, kCriticalMessages[i]);
  }
  for (size_t i = 0; i < kOptChoiceCount; ++i) {
    PutText(block, kOptChoices + i * kOptChoiceSize, kOptChoiceSize,
            kChoices[i]);
  }
  PutText(block, kOptChoiceKeys, kOptChoiceKeysSize, "ARIF");
  PutText(block, kOptNoHelp, kOptNoHelpSize, "No help is available");
  PutText(block, kOptNoHelpFile, kOptNoHelpFileSize,
          "Help file cannot be found");
  PutText(block, kOptNoHelpTopic, kOptNoHelpTopicSize,
          "No help for this topic can be found");
  PutText(block, kOptAm, kOptAmSize, "AM");
  PutText(block, kOptPm, kOptPmSize, "PM");
  block.loaded = false;
  return block;
}

}  // namespace

const OptionsBlock& detail::BuiltInBlock() {
  static const OptionsBlock block = BuiltIn();
  return block;
}

OptionsBlock& Options() {
  // A separate copy, made on the first call, so writing to the block in force leaves the built-in
  // one unchanged.
  static OptionsBlock block = detail::BuiltInBlock();
  return block;
}

// Returns a view into the block in force, not a copy: its characters change if the block does, and
// no terminator is promised after them.
std::string_view OptionsText(size_t offset, size_t field_length) {
  // Testing the offset first keeps the subtraction from wrapping below zero; adding offset and
  // length instead could overflow.
  if (offset > kOptionsBlockSize || field_length > kOptionsBlockSize - offset) {
    return {};
  }
  const char* field = reinterpret_cast<const char*>(Options().bytes + offset);
  size_t n = 0;
  while (n < field_length && field[n] != 0) ++n;
  return std::string_view(field, n);
}

std::string_view ShortMonthName(int month) {
  if (month < 1 || month > 12) return {};
  // Months count from 1 but slots from 0, so March (3) starts two slots into the table.
  return OptionsText(kOptShortMonths + (month - 1) * kOptShortMonthSize,
                     kOptShortMonthSize);
}

std::string_view FullMonthName(int month) {
  if (month < 1 || month > 12) return {};
  return OptionsText(kOptFullMonths + (month - 1) * kOptFullMonthSize,
                     kOptFullMonthSize);
}

std::string_view AmText() { return OptionsText(kOptAm, kOptAmSize); }
std::string_view PmText() { return OptionsText(kOptPm, kOptPmSize); }

// Plain a-z is converted before the tables are consulted, so the block cannot alter it. Other
// bytes are paired by index: the first match in the lower table gives the byte at the same place
// in the upper one.
uint8_t ToUpper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  if (c == 0) return c;
  const uint8_t* lower = Options().bytes + kOptLower;
  const uint8_t* upper = Options().bytes + kOptUpper;
  // A zero byte ends the lower table early; entries after it are never reached.
  for (size_t i = 0; i < kOptLetterSize && lower[i] != 0; ++i) {
    if (lower[i] == c) return upper[i];
  }
  return c;
}

// The returned pointer is the same on every call, and a later call may rewrite the contents behind
// it.
const uint8_t* UpperCaseTable() {
  // The table is rebuilt whenever the letter tables of the block in force
  // differ from the copy it was built from; a block changed in place (the
  // start-up loading the options file, a test) is therefore seen at once.
  static uint8_t table[256];
  static uint8_t letters[2 * kOptLetterSize];
  static bool built = false;
  const uint8_t* now = Options().bytes + kOptUpper;
  static_assert(kOptLower == kOptUpper + kOptLetterSize,
                "the two letter tables lie side by side");
  // Without the built flag, all-zero letter tables would match the zeroed copy on the first call
  // and return an unfilled table.
  if (built && std::memcmp(letters, now, sizeof letters) == 0) return table;
  std::memcpy(letters, now, sizeof letters);
  for (int c = 0; c < 256; ++c) table[c] = ToUpper(static_cast<uint8_t>(c));
  built = true;
  return table;
}

}  // namespace korvel::values
