// The sun and moon commands, the "daytime" condition and the "moonphase" operation, through
// fixture skins and the draw trace. Expected values come from the astronomy operations
// themselves, asked for the dates the commands must choose.
#include "skin/sun_moon_commands.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "astro/moon.h"
#include "astro/sun.h"
#include "render_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;

constexpr double kBerlinLatitude = 52.5;
constexpr double kBerlinLonWest = -13.4;  // stored as 13.4 east

SYSTEMTIME LocalDate(int year, int month, int day, int hour = 12, int minute = 0) {
  return MakeSystemTime(year, month, day, hour, minute);
}

std::string Hms(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  return text;
}

std::string Hm(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", t.wHour, t.wMinute);
  return text;
}

std::int64_t Seconds(const SYSTEMTIME& t) {
  FILETIME ticks;
  EXPECT_TRUE(SystemTimeToFileTime(t, ticks));
  return static_cast<std::int64_t>(FileTimeToCount(ticks) / 10000000);
}

// "%i:%i" of whole hours and minutes.
std::string Duration(std::int64_t seconds) {
  return std::to_string(seconds / 3600) + ":" + std::to_string(seconds % 3600 / 60);
}

SYSTEMTIME Sun(Crossing which, const SYSTEMTIME& date, double latitude = kBerlinLatitude,
               double lonWest = kBerlinLonWest, TwilightKind kind = TwilightKind::kOfficial) {
  const EventTime event = SunEventTime(which, date, latitude, lonWest, kind);
  EXPECT_EQ(event.occurrence, EventOccurrence::kOccurs);
  return event.time;
}

EventTime Moon(Crossing which, const SYSTEMTIME& date) {
  return MoonEventTime(which, date, kBerlinLatitude, kBerlinLonWest);
}

// The interpreter fixture with the process zone pinned to Europe/Berlin and put back after.
class SunMoonTest : public RenderTest {
 protected:
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    RenderTest::SetUp();
    tzset();
  }

  void TearDown() override {
    RenderTest::TearDown();
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The place the fixture skins call "here".
  void Here(std::wstring_view coordinates) { SetConfig(L"coords", L"here", coordinates); }

  // Renders with the clock at a local time and returns the texts.
  std::vector<std::string> RenderAt(const char* localTime) {
    FixClock(localTime);
    FullRender();
    return Texts();
  }

 private:
  std::optional<std::string> savedZone_;
};

// ---- "suntime" --------------------------------------------------------------------------------

// Before sunrise every event is today's; in the afternoon the sunrise and solar noon that have
// passed give way to tomorrow's, and the sunset still to come is today's.
TEST_F(SunMoonTest, SunTimesAreTodaysUntilTheyHavePassed) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_sun.skn");
  const SYSTEMTIME today = LocalDate(2004, 3, 20);
  const SYSTEMTIME tomorrow = LocalDate(2004, 3, 21);
  ASSERT_NE(Hms(Sun(Crossing::kRise, today)), Hms(Sun(Crossing::kRise, tomorrow)));

  struct Case {
    const char* clock;
    SYSTEMTIME riseDay, setDay, noonDay;
  };
  const Case cases[] = {
      {"2004-03-20T05:00:00", today, today, today},
      {"2004-03-20T14:00:00", tomorrow, today, tomorrow},
      {"2004-03-20T22:00:00", tomorrow, tomorrow, tomorrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    const std::vector<std::string> texts = RenderAt(c.clock);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "rise " + Hms(Sun(Crossing::kRise, c.riseDay)));
    EXPECT_EQ(texts[1], "set " + Hms(Sun(Crossing::kSet, c.setDay)));
    EXPECT_EQ(texts[2], "noon " + Hms(SolarNoonTime(c.noonDay, kBerlinLonWest)));
  }
  // The text goes to (x, y) plus the offset.
  EXPECT_NE(Ops("text").at(0).find("\"rect\":[5,7,"), std::string::npos) << Ops("text").at(0);
}

// The edge case of the command's documentation: asked at 14:00 on the longest day, long after
// the sunrise, the line shows the next morning's sunrise.
TEST_F(SunMoonTest, SunriseAskedAfterTodaysSunriseShowsTomorrows) {
  Here(L"52.5,13.4");
  WriteSkin("suntime,here,sunrise,official,0,0,HH':'mm':'ss,,,l\n");
  const std::vector<std::string> texts = RenderAt("2004-06-21T14:00:00");
  EXPECT_THAT(texts, ElementsAre(Hms(Sun(Crossing::kRise, LocalDate(2004, 6, 22)))));
  EXPECT_NE(texts[0], Hms(Sun(Crossing::kRise, LocalDate(2004, 6, 21))));
}

// Day length is today's until the sunset has passed, then tomorrow's.
TEST_F(SunMoonTest, DayLengthIsTodaysUntilSunsetThenTomorrows) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_sun.skn");
  for (const auto& [clock, day] : {std::pair{"2004-03-20T05:00:00", 20},
                                   std::pair{"2004-03-20T14:00:00", 20},
                                   std::pair{"2004-03-20T22:00:00", 21}}) {
    SCOPED_TRACE(clock);
    const SYSTEMTIME date = LocalDate(2004, 3, day);
    const std::int64_t length = Seconds(Sun(Crossing::kSet, date)) - Seconds(Sun(Crossing::kRise, date));
    EXPECT_EQ(RenderAt(clock).at(3), "length " + Duration(length));
  }
}

// Azimuth and elevation are the sun's place at the current local time, through the pattern.
TEST_F(SunMoonTest, SunPlaceThroughThePattern) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_sun.skn");
  const std::vector<std::string> texts = RenderAt("2004-06-21T14:00:00");
  double azimuth = 0;
  double elevation = 0;
  ASSERT_EQ(SunPosition(LocalDate(2004, 6, 21, 14), kBerlinLatitude, kBerlinLonWest, azimuth,
                        elevation),
            1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "azimuth %.2f deg", azimuth);
  EXPECT_EQ(texts.at(4), expected);
  std::snprintf(expected, sizeof expected, "elevation %.1f deg", elevation);
  EXPECT_EQ(texts.at(5), expected);
  // At midnight the sun is far below the twilight limit: zero values.
  const std::vector<std::string> night = RenderAt("2004-12-21T00:00:00");
  EXPECT_EQ(night.at(4), "azimuth 0.00 deg");
  EXPECT_EQ(night.at(5), "elevation 0.0 deg");
}

// The twilight words choose the horizon; a word that names none is the official one; an
// unknown event draws nothing.
TEST_F(SunMoonTest, TwilightWordsAndUnknownEvents) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_sun.skn");
  const std::vector<std::string> texts = RenderAt("2004-03-20T05:00:00");
  const SYSTEMTIME today = LocalDate(2004, 3, 20);
  ASSERT_EQ(texts.size(), 8u);  // "moonrise" is no "suntime" event
  EXPECT_EQ(texts[6], "dawn " + Hms(Sun(Crossing::kRise, today, kBerlinLatitude, kBerlinLonWest,
                                        TwilightKind::kCivil)));
  EXPECT_EQ(texts[7], "other " + Hms(Sun(Crossing::kRise, today)));
}

// The stored longitude is east positive and reaches the astronomy negated; a place without a
// value computes for latitude and longitude 0.
TEST_F(SunMoonTest, LocationFromSectionCoords) {
  WriteSkin(
      "suntime,west,sunrise,official,0,0,HH':'mm':'ss,,,l\n"
      "suntime,nowhere,sunrise,official,0,15,HH':'mm':'ss,,,l\n");
  SetConfig(L"coords", L"west", L"40.7,-74");
  const SYSTEMTIME today = LocalDate(2004, 3, 20);
  EXPECT_THAT(RenderAt("2004-03-20T05:00:00"),
              ElementsAre(Hms(Sun(Crossing::kRise, today, 40.7, 74)),
                          Hms(Sun(Crossing::kRise, today, 0, 0))));
}

// Events that the day does not have show "--:--": the polar day and the polar night at 70
// degrees north, and a day length with either end missing.
TEST_F(SunMoonTest, MissingSunEventsShowDashes) {
  Here(L"70,25");
  UseFixture("sun_moon_sun.skn");
  for (const char* clock : {"2004-06-21T12:00:00", "2004-12-21T12:00:00"}) {
    SCOPED_TRACE(clock);
    const std::vector<std::string> texts = RenderAt(clock);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "rise --:--");
    EXPECT_EQ(texts[1], "set --:--");
    EXPECT_EQ(texts[3], "length --:--");
  }
}

// Far north in summer the evening's sunset falls after midnight: the day's scan finds that
// sunset before the sunrise, and the day length runs from the sunrise across midnight.
TEST_F(SunMoonTest, DayLengthAcrossMidnight) {
  Here(L"65,-20");
  UseFixture("sun_moon_sun.skn");
  const SYSTEMTIME tomorrow = LocalDate(2004, 6, 22);
  const SYSTEMTIME rise = Sun(Crossing::kRise, tomorrow, 65, 20);
  const SYSTEMTIME set = Sun(Crossing::kSet, tomorrow, 65, 20);
  ASSERT_EQ(set.wDay, rise.wDay);
  ASSERT_LT(Seconds(set), Seconds(rise));
  EXPECT_EQ(RenderAt("2004-06-21T12:00:00").at(3),
            "length " + Duration(Seconds(set) - Seconds(rise) + 86400));
}

// ---- "daytime" --------------------------------------------------------------------------------

// Berlin on 2 November 2004: sunrise 07:04, sunset 16:34. True from 06:55 (later than 06:54)
// until before 16:44 (exactly 10 minutes after sunset is false).
TEST_F(SunMoonTest, DaytimeAroundSunriseAndSunset) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_daytime.skn");
  const SYSTEMTIME date = LocalDate(2004, 11, 2);
  ASSERT_EQ(Hm(Sun(Crossing::kRise, date)), "07:04");
  ASSERT_EQ(Hm(Sun(Crossing::kSet, date)), "16:34");
  struct Case {
    const char* clock;
    const char* expected;
  };
  const Case cases[] = {
      {"2004-11-02T03:00:00", "night"}, {"2004-11-02T06:54:00", "night"},
      {"2004-11-02T06:55:00", "day"},   {"2004-11-02T12:00:00", "day"},
      {"2004-11-02T16:43:59", "day"},   {"2004-11-02T16:44:00", "night"},
      {"2004-11-02T23:00:00", "night"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    // The second line's twilight word names no kind and is the official horizon.
    EXPECT_THAT(RenderAt(c.clock), ElementsAre(c.expected, c.expected));
  }
}

// Without a sunrise and a sunset the sun is up all day or down all day; and where the
// evening's sunset falls after midnight the night lies between that sunset and the sunrise.
TEST_F(SunMoonTest, DaytimeInPolarDayPolarNightAndShortNights) {
  struct Case {
    const wchar_t* place;
    const char* clock;
    const char* expected;
  };
  const Case cases[] = {
      {L"70,25", "2004-06-21T02:00:00", "day"},    // polar day
      {L"70,25", "2004-12-21T12:00:00", "night"},  // polar night
      // 65 N 20 W on the device's Berlin clock: sunset 02:22, sunrise 04:20.
      {L"65,-20", "2004-06-21T02:00:00", "day"},
      {L"65,-20", "2004-06-21T03:00:00", "night"},
      {L"65,-20", "2004-06-21T12:00:00", "day"},
      {L"65,-20", "2004-06-21T23:30:00", "day"},
  };
  const SYSTEMTIME date = LocalDate(2004, 6, 21);
  ASSERT_EQ(Hm(Sun(Crossing::kSet, date, 65, 20)), "02:22");
  ASSERT_EQ(Hm(Sun(Crossing::kRise, date, 65, 20)), "04:20");
  UseFixture("sun_moon_daytime.skn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    Here(c.place);
    EXPECT_THAT(RenderAt(c.clock), ElementsAre(c.expected, c.expected));
  }
}

// ---- "moontime" -------------------------------------------------------------------------------

// Berlin, 7 July 2004: the moon rises at 00:21 on the 8th (22:22 UT on the 7th), so the rise
// carries "*"; the set, before the rise in that day, ends today's count only on the next date.
TEST_F(SunMoonTest, MoonriseAfterMidnightIsMarked) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_moon.skn");
  const SYSTEMTIME date = LocalDate(2004, 7, 7, 12, 0);
  const EventTime rise = Moon(Crossing::kRise, date);
  const EventTime set = Moon(Crossing::kSet, date);
  const EventTime nextSet = Moon(Crossing::kSet, LocalDate(2004, 7, 8));
  const EventTime nextRise = Moon(Crossing::kRise, LocalDate(2004, 7, 8));
  ASSERT_EQ(rise.occurrence, EventOccurrence::kOccurs);
  ASSERT_EQ(set.occurrence, EventOccurrence::kOccurs);
  ASSERT_EQ(rise.time.wDay, 8);
  ASSERT_EQ(set.time.wDay, 7);
  ASSERT_LT(set.hoursUt, rise.hoursUt);
  ASSERT_EQ(nextSet.occurrence, EventOccurrence::kOccurs);

  const std::vector<std::string> texts = RenderAt("2004-07-07T12:00:00");
  ASSERT_EQ(texts.size(), 5u);  // "phase" is no "moontime" event
  EXPECT_EQ(texts[0], "rise " + Hm(rise.time) + "*");
  EXPECT_EQ(texts[0], "rise 00:21*");
  EXPECT_EQ(texts[1], "set " + Hm(set.time));
  EXPECT_EQ(texts[2], "length " + Duration(Seconds(nextSet.time) - Seconds(rise.time)));
  EXPECT_EQ(texts[3], "visible " +
                          std::to_string(MoonTransitIllumination(date, kBerlinLatitude,
                                                                 kBerlinLonWest, nullptr)) +
                          " %");
  EXPECT_EQ(texts[4], "next " + Hm(nextRise.time) + (nextRise.time.wDay != 8 ? "*" : ""));
}

// A day whose set follows its rise counts the length within the day; a day without a moonrise
// shows "--:--" for the rise and the length.
TEST_F(SunMoonTest, MoonLengthAndDaysWithoutMoonrise) {
  Here(L"52.5,13.4");
  UseFixture("sun_moon_moon.skn");
  const EventTime rise = Moon(Crossing::kRise, LocalDate(2004, 6, 21));
  const EventTime set = Moon(Crossing::kSet, LocalDate(2004, 6, 21));
  ASSERT_LT(rise.hoursUt, set.hoursUt);
  std::vector<std::string> texts = RenderAt("2004-06-21T09:00:00");
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[2], "length " + Duration(Seconds(set.time) - Seconds(rise.time)));

  ASSERT_EQ(Moon(Crossing::kRise, LocalDate(2004, 1, 15)).occurrence,
            EventOccurrence::kNotThisDay);
  texts = RenderAt("2004-01-15T12:00:00");
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "rise --:--");
  EXPECT_EQ(texts[1], "set " + Hm(Moon(Crossing::kSet, LocalDate(2004, 1, 15)).time));
  EXPECT_EQ(texts[2], "length --:--");
}

// Days ahead move the date: asked on the 6th with one day ahead, the rise is the 7th's; the
// visible value shows the special results as numbers.
TEST_F(SunMoonTest, MoonDaysAheadAndSpecialVisibleValues) {
  Here(L"52.5,13.4");
  WriteSkin("moontime,here,rise,1,0,0,HH':'mm,,,l\n");
  EXPECT_THAT(RenderAt("2004-07-06T12:00:00"), ElementsAre("00:21*"));

  Here(L"80,0");
  WriteSkin("moontime,here,visible,0,0,0,,,,l\n");
  ASSERT_EQ(MoonTransitIllumination(LocalDate(2005, 1, 5), 80, 0, nullptr), -2);
  EXPECT_THAT(RenderAt("2005-01-05T12:00:00"), ElementsAre("-2"));
}

// ---- "calcvar" "moonphase" --------------------------------------------------------------------

TEST_F(SunMoonTest, MoonPhaseOfTodayPlusDaysAhead) {
  struct Case {
    const char* skin;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"calcvar,var5,moonphase,0", 0},    // 21 January 2004, new moon
      {"calcvar,var5,moonphase,8", 2},    // 29 January, first quarter
      {"calcvar,var5,moonphase,16", 4},   // 6 February, full moon
      {"calcvar,var5,moonphase,23", 6},   // 13 February, last quarter
      {"calcvar,var5,moonphase", 0},      // no days ahead is today
      {"calcvar,var5,moonphase,2000000000", 99},  // beyond the calendar: unchanged
      // Just past the FILETIME range, where days × ticks per day no longer fits 64 bits.
      {"calcvar,var5,moonphase,10800000", 99},
      {"calcvar,var5,moonphase,-10800000", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin);
    SetVar(5, 99);
    WriteSkin(std::string(c.skin) + "\n");
    RenderAt("2004-01-21T23:30:00");
    EXPECT_EQ(Var(5), c.expected);
  }
}

// ---- Real-number patterns ---------------------------------------------------------------------

TEST(FormatRealPattern, OneRealConversionOrThePlainValue) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"%.2f", L"12.75"},
      {L"%.1f\u00b0", L"12.8\u00b0"},
      {L"%5.0f|", L"   13|"},
      {L"%lf", L"12.750000"},
      {L"%e", L"1.275000e+01"},
      {L"100%% at %.0f", L"100% at 13"},
      {L"deg", L"deg"},
      {L"", L""},
      // Patterns that would read arguments never passed are not used.
      {L"%s", L"12.75"},
      {L"%d", L"12.75"},
      {L"%n", L"12.75"},
      {L"%*f", L"12.75"},
      {L"%Lf", L"12.75"},
      {L"%.2f %.2f", L"12.75"},
      {L"%1000f", L"12.75"},
      {L"%.1000f", L"12.75"},
      {L"50%", L"12.75"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRealPattern(c.pattern, 12.75), c.expected) << WideToUtf8(c.pattern);
  }
}

// Fixed conversions write exactly what printf writes, for the awkward values too: halves that
// round to even, values just below a half, negative zero and small negatives, huge and tiny
// magnitudes, infinities and NaN.
TEST(FormatRealPattern, FixedConversionsMatchPrintf) {
  const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.005, -0.4, 0.49999999999999994,
                           12.75, 99.95, 1e-320, 123456789.125, 1e22, 1.7976931348623157e308, -1e300,
                           HUGE_VAL, -HUGE_VAL, std::nan("")};
  const char* const patterns[] = {"%f", "%.f", "%.0f", "%.1f", "%.2f", "%.3f", "%.17f", "%.999f"};
  for (const char* pattern : patterns) {
    for (const double value : values) {
      std::array<char, 2048> expected{};
      std::snprintf(expected.data(), expected.size(), pattern, value);
      const std::wstring wide(pattern, pattern + std::char_traits<char>::length(pattern));
      EXPECT_EQ(WideToUtf8(FormatRealPattern(wide + L" MB", value)), std::string(expected.data()) + " MB")
          << pattern << " of " << value;
    }
  }
}

}  // namespace
}  // namespace bl::testing
