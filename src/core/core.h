// core: the runtime core. Error numbers and their texts, the error register,
// the fatal report and FatalError, the halt log's dump-file append, the
// orderly end of the program (EndProgram and the end-of-program hooks), the
// command line with its nine option slots and the settings they give, the
// options file OPTIONS.CTL, math results and temporary file names. The
// start-up sequence that uses them is app/start.h.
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
  kErrLogoutActive = 59,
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
// The text of a DOS error number as the fatal report's DOS line and the
// dump show it: "" for 0, the table's text for 1 to 18, for the numbers
// above 18 that the platform reports a text saying what happened:
//   31 "GENERAL FAILURE"   (an input/output error)
//   32 "SHARING VIOLATION"
//   33 "LOCK VIOLATION"
//   39 "DISK FULL"
//   80 "FILE EXISTS"
// and "UNKNOWN DOS ERROR" for any other number. The one table of these
// texts, for every tool that reports a DOS error.
std::string_view DosErrorText(uint16_t dos_error);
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

// ---------------------------------------------------------------------------
// The command line. Each Linux argument is taken as one argument of the
// command tail, since the shell has already split and unquoted it; inside
// an argument control characters become blanks, a comma still ends an
// argument (a comma with nothing before it gives an empty argument) and a
// double quote still starts a quoted part (which may hold commas; the
// quotes are removed). Blanks inside a Linux argument are kept (the shell
// quoted them). More than kMaxArguments arguments: refused.
//
// The nine option slots, in slot order X V B E L S M C F, 78 characters
// each. A slot is unset while parsing; afterwards empty, a single blank (the
// option appeared without a value) or the value text. The arguments are
// taken in three rounds:
//   1. "/" followed by option letters only (either case) is a switch group:
//      each letter's slot becomes a single blank ("/Q" is not one);
//   2. an option letter (either case) first and an "=" somewhere: that
//      letter's slot becomes the text after the first "=" (a blank when
//      nothing follows);
//   3. every other argument fills the next unset slot from X on; arguments
//      beyond the last free slot are dropped.
// The option count is the number of the last non-empty slot.
inline constexpr int kOptionSlots = 9;
inline constexpr char kOptionLetters[] = "XVBELSMCF";
inline constexpr size_t kOptionValueMax = 78;
inline constexpr int kMaxArguments = 18;
enum OptionSlot : int {
  kSlotX = 0,  // free for the program
  kSlotV,      // screen-saver minutes
  kSlotB,      // beeping
  kSlotE,      // enhanced keyboard
  kSlotL,      // Num Lock management
  kSlotS,      // wait for a key in the "Program Halt" window
  kSlotM,      // math-error trapping
  kSlotC,      // no stop dialog
  kSlotF,      // retrace wait (off)
};
// clang-tidy 14 takes the loop variable of the implicit copy of the array
// member for a declaration of this struct's.
struct OptionSlots {                // NOLINT(bugprone-reserved-identifier)
  std::string value[kOptionSlots];  // empty, " " or the text
  int count = 0;                    // the last non-empty slot, 1-based
};
inline constexpr const char* kTooManyArguments =
    "\r\nToo many arguments on the command line!\r\n";
// Parses the arguments (argv without the program name). False when there
// are more than kMaxArguments; *out is then left empty.
[[nodiscard]] bool ParseCommandLine(const std::vector<std::string>& args,
                                    OptionSlots* out);

// ---------------------------------------------------------------------------
// The runtime settings taken from the slots and the environment. The ones
// the screen engine carries out (screen saver, beeping, halt wait, stop
// dialog) are applied there by the start-up; the values here are what the
// slots asked for.
//
//   setting              start    slot rule
//   saver_ticks          10920    V: minutes 0..60 times 1092; above 60
//                                 65520; 0 off (leading digits are read,
//                                 anything else counts as 0)
//   beeping              on       B: blank, N, n off; Y, y on
//   enhanced_keyboard    off      E: blank, Y, y on (no meaning on a Linux
//                                 terminal: every key arrives the same way)
//   numlock_management   on       NOLOCKS in the environment off; then L:
//                                 blank, N, n off; Y, y on (a terminal can
//                                 neither read nor set Num Lock, so it is
//                                 kept as a setting only)
//   halt_wait            on       S: blank, N, n off
//   math_trapping        off      M: blank, Y, y on (MathResult)
//   no_stop_dialog       off      C: blank, Y, y on
//   retrace_wait_off     off      F: blank, Y, y on (no retrace on Linux)
//
// A slot's rule looks at its first character; a slot that is empty, or
// whose first character is none of those named, leaves the setting alone.
inline constexpr uint32_t kTicksPerMinute = 1092;
inline constexpr uint32_t kDefaultSaverTicks = 10 * kTicksPerMinute;
inline constexpr uint32_t kMaxSaverTicks = 65520;
struct RuntimeSettings {
  uint32_t saver_ticks = kDefaultSaverTicks;
  bool beeping = true;
  bool enhanced_keyboard = false;
  bool numlock_management = true;
  bool halt_wait = true;
  bool math_trapping = false;
  bool no_stop_dialog = false;
  bool retrace_wait_off = false;
};
// The settings from the slots, starting from the defaults; `nolocks` is
// whether NOLOCKS is in the environment.
RuntimeSettings SettingsFromSlots(const OptionSlots& slots, bool nolocks);
// The settings and slots in force for the run (defaults until the start-up
// applies the command line).
RuntimeSettings& Settings();
OptionSlots& Slots();

// A mathematical function's result (exponential, logarithm, power): a
// result that is not a finite number is a domain or range error, which
// gives 0, or with math-error trapping on ends the program with the fatal
// error 26 "FLOATING POINT EXCEPTION ERROR".
double MathResult(double result);

// ---------------------------------------------------------------------------
// The options file OPTIONS.CTL in the current directory:
//
//   OFFSET  SIZE  MEANING
//   0       4     header: the little-endian value 0xA786 (86 A7 00 00)
//   4       1359  the options block (values::OptionsBlock)
//
// LoadOptionsFile replaces the block in force (and marks it loaded) when
// the file holds the header and at least the whole block; bytes after the
// block are not read. A missing file, a short read or another header leave
// the block as it is and return false. The DOS error register is kept.
inline constexpr const char* kOptionsFileName = "OPTIONS.CTL";
inline constexpr uint32_t kOptionsHeader = 0xA786;
inline constexpr size_t kOptionsHeaderSize = 4;
bool LoadOptionsFile(std::string_view dos_name = kOptionsFileName);

// ---------------------------------------------------------------------------
// Temporary files: "%s$T%d.TMP" with the TVNTMP directory (a backslash
// added when it lacks a separator; DOS names, so ResolveName maps it) and
// a number from 1 to 9999 drawn at random; a name that exists is skipped
// and another drawn (at most 9999 draws). When the file cannot be created
// in the TVNTMP directory the current directory is tried (empty directory
// part). Returns 0 with the handle (read-write, deny none) and the DOS name
// used, or the last DOS error.
uint16_t CreateTemporaryFile(platform::Handle* out, std::string* dos_name);
// The name for a directory and a number (the format above).
std::string TemporaryName(std::string_view directory, int number);

// Name and version of the runtime as the reports show them.
inline constexpr const char* kRuntimeName = "TALVORN";
inline constexpr const char* kRuntimeVersion = "Version 2.1 Release 218A";

}  // namespace korvel::core

#endif  // KORVEL_CORE_CORE_H_
