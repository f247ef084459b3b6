#include "astro/sun.h"

#include <gtest/gtest.h>

#include <cmath>

#include "astro/rise_set.h"
#include "astro/time_helpers.h"
#include "astro_fixtures.h"

namespace bl {
namespace {

using astro_test::Date;
using astro_test::MinuteOfDay;
using astro_test::ScopedTimeZone;

constexpr int HM(int hour, int minute) { return hour * 60 + minute; }

TEST(SunEventTime, AlmanacTimes) {
  struct Case {
    SYSTEMTIME date;
    double latitude;
    double lonWest;
    TwilightKind kind;
    Crossing which;
    int expected;  // hours and minutes of UT, truncated
  };
  const Case cases[] = {
      {Date(2004, 3, 20), 0, 0, TwilightKind::kOfficial, Crossing::kRise, HM(6, 4)},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kOfficial, Crossing::kSet, HM(18, 10)},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kCivil, Crossing::kRise, HM(5, 43)},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kCivil, Crossing::kSet, HM(18, 31)},
      {Date(2004, 6, 21), 52.5, -13.4, TwilightKind::kOfficial, Crossing::kRise, HM(2, 43)},
      {Date(2004, 6, 21), 52.5, -13.4, TwilightKind::kOfficial, Crossing::kSet, HM(19, 33)},
  };
  ScopedTimeZone zone(astro_test::kUtc);
  for (const Case& c : cases) {
    const EventTime e = SunEventTime(c.which, c.date, c.latitude, c.lonWest, c.kind);
    ASSERT_EQ(e.occurrence, EventOccurrence::kOccurs);
    EXPECT_EQ(MinuteOfDay(e.time), c.expected) << c.latitude << " " << static_cast<int>(c.kind);
    EXPECT_EQ(e.time.wDay, c.date.wDay);
  }
  // The equinox day at the equator is 12 h 06 min long.
  const SYSTEMTIME equinox = Date(2004, 3, 20);
  const EventTime rise = SunEventTime(Crossing::kRise, equinox, 0, 0, TwilightKind::kOfficial);
  const EventTime set = SunEventTime(Crossing::kSet, equinox, 0, 0, TwilightKind::kOfficial);
  EXPECT_EQ(static_cast<int>((set.hoursUt - rise.hoursUt) * 60), HM(12, 6));
}

TEST(SunEventTime, ReportedInTheDeviceZone) {
  // Berlin in summer time: 02:43 UT is 04:43 on the device.
  ScopedTimeZone zone(astro_test::kBerlin);
  const EventTime rise =
      SunEventTime(Crossing::kRise, Date(2004, 6, 21, 9, 30), 52.5, -13.4, TwilightKind::kOfficial);
  ASSERT_EQ(rise.occurrence, EventOccurrence::kOccurs);
  EXPECT_EQ(MinuteOfDay(rise.time), HM(4, 43));
  EXPECT_EQ(rise.time.wDay, 21);
}

TEST(SunEventTime, PolarDayAndNightHaveNoEvents) {
  ScopedTimeZone zone(astro_test::kUtc);
  for (Crossing which : {Crossing::kRise, Crossing::kSet}) {
    EXPECT_EQ(SunEventTime(which, Date(2004, 6, 21), 70, 0, TwilightKind::kOfficial).occurrence,
              EventOccurrence::kAboveAllDay);
    EXPECT_EQ(SunEventTime(which, Date(2004, 12, 21), 70, 0, TwilightKind::kOfficial).occurrence,
              EventOccurrence::kBelowAllDay);
  }
  // At midsummer the sun's lowest point at 70 N is about +3.4 degrees, above every limit.
  const EventTime dusk =
      SunEventTime(Crossing::kSet, Date(2004, 6, 21), 70, 0, TwilightKind::kAstronomical);
  EXPECT_EQ(dusk.occurrence, EventOccurrence::kAboveAllDay);
}

TEST(SunEventTime, EventsNearTheEndsOfTheUniversalDay) {
  ScopedTimeZone zone(astro_test::kUtc);
  // 82.5 W: the sun sets in the last interval, between 23 h and 24 h UT.
  const EventTime late =
      SunEventTime(Crossing::kSet, Date(2004, 3, 20), 0, 82.5, TwilightKind::kOfficial);
  ASSERT_EQ(late.occurrence, EventOccurrence::kOccurs);
  EXPECT_GT(late.hoursUt, 23.0);
  EXPECT_EQ(late.time.wDay, 20);
  EXPECT_EQ(late.time.wHour, 23);
  // 100 W: the evening's sunset falls after 24 h UT, so it belongs to the next date's scan; each
  // date reports the one shortly after its own 0 h UT.
  for (int day : {20, 21}) {
    const EventTime early =
        SunEventTime(Crossing::kSet, Date(2004, 3, day), 0, 100, TwilightKind::kOfficial);
    ASSERT_EQ(early.occurrence, EventOccurrence::kOccurs);
    EXPECT_LT(early.hoursUt, 1.0);
    EXPECT_EQ(early.time.wDay, day);
    EXPECT_EQ(early.time.wHour, 0);
  }
}

TEST(TwilightKinds, WordsAndAltitudes) {
  struct Case {
    const wchar_t* word;
    TwilightKind kind;
    double altitude;
  };
  const Case cases[] = {
      {L"official", TwilightKind::kOfficial, -0.0145385926525},
      {L"civil", TwilightKind::kCivil, -0.104719755},
      {L"nautical", TwilightKind::kNautical, -0.20943951},
      {L"astronomical", TwilightKind::kAstronomical, -0.314159265},
      {L"Civil", TwilightKind::kOfficial, -0.0145385926525},
      {L"dusk", TwilightKind::kOfficial, -0.0145385926525},
      {L"", TwilightKind::kOfficial, -0.0145385926525},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TwilightKindFromWord(c.word), c.kind) << c.word;
    EXPECT_EQ(HorizonAltitude(TwilightKindFromWord(c.word)), c.altitude) << c.word;
  }
  EXPECT_EQ(HorizonAltitude(static_cast<TwilightKind>(9)), -0.0145385926525);
}

TEST(QuadraticZeros, Fits) {
  struct Case {
    double yMinus, y0, yPlus;
    double n, z1, z2, xe, ye;
  };
  const Case cases[] = {
      // x^2 - 0.25: both zeros inside.
      {0.75, -0.25, 0.75, 2, -0.5, 0.5, 0, -0.25},
      // x^2 + 2x: zeros at -2 and 0; the one inside moves to z1.
      {-1, 0, 3, 1, 0, 0, -1, -1},
      // 0.5 x^2 + 0.5: no zeros.
      {1, 0.5, 1, 0, 0, 0, 0, 0.5},
      // Collinear samples: the line x + 0.5, zero at -0.5, no extremum.
      {-0.5, 0.5, 1.5, 1, -0.5, -0.5, 0, 0.5},
      // A flat line has no zero.
      {0.3, 0.3, 0.3, 0, 0, 0, 0, 0.3},
  };
  for (const Case& c : cases) {
    const QuadraticFit fit = QuadraticZeros(c.yMinus, c.y0, c.yPlus);
    EXPECT_EQ(fit.n, c.n) << c.yMinus << " " << c.y0 << " " << c.yPlus;
    EXPECT_TRUE(std::isfinite(fit.xe) && std::isfinite(fit.ye));
    if (c.n > 0) {
      EXPECT_DOUBLE_EQ(fit.z1, c.z1);
      EXPECT_DOUBLE_EQ(fit.z2, c.z2);
    }
    EXPECT_DOUBLE_EQ(fit.xe, c.xe);
    EXPECT_DOUBLE_EQ(fit.ye, c.ye);
  }
}

TEST(SolarNoonTime, EquationOfTimeAndCarry) {
  {
    // 20 March: the sun runs about 7.4 minutes slow.
    ScopedTimeZone zone(astro_test::kUtc);
    const SYSTEMTIME noon = SolarNoonTime(Date(2004, 3, 20), 0);
    EXPECT_EQ(MinuteOfDay(noon), HM(12, 7));
    EXPECT_NEAR(EquationOfTime(JulianCentury(JulianDay(2004, 3, 20) + 0.5)), -7.4, 0.1);
    EXPECT_EQ(MinuteOfDay(SolarNoonTime(Date(2004, 3, 20), -15)), HM(11, 7));
  }
  {
    // 180 W: noon is after 24 h UT, which is noon of the same date 12 hours behind.
    ScopedTimeZone zone("<-12>12");
    const SYSTEMTIME noon = SolarNoonTime(Date(2004, 3, 20), 180);
    EXPECT_EQ(noon.wDay, 20);
    EXPECT_EQ(MinuteOfDay(noon), HM(12, 7));
  }
}

TEST(SunPosition, TwilightLimitAndNight) {
  ScopedTimeZone zone(astro_test::kUtc);
  double azimuth = -1;
  double elevation = -1;
  // Equator, 20 March 2004, morning: the sun 10 degrees below the horizon in the east.
  EXPECT_EQ(SunPosition(Date(2004, 3, 20, 5, 24), 0, 0, azimuth, elevation), 1);
  EXPECT_LT(elevation, 0);
  EXPECT_NEAR(elevation, -10.8, 0.1);
  EXPECT_NEAR(azimuth, 90.0, 0.1);
  // Both are truncated to two decimals.
  EXPECT_NEAR(azimuth * 100, std::round(azimuth * 100), 1e-6);
  EXPECT_NEAR(elevation * 100, std::round(elevation * 100), 1e-6);
  // 20 degrees below: night, zero outputs.
  EXPECT_EQ(SunPosition(Date(2004, 3, 20, 4, 44), 0, 0, azimuth, elevation), 0);
  EXPECT_EQ(azimuth, 0);
  EXPECT_EQ(elevation, 0);
  // At solar noon at 52.5 N on midsummer the sun stands due south, 90 - 52.5 + 23.44 degrees
  // high plus a little refraction.
  const SYSTEMTIME noon = SolarNoonTime(Date(2004, 6, 21), -13.4);
  EXPECT_EQ(SunPosition(noon, 52.5, -13.4, azimuth, elevation), 1);
  EXPECT_NEAR(azimuth, 180, 0.1);
  EXPECT_NEAR(elevation, 60.95, 0.02);
}

TEST(SunPosition, PoleAzimuth) {
  ScopedTimeZone zone(astro_test::kUtc);
  double azimuth = -1;
  double elevation = -1;
  EXPECT_EQ(SunPosition(Date(2004, 6, 21, 12, 0), 90, 0, azimuth, elevation), 1);
  EXPECT_EQ(azimuth, 180);
  EXPECT_NEAR(elevation, 23.47, 0.02);
  EXPECT_EQ(SunPosition(Date(2004, 12, 21, 12, 0), -90, 0, azimuth, elevation), 1);
  EXPECT_EQ(azimuth, 0);
  EXPECT_NEAR(elevation, 23.47, 0.02);
  // The sun in the zenith (|d| small) takes the same rule.
  EXPECT_EQ(SolarAzimuth(10, 0, 20, 20), 180);
  EXPECT_EQ(SolarAzimuth(10, 0, -20, -20), 0);
}

TEST(SunPosition, HourAngleSign) {
  // An hour angle of exactly 0 keeps 180 - acos(r); any positive one mirrors it.
  const double atZero = SolarAzimuth(0, 40, 10, 30);
  const double afternoon = SolarAzimuth(1e-9, 40, 10, 30);
  EXPECT_GT(atZero, 0);
  EXPECT_LT(atZero, 180);
  EXPECT_DOUBLE_EQ(atZero + afternoon, 360);
}

TEST(SunPosition, DependsOnTheInstantNotTheDeviceZone) {
  // 80 N, 180 W under the midnight sun, 2004-06-20 10:30 UT. A device 14 hours ahead of UT reads
  // 00:30 the next day; its true solar time lies more than a day below zero, and the hour angle
  // must still be reduced by whole turns to keep the sun in the north-west.
  double azimuthUtc = 0;
  double elevationUtc = 0;
  {
    ScopedTimeZone zone(astro_test::kUtc);
    ASSERT_EQ(SunPosition(Date(2004, 6, 20, 10, 30), 80, 180, azimuthUtc, elevationUtc), 1);
  }
  double azimuthFar = 0;
  double elevationFar = 0;
  {
    ScopedTimeZone zone("<+14>-14");
    ASSERT_EQ(SunPosition(Date(2004, 6, 21, 0, 30), 80, 180, azimuthFar, elevationFar), 1);
  }
  EXPECT_GT(azimuthUtc, 270);
  EXPECT_NEAR(azimuthFar, azimuthUtc, 0.011);
  EXPECT_NEAR(elevationFar, elevationUtc, 0.011);
}

TEST(SolarPositionEquations, ValuesAtJ2000) {
  // Meeus's example values at T = 0 (2000-01-01 12 h TT).
  EXPECT_NEAR(SunMeanLongitude(0), 280.46646, 1e-12);
  EXPECT_NEAR(SunMeanAnomaly(0), 357.52911, 1e-12);
  EXPECT_NEAR(EarthOrbitEccentricity(0), 0.016708634, 1e-15);
  EXPECT_NEAR(MeanObliquity(0), 23.0 + 26.0 / 60 + 21.448 / 3600, 1e-12);
  EXPECT_NEAR(SunDeclination(0), -23.03, 0.01);
  EXPECT_NEAR(EquationOfTime(0), -3.3, 0.1);
  // The mean longitude is reduced to [0, 360].
  const double l0 = SunMeanLongitude(0.2);
  EXPECT_GE(l0, 0);
  EXPECT_LE(l0, 360);
}

}  // namespace
}  // namespace bl
