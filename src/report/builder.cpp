// The report builder: report items, report lines and their field records
// laid into a declaration table through exec's TableBuilder.
#include <string>
#include <vector>

#include "exec/exec.h"
#include "report/report.h"
#include "values/values.h"

namespace korvel::report {
namespace {

// Lays reports and report lines out as byte records and passes them to the table builder, together
// with the references that belong at given offsets. A line's text goes into the data first,
// because the line item and its field records hold positions within it. The field records are then
// added right after their line, where the engine looks for them when it fills the line for
// printing.
void Put24At(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  values::Put24(bytes.data() + at, v);
}
void Put16At(std::vector<uint8_t>& bytes, size_t at, uint16_t v) {
  values::Put16(bytes.data() + at, v);
}

}  // namespace

// The control block starts with the closed handle and no lines, so the first OPENREPORT or
// PRINTOUT of one of its lines opens the report.
exec::Op AddReport(exec::TableBuilder& b, const ReportLayout& layout) {
  uint8_t control[kControlBlockSize];
  values::Put16(control + kControlHandle, static_cast<uint16_t>(kClosedHandle));
  values::Put16(control + kControlLines, 0);
  const uint32_t block = b.Data(control);
  std::vector<uint8_t> item(kReportItemSize, 0xFF);
  item[0] = exec::kKindReport;
  item[kReportPageLength] = layout.page_length;
  Put24At(item, kReportControlBlock, block);
  return b.Raw(item, {{kReportLineVariable, layout.line_variable},
                      {kReportPageVariable, layout.page_variable},
                      {kReportDeviceItem, layout.device},
                      {kReportHeaderLine, layout.header},
                      {kReportFooterLine, layout.footer}});
}

// Returns kNoItem when the builder has refused anything. `field_items` may be null; otherwise it
// receives one entry per field, in order, but none when the line is refused at the size check.
exec::Op AddLine(exec::TableBuilder& b, exec::Ref owner, std::string_view text,
                 uint16_t printed_lines, const std::vector<LineField>& fields,
                 std::vector<exec::Op>* field_items) {
  // Both sizes are stored in 16 bits; 65536 would be written as 0.
  if (text.size() > 0xFFFF || fields.size() > 0xFFFF) {
    // An impossible line: let the builder refuse it by its own rule.
    (void)b.Raw(std::vector<uint8_t>{exec::kKindReportLine});
    return exec::Op(exec::kNoItem);
  }
  const uint32_t data = b.Data(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::vector<uint8_t> item(kLineItemSize, 0);
  item[0] = exec::kKindReportLine;
  Put24At(item, kLineTextData, data);
  Put16At(item, kLinePrinted, printed_lines);
  Put16At(item, kLineRecords, static_cast<uint16_t>(fields.size()));
  Put16At(item, kLineTextLength, static_cast<uint16_t>(text.size()));
  const exec::Op line = b.Raw(item, {{kLineOwner, owner}});

  for (const LineField& f : fields) {
    exec::Op index{exec::kNoItem};
    // Fields point into the line's own text: with data at 200, column 5 gives place 205, and
    // filling the field overwrites the text there.
    const uint32_t place = data + f.column;
    switch (f.type) {
      case LineField::Type::kPrint: {
        std::vector<uint8_t> r(kPrintFieldSize, 0);
        r[0] = exec::kKindPrintField;
        Put24At(r, kFieldPlace, place);
        r[kFieldLength] = f.length;
        // The field may end exactly at the end of the text: column 6 with length 4 fits 10 bytes,
        // length 5 does not.
        if (size_t{f.column} + f.length > text.size()) {
          r.pop_back();  // refused by the builder as a misfit
        }
        index = b.Raw(r, {{kFieldSource, f.source}});
        break;
      }
      case LineField::Type::kPictured: {
        std::vector<uint8_t> r(kPicturedFieldSize, 0);
        r[0] = exec::kKindPicturedPrintField;
        Put24At(r, kFieldPlace, place);
        // No length is stored in this record, so only the starting column is checked.
        if (f.column >= text.size()) r.pop_back();
        index =
            b.Raw(r, {{kFieldSource, f.source}, {kFieldPicture, f.picture}});
        break;
      }
      case LineField::Type::kString: {
        std::vector<uint8_t> r(kLineStringSize, 0);
        r[0] = exec::kKindStringVar;
        Put24At(r, kLineStringPlace, place);
        r[kLineStringLength] = f.length;
        // A string has no source to fill it from, and an empty one is refused too, unlike a print
        // field.
        if (f.length == 0 || size_t{f.column} + f.length > text.size()) {
          r.pop_back();
        }
        index = b.Raw(r);
        break;
      }
    }
    if (field_items != nullptr) field_items->push_back(index);
  }
  // Asked after the loop, so a refused field also fails its line; indexes already appended to
  // `field_items` stay there.
  return b.ok() ? line : exec::Op(exec::kNoItem);
}

}  // namespace korvel::report
