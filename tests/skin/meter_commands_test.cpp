// The meter commands and the battery meters, through one-line skins and the draw trace:
// needle angles, image-strip frames, bar widths and gradient colours.
#include "skin/meter_commands.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "device_render_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using MeterTest = DeviceRenderTest;

// The needle turns by start + f × (end − start) with f = (v − min) / (max − min + 1), limited
// to the end and then to the start, truncated toward zero.
TEST_F(MeterTest, AnalogMeterAngles) {
  struct Case {
    const char* arguments;  // value, needle, min, max, start, end
    std::vector<long long> angles;
  };
  const Case cases[] = {
      {"50,needle.bmp,0,100,-90,90", {0}},     // −90 + 50/101 × 180 = −0.89, truncated to 0
      {"0,needle.bmp,0,100,-90,90", {-90}},
      {"100,needle.bmp,0,100,-90,90", {88}},   // the limit stays short of the end: 88.2
      {"150,needle.bmp,0,100,-90,90", {90}},   // beyond the bounds: the end
      {"-50,needle.bmp,0,100,-90,90", {-90}},  // below them: the start
      {"5,needle.bmp,0,9,0,360", {180}},
      {"5,needle.bmp,0,10,90,-90", {90}},      // end before start: limited to the start
      {"5,needle.bmp,5,4,-90,90", {}},         // divisor 0: nothing
      {"50,missing.bmp,0,100,-90,90", {}},     // no image: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    state_->skin.style.useTransparency = 0;
    state_->skin.style.useReplacement = 0;
    SampleAndRender(std::string("analogmeter,120,100,") + c.arguments + "\n");
    EXPECT_EQ(ImageAngles(), c.angles);
  }
}

// Needles switch the colour key and the replacement on, and they stay on.
TEST_F(MeterTest, NeedlesLeaveKeyAndReplacementOn) {
  state_->skin.style.useTransparency = 0;
  state_->skin.style.useReplacement = 0;
  SampleAndRender("analogmeter,120,100,50,needle.bmp,0,100,-90,90\n");
  EXPECT_EQ(state_->skin.style.useTransparency, 1);
  EXPECT_EQ(state_->skin.style.useReplacement, 1);
}

// The pivot is (x, y) plus the offset: the needle lands where it does without an offset.
TEST_F(MeterTest, AnalogMeterPivotFollowsTheOffset) {
  SampleAndRender("// no offset\nanalogmeter,110,100,0,needle.bmp,0,100,0,90\n");
  const std::vector<std::string> plain = Ops("image");
  SampleAndRender("offset,10,20\nanalogmeter,100,80,0,needle.bmp,0,100,0,90\n");
  const std::vector<std::string> moved = Ops("image");
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], plain[0]);
}

// f selects one of the strip's 8 pictures; the image flags apply to it.
TEST_F(MeterTest, ImageMeterFrames) {
  struct Case {
    const char* arguments;  // value, strip, flags, min, max
    int frame;              // -1: nothing drawn
  };
  const Case cases[] = {
      {"99,strip.bmp,,0,99", 7},    // 99/100 of the strip: the last picture
      {"0,strip.bmp,,0,99", 0},
      {"50,strip.bmp,,0,99", 4},    // 0.5 × 80 / 10
      {"12,strip.bmp,,0,99", 0},    // 0.12 × 8 = 0.96
      {"13,strip.bmp,,0,99", 1},
      {"500,strip.bmp,,0,99", 7},   // beyond the bounds: still the last picture
      {"1,strip.bmp,,1,0", -1},     // divisor 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    SampleAndRender(std::string("imagemeter,30,40,") + c.arguments + "\n");
    const std::vector<std::string> images = Ops("image");
    if (c.frame < 0) {
      EXPECT_THAT(images, IsEmpty());
      continue;
    }
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(TraceNumber(images[0], "w"), 10);
    EXPECT_EQ(GetPixel(*target_, 35, 41), StripColor(c.frame));
  }
  // Flags "t" and "r" were set by the line itself.
  SampleAndRender("imagemeter,30,40,0,strip.bmp,tr,0,99\n");
  EXPECT_EQ(state_->skin.style.useTransparency, 1);
  EXPECT_EQ(state_->skin.style.useReplacement, 1);
  SampleAndRender("imagemeter,30,40,0,strip.bmp,,0,99\n");
  EXPECT_EQ(state_->skin.style.useTransparency, 0);
  EXPECT_EQ(state_->skin.style.useReplacement, 0);
}

// Width trunc(f × length), never more than the length; a negative width and a divisor of 0
// draw nothing.
TEST_F(MeterTest, BarMeterWidths) {
  struct Case {
    const char* arguments;  // length, height, colour, value, min, max
    long long width;        // -1: nothing drawn
  };
  const Case cases[] = {
      {"101,8,255_0_0,100,0,100", 100},  // 100/101 × 101
      {"100,8,255_0_0,100,0,100", 99},
      {"100,8,255_0_0,50,0,99", 50},
      {"100,8,255_0_0,150,0,100", 100},  // limited to the length
      {"100,8,255_0_0,0,0,100", 0},
      {"100,8,255_0_0,-10,0,100", -1},   // below min: a negative width
      {"100,8,255_0_0,3,4,3", -1},       // divisor 0
      {"-100,8,255_0_0,50,0,99", -1},    // a negative length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    SampleAndRender(std::string("offset,5,6\nbarmeter,10,20,") + c.arguments + "\n");
    const auto rects = RoundRects();
    if (c.width < 0) {
      EXPECT_THAT(rects, IsEmpty());
      continue;
    }
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_THAT(rects[0], ElementsAre(15, 26, 15 + c.width, 34));
    EXPECT_EQ(TraceString(Ops("roundrect")[0], "brush"), "ff0000");
  }
}

// A "gradient_" colour is the gradient image's pixel at trunc(10 × g) − 1 with
// g = (v − min) / (max − min); a gradient without a divisor draws nothing.
TEST_F(MeterTest, BarMeterGradientColours) {
  struct Case {
    const char* arguments;  // value, min, max
    int pixel;              // -1: nothing drawn
  };
  const Case cases[] = {
      {"42,0,100", 3},
      {"100,0,100", 9},
      {"0,0,100", 0},
      {"250,0,100", 9},
      {"7,7,7", -1},  // the bar's own mapping works (divisor 1), the gradient's does not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    SampleAndRender(std::string("barmeter,0,0,100,6,gradient_gradient.bmp,") + c.arguments + "\n");
    const std::vector<std::string> rects = Ops("roundrect");
    if (c.pixel < 0) {
      EXPECT_THAT(rects, IsEmpty());
      continue;
    }
    ASSERT_EQ(rects.size(), 1u);
    const COLORREF expected = GradientPixel(c.pixel);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", GetRValue(expected), GetGValue(expected),
                  GetBValue(expected));
    EXPECT_EQ(TraceString(rects[0], "brush"), hex);
  }
}

// The hands at the local time: 14:25 puts the hour hand at (25/60 + 2) / 12 × 360 = 72.5 and
// the minute hand at 150; the minute hand is drawn over the hour hand.
TEST_F(MeterTest, AnalogClockShowsTheLocalTime) {
  FixClock("2004-06-21T14:25:00");
  SampleAndRender("analogclock,120,100,hour.bmp,minute.bmp\n");
  EXPECT_THAT(ImageAngles(), ElementsAre(72, 150));
  const std::vector<std::string> images = Ops("image");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NE(TraceString(images[0], "path").find("hour.bmp"), std::string::npos);
  EXPECT_EQ(state_->skin.style.useTransparency, 1);
}

// The battery needle at percent × 0.01 × 180 − 90, at most 90; the bar at percent × 0.01 of
// its length, at most the length.
TEST_F(MeterTest, BatteryMeters) {
  struct Case {
    int percent;
    long long angle;
    long long width;  // of a bar 200 long
  };
  const Case cases[] = {
      {0, -90, 0}, {50, 0, 100}, {75, 45, 150}, {100, 90, 200},
      {255, 90, 200},  // unknown: 369 limited to 90, and the bar limited to its length
      {33, -30, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    WriteDeviceIni("[power]\nBatteryLifePercent=" + std::to_string(c.percent) + "\n");
    SampleAndRender("battery,analog,120,100,needle.bmp\nbattery,bar,10,150,200,6,0_255_0\n");
    EXPECT_THAT(ImageAngles(), ElementsAre(c.angle));
    const auto rects = RoundRects();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0][2] - rects[0][0], c.width);
  }
}

// The battery bar's gradient is taken at percent × 0.01.
TEST_F(MeterTest, BatteryBarGradient) {
  WriteDeviceIni("[power]\nBatteryLifePercent=42\n");
  SampleAndRender("battery,bar,0,0,100,6,gradient_gradient.bmp\n");
  const std::vector<std::string> rects = Ops("roundrect");
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(TraceString(rects[0], "brush"), "4b00b4");  // pixel 3: RGB(75, 0, 180)
}

TEST(MeterFractionTest, MappingsAndTheirDivisors) {
  EXPECT_DOUBLE_EQ(*MeterFraction(100, 0, 100), 100.0 / 101.0);
  EXPECT_FALSE(MeterFraction(3, 5, 4).has_value());
  EXPECT_DOUBLE_EQ(*GradientFraction(25, 0, 100), 0.25);
  EXPECT_FALSE(GradientFraction(3, 5, 5).has_value());
  EXPECT_EQ(TruncateWhole(-0.89), 0);
  EXPECT_EQ(TruncateWhole(88.2), 88);
  EXPECT_EQ(TruncateWhole(1e30), 2147483647);
  EXPECT_EQ(TruncateWhole(-1e30), -2147483647 - 1);
  EXPECT_EQ(TruncateWhole(std::nan("")), 0);
}

}  // namespace
}  // namespace bl::testing
