// The report builder: the bytes of report, line and field records, and the
// lines it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "report/report.h"
#include "values/values.h"

namespace korvel::report {
namespace {

// Builds record tables in memory through the table builder and checks them byte by byte, then
// checks that bad field positions are turned down. The records refer to each other by item number,
// while printed text and the report's control block live in the separate data area and are reached
// by 24-bit offsets. Expected positions therefore come from the builder's own return values,
// except the text offsets, which are taken from the line record first.
TEST(ReportBuilder, LaysOutReportLineAndFieldRecords) {
  exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
  const exec::Op source = b.LongVar();  // item 0, data 0..3
  const exec::Op picture = b.Picture(values::PageNumberPicture());
  const exec::Op device = b.StringConst("OUT.TXT");
  // The report names its footer line and the line names its owning report, so neither can be
  // complete first. The label stands in for the line until Define gives it an item, which has to
  // happen before Finish.
  exec::Label footer = b.Later();
  ReportLayout layout;
  layout.page_variable = source;
  layout.device = device;
  layout.page_length = 53;
  layout.footer = footer;
  const exec::Op report = AddReport(b, layout);
  std::vector<exec::Op> fields;
  // The text has 10 characters, numbered from 0. The string field covers 6 to 9, so it ends
  // exactly at the end of the text, the last position still accepted.
  const exec::Op line =
      AddLine(b, report, "ab    cdef", 2,
              {PrintField(1, source, 2), PicturedField(3, source, picture),
               StringField(6, 4)},
              &fields);
  b.Define(footer, line);
  exec::Declarations d;
  ASSERT_TRUE(b.Finish(&d)) << b.error();

  const uint8_t* t = d.items().data();
  const uint8_t* r = t + report.raw();
  EXPECT_EQ(r[0], exec::kKindReport);
  // No line variable or header was put in the layout, and such parts are stored as kNoItem rather
  // than as item 0, which is a real item here.
  EXPECT_EQ(values::Get16(r + kReportLineVariable), exec::kNoItem);
  EXPECT_EQ(values::Get16(r + kReportPageVariable), source.raw());
  EXPECT_EQ(values::Get16(r + kReportDeviceItem), device.raw());
  EXPECT_EQ(r[kReportPageLength], 53);
  EXPECT_EQ(values::Get16(r + kReportHeaderLine), exec::kNoItem);
  EXPECT_EQ(values::Get16(r + kReportFooterLine), line.raw());
  const uint32_t block = values::Get24(r + kReportControlBlock);
  EXPECT_EQ(values::Get16(d.data().data() + block + kControlHandle), 0xFFFF);
  EXPECT_EQ(values::Get16(d.data().data() + block + kControlLines), 0);

  const uint8_t* l = t + line.raw();
  ASSERT_EQ(line.raw(), report.raw() + kReportItemSize);
  EXPECT_EQ(l[0], exec::kKindReportLine);
  const uint32_t text = values::Get24(l + kLineTextData);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(d.data().data() + text), 10),
      "ab    cdef");
  EXPECT_EQ(values::Get16(l + kLineOwner), report.raw());
  EXPECT_EQ(values::Get16(l + kLinePrinted), 2);
  EXPECT_EQ(values::Get16(l + kLineRecords), 3);
  EXPECT_EQ(values::Get16(l + kLineTextLength), 10);

  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].raw(), line.raw() + kLineItemSize);
  const uint8_t* f = t + fields[0].raw();
  EXPECT_EQ(f[0], exec::kKindPrintField);
  EXPECT_EQ(values::Get24(f + kFieldPlace), text + 1);
  EXPECT_EQ(values::Get16(f + kFieldSource), source.raw());
  EXPECT_EQ(f[kFieldLength], 2);
  const uint8_t* p = t + fields[1].raw();
  EXPECT_EQ(fields[1].raw(), fields[0].raw() + kPrintFieldSize);
  EXPECT_EQ(p[0], exec::kKindPicturedPrintField);
  EXPECT_EQ(values::Get24(p + kFieldPlace), text + 3);
  EXPECT_EQ(values::Get16(p + kFieldPicture), picture.raw());
  const uint8_t* s = t + fields[2].raw();
  EXPECT_EQ(fields[2].raw(), fields[1].raw() + kPicturedFieldSize);
  EXPECT_EQ(s[0], exec::kKindStringVar);
  EXPECT_EQ(values::Get24(s + kLineStringPlace), text + 6);
  EXPECT_EQ(s[kLineStringLength], 4);
}

// Each case uses the 5-character text "12345", whose last valid position is 4.
TEST(ReportBuilder, RefusesFieldsOutsideTheirText) {
  struct Case {
    const char* what;
    LineField field;
  };
  // The first case needs positions 3 to 5 and the third 4 to 5, each one too many. A pictured
  // field carries no length here, so only its start at 5 is out of range.
  const Case cases[] = {
      {"print field past the end", PrintField(3, 0, 3)},
      {"pictured field starting past the end", PicturedField(5, 0, 0)},
      {"string field past the end", StringField(4, 2)},
      {"string field of no length", StringField(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new builder for each case keeps the error of one refusal from showing up in the next.
    exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
    (void)b.LongVar();
    EXPECT_EQ(AddLine(b, exec::kNoItem, "12345", 1, {c.field}),
              exec::Op(exec::kNoItem));
    EXPECT_FALSE(b.ok());
  }
}

}  // namespace
}  // namespace korvel::report
