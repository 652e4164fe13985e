/*
 * Checks the way a fatal error travels: an error number becomes a text, the texts become a
 * four-line report, the report and a machine summary go to the dump file, and the program ends
 * through its registered hooks. Texts and reports are compared as returned strings, while calls
 * that exit run in a GoogleTest death test. Its child process can leave files for the parent to
 * read, but its changes to memory are lost. The error register, the run-time message and the core
 * hooks belong to the whole process, so a value set in the parent outlives the test unless it is
 * put back.
 */
#include "core/core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvel::core {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh temporary folder, so that TALVORN.DMP lands
// there.
class InTempDir : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the six X characters, so the template has to be a writable
  // array and not a string literal.
  void SetUp() override {
    char tmpl[] = "/tmp/korvel-core-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The old folder is saved before the move, because TearDown has to go back to it.
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Steps out of the folder before deleting it. The mode goes back to 0700 first, because one test
  // makes the folder read-only and its entries could not be removed then.
  void TearDown() override {
    fs::current_path(old_);
    ::chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_);
  }
  // Reads in binary mode, so that the CR LF pairs are compared as written. A dump that does not
  // exist reads as an empty string.
  std::string ReadDump() const {
    std::ifstream in(dir_ / kDumpFileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_, old_;
};

// The two texts differ for 74, 100 and 1006: the report calls them internal errors, ERRORTEXT
// calls them unknown. Number 999 has no text of its own but shows the run-time message, so this
// row needs that message to be empty.
TEST(ErrorTexts, MessageAndErrortextFollowTheirRules) {
  struct Case {
    uint16_t code;
    const char* message;    // as the fatal report shows it
    const char* errortext;  // as ERRORTEXT pushes it
  };
  const Case cases[] = {
      {0, "", ""},
      {2, "FILE NOT FOUND", "FILE NOT FOUND"},
      {14, "UNKNOWN DOS ERROR", "UNKNOWN DOS ERROR"},
      {28, "", ""},
      {40, "CREATES DUPLICATE KEY", "CREATES DUPLICATE KEY"},
      {52, " HAS COMPILE ERRORS", " HAS COMPILE ERRORS"},
      {73, "MEMO FILE NOT FOUND", "MEMO FILE NOT FOUND"},
      {74, "** INTERNAL ERROR **", "UNKNOWN ERROR"},
      {100, "** INTERNAL ERROR **", "UNKNOWN ERROR"},
      {1006, "** INTERNAL ERROR **", "UNKNOWN ERROR"},
      {999, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorMessage(c.code), c.message);
    EXPECT_EQ(ErrorTextOf(c.code), c.errortext);
  }
}

// Every DOS error the platform can report for a Linux error has a text
// that says what happened; the numbers 1 to 18 keep the table's texts.
TEST(ErrorTexts, DosErrorsThePlatformReportsSayWhatHappened) {
  struct Case {
    int err;  // errno, -1: none (the number alone)
    uint16_t dos;
    const char* text;
  };
  // Several Linux errors may share one DOS number: ENOSPC, EDQUOT and EFBIG all become 39, which
  // reads DISK FULL.
  const Case cases[] = {
      {-1, 0, ""},
      {ENOENT, 2, "FILE NOT FOUND"},
      {ENOTDIR, 3, "PATH NOT FOUND"},
      {EMFILE, 4, "TOO MANY OPEN FILES"},
      {EROFS, 5, "ACCESS DENIED"},
      {EBADF, 6, "INVALID HANDLE"},
      {ENOMEM, 8, "INSUFFICIENT MEMORY"},
      {EINVAL, 1, "INVALID FUNCTION NUMBER"},
      {-1, 12, "INVALID ACCESS CODE"},
      {-1, 14, "UNKNOWN DOS ERROR"},
      {EIO, 31, "GENERAL FAILURE"},
      {-1, 32, "SHARING VIOLATION"},
      {EAGAIN, 33, "LOCK VIOLATION"},
      {ENOSPC, 39, "DISK FULL"},
      {EDQUOT, 39, "DISK FULL"},
      {EFBIG, 39, "DISK FULL"},
      {EEXIST, 80, "FILE EXISTS"},
      {-1, 19, "UNKNOWN DOS ERROR"},
      {-1, 65535, "UNKNOWN DOS ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dos) + " " + c.text);
    // A row with -1 has no Linux error to translate, so its text alone is checked.
    if (c.err >= 0) {
      EXPECT_EQ(platform::ErrnoToDos(c.err), c.dos);
    }
    EXPECT_EQ(DosErrorText(c.dos), c.text);
  }
}

TEST(ErrorTexts, RunTimeMessageBufferServesNumber999AndHolds80Characters) {
  // 100 characters go in and 80 come out, both for the report and for ERRORTEXT.
  SetRunTimeMessage(std::string(100, 'M'));
  EXPECT_EQ(ErrorMessage(999), std::string(80, 'M'));
  EXPECT_EQ(ErrorTextOf(999), std::string(80, 'M'));
  // Empties the process-wide message again. A text left here would break the row for 999 in the
  // table test above.
  SetRunTimeMessage("");
  EXPECT_EQ(ErrorTextOf(999), "");
}

// A topic is the number as text, filled up with blanks to eight characters. Some numbers share a
// topic: 1, 6, 13, 16 and 18 go to 999, while 74, 1006 and 65535 go to 1000. 999 itself keeps its
// own topic although it lies above 74.
TEST(ErrorTexts, TopicTextNamesTheHelpTopic) {
  struct Case {
    uint16_t code;
    const char* topic;
  };
  const Case cases[] = {
      {0, "0       "},     {1, "999     "},   {2, "2       "},
      {5, "5       "},     {6, "999     "},   {8, "8       "},
      {13, "999     "},    {15, "15      "},  {16, "999     "},
      {18, "999     "},    {19, "19      "},  {73, "73      "},
      {74, "1000    "},    {999, "999     "}, {1006, "1000    "},
      {65535, "1000    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TopicText(c.code), c.topic);
  }
}

TEST(ErrorRegister, HoldsTheLastNumberStored) {
  SetError(35);
  EXPECT_EQ(ErrorNumber(), 35);
  ClearError();
  EXPECT_EQ(ErrorNumber(), 0);
}

// Builds a time for the report rows. The empty braces zero whatever fields are not set here, and
// the year is the full one, such as 1991, not an offset from 1900.
platform::DateTime At(int year, int month, int day, int hour, int minute) {
  platform::DateTime d{};
  d.year = static_cast<uint16_t>(year);
  d.month = static_cast<uint8_t>(month);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.minute = static_cast<uint8_t>(minute);
  return d;
}

// The last line names a DOS error only where it adds something. With code 2 and DOS error 2 it
// shows 0 and no text; with code 5, DOS error 5 and extended error 32 it shows 32, because the
// extended number says more than the code.
TEST(FatalReport, BuildsTheFourLinesByteForByte) {
  const platform::DosVersion dos330{3, 30};
  struct Case {
    const char* what;
    std::string op;
    uint16_t code, dos, extended;
    platform::DateTime when;
    std::string expected;
  };
  // Ends in one blank. A month or hour of one digit is padded with another, which is why "
  // 3/05/91" stands two blanks away from the release.
  const std::string head = "TALVORN Version 2.1 Release 218A ";
  // The clock has twelve hours but midnight stays 0: 14:07 gives 2:07 PM, 0:05 gives 0:05 AM and
  // 12:00 gives 12:00 PM. The year is printed less 1900, so 2000 comes out as 100 and makes the
  // line one character longer.
  const Case cases[] = {
      {"same DOS error says nothing more", "/data/BBS.DAT", 2, 2, 2,
       At(1991, 3, 5, 14, 7),
       head + " 3/05/91  2:07 PM\r\n/data/BBS.DAT\r\n"
              "ERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\n"},
      {"sharing violation", "ERROR IN OPEN", 5, 5, 32, At(1999, 10, 12, 9, 30),
       head + "10/12/99  9:30 AM\r\nERROR IN OPEN\r\n"
              "ERROR CODE:5 ACCESS DENIED\r\n"
              "DOS ERROR :32 SHARING VIOLATION\r\n"},
      {"internal error", "", 1006, 0, 0, At(1991, 3, 5, 0, 5),
       head + " 3/05/91  0:05 AM\r\n\r\n"
              "ERROR CODE:1006 ** INTERNAL ERROR **\r\nDOS ERROR :0 \r\n"},
      {"DOS error above 18", "ERROR FROM GET", 36, 39, 39,
       At(2000, 1, 1, 12, 0),
       head + " 1/01/100 12:00 PM\r\nERROR FROM GET\r\n"
              "ERROR CODE:36 INVALID DATA FILE\r\n"
              "DOS ERROR :39 DISK FULL\r\n"},
      {"a full disk in a file write", "/data/BBS.DAT :39", 14, 39, 39,
       At(1991, 3, 5, 14, 7),
       head + " 3/05/91  2:07 PM\r\n/data/BBS.DAT :39\r\n"
              "ERROR CODE:14 UNKNOWN DOS ERROR\r\n"
              "DOS ERROR :39 DISK FULL\r\n"},
      {"an input/output error", "/data/BBS.K01 :31", 14, 31, 31,
       At(1991, 3, 5, 14, 7),
       head + " 3/05/91  2:07 PM\r\n/data/BBS.K01 :31\r\n"
              "ERROR CODE:14 UNKNOWN DOS ERROR\r\n"
              "DOS ERROR :31 GENERAL FAILURE\r\n"},
      {"a DOS error with no text", "X", 36, 19, 19, At(1991, 3, 5, 14, 7),
       head + " 3/05/91  2:07 PM\r\nX\r\n"
              "ERROR CODE:36 INVALID DATA FILE\r\n"
              "DOS ERROR :19 UNKNOWN DOS ERROR\r\n"},
      {"DOS error from the table", "X", 36, 6, 6, At(1991, 3, 5, 23, 59),
       head + " 3/05/91 11:59 PM\r\nX\r\n"
              "ERROR CODE:36 INVALID DATA FILE\r\n"
              "DOS ERROR :6 INVALID HANDLE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FatalReport(c.op, c.code, c.dos, c.extended, dos330, c.when),
              c.expected);
  }
}

// The same numbers as in the sharing violation row above, but under DOS 2.11. The extended 32 is
// not used there, and DOS error 5 merely repeats code 5, so the line falls back to 0.
TEST(FatalReport, SharingViolationNeedsDos3) {
  EXPECT_EQ(FatalReport("", 5, 5, 32, {2, 11}, At(1991, 3, 5, 14, 7)),
            "TALVORN Version 2.1 Release 218A  3/05/91  2:07 PM\r\n\r\n"
            "ERROR CODE:5 ACCESS DENIED\r\nDOS ERROR :0 \r\n");
}

TEST(SystemSummary, ListsMachineAndOpenFiles) {
  const std::string machine =
      "COMPUTER  :IBM comp(?) 80386 8087\r\n"
      "OPER. SYS.:3.30\r\n"
      "CONV MEM  :      0       0\r\n"
      "RAM VM    :      0       0\r\n"
      "DISK VM   :      0       0\r\n"
      "ALL       :      0       0\r\n";
  // Without open files the heading is left out as well, and the closing rule follows the machine
  // lines directly.
  EXPECT_EQ(SystemSummary({}), machine + "-------------------\r\n");

  // The handle is printed with two digits, the type right-aligned in four columns and the flags in
  // three. "KEY" therefore gets a blank in front, and three blank flags still take up their
  // columns.
  std::vector<OpenFileLine> files = {
      {5, "FILE", {'O', ' ', ' '}, "/home/u/BBS.DAT"},
      {6, "KEY", {' ', ' ', ' '}, "/home/u/BBS.K01"},
  };
  EXPECT_EQ(SystemSummary(files), machine +
                                      "OPEN FILES:\r\n"
                                      "  1| 05 FILE O   /home/u/BBS.DAT\r\n"
                                      "  2| 06  KEY     /home/u/BBS.K01\r\n"
                                      "-------------------\r\n");
}

TEST(SystemSummary, CutsLongPathsAt78Characters) {
  std::vector<OpenFileLine> files = {
      {7, "OTHR", {' ', ' ', ' '}, std::string(100, 'p')}};
  const std::string s = SystemSummary(files);
  // The line end right after the 78th character proves the cut, since a longer path would have
  // another p in that place.
  EXPECT_NE(s.find("  1| 07 OTHR     " + std::string(78, 'p') + "\r\n"),
            std::string::npos);
}

using DumpFile = InTempDir;

TEST_F(DumpFile, AppendsEveryBlockInOrder) {
  AppendToDump("first\r\n");
  AppendToDump("second\r\n");
  EXPECT_EQ(ReadDump(), "first\r\nsecond\r\n");
}

// Writing the dump uses files itself, and a result of its own in the register would hide the error
// that is being reported.
TEST_F(DumpFile, KeepsTheDosErrorRegister) {
  platform::SetDosError(5, 32);
  AppendToDump("x");
  EXPECT_EQ(platform::DosError(), 5);
  EXPECT_EQ(platform::ExtendedError(), 32);
}

TEST_F(DumpFile, ReadOnlyFolderLeavesNoDumpAndNoFailure) {
  // Permission bits do not stop root, so the file would be created and the check below would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // 0500 still lets the process enter and list the folder, but creating a file in it fails.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  AppendToDump("lost\r\n");
  EXPECT_FALSE(fs::exists(dir_ / kDumpFileName));
}

TEST_F(DumpFile, UnwritableDumpIsIgnoredAndTheReportStillShown) {
  // A folder in the dump file's place can be neither opened nor created.
  fs::create_directory(dir_ / kDumpFileName);
  // The pattern is matched against what the child writes to stderr, so the report has to appear
  // there even though the dump cannot be written.
  EXPECT_EXIT(FatalError("X", 36), ::testing::ExitedWithCode(255),
              "ERROR CODE:36 INVALID DATA FILE");
  EXPECT_TRUE(fs::is_directory(dir_ / kDumpFileName));
}

// The dump is found whatever the case of its name, as under DOS. On a case-sensitive file system
// an exact match would start a second file beside the old one.
TEST_F(DumpFile, FindsALowerCaseDumpFile) {
  { std::ofstream(dir_ / "talvorn.dmp") << "old\r\n"; }
  AppendToDump("new\r\n");
  // Opened by its lower-case name, because ReadDump looks for the upper-case spelling.
  std::ifstream in(dir_ / "talvorn.dmp");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "old\r\nnew\r\n");
}

using FatalErrorTest = InTempDir;

TEST_F(FatalErrorTest, ShowsReportAppendsDumpAndExits255) {
  // The register is set inside the child, so the parent's stays as it was. DOS error 2 equals code
  // 2, hence the 0 in the last line; ".*" stands for the date and time, which change from run to
  // run.
  EXPECT_EXIT(
      {
        platform::SetDosError(2, 2);
        FatalError("/data/BBS.DAT", 2);
      },
      ::testing::ExitedWithCode(255),
      "TALVORN Version 2.1 Release 218A .*\r\n/data/BBS.DAT\r\n"
      "ERROR CODE:2 FILE NOT FOUND\r\nDOS ERROR :0 \r\n");
  const std::string dump = ReadDump();
  EXPECT_NE(dump.find("\r\n/data/BBS.DAT\r\nERROR CODE:2 FILE NOT FOUND\r\n"
                      "DOS ERROR :0 \r\nCOMPUTER  :"),
            std::string::npos)
      << dump;
  // The closing rule is 19 dashes plus CR LF, 21 characters, and nothing may follow it.
  EXPECT_EQ(dump.substr(dump.size() - 21), "-------------------\r\n");
  EXPECT_EQ(dump.find("OPEN FILES:"), std::string::npos);
}

TEST_F(FatalErrorTest, TwoFatalRunsLeaveTwoReportsInOrder) {
  // The empty pattern accepts any output; what counts here is the dump that both children append
  // to.
  EXPECT_EXIT(FatalError("FIRST", 36), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(FatalError("SECOND", 38), ::testing::ExitedWithCode(255), "");
  const std::string dump = ReadDump();
  const size_t first = dump.find("\r\nFIRST\r\n");
  const size_t second = dump.find("\r\nSECOND\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The first report's closing rule stands before the second report, so the two do not mix.
  EXPECT_LT(dump.find("-------------------"), second);
}

// Hooks run after the error register has been set to 72, although the report itself shows 1002.
// The plus sign turns the lambda into a plain function pointer.
TEST_F(FatalErrorTest, RunsEndHooksAndStoresRunTimeHalt) {
  EXPECT_EXIT(
      {
        AtEndOfProgram(+[] {
          std::fprintf(stderr, "hook saw %u\n", unsigned{ErrorNumber()});
        });
        FatalError("", 1002);
      },
      ::testing::ExitedWithCode(255),
      "ERROR CODE:1002 \\*\\* INTERNAL ERROR \\*\\*.*hook saw 72");
}

TEST_F(FatalErrorTest, ListsOpenFilesFromTheHook) {
  // Set in the parent, so that the child has it when it builds the summary.
  GetCoreHooks().open_files = +[] {
    std::vector<OpenFileLine> files;
    files.push_back({5, "FILE", {'O', ' ', ' '}, "/x/BBS.DAT"});
    return files;
  };
  EXPECT_EXIT(FatalError("", 36), ::testing::ExitedWithCode(255), "");
  // The hook would otherwise stay for the tests that follow, whose dumps would then list this
  // file.
  GetCoreHooks().open_files = nullptr;
  EXPECT_NE(ReadDump().find("OPEN FILES:\r\n  1| 05 FILE O   /x/BBS.DAT\r\n"),
            std::string::npos);
}

// Both hooks are registered in the child and so are gone for the other tests. The last one
// registered runs first.
TEST(EndProgram, RunsHooksInReverseOrderOnce) {
  EXPECT_EXIT(
      {
        AtEndOfProgram(+[] { std::fprintf(stderr, "first\n"); });
        AtEndOfProgram(+[] { std::fprintf(stderr, "second\n"); });
        EndProgram(0);
      },
      ::testing::ExitedWithCode(0), "second\nfirst\n");
}

// A hook may end the program again. The hook already running is not started a second time, the
// remaining ones still run, and the status of the inner call wins: -1 leaves the process as 255.
// The "$" makes sure that nothing is printed after "outer".
TEST(EndProgram, HookEndingTheProgramAgainContinuesWithTheRest) {
  EXPECT_EXIT(
      {
        AtEndOfProgram(+[] { std::fprintf(stderr, "outer\n"); });
        AtEndOfProgram(+[] {
          std::fprintf(stderr, "inner\n");
          EndProgram(-1);
        });
        EndProgram(0);
      },
      ::testing::ExitedWithCode(255), "inner\nouter\n$");
}

}  // namespace
}  // namespace korvel::core
