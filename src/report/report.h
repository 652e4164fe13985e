// report: stored reports and the report printer. A report is a run of items
// in a procedure's declaration table: a report header naming its device,
// page length, page header and page footer lines and its control block, and
// report lines, each a fixed text in the data area with its fields laid over
// parts of the text. The engine prints lines byte for byte, inserts page
// footers and headers when a line does not fit on the page, and keeps the
// page and line numbers in the variables the report names. It adds no
// formatting of its own: every line end, blank line and form feed comes
// from the stored texts.
//
// Output goes to a file or device named by the report's device value, or to
// the printer (the control block's handle kPrinterHandle). On Linux the
// printer is a byte stream set by the environment variable KORVEL_PRINTER:
//   KORVEL_PRINTER        THE PRINTER
//   a path                the bytes are appended to that file
//   |command              the bytes are piped to the command (/bin/sh -c)
//   unset or empty        `lp -o raw` when `lpstat -d` names a default
//                         destination, otherwise PRINTER.TXT in the
//                         working folder (appended)
// No line end is translated anywhere on the way. Printed bytes are held in
// memory and written after each form feed, at 64 KB, before the key wait
// and at the hand-over (a write fault is then asked about as the write
// happens, and fails the job as before). The bytes of one report
// run make one print job: the job starts with the first byte printed and is
// handed over (file closed, or pipe closed and the command waited for) by
// HandOverPrintJob, which the key wait calls (it does nothing while a report
// is open on the printer) and the end of the program calls. The file or
// command is opened, written and closed through the platform's print-job
// service, and a character device's raw mode is set and put back there
// too: the engine makes no system call of its own.
//
// Ownership. Declaration tables and data areas belong to their builders and
// must stay in place while a report on them is open. The engine owns the
// print job, the raw-mode settings of character devices it switched, and the
// list of report files it opened (each also entered in the open-file table
// of the file engine with kind "RPT", so that the dump lists it and the end
// of the program closes it without a footer).
//
// Failures. Every report statement sets the error register to 0 first, then
// reports open and write failures there (the DOS error; 51 for a file
// already open). A declaration the engine cannot read (an operand that is
// not a report where one is needed, an item reference that names nothing,
// a text outside its data area) is fatal: kInternalBadDeclaration with the
// statement's text ("ERROR IN OPENREPORT", "ERROR IN PRINTOUT", "ERROR IN
// CLOSEREPORT"). Printer faults (the printer file cannot be opened or
// written, the command cannot start, dies or exits with an error) go to
// the printer_fault hook as the character device PRN; without a hook, and
// when the hook answers kFail, the write fails with the critical error code
// in the error register and the rest of the job is dropped (every later
// write of the job fails at once with the same code, without asking again)
// until the job is handed over.
//
// Layers. report calls files (the open-file table), screen (the key wait
// hook), exec, core, values and platform. The critical-error dialog above
// it serves the printer_fault hook.
#ifndef KORVEL_REPORT_REPORT_H_
#define KORVEL_REPORT_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exec/exec.h"

namespace korvel::report {

// ===========================================================================
// Stored layouts. Multi-byte numbers are little-endian, data offsets 24 bits
// (values::Get24), item references 16 bits with exec::kNoItem for none.
//
// Report header (kind 44, 15 bytes)
//   OFFSET SIZE MEANING
//   0      1    kind 44
//   1      2    line-number variable, or kNoItem
//   3      2    page-number variable, or kNoItem
//   5      2    device: a value naming a file or device; kNoItem: the printer
//   7      1    page length: body lines between header and footer; 0 no pages
//   8      2    the report line that is the page header, or kNoItem
//   10     2    the report line that is the page footer, or kNoItem
//   12     3    data offset of the report's control block
inline constexpr size_t kReportLineVariable = 1;
inline constexpr size_t kReportPageVariable = 3;
inline constexpr size_t kReportDeviceItem = 5;
inline constexpr size_t kReportPageLength = 7;
inline constexpr size_t kReportHeaderLine = 8;
inline constexpr size_t kReportFooterLine = 10;
inline constexpr size_t kReportControlBlock = 12;
inline constexpr size_t kReportItemSize = 15;

// Control block (data area, 4 bytes)
//   0      2    handle of the output, signed: kClosedHandle not open,
//               kPrinterHandle the printer
//   2      2    lines printed on the current page since its header
inline constexpr size_t kControlHandle = 0;
inline constexpr size_t kControlLines = 2;
inline constexpr size_t kControlBlockSize = 4;
inline constexpr int16_t kClosedHandle = -1;
inline constexpr int16_t kPrinterHandle = 4;

// Report line (kind 45, 12 bytes); its field records follow it directly.
//   1      3    data offset of the line text (also the fields' storage)
//   4      2    the report the line belongs to, or kNoItem
//   6      2    printed lines the text occupies (counts for paging)
//   8      2    number of field records that follow and belong to the line
//   10     2    length of the text in bytes
inline constexpr size_t kLineTextData = 1;
inline constexpr size_t kLineOwner = 4;
inline constexpr size_t kLinePrinted = 6;
inline constexpr size_t kLineRecords = 8;
inline constexpr size_t kLineTextLength = 10;
inline constexpr size_t kLineItemSize = 12;

// Print field (kind 47, 7 bytes) and pictured print field (kind 48, 8 bytes)
//   1      3    data offset of its place in the line text
//   4      2    source variable
//   6      1    length (print field)
//   6      2    picture item (pictured print field)
inline constexpr size_t kFieldPlace = 1;
inline constexpr size_t kFieldSource = 4;
inline constexpr size_t kFieldLength = 6;
inline constexpr size_t kFieldPicture = 6;
inline constexpr size_t kPrintFieldSize = 7;
inline constexpr size_t kPicturedFieldSize = 8;

// String variable laid in a line (kind 27, 5 bytes): 1-3 its place in the
// line text, 4 its length. The procedure assigns it; filling leaves it.
inline constexpr size_t kLineStringPlace = 1;
inline constexpr size_t kLineStringLength = 4;
inline constexpr size_t kLineStringSize = 5;

// ===========================================================================
// The builder: adds reports and report lines to a declaration table.
//
// The header and footer lines are normally added after their report: give
// labels (TableBuilder::Later) and Define them with the lines' indexes.
struct ReportLayout {
  exec::Ref line_variable = exec::kNoItem;
  exec::Ref page_variable = exec::kNoItem;
  exec::Ref device = exec::kNoItem;  // kNoItem: the printer
  uint8_t page_length = 0;
  exec::Ref header = exec::kNoItem;
  exec::Ref footer = exec::kNoItem;
};
// Reserves the control block (closed, no lines) and adds the report item.
// Returns its index (kNoItem once the builder has failed).
exec::Op AddReport(exec::TableBuilder& b, const ReportLayout& layout);

// One record laid over a line's text; `column` counts bytes from the start
// of the text (0 is the first byte).
struct LineField {
  enum class Type : uint8_t { kPrint, kPictured, kString };
  Type type = Type::kPrint;
  uint16_t column = 0;
  exec::Ref source = exec::kNoItem;   // kPrint, kPictured
  uint8_t length = 0;                 // kPrint, kString
  exec::Ref picture = exec::kNoItem;  // kPictured
};
inline LineField PrintField(uint16_t column, exec::Ref source, uint8_t length) {
  return {LineField::Type::kPrint, column, source, length, exec::kNoItem};
}
inline LineField PicturedField(uint16_t column, exec::Ref source,
                               exec::Ref picture) {
  return {LineField::Type::kPictured, column, source, 0, picture};
}
inline LineField StringField(uint16_t column, uint8_t length) {
  return {LineField::Type::kString, column, exec::kNoItem, length,
          exec::kNoItem};
}
// Appends the text to the data area and adds the line item followed by its
// field records, in the order given. `owner` is the report (kNoItem: a line
// of no report). Returns the line's index; the records' indexes go to
// `field_items` when given. A field that starts outside the text, or a
// print or string field that ends outside it, fails the builder (its error
// names the misfit record's kind); so does a string field of length 0.
exec::Op AddLine(exec::TableBuilder& b, exec::Ref owner, std::string_view text,
                 uint16_t printed_lines, const std::vector<LineField>& fields,
                 std::vector<exec::Op>* field_items = nullptr);

// ===========================================================================
// The statements, in the calling convention of the execution layer. The
// operand of OPENREPORT and CLOSEREPORT names a report (or a reference
// parameter bound to one).
//
// OPENREPORT: opens the report unless it is open and prints the first page
//   header. Opening: lines on page 0; no device: the printer; otherwise the
//   device value as text without trailing blanks: "+name" (blanks after
//   the "+" are dropped too) opens the file for writing at its end (a missing
//   one is created), a plain name creates it (emptied when it exists); PRN and
//   LPT1 to LPT3 (any case, an optional colon) are the printer. A name with "*"
//   or "?" cannot be created (DOS refuses such names): error 3 and the printer.
//   Any name that cannot be opened or created: the printer, with the DOS error
//   in the register. A path already in the open-file table is not touched (not
//   emptied): 51 and the printer. A character device is switched to raw mode.
//   Then line variable := 1, page variable := 0, and the page header is
//   printed.
// PRINTOUT: a line of a report: its header line prints the page header, its
//   footer line the page footer, any other line is a detail line with
//   pagination; the report is opened first when it is closed. A line of no
//   report: its fields are filled and its text written to the printer. Any
//   other value: its text written to the printer, without a line end.
// CLOSEREPORT: when open, prints the page footer (unless the device value
//   starts with "*"), switches raw mode off, closes a file and removes it
//   from the open-file table; the report is closed. Nothing when closed.
void OPENREPORT(exec::Op report);
void PRINTOUT(exec::Op item);
void CLOSEREPORT(exec::Op report);

// ===========================================================================
// The printer and the engine's life.

// Answers of the critical-error dialog to a printer fault (Abort ends the
// program inside the dialog and never comes back).
enum class FaultAnswer : uint8_t { kRetry, kIgnore, kFail };
// Critical error codes the printer reports.
inline constexpr uint8_t kCriticalNotReady = 2;     // cannot open or start
inline constexpr uint8_t kCriticalWriteFault = 10;  // a write, the command
struct PrinterHooks {
  // A printer fault on the character device "PRN". Default: kFail.
  FaultAnswer (*printer_fault)(uint8_t critical_code) = nullptr;
};
PrinterHooks& GetPrinterHooks();

// Hands the print job over when no report is open on the printer: closes
// the printer file, or closes the pipe and waits for the command (a command
// that exits with an error or dies is a printer fault). Nothing without a
// job or while a report is open on the printer.
void HandOverPrintJob();
// True while a print job is under way (bytes printed, not handed over).
bool PrintJobActive();

// Installs the engine's hooks: FILENAMEOF of a report open on a file gives
// the file's full path (other items go to the hook found, the file engine's
// being installed first), the key wait hands the print job over, and the
// end of the program closes every report file without a footer and hands
// the job over. Installing again does nothing.
void InstallReportHooks();
// At the end of the program: every report file still open is closed
// without a footer, then the print job is handed over.
void EndReports();
// For tests: closes report files without a footer, drops the print job
// (a running command is waited for, faults are not reported), clears the
// guards and the hooks.
void ResetReports();

// ===========================================================================
// For this module's own files only.
namespace detail {
// Writes bytes to the printer (the print job starts with the first). 0, or
// the critical error code of a fault the dialog failed (or that failed the
// job before).
[[nodiscard]] uint16_t PrinterWrite(const uint8_t* bytes, size_t n);
// Reports open on the printer; the job is not handed over while any is.
void PrinterReportOpened(const uint8_t* control);
void PrinterReportClosed(const uint8_t* control);
// Drops the job without reporting faults, and forgets the open reports.
void ResetPrinter();
// The end of the program: the reports still open on the printer are done;
// the job is handed over.
void EndPrinter();
}  // namespace detail

}  // namespace korvel::report

#endif  // KORVEL_REPORT_REPORT_H_
