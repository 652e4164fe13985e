// The directory's reports built into a procedure's local table.
#include "app/reports.h"

#include <string>
#include <vector>

#include "report/report.h"
#include "values/values.h"

namespace korvel::app {

// Fills a procedure's local table with two reports: a start report whose one line is a carriage
// return, and the directory report with its header, detail, closing and footer lines.
// AddDirectoryReports appends them through the table builder, resolves the header and footer
// labels once those lines exist, and hands back the item indexes. FooterSpaces gives the one
// layout value that depends on the order.
uint8_t FooterSpaces(ReportOrder order) {
  switch (order) {
    case ReportOrder::kByName:
      return 36;
    case ReportOrder::kByNumber:
      return 38;
    case ReportOrder::kByType:
      return 42;
    case ReportOrder::kByDesc:
      return 44;
  }
  // Reached only by a value outside the four enumerators, which then gets the by-name indent.
  return 36;
}

DirectoryReports AddDirectoryReports(exec::TableBuilder& b, ReportOrder order) {
  using report::LineField;
  DirectoryReports out;

  // The printer start report: one carriage return, no page parts.
  report::ReportLayout start;
  start.page_length = kStartPageLength;
  out.start_report = report::AddReport(b, start);
  out.start_line = report::AddLine(b, out.start_report, "\r", 0, {});

  const exec::Op telephone = b.Picture(values::TelephonePicture());
  const exec::Op page_number = b.Picture(values::PageNumberPicture());

  exec::Label header = b.Later(), footer = b.Later();
  report::ReportLayout layout;
  layout.line_variable = kLineNo;
  layout.page_variable = kPageNo;
  layout.page_length = kDirectoryPageLength;
  layout.header = header;
  layout.footer = footer;
  out.report = report::AddReport(b, layout);

  // Page header: the title and headings are string variables over the
  // text, holding their stored text.
  const std::string title_pad(26, ' ');
  const std::string header_text =
      title_pad + kTitle + "\n\n\r" + kHeadings + "\r\n\n\r";
  constexpr uint16_t kTitleAt = 26;
  // The headings start at 58, and 58 + 54 + 4 control bytes make the 116 of the header.
  constexpr uint16_t kHeadingsAt = 26 + 29 + 3;
  std::vector<exec::Op> header_fields;
  out.header = report::AddLine(
      b, out.report, header_text, 4,
      {report::StringField(kTitleAt, 29), report::StringField(kHeadingsAt, 54)},
      &header_fields);
  b.Define(header, out.header);
  if (header_fields.size() == 2) {
    out.title = header_fields[0];
    out.headings = header_fields[1];
  }

  std::string detail_text(77, ' ');
  detail_text += "\r\n\r";
  out.detail = report::AddLine(
      b, out.report, detail_text, 1,
      {report::PrintField(0, kName, 23),
       report::PicturedField(24, kNumber, telephone),
       report::PrintField(37, kType, 12), report::PrintField(50, kDesc, 27)});

  out.closing = report::AddLine(b, out.report, "\r", 0, {});

  const uint8_t spaces = FooterSpaces(order);
  std::string footer_text =
      "\n\r" + std::string(spaces, ' ') + "PAGE    " + "\r\n\r\f\r";
  // The number's offset skips LF CR (2), the indent and "PAGE" with one blank (5): by name, 2 + 36
  // + 5 = 43.
  out.footer = report::AddLine(
      b, out.report, footer_text, 2,
      {report::PicturedField(static_cast<uint16_t>(2 + spaces + 5), kPageNo,
                             page_number)});
  b.Define(footer, out.footer);

  // A builder fault voids the whole set, so no index into a failed table gets out.
  if (!b.ok()) out = DirectoryReports{};
  return out;
}

}  // namespace korvel::app
