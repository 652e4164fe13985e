// RPT_NAME, RPT_NUMBER, RPT_TYPE, RPT_DESC (modules KORVEL08.PRO to
// KORVEL11.PRO): print the whole directory, one line per entry, in the
// order of one key each. One design: one code function, a declare function
// that lays out each member's local table, and the table of differences
// below (the key; the footer, where "PAGE" stands further right, comes
// with the member's reports).
//
// The steps, as the code below writes them out:
//   1  done := 0; saved := POINTER(BBS)
//   2  PRINTOUT(start line), CLOSEREPORT(start report): one CR
//   3  SET(key) from its first entry
//   4  read the next record
//   5  OPENREPORT(directory report): page 1 and its header
//   6  while done = 0: PRINTOUT(detail); check the keyboard; read next
//   7  PRINTOUT(closing line); check the keyboard
//   8  CLOSEREPORT(directory report): the last page's footer
//   9  GET(BBS, saved); RETURN
// Read the next record: EOF(BBS) = 0 -> NEXT(BBS), else done := 1.
// Check the keyboard: while KEYWAITING() <> 0: ASK; LASTKEY = Ctrl-Esc ->
// CLOSEREPORT(directory report), GET(BBS, saved), RETURN; any other key is
// taken and dropped.
//
// The procedures open no screen: the reports menu stays visible. Nothing
// here tests an error number: the report engine handles printer failures
// and the file operations raise what is not the end of the key. A saved
// record of 0 (none was current) makes the last GET find nothing (35),
// which is left as it is.
#include <array>

#include "app/app.h"
#include "app/reports.h"
#include "files/files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "screen/screen.h"

namespace korvel::app {

namespace {

constexpr int kMembers = 4;

// The key each member prints in, by variant.
constexpr std::array<exec::Op, kMembers> kOrderKey = {kByName, kByNumber,
                                                      kByType, kByDesc};

// A member's local items, known once its declare function has run.
struct ReportLocals {
  exec::Op done{exec::kNoItem};   // LONG: 1 when the key has no more records
  exec::Op saved{exec::kNoItem};  // LONG: POINTER(BBS) at entry
  DirectoryReports reports;
};
std::array<ReportLocals, kMembers> g_locals;

}  // namespace

void DeclareReport(exec::TableBuilder& b, uint16_t procedure, int variant) {
  b.ProcedureHeader(procedure, 0);
  ReportLocals& l = g_locals[static_cast<size_t>(variant) % kMembers];
  l.done = b.LongVar();
  l.saved = b.LongVar();
  l.reports = AddDirectoryReports(b, static_cast<ReportOrder>(variant));
}

exec::Returned RPT_DIRECTORY() {
  const size_t member = static_cast<size_t>(exec::CurrentVariant()) % kMembers;
  const ReportLocals& l = g_locals[member];
  const DirectoryReports& r = l.reports;
  const exec::Op key = kOrderKey[member];

  // EOF(BBS) = 0: NEXT(BBS); otherwise done := 1.
  auto read_next = [&] {
    files::FILEEOF(kBBS);
    exec::COMPARETOP(0);
    exec::WASEQUAL();
    if (exec::WHENTRUE()) {
      files::NEXT(kBBS);
    } else {
      exec::STORELITERAL(1, l.done);
    }
  };

  // Takes every waiting key; Ctrl-Esc ends the report with the page's
  // footer and leaves the procedure.
  auto check_keyboard = [&]() -> exec::Subroutine {
    for (;;) {
      screen::KEYWAITING();
      exec::COMPARETOP(0);
      exec::WASUNEQUAL();
      if (!exec::WHENTRUE()) break;
      screen::ASK();
      if (screen::KeyIs(static_cast<int16_t>(platform::key::kCtrlEsc))) {
        report::CLOSEREPORT(r.report);
        files::GET(kBBS, l.saved);
        return exec::RETURN(0, exec::kOmitted);
      }
    }
    return exec::kBack;
  };

  exec::STORELITERAL(0, l.done);
  files::POINTER(kBBS);
  exec::POPNUMBER(l.saved);

  report::PRINTOUT(r.start_line);
  report::CLOSEREPORT(r.start_report);

  files::SET(key);
  read_next();
  report::OPENREPORT(r.report);

  for (;;) {
    if (!exec::ValueIs(l.done, 0)) break;
    report::PRINTOUT(r.detail);
    GOSUB(check_keyboard());
    read_next();
  }

  report::PRINTOUT(r.closing);
  GOSUB(check_keyboard());
  report::CLOSEREPORT(r.report);

  files::GET(kBBS, l.saved);
  return exec::RETURN(0, exec::kOmitted);
}

}  // namespace korvel::app
