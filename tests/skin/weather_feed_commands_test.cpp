// The weather and feed commands on sample buffer files: "load", the value and icon commands,
// "RSS", the weather "calcvar" operations and feed-link buttons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "render_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;

// Sample weather and feed documents are put in the buffer folder, and skins are rendered over them
// to check the text, icons, buttons and variables that result. The setup writes the documents and
// the configuration entries that "load" looks up by number; the commands after a "load" read from
// the document it chose. Some tests render one skin several times, changing only the clock or the
// online flag in between.
constexpr const char* kWeather =
    "swCity=\"Berlin\" swTemp=\"71\" swBaro=\"29.92\" swCIcon=\"28\" swConText=\"Cloudy\"\n"
    "swFore=\"t0|t1|t2|t3|t4|6/20/2004|6/21/2004|6/22/2004|6/23/2004|6/24/2004|"
    "30|32|../../registry|34|x.y|SU|PC|SU|SU|SU|77|78|79|80|81|10|20|30|40|50|"
    "31|33|35|37|39|N1|N2|N3|N4|N5|50|51|52|53|54\"\n";

// Item 1 has an escaped ampersand to decode and a web link; item 2 has a title long enough to wrap
// and a link that must not open online.
constexpr const char* kFeed =
    "<rss version=\"2.0\"><channel><title>News</title>\n"
    "<item><title>Rain &amp; wind</title><link>https://news.example/hi/1</link></item>\n"
    "<item><title>Second headline that is long enough to wrap twice</title>"
    "<link>file:///etc/passwd</link></item>\n"
    "</channel></rss>\n";

class WeatherFeedTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    WriteDeviceFile("buffer/city1.txt", kWeather);
    WriteDeviceFile("buffer/rss1.txt", kFeed);
    WriteDeviceFile("forecasttext.txt", "SU,Sunny\nPC,Partly cloudy\n");
    // The third field is the name that "[name]" shows, and the last one the unit: "c" converts the
    // document's values, "f" shows them as they are.
    SetConfig(L"city", L"1", L"60,GMXX0007,Berlin,c");
    SetConfig(L"city", L"2", L"60,USNY0996,New York,f");
    SetConfig(L"rss", L"1", L"30,https://news.example/rss.xml,Headlines,2");
    const fs::path icon = fs::path(BRIGHTLEAF_TEST_DATA) / "images" / "rgb.png";
    // One picture under three names is enough, because the tests tell icons apart by path.
    for (const char* name : {"28.png", "30.png", "31.png"}) {
      fs::create_directories(root_ / "skins" / "icons");
      fs::copy_file(icon, root_ / "skins" / "icons" / name, fs::copy_options::overwrite_existing);
    }
  }

  std::vector<std::string> ImagePaths() const {
    std::vector<std::string> paths;
    for (const std::string& line : Ops("image")) paths.push_back(TraceString(line, "path"));
    return paths;
  }
};

TEST_F(WeatherFeedTest, TodayAndForecastValues) {
  // Both cities get the same document, so any difference in their values comes from the configured
  // unit.
  WriteDeviceFile("buffer/city2.txt", kWeather);
  WriteSkin(
      "load,city,1\n"
      "text,0,0,[name],l\n"
      "today,temp,0,0,,\xC2\xB0" "C,l\n"
      "today,barometer,0,0,,,l\n"
      "today,sky,0,0,\"Sky: \",.,l\n"
      "today,nosuchfield,0,0,[,],l\n"
      "forecast,high,2,0,0,,,l\n"
      "forecast,text,1,0,0,,,l\n"
      "forecast,date_ddd,2,0,0,,,l\n"
      "load,city,2\n"
      "text,0,0,[name],l\n"
      "today,temp,0,0,,F,l\n"
      "forecast,low,1,0,0,,,l\n");
  FullRender();
  // For Berlin 71 °F becomes 21.7, shown as 22, and the high of day 2, 78 °F, becomes 25.6, shown
  // as 26. Each group in swFore holds five days, the first being day 1, so the low of day 1 is 50.
  // An unknown field still draws its prefix and suffix.
  EXPECT_THAT(Texts(), ElementsAre("Berlin", "22\xC2\xB0" "C", "1013", "Sky: Cloudy.", "[]", "26",
                                   "Sunny", "Mon", "New York", "71F", "50"));
}

// Icons are named by the document's numbers; a number that would leave the icon folder draws
// nothing.
TEST_F(WeatherFeedTest, WeatherIcons) {
  // Day 3 names "../../registry" and day 5 "x.y"; neither is a plain number, so three of the five
  // icon commands draw.
  WriteSkin(
      "options,weathericondir,icons,png\n"
      "load,city,1\n"
      "todayicon,10,20,t\n"
      "forecasticon,1,30,40,\n"
      "nightforecasticon,1,50,60,\n"
      "forecasticon,3,0,0,\n"
      "forecasticon,5,0,0,\n");
  FullRender();
  EXPECT_THAT(ImagePaths(), ElementsAre("\\skins\\icons\\28.png", "\\skins\\icons\\30.png",
                                        "\\skins\\icons\\31.png"));
  EXPECT_THAT(Ops("image")[0], ::testing::HasSubstr("\"x\":10,\"y\":20"));
}

// Without a "load" the commands find nothing: prefix and suffix only, no icons.
TEST_F(WeatherFeedTest, NothingLoaded) {
  WriteSkin(
      "today,temp,0,0,<,>,l\n"
      "todayicon,0,0,\n"
      "RSS,title,0,0,200,40,1,<,>,l\n"
      "RSS,title,0,0,200,40,1,,,var4\n"
      "calcvar,var1,firstvalidforecastday\n"
      "calcvar,var2,barometer\n");
  // A value other than 0 shows that the measuring command really writes its result.
  SetVar(4, 77);
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("<>", "<>"));
  EXPECT_TRUE(Ops("image").empty());
  // With no forecast at all the answer is one past the fifth day.
  EXPECT_EQ(Var(1), 6);
  EXPECT_EQ(Var(2), 0);
  EXPECT_EQ(Var(4), 0);  // nothing to measure
}

TEST_F(WeatherFeedTest, Headlines) {
  // A variable in the alignment field makes "RSS" store the height of the text there instead of
  // drawing it. The quotes keep the space at the end of the "1. " prefix.
  WriteSkin(
      "load,rss,1\n"
      "text,0,0,[name],l\n"
      "RSS,title,10,20,220,30,1,\"1. \",,l\n"
      "RSS,title,10,20,100,60,2,,,c\n"
      "RSS,title,10,20,100,60,2,,,var5\n"
      "RSS,title,10,20,100,60,3,,,var6\n");
  FullRender();
  const std::vector<std::string> texts = Texts();
  // Stops the test here if lines are missing, since the indexes below would run past the end.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Headlines");
  EXPECT_EQ(texts[1], "1. Rain & wind");
  EXPECT_GT(Var(5), 0);
  EXPECT_GT(Var(5), Var(6));  // the long title wraps; item 3 is empty
}

// Online, a feed link opens on the network (http and https only); offline, its cached page.
TEST_F(WeatherFeedTest, FeedLinkButtons) {
  SetConfig(L"", L"NewsHost", L"news.example");
  WriteSkin(
      "load,rss,1\n"
      "button,0,0,10,10,-1,12,1,\n"
      "button,0,10,10,10,-1,12,2,\n");
  state_->host.onlineMode = 1;
  FullRender();
  // The list runs opposite to the skin: the button for item 1 is at index 1 and the one for item 2
  // at index 0. The reference is used again after the second render.
  auto& buttons = Region(kOutsideRegion).buttons;
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1].type, 0);
  // The link in the feed has "/hi/" where the button gets "/low/".
  EXPECT_EQ(buttons.Parameter(buttons[1]), L"https://news.example/low/1");
  EXPECT_EQ(buttons[0].type, 0);
  EXPECT_EQ(buttons.Parameter(buttons[0]), L"");  // a file link is not opened

  state_->host.onlineMode = 0;
  FullRender();
  // Still two: a new render replaces the buttons of the last one instead of adding to them.
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons.Parameter(buttons[1]), L"\\skins\\buffer\\rss1.txt.1.html");
  EXPECT_EQ(buttons.Parameter(buttons[0]), L"\\skins\\buffer\\rss1.txt.2.html");
}

TEST_F(WeatherFeedTest, WeatherOperations) {
  WriteSkin(
      "load,city,1\n"
      "calcvar,var1,firstvalidforecastday\n"
      "calcvar,var2,barometer\n"
      "calcvar,var3,weatherupdatetimediff\n");
  // Before 6 o'clock yesterday's forecast still counts.
  struct Case {
    const char* now;
    int day;
  };
  // The document covers 20 to 24 June as days 1 to 5. At 05:30 on the 21st day 1 still counts, at
  // 07:00 day 2 is first, and on the 25th none is left, which gives 6.
  const std::vector<Case> cases = {
      {"2004-06-21T05:30:00", 1},
      {"2004-06-21T07:00:00", 2},
      {"2004-06-24T12:00:00", 5},
      {"2004-06-25T12:00:00", 6},
  };
  for (const Case& c : cases) {
    FixClock(c.now);
    FullRender();
    EXPECT_EQ(Var(1), c.day) << c.now;
    EXPECT_EQ(Var(2), 1013) << c.now;
  }
  // Minutes since the last download (the time file's).
  FixClock("2004-06-21T14:00:00");
  const auto then = ParseLocalTimestamp("2004-06-21T12:15:00");
  ASSERT_TRUE(then);
  // The time file holds the two halves of a FILETIME, high part first, one on each line. From
  // 12:15 to 14:00 is 105 minutes.
  std::ofstream(root_ / "skins" / "buffer" / "city1.txt.time")
      << then->dwHighDateTime << "\n" << then->dwLowDateTime << "\n";
  FullRender();
  EXPECT_EQ(Var(3), 105);
}

}  // namespace
}  // namespace bl::testing
