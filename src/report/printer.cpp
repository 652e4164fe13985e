// The printer on Linux: the byte stream behind the report handle 4.
//
// A print job moves through these states:
//   idle     no job. The first byte printed chooses the target from
//            KORVEL_PRINTER (a file opened for appending, or a command
//            started with its standard input on a pipe) -> running; a
//            target that cannot be opened or started is a fault.
//   running  bytes are held in memory and written to the file or pipe
//            after each form feed (a page), when kHeldBytes are held, at
//            the key wait (HandOverPrintJob with a report open: nothing
//            printed stays unwritten while the program waits for a key) and
//            at the hand-over. A failed write is a fault. HandOverPrintJob
//            with no report open on the printer writes what is held, then
//            closes the file, or closes the pipe and waits for the command
//            (an error exit or a death is a fault) -> idle.
//   failed   a fault the dialog failed (or that had no dialog): the file or
//            command is let go at once, and every later write of the job
//            fails with the fault's code without asking again. Handing over
//            -> idle.
// A fault asks the printer_fault hook: Retry opens or starts the target
// again and writes what was left; Ignore drops the bytes and goes on; Fail
// (the default) moves to failed.
//
// The file or command behind the job is the platform's print-job service
// (the command's output and error on /dev/null, SIGPIPE held back around
// each write); this engine makes no system call of its own.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvel::report {
namespace {

struct Job {
  platform::PrintJob target;  // kind kNone: idle
  bool failed = false;
  uint16_t failed_code = 0;
  std::vector<uint8_t> held;  // printed, not yet written
};

// At most this much is held before it is written.
constexpr size_t kHeldBytes = 64 * 1024;

struct Printer {
  Job job;
  std::vector<const uint8_t*> open_reports;  // control blocks
  PrinterHooks hooks;
};

Printer& PrinterState() {
  static Printer p;
  return p;
}

constexpr const char* kDefaultFile = "PRINTER.TXT";
constexpr const char* kSpoolCommand = "lp -o raw";

// Opens the file or starts the command the environment names.
bool StartJob(Job* job) {
  const char* setting = std::getenv("KORVEL_PRINTER");
  if (setting != nullptr && setting[0] == '|') {
    return platform::StartPrintCommand(setting + 1, &job->target);
  }
  if (setting != nullptr && setting[0] != '\0') {
    return platform::OpenPrintFile(setting, &job->target);
  }
  if (platform::PrintSpoolerHasDefault()) {
    return platform::StartPrintCommand(kSpoolCommand, &job->target);
  }
  return platform::OpenPrintFile(kDefaultFile, &job->target);
}

// Lets go of the file or command; true when it went well (the command
// exited with status 0).
bool Release(Job* job) { return platform::ClosePrintJob(&job->target); }

bool Idle(const Job& job) {
  return job.target.kind == platform::PrintJob::Kind::kNone;
}

FaultAnswer Ask(uint8_t code) {
  const PrinterHooks& hooks = PrinterState().hooks;
  return hooks.printer_fault != nullptr ? hooks.printer_fault(code)
                                        : FaultAnswer::kFail;
}

void FailJob(Job* job, uint8_t code) {
  (void)Release(job);
  job->failed = true;
  job->failed_code = code;
  job->held.clear();
}

// Writes bytes to the target, starting the job when there is none (n may be
// 0 to start it only); faults go to the dialog. 0, or the code of a fault
// the dialog failed.
uint16_t Deliver(Job& job, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  for (;;) {
    uint8_t code = 0;
    if (Idle(job) && !StartJob(&job)) {
      code = kCriticalNotReady;
    } else {
      if (platform::WritePrintJob(&job.target, bytes, n, &done)) return 0;
      code = kCriticalWriteFault;
    }
    switch (Ask(code)) {
      case FaultAnswer::kIgnore:
        return 0;
      case FaultAnswer::kFail:
        FailJob(&job, code);
        return code;
      case FaultAnswer::kRetry:
        (void)Release(&job);  // opened or started again on the next turn
        break;
    }
  }
}

// Writes what is held: 0, or the code of a fault the dialog failed.
uint16_t WriteHeld(Job& job) {
  if (job.held.empty() || job.failed) return 0;
  std::vector<uint8_t> bytes;
  bytes.swap(job.held);
  const uint16_t code = Deliver(job, bytes.data(), bytes.size());
  bytes.clear();
  if (!job.failed && job.held.empty()) job.held.swap(bytes);  // keeps room
  return code;
}

}  // namespace

PrinterHooks& GetPrinterHooks() { return PrinterState().hooks; }

bool PrintJobActive() {
  const Job& j = PrinterState().job;
  return !Idle(j) || j.failed;
}

void HandOverPrintJob() {
  Printer& p = PrinterState();
  Job& job = p.job;
  if (!p.open_reports.empty()) {
    // A fault here fails the job: the next write of the report tells it.
    (void)WriteHeld(job);
    return;
  }
  if (!Idle(job) && WriteHeld(job) != 0) {
    core::SetError(job.failed_code);
  }
  if (job.failed) {
    job = Job{};
    return;
  }
  if (Idle(job)) return;
  if (!Release(&job)) {
    // The bytes are gone: Retry has nothing to send again.
    if (Ask(kCriticalWriteFault) == FaultAnswer::kFail) {
      core::SetError(kCriticalWriteFault);
    }
  }
  job = Job{};
}

namespace detail {

uint16_t PrinterWrite(const uint8_t* bytes, size_t n) {
  Job& job = PrinterState().job;
  if (job.failed) return job.failed_code;
  if (Idle(job)) {
    // The job starts with its first byte, so that a printer that cannot be
    // opened or started is told at once.
    const uint16_t code = Deliver(job, bytes, 0);
    if (code != 0) return code;
    if (Idle(job)) return 0;  // Ignore: the bytes dropped
  }
  job.held.insert(job.held.end(), bytes, bytes + n);
  if (job.held.size() >= kHeldBytes || std::memchr(bytes, '\f', n) != nullptr) {
    return WriteHeld(job);
  }
  return 0;
}

void PrinterReportOpened(const uint8_t* control) {
  auto& open = PrinterState().open_reports;
  if (std::find(open.begin(), open.end(), control) == open.end()) {
    open.push_back(control);
  }
}

void PrinterReportClosed(const uint8_t* control) {
  auto& open = PrinterState().open_reports;
  open.erase(std::remove(open.begin(), open.end(), control), open.end());
}

void EndPrinter() {
  PrinterState().open_reports.clear();
  HandOverPrintJob();
}

void ResetPrinter() {
  Printer& p = PrinterState();
  (void)Release(&p.job);
  p.job = Job{};
  p.open_reports.clear();
  p.hooks = PrinterHooks{};
}

}  // namespace detail

}  // namespace korvel::report
