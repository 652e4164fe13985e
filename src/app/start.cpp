// The start-up sequence, the end-of-program hooks, the hooks between the
// layers and the reset for tests (the steps and their Linux forms are in
// start.h).
#include "app/start.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "exec/exec.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "screen/screen.h"
#include "values/values.h"
#include "vm/vm.h"

namespace korvel::app {
namespace {

constexpr uint64_t kHandleTable = 255;
constexpr const char* kNoFileTable = "\r\nUNABLE TO ALLOCATE FILE TABLE\r\n";
constexpr const char* kNoFileTableBack = "\r\nUNABLE TO RESTORE FILE TABLE\r\n";
constexpr const char* kOldDos = "\r\nMust be DOS Version 2.00 or greater\r\n";
constexpr uint8_t kStartAttribute = 0x07;

void WriteOut(std::string_view text) {
  platform::WriteStandard(platform::StandardStream::kOutput, text);
}

// --- The virtual memory manager and the printer. -----------------------

// Registers the manager's failure report (fatal 68 once a halt can be
// shown) before anything allocates.
void StartVirtualMemory() {
  vm::SetFailureReport(&vm::RaiseVirtualMemoryError);
}
// Configures the pools from TVNVM0..TVNVM4 (the dump's figures and the
// caches' low-memory hook are installed with the other hooks).
void PrepareVirtualMemory() { vm::Start(); }
// Deletes every swap file.
void StopVirtualMemory() { vm::Shutdown(); }

// A printer fault offered to the critical-error dialog as the character
// device PRN.
report::FaultAnswer PrinterFault(uint8_t critical_code) {
  switch (platform::RaiseCritical(
      platform::CharacterDeviceReport(critical_code, "PRN"))) {
    case platform::CriticalAction::kRetry:
      return report::FaultAnswer::kRetry;
    case platform::CriticalAction::kIgnore:
      return report::FaultAnswer::kIgnore;
    case platform::CriticalAction::kFail:
      break;
  }
  return report::FaultAnswer::kFail;
}
// The printer is opened by the first report that prints (KORVEL_PRINTER);
// nothing is held open before that.
void OpenPrinter() {}
// Report files still open are closed without a footer and the print job
// is handed over.
void ClosePrinter() { report::EndReports(); }

// --- Step 8: the file handle table. ------------------------------------

bool RaiseHandleTable() { return platform::RaiseOpenFileLimit(kHandleTable); }

bool RestoreHandleTable() { return platform::RestoreOpenFileLimit(); }

// --- The end-of-program hooks. -----------------------------------------

// The first hook: what start-up changed in the environment.
void RestoreEnvironment() {
  platform::RemoveBreakSignal();
  StopVirtualMemory();
  if (!RestoreHandleTable()) {
    WriteOut(kNoFileTableBack);
    std::exit(255);
  }
  platform::GetCriticalHooks().handler = nullptr;
}

// The second hook: the runtime's own end.
void CloseDown() {
  files::CloseAll();
  screen::AcknowledgeAtEnd();
  screen::GetEntryHooks().help = nullptr;
  screen::GetScreenHooks().idle = nullptr;
  screen::set_cursor(25, 1);
  ClosePrinter();
}

std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

std::string VersionText() {
  return std::string("korvel Version 23 (") + core::kRuntimeName + " " +
         core::kRuntimeVersion + ")\n";
}

std::string UsageText() {
  return "Usage: korvel [option ...]\n"
         "\n"
         "Keeps a directory of bulletin board systems in BBS.DAT and its key\n"
         "files BBS.K01 to BBS.K04 in the current folder; OPTIONS.CTL there\n"
         "replaces the built-in texts and tables, TALVORN.DMP there records\n"
         "every halt.\n"
         "\n"
         "Options (up to 18 arguments; /BL sets B and L, V=5 sets V, other\n"
         "values fill the slots X V B E L S M C F in order):\n"
         "  X=text  free for the program\n"
         "  V=n     screen saver after n minutes (0 off, at most 60)\n"
         "  B=N     no beeping (B=Y beeping)\n"
         "  E=Y     enhanced keyboard (accepted; every key works anyway)\n"
         "  L=N     no Num Lock management (accepted; a terminal keeps it)\n"
         "  S=N     the Program Halt window does not wait for a key\n"
         "  M=Y     a mathematical error is fatal (error 26)\n"
         "  C=Y     no Program Stop dialog on Ctrl-Break\n"
         "  F=Y     no retrace wait (accepted; nothing to wait for)\n"
         "\n"
         "Environment: TVNTMP folder for temporary files; NOLOCKS no Num Lock\n"
         "management; TVNVID video options; TVNVM0 to TVNVM4 memory pools.\n"
         "\n"
         "Keys: Ctrl-C is Ctrl-Break (the Program Stop dialog); Ctrl-J is\n"
         "Ctrl-Enter; Ctrl-] then a key gives that key with Ctrl (Ctrl-] Esc\n"
         "is Ctrl-Esc); Ctrl-^ then a key gives it with Shift; Esc then a key\n"
         "gives it with Alt.\n"
         "\n"
         "  --help     this text\n"
         "  --version  the version\n";
}

void InstallHooks() {
  // values <- exec: results pushed on the stacks. core <- exec: popping the
  // saved data contexts at a fatal error.
  exec::InstallHooks();
  // exec <- files: FILENAMEOF of a file or key item. core <- files: every
  // file closed at the end, the dump's list of open files.
  files::InstallOperandHooks();
  files::InstallFileHooks();
  // exec, values <- screen: RETURN closes the procedure's screens,
  // PENDINGFIELD, screen elements and fields as values.
  screen::InstallScreenHooks();
  // core <- screen: the "Program Halt" window. exec <- screen: HALTPROMPT's
  // "Program Stop" dialog, the Ctrl-Break poll of WHENTRUE and LEAVEIFTRUE.
  // screen: BreakCheck as the key wait's idle hook.
  screen::InstallMessageWindows();
  // files <- screen: the Ctrl-Break poll of the record reading loops and of
  // the wait for a locked file.
  files::GetFileHooks().break_check = screen::BreakCheck;
  files::GetFileHooks().wait_check = screen::BreakCheck;
  // platform <- screen: the critical-error dialog.
  platform::GetCriticalHooks().handler = screen::CriticalDialog;
  // exec <- report: FILENAMEOF of a report; screen <- report: the key wait
  // hands the print job over. report <- platform: printer faults go to the
  // critical-error dialog.
  report::InstallReportHooks();
  report::GetPrinterHooks().printer_fault = PrinterFault;
  // core <- vm: the dump's memory figures.
  vm::InstallDumpFigures();
  // files: the record and node caches (cache.cpp) that reads and writes
  // consult.
  // vm <- files: the low-memory hook, the caches giving memory back.
  files::InstallCacheHooks();
  // platform <- screen: a terminal that went away ends the program. core <-
  // screen: the display's end step, registered after the file and report
  // end steps above so that it runs before them.
  screen::InstallDisplayHooks();
}

void ApplySettings(const core::RuntimeSettings& settings) {
  core::Settings() = settings;
  screen::SetSaverDelay(settings.saver_ticks);
  screen::SetSound(settings.beeping);
  screen::SetHaltWait(settings.halt_wait);
  screen::SetNoStopDialog(settings.no_stop_dialog);
}

StartOutcome Start(int argc, const char* const* argv,
                   const StartOptions& options) {
  const std::vector<std::string> args = Arguments(argc, argv);
  if (args.size() == 1 && args[0] == "--help") {
    WriteOut(UsageText());
    return StartOutcome::kDone;
  }
  if (args.size() == 1 && args[0] == "--version") {
    WriteOut(VersionText());
    return StartOutcome::kDone;
  }
  core::OptionSlots slots;
  if (!core::ParseCommandLine(args, &slots)) {
    WriteOut(core::kTooManyArguments);
    std::exit(255);
  }

  // 1 to 3.
  StartVirtualMemory();
  (void)core::LoadOptionsFile();
  core::AtEndOfProgram(RestoreEnvironment);
  // 4 and 5: no parent block; the terminal is detected as it is taken.
  // 6.
  if (platform::Version().major < 2) {
    WriteOut(kOldDos);
    core::EndProgram(255);
  }
  // 7.
  platform::InstallBreakSignal();
  // 8.
  if (!RaiseHandleTable()) {
    WriteOut(kNoFileTable);
    core::EndProgram(255);
  }
  PrepareVirtualMemory();
  InstallHooks();
  if (options.take_terminal) (void)screen::OpenDisplay();
  // 9 and 10.
  OpenPrinter();
  core::ClearError();
  core::Slots() = slots;
  screen::ResetScreens();
  screen::ResetMessageWindows();
  ApplySettings(core::SettingsFromSlots(slots, std::getenv("NOLOCKS")));
  screen::SetStartupAttribute(kStartAttribute);
  core::AtEndOfProgram(CloseDown);
  // core <- screen: the halt window's acknowledgement, registered after
  // CloseDown so that an unread halt waits for its key before anything is
  // closed.
  screen::InstallHaltAcknowledgement();
  // 11: the work pools are the engines' own containers.
  return StartOutcome::kRun;
}

}  // namespace korvel::app
