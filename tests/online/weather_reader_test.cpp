// The weather reader: values by key, forecast tokens by day and field, the text table and the
// metric conversions.
#include <gtest/gtest.h>

#include <vector>

#include "online/weather_reader.h"
#include "online_fixture.h"
#include "platform/locale.h"

namespace bl::testing {
namespace {


class WeatherReaderTest : public OnlineTest {
 protected:
  WeatherEnvironment Environment() {
    return WeatherEnvironment{config_, files_, clock_, locale_, &TestDates};
  }
  std::wstring Forecast(std::wstring_view document, int day, std::wstring_view field, int metric = 0) {
    std::wstring out;
    ForecastValue(Environment(), document, day, field, out, metric);
    return out;
  }
  LocaleInfo locale_ = EnglishLocaleInfo();
};

TEST(ExtractBetween, Parts) {
  struct Case {
    std::wstring_view text, key, opening, closing;
    int result;
    std::wstring_view out;
  };
  const std::vector<Case> cases = {
      {L"a swTemp=\"71\" b", L"swTemp", L"\"", L"\"", 1, L"71"},
      {L"swTemp=\"71", L"swTemp", L"\"", L"\"", 0, L""},
      {L"swTemp 71", L"swTemp", L"\"", L"\"", 0, L""},
      {L"x", L"swTemp", L"\"", L"\"", 0, L""},
      {L"", L"", L"", L"x", 0, L""},
      {L"<b>bold</b>", L"", L">", L"<", 1, L"bold"},
      {L"abc]", L"", L"", L"]", 1, L"abc"},
  };
  for (const Case& c : cases) {
    std::wstring out = L"junk";
    EXPECT_EQ(ExtractBetween(c.text, c.key, c.opening, c.closing, out), c.result) << WideToUtf8(c.text);
    EXPECT_EQ(out, c.out) << WideToUtf8(c.text);
  }
  // Values are cut to 900 characters.
  std::wstring out;
  ExtractBetween(L"k\"" + std::wstring(1000, L'x') + L"\"", L"k", L"\"", L"\"", out);
  EXPECT_EQ(out.size(), 900u);
}

TEST(WeatherValue, FieldsAndConversions) {
  const std::wstring_view document =
      L"swCity = \"Berlin\" swTemp=\"71\" swReal=\"-40\" swBaro=\"29.92\" swHumid=\"40\" "
      L"swCIcon=\"28\" swWindD=\"NW\" swUV=\"uv";
  struct Case {
    std::wstring_view field;
    int metric;
    int result;
    std::wstring_view out;
  };
  const std::vector<Case> cases = {
      {L"city", 0, 1, L"Berlin"},
      {L"temp", 0, 1, L"71"},
      {L"temp", 1, 1, L"22"},
      {L"realtemp", 1, 1, L"-40"},
      {L"barometer", 0, 1, L"29.92"},
      {L"barometer", 1, 1, L"1013"},
      {L"wid", 0, 1, L"28"},
      {L"winddir", 1, 1, L"NW"},
      {L"uv", 0, 0, L""},          // the key is there, the closing quote is not
      {L"sky", 0, 0, L""},         // the key is missing
      {L"Temp", 0, 0, L""},        // names are case-sensitive
      {L"pressure", 0, 0, L""},    // no such field
  };
  for (const Case& c : cases) {
    std::wstring out = L"junk";
    EXPECT_EQ(WeatherValue(document, c.field, out, c.metric), c.result) << WideToUtf8(c.field);
    EXPECT_EQ(out, c.out) << WideToUtf8(c.field) << " metric " << c.metric;
  }
  std::wstring out;
  EXPECT_EQ(WeatherValue(L"", L"city", out, 0), 0);
  // Pressures beyond the 32-bit range stop at its ends; text that is no number reads as 0.
  const std::vector<std::pair<std::wstring_view, std::wstring_view>> pressures = {
      {L"swBaro=\"1e30\"", L"2147483647"}, {L"swBaro=\"-1e30\"", L"-2147483648"},
      {L"swBaro=\"1e999\"", L"0"}, {L"swBaro=\"high\"", L"0"}};
  for (const auto& [pressureDocument, millibar] : pressures) {
    EXPECT_EQ(WeatherValue(pressureDocument, L"barometer", out, 1), 1);
    EXPECT_EQ(out, millibar) << WideToUtf8(pressureDocument);
  }
}

TEST(WeatherValue, FahrenheitToCelsius) {
  const std::vector<std::pair<std::wstring_view, int>> cases = {
      {L"32", 0}, {L"33", 1}, {L"34", 1}, {L"35", 2}, {L"212", 100}, {L"-40", -40}, {L"n/a", -18},
  };
  for (const auto& [fahrenheit, celsius] : cases) {
    EXPECT_EQ(FahrenheitToCelsius(fahrenheit), celsius) << WideToUtf8(fahrenheit);
  }
}

// A list whose tokens 0..44 are "t0".."t44", with real dates and codes in their groups.
std::wstring FullList() {
  std::wstring list;
  for (int i = 0; i < 45; ++i) {
    std::wstring token = L"t" + std::to_wstring(i);
    if (i == 5) token = L"12/9/2003";
    if (i == 6) token = L"12/10/2003";
    if (i == 15) token = L"PC";
    if (i == 16) token = L"XX";
    if (i == 20) token = L"50";
    if (i == 40) token = L"33";
    list += token + (i < 44 ? L"|" : L"");
  }
  return L"swFore=\"" + list + L"\"";
}

TEST_F(WeatherReaderTest, ForecastTokensByDayAndField) {
  WriteFile("Brightleaf/forecasttext.txt", "SU,Sunny\nPC,Partly cloudy,ignored\nPC,Second\n");
  FixClock("2003-12-01T14:35:20");
  const std::wstring document = FullList();
  struct Case {
    int day;
    std::wstring_view field;
    int metric;
    std::wstring_view out;
  };
  const std::vector<Case> cases = {
      {2, L"high", 0, L"t21"},
      {1, L"high", 1, L"10"},
      {1, L"hi", 0, L"50"},                 // a leading part of "high"
      {1, L"low", 0, L"33"},
      {1, L"low", 1, L"1"},
      {3, L"icon", 0, L"t12"},
      {2, L"precipitation", 0, L"t26"},
      {1, L"prec", 0, L"t25"},
      {4, L"nighticon", 0, L"t33"},
      {1, L"nighttext", 0, L"Unknown Code: t35"},
      {1, L"text", 0, L"Partly cloudy"},    // the first line with the code wins
      {2, L"text", 0, L"Unknown Code: XX"},
      {3, L"anything", 0, L"t2"},           // no field matched: the first group
      {0, L"anything", 0, L"t0"},
      {-4, L"high", 0, L"PC"},              // base + day - 1 counts down too
      {-30, L"high", 0, L"t0"},             // 0 or less: the first token
      {1, L"date_M/dd/yyyy", 0, L"12/09/2003"},
      {1, L"date_ddd", 0, L"Tue"},
      {2, L"date_ddd", 0, L"Wed"},
      {3, L"date_ddd", 0, L""},             // "t7" is no date
      {100, L"low", 0, L""},                // past the list's end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Forecast(document, c.day, c.field, c.metric), c.out)
        << WideToUtf8(c.field) << " day " << c.day;
  }
  std::wstring out = L"junk";
  EXPECT_EQ(ForecastValue(Environment(), L"swTemp=\"3\"", 1, L"high", out, 0), 0);
  EXPECT_EQ(out, L"");
  EXPECT_EQ(ForecastValue(Environment(), L"", 1, L"high", out, 0), 0);
  // "text" answers 1 whatever the table says.
  EXPECT_EQ(ForecastValue(Environment(), document, 2, L"text", out, 0), 1);
}

// A list longer than its 500-character buffer is walked as far as the buffer reaches; a list
// ending in a line break ends there.
TEST_F(WeatherReaderTest, ListLimits) {
  std::wstring list = L"swFore=\"" + std::wstring(495, L'a') + L"|bbbbbbbbbb|c\"";
  EXPECT_EQ(Forecast(list, 2, L"other"), L"bbb");
  EXPECT_EQ(Forecast(list, 3, L"other"), L"");
  EXPECT_EQ(Forecast(L"swFore=\"a|b\nc|d\"", 3, L"other"), L"");
  EXPECT_EQ(Forecast(L"swFore=\"a,b|c\"", 3, L"other"), L"c");
  // Placeholders in data are not the skin's.
  EXPECT_EQ(Forecast(L"swFore=\"%var1%|b\"", 1, L"other"), L"%var1%");
}

TEST_F(WeatherReaderTest, TextTable) {
  std::wstring out;
  EXPECT_EQ(ForecastTextLookup(Environment(), L"SU", out), 0);  // no table file
  EXPECT_EQ(out, L"Unknown Code: SU");
  WriteFile("Brightleaf/forecasttext.txt", "su,lower\nSU,Sunny|bright\n\"T,S\",Thunder\n");
  EXPECT_EQ(ForecastTextLookup(Environment(), L"SU", out), 1);
  EXPECT_EQ(out, L"Sunny");
  EXPECT_EQ(ForecastTextLookup(Environment(), L"T,S", out), 1);
  EXPECT_EQ(out, L"Thunder");
}

}  // namespace
}  // namespace bl::testing
