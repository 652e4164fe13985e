// The directory's two reports as the report procedures declare them in
// their local tables: the printer start report (one carriage return sent to
// the printer before the directory is printed) and the directory report
// (page header with the title and column headings, one detail line per
// entry, a closing carriage return and a page footer with the page number).
//
// The detail and footer name the program-wide items by their global
// indexes (kName and the rest below), so the global declaration table
// must hold them there when the reports are printed.
//
// Directory report lines, byte for byte (SP space, LF, CR, FF):
//   LINE        BYTES  PRINTED  CONTENT
//   page header 116    4        26 SP; the title (29, a string variable);
//                               LF LF CR; the headings (54, a string
//                               variable); CR LF LF CR
//   detail      80     1        name at 0 (23), number at 24 through the
//                               telephone picture (12), type at 37 (12),
//                               description at 50 (27); then CR LF CR
//   closing     1      0        CR
//   page footer 51-59  2        LF CR; n SP; "PAGE"; SP; PAGE_NO through the
//                               page-number picture (3); CR LF CR FF CR
// with n = 36, 38, 42 or 44 for the orders by name, number, type and
// description. Page length 53: a page holds 4 + 53 + 2 lines.
#ifndef KORVEL_APP_REPORTS_H_
#define KORVEL_APP_REPORTS_H_

#include <cstddef>
#include <cstdint>

#include "app/app.h"
#include "exec/exec.h"

namespace korvel::app {

enum class ReportOrder : uint8_t { kByName, kByNumber, kByType, kByDesc };

// Spaces before "PAGE" in the footer of each order.
uint8_t FooterSpaces(ReportOrder order);

inline constexpr uint8_t kDirectoryPageLength = 53;
inline constexpr uint8_t kStartPageLength = 59;
inline constexpr size_t kHeaderBytes = 116;
inline constexpr size_t kDetailBytes = 80;
inline constexpr char kTitle[] = "Fennimarlowvistrad Version 23";
inline constexpr char kHeadings[] =
    "NAME                    NUMBER       TYPE         DESC";

// The items the reports add to a procedure's local table.
struct DirectoryReports {
  exec::Op start_report{exec::kNoItem};
  exec::Op start_line{exec::kNoItem};
  exec::Op report{exec::kNoItem};
  exec::Op header{exec::kNoItem};
  exec::Op detail{exec::kNoItem};
  exec::Op closing{exec::kNoItem};
  exec::Op footer{exec::kNoItem};
  exec::Op title{exec::kNoItem};     // string variable over the header
  exec::Op headings{exec::kNoItem};  // string variable over the header
};

// Adds the printer start report, then the directory report for `order`
// with its lines, to a local builder. On a builder error the items are
// kNoItem and the builder tells the error.
DirectoryReports AddDirectoryReports(exec::TableBuilder& b, ReportOrder order);

}  // namespace korvel::app

#endif  // KORVEL_APP_REPORTS_H_
