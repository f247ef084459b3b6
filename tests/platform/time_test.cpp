/*
 * Pins down the calendar arithmetic of the platform layer: month lengths, day numbers, adding and
 * comparing dates, and the date a time zone rule falls on in a year. The helpers build SYSTEMTIME
 * records from plain integers, and the tests feed them to the functions under test, converting
 * through FILETIME counts where two results have to be compared. Much of the weight lies on the
 * limits: dates that do not exist, the first and last representable day, and sums that would leave
 * the 64-bit tick range. Failure shows as an empty optional, as false or as a zero FILETIME,
 * depending on the function.
 */
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bl {
namespace {

// Does no checking of its own, and several tests depend on that to build impossible dates such as
// 31 June or month 13.
SYSTEMTIME Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int milliseconds = 0) {
  return MakeSystemTime(year, month, day, hour, minute, second, milliseconds);
}

// A yearly rule: weekday (0 = Sunday) of week 1 .. 5 of a month, at a time of day.
SYSTEMTIME YearlyRule(int month, int weekday, int week, int hour, int minute = 0) {
  // Year 0 is what marks the record as a yearly rule; with a real year TransitionDate takes it as
  // an absolute date. The day field carries the week number here, so 5 means the last such weekday
  // and not the 5th.
  SYSTEMTIME rule = Date(0, month, week, hour, minute);
  rule.wDayOfWeek = static_cast<std::uint16_t>(weekday);
  return rule;
}

FILETIME FileTimeOf(const SYSTEMTIME& t) {
  FILETIME f;
  // A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(SystemTimeToFileTime(t, f));
  return f;
}

TEST(CivilDates, MonthLengthsLeapYearsAndWeekdays) {
  struct Case {
    int year;
    unsigned month, days;
  };
  // The century years hold the leap rule: 1900 and 2100 divide by 100 but not by 400 and so have
  // 28 days, while 2000 and 2400 have 29. A month outside 1 to 12 gives a length of 0.
  const std::vector<Case> cases = {
      {2000, 2, 29}, {2004, 2, 29}, {1900, 2, 28}, {2003, 2, 28}, {2100, 2, 28}, {2400, 2, 29},
      {2003, 1, 31}, {2003, 3, 31}, {2003, 4, 30}, {2003, 5, 31}, {2003, 6, 30}, {2003, 7, 31},
      {2003, 8, 31}, {2003, 9, 30}, {2003, 10, 31}, {2003, 11, 30}, {2003, 12, 31},
      {2003, 0, 0}, {2003, 13, 0},  // no such month
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    EXPECT_EQ(MonthDays(c.year, c.month), c.days);
  }
  // Day numbers count from 1970-01-01, a Thursday, both ways and across era boundaries.
  struct Day {
    std::int64_t year;
    unsigned month, day;
    std::int64_t number;
    unsigned weekday;
  };
  // The weekday is (number + 4) mod 7, counted from Sunday, and must stay in 0 to 6 for negative
  // numbers: day -1 gives 3, a Wednesday, and -134774 gives 1, a Monday.
  const std::vector<Day> days = {
      {1970, 1, 1, 0, 4},        {1969, 12, 31, -1, 3},   {2000, 2, 29, 11016, 2},
      {1601, 1, 1, -134774, 1},  {1899, 12, 30, -25569, 6}, {2026, 6, 21, 20625, 0},
      {30827, 12, 31, 10540167, 5},
  };
  for (const Day& d : days) {
    SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day));
    EXPECT_EQ(DaysFromCivil(d.year, d.month, d.day), d.number);
    // The way back must restore the same date, so an error in one direction cannot hide behind the
    // table.
    const CivilDate back = CivilFromDays(d.number);
    EXPECT_EQ(back.year, d.year);
    EXPECT_EQ(back.month, d.month);
    EXPECT_EQ(back.day, d.day);
    EXPECT_EQ(WeekdayOfDays(d.number), d.weekday);
  }
}

TEST(RecordArithmetic, AddsDaysWithinTheCalendarOnly) {
  const SYSTEMTIME noon = Date(2026, 6, 21, 12, 30);
  // June has 30 days, so 21 + 10 = 31 runs over into 1 July. The weekday has to move along: Sunday
  // plus 10 days is 10 mod 7 = 3, a Wednesday.
  std::optional<SYSTEMTIME> later = AddDays(noon, 10);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->wYear, 2026);
  EXPECT_EQ(later->wMonth, 7);
  EXPECT_EQ(later->wDay, 1);
  EXPECT_EQ(later->wHour, 12);
  EXPECT_EQ(later->wMinute, 30);
  EXPECT_EQ(later->wDayOfWeek, 3);
  // No 29 February lies between the two dates, so 365 days lead to 21 June 2025 and the 366th to
  // the 20th.
  std::optional<SYSTEMTIME> earlier = AddDays(noon, -366);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->wYear, 2025);
  EXPECT_EQ(earlier->wMonth, 6);
  EXPECT_EQ(earlier->wDay, 20);

  // Day counts of any size give nothing once they leave the calendar, and never overflow the
  // tick arithmetic (the sanitizer build checks that): the FILETIME range spans 10,675,199
  // days, and a count just above it, or the largest ones, must be refused, not wrapped.
  for (const std::int64_t days :
       {std::int64_t{10675199}, std::int64_t{10675200}, std::int64_t{11000000},
        std::int64_t{-11000000}, std::int64_t{INT32_MAX}, std::int64_t{INT32_MIN},
        INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(days);
    // 10675199 days still fit a signed 64-bit count of 100 ns ticks, so there it is the sum with a
    // date centuries after 1601 that goes too far. From 10675200 on the multiplication itself
    // would overflow, so the day count has to be checked before it is multiplied.
    EXPECT_FALSE(AddDays(noon, days));
    EXPECT_FALSE(AddDays(FileTimeOf(noon), days));
  }
  EXPECT_FALSE(AddDays(Date(30827, 12, 31), 1));  // beyond the last record
  EXPECT_TRUE(AddDays(Date(30827, 12, 30), 1));
  EXPECT_FALSE(AddDays(Date(1601, 1, 1), -1));    // before the first
  EXPECT_FALSE(AddDays(Date(2026, 2, 30), 1));    // no such day

  // The FILETIME form reaches the last count, and refuses to pass it.
  const FILETIME last = CountToFileTime(static_cast<std::uint64_t>(kMaxTicks));
  EXPECT_FALSE(AddDays(last, 1));
  std::optional<FILETIME> back = AddDays(last, -1);
  ASSERT_TRUE(back);
  EXPECT_EQ(FileTimeToCount(*back), static_cast<std::uint64_t>(kMaxTicks - kTicksPerDay));
}

TEST(RecordArithmetic, ComparesAndMeasuresRecords) {
  const SYSTEMTIME a = Date(2026, 6, 21, 4, 59);
  const SYSTEMTIME b = Date(2026, 6, 21, 21, 30, 15);
  EXPECT_TRUE(IsEarlier(a, b));
  EXPECT_FALSE(IsEarlier(b, a));
  EXPECT_FALSE(IsEarlier(a, a));
  // From 4:59:00 to 21:30:15 is 16 h 31 min 15 s, or 59475 seconds. The result is second argument
  // minus first, so swapping them flips the sign.
  EXPECT_EQ(TicksBetween(a, b), std::optional<std::int64_t>((16 * 3600 + 31 * 60 + 15) * kTicksPerSecond));
  EXPECT_EQ(TicksBetween(b, a), std::optional<std::int64_t>(-(16 * 3600 + 31 * 60 + 15) * kTicksPerSecond));
  const SYSTEMTIME invalid = Date(2026, 6, 31);
  // An invalid record makes IsEarlier false on either side, so false does not prove that the first
  // date is the same or later. TicksBetween and RecordTicks tell the cases apart by returning
  // nothing.
  EXPECT_FALSE(IsEarlier(invalid, b));
  EXPECT_FALSE(IsEarlier(a, invalid));
  EXPECT_FALSE(TicksBetween(a, invalid));
  EXPECT_FALSE(RecordTicks(invalid));
}

TEST(TransitionDateTest, YearlyRulesFallOnTheirDay) {
  struct Case {
    const char* name;
    int year;
    SYSTEMTIME rule;
    SYSTEMTIME expected;
  };
  // For the last week the search runs back from the month's end: 31 October 2007 is a Wednesday, 3
  // days after Sunday the 28th. For the others it runs forward from the 1st: the first Saturday of
  // November 2007 is the 3rd, and the fourth is 3 + 21 = 24.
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
  // In the last case 1 January 1601 is a Monday, so the first Sunday is the 7th and week 0 would
  // be 31 December 1600, a day that FILETIME cannot hold.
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
