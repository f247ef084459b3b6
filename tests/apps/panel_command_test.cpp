// brightleaf render and brightleaf today --headless, run as the program on the demo device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The texts a draw trace drew, in order.
std::vector<std::string> DrawnTexts(const std::string& trace) {
  std::vector<std::string> texts;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<std::string> text = DrawnText(line)) texts.push_back(*text);
  }
  return texts;
}

// The number after "key": in the first object of region `n` of a state dump.
int RegionField(const std::string& state, int n, const std::string& key) {
  std::size_t at = state.find("\"regions\":[");
  for (int i = 0; i <= n && at != std::string::npos; ++i) at = state.find("{\"state\"", at + 1);
  if (at == std::string::npos) return -1000;
  const std::size_t field = state.find("\"" + key + "\":", at);
  return field == std::string::npos ? -1000 : std::stoi(state.substr(field + key.size() + 3));
}

// The height a state dump starts with; -1 when it does not.
int StateHeight(const std::string& state) {
  const std::string start = "{\"height\":";
  return state.starts_with(start) ? std::stoi(state.substr(start.size())) : -1;
}

class PanelCommandTest : public AppTest {};

// On a machine that has never run the panel: the default device is made from the demo, the
// render writes its picture, trace and state, and the demo folder stays as it was.
TEST_F(PanelCommandTest, RenderOnAFreshMachine) {
  const auto demoBefore = FolderListing(kDemoFolder);
  const Outcome run = Brightleaf({"render", "--time", kDemoTime, "--out", "p.png", "--trace",
                                  "t.jsonl", "--state", "s.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(DefaultDevice() / "registry.db"));
  EXPECT_TRUE(fs::exists(DefaultDevice() / "Brightleaf" / "demo.skn"));
  EXPECT_EQ(FolderListing(kDemoFolder), demoBefore);

  // The picture is the item: the work area's width, the height the skin ends at.
  const std::string state = ReadText(At("s.json"));
  const int height = StateHeight(state);
  EXPECT_GT(height, 26);
  EXPECT_EQ(PngSize(At("p.png")), std::make_pair(240, height));
  const std::string trace = ReadText(At("t.jsonl"));
  EXPECT_THAT(trace, StartsWith("{\"op\":\"render\",\"mode\":0}\n"));
  const std::vector<std::string> texts = DrawnTexts(trace);
  EXPECT_THAT(texts, ::testing::Contains("Brightleaf demo"));
  EXPECT_THAT(texts, ::testing::Contains("14:00:00"));  // --time, in TZ's zone
  EXPECT_THAT(texts, ::testing::Contains("Tap here to refresh"));
  EXPECT_EQ(RegionField(state, 1, "stateCount"), 2);

  // A second render reuses the device.
  const auto deviceBefore = FolderListing(DefaultDevice() / "Brightleaf");
  ASSERT_EQ(Brightleaf({"render", "--time", kDemoTime, "--out", "q.png"}).status, 0);
  EXPECT_EQ(PngSize(At("q.png")), PngSize(At("p.png")));
  EXPECT_EQ(FolderListing(DefaultDevice() / "Brightleaf"), deviceBefore);
}

// fontconfig's answers are kept in the user's cache folder, privately, and a render that takes
// its faces from them draws what the render that asked fontconfig drew.
TEST_F(PanelCommandTest, KeptFontAnswersDrawTheSamePicture) {
  const std::vector<std::string> cache = {"XDG_CACHE_HOME=" + At("cache").string()};
  auto render = [&](const std::string& name) {
    const Outcome run = Finish(Start(kBrightleaf, {"render", "--time", kDemoTime, "--out", name + ".png",
                                                   "--trace", name + ".jsonl"}, "", cache));
    EXPECT_EQ(run.status, 0) << run.err;
  };
  render("asked");
  const fs::path answers = At("cache") / "brightleaf" / "font-answers";
  ASSERT_TRUE(fs::exists(answers));
  EXPECT_EQ(FileMode(answers), 0600u);
  EXPECT_EQ(FileMode(answers.parent_path()), 0700u);
  render("kept");
  EXPECT_EQ(ReadText(At("kept.png")), ReadText(At("asked.png")));
  EXPECT_EQ(ReadText(At("kept.jsonl")), ReadText(At("asked.jsonl")));
}

// A new device folder holding only its own skin and settings file renders that skin on the
// first try (its settings seed it, not the demo's); an edit of the settings file applies at
// the next start, and the values the panel wrote itself stay.
TEST_F(PanelCommandTest, OwnDeviceFolderFollowsItsSettingsFile) {
  const fs::path device = At("mine");
  fs::create_directories(device / "skins");
  Write("mine/skins/first.txt", "height,40\ntext,4,4,\"first skin\",l\n");
  Write("mine/skins/second.txt", "height,40\ntext,4,4,%greeting%,l\n");
  const auto settings = [&](const std::string& skin, const std::string& greeting) {
    Write("mine/mine.reg",
          "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf]\r\n"
          "\"BasePath\"=\"\\\\skins\"\r\n\"skin\"=\"" + skin + "\"\r\n\r\n"
          "[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf\\text]\r\n\"greeting\"=\"" +
          greeting + "\"\r\n");
  };
  settings("first.txt", "hello");
  const Outcome first = Brightleaf({"render", "--device", device.string(), "--time", kDemoTime,
                                    "--out", "p.png", "--trace", "t.jsonl"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_THAT(DrawnTexts(ReadText(At("t.jsonl"))), ::testing::ElementsAre("first skin"));

  // Something the panel keeps for itself, written between the starts.
  ASSERT_EQ(Brightleaf({"reg", "set", "HKCU\\SOFTWARE\\Quillon\\Brightleaf\\uptime", "total", "7",
                        "--dword", "--device", device.string()}).status, 0);
  settings("second.txt", "edited");
  const Outcome second = Brightleaf({"render", "--device", device.string(), "--time", kDemoTime,
                                     "--out", "p.png", "--trace", "t.jsonl"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(DrawnTexts(ReadText(At("t.jsonl"))), ::testing::ElementsAre("edited"));
  const Outcome kept = Brightleaf({"reg", "get", "HKCU\\SOFTWARE\\Quillon\\Brightleaf\\uptime",
                                   "total", "--device", device.string()});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(kept.out, ::testing::HasSubstr("7"));

  // A settings file that does not parse is named on standard error; the panel still runs.
  Write("mine/mine.reg", "REGEDIT4\r\n[HKCU\\X]\r\n\"a\"=dword:nope\r\n");
  const Outcome broken = Brightleaf({"render", "--device", device.string(), "--time", kDemoTime,
                                     "--out", "p.png", "--trace", "t.jsonl"});
  EXPECT_EQ(broken.status, 0) << broken.err;
  EXPECT_EQ(broken.err,
            "brightleaf: settings file not imported: mine.reg: line 3: a dword needs 1 to 8 hex digits\n");
  EXPECT_THAT(DrawnTexts(ReadText(At("t.jsonl"))), ::testing::ElementsAre("edited"));
}

TEST_F(PanelCommandTest, RenderTakesTheScreenSize) {
  const Outcome run =
      Brightleaf({"render", "--time", kDemoTime, "--screen", "320x240", "--out", "p.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PngSize(At("p.png")).first, 320);
}

// A script taps the blue next-state button of region 1: its state moves on in the state dump
// and the picture shows page 2.
TEST_F(PanelCommandTest, ScriptedTapChangesTheRegionsState) {
  Write("tap.script",
        "# before and after a tap on the blue button\n"
        "snapshot before.png\n"
        "state before.json\n"
        "tap 190 70\n"
        "snapshot after.png   # the picture of the last finished render\n"
        "state after.json\n"
        "trace after.jsonl\n");
  const Outcome run = Brightleaf({"today", "--headless", "--time", kDemoTime, "--script", "tap.script"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(RegionField(ReadText(At("before.json")), 1, "state"), 0);
  EXPECT_EQ(RegionField(ReadText(At("after.json")), 1, "state"), 1);
  EXPECT_EQ(RegionField(ReadText(At("after.json")), 1, "previousState"), 0);
  EXPECT_EQ(PngSize(At("after.png")), std::make_pair(240, StateHeight(ReadText(At("after.json")))));
  EXPECT_TRUE(ReadText(At("after.png")) != ReadText(At("before.png")));
  // The tap's render is a region update of region 1 alone.
  const std::string trace = ReadText(At("after.jsonl"));
  EXPECT_THAT(trace, StartsWith("{\"op\":\"render\",\"mode\":1}\n"));
  EXPECT_THAT(DrawnTexts(trace), ::testing::ElementsAre("Page 2: counter is 0",
                                                        "Tap the orange button to count"));

  // What the full render drew above region 1 (the title's sun) ends above the region's top,
  // so the region's own redraw never cuts it.
  const std::string region = ReadText(At("after.json"));
  const std::size_t rect = region.find("\"rect\":[", region.find("\"stateCount\":2"));
  ASSERT_NE(rect, std::string::npos);
  const int regionTop = std::stoi(region.substr(region.find(',', rect) + 1));
  ASSERT_GT(regionTop, 0);
  const Outcome full = Brightleaf({"render", "--time", kDemoTime, "--out", "p.png", "--trace", "t.jsonl"});
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string fullTrace = ReadText(At("t.jsonl"));
  const std::size_t sun = fullTrace.find("sun.png\",\"x\":");
  ASSERT_NE(sun, std::string::npos);
  const std::size_t y = fullTrace.find("\"y\":", sun);
  const std::size_t h = fullTrace.find("\"h\":", sun);
  EXPECT_LE(std::stoi(fullTrace.substr(y + 4)) + std::stoi(fullTrace.substr(h + 4)), regionTop);
}

// Waiting lets the timers run: region 2 redraws itself after 30 seconds of device time, and
// the manual clock moved by exactly that much. Before that the last render is the one the
// appointment query asked for, which drew the week's list.
TEST_F(PanelCommandTest, HeadlessWaitMovesTheClock) {
  Write("wait.script", "wait 29\ntrace early.jsonl\nwait 1.5\ntrace late.jsonl\n");
  const Outcome run = Brightleaf({"today", "--headless", "--time", kDemoTime, "--script", "wait.script"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> early = DrawnTexts(ReadText(At("early.jsonl")));
  EXPECT_THAT(early, ::testing::Contains("Today"));
  EXPECT_THAT(early, ::testing::Not(::testing::Contains("14:00:30")));
  EXPECT_THAT(DrawnTexts(ReadText(At("late.jsonl"))),
              ::testing::ElementsAre("Region 2, timed:", "14:00:30"));
}

// The external messages travel through the item's socket, as another process sends them.
TEST_F(PanelCommandTest, MessagesGoThroughTheSocket) {
  Write("messages.script",
        "message refresh-on\ntrace on.jsonl\nmessage refresh-off\ntrace off.jsonl\n"
        "message power-on\nstate power.json\n");
  const Outcome run =
      Brightleaf({"today", "--headless", "--time", kDemoTime, "--script", "messages.script"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(DrawnTexts(ReadText(At("on.jsonl"))), ::testing::Contains("Refreshing..."));
  EXPECT_THAT(DrawnTexts(ReadText(At("off.jsonl"))), ::testing::Contains("Tap here to refresh"));
  // The demo's power-on button adds one to the counter.
  EXPECT_THAT(ReadText(At("power.json")), HasSubstr("\"variables\":[0,1,"));
  // The item's block and socket are gone with it.
  EXPECT_FALSE(fs::exists(Runtime() / "brightleaf" / "BrightleafSharedMemory"));
}

// What a user typed wrong: one line naming the problem, exit status 2, nothing run.
TEST_F(PanelCommandTest, MistakesAreOneClearLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  Write("bad.script", "tap 1 2\n\n  # fine so far\nwait soon\n");
  const std::vector<Case> cases = {
      {{"today", "--headless", "--script", "bad.script"},
       "brightleaf: bad.script:4: wait: SECONDS must be a number from 0 to 1000000\n"},
      {{"today", "--headless", "--script", "missing.script"}, "missing.script"},
      {{"today", "--window", "--headless"}, "--window and --headless exclude each other"},
      {{"today", "--headless", "--time", "2004-06-21 14:00"}, "--time \"2004-06-21 14:00\""},
      {{"today", "--headless", "--screen", "240x20"}, "--screen \"240x20\""},
      {{"today", "--zoom", "9"}, "--zoom must be a whole number from 1 to 8"},
      {{"today", "--desktop", "--headless"}, "--desktop needs a window, not --headless"},
      {{"today", "--position", "10,10"}, "--position and --opacity need --desktop"},
      {{"today", "--desktop", "--position", "10"}, "--position \"10\" is not X,Y"},
      {{"today", "--desktop", "--position", "10,99999"}, "--position \"10,99999\" is not X,Y"},
      {{"today", "--desktop", "--opacity", "0"}, "--opacity must be a whole number from 1 to 100"},
      {{"today", "--bogus"}, "unknown option --bogus"},
      {{"today", "extra"}, "today takes no argument \"extra\""},
      {{"render"}, "render needs --out panel.png"},
      {{"render", "--out", "p.png", "--device", "no-such-folder"}, "no-such-folder"},
      {{"sing"}, "unknown command \"sing\""},
  };
  for (const Case& c : cases) {
    const Outcome run = Brightleaf(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments[0] << " " << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_FALSE(fs::exists(At("p.png")));
  // None of these made the default device.
  EXPECT_FALSE(fs::exists(DefaultDevice()));
}

// A render whose picture cannot be written fails with the reason, and leaves its trace and
// state unwritten: they are written only after the picture, which is compressed while the item
// stops.
TEST_F(PanelCommandTest, AnUnwritablePictureFailsTheRenderBeforeItsTraceAndState) {
  const Outcome run = Brightleaf({"render", "--time", kDemoTime, "--out", "no-such-folder/p.png", "--trace",
                                  "t.jsonl", "--state", "s.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("no-such-folder/p.png"));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(fs::exists(At("t.jsonl")));
  EXPECT_FALSE(fs::exists(At("s.json")));
}

// A script that fails while it runs names its line; what it did before stays done.
TEST_F(PanelCommandTest, AFailingCommandNamesItsLine) {
  Write("fail.script", "state first.json\nsnapshot no-such-folder/p.png\nstate never.json\n");
  const Outcome run = Brightleaf({"today", "--headless", "--script", "fail.script"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("brightleaf: fail.script:2: snapshot: "));
  EXPECT_TRUE(fs::exists(At("first.json")));
  EXPECT_FALSE(fs::exists(At("never.json")));
}

}  // namespace
}  // namespace bl::testing
