// The POSIX clock, the DOS version and the fake clock.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::platform {
namespace {

// Checks the POSIX clock against the system's own time calls, and the fake clock against fixed
// values. Real time moves during a test, so a reading is bracketed by two system readings or
// compared within a tolerance. The fake clock is installed in place of the one that Current()
// returns, a state shared by the whole process, so it has to be uninstalled after each test.
const ClockOps& Clock() { return Posix().clock; }

// struct tm counts years from 1900 and months from 0, so March 2024 is 124 and 2 there. Seconds
// are left to the caller.
bool SameMinute(const DateTime& d, const struct tm& t) {
  return d.year == t.tm_year + 1900 && d.month == t.tm_mon + 1 &&
         d.day == t.tm_mday && d.hour == t.tm_hour && d.minute == t.tm_min &&
         d.weekday == t.tm_wday;
}

TEST(PosixClock, NowIsTheLocalDateAndTime) {
  const time_t before = ::time(nullptr);
  DateTime now{};
  Clock().now(&now);
  const time_t after = ::time(nullptr);
  struct tm b, a;
  ::localtime_r(&before, &b);
  ::localtime_r(&after, &a);
  // The minute may change between the two system readings, so a match with either one is enough.
  EXPECT_TRUE(SameMinute(now, b) || SameMinute(now, a))
      << now.year << "-" << +now.month << "-" << +now.day << " " << +now.hour
      << ":" << +now.minute << " weekday " << +now.weekday;
  EXPECT_TRUE(now.second == b.tm_sec || now.second == a.tm_sec ||
              (b.tm_sec <= now.second && now.second <= a.tm_sec + 60));
  EXPECT_LT(now.hundredths, 100);
}

int64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The fraction is cut off, not rounded: 1 s and 999999999 ns give 1999.
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

TEST(PosixClock, TicksRunAtThePcTimerRate) {
  const int64_t start_ms = MonotonicMs();
  const uint32_t start = Clock().ticks();
  Clock().sleep_ms(1100);
  const uint32_t end = Clock().ticks();
  const int64_t elapsed_ms = MonotonicMs() - start_ms;
  EXPECT_GE(elapsed_ms, 1100) << "sleep_ms sleeps at least as long as asked";
  // 1193180 / 65536 = 18.2065 ticks a second; one tick either way for the
  // instants the two clocks were read at.
  const double expected = elapsed_ms * 1193180.0 / 65536000.0;
  // 1100 ms make about 20.03 ticks, so 19, 20 or 21 pass. The divisor is 65536 times 1000 because
  // the time is in milliseconds.
  EXPECT_NEAR(static_cast<double>(end - start), expected, 1.5)
      << "over " << elapsed_ms << " ms";
}

TEST(PosixClock, VersionIs330) {
  EXPECT_EQ(Version().major, 3);
  EXPECT_EQ(Version().minor, 30);
}

class FakeClock : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a fake clock does not leak into the next test.
  void TearDown() override { fakeclock::Uninstall(); }
  static constexpr DateTime kNewYear = {2024, 1, 1, 9, 30, 15, 50, 1};
};

bool Equal(const DateTime& a, const DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day &&
         a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
         a.hundredths == b.hundredths && a.weekday == b.weekday;
}

TEST_F(FakeClock, StandsStillUntilMoved) {
  fakeclock::Install(kNewYear);
  EXPECT_TRUE(Equal(Now(), kNewYear));
  EXPECT_EQ(Ticks(), 0u);
  const int64_t start_ms = MonotonicMs();
  Current().clock.sleep_ms(10000);
  EXPECT_LT(MonotonicMs() - start_ms, 1000) << "a fake sleep returns at once";
  // 10000 * 1193180 / 65536000 is 182.07, and the fraction is dropped.
  EXPECT_EQ(Ticks(), 182u) << "ten seconds of PC timer";
  fakeclock::AdvanceTicks(18);
  EXPECT_EQ(Ticks(), 200u);
  EXPECT_TRUE(Equal(Now(), kNewYear)) << "sleeping leaves the time alone";

  const DateTime later = {2024, 1, 2, 0, 0, 0, 0, 2};
  fakeclock::Set(later);
  EXPECT_TRUE(Equal(Now(), later));
  fakeclock::Install(kNewYear);
  EXPECT_TRUE(Equal(Now(), kNewYear)) << "installing again sets the time";
  // Installing over a fake clock sets the time but keeps the ticks; only an uninstall in between
  // starts them at 0 again.
  EXPECT_EQ(Ticks(), 200u);
}

TEST_F(FakeClock, UninstallPutsThePosixClockBack) {
  fakeclock::Install(kNewYear);
  EXPECT_NE(&Current(), &Posix());
  EXPECT_EQ(Current().file.open, Posix().file.open) << "files stay POSIX";
  fakeclock::Uninstall();
  EXPECT_EQ(&Current(), &Posix());
  fakeclock::Install(kNewYear);
  EXPECT_EQ(Ticks(), 0u) << "a new install starts the ticks again";
}

}  // namespace
}  // namespace korvel::platform
