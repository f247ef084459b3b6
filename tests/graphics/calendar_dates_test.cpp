#include "graphics/calendar_dates.h"

#include <gtest/gtest.h>

#include <vector>

namespace bl {
namespace {

SYSTEMTIME Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int milliseconds = 0) {
  return MakeSystemTime(year, month, day, hour, minute, second, milliseconds);
}

// A yearly rule: weekday (0 = Sunday) of week 1 .. 5 of a month, at a time of day.
SYSTEMTIME YearlyRule(int month, int weekday, int week, int hour, int minute = 0) {
  SYSTEMTIME rule = Date(0, month, week, hour, minute);
  rule.wDayOfWeek = static_cast<std::uint16_t>(weekday);
  return rule;
}

FILETIME FileTimeOf(const SYSTEMTIME& t) {
  FILETIME f;
  EXPECT_TRUE(SystemTimeToFileTime(t, f));
  return f;
}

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
    EXPECT_EQ(DaysInGregorianMonth(c.month, c.year), c.days);
  }
}

TEST(DaysInMonthTest, YearZeroIsTheClocksCurrentYear) {
  // Midsummer noon in universal time is the same year in every zone.
  Clock clock;
  clock.Fix(FileTimeOf(Date(2004, 6, 21, 12)));
  EXPECT_EQ(DaysInMonth(2, 0, clock), 29);
  EXPECT_EQ(DaysInMonth(2, 2003, clock), 28);
  clock.Fix(FileTimeOf(Date(2003, 6, 21, 12)));
  EXPECT_EQ(DaysInMonth(2, 0, clock), 28);
  EXPECT_EQ(DaysInMonth(4, 0, clock), 30);
}

TEST(TransitionDateTest, YearlyRulesFallOnTheirDay) {
  struct Case {
    const char* name;
    int year;
    SYSTEMTIME rule;
    SYSTEMTIME expected;
  };
  const std::vector<Case> cases = {
      // 31 October 2007 is a Wednesday.
      {"last Sunday of October", 2007, YearlyRule(10, 0, 5, 3), Date(2007, 10, 28, 3)},
      {"week numbers above 5 also mean the last", 2007, YearlyRule(10, 0, 9, 3),
       Date(2007, 10, 28, 3)},
      {"last day is the weekday itself", 2007, YearlyRule(3, 6, 5, 1), Date(2007, 3, 31, 1)},
      {"last Sunday of March", 2007, YearlyRule(3, 0, 5, 2), Date(2007, 3, 25, 2)},
      {"last Friday of a leap February", 2004, YearlyRule(2, 5, 5, 4), Date(2004, 2, 27, 4)},
      // 1 April 2007 is a Sunday, 1 November 2007 a Thursday.
      {"first Sunday, the 1st itself", 2007, YearlyRule(4, 0, 1, 2), Date(2007, 4, 1, 2)},
      {"first Sunday after a Thursday", 2007, YearlyRule(11, 0, 1, 2), Date(2007, 11, 4, 2)},
      {"second Sunday of March", 2007, YearlyRule(3, 0, 2, 2), Date(2007, 3, 11, 2)},
      {"fourth Saturday", 2007, YearlyRule(11, 6, 4, 23, 30), Date(2007, 11, 24, 23, 30)},
      {"time of day kept whole", 2007, Date(0, 4, 1, 2, 59, 58, 123), Date(2007, 4, 1, 2, 59, 58, 123)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SYSTEMTIME got;
    ASSERT_TRUE(FileTimeToSystemTime(TransitionDate(c.year, c.rule), got));
    EXPECT_EQ(got.wYear, c.expected.wYear);
    EXPECT_EQ(got.wMonth, c.expected.wMonth);
    EXPECT_EQ(got.wDay, c.expected.wDay);
    EXPECT_EQ(got.wHour, c.expected.wHour);
    EXPECT_EQ(got.wMinute, c.expected.wMinute);
    EXPECT_EQ(got.wSecond, c.expected.wSecond);
    EXPECT_EQ(got.wMilliseconds, c.expected.wMilliseconds);
  }
}

TEST(TransitionDateTest, AbsoluteRulesAreReturnedAsTheyStand) {
  const SYSTEMTIME rule = Date(2008, 3, 30, 2, 15);
  const FILETIME got = TransitionDate(2007, rule);  // the year asked for does not matter
  EXPECT_EQ(FileTimeToCount(got), FileTimeToCount(FileTimeOf(rule)));
}

TEST(TransitionDateTest, RulesThatNameNoDateGiveZero) {
  struct Case {
    const char* name;
    int year;
    SYSTEMTIME rule;
  };
  const std::vector<Case> cases = {
      {"absolute date with month 13", 2007, Date(2007, 13, 1)},
      {"yearly rule with month 0", 2007, YearlyRule(0, 0, 1, 2)},
      {"yearly rule with month 13, last week", 2007, YearlyRule(13, 0, 5, 2)},
      {"yearly rule for year 0", 0, YearlyRule(10, 0, 5, 3)},
      {"yearly rule with hour 24", 2007, YearlyRule(10, 0, 5, 24)},
      {"before the first FILETIME day", 1601, YearlyRule(1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileTimeToCount(TransitionDate(c.year, c.rule)), 0u);
  }
}

}  // namespace
}  // namespace bl
