// The clocks of other zones: the daylight decision on zone records built here, then the "time"
// command through skins, with zones from the table, from tzdata names, and unknown ones.
#include "platform/timezones.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_render_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

SYSTEMTIME Rule(int month, int week, int hour) {
  SYSTEMTIME rule;
  rule.wMonth = static_cast<std::uint16_t>(month);
  rule.wDayOfWeek = 0;  // Sunday
  rule.wDay = static_cast<std::uint16_t>(week);
  rule.wHour = static_cast<std::uint16_t>(hour);
  return rule;
}

// Eastern time since 2007: UTC−5, daylight from the second Sunday in March 02:00 to the first
// Sunday in November 02:00.
TIME_ZONE_INFORMATION Eastern() {
  TIME_ZONE_INFORMATION zone;
  zone.Bias = 300;
  zone.DaylightBias = -60;
  zone.DaylightDate = Rule(3, 2, 2);
  zone.StandardDate = Rule(11, 1, 2);
  return zone;
}

// Sydney: UTC+10, daylight from the first Sunday in October 02:00 to the first Sunday in April
// 03:00, across the year end.
TIME_ZONE_INFORMATION Sydney() {
  TIME_ZONE_INFORMATION zone;
  zone.Bias = -600;
  zone.DaylightBias = -60;
  zone.DaylightDate = Rule(10, 1, 2);
  zone.StandardDate = Rule(4, 1, 3);
  return zone;
}

TIME_ZONE_INFORMATION Fixed(int bias, int standardBias) {
  TIME_ZONE_INFORMATION zone;
  zone.Bias = bias;
  zone.StandardBias = standardBias;
  zone.DaylightBias = -60;  // not used without rules
  return zone;
}

FILETIME Utc(int year, int month, int day, int hour, int minute) {
  SYSTEMTIME t;
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  t.wDay = static_cast<std::uint16_t>(day);
  t.wHour = static_cast<std::uint16_t>(hour);
  t.wMinute = static_cast<std::uint16_t>(minute);
  FILETIME out;
  EXPECT_TRUE(SystemTimeToFileTime(t, out));
  return out;
}

std::string Text(const FILETIME& time) {
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(time, t)) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute);
  return text;
}

// S = U − Bias is compared with the daylight start (given in standard time), D = S −
// DaylightBias with the standard start (given in daylight time).
TEST(ZoneLocalTimeTest, DaylightDecision) {
  struct Case {
    const char* name;
    TIME_ZONE_INFORMATION zone;
    FILETIME universal;
    const char* local;
  };
  const Case cases[] = {
      {"eastern winter", Eastern(), Utc(2007, 1, 15, 12, 0), "2007-01-15 07:00"},
      {"eastern summer", Eastern(), Utc(2007, 7, 1, 12, 0), "2007-07-01 08:00"},
      {"a minute before daylight", Eastern(), Utc(2007, 3, 11, 6, 59), "2007-03-11 01:59"},
      {"daylight begins", Eastern(), Utc(2007, 3, 11, 7, 0), "2007-03-11 03:00"},
      {"a minute before standard", Eastern(), Utc(2007, 11, 4, 5, 59), "2007-11-04 01:59"},
      {"standard begins", Eastern(), Utc(2007, 11, 4, 6, 0), "2007-11-04 01:00"},
      {"sydney summer", Sydney(), Utc(2007, 1, 15, 0, 0), "2007-01-15 11:00"},
      {"sydney winter", Sydney(), Utc(2007, 7, 1, 0, 0), "2007-07-01 10:00"},
      {"sydney new year", Sydney(), Utc(2007, 12, 31, 20, 0), "2008-01-01 07:00"},
      {"sydney standard begins", Sydney(), Utc(2007, 3, 31, 16, 0), "2007-04-01 02:00"},
      {"no rules", Fixed(-540, 0), Utc(2007, 7, 1, 12, 0), "2007-07-01 21:00"},
      {"no rules, standard bias", Fixed(0, 60), Utc(2007, 7, 1, 12, 0), "2007-07-01 11:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FILETIME> local = ZoneLocalTime(c.zone, c.universal);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(Text(*local), c.local);
  }
  // Before the first representable moment there is no local time.
  EXPECT_FALSE(ZoneLocalTime(Fixed(60, 0), Utc(1601, 1, 1, 0, 30)).has_value());
}

class ClockTest : public DeviceRenderTest {
 protected:
  void SetUp() override {
    DeviceRenderTest::SetUp();
    SetConfig(L"time", L"ny", L"35,New York");
    SetConfig(L"time", L"tokyo", L"Asia/Tokyo,Tokyo");
    SetConfig(L"time", L"sydney", L" Australia/Sydney ,Sydney");
    SetConfig(L"time", L"nowhere", L"999,Nowhere");
    SetConfig(L"time", L"bogus", L"Not/A_Zone,Bogus");
    SetConfig(L"time", L"climbing", L"../../etc/passwd,Climbing");
  }

  std::vector<std::string> TextsOf(const std::string& line) {
    SampleAndRender(line + "\n");
    return Texts();
  }
};

// 2004-01-15 13:00 in Berlin is 12:00 universal time.
TEST_F(ClockTest, TextClocksInWinter) {
  FixClock("2004-01-15T13:00:00");
  struct Case {
    const char* line;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"time,0,0,ny,4,l", {"07:00"}},  // five hours west of universal time
      {"time,0,0,ny,3,l", {"(01/15) 07:00"}},
      {"time,0,0,ny,2,l", {"07:00A"}},
      {"time,0,0,ny,1,l", {"(01/15) 07:00A"}},
      {"time,0,0,ny,3,l,1", {"(01/16) 07:00"}},
      {"time,0,0,ny,3,l,-15", {"(12/31) 07:00"}},
      {"time,0,0,ny,5,l,yyyy'-'MM'-'dd' ',HH':'mm", {"2004-01-15 07:00"}},
      {"time,0,0,ny,5,l,yyyy'-'MM'-'dd' ',HH':'mm,2", {"2004-01-17 07:00"}},
      {"time,0,0,tokyo,4,l", {"21:00"}},
      {"time,0,0,sydney,4,l", {"23:00"}},   // the southern summer
      {"time,0,0,nowhere,4,l", {"13:00"}},  // not in the table: local time
      {"time,0,0,nowhere,2,l", {"01:00P"}},
      {"time,0,0,bogus,4,l", {"13:00"}},
      {"time,0,0,climbing,4,l", {"13:00"}},
      {"time,0,0,unset,4,l", {"13:00"}},    // no value: local time
      {"time,0,0,ny,6,l", {}},
      {"time,0,0,ny,4,l,99999999", {}},     // beyond the calendar
      // Just past the FILETIME range, where days × ticks per day no longer fits 64 bits.
      {"time,0,0,ny,4,l,10800000", {}},
      {"time,0,0,ny,4,l,-10800000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_THAT(TextsOf(c.line), ElementsAreArray(c.texts));
  }
}

// 2004-06-21 14:00 in Berlin is 12:00 universal time.
TEST_F(ClockTest, TextClocksInSummer) {
  EXPECT_THAT(TextsOf("time,0,0,ny,4,l"), ElementsAre("08:00"));
  EXPECT_THAT(TextsOf("time,0,0,sydney,4,l"), ElementsAre("22:00"));
  EXPECT_THAT(TextsOf("time,0,0,tokyo,4,l"), ElementsAre("21:00"));
  EXPECT_THAT(TextsOf("time,0,0,unset,4,l"), ElementsAre("14:00"));
}

// The display name becomes the name text; a zone without a value leaves it empty.
TEST_F(ClockTest, DisplayNameIsTheNameText) {
  EXPECT_THAT(TextsOf("time,0,0,ny,4,l\ntext,0,10,[name],l"), ElementsAre("08:00", "New York"));
  EXPECT_THAT(TextsOf("time,0,0,ny,4,l\ntime,0,0,unset,4,l\ntext,0,10,[name],l"),
              ElementsAre("08:00", "14:00", ""));
}

// The hands of the zone's time: 08:00 in New York puts the hour hand at 240 degrees.
TEST_F(ClockTest, AnalogClockOfAZone) {
  SampleAndRender("time,120,100,ny,analog,hour.bmp,minute.bmp\n"
                  "time,120,100,tokyo,analog,hour.bmp,minute.bmp,1\n");
  EXPECT_THAT(ImageAngles(), ElementsAre(240, 0, 270, 0));
  EXPECT_EQ(state_->skin.style.useTransparency, 1);
  EXPECT_EQ(state_->skin.style.useReplacement, 1);
  EXPECT_THAT(Texts(), IsEmpty());
}

}  // namespace
}  // namespace bl::testing
