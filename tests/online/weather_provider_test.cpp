// The weather providers: the condition table, locations and request URLs, the readers of
// Open-Meteo's and MET Norway's answers (recorded answers of the published shapes, with
// missing fields and nulls) and the documents they write, and fetching through the buffer
// loader from a loopback server, failures included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "online/buffers.h"
#include "online/met_norway.h"
#include "online/open_meteo.h"
#include "online/weather_conditions.h"
#include "online/weather_provider.h"
#include "online/weather_reader.h"
#include "online_fixture.h"
#include "platform/locale.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;

std::string Recorded(const std::string& name) {
  std::ifstream in(fs::path(BRIGHTLEAF_TEST_DATA) / "weather" / name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class WeatherProviderTest : public OnlineTest {
 protected:
  // The document a reader makes of an answer, at the pinned clock, as wide text.
  std::wstring Document(decltype(&ReadOpenMeteoAnswer) reader, const std::string& body,
                        const std::string& zone, std::wstring_view place) {
    WeatherReport report;
    std::string reason;
    EXPECT_TRUE(reader(body, WeatherReadContext{clock_.NowUtc(), zone}, report, reason)) << reason;
    return Utf8ToWide(WriteWeatherDocument(report, place));
  }
};


// A document's values as the skin asks for them.
struct Reading {
  std::wstring_view field;
  int day;  // 0: a current-conditions field
  int metric;
  std::wstring_view expected;
};

class DocumentTest : public WeatherProviderTest {
 protected:
  void SetUp() override {
    WeatherProviderTest::SetUp();
    std::string table;
    for (const ConditionCode& code : ConditionCodes()) {
      table += WideToUtf8(code.code) + "," + WideToUtf8(code.words) + "\n";
    }
    WriteFile("Brightleaf/forecasttext.txt", table);
  }
  void ExpectReadings(const std::wstring& document, const std::vector<Reading>& readings) {
    const LocaleInfo locale = EnglishLocaleInfo();
    const WeatherEnvironment environment{config_, files_, clock_, locale, &TestDates};
    for (const Reading& r : readings) {
      std::wstring out;
      if (r.day == 0) WeatherValue(document, r.field, out, r.metric);
      else ForecastValue(environment, document, r.day, r.field, out, r.metric);
      EXPECT_EQ(out, r.expected) << WideToUtf8(r.field) << " day " << r.day << " metric "
                                 << r.metric << "\n" << WideToUtf8(document);
    }
  }
};

// Every code of both services, and what it becomes: day code, night code, day icon, night icon.
struct ConditionCase {
  std::wstring_view dayCode, nightCode;
  int dayIcon, nightIcon;
};

void ExpectCondition(const WeatherCondition* condition, const ConditionCase& expected,
                     const std::string& what) {
  ASSERT_NE(condition, nullptr) << what;
  EXPECT_EQ(condition->dayCode, expected.dayCode) << what;
  EXPECT_EQ(condition->nightCode, expected.nightCode) << what;
  EXPECT_EQ(condition->dayIcon, expected.dayIcon) << what;
  EXPECT_EQ(condition->nightIcon, expected.nightIcon) << what;
}

constexpr ConditionCase kClear{L"SU", L"CL", 32, 31}, kFair{L"MS", L"MN", 34, 33},
    kPartly{L"PC", L"PC", 30, 29}, kCloudy{L"CY", L"CY", 26, 26}, kFog{L"FG", L"FG", 20, 20},
    kDrizzle{L"DZ", L"DZ", 9, 9}, kFreezingDrizzle{L"FD", L"FD", 8, 8},
    kLightRain{L"LR", L"LR", 11, 11}, kRain{L"RA", L"RA", 12, 12},
    kHeavyRain{L"HR", L"HR", 40, 40}, kFreezingRain{L"FR", L"FR", 10, 10},
    kSleet{L"SL", L"SL", 18, 18}, kSleetShowers{L"SLS", L"SLS", 5, 5},
    kLightSnow{L"LS", L"LS", 14, 14}, kSnow{L"SN", L"SN", 16, 16},
    kHeavySnow{L"HS", L"HS", 43, 43}, kGrains{L"SG", L"SG", 13, 13},
    kShowers{L"SH", L"SH", 39, 45}, kHeavyShowers{L"HSH", L"HSH", 40, 40},
    kSnowShowers{L"SS", L"SS", 41, 46}, kThunder{L"TS", L"TS", 4, 4},
    kThundershowers{L"TSH", L"TSH", 37, 47}, kHail{L"TH", L"TH", 3, 3},
    kSleetThunder{L"TSL", L"TSL", 4, 4}, kSnowThunder{L"TSN", L"TSN", 4, 4};

TEST(WeatherConditions, EveryWmoCode) {
  const std::vector<std::pair<int, ConditionCase>> cases = {
      {0, kClear},     {1, kFair},          {2, kPartly},          {3, kCloudy},
      {45, kFog},      {48, kFog},          {51, kDrizzle},        {53, kDrizzle},
      {55, kDrizzle},  {56, kFreezingDrizzle}, {57, kFreezingDrizzle}, {61, kLightRain},
      {63, kRain},     {65, kHeavyRain},    {66, kFreezingRain},   {67, kFreezingRain},
      {71, kLightSnow}, {73, kSnow},        {75, kHeavySnow},      {77, kGrains},
      {80, kShowers},  {81, kShowers},      {82, kHeavyShowers},   {85, kSnowShowers},
      {86, kSnowShowers}, {95, kThunder},   {96, kHail},           {99, kHail},
  };
  ASSERT_EQ(WmoConditionTable().size(), cases.size());
  for (const auto& [code, expected] : cases) {
    ExpectCondition(ConditionOfWmoCode(code), expected, "WMO " + std::to_string(code));
  }
  for (const int unknown : {-1, 4, 50, 100}) EXPECT_EQ(ConditionOfWmoCode(unknown), nullptr);
}

TEST(WeatherConditions, EveryMetSymbol) {
  const std::vector<std::pair<std::string_view, ConditionCase>> cases = {
      {"clearsky", kClear},
      {"fair", kFair},
      {"partlycloudy", kPartly},
      {"cloudy", kCloudy},
      {"fog", kFog},
      {"lightrain", kLightRain},
      {"rain", kRain},
      {"heavyrain", kHeavyRain},
      {"lightrainshowers", kShowers},
      {"rainshowers", kShowers},
      {"heavyrainshowers", kHeavyShowers},
      {"lightsleet", kSleet},
      {"sleet", kSleet},
      {"heavysleet", kSleet},
      {"lightsleetshowers", kSleetShowers},
      {"sleetshowers", kSleetShowers},
      {"heavysleetshowers", kSleetShowers},
      {"lightsnow", kLightSnow},
      {"snow", kSnow},
      {"heavysnow", kHeavySnow},
      {"lightsnowshowers", kSnowShowers},
      {"snowshowers", kSnowShowers},
      {"heavysnowshowers", kSnowShowers},
      {"lightrainandthunder", kThunder},
      {"rainandthunder", kThunder},
      {"heavyrainandthunder", kThunder},
      {"lightrainshowersandthunder", kThundershowers},
      {"rainshowersandthunder", kThundershowers},
      {"heavyrainshowersandthunder", kThundershowers},
      {"lightsleetandthunder", kSleetThunder},
      {"sleetandthunder", kSleetThunder},
      {"heavysleetandthunder", kSleetThunder},
      {"lightssleetshowersandthunder", kSleetThunder},
      {"lightsleetshowersandthunder", kSleetThunder},
      {"sleetshowersandthunder", kSleetThunder},
      {"heavysleetshowersandthunder", kSleetThunder},
      {"lightsnowandthunder", kSnowThunder},
      {"snowandthunder", kSnowThunder},
      {"heavysnowandthunder", kSnowThunder},
      {"lightssnowshowersandthunder", kSnowThunder},
      {"lightsnowshowersandthunder", kSnowThunder},
      {"snowshowersandthunder", kSnowThunder},
      {"heavysnowshowersandthunder", kSnowThunder},
  };
  ASSERT_EQ(MetConditionTable().size(), cases.size());
  for (const auto& [word, expected] : cases) {
    DayPart part = DayPart::Day;
    ExpectCondition(ConditionOfMetSymbol(word, part), expected, std::string(word));
    EXPECT_EQ(part, DayPart::Day) << word << ": no suffix leaves the part alone";
  }
  // The suffixes choose the part; an unknown word changes nothing.
  struct Suffix {
    std::string_view symbol;
    DayPart before, after;
    bool known;
  };
  const std::vector<Suffix> suffixes = {
      {"clearsky_night", DayPart::Day, DayPart::Night, true},
      {"fair_polartwilight", DayPart::Day, DayPart::Night, true},
      {"rainshowers_day", DayPart::Night, DayPart::Day, true},
      {"cloudy", DayPart::Night, DayPart::Night, true},
      {"sunshine_night", DayPart::Day, DayPart::Day, false},
      {"_night", DayPart::Day, DayPart::Day, false},
      {"", DayPart::Day, DayPart::Day, false},
  };
  for (const Suffix& c : suffixes) {
    DayPart part = c.before;
    EXPECT_EQ(ConditionOfMetSymbol(c.symbol, part) != nullptr, c.known) << c.symbol;
    EXPECT_EQ(part, c.after) << c.symbol;
  }
}

// Every code a provider writes has words, and the demo device has them in its
// "forecasttext.txt" and an icon for every icon number.
TEST(WeatherConditions, CodesHaveWordsAndTheDemoHasThemAll) {
  std::set<std::wstring> codes;
  std::set<int> icons;
  const auto note = [&](const WeatherCondition* condition) {
    codes.insert(std::wstring(condition->dayCode));
    codes.insert(std::wstring(condition->nightCode));
    icons.insert(condition->dayIcon);
    icons.insert(condition->nightIcon);
  };
  for (const WmoConditionRow& row : WmoConditionTable()) note(row.condition);
  for (const MetConditionRow& row : MetConditionTable()) note(row.condition);
  std::set<std::wstring> listed;
  for (const ConditionCode& code : ConditionCodes()) listed.insert(std::wstring(code.code));
  EXPECT_EQ(codes, listed);
  for (const std::wstring& code : codes) EXPECT_FALSE(ConditionWords(code).empty()) << WideToUtf8(code);

  const fs::path demo = fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo" / "Brightleaf";
  std::ifstream table(demo / "forecasttext.txt");
  std::set<std::wstring> inDemo;
  for (std::string line; std::getline(table, line);) {
    inDemo.insert(Utf8ToWide(line.substr(0, line.find(','))));
  }
  for (const std::wstring& code : codes) {
    EXPECT_TRUE(inDemo.contains(code)) << "forecasttext.txt lacks " << WideToUtf8(code);
  }
  for (const int icon : icons) {
    EXPECT_TRUE(fs::exists(demo / "weather" / (std::to_string(icon) + ".png"))) << icon;
  }
}

TEST(WeatherLocation, Parsing) {
  struct Case {
    std::wstring_view field;
    bool ok;
    double latitude, longitude;
    std::string zone;
  };
  const std::vector<Case> cases = {
      {L"52.52;13.41", true, 52.52, 13.41, ""},
      {L"-33.8688;151.2093;Australia/Sydney", true, -33.8688, 151.2093, "Australia/Sydney"},
      {L"40.7103;-73.9931;35", true, 40.7103, -73.9931, "35"},
      {L"+60;5", true, 60, 5, ""},
      {L"GMXX0007", false, 0, 0, ""},
      {L"91;0", false, 0, 0, ""},
      {L"0;180.5", false, 0, 0, ""},
      {L"1e2;3", false, 0, 0, ""},
      {L"52.52;", false, 0, 0, ""},
      {L";13.4", false, 0, 0, ""},
      {L"52.52;13.41;../../etc/passwd", false, 0, 0, ""},
      {L"52.52;13.41;Europe/Berlin x", false, 0, 0, ""},
      {L"52,52;13,41", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<WeatherLocation> location = ParseWeatherLocation(c.field);
    ASSERT_EQ(location.has_value(), c.ok) << WideToUtf8(c.field);
    if (!location) continue;
    EXPECT_DOUBLE_EQ(location->latitude, c.latitude);
    EXPECT_DOUBLE_EQ(location->longitude, c.longitude);
    EXPECT_EQ(location->zone, c.zone);
  }
  EXPECT_EQ(CoordinateText(52.52), "52.52");
  EXPECT_EQ(CoordinateText(-73.99307), "-73.9931");
  EXPECT_EQ(CoordinateText(10.0), "10");
  EXPECT_EQ(CoordinateText(-0.00001), "0");
}

// The services' times: MET Norway's UTC stamps and Open-Meteo's local ones.
TEST(WeatherTimes, Stamps) {
  struct Case {
    std::string_view text;
    bool utc;          // ParseUtcTimestamp accepts it
    int year, hour;    // ParseLocalStamp's reading (year 0: refused)
  };
  const std::vector<Case> cases = {
      {"2026-10-24T17:41:09Z", true, 2026, 17},
      {"2026-10-24T17:41:09.123+00:00", true, 2026, 17},
      {"2026-10-24T17:41", true, 2026, 17},
      {"2026-10-24T17:41:09+02:00", false, 2026, 17},
      {"2026-10-24", false, 2026, 0},
      {"2026-02-29", false, 0, 0},
      {"2026-10-24T24:00", false, 0, 0},
      {"2026-10-24x", false, 0, 0},
      {"1600-01-01", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseUtcTimestamp(c.text).has_value(), c.utc) << c.text;
    const LocalStamp stamp = ParseLocalStamp(c.text);
    EXPECT_EQ(stamp.year, c.year) << c.text;
    EXPECT_EQ(stamp.hour, c.hour) << c.text;
  }
  const std::optional<FILETIME> universal = ParseUtcTimestamp("2026-10-25T01:30:00Z");
  ASSERT_TRUE(universal);
  // Daylight-saving time ends at 01:00 UTC, so 01:30 UTC is 02:30 winter time in Oslo (by
  // name, or by index 110, whose zone keeps the same rules); without a zone, or with one that
  // does not read, the device's zone (here New York) is taken.
  setenv("TZ", "America/New_York", 1);
  for (const auto& [zone, hour] : std::vector<std::pair<std::string, int>>{
           {"Europe/Oslo", 2}, {"110", 2}, {"", 21}, {"Nowhere/Else", 21}}) {
    ZoneClock clock(zone);
    const std::optional<FILETIME> local = clock.LocalOf(*universal);
    ASSERT_TRUE(local) << zone;
    EXPECT_EQ(StampOf(*local).hour, hour) << zone;
  }
  setenv("TZ", "Europe/Berlin", 1);
}

TEST_F(WeatherProviderTest, SourcesAndRequestUrls) {
  std::wstring url;
  // The root value chooses; a fifth field overrides it.
  EXPECT_EQ(WeatherProviderNameOf(config_, L""), L"legacy");
  SetConfig(L"", L"WeatherProvider", L"met-norway");
  EXPECT_EQ(WeatherProviderNameOf(config_, L""), L"met-norway");
  EXPECT_EQ(WeatherProviderNameOf(config_, L"open-meteo"), L"open-meteo");

  WeatherSource source = ReadWeatherSource(config_, L"met-norway", L"59.91;10.75", L"Oslo", url);
  EXPECT_EQ(url, L"https://api.met.no/weatherapi/locationforecast/2.0/compact?lat=59.91&lon=10.75");
  EXPECT_EQ(source.userAgent, kDefaultWeatherUserAgent);
  SetConfig(L"", L"WeatherUserAgent", L"MyPanel/2.0 me@example.org");
  SetConfig(L"", L"WeatherProviderURL", L"http://mirror.example:8080/");
  source = ReadWeatherSource(config_, L"open-meteo", L"52.52;13.41", L"Berlin", url);
  EXPECT_EQ(source.userAgent, "MyPanel/2.0 me@example.org");
  EXPECT_THAT(WideToUtf8(url), ::testing::StartsWith(
      "http://mirror.example:8080/v1/forecast?latitude=52.52&longitude=13.41&current="));
  EXPECT_THAT(WideToUtf8(url), HasSubstr("&temperature_unit=fahrenheit&wind_speed_unit=mph"));
  EXPECT_THAT(WideToUtf8(url), HasSubstr("&timezone=auto"));
  // An entry that cannot make a request has none; the fetch then says why.
  source = ReadWeatherSource(config_, L"open-meteo", L"GMXX0007", L"Berlin", url);
  EXPECT_FALSE(source.location.has_value());
  EXPECT_EQ(url, L"");
  source = ReadWeatherSource(config_, L"weather-x", L"52.52;13.41", L"Berlin", url);
  EXPECT_EQ(source.provider, nullptr);
  EXPECT_EQ(url, L"");
}

// Open-Meteo for New York, an imperial city, seen from Berlin just after midnight: the
// location's date is still the 21st, so that is day 1. Nulls and a short array leave tokens
// empty.
TEST_F(DocumentTest, OpenMeteoAcrossADateChange) {
  FixClock("2004-06-22T01:30:00");
  const std::wstring document =
      Document(&ReadOpenMeteoAnswer, Recorded("open_meteo_new_york.json"), "", L"New York");
  ExpectReadings(document, {
      {L"city", 0, 0, L"New York"},
      {L"date", 0, 0, L"6/21/2004 7:30 PM"},
      {L"temp", 0, 0, L"72"},
      {L"temp", 0, 1, L"22"},
      {L"realtemp", 0, 0, L"73"},
      {L"barometer", 0, 0, L"29.92"},
      {L"barometer", 0, 1, L"1013"},
      {L"humidity", 0, 0, L"58"},
      {L"uv", 0, 0, L"1"},
      {L"visibility", 0, 0, L"10"},
      {L"sky", 0, 0, L"Partly cloudy"},
      {L"wid", 0, 0, L"29"},  // partly cloudy at night
      {L"windspeed", 0, 0, L"9"},
      {L"winddir", 0, 0, L"WNW"},
      {L"state", 0, 0, L""},
      {L"date_M/dd/yyyy", 1, 0, L"6/21/2004"},
      {L"date_ddd", 1, 0, L"Mon"},
      {L"date_M/dd/yyyy", 5, 0, L"6/25/2004"},
      {L"xx", 2, 0, L"Tue"},
      {L"icon", 1, 0, L"30"},
      {L"nighticon", 1, 0, L"29"},
      {L"text", 2, 0, L"Light rain"},
      {L"nighttext", 5, 0, L"Clear"},
      {L"high", 1, 0, L"80"},
      {L"high", 1, 1, L"27"},
      {L"low", 2, 0, L"62"},
      {L"low", 2, 1, L"17"},
      {L"precipitation", 2, 0, L"80"},
      {L"icon", 4, 0, L"4"},
      // Day 3 has a null code and high; day 4 a null low; the chances stop after day 4.
      {L"icon", 3, 0, L""},
      {L"text", 3, 0, L"Unknown Code: "},
      {L"high", 3, 0, L""},
      {L"high", 3, 1, L""},  // a missing figure stays empty, also in Celsius
      {L"low", 3, 0, L"60"},
      {L"low", 4, 0, L""},
      {L"precipitation", 5, 0, L""},
  });
}

// Open-Meteo for Berlin, a metric city, the day before daylight-saving time ends: five
// consecutive local dates through the change.
TEST_F(DocumentTest, OpenMeteoAcrossADaylightSavingChange) {
  FixClock("2026-10-24T20:00:00");
  const std::wstring document =
      Document(&ReadOpenMeteoAnswer, Recorded("open_meteo_berlin.json"), "", L"Berlin");
  ExpectReadings(document, {
      {L"temp", 0, 1, L"10"},
      {L"realtemp", 0, 1, L""},  // null in the answer: nothing to convert
      {L"uv", 0, 1, L""},
      {L"barometer", 0, 0, L"29.57"},
      {L"barometer", 0, 1, L"1001"},
      {L"visibility", 0, 0, L"4.5"},  // 24000 ft
      {L"uv", 0, 0, L""},
      {L"winddir", 0, 0, L""},
      {L"wid", 0, 0, L"32"},
      {L"sky", 0, 0, L"Sunny"},
      {L"date_M/dd/yyyy", 1, 0, L"10/24/2026"},
      {L"date_M/dd/yyyy", 2, 0, L"10/25/2026"},
      {L"date_M/dd/yyyy", 3, 0, L"10/26/2026"},
      {L"date_ddd", 2, 0, L"Sun"},
      {L"text", 2, 0, L"Fog"},
      {L"high", 2, 1, L"12"},
      {L"low", 4, 1, L"-2"},
      {L"text", 4, 0, L"Light snow"},
      {L"nighticon", 5, 0, L"45"},
      {L"precipitation", 5, 0, L""},
  });
}

// MET Norway for Oslo across the end of daylight-saving time: the steps at 22:00 UTC on the
// 24th (00:00 summer time, the 25th) and on the 25th (23:00 winter time, still the 25th) both
// belong to the 25th, whose low and high they are.
TEST_F(DocumentTest, MetNorwayAcrossADaylightSavingChange) {
  FixClock("2026-10-24T20:00:00");
  const std::wstring document =
      Document(&ReadMetNorwayAnswer, Recorded("met_norway_oslo.json"), "Europe/Oslo", L"Oslo");
  ExpectReadings(document, {
      {L"city", 0, 0, L"Oslo"},
      {L"date", 0, 0, L"10/24/2026 7:41 PM"},
      {L"temp", 0, 0, L"45"},
      {L"temp", 0, 1, L"7"},
      {L"realtemp", 0, 0, L"43"},  // wind chill
      {L"wid", 0, 0, L"29"},
      {L"sky", 0, 0, L"Partly cloudy"},
      {L"uv", 0, 0, L""},
      {L"visibility", 0, 0, L""},
      {L"date_M/dd/yyyy", 1, 0, L"10/24/2026"},
      {L"low", 1, 1, L"3"},
      {L"high", 2, 0, L"86"},
      {L"low", 2, 0, L"14"},
      {L"high", 2, 1, L"30"},
      {L"low", 2, 1, L"-10"},
      {L"icon", 2, 0, L"12"},
      {L"text", 2, 0, L"Rain"},
      {L"nighticon", 2, 0, L"31"},
      {L"nighttext", 2, 0, L"Clear"},
      {L"text", 5, 0, L"Snow showers"},
      {L"date_M/dd/yyyy", 5, 0, L"10/28/2026"},
      {L"precipitation", 1, 0, L""},  // the compact product gives no chance
  });
}

// MET Norway for New York (zone index 35) seen from Berlin after midnight: the step at 02:00
// UTC on the 22nd is 22:00 on the 21st in New York, day 1.
TEST_F(DocumentTest, MetNorwayAcrossADateChange) {
  FixClock("2004-06-22T01:30:00");
  const std::wstring document =
      Document(&ReadMetNorwayAnswer, Recorded("met_norway_new_york.json"), "35", L"New York");
  ExpectReadings(document, {
      {L"date", 0, 0, L"6/21/2004 6:58 PM"},
      {L"temp", 0, 0, L"72"},
      {L"wid", 0, 0, L"33"},
      {L"date_M/dd/yyyy", 1, 0, L"6/21/2004"},
      {L"high", 1, 0, L"95"},
      {L"high", 1, 1, L"35"},
      {L"icon", 2, 0, L"37"},
      {L"text", 2, 0, L"Thundershowers"},
      {L"nighticon", 2, 0, L"31"},
      {L"date_ddd", 5, 0, L"Fri"},
  });
  // Without a zone the device's (Berlin) is taken: day 1 is then the 22nd.
  const std::wstring berlin =
      Document(&ReadMetNorwayAnswer, Recorded("met_norway_new_york.json"), "", L"New York");
  ExpectReadings(berlin, {{L"date_M/dd/yyyy", 1, 0, L"6/22/2004"}});
}

// Answers that are no forecast of the service fail with a reason; nothing is thrown.
TEST(WeatherReaders, OtherShapesFail) {
  const std::string openMeteo = Recorded("open_meteo_berlin.json");
  const std::string metNorway = Recorded("met_norway_oslo.json");
  const std::vector<std::string> bodies = {
      "",
      "null",
      "[]",
      "{}",
      "[1,2,3]",
      "<html><body>Service unavailable</body></html>",
      R"({"error":true,"reason":"Latitude must be in range of -90 to 90°. Given: 91.0."})",
      openMeteo.substr(0, openMeteo.size() / 2),
      metNorway.substr(0, metNorway.size() / 2),
      std::string(100, '[') + std::string(100, ']'),
      R"({"properties":{"timeseries":[{"time":"yesterday","data":{}}]}})",
      R"({"current":"now","daily":{"time":[]}})",
  };
  for (const auto reader : {&ReadOpenMeteoAnswer, &ReadMetNorwayAnswer}) {
    for (const std::string& body : bodies) {
      WeatherReport report;
      std::string reason;
      EXPECT_FALSE(reader(body, WeatherReadContext{}, report, reason)) << body.substr(0, 80);
      EXPECT_FALSE(reason.empty()) << body.substr(0, 80);
    }
  }
  // Each reader refuses the other's answer.
  WeatherReport report;
  std::string reason;
  EXPECT_FALSE(ReadOpenMeteoAnswer(metNorway, WeatherReadContext{}, report, reason));
  EXPECT_FALSE(ReadMetNorwayAnswer(openMeteo, WeatherReadContext{}, report, reason));
  EXPECT_TRUE(ReadOpenMeteoAnswer(openMeteo, WeatherReadContext{}, report, reason)) << reason;
}

// A place name cannot break the document: quotes become apostrophes, and the other keys are
// found before it whatever it says.
TEST_F(DocumentTest, PlaceNamesStayInsideTheirValue) {
  WeatherReport report;
  report.now.temperature = 50.0;
  const std::wstring document =
      Utf8ToWide(WriteWeatherDocument(report, L"swTemp \"99\" | swFore"));
  ExpectReadings(document, {
      {L"city", 0, 0, L"swTemp '99' | swFore"},
      {L"temp", 0, 0, L"50"},
      {L"high", 1, 0, L""},
  });
}

// Fetching through the buffer loader from a loopback server.
class WeatherFetchTest : public WeatherProviderTest {
 protected:
  static constexpr const char* kBuffer = "Brightleaf/buffer/city1.txt";
  static constexpr std::wstring_view kBufferPath = L"\\Brightleaf\\buffer\\city1.txt";

  void SetUp() override {
    WeatherProviderTest::SetUp();
    SetConfig(L"", L"WeatherProviderURL", server_.WideUrl(""));
    WriteFile(kBuffer, "swCity = \"old\";\n");
  }

  // The request path of a provider for a location ("" base).
  static std::string PathOf(std::string (*request)(std::string_view, const WeatherLocation&),
                            std::wstring_view location) {
    return request("", *ParseWeatherLocation(location));
  }

  // UpdateAllBuffers over the configured cities; the reports it gave.
  std::vector<SourceReport> Update() {
    struct Recorder final : UpdateObserver {
      void SourceDone(const SourceReport& report) override { reports.push_back(report); }
      std::vector<SourceReport> reports;
    } recorder;
    online_.observer = &recorder;
    UpdateAllBuffers(Device());
    online_.observer = nullptr;
    return recorder.reports;
  }
};

TEST_F(WeatherFetchTest, BothProvidersWriteTheDocument) {
  FixClock("2026-10-24T20:00:00");
  SetConfig(L"city", L"1", L"60,52.52;13.41,Berlin,c,open-meteo");
  SetConfig(L"city", L"2", L"60,59.9139;10.7522;Europe/Oslo,Oslo,c,met-norway");
  SetConfig(L"city", L"3", L"60,GMXX0007,Legacy,c");
  SetConfig(L"", L"WeatherUserAgent", L"TestPanel/1.0 test@example.org");
  server_.Answer(PathOf(&OpenMeteoRequestUrl, L"52.52;13.41"),
                 Ok(Recorded("open_meteo_berlin.json"), "application/json"));
  server_.Answer(PathOf(&MetNorwayRequestUrl, L"59.9139;10.7522"),
                 Ok(Recorded("met_norway_oslo.json"), "application/json"));

  const std::vector<SourceReport> reports = Update();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].provider, L"open-meteo");
  EXPECT_EQ(reports[0].outcome, SourceOutcome::Fetched);
  EXPECT_EQ(reports[1].provider, L"met-norway");
  EXPECT_EQ(reports[1].outcome, SourceOutcome::Fetched);
  EXPECT_EQ(reports[2].provider, L"legacy");

  EXPECT_THAT(ReadFile(kBuffer), HasSubstr("swConText = \"Sunny\";"));
  EXPECT_THAT(ReadFile("Brightleaf/buffer/city2.txt"), HasSubstr("swCity = \"Oslo\";"));
  EXPECT_TRUE(Exists("Brightleaf/buffer/city2.txt.time"));
  bool sawAgent = false;
  for (const SeenRequest& request : server_.Requests()) {
    if (request.path.starts_with("/weatherapi/")) {
      sawAgent = request.userAgent == "TestPanel/1.0 test@example.org";
    }
  }
  EXPECT_TRUE(sawAgent);
}

// A service that fails, or answers with something that is not its forecast: the old buffer
// stays and the debug log says why.
TEST_F(WeatherFetchTest, FailuresKeepTheOldBuffer) {
  const std::string answer = Recorded("open_meteo_berlin.json");
  const std::string path = PathOf(&OpenMeteoRequestUrl, L"52.52;13.41");
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"throttled", WithStatus(429, R"({"error":true,"reason":"Too many requests"})"),
       "Get URL fail (429)\nWeather open-meteo failed: HTTP status 429\n"},
      {"server error", WithStatus(500, "oops"),
       "Get URL fail (500)\nWeather open-meteo failed: HTTP status 500\n"},
      {"cut off", RawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" +
                           answer.substr(0, 300)),
       "Get URL fail (18)\nWeather open-meteo failed: "},
      {"truncated JSON", Ok(answer.substr(0, answer.size() - 40), "application/json"),
       "Weather open-meteo failed: not JSON (cut short or malformed)\n"},
      {"other shape", Ok(Recorded("met_norway_oslo.json"), "application/json"),
       "Weather open-meteo failed: not a forecast (neither \"current\" nor \"daily\")\n"},
      {"service error", Ok(R"({"error":true,"reason":"Cannot initialize WeatherVariable"})"),
       "Weather open-meteo failed: the service said: Cannot initialize WeatherVariable\n"},
  };
  SetConfig(L"city", L"1", L"60,52.52;13.41,Berlin,c,open-meteo");
  for (const Case& c : cases) {
    server_.Answer(path, c.answer);
    fs::remove(HostFile("debug.txt"));
    fs::remove(HostFile(std::string(kBuffer) + ".time"));
    const std::vector<SourceReport> reports = Update();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].outcome, SourceOutcome::Failed) << c.name;
    EXPECT_EQ(ReadFile(kBuffer), "swCity = \"old\";\n") << c.name;
    EXPECT_THAT(DebugLog(), ::testing::StartsWith(c.log)) << c.name;
    // The attempt counts: the source waits its interval.
    EXPECT_TRUE(Exists(std::string(kBuffer) + ".time")) << c.name;
  }
}

// MET Norway is not asked again before the answer the buffer holds expires, and then with
// its Last-Modified; "not modified" keeps the buffer and is no failure.
TEST_F(WeatherFetchTest, ConditionalRequestsToMetNorway) {
  FixClock("2026-10-24T20:00:00");  // 18:00 UTC
  SetConfig(L"city", L"1", L"1,59.9139;10.7522;Europe/Oslo,Oslo,c,met-norway");
  const std::string path = PathOf(&MetNorwayRequestUrl, L"59.9139;10.7522");
  const std::string body = Recorded("met_norway_oslo.json");
  const std::string stamp = "Sat, 24 Oct 2026 17:41:09 GMT";
  server_.Answer(path, RawBytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Last-Modified: " + stamp + "\r\n"
                                "Expires: Sat, 24 Oct 2026 18:30:00 GMT\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body));
  ASSERT_EQ(Update()[0].outcome, SourceOutcome::Fetched);
  const std::string document = ReadFile(kBuffer);
  EXPECT_THAT(document, HasSubstr("swCity = \"Oslo\";"));
  EXPECT_EQ(ReadFile(std::string(kBuffer) + ".modified"),
            stamp + "\nSat, 24 Oct 2026 18:30:00 GMT\n");

  // Due by the interval, but the answer holds until 18:30: nothing is asked.
  clock_.Advance(20 * 60 * 1000);
  EXPECT_EQ(Update()[0].outcome, SourceOutcome::NotDue);
  EXPECT_EQ(server_.Requests().size(), 1u);

  // Expired: asked with If-Modified-Since; "not modified" says it holds another hour.
  clock_.Advance(20 * 60 * 1000);
  server_.Answer(path, RawBytes("HTTP/1.1 304 Not Modified\r\n"
                                "Expires: Sat, 24 Oct 2026 19:40:00 GMT\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(Update()[0].outcome, SourceOutcome::Fetched);
  EXPECT_EQ(ReadFile(kBuffer), document);
  EXPECT_EQ(DebugLog(), "");
  EXPECT_EQ(ReadFile(std::string(kBuffer) + ".modified"),
            stamp + "\nSat, 24 Oct 2026 19:40:00 GMT\n");
  clock_.Advance(20 * 60 * 1000);
  EXPECT_EQ(Update()[0].outcome, SourceOutcome::NotDue);

  const std::vector<SeenRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].ifModifiedSince, "");
  EXPECT_EQ(requests[1].ifModifiedSince, stamp);

  // An Expires days ahead is not believed: the service is asked when the interval says so.
  WriteFile(std::string(kBuffer) + ".modified", stamp + "\nThu, 29 Oct 2026 12:00:00 GMT\n");
  clock_.Advance(20 * 60 * 1000);
  EXPECT_EQ(Update()[0].outcome, SourceOutcome::Fetched);
  EXPECT_EQ(server_.Requests().size(), 3u);
}

// Entries that cannot make a request fail at once, with their reason in the log.
TEST_F(WeatherFetchTest, EntriesThatCannotAsk) {
  struct Case {
    const wchar_t* entry;
    const char* log;
  };
  const std::vector<Case> cases = {
      {L"60,GMXX0007,Berlin,c,open-meteo",
       "Weather open-meteo failed: the location is not latitude;longitude\n"},
      {L"60,52.52;13.41,Berlin,c,weather-x", "Weather weather-x failed: unknown weather provider\n"},
  };
  for (const Case& c : cases) {
    SetConfig(L"city", L"1", c.entry);
    fs::remove(HostFile("debug.txt"));
    fs::remove(HostFile(std::string(kBuffer) + ".time"));
    const std::vector<SourceReport> reports = Update();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, SourceOutcome::Failed);
    EXPECT_EQ(DebugLog(), c.log);
    EXPECT_EQ(ReadFile(kBuffer), "swCity = \"old\";\n");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// The skin's "load" fetches through the provider when it may download, and at most hourly.
TEST_F(WeatherFetchTest, LoadThroughTheSourceEntry) {
  FixClock("2026-10-24T20:00:00");
  SetConfig(L"", L"WeatherProvider", L"open-meteo");
  SetConfig(L"city", L"1", L"15,52.52;13.41,Berlin,c");
  server_.Answer(PathOf(&OpenMeteoRequestUrl, L"52.52;13.41"),
                 Ok(Recorded("open_meteo_berlin.json"), "application/json"));
  SourceEntry entry;
  ASSERT_EQ(ReadSourceEntry(config_, L"city", L"1", entry), 1);
  EXPECT_EQ(entry.interval, 60);
  ASSERT_TRUE(entry.weather.has_value());
  std::vector<wchar_t> text(10240, L'\0');
  SYSTEMTIME updated{};
  LoadBuffer(Device(), text, entry.url, kBufferPath, entry.interval, 1, updated, 0, nullptr,
             &*entry.weather);
  std::wstring temperature;
  WeatherValue(TextOf(text), L"temp", temperature, 1);
  EXPECT_EQ(temperature, L"10");
  EXPECT_EQ(updated.wYear, 2026);
}

}  // namespace
}  // namespace bl::testing
