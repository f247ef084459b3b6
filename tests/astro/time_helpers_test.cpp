/*
 * Pins the astronomy time helpers to known figures: day counts, angle reduction, longitude sign
 * and sidereal time first, then conversions between UT and the local clock. The first group
 * depends only on its arguments. The second depends on the process's time zone, so those tests put
 * a ScopedTimeZone in place before calling the helper.
 */
#include "astro/time_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "astro_fixtures.h"

namespace bl {
namespace {

using astro_test::Date;
using astro_test::ScopedTimeZone;

TEST(JulianDates, KnownDays) {
  EXPECT_EQ(ModifiedJulianDate(1, 1, 2000, 0), 51544.0);
  EXPECT_EQ(ModifiedJulianDate(1, 1, 2000, 12), 51544.5);
  // The last Julian and the first Gregorian day of 1582 are consecutive.
  EXPECT_EQ(ModifiedJulianDate(4, 10, 1582, 0), -100841.0);
  EXPECT_EQ(ModifiedJulianDate(15, 10, 1582, 0), -100840.0);
  // January and February count as months 13 and 14 of the previous year.
  EXPECT_EQ(ModifiedJulianDate(1, 3, 2004, 0) - ModifiedJulianDate(28, 2, 2004, 0), 2.0);

  // The year comes first here, while ModifiedJulianDate takes the day first. The two counts differ
  // by 2400000.5, so 51544 becomes 2451544.5.
  EXPECT_EQ(JulianDay(2000, 1, 1), 2451544.5);
  EXPECT_EQ(JulianDay(2004, 3, 1) - JulianDay(2004, 2, 28), 2.0);
  EXPECT_EQ(DaysSinceJ2000(2000, 1, 1, 12), 0.0);
  // Zero is noon of 1 January, so the following midnight is only half a day on.
  EXPECT_EQ(DaysSinceJ2000(2000, 1, 2, 0), 0.5);
  EXPECT_EQ(DaysSinceJ2000(2004, 6, 21, 0), JulianDay(2004, 6, 21) - 2451545.0);

  EXPECT_EQ(JulianCentury(2451545.0 + 36525), 1.0);
  // The date is 1632.5 days past J2000. Rounding in the century is far smaller than the gap
  // between doubles near 2.45 million, so exact comparison works.
  EXPECT_EQ(JulianDayFromCentury(JulianCentury(2453177.5)), 2453177.5);
}

TEST(AngleHelpers, Reductions) {
  struct Case {
    double (*f)(double);
    double x;
    double expected;
  };
  const double pi = 3.141592653589793;
  const Case cases[] = {
      {&NormalizeDegrees, -30, 330},  {&NormalizeDegrees, 720, 0},
      {&NormalizeDegrees, 45, 45},    {&NormalizeDegrees, -360, 0},
      {&Frac, -0.25, 0.75},           {&Frac, 2.5, 0.5},
      {&Frac, 3, 0},                  {&NormalizeRadians, 0, 0},
      {&NormalizeRadians, -pi / 2, 1.5 * pi},
  };
  // The comparison does not wrap: a result just under 360 would fail where 0 is expected.
  for (const Case& c : cases) EXPECT_NEAR(c.f(c.x), c.expected, 1e-9) << c.x;

  EXPECT_NEAR(NormalizeRadians(3 * pi), pi, 1e-9);
  EXPECT_NEAR(Atan2Positive(-1, 0), 1.5 * pi, 1e-12);
  EXPECT_NEAR(Atan2Positive(1, 1), pi / 4, 1e-12);
  EXPECT_EQ(Atan2Positive(0, 1), 0.0);
}

TEST(LongitudeSign, StoredEastReachesTheOperationsAsWest) {
  EXPECT_EQ(LongitudeWest(13.4), -13.4);
  EXPECT_EQ(LongitudeWest(-74.0), 74.0);
  // The rise-and-set family adds the longitude east positive, unreduced: 15 degrees east is one
  // sidereal hour later, even past 24 h.
  const double mjd = 51544.5;
  EXPECT_NEAR(LocalSiderealHours(mjd, 15) - LocalSiderealHours(mjd, 0), 1.0, 1e-12);
  // Greenwich stands at about 18.70 h at this instant, and 180 degrees add 12, giving about 30.70.
  EXPECT_GT(LocalSiderealHours(mjd, 180), 24.0);
}

TEST(SiderealTime, AtJ2000) {
  // Greenwich mean sidereal time at 2000-01-01 12 h UT is 280.46061837 degrees.
  EXPECT_NEAR(LocalSiderealHours(51544.5, 0), 280.46061837 / 15, 1e-12);
  // The factor is pi/180 cut to ten decimals. The full value would move the product by about
  // 5.6e-9, well outside the tolerance, so the helper must use the same short factor.
  EXPECT_NEAR(GreenwichSiderealRadians(0), 280.46061837 * 0.0174532925, 1e-12);
  // One solar day later the sidereal clock has gained about 3 min 56 s.
  EXPECT_NEAR(LocalSiderealHours(51545.5, 0) - LocalSiderealHours(51544.5, 0), 0.0657098, 1e-6);
}

TEST(HoursToLocalTime, TruncatesAndConverts) {
  struct Case {
    const char* zone;
    double hours;
    SYSTEMTIME expected;
  };
  // Fractions of a second are cut, not rounded: 5.9999999 h is 5:59:59.9996 and stays at 59. POSIX
  // zone strings count hours west as positive, so "<-05>5" is five hours behind UTC and 2.25 h
  // falls at 21:15 the evening before.
  const Case cases[] = {
      {astro_test::kUtc, 6.067725, Date(2004, 3, 20, 6, 4, 3)},
      {astro_test::kUtc, 5.9999999, Date(2004, 3, 20, 5, 59, 59)},
      {astro_test::kUtc, 0, Date(2004, 3, 20, 0, 0, 0)},
      // A count of 24 hours is midnight of the next day.
      {astro_test::kUtc, 24, Date(2004, 3, 21, 0, 0, 0)},
      {astro_test::kTwoHoursEast, 23.5, Date(2004, 3, 21, 1, 30, 0)},
      {"<-05>5", 2.25, Date(2004, 3, 19, 21, 15, 0)},
      {astro_test::kBerlin, 2.718069, Date(2004, 3, 20, 3, 43, 5)},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    const SYSTEMTIME t = HoursToLocalTime(Date(2004, 3, 20), c.hours);
    EXPECT_EQ(t.wYear, c.expected.wYear) << c.zone << " " << c.hours;
    EXPECT_EQ(t.wMonth, c.expected.wMonth) << c.zone << " " << c.hours;
    EXPECT_EQ(t.wDay, c.expected.wDay) << c.zone << " " << c.hours;
    EXPECT_EQ(t.wHour, c.expected.wHour) << c.zone << " " << c.hours;
    EXPECT_EQ(t.wMinute, c.expected.wMinute) << c.zone << " " << c.hours;
    EXPECT_EQ(t.wSecond, c.expected.wSecond) << c.zone << " " << c.hours;
    EXPECT_EQ(t.wMilliseconds, 0);
  }
}

TEST(HoursToLocalTime, MinutesOutsideTheDayCarry) {
  ScopedTimeZone zone(astro_test::kUtc);
  const SYSTEMTIME before = MinutesToLocalTime(Date(2004, 3, 1), -16);
  EXPECT_EQ(before.wMonth, 2);
  EXPECT_EQ(before.wDay, 29);
  EXPECT_EQ(before.wHour, 23);
  EXPECT_EQ(before.wMinute, 44);
  // 1450.5 minutes is 24 h, 10 min and 30 s, so day, month and year all carry.
  const SYSTEMTIME after = MinutesToLocalTime(Date(2004, 12, 31), 1450.5);
  EXPECT_EQ(after.wYear, 2005);
  EXPECT_EQ(after.wDay, 1);
  EXPECT_EQ(after.wHour, 0);
  EXPECT_EQ(after.wMinute, 10);
  EXPECT_EQ(after.wSecond, 30);
  EXPECT_EQ(after.wDayOfWeek, 6);  // Saturday
}

TEST(ZoneHoursWest, FollowsTheDeviceZone) {
  struct Case {
    const char* zone;
    SYSTEMTIME local;
    double expected;
  };
  // West is positive, and Berlin moves from -1 to -2 with summer time. At 23:30 five hours west,
  // UTC already reads 04:30 on the next day, so the difference has to count the date too.
  const Case cases[] = {
      {astro_test::kUtc, Date(2004, 6, 21), 0},
      {astro_test::kTwoHoursEast, Date(2004, 6, 21), -2},
      {"<-05>5", Date(2004, 1, 10, 23, 30), 5},
      {astro_test::kBerlin, Date(2004, 6, 21), -2},
      {astro_test::kBerlin, Date(2004, 2, 6), -1},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_NEAR(ZoneHoursWest(c.local), c.expected, 1e-6) << c.zone;
  }
}

}  // namespace
}  // namespace bl
