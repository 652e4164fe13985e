// The printer on Linux: KORVEL_PRINTER as a file or a command, print jobs
// handed over at the key wait, and printer faults through the hook.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report_fixture.h"
#include "screen/screen.h"

namespace korvel::report::testing {
namespace {

// A line of no report: its text goes straight to the printer.
struct Loose {
  // Besides the line, this holds a report with one detail, for tests that need a report open on
  // the printer while the line is printed.
  exec::Declarations d;
  exec::Op line{exec::kNoItem};
  exec::Op report{exec::kNoItem};
  exec::Op detail{exec::kNoItem};
};

Loose BuildLoose(std::string_view text) {
  Loose l;
  exec::TableBuilder b(exec::TableBuilder::Scope::kLocal);
  l.line = AddLine(b, exec::kNoItem, text, 0, {});
  // An empty layout has no header, footer or device, so opening and closing this report sends no
  // bytes; only its detail does.
  l.report = AddReport(b, {});
  l.detail = AddLine(b, l.report, "detail\r\n", 1, {});
  EXPECT_TRUE(b.Finish(&l.d)) << b.error();
  exec::SetCurrent(l.d.table(), l.d.area());
  return l;
}

// What the fault hook was asked, and what it answers.
struct Faults {
  std::vector<uint8_t> codes;
  std::vector<FaultAnswer> answers;  // taken in turn; kFail when used up
  std::string retry_printer;         // KORVEL_PRINTER set before a Retry
};
// The fault hook is a plain function pointer and cannot carry state, so the hook and the tests
// share this one object. It outlives a single test and has to be cleared before each.
Faults& Asked() {
  static Faults f;
  return f;
}
FaultAnswer Answer(uint8_t code) {
  Faults& f = Asked();
  // The number of earlier questions picks the answer, so it is read before this code is added: the
  // first question gets answers[0].
  const size_t turn = f.codes.size();
  f.codes.push_back(code);
  const FaultAnswer a =
      turn < f.answers.size() ? f.answers[turn] : FaultAnswer::kFail;
  // The setting is changed before the answer is returned, so the retry already opens the new
  // printer.
  if (a == FaultAnswer::kRetry && !f.retry_printer.empty()) {
    ::setenv("KORVEL_PRINTER", f.retry_printer.c_str(), 1);
  }
  return a;
}

class Printer : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    Asked() = Faults{};
    GetPrinterHooks().printer_fault = &Answer;
  }
};

// The length is given because the text contains a zero byte, where a string made from the pointer
// alone would end. The 11 bytes also cover CR, LF and a form feed, which must pass unchanged.
const std::string kBytes = std::string("one\r\n\x0c\x00two\n", 11);

TEST_F(Printer, FileSettingAppendsTheBytesExactly) {
  WriteFile(printer_, "before|");
  Loose l = BuildLoose(kBytes);
  PRINTOUT(l.line);
  PRINTOUT(l.line);
  EXPECT_TRUE(PrintJobActive());
  // Printed() hands the job over before it reads the file, which is why the job is active before
  // this line and not after it.
  EXPECT_EQ(Printed(), "before|" + kBytes + kBytes);
  EXPECT_FALSE(PrintJobActive());
  EXPECT_TRUE(Asked().codes.empty());
}

TEST_F(Printer, CommandSettingPipesTheBytesAsOneJob) {
  const std::string out = Path("piped");
  // The command writes "done" once its input ends. A single "done" after both lines shows that
  // they went to one run of the command.
  const std::string command = "|cat > " + out + "; echo done >> " + out;
  ::setenv("KORVEL_PRINTER", command.c_str(), 1);
  Loose l = BuildLoose(kBytes);
  PRINTOUT(l.line);
  PRINTOUT(l.line);
  HandOverPrintJob();
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(ReadFile(out), kBytes + kBytes + "done\n");
  EXPECT_TRUE(Asked().codes.empty());
}

// Each run of the command adds "<end>", so the file shows where jobs were split. Closing the
// report does not end the job: the "x" after it joins the detail, and the key wait then hands both
// over. The last "x" forms a second job, which EndReports hands over.
TEST_F(Printer, JobIsHandedOverAtTheKeyWaitOnlyWithNoReportOpen) {
  const std::string out = Path("jobs");
  const std::string command = "|cat >> " + out + "; echo '<end>' >> " + out;
  ::setenv("KORVEL_PRINTER", command.c_str(), 1);
  InstallReportHooks();
  ASSERT_NE(screen::GetScreenHooks().waiting, nullptr);
  Loose l = BuildLoose("x");
  OPENREPORT(l.report);
  PRINTOUT(l.detail);
  // A report is open on the printer: no hand-over.
  screen::GetScreenHooks().waiting();
  EXPECT_TRUE(PrintJobActive());
  CLOSEREPORT(l.report);
  PRINTOUT(l.line);
  screen::GetScreenHooks().waiting();
  EXPECT_FALSE(PrintJobActive());
  PRINTOUT(l.line);
  EndReports();
  EXPECT_EQ(ReadFile(out), "detail\r\nx<end>\nx<end>\n");
}

// With no answers listed the hook says kFail. Two lines are printed, yet one question is expected,
// since the failed job takes the later bytes without asking again.
TEST_F(Printer, FaultsTakeTheFailPathUntilTheJobIsHandedOver) {
  struct Case {
    const char* what;
    std::string setting;  // $ stands for the folder
    uint8_t code;
  };
  const Case cases[] = {
      {"a printer file in a missing folder", "$/no/such/PRN.TXT",
       kCriticalNotReady},
      {"a printer file that is a folder", "$", kCriticalNotReady},
      {"a command that exits with an error", "|cat > /dev/null; exit 3",
       kCriticalWriteFault},
      {"a command that does not exist", "|no-such-printer-command-here",
       kCriticalWriteFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Asked() = Faults{};
    std::string setting = c.setting;
    const size_t at = setting.find('$');
    if (at != std::string::npos) setting.replace(at, 1, folder_);
    ::setenv("KORVEL_PRINTER", setting.c_str(), 1);
    Loose l = BuildLoose("bytes");
    PRINTOUT(l.line);
    PRINTOUT(l.line);
    // Saved now because a bad file fails while printing, whereas a command's exit status may be
    // known only at the hand-over. The check below takes whichever moment gave the error.
    const uint16_t during = core::ErrorNumber();
    HandOverPrintJob();
    // Asked once, either when a byte could not go or when the job was
    // handed over; the error register holds the code.
    ASSERT_EQ(Asked().codes.size(), 1u);
    EXPECT_EQ(Asked().codes[0], c.code);
    EXPECT_EQ(during == 0 ? core::ErrorNumber() : during, c.code);
    EXPECT_FALSE(PrintJobActive());
  }
}

// With no hook there is nobody to ask, so the result is the same as kFail. The open succeeds
// because it sends no bytes; both details then report the error, as the job stays failed.
TEST_F(Printer, WithoutADialogAFaultFails) {
  GetPrinterHooks().printer_fault = nullptr;
  const std::string setting = folder_ + "/missing/PRN.TXT";
  ::setenv("KORVEL_PRINTER", setting.c_str(), 1);
  Loose l = BuildLoose("bytes");
  OPENREPORT(l.report);
  EXPECT_EQ(core::ErrorNumber(), 0) << "the report has no header to print";
  PRINTOUT(l.detail);
  EXPECT_EQ(core::ErrorNumber(), kCriticalNotReady);
  PRINTOUT(l.detail);
  EXPECT_EQ(core::ErrorNumber(), kCriticalNotReady);
  CLOSEREPORT(l.report);
  HandOverPrintJob();
  EXPECT_FALSE(PrintJobActive());
}

// The retry finds the working file that the hook has just set, so the line arrives and no error
// remains. Printed() ends that job, so the second half opens the printer afresh and meets the bad
// setting again; kIgnore then drops the bytes and also leaves no error.
TEST_F(Printer, RetryOpensThePrinterAgainAndIgnoreDropsTheBytes) {
  ::setenv("KORVEL_PRINTER", (folder_ + "/missing/PRN.TXT").c_str(), 1);
  Asked().answers = {FaultAnswer::kRetry};
  Asked().retry_printer = printer_;
  Loose l = BuildLoose("kept");
  PRINTOUT(l.line);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Printed(), "kept");

  Asked() = Faults{};
  Asked().answers = {FaultAnswer::kIgnore};
  ::setenv("KORVEL_PRINTER", (folder_ + "/missing/PRN.TXT").c_str(), 1);
  PRINTOUT(l.line);
  EXPECT_EQ(core::ErrorNumber(), 0);
  EXPECT_EQ(Asked().codes.size(), 1u);
}

TEST_F(Printer, CommandThatDiesMidJobIsAWriteFault) {
  ::setenv("KORVEL_PRINTER", "|head -c 10 > /dev/null", 1);
  Loose l = BuildLoose(std::string(60000, 'x'));
  // The engine's buffer and the pipe can take some bytes after the command has gone, so the
  // failure may come several lines later. Twenty lines, 1.2 million bytes, are the limit, and the
  // loop stops at the first error.
  for (int i = 0; i < 20 && core::ErrorNumber() == 0; ++i) PRINTOUT(l.line);
  EXPECT_EQ(core::ErrorNumber(), kCriticalWriteFault);
  ASSERT_EQ(Asked().codes.size(), 1u);
  PRINTOUT(l.line);  // the job has failed: no second question
  EXPECT_EQ(core::ErrorNumber(), kCriticalWriteFault);
  EXPECT_EQ(Asked().codes.size(), 1u);
  HandOverPrintJob();
  EXPECT_EQ(Asked().codes.size(), 1u);
}

TEST_F(Printer, BytesAreWrittenAtAFormFeedTheKeyWaitAndTheHandOver) {
  InstallReportHooks();
  struct Case {
    const char* what;
    std::string text;
    int lines;             // printed before the first look
    bool written_at_once;  // before any key wait or hand-over
  };
  // Two lines of 40000 bytes make 80000, past the 64 KB limit, and all of them are expected in the
  // file, not only the first 64 KB.
  const Case cases[] = {
      {"a line is held", "line\r\n", 1, false},
      {"a form feed ends a page", "page\f", 1, true},
      {"64 KB are written without waiting", std::string(40000, 'x'), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(printer_, "");
    Loose l = BuildLoose(c.text);
    // An open report keeps the key wait from handing the job over, so the wait below can be seen
    // to write the held bytes and leave the job active.
    OPENREPORT(l.report);
    std::string printed;
    for (int i = 0; i < c.lines; ++i) {
      PRINTOUT(l.line);
      printed += c.text;
    }
    EXPECT_EQ(ReadFile(printer_).size(),
              c.written_at_once ? printed.size() : 0);
    // The key wait writes what is held, the report still open.
    screen::GetScreenHooks().waiting();
    EXPECT_EQ(ReadFile(printer_), printed);
    EXPECT_TRUE(PrintJobActive());
    PRINTOUT(l.line);
    CLOSEREPORT(l.report);
    HandOverPrintJob();
    EXPECT_EQ(ReadFile(printer_), printed + c.text);
    EXPECT_TRUE(Asked().codes.empty());
  }
}

// The command ends without reading. The 1000 bytes are held at first, so PRINTOUT sees no error;
// the key wait tries to write them and asks the question. No statement is running then to report
// the fault, so the next PRINTOUT does, without a second question.
TEST_F(Printer, HeldBytesThatCannotGoAtTheKeyWaitFailTheNextWrite) {
  InstallReportHooks();
  ::setenv("KORVEL_PRINTER", "|exit 0", 1);
  Loose l = BuildLoose(std::string(1000, 'y'));
  OPENREPORT(l.report);
  PRINTOUT(l.line);
  EXPECT_EQ(core::ErrorNumber(), 0);
  ::usleep(200000);  // the command has ended: its pipe is closed
  screen::GetScreenHooks().waiting();
  ASSERT_EQ(Asked().codes.size(), 1u);
  EXPECT_EQ(Asked().codes[0], kCriticalWriteFault);
  PRINTOUT(l.line);
  EXPECT_EQ(core::ErrorNumber(), kCriticalWriteFault);
  EXPECT_EQ(Asked().codes.size(), 1u);
  CLOSEREPORT(l.report);
  HandOverPrintJob();
  EXPECT_FALSE(PrintJobActive());
}

TEST_F(Printer, UnsetSettingWithoutASpoolerWritesPrinterTxt) {
  // With a default print destination the job would go to the spooler and not to the file, so the
  // test is skipped there.
  if (::system("lpstat -d 2>/dev/null | grep -q 'system default'") == 0) {
    GTEST_SKIP() << "this machine has a default print destination";
  }
  ::unsetenv("KORVEL_PRINTER");
  // PRINTER.TXT is written to the current folder, so the test moves into its own and back
  // afterwards. Called with null, getcwd allocates the text, which is freed at the end.
  char* here = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(folder_.c_str()), 0);
  Loose l = BuildLoose("to the default\f");
  PRINTOUT(l.line);
  HandOverPrintJob();
  EXPECT_EQ(ReadFile(Path("PRINTER.TXT")), "to the default\f");
  ASSERT_EQ(::chdir(here), 0);
  ::free(here);
}

}  // namespace
}  // namespace korvel::report::testing
