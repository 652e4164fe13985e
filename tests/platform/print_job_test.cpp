// The print-job service: a print file appended to, a print command fed
// through a pipe, and the failures the report engine turns into printer
// faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace korvel::platform {
namespace {

using testing::TempFolder;

// True only when the call succeeds and the count it reports covers the whole text, so a short
// write counts as a failure.
bool WriteAll(PrintJob* job, const std::string& text) {
  size_t done = 0;
  const bool ok = WritePrintJob(
      job, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &done);
  return ok && done == text.size();
}

// The old file must keep its first line and gain the page after it, which shows that opening does
// not truncate. The form feed is compared too, so bytes must go through unchanged.
TEST(PrintJobFile, AppendsToAFileAndCreatesAMissingOne) {
  TempFolder folder;
  folder.Write("OLD.TXT", "before\n");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"OLD.TXT", "before\npage\f"}, {"NEW.TXT", "page\f"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintJob job;
    ASSERT_TRUE(OpenPrintFile(folder.Path(c.name), &job));
    EXPECT_EQ(job.kind, PrintJob::Kind::kFile);
    EXPECT_TRUE(WriteAll(&job, "page\f"));
    EXPECT_TRUE(ClosePrintJob(&job));
    // Closing returns the job to its idle state.
    EXPECT_EQ(job.kind, PrintJob::Kind::kNone);
    EXPECT_EQ(folder.Read(c.name), c.expected);
  }
}

TEST(PrintJobFile, AFileThatCannotBeMadeIsRefusedWithItsDosError) {
  TempFolder folder;
  PrintJob job;
  // The folders are missing, not just the file, so creating it fails with path not found and the
  // job must stay idle.
  EXPECT_FALSE(OpenPrintFile(folder.Path("NO/SUCH/PRN.TXT"), &job));
  EXPECT_EQ(DosError(), kErrPathNotFound);
  EXPECT_EQ(job.kind, PrintJob::Kind::kNone);
}

// In the second case all the bytes arrive and cat succeeds, but the shell's exit 3 still makes the
// close fail. The output is read only after ClosePrintJob, which has to wait for the command for
// it to be complete.
TEST(PrintJobCommand, FeedsTheCommandAndGivesItsExitStatusAtClose) {
  TempFolder folder;
  struct Case {
    std::string command;
    bool closed_ok;
  } cases[] = {
      {"cat >" + folder.Path("OUT.TXT"), true},
      {"cat >" + folder.Path("OUT.TXT") + "; exit 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    PrintJob job;
    ASSERT_TRUE(StartPrintCommand(c.command, &job));
    EXPECT_EQ(job.kind, PrintJob::Kind::kCommand);
    EXPECT_TRUE(WriteAll(&job, std::string(100000, 'x')));  // past a pipe
    EXPECT_EQ(ClosePrintJob(&job), c.closed_ok);
    EXPECT_EQ(folder.Read("OUT.TXT"), std::string(100000, 'x'));
  }
}

TEST(PrintJobCommand, ACommandThatDiedFailsTheWriteWithoutEndingTheProgram) {
  PrintJob job;
  // The shell closes its standard input, the pipe's reading end.
  ASSERT_TRUE(StartPrintCommand("exec 0<&-; exit 0", &job));
  // The command closes its input at once; some write soon meets EPIPE.
  bool ok = true;
  // The first writes may succeed, as the shell may not have closed its input yet. The loop gives
  // up after 200 rounds, about 13 million bytes, instead of running forever.
  for (int i = 0; i < 200 && ok; ++i)
    ok = WriteAll(&job, std::string(65536, 'x'));
  EXPECT_FALSE(ok);
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  // A blocked SIGPIPE left pending would strike as soon as it was unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));  // taken off again
  EXPECT_TRUE(ClosePrintJob(&job));              // it exited with 0
}

TEST(PrintJob, AnIdleJobWritesNothingAndClosesQuietly) {
  PrintJob job;
  size_t done = 0;
  const uint8_t byte = 'x';
  EXPECT_FALSE(WritePrintJob(&job, &byte, 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(ClosePrintJob(&job));
}

TEST(RawDeviceOutput, ATerminalLosesOutputProcessingUntilItIsPutBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  // Output processing must be on to begin with, or the check after SetRawDeviceOutput would prove
  // nothing.
  ASSERT_NE(mode.c_oflag & OPOST, 0u);
  ASSERT_TRUE(SetRawDeviceOutput(slave));
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  RestoreDeviceOutput(slave);
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  EXPECT_NE(mode.c_oflag & OPOST, 0u);
  RestoreDeviceOutput(slave);  // nothing kept any more: nothing changes
  ::close(slave);
  ::close(master);
}

TEST(RawDeviceOutput, AnythingButATerminalIsLeftAlone) {
  TempFolder folder;
  folder.Write("PRN.TXT", "");
  const int file = ::open(folder.Path("PRN.TXT").c_str(), O_WRONLY);
  // Being a character device is not enough; only a terminal has a mode to change.
  const int null = ::open("/dev/null", O_WRONLY);  // a character device
  for (int fd : {file, null}) {
    SCOPED_TRACE(fd == file ? "regular file" : "/dev/null");
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(SetRawDeviceOutput(fd));
    ::close(fd);
  }
}

}  // namespace
}  // namespace korvel::platform
