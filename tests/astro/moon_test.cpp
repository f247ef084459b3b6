#include "astro/moon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "astro/rise_set.h"
#include "astro/time_helpers.h"
#include "astro_fixtures.h"

namespace bl {
namespace {

using astro_test::Date;
using astro_test::MinuteOfDay;
using astro_test::ScopedTimeZone;

// Collects what a call writes to a stream.
class CapturedStream {
 public:
  CapturedStream() : file_(open_memstream(&data_, &size_)) {}
  ~CapturedStream() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

TEST(MoonPhaseIndex, EighthsOfTheSynodicMonth) {
  struct Case {
    SYSTEMTIME date;
    int expected;
  };
  const Case cases[] = {
      {Date(2004, 1, 21), 0}, {Date(2004, 1, 29), 2}, {Date(2004, 2, 6), 4},
      {Date(2004, 2, 13), 6}, {Date(2000, 1, 6), 0},  {Date(2000, 1, 21), 4},
      // Before the reference new moon of 1900 the count runs negative: the full moon of
      // 1899-12-17 is still a full moon, the new moon of 1899-12-02 still new.
      {Date(1899, 12, 17), 4}, {Date(1899, 12, 2), 0}, {Date(1899, 12, 25), 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoonPhaseIndex(c.date), c.expected)
        << c.date.wYear << "-" << c.date.wMonth << "-" << c.date.wDay;
  }
}

TEST(MoonTransitIllumination, PercentAtTransit) {
  struct Case {
    const char* zone;
    SYSTEMTIME date;
    double latitude;
    double lonWest;
    int expected;
  };
  const Case cases[] = {
      // Berlin with the device two hours ahead of UT, then one hour ahead.
      {astro_test::kTwoHoursEast, Date(2004, 6, 21), 52.5, -13.4, 12},
      {astro_test::kOneHourEast, Date(2004, 2, 6), 52.5, -13.4, 99},
      {astro_test::kOneHourEast, Date(2004, 1, 21), 52.5, -13.4, 0},
      // The same days on a device that keeps Central European summer and winter time.
      {astro_test::kBerlin, Date(2004, 6, 21, 9, 0), 52.5, -13.4, 12},
      {astro_test::kBerlin, Date(2004, 2, 6, 9, 0), 52.5, -13.4, 99},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    CapturedStream out;
    EXPECT_EQ(MoonTransitIllumination(c.date, c.latitude, c.lonWest, out.file()), c.expected)
        << c.zone << " " << c.date.wMonth << "-" << c.date.wDay;
    EXPECT_EQ(out.Text(), "");
  }
}

TEST(MoonTransitIllumination, TransitTime) {
  // 21 June 2004 at Berlin, two hours ahead of UT: the moon transits near 16:08 local time.
  const std::optional<double> h =
      TransitSearch(2004, 6, 21, 2, 52.5 * 0.0174532925, 13.4 * 0.0174532925);
  ASSERT_TRUE(h.has_value());
  EXPECT_NEAR(*h * moon_transit::kRadToHours * 60, 16 * 60 + 8, 1.0);
}

TEST(MoonTransitIllumination, SpecialResultsAndTheirLines) {
  {
    // At 80 N in early January 2005 the moon stays below the horizon even at its transit.
    ScopedTimeZone zone(astro_test::kOneHourEast);
    CapturedStream out;
    EXPECT_EQ(MoonTransitIllumination(Date(2005, 1, 5), 80, -13.4, out.file()),
              kMoonBelowHorizonAtTransit);
    EXPECT_EQ(out.Text(), " 05 ****   moon below horizon all day\n");
  }
  {
    // About once a month the transit falls across local midnight and the search cannot settle.
    ScopedTimeZone zone(astro_test::kUtc);
    CapturedStream out;
    EXPECT_EQ(MoonTransitIllumination(Date(2004, 1, 8), 52.5, -13.4, out.file()), kNoTransit);
    EXPECT_EQ(out.Text(), "08 ----   no transit this day\n");
    // Without a stream nothing is written and the result is the same.
    EXPECT_EQ(MoonTransitIllumination(Date(2004, 1, 8), 52.5, -13.4, nullptr), kNoTransit);
  }
}

TEST(MoonTransitIllumination, WritesToStandardOutputByDefault) {
  ScopedTimeZone zone(astro_test::kOneHourEast);
  testing::internal::CaptureStdout();
  const int result = MoonTransitIllumination(Date(2005, 1, 5), 80, -13.4);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " 05 ****   moon below horizon all day\n");
  EXPECT_EQ(result, kMoonBelowHorizonAtTransit);
}

TEST(IlluminatedFraction, CoincidentPlacesAreNew) {
  // cos^2 + sin^2 of this declination rounds to just above 1, where acos has no value.
  const double dec = 0.11370000000000001;
  ASSERT_GT(std::cos(dec) * std::cos(dec) + std::sin(dec) * std::sin(dec), 1.0);
  EXPECT_EQ(IlluminatedFraction(1.0, dec, 1.0, dec, 0.0025), 0.0);
  // Opposite places are full.
  EXPECT_NEAR(IlluminatedFraction(0, 0, 3.141592653589793, 0, 0.0025), 1.0, 1e-9);
}

TEST(MoonEventTime, BerlinRiseAndSet) {
  ScopedTimeZone zone(astro_test::kUtc);
  const EventTime rise = MoonEventTime(Crossing::kRise, Date(2004, 6, 21), 52.5, -13.4);
  const EventTime set = MoonEventTime(Crossing::kSet, Date(2004, 6, 21), 52.5, -13.4);
  ASSERT_EQ(rise.occurrence, EventOccurrence::kOccurs);
  ASSERT_EQ(set.occurrence, EventOccurrence::kOccurs);
  EXPECT_EQ(MinuteOfDay(rise.time), 5 * 60 + 35);
  EXPECT_EQ(MinuteOfDay(set.time), 22 * 60 + 22);
}

TEST(MoonEventTime, DaysWithoutARiseOrASet) {
  ScopedTimeZone zone(astro_test::kUtc);
  // 15 January 2004: the moon sets but does not rise within the UT day.
  EXPECT_EQ(MoonEventTime(Crossing::kRise, Date(2004, 1, 15), 52.5, -13.4).occurrence,
            EventOccurrence::kNotThisDay);
  EXPECT_EQ(MoonEventTime(Crossing::kSet, Date(2004, 1, 15), 52.5, -13.4).occurrence,
            EventOccurrence::kOccurs);
  // 29 January 2004: it rises but does not set.
  EXPECT_EQ(MoonEventTime(Crossing::kRise, Date(2004, 1, 29), 52.5, -13.4).occurrence,
            EventOccurrence::kOccurs);
  EXPECT_EQ(MoonEventTime(Crossing::kSet, Date(2004, 1, 29), 52.5, -13.4).occurrence,
            EventOccurrence::kNotThisDay);
}

TEST(MoonPositions, SeriesAgree) {
  // The low-precision moon of the rise-and-set family and the lunar series of the transit
  // family describe the same moon to a fraction of a degree.
  for (double d : {-1000.25, 0.0, 1633.5, 5000.75}) {
    const EquatorialCoordinates low = LowPrecisionMoon(d / 36525);
    const EclipticPosition series = LunarSeries(d);
    const EquatorialAngles place = EclipticToEquatorial(d, series.longitude, series.latitude);
    EXPECT_NEAR(low.declination, place.declination * 57.29577951308232, 0.3) << d;
    double raDifference = std::fabs(low.rightAscension - place.rightAscension * 3.8197186342054867);
    if (raDifference > 12) raDifference = 24 - raDifference;
    EXPECT_LT(raDifference, 0.03) << d;
    // Between perigee and apogee: 356 400 to 406 700 km.
    EXPECT_GT(series.distance, 55.8);
    EXPECT_LT(series.distance, 63.8);
  }
}

}  // namespace
}  // namespace bl
