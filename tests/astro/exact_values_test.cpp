// The astronomy results to the last bit. Each formula's constants, the order of its additions
// and its truncations are part of its definition, and users compare the results with almanacs,
// so a reordered sum or a rounded constant must show here even where the truncated minutes do
// not change. The expected values were computed by a separate transcription of the formulas in
// IEEE double precision with the same C library functions.
#include <gtest/gtest.h>

#include <cmath>

#include "astro/moon.h"
#include "astro/rise_set.h"
#include "astro/sun.h"
#include "astro/time_helpers.h"
#include "astro_fixtures.h"

namespace bl {
namespace {

using astro_test::Date;
using astro_test::ScopedTimeZone;

TEST(ExactValues, SiderealTime) {
  EXPECT_EQ(ModifiedJulianDate(20, 3, 2004, 0), 53084.0);
  EXPECT_EQ(LocalSiderealHours(53084.25, 13.4), 18.767410086962528);
  EXPECT_EQ(GreenwichSiderealRadians(1633.5), 4.7213877526477841);
}

TEST(ExactValues, LowPrecisionCoordinates) {
  const EquatorialCoordinates sun = LowPrecisionSun(0.0443);
  EXPECT_EQ(sun.declination, 22.721890743060911);
  EXPECT_EQ(sun.rightAscension, 4.9991255549393232);
  const EquatorialCoordinates moon = LowPrecisionMoon(0.0443);
  EXPECT_EQ(moon.declination, -24.315620312579238);
  EXPECT_EQ(moon.rightAscension, 20.492086988459661);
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
  };
  const Case cases[] = {
      {Date(2004, 3, 20), 0, 0, TwilightKind::kOfficial, 6.0677249080304705, 18.174714285727429},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kCivil, 5.7284912785721147, 18.517907671034649},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kNautical, 5.3280615016502662, 18.921090867529692},
      {Date(2004, 3, 20), 0, 0, TwilightKind::kAstronomical, 4.9239974923257233,
       19.325275270055343},
      {Date(2004, 6, 21), 52.5, -13.4, TwilightKind::kOfficial, 2.7180687942745259,
       19.558980947441839},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(SunEventTime(Crossing::kRise, c.date, c.latitude, c.lonWest, c.kind).hoursUt, c.rise);
    EXPECT_EQ(SunEventTime(Crossing::kSet, c.date, c.latitude, c.lonWest, c.kind).hoursUt, c.set);
  }
  EXPECT_EQ(MoonEventTime(Crossing::kRise, Date(2004, 6, 21), 52.5, -13.4).hoursUt,
            5.5989000597397718);
  EXPECT_EQ(MoonEventTime(Crossing::kSet, Date(2004, 6, 21), 52.5, -13.4).hoursUt,
            22.373283584857056);
}

TEST(ExactValues, SolarPosition) {
  EXPECT_EQ(EquationOfTime(0.0443), 1.2612295650451488);
  EXPECT_EQ(SunDeclination(0.0443), 22.722008747337082);
  EXPECT_EQ(RefractionCorrection(10.3), 0.085687349415332667);
  EXPECT_EQ(RefractionCorrection(2.1), 0.27726483586111111);
  EXPECT_EQ(RefractionCorrection(-3), 0.11010875931968495);

  ScopedTimeZone zone(astro_test::kUtc);
  double azimuth = 0;
  double elevation = 0;
  ASSERT_EQ(SunPosition(Date(2004, 6, 21, 14, 0), 52.5, -13.4, azimuth, elevation), 1);
  EXPECT_EQ(azimuth, 245.05000000000001);
  EXPECT_EQ(elevation, 46.439999999999998);
}

TEST(ExactValues, MoonTransitFamily) {
  const EclipticPosition moon = LunarSeries(1633.5);
  EXPECT_EQ(moon.longitude, 2.3838351145143055);
  EXPECT_EQ(moon.latitude, 0.088445126758439449);
  EXPECT_EQ(moon.distance, 62.710777136089682);
  const EquatorialAngles place = EclipticToEquatorial(1633.5, moon.longitude, moon.latitude);
  EXPECT_EQ(place.rightAscension, 2.4550389066242126);
  EXPECT_EQ(place.declination, 0.36115655063621177);
  const TopocentricPosition seen =
      Topocentric(1.1, 0.9, place.rightAscension, place.declination, moon.distance);
  EXPECT_EQ(seen.rightAscension, 2.465412280422091);
  EXPECT_EQ(seen.declination, 0.35013380222168483);
  EXPECT_EQ(seen.distance, 62.316221705388045);
  const EclipticPosition sun = SunForTransit(1633.5);
  EXPECT_EQ(sun.longitude, 1.5868858613733057);
  EXPECT_EQ(sun.distance, 1.0163273949348488);

  const std::optional<double> transit =
      TransitSearch(2004, 6, 21, 2, 52.5 * 0.0174532925, 13.4 * 0.0174532925);
  ASSERT_TRUE(transit.has_value());
  EXPECT_EQ(*transit, 4.2246367010227193);
}

}  // namespace
}  // namespace bl
