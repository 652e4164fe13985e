// Day numbers and time numbers.
//
// Day numbers count days in the Gregorian calendar from day 4 = 1 January
// 1801 to day 109211 = 31 December 2099. Within that range every year
// divisible by 4 is a leap year except 1900.
#include "values/values.h"

namespace korvel::values {
namespace {

constexpr int kFirstYear = 1801;
constexpr int kLastYear = 2099;

bool IsLeapYear(int year) { return year % 4 == 0 && year != 1900; }

int MonthLength(int month, int year) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kLengths[month - 1];
}

// Day number of 1 January of a year in kFirstYear..kLastYear + 1.
int32_t YearStart(int year) {
  int leap_years = (year - 1) / 4 - (kFirstYear - 1) / 4;
  if (year > 1900) --leap_years;
  return kFirstDay + (year - kFirstYear) * 365 + leap_years;
}

}  // namespace

int32_t DayNumber(int month, int day, int year) {
  if (year < 100) year += 1900;
  if (year < kFirstYear || year > kLastYear) return -1;
  if (month < 1 || month > 12) return -1;
  if (day < 1 || day > MonthLength(month, year)) return -1;
  int32_t n = YearStart(year) + day - 1;
  for (int m = 1; m < month; ++m) n += MonthLength(m, year);
  return n;
}

bool SplitDayNumber(int32_t day_number, int* month, int* day, int* year) {
  if (day_number < kFirstDay || day_number > kLastDay) return false;
  // Dividing by 366 never overshoots the year; the loop catches up the one
  // or two years it may fall short.
  int y = kFirstYear + (day_number - kFirstDay) / 366;
  while (YearStart(y + 1) <= day_number) ++y;
  int32_t rest = day_number - YearStart(y);
  int m = 1;
  while (rest >= MonthLength(m, y)) rest -= MonthLength(m++, y);
  *month = m;
  *day = static_cast<int>(rest) + 1;
  *year = y;
  return true;
}

int32_t TimeNumber(int hours, int minutes, int seconds, int hundredths) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 ||
      seconds > 59 || hundredths < 0 || hundredths > 99) {
    return -1;
  }
  return hours * 360000 + minutes * 6000 + seconds * 100 + hundredths + 1;
}

bool SplitTimeNumber(int32_t time_number, int* hours, int* minutes,
                     int* seconds, int* hundredths) {
  if (time_number < kFirstTime || time_number > kLastTime) return false;
  int32_t t = time_number - 1;
  *hours = t / 360000;
  *minutes = t / 6000 % 60;
  *seconds = t / 100 % 60;
  *hundredths = t % 100;
  return true;
}

}  // namespace korvel::values
