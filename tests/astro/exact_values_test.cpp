// The astronomy results to the last few bits. Each formula's constants, the order of its
// additions and its truncations are part of its definition, and users compare the results with
// almanacs, so a rounded constant or a changed term must show here even where the truncated
// minutes do not change. The expected values were computed by a separate transcription of the
// formulas in IEEE double precision with the same C library functions.
//
// What needs no C library function (sidereal time, the truncated azimuth and elevation) is
// compared exactly. What passes through sin, cos, atan2 and the like is compared within a
// stated count of units in the last place, since another C library may round those functions'
// last bit the other way. Each count is the power of two at or above the most that value moved
// when every C library call behind it was made one unit off, up or down in a pattern varied
// over 300 runs: a value that is a long sum of large terms with a small result (the equation
// of time) or that comes out of a root search (rise and set) moves further than a single call.
#include <gtest/gtest.h>

#include <cmath>

#include "astro/moon.h"
#include "astro/rise_set.h"
#include "astro/sun.h"
#include "astro/time_helpers.h"
#include "astro_fixtures.h"

#include "../common/ulps.h"

namespace bl {
namespace {

using astro_test::Date;
using astro_test::ScopedTimeZone;
using testing::WithinUlps;

TEST(ExactValues, SiderealTime) {
  EXPECT_EQ(ModifiedJulianDate(20, 3, 2004, 0), 53084.0);
  EXPECT_EQ(LocalSiderealHours(53084.25, 13.4), 18.767410086962528);
  EXPECT_EQ(GreenwichSiderealRadians(1633.5), 4.7213877526477841);
}

TEST(ExactValues, LowPrecisionCoordinates) {
  const EquatorialCoordinates sun = LowPrecisionSun(0.0443);
  EXPECT_TRUE(WithinUlps(sun.declination, 22.721890743060911, 2));
  EXPECT_TRUE(WithinUlps(sun.rightAscension, 4.9991255549393232, 2));
  const EquatorialCoordinates moon = LowPrecisionMoon(0.0443);
  EXPECT_TRUE(WithinUlps(moon.declination, -24.315620312579238, 4));
  EXPECT_TRUE(WithinUlps(moon.rightAscension, 20.492086988459661, 1));
}

TEST(ExactValues, RiseAndSetHours) {
  ScopedTimeZone zone(astro_test::kUtc);
  struct Case {
    SYSTEMTIME date;
    double latitude;
    double lonWest;
    TwilightKind kind;
    double rise;
    double set;
    int ulps;
  };
  const Case cases[] = {
      {Date(2004, 3, 20), 0, 0, TwilightKind::kOfficial, 6.0677249080304705, 18.174714285727429, 4},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kCivil, 5.7284912785721147, 18.517907671034649, 2},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kNautical, 5.3280615016502662, 18.921090867529692, 4},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kAstronomical, 4.9239974923257233,
       19.325275270055343, 2},
      {Date(2004, 6, 21), 52.5, -13.4, TwilightKind::kOfficial, 2.7180687942745259,
       19.558980947441839, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_TRUE(WithinUlps(
        SunEventTime(Crossing::kRise, c.date, c.latitude, c.lonWest, c.kind).hoursUt, c.rise, c.ulps));
    EXPECT_TRUE(WithinUlps(
        SunEventTime(Crossing::kSet, c.date, c.latitude, c.lonWest, c.kind).hoursUt, c.set, c.ulps));
  }
  EXPECT_TRUE(WithinUlps(MoonEventTime(Crossing::kRise, Date(2004, 6, 21), 52.5, -13.4).hoursUt,
                         5.5989000597397718, 8));
  EXPECT_TRUE(WithinUlps(MoonEventTime(Crossing::kSet, Date(2004, 6, 21), 52.5, -13.4).hoursUt,
                         22.373283584857056, 4));
}

TEST(ExactValues, SolarPosition) {
  EXPECT_TRUE(WithinUlps(EquationOfTime(0.0443), 1.2612295650451488, 16));
  EXPECT_TRUE(WithinUlps(SunDeclination(0.0443), 22.722008747337082, 4));
  EXPECT_TRUE(WithinUlps(RefractionCorrection(10.3), 0.085687349415332667, 1));
  EXPECT_EQ(RefractionCorrection(2.1), 0.27726483586111111);  // a polynomial: exact
  EXPECT_TRUE(WithinUlps(RefractionCorrection(-3), 0.11010875931968495, 1));

  ScopedTimeZone zone(astro_test::kUtc);
  double azimuth = 0;
  double elevation = 0;
  ASSERT_EQ(SunPosition(Date(2004, 6, 21, 14, 0), 52.5, -13.4, azimuth, elevation), 1);
  // Truncated to hundredths, so exact.
  EXPECT_EQ(azimuth, 245.05000000000001);
  EXPECT_EQ(elevation, 46.439999999999998);
}

TEST(ExactValues, MoonTransitFamily) {
  const EclipticPosition moon = LunarSeries(1633.5);
  EXPECT_TRUE(WithinUlps(moon.longitude, 2.3838351145143055, 1));
  EXPECT_TRUE(WithinUlps(moon.latitude, 0.088445126758439449, 4));
  EXPECT_TRUE(WithinUlps(moon.distance, 62.710777136089682, 1));
  const EquatorialAngles place = EclipticToEquatorial(1633.5, moon.longitude, moon.latitude);
  EXPECT_TRUE(WithinUlps(place.rightAscension, 2.4550389066242126, 2));
  EXPECT_TRUE(WithinUlps(place.declination, 0.36115655063621177, 4));
  const TopocentricPosition seen =
      Topocentric(1.1, 0.9, place.rightAscension, place.declination, moon.distance);
  EXPECT_TRUE(WithinUlps(seen.rightAscension, 2.465412280422091, 4));
  EXPECT_TRUE(WithinUlps(seen.declination, 0.35013380222168483, 8));
  EXPECT_TRUE(WithinUlps(seen.distance, 62.316221705388045, 4));
  const EclipticPosition sun = SunForTransit(1633.5);
  EXPECT_TRUE(WithinUlps(sun.longitude, 1.5868858613733057, 1));
  EXPECT_TRUE(WithinUlps(sun.distance, 1.0163273949348488, 1));

  const std::optional<double> transit =
      TransitSearch(2004, 6, 21, 2, 52.5 * 0.0174532925, 13.4 * 0.0174532925);
  ASSERT_TRUE(transit.has_value());
  EXPECT_TRUE(WithinUlps(*transit, 4.2246367010227193, 8));
}

}  // namespace
}  // namespace bl
