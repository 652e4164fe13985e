// app/start.h: the program's start and the one place where the hooks
// between the layers are installed (InstallHooks; korvel-data's start calls
// the same Start and then makes its own changes to the list in one place).
// The normal end is the main procedure's RETURN (exec::RETURN with no frame
// left). The reset that tests use to put every engine back as at start is
// in the test library (testing/reset.h).
//
// Every hook between the layers is installed here and nowhere else: by
// InstallHooks (and the install functions it calls), by Start's own steps,
// and, for korvel-data, by its StartRuntime right after Start. Engines used
// without the start (tests, fuzzers) call the same install functions in
// their set-up.
//
//   hook                            served by                 called by
//     installed by
//   values push_long, push_real,    exec (runtime.cpp)        values
//     push_text                                               conversions
//     exec::InstallHooks
//   values field_on_open_screen,    screen (structures.cpp)   values, screen
//     write_field, read_field                                 fields as values
//     screen::InstallScreenHooks
//   core pop_data_contexts          exec                      FatalError
//     exec::InstallHooks
//   core open_files                 files (table.cpp)         the dump
//     files::InstallFileHooks
//   core show_halt                  screen ShowHaltWindow     the halt log
//     screen::InstallMessageWindows; korvel-data's import wraps it
//     (ShowImportHalt) in StartRuntime
//   core vm_figures                 vm Figures                the dump
//     vm::InstallDumpFigures
//   exec close_screens_of,          screen (structures.cpp)   RETURN,
//     pending_field, element_value                            PENDINGFIELD,
//     screen::InstallScreenHooks                              operands
//   exec stop_dialog, poll_break    screen StopDialog,        HALTPROMPT,
//     screen::InstallMessageWindows   BreakCheck              WHENTRUE ...
//   exec open_file_path (a list)    files (operations.cpp),   FILENAMEOF
//     files::InstallOperandHooks,     report (engine.cpp)
//     report::InstallReportHooks
//   files break_check, wait_check   screen BreakCheck         record loops,
//     InstallHooks; korvel-data: BuildTick and none           the lock wait
//     (StartRuntime)
//   files CacheHooks                files (cache.cpp)         record and node
//     files::InstallCacheHooks                                reads, writes
//   vm low-memory hook              files ReleaseCacheMemory  vm::Allocate
//     files::InstallCacheHooks
//   vm failure report               vm RaiseVirtualMemoryError the first
//     Start step 1                                            failed allocation
//   platform critical handler       screen CriticalDialog     file services,
//     InstallHooks; korvel-data removes it but for print      RaiseCritical
//   platform terminal lost          screen (video.cpp)        POSIX terminal
//     screen::InstallDisplayHooks
//   platform SIGINT as Ctrl-Break   platform                  the signal
//     Start step 7; korvel-data removes it
//   screen idle                     screen BreakCheck         the key wait
//     screen::InstallMessageWindows
//   screen waiting                  report HandOverPrintJob   the key wait
//     report::InstallReportHooks
//   screen help                     none (no help system)     field entry
//     cleared by CloseDown
//   report printer_fault            app PrinterFault; for     the printer
//     InstallHooks; korvel-data       korvel-data print also
//     print wraps it (StartRuntime)   NotePrinterFault
//
// End-of-program steps (core::AtEndOfProgram), in the order registered;
// they run last registered first:
//
//   step                            served by          registered by
//   1 RestoreEnvironment            app                Start step 3
//   2 every file closed             files              InstallFileHooks
//   3 a rebuild cut short discarded files (build.cpp)  InstallFileHooks
//   4 report files and print job    report             InstallReportHooks
//   5 the terminal given back       screen (video.cpp) InstallDisplayHooks
//   6 CloseDown                     app                Start step 10
//   7 unread halt acknowledged      screen (halt.cpp)  Start step 10
//   8 repair advice after a halt    korvel-data        StartRuntime (import,
//                                                      check, export)
//
// Steps 2 to 5 are registered by InstallHooks, which Start calls before
// the display opens; step 7 (screen::InstallHaltAcknowledgement) comes
// after CloseDown so that an unread halt waits for its key before anything
// is closed or given back.
//
// Start runs the start-up sequence below, in this order, each step as it
// is carried out on Linux:
//
//   step                          on Linux
//   (before anything) --help,     handled first: usage or version on
//     --version; the argument     standard output, or "Too many arguments
//     count                       on the command line!" and exit code 255,
//                                 before the terminal or any file is
//                                 touched, so that the message reaches the
//                                 shell's screen (the slots are still
//                                 applied at step 10)
//   1  the VM failure report      StartVirtualMemory's place (VM manager)
//   2  read OPTIONS.CTL           core::LoadOptionsFile
//   3  first end hook             RestoreEnvironment (below)
//   4  parent block               none: nothing launches korvel with one
//   5  video detection, mode 3,   the terminal layer detects the terminal
//     colours, cursor shape         when it is taken (step 8); start-up
//                                   attribute 0x07
//   6  DOS version >= 2.00        platform::Version() is 3.30 (sharing
//                                   and extended errors exist)
//   7  break setting, Ctrl-Break  SIGINT sets the break flag
//     and Ctrl-C hooks, timer      (platform::InstallBreakSignal); the
//     hook                         terminal's raw mode turns Ctrl-C into
//                                  the same flag; the timer hook is the
//                                  screen saver's tick check in the key
//                                  wait
//   8  255 file handles           RLIMIT_NOFILE raised to at least 255; on
//                                   failure "\r\nUNABLE TO ALLOCATE FILE
//                                   TABLE\r\n" and exit code 255
//      prepare the VM manager     PrepareVirtualMemory's place
//      critical-error handler     platform::GetCriticalHooks().handler =
//                                   screen::CriticalDialog (InstallHooks)
//      console raw mode           screen::OpenDisplay (raw mode, alternate
//                                   screen); without a terminal the run
//                                   goes on with messages on standard error
//   9  parse the command line     core::ParseCommandLine (already checked)
//   10 runtime initialisation     printer raw mode: OpenPrinter's place
//                                   (report engine); error register,
//                                   stacks, screens cleared; the option
//                                   slots applied (ApplySettings); the
//                                   second end hook (CloseDown); the halt
//                                   log; BreakCheck as the key wait's break
//                                   check (InstallHooks)
//   11 work pools                 ordinary memory (the engines' own
//                                   containers); no banner
//   12 the main procedure         run by the caller after Start
//
// End-of-program hooks run in reverse order of registration (the table
// above): the halt window's acknowledgement, CloseDown (every file closed,
// unread halt messages acknowledged, the key hooks cleared, the cursor to
// row 25, column 1, the printer device put back: ClosePrinter's place),
// the display's own end step (the terminal given back), the report and
// file engines' own end steps, then RestoreEnvironment (Ctrl-C and
// Ctrl-Break hooks removed, the VM manager shut down: StopVirtualMemory's
// place, the file handle limit put back: on failure "\r\nUNABLE TO RESTORE
// FILE TABLE\r\n" and exit code 255, the critical-error handler removed).
#ifndef KORVEL_APP_START_H_
#define KORVEL_APP_START_H_

#include <string>

#include "core/core.h"

namespace korvel::app {

enum class StartOutcome : uint8_t {
  kRun,   // the runtime is ready: run the program
  kDone,  // --help or --version answered: exit with code 0
};

struct StartOptions {
  // Take the terminal at step 8 (tests leave it alone).
  bool take_terminal = true;
};

// The start-up sequence above. Ends the program itself (exit code 255)
// on the refusals; otherwise returns what the caller does next.
StartOutcome Start(int argc, const char* const* argv,
                   const StartOptions& options = {});

// Installs every hook one layer serves another, listed in one place.
// Installing again changes nothing.
void InstallHooks();

// The runtime settings carried out: saver delay, beeping, halt wait and
// stop dialog by the screen engine, the rest kept in core::Settings().
void ApplySettings(const core::RuntimeSettings& settings);

// What --help and --version print.
std::string UsageText();
std::string VersionText();

}  // namespace korvel::app

#endif  // KORVEL_APP_START_H_
