// brightleaf sheet on a demo device with fixed hardware figures: every frame is the panel's
// picture at its moment, with the moment below it, and the sheet is the same picture whatever
// the number of threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app_fixture.h"
#include "picture_file.h"
#include "platform/clock.h"
#include "sheet_command.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;

// The sheet's layout: a 6-pixel margin, frames the panel's size, an 18-pixel caption band.
constexpr int kMargin = 6;
constexpr int kCaption = 18;

struct Cell {
  int left, top;
};

Cell CellOf(int index, int columns, int frameWidth, int frameHeight) {
  return Cell{kMargin + (index % columns) * (frameWidth + kMargin),
              kMargin + (index / columns) * (frameHeight + kCaption + kMargin)};
}

// True when the part holds text: pixels much darker than the sheet's light background.
bool HasDarkPixels(const RgbPicture& part) {
  for (std::size_t i = 0; i < part.rgb.size(); i += 3) {
    if (part.rgb[i] < 100 && part.rgb[i + 1] < 100 && part.rgb[i + 2] < 100) return true;
  }
  return false;
}

class SheetCommandTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    device_ = MakePinnedDemoDevice(At("device"));
  }

  Outcome Sheet(std::vector<std::string> options) {
    options.insert(options.begin(), {"sheet", "--device", device_.string()});
    return Brightleaf(options);
  }

  // The panel's picture at one moment, as render makes it.
  RgbPicture RenderAt(const std::string& time) {
    const Outcome run = Brightleaf({"render", "--device", device_.string(), "--time", time, "--out", "frame.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadPicture(At("frame.png"));
  }

  // Checks each listed frame of the sheet against render at its moment, and that every
  // caption band carries text that differs from its neighbour's.
  void ExpectFrames(const RgbPicture& sheet, const std::vector<std::string>& times, int columns,
                    const std::vector<int>& checked) {
    const RgbPicture first = RenderAt(times[0]);
    ASSERT_GT(first.width, 0);
    const int rows = (static_cast<int>(times.size()) + columns - 1) / columns;
    ASSERT_EQ(sheet.width, columns * (first.width + kMargin) + kMargin);
    ASSERT_EQ(sheet.height, rows * (first.height + kCaption + kMargin) + kMargin);
    std::vector<RgbPicture> captions;
    std::vector<RgbPicture> frames;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const Cell cell = CellOf(static_cast<int>(i), columns, first.width, first.height);
      frames.push_back(sheet.Part(cell.left, cell.top, first.width, first.height));
      captions.push_back(sheet.Part(cell.left, cell.top + first.height, first.width, kCaption));
      EXPECT_TRUE(HasDarkPixels(captions.back())) << "no caption under " << times[i];
      if (i > 0) {
        EXPECT_NE(captions[i], captions[i - 1]) << times[i];
        EXPECT_NE(frames[i], frames[i - 1]) << times[i];
      }
    }
    for (int i : checked) EXPECT_TRUE(frames[i] == RenderAt(times[i])) << "frame " << times[i];
  }

  fs::path device_;
};

// A day in 3-hour steps: eight frames (clocks and render times move), the same picture from
// one thread and from many; the device's registry is left as it was.
TEST_F(SheetCommandTest, ADayInThreeHourSteps) {
  const Outcome before = Brightleaf({"reg", "export", "--device", device_.string()});
  ASSERT_EQ(before.status, 0) << before.err;
  const std::vector<std::string> range = {"--from", "2004-06-21T00:00:00", "--to", "2004-06-21T23:59:59",
                                          "--step", "3h"};
  std::vector<std::string> one = range;
  one.insert(one.end(), {"--jobs", "1", "--out", "one.png"});
  const Outcome single = Sheet(one);
  ASSERT_EQ(single.status, 0) << single.err;
  std::vector<std::string> many = range;
  many.insert(many.end(), {"--jobs", "8", "--out", "many.png"});
  ASSERT_EQ(Sheet(many).status, 0);
  std::vector<std::string> all = range;
  all.insert(all.end(), {"--out", "all.png"});
  ASSERT_EQ(Sheet(all).status, 0);
  EXPECT_EQ(ReadText(At("one.png")), ReadText(At("many.png")));
  EXPECT_EQ(ReadText(At("one.png")), ReadText(At("all.png")));

  // The sheets left the device's settings and statistics as they were.
  const Outcome after = Brightleaf({"reg", "export", "--device", device_.string()});
  EXPECT_TRUE(after.out == before.out) << "the registry changed";

  const RgbPicture sheet = ReadPicture(At("one.png"));
  std::vector<std::string> times;
  for (int hour = 0; hour < 24; hour += 3) times.push_back("2004-06-21T" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00");
  ExpectFrames(sheet, times, 3, {0, 3, 7});
}

// A year in 30-day steps at noon: thirteen frames whose sun times differ, at noon local time
// on both sides of the daylight-saving changes; four columns when asked.
TEST_F(SheetCommandTest, AYearInThirtyDaySteps) {
  const Outcome run = Sheet({"--from", "2004-01-01T12:00:00", "--to", "2004-12-31T12:00:00", "--step", "30d",
                             "--columns", "4", "--out", "year.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> times;
  std::tm day{};
  day.tm_year = 104;
  day.tm_mon = 0;
  day.tm_mday = 1;
  day.tm_hour = 12;
  for (int i = 0; i < 13; ++i) {
    std::tm t = day;
    t.tm_mday += 30 * i;
    t.tm_isdst = -1;
    timegm(&t);  // normalises the date
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT12:00:00", &t);
    times.push_back(text);
  }
  ExpectFrames(ReadPicture(At("year.png")), times, 4, {0, 4, 12});
}

TEST_F(SheetCommandTest, TimesListAndPictureOptions) {
  const Outcome run = Sheet({"--times", "2004-06-21T14:00:00,2004-12-21T14:00:00", "--grey", "1",
                             "--zoom", "2", "--rotate", "90", "--out", "ink.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PngFormat(At("ink.png")), std::make_pair(1, 0));
  const RgbPicture frame = RenderAt("2004-06-21T14:00:00");
  // Two columns, one row, turned: the height is the sheet's width.
  EXPECT_EQ(PngSize(At("ink.png")), std::make_pair(2 * (frame.height + kCaption + 2 * kMargin),
                                                   2 * (2 * (frame.width + kMargin) + kMargin)));
}

TEST_F(SheetCommandTest, MistakesAreOneClearLine) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  Write("writes.script", "tap 190 70\nsnapshot s.png\n");
  const std::vector<Case> cases = {
      {{"--times", "2004-06-21T14:00:00"}, "sheet needs --out sheet.png"},
      {{"--out", "s.png"}, "sheet needs --from T --to T --step DURATION, or --times"},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00", "--step", "3h"}, "--times excludes"},
      {{"--out", "s.png", "--from", "2004-06-21T00:00:00", "--step", "3h"}, "--from, --to and --step go together"},
      {{"--out", "s.png", "--from", "2004-06-21T00:00:00", "--to", "2004-06-22T00:00:00", "--step", "3m"},
       "--step \"3m\" is not a duration"},
      {{"--out", "s.png", "--from", "2004-06-22T00:00:00", "--to", "2004-06-21T00:00:00", "--step", "3h"},
       "--from is later than --to"},
      {{"--out", "s.png", "--from", "2004-06-21T00:00:00", "--to", "2004-06-22T00:00:00", "--step", "1min"},
       "more than 1000 moments"},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00,tomorrow"}, "--times: \"tomorrow\""},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00", "--columns", "0"}, "--columns must be"},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00", "--jobs", "65"}, "--jobs must be"},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00", "--grey", "3"}, "--grey must be"},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00,2004-06-21T15:00:00", "--screen", "4096x4096", "--zoom", "2"},
       "larger than 40 million pixels"},
      {{"--out", "s.png", "--times", "2004-06-21T14:00:00", "--script", "writes.script"},
       "writes.script:2: a sheet's script cannot write files"},
  };
  for (const Case& c : cases) {
    const Outcome run = Sheet(c.options);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_FALSE(fs::exists(At("s.png")));
}

// A script runs in every frame: after a tap on the blue button each frame shows page 2.
TEST_F(SheetCommandTest, ScriptRunsInEveryFrame) {
  Write("tap.script", "tap 190 70\n");
  ASSERT_EQ(Sheet({"--times", "2004-06-21T14:00:00,2004-06-21T15:00:00", "--out", "plain.png"}).status, 0);
  const Outcome run = Sheet({"--times", "2004-06-21T14:00:00,2004-06-21T15:00:00", "--script", "tap.script",
                             "--out", "tapped.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const RgbPicture plain = ReadPicture(At("plain.png"));
  const RgbPicture tapped = ReadPicture(At("tapped.png"));
  ASSERT_EQ(plain.width, tapped.width);
  // Region 1 (panel rows 26 to 92) differs in both frames; the title line does not.
  const RgbPicture frame = RenderAt("2004-06-21T14:00:00");
  for (int i = 0; i < 2; ++i) {
    const Cell cell = CellOf(i, 2, frame.width, frame.height);
    EXPECT_NE(plain.Part(cell.left, cell.top + 30, frame.width, 60), tapped.Part(cell.left, cell.top + 30, frame.width, 60));
    EXPECT_EQ(plain.Part(cell.left, cell.top, frame.width, 20), tapped.Part(cell.left, cell.top, frame.width, 20));
  }
}

// ---- Steps and moments, in the process's zone -------------------------------------------

class SheetMomentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(SheetMomentsTest, StepsAndCaptions) {
  struct StepCase {
    std::string text;
    std::int64_t seconds;
    int days;
    bool ok;
  };
  const std::vector<StepCase> steps = {
      {"30s", 30, 0, true},     {"15min", 900, 0, true}, {"3h", 10800, 0, true}, {"30d", 0, 30, true},
      {"100000d", 0, 100000, true}, {"100001d", 0, 0, false}, {"3m", 0, 0, false}, {"0h", 0, 0, false},
      {"h", 0, 0, false},       {"-3h", 0, 0, false},    {"3 h", 0, 0, false},   {"3H", 0, 0, false},
      {"1234567890s", 0, 0, false}, {"", 0, 0, false},
  };
  for (const StepCase& c : steps) {
    const std::optional<cli::SheetStep> step = cli::ParseSheetStep(c.text);
    ASSERT_EQ(step.has_value(), c.ok) << c.text;
    if (step) {
      EXPECT_EQ(step->seconds, c.seconds) << c.text;
      EXPECT_EQ(step->days, c.days) << c.text;
    }
  }

  struct MomentCase {
    std::string from, to, step;
    std::vector<std::wstring> captions;
  };
  const std::vector<MomentCase> moments = {
      // Hours are universal: across the spring change the local hour skips.
      {"2004-03-28T00:00:00", "2004-03-28T05:00:00", "2h",
       {L"2004-03-28 00:00", L"2004-03-28 03:00", L"2004-03-28 05:00"}},
      // Days are local: the same time of day on both sides of the change.
      {"2004-03-27T12:00:00", "2004-03-29T12:00:00", "1d",
       {L"2004-03-27 12:00", L"2004-03-28 12:00", L"2004-03-29 12:00"}},
      {"2004-10-30T12:00:30", "2004-10-31T12:00:30", "1d", {L"2004-10-30 12:00:30", L"2004-10-31 12:00:30"}},
      // The end is included when a step meets it, and one moment is a sheet too.
      {"2004-06-21T14:00:00", "2004-06-21T14:00:00", "3h", {L"2004-06-21 14:00"}},
      {"2004-06-21T14:00:00", "2004-06-21T16:59:59", "90min", {L"2004-06-21 14:00", L"2004-06-21 15:30"}},
  };
  for (const MomentCase& c : moments) {
    const Expected<std::vector<FILETIME>> got = cli::SheetMoments(
        *ParseLocalTimestamp(c.from), *ParseLocalTimestamp(c.to), *cli::ParseSheetStep(c.step));
    ASSERT_TRUE(got) << got.error();
    std::vector<std::wstring> captions;
    for (const FILETIME& moment : *got) captions.push_back(cli::MomentCaption(moment));
    EXPECT_EQ(captions, c.captions) << c.from << " " << c.step;
  }
}

}  // namespace
}  // namespace bl::testing
