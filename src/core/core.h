// core: the runtime core. Error numbers and their texts, the error register,
// the fatal report and FatalError, the halt log's dump-file append, the
// orderly end of the program (EndProgram and the end-of-program hooks).
//
// Two ways of failing. Soft: an operation stores an error number with
// SetError and returns; the procedure reads it through ERRORNUMBER and
// ERRORTEXT. Fatal: FatalError builds the four-line report, shows it
// (through the halt hook installed by the screen engine, on standard error
// until then), appends it and a system summary to TALVORN.DMP and ends the
// program with exit code 255. FatalError and EndProgram never return.
//
// Upward services (the "Program Halt" window, the open-file table for the
// dump, popping saved data contexts) are hooks installed by the layers
// above; an unset hook is skipped.
#ifndef KORVEL_CORE_CORE_H_
#define KORVEL_CORE_CORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvel::core {

// ---------------------------------------------------------------------------
// Error numbers (message texts in ErrorMessage). 1 to 18 are also DOS's.
enum ErrorCode : uint16_t {
  kNoError = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrInsufficientMemory = 8,
  kErrUnknownDosError = 14,
  kErrSubscriptOutOfRange = 21,
  kErrIncorrectParameterCount = 22,
  kErrExternalParameterNotPassed = 25,
  kErrFloatingPoint = 26,
  kErrFileMismatch = 27,
  kErrEntryNotFound = 30,
  kErrEntryNotAvailable = 31,
  kErrFileLocked = 32,
  kErrRecordNotAvailable = 33,
  kErrEndOfFile = 34,
  kErrRecordNotFound = 35,
  kErrInvalidDataFile = 36,
  kErrFileNotOpen = 37,
  kErrInvalidKeyFile = 38,
  kErrTooManyKeys = 39,
  kErrDuplicateKey = 40,
  kErrInvalidKeyDeclaration = 42,
  kErrRecordHeld = 43,
  kErrInvalidFilename = 45,
  kErrKeyMustBeRebuilt = 46,
  kErrInvalidRecordDeclaration = 47,
  kErrUnableToLog = 49,
  kErrMissingReturn = 50,
  kErrFileAlreadyOpen = 51,
  kErrNoCreateAttribute = 54,
  kErrFileMustBeShared = 55,
  kErrKeyFileMismatch = 56,
  kErrExternalParameterTypeMismatch = 57,
  kErrNoOpenScreen = 58,
  kErrInvalidMemoFile = 60,
  kErrExternalParameterExpected = 61,
  kErrExclusiveAccessRequired = 63,
  kErrSharingViolation = 64,
  kErrUnableToRollback = 65,
  kErrInvalidFileExtension = 66,
  kErrFileOpenedReadOnly = 67,
  kErrVirtualMemory = 68,
  kEndNormal = 69,
  kEndControlBreak = 70,
  kEndCriticalAbort = 71,
  kEndRunTimeHalt = 72,
  kErrMemoFileNotFound = 73,
  kErrRunTimeMessage = 999,
  // Internal errors: the runtime's own bookkeeping is inconsistent.
  kInternalNotReadable = 1000,
  kInternalNotWritable = 1001,
  kInternalNumberStackEmpty = 1002,
  kInternalRealStackEmpty = 1003,
  kInternalTextStackEmpty = 1004,
  kInternalReferenceStackEmpty = 1005,
  kInternalDataContextEmpty = 1006,
  kInternalTruthStackEmpty = 1007,
  kInternalNoScreenToClose = 1008,
  kInternalReservedReference = 1011,
  kInternalOpenNotAFile = 1013,
  kInternalCloseBadBlock = 1014,
  kInternalParentWithoutChild = 1019,
  kInternalOpenBadBlock = 1023,
};

inline constexpr uint16_t kLastMessage = 73;

// The message of an error number as the fatal report shows it: the table's
// text for 0 to 73, the run-time message buffer for 999, "** INTERNAL ERROR
// **" for every other number.
std::string_view ErrorMessage(uint16_t code);
// ERRORTEXT's text: "" for 0, the buffer for 999, "UNKNOWN ERROR" above 73,
// otherwise the table's text.
std::string_view ErrorTextOf(uint16_t code);
// The 8-character, blank-padded help topic of an error number.
std::string TopicText(uint16_t code);
// The run-time message buffer (80 characters at most) used for 999.
void SetRunTimeMessage(std::string_view text);

// ---------------------------------------------------------------------------
// The error register: the last failed operation's number, 0 when none.
uint16_t ErrorNumber();
void SetError(uint16_t code);
inline void ClearError() { SetError(0); }

// ---------------------------------------------------------------------------
// The fatal report: four lines, each ended by "\r\n", built from
// "%s %s %s %s\r\n%s\r\nERROR CODE:%d %s\r\nDOS ERROR :%d %s\r\n".
// Pure: all inputs are arguments (DOS part chosen from dos_error/extended).
std::string FatalReport(std::string_view operation, uint16_t code,
                        uint16_t dos_error, uint16_t extended,
                        platform::DosVersion version,
                        const platform::DateTime& when);

// Reports a fatal failure and ends the program with exit code 255.
[[noreturn]] void FatalError(std::string_view operation, uint16_t code);

// True once FatalError (or a break abort) marked the end as abnormal.
bool AbnormalEnd();
void MarkAbnormalEnd();

// ---------------------------------------------------------------------------
// The end of the program. EndProgram runs the end-of-program hooks in
// reverse order of registration (each at most once, even when a hook ends
// the program again), then exits with the code (-1 becomes 255). The
// screen engine registers the halt window's final acknowledgement as such a
// hook, so that it runs before the terminal is put back.
[[noreturn]] void EndProgram(int exit_code);
void AtEndOfProgram(void (*hook)());

// ---------------------------------------------------------------------------
// The halt log and the dump file.
//
// ShowHaltMessage appends text to the "Program Halt" window (through the
// halt hook; standard error without one) and the same bytes to TALVORN.DMP.
void ShowHaltMessage(std::string_view text);
// Appends bytes to the dump file in the current directory: open (deny
// none) or create, move to the end, write, close. Failures are ignored.
void AppendToDump(std::string_view bytes);
inline constexpr const char* kDumpFileName = "TALVORN.DMP";

// One line of the open-file table as the dump lists it.
struct OpenFileLine {
  platform::Handle handle;
  std::string kind;  // "FILE", "KEY", "INDX", "MEMO", "DOS", "RPT", "OTHR"
  char state[3];     // three state characters (blanks except data files)
  std::string path;
};
// The system summary appended after a fatal report.
std::string SystemSummary(const std::vector<OpenFileLine>& open_files);

struct CoreHooks {
  // Shows a halt message in the "Program Halt" window (screen engine).
  void (*show_halt)(std::string_view text) = nullptr;
  // Pops all saved data contexts (procedure layer); FatalError calls it
  // right after marking the end abnormal, before it reads the DOS error.
  void (*pop_data_contexts)() = nullptr;
  // Lists the open-file table for the dump (file engine).
  std::vector<OpenFileLine> (*open_files)() = nullptr;
  // Virtual memory figures for the dump: largest block and total free,
  // for the RAM pools and the disk pools.
  void (*vm_figures)(uint32_t out[4]) = nullptr;
};
CoreHooks& GetCoreHooks();

// Name and version of the runtime as the reports show them.
inline constexpr const char* kRuntimeName = "TALVORN";
inline constexpr const char* kRuntimeVersion = "Version 2.1 Release 218A";

}  // namespace korvel::core

#endif  // KORVEL_CORE_CORE_H_
