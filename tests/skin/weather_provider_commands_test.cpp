// The weather commands on documents the providers wrote: a render that may download loads
// each city through its provider from a loopback server, then "today", "forecast", the icon
// commands and the "calcvar" operations read what was written, for a metric and an imperial
// city, across a date change and a daylight-saving change of the location's zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/http_server.h"
#include "online/met_norway.h"
#include "online/open_meteo.h"
#include "online/weather_conditions.h"
#include "platform/net.h"
#include "render_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A connected machine on which the loopback address resolves.
class LoopbackNetwork final : public NetworkLayer {
 public:
  bool HasDefaultRoute() override { return true; }
  std::string ConfiguredProxy(std::string_view) override { return ""; }
  int ResolveHost(const std::string& host) override { return host == "127.0.0.1" ? 0 : -2; }
};

std::string Recorded(const std::string& name) {
  std::ifstream in(fs::path(BRIGHTLEAF_TEST_DATA) / "weather" / name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

constexpr const char* kSkin =
    "options,weathericondir,icons,png\n"
    "load,city,1\n"
    "text,0,0,[name],l\n"
    "today,temp,0,0,,\xC2\xB0,l\n"
    "today,sky,0,0,,,l\n"
    "today,barometer,0,0,,,l\n"
    "forecast,date_M/dd/yyyy,1,0,0,,,l\n"
    "forecast,high,1,0,0,,,l\n"
    "forecast,low,2,0,0,,,l\n"
    "forecast,text,2,0,0,,,l\n"
    "forecast,nighttext,2,0,0,,,l\n"
    "todayicon,0,0,\n"
    "forecasticon,2,0,0,\n"
    "nightforecasticon,2,0,0,\n"
    "calcvar,var1,firstvalidforecastday\n"
    "calcvar,var2,barometer\n";

class WeatherProviderRenderTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    state_->online.network = std::make_unique<LoopbackNetwork>();
    SetConfig(L"", L"WeatherProviderURL", server_.WideUrl(""));
    std::string table;
    for (const ConditionCode& code : ConditionCodes()) {
      table += WideToUtf8(code.code) + "," + WideToUtf8(code.words) + "\n";
    }
    WriteDeviceFile("forecasttext.txt", table);
    const fs::path icon = fs::path(BRIGHTLEAF_TEST_DATA) / "images" / "rgb.png";
    fs::create_directories(root_ / "skins" / "icons");
    for (const WmoConditionRow& row : WmoConditionTable()) {
      for (const int number : {row.condition->dayIcon, row.condition->nightIcon}) {
        fs::copy_file(icon, root_ / "skins" / "icons" / (std::to_string(number) + ".png"),
                      fs::copy_options::overwrite_existing);
      }
    }
    WriteSkin(kSkin);
  }

  // One full render with permission to download.
  void DownloadingRender() {
    trace_.Clear();
    RenderOrUpdate(*state_, target_.get(), background_.get(), 1, 0);
  }

  std::vector<std::string> ImagePaths() const {
    std::vector<std::string> paths;
    for (const std::string& line : Ops("image")) paths.push_back(TraceString(line, "path"));
    return paths;
  }

  LoopbackHttpServer server_;
};

// New York from Open-Meteo, imperial, with the device in Berlin already on the 22nd: the
// location's day 1 is the 21st, which before 6 o'clock still counts as current.
TEST_F(WeatherProviderRenderTest, OpenMeteoImperialAcrossADateChange) {
  FixClock("2004-06-22T01:30:00");
  SetConfig(L"city", L"1", L"60,40.7103;-73.9931,New York,f,open-meteo");
  server_.Answer(OpenMeteoRequestUrl("", {40.7103, -73.9931, ""}),
                 Ok(Recorded("open_meteo_new_york.json"), "application/json"));
  DownloadingRender();
  EXPECT_THAT(Texts(), ElementsAre("New York", "72\xC2\xB0", "Partly cloudy", "29.92",
                                   "6/21/2004", "80", "62", "Light rain", "Light rain"));
  EXPECT_THAT(ImagePaths(), ElementsAre("\\skins\\icons\\29.png", "\\skins\\icons\\11.png",
                                        "\\skins\\icons\\11.png"));
  EXPECT_EQ(Var(1), 1);
  EXPECT_EQ(Var(2), 29);  // whole inches of mercury for an imperial city
  // Later that morning the 21st has passed: day 2 is the first current one. The buffer is read
  // again (not due), unchanged.
  FixClock("2004-06-22T09:00:00");
  FullRender();
  EXPECT_EQ(Var(1), 2);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// Oslo from MET Norway, metric, the evening before daylight-saving time ends.
TEST_F(WeatherProviderRenderTest, MetNorwayMetricAcrossADaylightSavingChange) {
  FixClock("2026-10-24T20:00:00");
  SetConfig(L"city", L"1", L"60,59.9139;10.7522;Europe/Oslo,Oslo,c,met-norway");
  server_.Answer(MetNorwayRequestUrl("", {59.9139, 10.7522, ""}),
                 Ok(Recorded("met_norway_oslo.json"), "application/json"));
  DownloadingRender();
  EXPECT_THAT(Texts(), ElementsAre("Oslo", "7\xC2\xB0", "Partly cloudy", "1011",
                                   "10/24/2026", "7", "-10", "Rain", "Clear"));
  EXPECT_THAT(ImagePaths(), ElementsAre("\\skins\\icons\\29.png", "\\skins\\icons\\12.png",
                                        "\\skins\\icons\\31.png"));
  EXPECT_EQ(Var(1), 1);
  EXPECT_EQ(Var(2), 1011);
}

// Berlin from Open-Meteo, metric, through the root value: the next morning (after the change)
// day 2 is current and the document reads the same.
TEST_F(WeatherProviderRenderTest, OpenMeteoMetricThroughTheRootValue) {
  FixClock("2026-10-24T20:00:00");
  SetConfig(L"", L"WeatherProvider", L"open-meteo");
  SetConfig(L"city", L"1", L"60,52.52;13.41,Berlin,c");
  server_.Answer(OpenMeteoRequestUrl("", {52.52, 13.41, ""}),
                 Ok(Recorded("open_meteo_berlin.json"), "application/json"));
  DownloadingRender();
  const std::vector<std::string> evening = Texts();
  EXPECT_THAT(evening, ElementsAre("Berlin", "10\xC2\xB0", "Sunny", "1001", "10/24/2026", "15",
                                   "4", "Fog", "Fog"));
  EXPECT_EQ(Var(1), 1);
  FixClock("2026-10-25T09:00:00");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAreArray(evening));
  EXPECT_EQ(Var(1), 2);
}

}  // namespace
}  // namespace bl::testing
