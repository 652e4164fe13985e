// The process services: the standard streams and the open-file limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace korvel::platform {
namespace {

// Both streams are captured at once, so text sent to the wrong one would show in the comparison.
// 70000 bytes are more than the 65536 a Linux pipe holds by default.
TEST(StandardStreams, WriteEveryByteToTheStreamAsked) {
  const std::string text(70000, 'x');  // more than one pipe's worth
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WriteStandard(StandardStream::kOutput, text);
  WriteStandard(StandardStream::kError, "to standard error\r\n");
  const std::string error = testing::internal::GetCapturedStderr();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, text);
  EXPECT_EQ(error, "to standard error\r\n");
}

// Writes to /dev/full fail with ENOSPC. The child's exit code tells the outcomes apart: 7 is the
// expected failure, 8 a failure with another errno, 0 a write reported as good, and 3 a setup that
// did not work.
TEST(StandardStreams, AFullStreamIsReportedWithItsErrno) {
  EXPECT_EXIT(
      {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(3);
        const bool ok = WriteStandard(StandardStream::kOutput, "text");
        std::_Exit(ok ? 0 : errno == ENOSPC ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

// Each case runs in a child process whose soft limit starts at `soft`.
struct LimitCase {
  rlim_t soft;
  uint64_t wanted;
  bool raised;      // RaiseOpenFileLimit's answer
  rlim_t while_on;  // the soft limit after it
};

// Runs in a child because the limit belongs to the whole process. Each step has its own exit code
// from 10 to 17, so a failed test names the step that went wrong.
void RunLimitCase(const LimitCase& c) {
  struct rlimit now {};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) std::exit(10);
  // Only the soft limit is changed. The hard limit stays as it was, since an unprivileged process
  // could not raise it again.
  now.rlim_cur = c.soft;
  if (::setrlimit(RLIMIT_NOFILE, &now) != 0) std::exit(11);
  if (RaiseOpenFileLimit(c.wanted) != c.raised) std::exit(12);
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) std::exit(13);
  if (now.rlim_cur != c.while_on) std::exit(14);
  if (!RestoreOpenFileLimit()) std::exit(15);
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) std::exit(16);
  if (now.rlim_cur != c.soft) std::exit(17);
  std::exit(0);
}

TEST(OpenFileLimit, RaisesOnlyALowerLimitAndPutsItBack) {
  struct rlimit hard {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
  // The second case sets a soft limit of 300, which setrlimit refuses above the hard limit.
  if (hard.rlim_max != RLIM_INFINITY && hard.rlim_max < 300) {
    GTEST_SKIP() << "the hard limit is below 300";
  }
  const LimitCase cases[] = {
      {100, 255, true, 255},  // raised, then put back
      {300, 255, true, 300},  // already enough: left alone
  };
  for (const LimitCase& c : cases) {
    EXPECT_EXIT(RunLimitCase(c), testing::ExitedWithCode(0), "")
        << "soft " << c.soft << ", wanted " << c.wanted;
  }
}

TEST(OpenFileLimit, RefusesAboveTheHardLimit) {
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  // Nothing lies above an unlimited hard limit, and adding 1 to that largest value would wrap
  // round to 0.
  if (now.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no hard limit";
  EXPECT_FALSE(RaiseOpenFileLimit(uint64_t{now.rlim_max} + 1));
  struct rlimit after {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  // A refused request must leave the soft limit as it was, not raised part of the way.
  EXPECT_EQ(after.rlim_cur, now.rlim_cur);
  EXPECT_TRUE(RestoreOpenFileLimit());  // nothing was raised
}

}  // namespace
}  // namespace korvel::platform
