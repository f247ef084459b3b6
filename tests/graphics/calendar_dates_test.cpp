/*
 * Checks the month lengths of the Gregorian calendar, including the century rule, and that a year
 * of 0 is replaced by the year of a clock fixed to a chosen date.
 */
#include "graphics/calendar_dates.h"

#include <gtest/gtest.h>

#include <vector>

namespace bl {
namespace {

SYSTEMTIME Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int milliseconds = 0) {
  return MakeSystemTime(year, month, day, hour, minute, second, milliseconds);
}

FILETIME FileTimeOf(const SYSTEMTIME& t) {
  FILETIME f;
  EXPECT_TRUE(SystemTimeToFileTime(t, f));
  return f;
}

// Centuries are leap years only when divisible by 400: 1900 and 2100 give 28 days, 2000 and 2400
// give 29. Months outside 1 to 12 give 0.
TEST(DaysInMonthTest, GregorianMonthLengths) {
  struct Case {
    int month, year, days;
  };
  const std::vector<Case> cases = {
      {2, 2000, 29}, {2, 2004, 29}, {2, 1900, 28}, {2, 2003, 28}, {2, 2100, 28}, {2, 2400, 29},
      {1, 2003, 31}, {3, 2003, 31}, {4, 2003, 30}, {5, 2003, 31}, {6, 2003, 30}, {7, 2003, 31},
      {8, 2003, 31}, {9, 2003, 30}, {10, 2003, 31}, {11, 2003, 30}, {12, 2003, 31},
      {0, 2003, 0}, {13, 2003, 0}, {-1, 2004, 0},  // no such month
  };
  Clock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    EXPECT_EQ(DaysInMonth(c.month, c.year, clock), c.days);
  }
}

TEST(DaysInMonthTest, YearZeroIsTheClocksCurrentYear) {
  // Midsummer noon in universal time is the same year in every zone.
  Clock clock;
  clock.Fix(FileTimeOf(Date(2004, 6, 21, 12)));
  EXPECT_EQ(DaysInMonth(2, 0, clock), 29);
  // A year other than 0 is taken as given, although the clock stands in a leap year.
  EXPECT_EQ(DaysInMonth(2, 2003, clock), 28);
  clock.Fix(FileTimeOf(Date(2003, 6, 21, 12)));
  EXPECT_EQ(DaysInMonth(2, 0, clock), 28);
  EXPECT_EQ(DaysInMonth(4, 0, clock), 30);
}

}  // namespace
}  // namespace bl
