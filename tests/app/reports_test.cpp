// The directory's reports: their stored lines byte for byte, and the pages
// they print when a loop feeds them the way the report procedures do.
#include "app/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../report/report_fixture.h"
#include "values/values.h"

namespace korvel::app {
namespace {

using report::testing::Visible;

// A global table holding the record fields, PAGE_NO and LINE_NO at their
// program-wide indexes; constants fill the places of the other items.
struct Globals {
  exec::Declarations d;
};

// Order matters here: an item's index is its position in the table, so the EXPECT_EQ checks hold
// just for this sequence of declarations. Adding, removing or resizing an item shifts the indexes
// of those after it.
void BuildGlobals(Globals* g) {
  exec::TableBuilder b(exec::TableBuilder::Scope::kGlobal);
  for (int i = 0; i < 60; ++i) (void)b.LongConst(0);  // 300 bytes
  EXPECT_EQ(b.StringVar(23), kName);
  EXPECT_EQ(b.DecimalVar(13, 0), kNumber);
  EXPECT_EQ(b.StringVar(12), kType);
  EXPECT_EQ(b.StringVar(27), kDesc);
  for (int i = 0; i < 3; ++i) (void)b.LongConst(0);
  (void)b.ByteConst(0);
  EXPECT_EQ(b.DecimalVar(3, 0), kPageNo);
  EXPECT_EQ(b.DecimalVar(3, 0), kLineNo);
  ASSERT_TRUE(b.Finish(&g->d)) << b.error();
  exec::SetGlobal(g->d.table(), g->d.area());
}

// The number is held without its prefix: 5550001 prints as 800-555-0001.
struct Entry {
  std::string name;
  double number;
  std::string type;
  std::string desc;
};

// Cuts as well as pads: with n = 23, 30 characters lose their last 7 and 9 characters gain 14
// spaces.
std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// Each heading plus its blanks spans a detail column and its separator: NAME 4 + 20 = 23 + 1,
// NUMBER 6 + 7 = 12 + 1, TYPE 4 + 9 = 12 + 1.
const std::string kHeader =
    std::string(26, ' ') + "Fennimarlowvistrad Version 23\n\n\r" + "NAME" +
    std::string(20, ' ') + "NUMBER" + std::string(7, ' ') + "TYPE" +
    std::string(9, ' ') + "DESC\r\n\n\r";

// The page must be three characters wide, such as "  1". The length is then 15 + spaces, so 36
// spaces give 51 bytes.
std::string Footer(int spaces, const std::string& page) {
  return "\n\r" + std::string(spaces, ' ') + "PAGE " + page + "\r\n\r\f\r";
}

// The number must already be 12 characters long, since it is not padded here. The columns and
// separators make 23 + 1 + 12 + 1 + 12 + 1 + 27 = 77 characters, and the line end brings them to
// 80.
std::string Detail(const Entry& e, const std::string& number) {
  return Pad(e.name, 23) + " " + number + " " + Pad(e.type, 12) + " " +
         Pad(e.desc, 27) + "\r\n\r";
}

class DirectoryReport : public report::testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    BuildGlobals(&globals_);
  }

  // Builds the reports of an order into a fresh local table.
  DirectoryReports Use(ReportOrder order) {
    exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
    (void)b.LongVar();  // a local before the reports, as a procedure has
    // The ops returned are indexes into this table, so they belong with the contents local_ has
    // now. Another call to Use() refills local_, and ops from the earlier call must not be used
    // after it.
    DirectoryReports r = AddDirectoryReports(b, order);
    EXPECT_TRUE(b.Finish(&local_)) << b.error();
    exec::SetCurrent(local_.table(), local_.area());
    return r;
  }

  // Goes through values::Convert so that the value takes the form of the declared item; a long
  // string is cut to the field's width.
  static void Set(exec::Op item, const values::Operand& value) {
    values::Operand to = exec::Resolve(item, exec::Access::kWrite);
    values::Convert(value, to);
  }

  // The report procedure's steps without the file and the keyboard.
  std::string Print(const DirectoryReports& r,
                    const std::vector<Entry>& entries) {
    // The start line puts the leading "\r" in the expected output. Closing its report adds nothing
    // more, as that report has neither header nor footer.
    report::PRINTOUT(r.start_line);
    report::CLOSEREPORT(r.start_report);
    report::OPENREPORT(r.report);
    for (const Entry& e : entries) {
      // The detail line takes its values from these global fields, so all four must be set before
      // each PRINTOUT.
      Set(kName, values::StringTemp(e.name));
      Set(kNumber, values::RealTemp(e.number));
      Set(kType, values::StringTemp(e.type));
      Set(kDesc, values::StringTemp(e.desc));
      report::PRINTOUT(r.detail);
    }
    report::PRINTOUT(r.closing);
    report::CLOSEREPORT(r.report);
    EXPECT_EQ(core::ErrorNumber(), 0);
    return Printed();
  }

  // The bytes of a stored line's text.
  std::string LineText(exec::Op line) {
    // Reads the stored item itself: a 16-bit length and a 24-bit offset to the text in the item's
    // area.
    exec::ItemRef ref;
    EXPECT_TRUE(
        exec::LocateItem(line.raw(), local_.table(), local_.area(), &ref));
    const uint16_t n = values::Get16(ref.item + report::kLineTextLength);
    const uint8_t* p = exec::AreaBytes(
        ref.area, values::Get24(ref.item + report::kLineTextData), n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  // The pointer leads into local_'s table, so fetch it again after each Use().
  const uint8_t* Item(exec::Op index) {
    exec::ItemRef ref;
    EXPECT_TRUE(
        exec::LocateItem(index.raw(), local_.table(), local_.area(), &ref));
    return ref.item;
  }

  Globals globals_;
  exec::Declarations local_;
};

std::vector<Entry> Entries(int n) {
  std::vector<Entry> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({"Board " + std::to_string(i), 5550000.0 + i, "FIDO",
                   "Entry number " + std::to_string(i)});
  }
  return out;
}

// Splits the seven digits after the third: i = 54 gives 5550054 and so "800-555-0054". Entries()
// counts from 1, so entries[i] pairs with Number(i + 1).
std::string Number(int i) {
  std::string digits = std::to_string(5550000 + i);
  return "800-" + digits.substr(0, 3) + "-" + digits.substr(3);
}

TEST_F(DirectoryReport, LinesAreStoredAsTheReportsDeclareThem) {
  struct Case {
    ReportOrder order;
    size_t footer_bytes;
    int spaces;
  };
  const Case cases[] = {{ReportOrder::kByName, 51, 36},
                        {ReportOrder::kByNumber, 53, 38},
                        {ReportOrder::kByType, 57, 42},
                        {ReportOrder::kByDesc, 59, 44}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.footer_bytes);
    DirectoryReports r = Use(c.order);
    // Stops here if no footer was declared, as the checks below read its item.
    ASSERT_NE(r.footer.raw(), exec::kNoItem);
    EXPECT_EQ(Visible(LineText(r.header)), Visible(kHeader));
    EXPECT_EQ(LineText(r.header).size(), kHeaderBytes);
    // The stored text is blank where the fields go; their values arrive at printing. The footer's
    // three page positions are blank for the same reason.
    EXPECT_EQ(LineText(r.detail), std::string(77, ' ') + "\r\n\r");
    EXPECT_EQ(LineText(r.closing), "\r");
    EXPECT_EQ(LineText(r.start_line), "\r");
    EXPECT_EQ(LineText(r.footer).size(), c.footer_bytes);
    EXPECT_EQ(Visible(LineText(r.footer)), Visible(Footer(c.spaces, "   ")));

    const uint8_t* report = Item(r.report);
    EXPECT_EQ(values::Get16(report + report::kReportLineVariable),
              kLineNo.raw());
    EXPECT_EQ(values::Get16(report + report::kReportPageVariable),
              kPageNo.raw());
    EXPECT_EQ(values::Get16(report + report::kReportDeviceItem), exec::kNoItem);
    EXPECT_EQ(report[report::kReportPageLength], 53);
    EXPECT_EQ(values::Get16(report + report::kReportHeaderLine),
              r.header.raw());
    EXPECT_EQ(values::Get16(report + report::kReportFooterLine),
              r.footer.raw());
    const uint8_t* start = Item(r.start_report);
    // 59 is the other report's 53 lines plus the 4 line feeds of its header and the 2 of its
    // footer.
    EXPECT_EQ(start[report::kReportPageLength], 59);
    EXPECT_EQ(values::Get16(start + report::kReportHeaderLine), exec::kNoItem);
    EXPECT_EQ(values::Get16(start + report::kReportFooterLine), exec::kNoItem);
    EXPECT_EQ(values::Get16(Item(r.start_line) + report::kLinePrinted), 0);
    EXPECT_EQ(values::Get16(Item(r.header) + report::kLinePrinted), 4);
    EXPECT_EQ(values::Get16(Item(r.detail) + report::kLineRecords), 4);
    EXPECT_EQ(values::Get16(Item(r.footer) + report::kLinePrinted), 2);
  }
}

TEST_F(DirectoryReport, EmptyDirectoryPrintsOnePage) {
  DirectoryReports r = Use(ReportOrder::kByName);
  // After the header come the closing line's "\r" and the page end's own "\r". With no details
  // printed, all 53 lines are filled with line feeds before the footer.
  const std::string expected =
      "\r" + kHeader + "\r" + "\r" + std::string(53, '\n') + Footer(36, "  1");
  EXPECT_EQ(Visible(Print(r, {})), Visible(expected));
}

TEST_F(DirectoryReport, FullPageGetsItsFooterWithoutFilling) {
  DirectoryReports r = Use(ReportOrder::kByName);
  const std::vector<Entry> entries = Entries(53);
  std::string expected = "\r" + kHeader;
  for (int i = 0; i < 53; ++i) expected += Detail(entries[i], Number(i + 1));
  // Each detail uses one of the 53 lines, so none is left to fill.
  expected += "\r\r" + Footer(36, "  1");
  EXPECT_EQ(Visible(Print(r, entries)), Visible(expected));
}

TEST_F(DirectoryReport, FiftyFourthEntryStartsPageTwo) {
  for (ReportOrder order : {ReportOrder::kByName, ReportOrder::kByDesc}) {
    const int spaces = FooterSpaces(order);
    SCOPED_TRACE(spaces);
    // Clears the report state and the printed file, so the second order's output is compared
    // alone. The globals are not rebuilt, yet its pages must count from 1 again.
    report::ResetReports();
    ::unlink(printer_.c_str());
    DirectoryReports r = Use(order);
    const std::vector<Entry> entries = Entries(54);
    std::string expected = "\r" + kHeader;
    for (int i = 0; i < 53; ++i) expected += Detail(entries[i], Number(i + 1));
    // Page one's footer waits for the 54th entry and follows a single "\r", since the closing line
    // has not been printed yet. Page two holds one detail, leaving 53 - 1 = 52 lines to fill.
    expected += "\r" + Footer(spaces, "  1") + kHeader +
                Detail(entries[53], Number(54)) + "\r\r" +
                std::string(52, '\n') + Footer(spaces, "  2");
    EXPECT_EQ(Visible(Print(r, entries)), Visible(expected));
    // Closing the report prints the last footer without moving the page number on.
    EXPECT_EQ(values::AsLong(exec::Resolve(kPageNo, exec::Access::kRead)), 2);
  }
}

TEST_F(DirectoryReport, LongFieldsAreCutToTheirColumns) {
  DirectoryReports r = Use(ReportOrder::kByType);
  // The strings are 30, 15 and 40 characters long for columns of 23, 12 and 27.
  const Entry e = {std::string(30, 'N'), 1234567, "TYPE-TOO-LONG-X",
                   std::string(40, 'd')};
  const std::string printed = Print(r, {e});
  const std::string detail = std::string(23, 'N') + " 800-123-4567 " +
                             "TYPE-TOO-LON " + std::string(27, 'd') + "\r\n\r";
  // Skips the start line's one "\r" and the header to reach the first detail.
  EXPECT_EQ(printed.substr(1 + kHeaderBytes, kDetailBytes), detail);
}

}  // namespace
}  // namespace korvel::app
