// Error numbers, their texts, the error register and the topic text.
#include <cstdio>
#include <string>

#include "core/core.h"

namespace korvel::core {
namespace {

// Texts of the error numbers 0 to 73, indexed by number.
constexpr const char* kMessages[kLastMessage + 1] = {
    "",                                              // 0
    "INVALID FUNCTION NUMBER",                       // 1
    "FILE NOT FOUND",                                // 2
    "PATH NOT FOUND",                                // 3
    "TOO MANY OPEN FILES",                           // 4
    "ACCESS DENIED",                                 // 5
    "INVALID HANDLE",                                // 6
    "MEMORY CORRUPTED",                              // 7
    "INSUFFICIENT MEMORY",                           // 8
    "INVALID MEMORY BLOCK ADDRESS",                  // 9
    "INVALID ENVIRONMENT",                           // 10
    "INVALID FORMAT",                                // 11
    "INVALID ACCESS CODE",                           // 12
    "INVALID DATA",                                  // 13
    "UNKNOWN DOS ERROR",                             // 14
    "INVALID DRIVE",                                 // 15
    "CAN'T DELETE CURRENT DIRECTORY",                // 16
    "NOT SAME DEVICE",                               // 17
    "NO MORE FILES",                                 // 18
    "MODULE NOT FOUND",                              // 19
    "PROCEDURE OR FUNCTION NOT FOUND",               // 20
    "SUBSCRIPT OUT OF RANGE",                        // 21
    "INCORRECT NUMBER OF PARAMETERS",                // 22
    "DEFINED AS FUNCTION IN BINARY MODULE",          // 23
    "DEFINED AS PROCEDURE IN BINARY MODULE",         // 24
    "EXTERNAL PARAMETER NOT PASSED",                 // 25
    "FLOATING POINT EXCEPTION ERROR",                // 26
    "DATA FILE DOES NOT MATCH PROGRAM",              // 27
    "",                                              // 28
    "RETURN LOCATION WOULD BE OVERLAID",             // 29
    "ENTRY NOT FOUND",                               // 30
    "ENTRY NOT AVAILABLE",                           // 31
    "FILE IS ALREADY LOCKED",                        // 32
    "RECORD NOT AVAILABLE",                          // 33
    "END OF FILE",                                   // 34
    "RECORD NOT FOUND",                              // 35
    "INVALID DATA FILE",                             // 36
    "FILE NOT OPEN",                                 // 37
    "INVALID KEY FILE",                              // 38
    "TOO MANY KEYS",                                 // 39
    "CREATES DUPLICATE KEY",                         // 40
    "MODULE NOT COMPILED WITH CURRENT GLOBAL DATA",  // 41
    "INVALID KEY DECLARATION",                       // 42
    "RECORD IS ALREADY HELD",                        // 43
    "INVALID TALVORN PROGRAM",                       // 44
    "INVALID FILENAME",                              // 45
    "KEY FILE MUST BE REBUILT",                      // 46
    "INVALID RECORD DECLARATION",                    // 47
    ".SYM FILE NOT FOUND",                           // 48
    "UNABLE TO LOG TRANSACTION",                     // 49
    "MISSING RETURN",                                // 50
    "FILE ALREADY OPEN",                             // 51
    " HAS COMPILE ERRORS",                           // 52
    "INVALID TALVORN FILE",                          // 53
    "NO CREATE ATTRIBUTE",                           // 54
    "FILE MUST BE SHARED",                           // 55
    "KEY AND FILE MISMATCH",                         // 56
    "EXTERNAL PARAMETER TYPE MISMATCH",              // 57
    "NO OPEN SCREEN",                                // 58
    "LOGOUT ALREADY ACTIVE",                         // 59
    "INVALID MEMO FILE",                             // 60
    "EXTERNAL PARAMETER EXPECTED",                   // 61
    "ASK/ACCEPT IN IDLE PROCEDURE",                  // 62
    "EXCLUSIVE ACCESS REQUIRED",                     // 63
    "SHARING VIOLATION",                             // 64
    "UNABLE TO ROLLBACK TRANSACTION",                // 65
    "INVALID FILE EXTENSION",                        // 66
    "FILE OPENED READ-ONLY",                         // 67
    "VIRTUAL MEMORY ERROR",                          // 68
    "NORMAL END OF PROGRAM",                         // 69
    "USER ABORTED BY CONTROL BREAK",                 // 70
    "CRITICAL ERROR ABORT",                          // 71
    "RUN TIME HALT",                                 // 72
    "MEMO FILE NOT FOUND",                           // 73
};

// Texts of the DOS error numbers above 18 that the platform reports.
struct DosText {
  // Compared whole with the number passed to DosErrorText; these are platform error numbers, not
  // indexes into kMessages.
  uint16_t number;
  const char* text;
};
// DosErrorText searches this in order, and each number appears once, so the order of the rows
// carries no meaning. A row with a number up to kLastDosMessage would never be reached, because
// those numbers are answered from kMessages first.
constexpr DosText kDosTexts[] = {
    {platform::kErrGeneralFailure, "GENERAL FAILURE"},
    {platform::kErrSharingViolation, "SHARING VIOLATION"},
    {platform::kErrLockViolation, "LOCK VIOLATION"},
    {platform::kErrDiskFull, "DISK FULL"},
    {platform::kErrFileExists, "FILE EXISTS"},
};
// From 19 on, kMessages holds the runtime's own errors (19 is MODULE NOT FOUND), so a DOS number
// above this limit must not index that table.
constexpr uint16_t kLastDosMessage = 18;  // 1 to 18 are DOS numbers too

constexpr const char* kInternalError = "** INTERNAL ERROR **";
constexpr const char* kUnknownError = "UNKNOWN ERROR";
// Counted in bytes; SetRunTimeMessage cuts longer texts here.
constexpr size_t kRunTimeMessageMax = 80;

// Holds the last number given to SetError. Reading it does not clear it.
uint16_t g_error_register = 0;
// ErrorMessage and ErrorTextOf hand out views into this string, so a view taken before a
// SetRunTimeMessage call must not be used after it.
std::string g_run_time_message;  // empty at start

}  // namespace

// The run-time number is tested before the range check, so its text is found whichever side of
// kLastMessage that number lies on. Code 0 gives the empty first entry, and a number past the
// table gives the internal error text instead of reading beyond the array.
std::string_view ErrorMessage(uint16_t code) {
  if (code == kErrRunTimeMessage) return g_run_time_message;
  if (code > kLastMessage) return kInternalError;
  return kMessages[code];
}

// Gives the same texts as ErrorMessage for 0, for the table and for the run-time message. The two
// differ only above kLastMessage, where this one answers UNKNOWN ERROR and ErrorMessage answers **
// INTERNAL ERROR **.
std::string_view ErrorTextOf(uint16_t code) {
  if (code == 0) return "";
  if (code == kErrRunTimeMessage) return g_run_time_message;
  if (code > kLastMessage) return kUnknownError;
  return kMessages[code];
}

// Takes a platform error number, not a runtime one. 0 gives an empty text and 2 gives FILE NOT
// FOUND, both from kMessages; larger numbers are looked up in kDosTexts.
std::string_view DosErrorText(uint16_t dos_error) {
  if (dos_error <= kLastDosMessage) return kMessages[dos_error];
  for (const DosText& t : kDosTexts) {
    if (t.number == dos_error) return t.text;
  }
  // A number in neither table still gets a text, so callers need no check for a failed look-up.
  return kMessages[kErrUnknownDosError];
}

// Numbers with a topic of their own become their decimal digits and the others share one of two
// collective topics. So 5 gives "5", 7 gives "999", 19 gives "19", and a number past the table
// that is not the run-time one gives "1000", each padded to eight characters.
std::string TopicText(uint16_t code) {
  std::string topic;
  // Up to 18 this leaves out 1, 6, 7, 9 to 14 and 16 to 18, which fall through to the next branch.
  // From 19 to kLastMessage no number is left out.
  if (code == 0 || (code >= 2 && code <= 5) || code == 8 || code == 15 ||
      (code >= 19 && code <= kLastMessage)) {
    topic = std::to_string(code);
  } else if (code <= 18 || code == kErrRunTimeMessage) {
    topic = "999";
  } else {
    topic = "1000";
  }
  // Only ever pads: a uint16_t has at most five digits. The width matches the eight blanks that
  // g_topic in halt.cpp starts with and is reset to.
  topic.resize(8, ' ');
  return topic;
}

// Replaces the earlier text. substr takes a text shorter than the limit whole, and an empty one
// simply clears the message.
void SetRunTimeMessage(std::string_view text) {
  g_run_time_message.assign(text.substr(0, kRunTimeMessageMax));
}

uint16_t ErrorNumber() { return g_error_register; }
// Stores the number unchecked; a value outside the table is only sorted out when a text is asked
// for.
void SetError(uint16_t code) { g_error_register = code; }

}  // namespace korvel::core
