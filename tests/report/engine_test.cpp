// The report engine over a small test report: pagination, devices, the
// open-file table, FILENAMEOF, write failures, raw mode and streaming.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report_fixture.h"
#include "testing/platform_doubles.h"
#include "values/values.h"

namespace korvel::report::testing {
namespace {

// A report with page and line variables: header "H" + page number, detail
// "D" + a 5-character value, footer "F" + line number and a form feed, each
// one printed line; and a line of no report.
struct Options {
  // Counts detail lines only: with 3, a full page is the header, three details and the footer.
  uint8_t page_length = 3;
  // False leaves the layout without a device item at all, which is not the same as a device item
  // holding blank text; such a report prints on the printer.
  bool device = false;
  std::string device_text;
  bool header = true;
  bool footer = true;
};
// The declarations and the handles of the items in them. A handle means something only while the
// table and area of `d` are current, so a test with two reports has to switch between them with
// SetCurrent.
struct TestReport {
  exec::Declarations d;
  exec::Op report{exec::kNoItem}, header{exec::kNoItem}, detail{exec::kNoItem},
      footer{exec::kNoItem}, loose{exec::kNoItem}, device{exec::kNoItem},
      page{exec::kNoItem}, line{exec::kNoItem}, value{exec::kNoItem},
      text{exec::kNoItem};
};

// Declares the variables, the report and its lines in one local table and makes that table
// current, so a test can print straight after the call. Building a second report moves the current
// table away from the first.
TestReport Build(const Options& o) {
  TestReport r;
  exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
  r.page = b.LongVar();
  r.line = b.LongVar();
  r.value = b.StringVar(5, "");
  r.text = b.StringConst("hello");
  // The variable is 200 characters wide, far wider than the names put in it, so device names reach
  // the engine with trailing blanks.
  if (o.device) r.device = b.StringVar(200, o.device_text);
  // The layout must name its header and footer before those lines exist, while AddLine needs the
  // finished report. Labels break the circle: the layout takes them now and Define ties them to
  // the lines further down.
  exec::Label header = b.Later(), footer = b.Later();
  ReportLayout layout;
  layout.line_variable = r.line;
  layout.page_variable = r.page;
  layout.device = r.device;
  layout.page_length = o.page_length;
  if (o.header) layout.header = header;
  if (o.footer) layout.footer = footer;
  r.report = AddReport(b, layout);
  r.header = AddLine(b, r.report, "H   \n", 1, {PrintField(1, r.page, 3)});
  b.Define(header, r.header);
  r.detail = AddLine(b, r.report, "D     \n", 1, {PrintField(1, r.value, 5)});
  r.footer = AddLine(b, r.report, "F   \f", 1, {PrintField(1, r.line, 3)});
  b.Define(footer, r.footer);
  // Printed without a report, this line has no line end and counts 0 lines; the bar after the
  // field makes the field's padding visible in the expected text.
  r.loose =
      AddLine(b, exec::kNoItem, "L     |", 0, {PrintField(1, r.value, 5)});
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(b.Finish(&r.d)) << b.error();
  exec::SetCurrent(r.d.table(), r.d.area());
  return r;
}

std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string H(int page) { return "H" + Pad(std::to_string(page), 3) + "\n"; }
std::string D(const std::string& v = "") { return "D" + Pad(v, 5) + "\n"; }
// The footer as bytes: a carriage return, one line feed for each unused detail line, the line
// itself, then the form feed. F(2, 5) gives "\r\n\nF5  \f".
std::string F(int gap, int line) {
  return "\r" + std::string(gap, '\n') + "F" + Pad(std::to_string(line), 3) +
         "\f";
}
std::string Ds(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += D();
  return out;
}

// Looks the item up in the current table and area, so it reads the counters of the report built or
// selected last.
int32_t Long(exec::Op item) {
  return values::AsLong(exec::Resolve(item, exec::Access::kRead));
}
void SetText(exec::Op item, std::string_view text) {
  values::Operand to = exec::Resolve(item, exec::Access::kWrite);
  values::Convert(values::StringTemp(text), to);
}
std::string PopText() { return exec::PopText(); }

using ReportEngine = ReportTest;

TEST_F(ReportEngine, PaginatesDetailsByPageLength) {
  // Line numbers: the header leaves 2; each detail adds 1; the footer adds
  // the gap, shows the line, then adds its own line.
  struct Case {
    const char* what;
    uint8_t page_length;
    int details;
    std::string expected;
    int last_page;
  };
  const Case cases[] = {
      {"page length 0 never breaks", 0, 7, H(1) + Ds(7) + F(0, 9), 1},
      {"a full page gets no filling line feeds", 3, 3, H(1) + Ds(3) + F(0, 5),
       1},
      {"the fourth detail breaks with a gap of 0", 3, 4,
       H(1) + Ds(3) + F(0, 5) + H(2) + Ds(1) + F(2, 5), 2},
      {"closing a short page fills it with line feeds", 53, 10,
       H(1) + Ds(10) + F(43, 55), 1},
      {"the 54th detail of a 53-line page", 53, 54,
       H(1) + Ds(53) + F(0, 55) + H(2) + Ds(1) + F(52, 55), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The printer file is appended to, so without the reset and the removal a case would also see
    // the output of the one before it.
    ResetReports();
    ::unlink(printer_.c_str());
    Options o;
    o.page_length = c.page_length;
    TestReport r = Build(o);
    OPENREPORT(r.report);
    for (int i = 0; i < c.details; ++i) PRINTOUT(r.detail);
    CLOSEREPORT(r.report);
    EXPECT_EQ(core::ErrorNumber(), 0);
    // Printed() also hands over the print job, so the next case starts a new one.
    EXPECT_EQ(Visible(Printed()), Visible(c.expected));
    EXPECT_EQ(Long(r.page), c.last_page);
  }
}

TEST_F(ReportEngine, FirstLinePrintedOpensTheReport) {
  TestReport r = Build({});
  SetText(r.value, "abc");
  PRINTOUT(r.detail);
  EXPECT_EQ(Long(r.page), 1);
  EXPECT_EQ(Long(r.line), 3);
  CLOSEREPORT(r.report);
  CLOSEREPORT(r.report);  // closing a closed report does nothing
  EXPECT_EQ(Visible(Printed()), Visible(H(1) + D("abc") + F(2, 5)));
}

// Printing a header or footer line by hand moves the page on just as an automatic break does. The
// second page gets no detail, so the close leaves a gap of 3 and the footer shows 2 + 3 = 5.
TEST_F(ReportEngine, HeaderAndFooterLinesPrintTheirPagePartsNow) {
  TestReport r = Build({});
  PRINTOUT(r.header);  // opens (header printed) and prints no second one
  PRINTOUT(r.detail);
  PRINTOUT(r.footer);  // footer now: gap 2 on a page of 3
  PRINTOUT(r.header);  // the next page's header
  EXPECT_EQ(Long(r.page), 2);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Visible(Printed()), Visible(H(1) + D() + F(2, 5) + H(2) + F(3, 5)));
}

// Five details on pages of 3 break once, after the third, which takes the page variable from 1 to
// 2. With no footer, neither the break nor the close sends a line feed or form feed.
TEST_F(ReportEngine, WithoutPagePartsOnlyTheLinesArePrinted) {
  Options o;
  o.header = o.footer = false;
  TestReport r = Build(o);
  OPENREPORT(r.report);
  for (int i = 0; i < 5; ++i) PRINTOUT(r.detail);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Visible(Printed()), Visible(Ds(5)));
  EXPECT_EQ(Long(r.page), 2);  // each page break still counts a page
}

TEST_F(ReportEngine, LineOfNoReportAndPlainValuesGoToThePrinterAsTheyAre) {
  TestReport r = Build({});
  SetText(r.value, "xy");
  PRINTOUT(r.loose);
  PRINTOUT(r.text);
  // kNumberTop names the value on top of the number stack. PRINTOUT has to take it off, which the
  // depth of 0 checks, and prints it without padding.
  exec::PushLong(-42);
  PRINTOUT(exec::kNumberTop);
  EXPECT_EQ(exec::NumberDepth(), 0u);
  EXPECT_EQ(Printed(), "Lxy   |hello-42");
}

// Each case writes the same one-page report and then looks at both possible targets, so output
// that lands in the wrong place shows up as well as output that is missing.
TEST_F(ReportEngine, DeviceNamesChooseTheOutput) {
  struct Case {
    const char* what;
    std::string device;  // $ stands for the folder
    std::string before;  // the file's bytes before the report
    std::string file;    // the file's bytes after
    std::string printer;
    uint16_t error;  // after OPENREPORT
  };
  const std::string report = H(1) + D() + F(2, 5);
  const Case cases[] = {
      {"a plain name replaces the file (names match in any case)",
       "$/out.txt  ", "OLD", report, "", 0},
      {"a plain name creates the file", "$/OUT.TXT", "", report, "", 0},
      {"+name appends to the file", "+  $/out.txt ", "OLD", "OLD" + report, "",
       0},
      {"+name creates a missing file", "+$/OUT.TXT", "", report, "", 0},
      {"a name that cannot be created prints on the printer",
       "$/no/such/folder/out.txt", "", "", report, platform::kErrPathNotFound},
      {"PRN is the printer", "prn:", "", "", report, 0},
      {"a name with a wildcard cannot be created", "$/o*.txt", "", "", report,
       platform::kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetReports();
    ::unlink(printer_.c_str());
    const std::string out = Path("OUT.TXT");
    ::unlink(out.c_str());
    // An empty `before` means that the file does not exist, not that it exists with no bytes; the
    // creating cases depend on this.
    if (!c.before.empty()) WriteFile(out, c.before);
    std::string device = c.device;
    const size_t at = device.find('$');
    // The folder is known only at run time, so it is put in here. "+$/OUT.TXT" keeps its plus sign
    // in front of the full path.
    if (at != std::string::npos) device.replace(at, 1, folder_);
    Options o;
    o.device = true;
    o.device_text = device;
    TestReport r = Build(o);
    OPENREPORT(r.report);
    // Checked before the detail is printed, because a later statement that succeeds sets the error
    // number back to 0. A failed open still leaves the report open, with its output going to the
    // printer.
    EXPECT_EQ(core::ErrorNumber(), c.error);
    PRINTOUT(r.detail);
    CLOSEREPORT(r.report);
    // In the printer cases the file was removed and must not have been created; a missing file is
    // expected to read as empty text.
    EXPECT_EQ(Visible(ReadFile(out)), Visible(c.file));
    EXPECT_EQ(Visible(Printed()), Visible(c.printer));
  }
}

// A device of "*" opens on the printer and prints the header as usual; only the close differs,
// leaving out both the filling line feeds and the footer.
TEST_F(ReportEngine, StarDeviceClosesWithoutAFooter) {
  Options o;
  o.device = true;
  o.device_text = "*";
  TestReport r = Build(o);
  OPENREPORT(r.report);
  PRINTOUT(r.detail);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Visible(Printed()), Visible(H(1) + D()));
}

// A plain string belongs to no report, so an open report does not draw it into its file. It does
// not count as a line either: the footer still has the gap of 2 that one detail on a page of 3
// leaves.
TEST_F(ReportEngine, StringWhileAReportToAFileIsOpenGoesToThePrinter) {
  Options o;
  o.device = true;
  o.device_text = Path("OUT.TXT");
  TestReport r = Build(o);
  OPENREPORT(r.report);
  PRINTOUT(r.text);
  PRINTOUT(r.detail);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Printed(), "hello");
  EXPECT_EQ(Visible(ReadFile(Path("OUT.TXT"))), Visible(H(1) + D() + F(2, 5)));
}

TEST_F(ReportEngine, ReportFilesAreInTheOpenFileTableUntilClosed) {
  files::InstallFileHooks();  // as the start does
  Options o;
  o.device = true;
  o.device_text = Path("OUT.TXT");
  TestReport r = Build(o);
  exec::FILENAMEOF(r.report);
  EXPECT_EQ(PopText(), Pad(Path("OUT.TXT"), 200)) << "closed: the device value";
  OPENREPORT(r.report);
  // The hook is a pointer that may be unset, so the test has to stop here rather than call through
  // null.
  ASSERT_NE(core::GetCoreHooks().open_files, nullptr);
  const std::vector<core::OpenFileLine> lines =
      core::GetCoreHooks().open_files();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, "RPT");
  EXPECT_EQ(lines[0].path, Path("OUT.TXT"));
  InstallReportHooks();
  // While the report is open the answer is the path in use, without the padding to 200 that the
  // device variable gave before.
  exec::FILENAMEOF(r.report);
  EXPECT_EQ(PopText(), Path("OUT.TXT"));

  // A second report on the same file: 51, the printer, the file untouched.
  TestReport second = Build(o);
  OPENREPORT(second.report);
  EXPECT_EQ(core::ErrorNumber(), core::kErrFileAlreadyOpen);
  CLOSEREPORT(second.report);
  // Building `second` made its table current. Without this switch r.detail would be looked up in
  // the wrong table.
  exec::SetCurrent(r.d.table(), r.d.area());
  PRINTOUT(r.detail);
  CLOSEREPORT(r.report);
  EXPECT_TRUE(files::OpenFiles().empty());
  EXPECT_EQ(Visible(ReadFile(Path("OUT.TXT"))), Visible(H(1) + D() + F(2, 5)));
  // Only the second report reached the printer. It printed no detail, so its page is a header and
  // a footer after the full gap of 3.
  EXPECT_EQ(Visible(Printed()), Visible(H(1) + F(3, 5)));
}

TEST_F(ReportEngine, ReportWithoutDeviceIsNamedPrn) {
  TestReport r = Build({});
  InstallReportHooks();
  OPENREPORT(r.report);
  exec::FILENAMEOF(r.report);
  EXPECT_EQ(PopText(), "PRN");
}

// EndReports closes the file but completes no page, so the header and the detail are all it holds.
// The later open starts again at page 1 and replaces the file, which is why the first detail is
// gone at the end.
TEST_F(ReportEngine, EndOfProgramClosesReportFilesWithoutAFooter) {
  Options o;
  o.device = true;
  o.device_text = Path("OUT.TXT");
  TestReport r = Build(o);
  OPENREPORT(r.report);
  PRINTOUT(r.detail);
  EndReports();
  EXPECT_TRUE(files::OpenFiles().empty());
  EXPECT_EQ(Visible(ReadFile(Path("OUT.TXT"))), Visible(H(1) + D()));
  // The report is closed: opening it again starts a new file.
  OPENREPORT(r.report);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Visible(ReadFile(Path("OUT.TXT"))), Visible(H(1) + F(3, 5)));
}

TEST_F(ReportEngine, FullDiskStopsTheLineAfterAFailedPageBreak) {
  Options o;
  o.device = true;
  o.device_text = Path("OUT.TXT");
  TestReport r = Build(o);
  OPENREPORT(r.report);
  for (int i = 0; i < 3; ++i) PRINTOUT(r.detail);
  platform::faults::Install();
  platform::faults::FailWrite(platform::faults::WriteFault::kDiskFull);
  PRINTOUT(r.detail);  // the footer fails; the header goes; the line not
  EXPECT_EQ(core::ErrorNumber(), platform::kErrDiskFull);
  EXPECT_EQ(Long(r.page), 2);
  EXPECT_EQ(Long(r.line), 2);
  PRINTOUT(r.detail);
  EXPECT_EQ(core::ErrorNumber(), 0);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Visible(ReadFile(Path("OUT.TXT"))),
            Visible(H(1) + Ds(3) + H(2) + D() + F(2, 5)));
}

// The line variable moves only after a successful write. It stays at 2 after the failure, so the
// repeated detail counts once and the footer gets the gap of 2 for one detail.
TEST_F(ReportEngine, FailedDetailDoesNotAdvanceTheCounters) {
  Options o;
  o.device = true;
  o.device_text = Path("OUT.TXT");
  TestReport r = Build(o);
  OPENREPORT(r.report);
  platform::faults::Install();
  platform::faults::FailWrite(platform::faults::WriteFault::kIoError);
  PRINTOUT(r.detail);
  EXPECT_EQ(core::ErrorNumber(), platform::kErrGeneralFailure);
  EXPECT_EQ(Long(r.line), 2);
  PRINTOUT(r.detail);
  CLOSEREPORT(r.report);
  EXPECT_EQ(Visible(ReadFile(Path("OUT.TXT"))), Visible(H(1) + D() + F(2, 5)));
}

// A pseudo-terminal stands in for a serial printer port: the report writes to the slave side and
// the test reads the bytes from the master side.
TEST_F(ReportEngine, TerminalDeviceIsRawWhileTheReportIsOpen) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  // Terminal settings belong to the terminal, not to a descriptor, so this second descriptor sees
  // what the report changes. It also keeps the slave side open after the report closes, so the
  // master can still read the bytes. O_NOCTTY keeps it from becoming the controlling terminal of
  // the test.
  const int watch = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watch, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(watch, &t), 0);
  // Output processing with ONLCR turns each "\n" into "\r\n". Switching it on first makes both the
  // change to raw mode and the way back observable.
  t.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(::tcsetattr(watch, TCSANOW, &t), 0);

  Options o;
  o.device = true;
  o.device_text = slave;
  TestReport r = Build(o);
  OPENREPORT(r.report);
  EXPECT_EQ(core::ErrorNumber(), 0);
  ASSERT_EQ(::tcgetattr(watch, &t), 0);
  EXPECT_EQ(t.c_oflag & OPOST, 0u) << "raw while open";
  CLOSEREPORT(r.report);
  ASSERT_EQ(::tcgetattr(watch, &t), 0);
  EXPECT_NE(t.c_oflag & OPOST, 0u) << "back when closed";

  // The terminal may hand the bytes over in more than one piece.
  const std::string want = H(1) + F(3, 5);
  std::string got;
  // Ends when enough bytes have come, or after 2 seconds without any, so lost output fails the
  // comparison below instead of hanging the test.
  while (got.size() < want.size()) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(Visible(got), Visible(want)) << "no CR added";
  ::close(watch);
  ::close(master);
}

// On Linux ru_maxrss is in kilobytes. It is a high-water mark that does not fall when memory is
// freed, so the difference of two readings is growth of the peak.
long PeakKilobytes() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(ReportEngine, LongReportStreamsWithoutGrowingMemory) {
  const std::string count = Path("count");
  const std::string command = "|wc -c > " + count;
  ::setenv("KORVEL_PRINTER", command.c_str(), 1);
  Options o;
  o.page_length = 53;
  TestReport r = Build(o);
  OPENREPORT(r.report);
  for (int i = 0; i < 1000; ++i) PRINTOUT(r.detail);
  // Taken after 1000 lines, so buffers and tables set up on first use are already in the first
  // reading.
  const long before = PeakKilobytes();
  for (int i = 1000; i < 100000; ++i) PRINTOUT(r.detail);
  const long after = PeakKilobytes();
  CLOSEREPORT(r.report);
  // The hand-over ends the command's input and must wait for it to finish; only then does the
  // count file hold the total.
  HandOverPrintJob();
  EXPECT_EQ(core::ErrorNumber(), 0);
  // Header 5 bytes, detail 7, footer 6 plus its gap: only the last page,
  // holding the last 42 details, has one.
  const long pages = (100000 + 52) / 53;
  const long gap = 53 - (100000 - 53 * (pages - 1));
  EXPECT_EQ(gap, 11);
  // With 1887 pages this is 9435 + 700000 + 11322 + 11 = 720768 bytes. Page numbers reach four
  // digits, but the field is 3 wide, so a header stays at 5 bytes.
  const long bytes = pages * 5 + 100000L * 7 + pages * 6 + gap;
  EXPECT_EQ(std::stol(ReadFile(count)), bytes);
  EXPECT_LT(after - before, 8 * 1024) << "kilobytes of peak memory added";
}

// Binds the reference parameter `parameter` of `d` to `item` of `d`.
void Bind(const exec::Declarations& d, exec::Op parameter, exec::Op item) {
  // The parameter item holds a 24-bit offset to its slot in the area. The slot names the source by
  // item, block, table and area, so binding again overwrites all four. A failed ASSERT leaves only
  // this helper, not the test that called it.
  exec::ItemRef p;
  ASSERT_TRUE(exec::LocateItem(parameter.raw(), d.table(), d.area(), &p));
  uint8_t* slot = exec::AreaBytes(
      d.area(), values::Get24(p.item + exec::kParameterSlot), exec::kSlotSize);
  ASSERT_NE(slot, nullptr);
  values::Put32(slot + exec::kSlotItem, item.raw());
  values::Put32(slot + exec::kSlotBlock, exec::kNoBlock);
  values::Put32(slot + exec::kSlotTable, d.table());
  values::Put32(slot + exec::kSlotArea, d.area());
}

TEST_F(ReportEngine, SourceBehindAReferenceParameterIsTakenAfreshOnEachLine) {
  exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
  const exec::Op first = b.StringVar(5, "aaa");
  const exec::Op second = b.StringVar(5, "bbb");
  const exec::Op parameter = b.ReferenceParameter();
  ReportLayout layout;
  const exec::Op report = AddReport(b, layout);
  const exec::Op detail =
      AddLine(b, report, "D     \n", 1, {PrintField(1, parameter, 5)});
  const exec::Declarations d = Finish(b);
  Use(d);
  Bind(d, parameter, first);
  OPENREPORT(report);
  PRINTOUT(detail);
  Bind(d, parameter, second);
  PRINTOUT(detail);
  // `first` was already printed as "aaa". Changing it and binding to it again catches both a
  // remembered source and a remembered text.
  SetText(first, "ccc");
  Bind(d, parameter, first);
  PRINTOUT(detail);
  CLOSEREPORT(report);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Visible(Printed()), Visible(D("aaa") + D("bbb") + D("ccc")));
}

TEST_F(ReportEngine, LinesAreLookedUpAgainOnceTheRegistryIsEmptied) {
  // The same memory registered under the same handles before and after the
  // registry is emptied, with the line's field pointed at another source in
  // between: the second line must show the new source.
  exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
  const exec::Op first = b.StringVar(5, "aaa");
  const exec::Op second = b.StringVar(5, "bbb");
  const exec::Op loose =
      AddLine(b, exec::kNoItem, "L     |", 0, {PrintField(1, first, 5)});
  const exec::Declarations d = Finish(b);
  // The byte pointers are fetched while the registry still knows the handles; after the Reset
  // below they could not be looked up.
  const exec::Table global = exec::TableOf(empty_global_.table());
  const exec::Area global_area = exec::AreaOf(empty_global_.area());
  const exec::Table t = exec::TableOf(d.table());
  const exec::Area a = exec::AreaOf(d.area());
  std::vector<uint8_t> table(t.bytes, t.bytes + t.size);
  std::vector<uint8_t> area(a.bytes, a.bytes + a.size);
  // Handles depend on the order of registration, so both rounds run the same calls in the same
  // order. The copies come last and become current, and the test edits those, not the memory of
  // `d`.
  auto register_all = [&] {
    exec::SetGlobal(exec::RegisterTable(global.bytes, global.size),
                    exec::RegisterArea(global_area.bytes, global_area.size));
    (void)exec::RegisterTable(t.bytes, t.size);  // d's own handles
    (void)exec::RegisterArea(a.bytes, a.size);
    exec::SetCurrent(exec::RegisterTable(table.data(), table.size()),
                     exec::RegisterArea(area.data(), area.size()));
  };
  exec::Reset();
  register_all();
  PRINTOUT(loose);
  exec::ItemRef line;
  ASSERT_TRUE(exec::LocateItem(loose.raw(), exec::CurrentTable(),
                               exec::CurrentArea(), &line));
  // The line's print field follows the line item directly in the table, so it starts at the line's
  // offset plus its size. The kind byte is checked before anything is overwritten.
  const size_t field = loose.raw() + line.size;
  ASSERT_EQ(table[field], exec::kKindPrintField);
  // Changes the source in place, leaving the table's address, size and handles as they were. A
  // line remembered from the first round would print "aaa" again.
  values::Put16(table.data() + field + kFieldSource, second.raw());
  exec::Reset();
  register_all();
  PRINTOUT(loose);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Printed(), "Laaa  |Lbbb  |");
}

}  // namespace
}  // namespace korvel::report::testing
