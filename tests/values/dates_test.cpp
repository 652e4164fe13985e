// Day numbers, time numbers and the options block.
#include <gtest/gtest.h>

#include <string>

#include "testing/reset.h"
#include "values/values.h"

namespace korvel::values {
namespace {

// One call of DayNumber with its answer. A year from 0 to 99 counts from 1900, so 91 and 1991 give
// the same number, and an expected -1 stands for a refused date.
struct DateCase {
  int month, day, year;
  int32_t expected;
};

// The first day of 1801 has number 4, not 0 or 1, so 12/31/1801 is 4 + 364 = 368. The table also
// pins the century rule: 1900 has no 2/29, so 3/1/1900 is 36163 + 31 + 28 = 36222, while 2/29/2000
// is a valid day.
TEST(DayNumber, CountsDaysFromFirstJanuary1801) {
  const DateCase cases[] = {
      {1, 1, 1801, 4},      {12, 31, 2099, 109211}, {1, 1, 1900, 36163},
      {3, 1, 1900, 36222},  {1, 1, 1901, 36528},    {1, 1, 2000, 72687},
      {2, 29, 2000, 72746}, {3, 5, 1991, 69463},    {3, 5, 91, 69463},
      {1, 1, 0, 36163},     {12, 31, 99, 72686},    {2, 29, 1904, 37682},
      {12, 31, 1801, 368},  {2, 29, 2096, 107810},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" +
                 std::to_string(c.year));
    EXPECT_EQ(DayNumber(c.month, c.day, c.year), c.expected);
  }
}

// Years 1800 and 2100 lie one step outside the range on either side. Year 100 is refused because
// the short form of a year ends at 99, so it is read neither as 2000 nor as a year of its own.
TEST(DayNumber, RefusesDatesOutsideTheCalendar) {
  const DateCase cases[] = {
      {2, 29, 1900, -1},  {2, 29, 1991, -1}, {4, 31, 1991, -1},
      {1, 0, 1991, -1},   {0, 1, 1991, -1},  {13, 1, 1991, -1},
      {12, 31, 1800, -1}, {1, 1, 2100, -1},  {1, 1, 100, -1},
      {1, 1, -200, -1},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + "/" +
                 std::to_string(c.year));
    EXPECT_EQ(DayNumber(c.month, c.day, c.year), -1);
  }
}

// Walks the whole range once, checking each number against DayNumber and each date against the one
// before it. The first day is checked by hand because it has no predecessor.
TEST(SplitDayNumber, GivesBackEveryDayOfTheRangeInOrder) {
  int month = 0, day = 0, year = 0;
  ASSERT_TRUE(SplitDayNumber(kFirstDay, &month, &day, &year));
  EXPECT_EQ(month, 1);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(year, 1801);
  for (int32_t n = kFirstDay + 1; n <= kLastDay; ++n) {
    int m = 0, d = 0, y = 0;
    // These are assertions that end the test, since the loop runs over a hundred thousand times
    // and one wrong day would otherwise fail on each later step.
    ASSERT_TRUE(SplitDayNumber(n, &m, &d, &y)) << n;
    ASSERT_EQ(DayNumber(m, d, y), n) << m << "/" << d << "/" << y;
    // Exactly one part may move on, with the smaller parts going back to 1. next_month leaves the
    // length of the month open; the check of the last date after the loop settles it, because a
    // month left early would carry the walk beyond 12/31/2099.
    bool next_day = y == year && m == month && d == day + 1;
    bool next_month = y == year && m == month + 1 && d == 1;
    bool next_year = y == year + 1 && m == 1 && d == 1 && month == 12;
    ASSERT_TRUE(next_day || next_month || next_year)
        << n << " follows " << month << "/" << day << "/" << year;
    month = m, day = d, year = y;
  }
  EXPECT_EQ(month, 12);
  EXPECT_EQ(day, 31);
  EXPECT_EQ(year, 2099);
}

// 3 and 109212 are the direct neighbours of the first and last day, 4 and 109211. The outputs
// start at 77, which is no month or day, so a refused call that still wrote a part would show.
TEST(SplitDayNumber, RefusesNumbersOutsideTheRangeAndLeavesOutputs) {
  for (int32_t n : {-1, 0, 3, 109212, 2000000}) {
    SCOPED_TRACE(n);
    int month = 77, day = 77, year = 77;
    EXPECT_FALSE(SplitDayNumber(n, &month, &day, &year));
    EXPECT_EQ(month, 77);
    EXPECT_EQ(day, 77);
    EXPECT_EQ(year, 77);
  }
}

// One call of TimeNumber with its answer, where -1 stands for a refused time.
struct TimeCase {
  int hours, minutes, seconds, hundredths;
  int32_t expected;
};

// Midnight is 1, so a valid time is never 0. For 13:30 the sum is 48600 seconds * 100 + 1 =
// 4860001, and the last hundredth of the day gives 8640000, the number of hundredths in a day.
TEST(TimeNumber, CountsHundredthsFromMidnightPlusOne) {
  const TimeCase cases[] = {
      {0, 0, 0, 0, 1},
      {13, 30, 0, 0, 4860001},
      {23, 59, 59, 99, 8640000},
      {0, 0, 1, 0, 101},
      {12, 5, 0, 0, 4350001},
      {0, 1, 0, 0, 6001},
      // Out of range parts.
      {24, 0, 0, 0, -1},
      {0, 60, 0, 0, -1},
      {0, 0, 60, 0, -1},
      {0, 0, 0, 100, -1},
      {-1, 0, 0, 0, -1},
      {0, -1, 0, 0, -1},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.hours) + ":" + std::to_string(c.minutes) +
                 ":" + std::to_string(c.seconds) + "." +
                 std::to_string(c.hundredths));
    EXPECT_EQ(TimeNumber(c.hours, c.minutes, c.seconds, c.hundredths),
              c.expected);
  }
}

TEST(SplitTimeNumber, GivesBackThePartsOfValidTimes) {
  for (int32_t t : {1, 101, 4860001, 4350001, 8640000, 3600000}) {
    SCOPED_TRACE(t);
    // TimeNumber refuses -1 in any part, so a part that SplitTimeNumber left unset makes the
    // comparison below fail.
    int h = -1, m = -1, s = -1, c = -1;
    ASSERT_TRUE(SplitTimeNumber(t, &h, &m, &s, &c));
    EXPECT_EQ(TimeNumber(h, m, s, c), t);
  }
  // Checks the parts directly, so that this case does not rest on TimeNumber as the loop does.
  int h = 0, m = 0, s = 0, c = 0;
  ASSERT_TRUE(SplitTimeNumber(4860001, &h, &m, &s, &c));
  EXPECT_EQ(h, 13);
  EXPECT_EQ(m, 30);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(c, 0);
}

TEST(SplitTimeNumber, RefusesNoTimeAndNumbersOutsideTheDay) {
  for (int32_t t : {kNoTime, -5, 8640001}) {
    SCOPED_TRACE(t);
    int h = 77, m = 77, s = 77, c = 77;
    EXPECT_FALSE(SplitTimeNumber(t, &h, &m, &s, &c));
    EXPECT_EQ(h, 77);
    EXPECT_EQ(c, 77);
  }
}

// ---------------------------------------------------------------------------
// The options block. Tests that change the block put it back.
class OptionsBlockTest : public ::testing::Test {
 protected:
  // The block is shared by the whole program and tests write to it in place. This runs even after
  // a failed assertion, so no test starts with another one's texts.
  void TearDown() override { ResetOptions(); }
};

// One text with the place and full width of its field; the width counts the zero bytes behind the
// text.
struct TextField {
  size_t offset, size;
  const char* text;
};

// The places are plain numbers so that a shifted field fails here. Each group starts where the one
// before ends: twelve short months of 4 bytes from 358 end at 406, where the full names begin.
TEST_F(OptionsBlockTest, BuiltInBlockHoldsEveryTextZeroFilledInItsField) {
  const TextField fields[] = {
      {256, 51, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {307, 51, "abcdefghijklmnopqrstuvwxyz"},
      {358, 4, "JAN"},
      {358 + 11 * 4, 4, "DEC"},
      {406, 13, "January"},
      {406 + 8 * 13, 13, "September"},
      {406 + 11 * 13, 13, "December"},
      {562, 8, "Action:"},
      {570, 13, " during "},
      {583, 11, "read"},
      {594, 11, "write"},
      {605, 26, "Error on disk "},
      {631, 41, "Error on "},
      {672, 50, "General failure"},
      {672 + 1 * 50, 50, "Printer off-line"},
      {672 + 2 * 50, 50, "File allocation table"},
      {672 + 3 * 50, 50, "Memory image corrupt"},
      {672 + 4 * 50, 50, "Write to write protected disk"},
      {672 + 5 * 50, 50, "Device not ready"},
      {672 + 6 * 50, 50, "CRC data error"},
      {672 + 7 * 50, 50, "Sector not found"},
      {672 + 8 * 50, 50, "Printer out of paper"},
      {1122, 36, "(A)bort  - End this program!"},
      {1122 + 36, 36, "(I)gnore - Error is not important"},
      {1122 + 2 * 36, 36, "(R)etry  - After correcting error"},
      {1122 + 3 * 36, 36, "(F)ail   - Return error to program"},
      {1266, 4, "ARIF"},
      {1270, 21, "No help is available"},
      {1291, 26, "Help file cannot be found"},
      {1317, 36, "No help for this topic can be found"},
      {1353, 3, "AM"},
      {1356, 3, "PM"},
  };
  const OptionsBlock& block = Options();
  EXPECT_FALSE(block.loaded);
  for (const TextField& f : fields) {
    SCOPED_TRACE(f.offset);
    EXPECT_EQ(OptionsText(f.offset, f.size), f.text);
    // Starts at the first byte behind the text. "ARIF" fills its 4 bytes with no zero behind it,
    // so reading a text must stop at the field size as well as at a zero.
    for (size_t i = std::string_view(f.text).size(); i < f.size; ++i) {
      EXPECT_EQ(block.bytes[f.offset + i], 0) << "byte " << i;
    }
  }
  EXPECT_EQ(kOptPm + kOptPmSize, kOptionsBlockSize);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(block.bytes[i], i);
}

// Months count from 1. A number outside 1 to 12 gives an empty text and must not reach into the
// neighbouring field.
TEST_F(OptionsBlockTest, NamesMonthsAndHalvesOfTheDay) {
  EXPECT_EQ(ShortMonthName(1), "JAN");
  EXPECT_EQ(ShortMonthName(3), "MAR");
  EXPECT_EQ(ShortMonthName(12), "DEC");
  EXPECT_EQ(FullMonthName(3), "March");
  EXPECT_EQ(FullMonthName(9), "September");
  for (int bad : {0, 13, -1}) {
    EXPECT_TRUE(ShortMonthName(bad).empty()) << bad;
    EXPECT_TRUE(FullMonthName(bad).empty()) << bad;
  }
  EXPECT_EQ(AmText(), "AM");
  EXPECT_EQ(PmText(), "PM");
}

TEST_F(OptionsBlockTest, TextsFollowTheBlockInForceUntilReset) {
  OptionsBlock& block = Options();
  block.bytes[kOptShortMonths] = 'E';
  block.bytes[kOptShortMonths + 1] = 'N';
  block.bytes[kOptShortMonths + 2] = 'E';
  // Set only so that the last check can see ResetOptions clear it again.
  block.loaded = true;
  EXPECT_EQ(ShortMonthName(1), "ENE");
  ResetOptions();
  EXPECT_EQ(ShortMonthName(1), "JAN");
  EXPECT_FALSE(Options().loaded);
}

TEST_F(OptionsBlockTest, TextOutsideTheBlockIsEmpty) {
  EXPECT_TRUE(OptionsText(kOptionsBlockSize, 1).empty());
  // The PM field is the last one and has 3 bytes, so asking for 4 goes one byte over the end.
  EXPECT_TRUE(OptionsText(kOptPm, 4).empty());
  // Offset plus size wraps round to 1 here, so a bounds check that merely adds the two would let
  // it through.
  EXPECT_TRUE(OptionsText(static_cast<size_t>(-1), 2).empty());
}

TEST_F(OptionsBlockTest, UpperCasesAsciiLettersOnly) {
  for (int c = 0; c < 256; ++c) {
    uint8_t expected = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
    EXPECT_EQ(ToUpper(static_cast<uint8_t>(c)), expected) << c;
  }
}

TEST_F(OptionsBlockTest, UpperCasesLettersAddedToTheTables) {
  OptionsBlock& block = Options();
  // The two letter tables are paired by position. Index 26 is the first free place behind the 26
  // built-in letters, so 0x84 now folds to 0x8E.
  block.bytes[kOptUpper + 26] = 0x8E;  // a letter of a code page
  block.bytes[kOptLower + 26] = 0x84;
  EXPECT_EQ(ToUpper(0x84), 0x8E);
  EXPECT_EQ(ToUpper(0x8E), 0x8E);
  EXPECT_EQ(ToUpper('q'), 'Q');
  EXPECT_EQ(ToUpper(0x81), 0x81);
  ResetOptions();
  EXPECT_EQ(ToUpper(0x84), 0x84);
}

// The table form must agree with the byte form for every byte, and follow a
// letter table changed in place (an options file loaded after a first use).
TEST_F(OptionsBlockTest, UpperCaseTableFollowsTheLetterTablesInForce) {
  auto agrees = [](const char* when) {
    // The table is fetched anew on each call, after the block was changed, because the test is
    // about it being brought up to date.
    const uint8_t* table = UpperCaseTable();
    for (int c = 0; c < 256; ++c) {
      ASSERT_EQ(table[c], ToUpper(static_cast<uint8_t>(c))) << when << " " << c;
    }
  };
  agrees("built-in");
  OptionsBlock& block = Options();
  block.bytes[kOptUpper + 26] = 0x8E;
  block.bytes[kOptLower + 26] = 0x84;
  agrees("letter added");
  EXPECT_EQ(UpperCaseTable()[0x84], 0x8E);
  block.bytes[kOptLower + 3] = 0;  // the table now ends after "abc"
  agrees("table cut short");
  EXPECT_EQ(UpperCaseTable()[uint8_t{'d'}], 'D');  // a-z always fold
  // Its entry at index 26 is still in the block but lies behind the new end at index 3, so it no
  // longer counts.
  EXPECT_EQ(UpperCaseTable()[0x84], 0x84);
  ResetOptions();
  agrees("reset");
}

}  // namespace
}  // namespace korvel::values
