/*
 * Draws small test pictures onto traced canvases and compares both the resulting pixels and the
 * trace records. Covered are plain images with colour replacement and keying, two-state buttons,
 * rotated needles and clock hands, image meters, gradients, skin image paths and rounded
 * rectangles. Canvases start in grey, a colour the pictures avoid, so the bounds of everything not
 * grey show exactly what was drawn. Pictures are found by path through the fixture's environment,
 * and a style structure says which colours are replaced or left out.
 */
#include "graphics/compositing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "image_test_fixtures.h"
#include "platform/text.h"

namespace bl {
namespace {

using testing::ImageDeviceTest;
using testing::kSystemColor6;
using testing::TracedCanvas;

constexpr COLORREF kGrey = RGB(50, 50, 50);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// The smallest rectangle holding every pixel of one colour; empty (0, 0, 0, 0) when none.
RECT BoundsOf(const TracedCanvas& canvas, COLORREF color) {
  const std::vector<POINT> pixels = canvas.PixelsOf(color);
  if (pixels.empty()) return RECT{};
  // Right and bottom are one past the last pixel, as in Windows rectangles, so a single pixel
  // gives a rectangle 1 wide and 1 high.
  RECT r{pixels[0].x, pixels[0].y, pixels[0].x + 1, pixels[0].y + 1};
  for (const POINT& p : pixels) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x + 1);
    r.bottom = std::max(r.bottom, p.y + 1);
  }
  return r;
}

std::string Describe(const RECT& r) {
  std::ostringstream text;
  text << '(' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << ')';
  return text.str();
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class CompositingTest : public ImageDeviceTest {
 protected:
  // Needles are drawn as skins draw them: black keyed out, nothing replaced.
  static DrawingStyle NeedleStyle() {
    DrawingStyle style = PlainStyle();
    style.useTransparency = 1;
    style.transparentColor = kBlack;
    return style;
  }
};

// ---- DrawImage and the style ---------------------------------------------------------------

TEST_F(CompositingTest, DrawImagePutsThePictureAtItsTopLeftCornerAndTracesIt) {
  // The picture is 3 × 2, so drawn at (4, 5) its ink ends before column 7 and row 7. The doubled
  // backslashes in the expected record are really there: the raw string keeps the JSON escaping.
  TracedCanvas target(10, 10, kGrey);
  ASSERT_EQ(DrawImage(*target.dc, env_, L"\\images\\image.bmp", 4, 5, PlainStyle()), 1);
  EXPECT_EQ(target.At(4, 5), RGB(255, 0, 0));
  EXPECT_EQ(target.At(6, 5), RGB(0, 0, 255));
  EXPECT_EQ(target.At(6, 6), kWhite);
  EXPECT_TRUE(SameRect(target.InkBounds(kGrey), RECT{4, 5, 7, 7})) << Describe(target.InkBounds(kGrey));
  EXPECT_EQ(target.Records("image"),
            std::vector<std::string>{R"({"op":"image","path":"\\images\\image.bmp","x":4,"y":5,"w":3,"h":2,"angle":0})"});
}

struct StyleCase {
  const char* name;
  int useReplacement;
  COLORREF replaceTo;
  int useTransparency;
  COLORREF transparentColor;
  COLORREF black;  // what the image's black pixel becomes on the grey target
};

TEST_F(CompositingTest, ReplacementComesBeforeTheColourKey) {
  const DrawingStyle defaults = DefaultStyle();
  // Ties the expected colours below to the fixture's store: the default replacement must come from
  // system colour 6, or the "default" case would test something else.
  ASSERT_EQ(defaults.replaceTo, kSystemColor6);
  const std::vector<StyleCase> cases = {
      // The options loader's style: black pixels are drawn in system colour 6.
      {"default", 1, defaults.replaceTo, 0, kBlack, kSystemColor6},
      {"plain", 0, defaults.replaceTo, 0, kBlack, kBlack},
      {"keyed", 0, defaults.replaceTo, 1, kBlack, kGrey},
      // Replaced pixels are keyed out when the key is the replacement colour.
      {"replaced then keyed", 1, kRed, 1, kRed, kGrey},
      {"replaced, other key", 1, kRed, 1, kBlack, kRed},
  };
  // Replacement runs first and the colour key is compared with its result. With red as both
  // replacement and key, black turns red and is then left out, so the grey shows. With a black key
  // nothing matches any more, since the black pixels are already red. White is neither replaced
  // nor keyed in any case.
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrawingStyle style = defaults;
    style.useReplacement = c.useReplacement;
    style.replaceTo = c.replaceTo;
    style.useTransparency = c.useTransparency;
    style.transparentColor = c.transparentColor;
    TracedCanvas target(4, 4, kGrey);
    ASSERT_EQ(DrawImage(*target.dc, env_, L"\\images\\black_white.bmp", 1, 1, style), 1);
    EXPECT_EQ(target.At(1, 1), c.black);
    EXPECT_EQ(target.At(2, 1), kWhite);
    EXPECT_EQ(target.At(2, 2), c.black);
    EXPECT_EQ(target.At(0, 0), kGrey);
  }
}

// PNG transparency is applied per pixel: the first pixel leaves the green background, the second
// mixes with it (green falls from 255 to 127 while red and blue rise to 128), and the third covers
// it completely.
TEST_F(CompositingTest, PngIsDrawnOverWhatWasThere) {
  TracedCanvas target(6, 2, RGB(0, 255, 0));
  ASSERT_EQ(DrawImage(*target.dc, env_, L"\\images\\rgba.png", 1, 0, DefaultStyle()), 1);
  EXPECT_EQ(target.At(1, 0), RGB(0, 255, 0));
  EXPECT_EQ(target.At(2, 0), RGB(128, 127, 128));
  EXPECT_EQ(target.At(3, 0), RGB(10, 20, 30));
}

TEST_F(CompositingTest, MissingImagesDrawNothing) {
  TracedCanvas target(8, 8, kGrey);
  // Filled with recognisable numbers to show that a failed button call leaves the caller's
  // rectangle alone, while the pressed bitmap has to come out null. A missing file is silent, and
  // DrawClockHands still returns 1 without its pictures.
  RECT buttonRect{1, 2, 3, 4};
  HBITMAP pressed;
  EXPECT_EQ(DrawImage(*target.dc, env_, L"\\images\\none.bmp", 0, 0, DefaultStyle()), 0);
  EXPECT_EQ(DrawRotatedImage(*target.dc, env_, L"\\images\\none.png", 4, 4, NeedleStyle(), 1, 30), 0);
  EXPECT_EQ(DrawImageButton(*target.dc, env_, L"\\images\\none.bmp", 0, 0, DefaultStyle(), 1, &buttonRect, &pressed), 0);
  EXPECT_EQ(DrawImageMeter(*target.dc, env_, L"\\images\\none.bmp", 0, 0, DefaultStyle(), 0.5, 8), 0);
  EXPECT_EQ(GradientColor(env_, L"\\images\\none.bmp", 0.5), 0u);
  EXPECT_EQ(DrawClockHands(*target.dc, env_, 4, 4, SYSTEMTIME{}, L"\\images\\none.bmp", L"\\images\\none.bmp",
                           NeedleStyle()),
            1);
  EXPECT_TRUE(SameRect(buttonRect, RECT{1, 2, 3, 4}));
  EXPECT_EQ(pressed, nullptr);
  EXPECT_EQ(target.InkBounds(kGrey).right, 0);
  EXPECT_TRUE(target.Records("image").empty());
  EXPECT_EQ(ErrorOutput(), "");
}

// Unlike a missing file, a damaged one is reported, with one error line and one message box. The
// draw call still returns 0 and leaves neither pixels nor an image record.
TEST_F(CompositingTest, TruncatedPngShowsTheErrorOnceAndDrawsNothing) {
  TracedCanvas target(20, 20, kGrey);
  EXPECT_EQ(DrawImage(*target.dc, env_, L"\\images\\truncated.png", 2, 2, DefaultStyle()), 0);
  EXPECT_EQ(ErrorOutput(), "ERROR: General Error\n");
  EXPECT_EQ(target.Records("messagebox").size(), 1u);
  EXPECT_TRUE(target.Records("image").empty());
  EXPECT_EQ(target.InkBounds(kGrey).right, 0);
}

// ---- Image buttons -------------------------------------------------------------------------

TEST_F(CompositingTest, ImageButtonDrawsTheLeftHalfAndHandsOutThePressedHalf) {
  // button.bmp: 40 × 20, left half (200, 0, 0), right half (0, 0, 200) with one magenta
  // pixel at (25, 5).
  TracedCanvas target(60, 30, kGrey);
  RECT buttonRect;
  HBITMAP pressed;
  ASSERT_EQ(DrawImageButton(*target.dc, env_, L"\\images\\button.bmp", 7, 3, PlainStyle(), 1, &buttonRect, &pressed), 1);
  // The button is as wide as one half of the picture: 40 / 2 = 20, so at x = 7 it reaches to 27.
  // The magenta pixel at column 25 lies at 25 − 20 = 5 in the pressed half.
  EXPECT_TRUE(SameRect(buttonRect, RECT{7, 3, 27, 23})) << Describe(buttonRect);
  EXPECT_TRUE(SameRect(target.InkBounds(kGrey), RECT{7, 3, 27, 23})) << Describe(target.InkBounds(kGrey));
  EXPECT_EQ(target.At(26, 22), RGB(200, 0, 0));
  ASSERT_NE(pressed, nullptr);
  EXPECT_EQ(pressed->Width(), 20);
  EXPECT_EQ(pressed->Height(), 20);
  EXPECT_EQ(pressed->Pixel(0, 0), RGB(0, 0, 200));
  EXPECT_EQ(pressed->Pixel(5, 5), kMagenta);
  // Only the half put on the canvas is traced; the pressed half is handed to the caller without a
  // record.
  EXPECT_EQ(target.Records("image").size(), 1u);
  EXPECT_NE(target.Records("image")[0].find(R"("w":20,"h":20)"), std::string::npos);
}

TEST_F(CompositingTest, TransparentImageButtonsPressedHalfLiesOverTheBackground) {
  TracedCanvas target(60, 30, kGrey);
  SetPixel(*target.dc, 7 + 5, 3 + 5, RGB(1, 2, 3));  // the background under the keyed pixel
  DrawingStyle style = PlainStyle();
  style.useTransparency = 1;
  style.transparentColor = kMagenta;
  RECT buttonRect;
  HBITMAP pressed;
  ASSERT_EQ(DrawImageButton(*target.dc, env_, L"\\images\\button.bmp", 7, 3, style, 1, &buttonRect, &pressed), 1);
  ASSERT_NE(pressed, nullptr);
  // The keyed pixel must show the background from before the button was drawn. The normal half
  // covers the same spot with (200, 0, 0), so a background copied after drawing it would give that
  // colour instead of (1, 2, 3).
  EXPECT_EQ(pressed->Pixel(5, 5), RGB(1, 2, 3));
  EXPECT_EQ(pressed->Pixel(6, 5), RGB(0, 0, 200));
  EXPECT_EQ(target.At(7, 3), RGB(200, 0, 0));
}

TEST_F(CompositingTest, ImageButtonWithOneFrameIsAPlainImage) {
  TracedCanvas target(60, 30, kGrey);
  RECT buttonRect{};
  HBITMAP pressed;
  // With the button argument 0 the whole 40-pixel picture is drawn, both halves side by side, and
  // neither the rectangle nor a pressed bitmap is filled in.
  ASSERT_EQ(DrawImageButton(*target.dc, env_, L"\\images\\button.bmp", 0, 0, PlainStyle(), 0, &buttonRect, &pressed), 1);
  EXPECT_EQ(target.At(30, 0), RGB(0, 0, 200));
  EXPECT_EQ(pressed, nullptr);
  EXPECT_TRUE(SameRect(buttonRect, RECT{}));
}

// ---- Rotation ------------------------------------------------------------------------------

TEST(RotationFactorsTest, CosineAndSineAreCutToTwoDecimals) {
  struct Case {
    int angle;
    double cosA;
    double sinA;
  };
  // The digits are cut, not rounded: cos 45° = 0.7071 gives 0.70 and cos 30° = 0.8660 gives 0.86,
  // where rounding would give 0.87. The 0.50 for sin 30° matters too, since a sine computed in
  // floating point can land a hair below 0.5 and a bare cut would make it 0.49.
  for (const Case& c : {Case{0, 1.0, 0.0}, Case{45, 0.70, 0.70}, Case{90, 0.0, 1.0}, Case{180, -1.0, 0.0},
                        Case{360, 1.0, 0.0}, Case{-90, 0.0, -1.0}, Case{30, 0.86, 0.50}}) {
    const RotationFactors f = RotationFactorsFor(c.angle);
    EXPECT_DOUBLE_EQ(f.cosA, c.cosA) << c.angle;
    EXPECT_DOUBLE_EQ(f.sinA, c.sinA) << c.angle;
  }
}

struct NeedleCase {
  int angle;
  RECT tip;    // the red tip's pixels
  RECT shaft;  // the white shaft's pixels
};

// The needle is 3 red and 17 white pixels long, with its lower end at the pivot. Pointing up, the
// shaft fills rows 22 to 38 and the tip rows 20 and 21, one red row being lost at the canvas edge;
// pointing right, all three red pixels survive. An angle of 270 must match −90.
TEST_F(CompositingTest, NeedlesTurnClockwiseAboutTheirBottomCentre) {
  // needle.bmp: 5 × 20, a one-pixel shaft in column 2, red in rows 0 to 2, white below.
  // Pivot (30, 40). The canvas loop leaves out the image row or column that turns onto the
  // canvas edge, so a tip may lose one pixel.
  const std::vector<NeedleCase> cases = {
      {0, RECT{29, 20, 30, 22}, RECT{29, 22, 30, 39}},     // up
      {90, RECT{47, 39, 50, 40}, RECT{30, 39, 47, 40}},    // right
      {180, RECT{29, 57, 30, 59}, RECT{29, 40, 30, 57}},   // down
      {-90, RECT{10, 39, 12, 40}, RECT{12, 39, 29, 40}},   // left
      {270, RECT{10, 39, 12, 40}, RECT{12, 39, 29, 40}},
  };
  for (const NeedleCase& c : cases) {
    SCOPED_TRACE(c.angle);
    TracedCanvas target(60, 60, kGrey);
    ASSERT_EQ(DrawRotatedImage(*target.dc, env_, L"\\images\\needle.bmp", 30, 40, NeedleStyle(), 1, c.angle), 1);
    EXPECT_TRUE(SameRect(BoundsOf(target, kRed), c.tip)) << Describe(BoundsOf(target, kRed));
    EXPECT_TRUE(SameRect(BoundsOf(target, kWhite), c.shaft)) << Describe(BoundsOf(target, kWhite));
    // Only the needle is drawn: the canvas corners are keyed out.
    EXPECT_EQ(target.PixelsOf(kBlack).size(), 0u);
  }
}

TEST_F(CompositingTest, RotationMovesTheCanvasAndTracesItsSizeAndAngle) {
  // The traced position is the canvas corner, not the pivot. The centre lies half the needle's
  // height above the pivot, at (30, 40 − 10), and the corner 11 pixels up and left of it: x = 30 −
  // 11 = 19, y = 30 − 11 = 19.
  TracedCanvas target(60, 60, kGrey);
  ASSERT_EQ(DrawRotatedImage(*target.dc, env_, L"\\images\\needle.bmp", 30, 40, NeedleStyle(), 1, 0), 1);
  // K = 20: a 22-pixel canvas (stride 24, 21 drawn) whose centre N = 11 is moved so that the
  // image's bottom-centre point is at the pivot.
  EXPECT_EQ(target.Records("image"),
            std::vector<std::string>{R"({"op":"image","path":"\\images\\needle.bmp","x":19,"y":19,"w":21,"h":22,"angle":0})"});
}

TEST_F(CompositingTest, AFullTurnDrawsWhatNoTurnDraws) {
  TracedCanvas none(60, 60, kGrey);
  TracedCanvas full(60, 60, kGrey);
  DrawRotatedImage(*none.dc, env_, L"\\images\\needle.bmp", 30, 40, NeedleStyle(), 1, 0);
  DrawRotatedImage(*full.dc, env_, L"\\images\\needle.bmp", 30, 40, NeedleStyle(), 1, 360);
  EXPECT_TRUE(none.SamePixels(full));
  // Two blank canvases would also be equal, so this makes sure the needle was drawn at all.
  EXPECT_NE(none.InkBounds(kGrey).right, 0);
}

TEST_F(CompositingTest, CanvasIsDrawnItsStrideMinusThreeWide) {
  // 10 × 18 gives K = 18, a side of 20 and a stride of 20: 17 drawn. 10 × 19 gives a side of
  // 21 and a stride of 24: 21 drawn.
  struct Case {
    const wchar_t* path;
    int drawnWidth;
    int side;
  };
  // In these cases the side is the image height plus 2, and the stride is the side rounded up to a
  // multiple of 4. The drawn width is therefore 20 − 3 = 17 for a side of 20, three columns short,
  // but 24 − 3 = 21 for a side of 21, the full canvas. The height is always the side.
  for (const Case& c : {Case{L"\\images\\side20.bmp", 17, 20}, Case{L"\\images\\side21.bmp", 21, 21}}) {
    SCOPED_TRACE(c.side);
    TracedCanvas target(60, 60, kGrey);
    // Opaque, so the whole drawn part of the canvas shows.
    ASSERT_EQ(DrawRotatedImage(*target.dc, env_, c.path, 30, 40, PlainStyle(), 1, 0), 1);
    const RECT ink = target.InkBounds(kGrey);
    EXPECT_EQ(ink.right - ink.left, c.drawnWidth) << Describe(ink);
    EXPECT_EQ(ink.bottom - ink.top, c.side) << Describe(ink);
    const std::string expected = "\"w\":" + std::to_string(c.drawnWidth) + ",\"h\":" + std::to_string(c.side);
    ASSERT_EQ(target.Records("image").size(), 1u);
    EXPECT_NE(target.Records("image")[0].find(expected), std::string::npos) << target.Records("image")[0];
  }
}

TEST_F(CompositingTest, ClockHandsPointAtTheHourAndTheMinute) {
  struct Case {
    int hour;
    int minute;
    int hourAngle;
    int minuteAngle;
  };
  // The hour hand moves 30° per hour plus half a degree per minute, cut to whole degrees: 23:59
  // gives 11 × 30 + 29.5 = 359.5, so 359, and 9:15 gives 277.5, so 277. The minute hand turns 6°
  // per minute: 59 × 6 = 354. Hours wrap at 12, so 12:30 gives 15.
  for (const Case& c : {Case{12, 30, 15, 180}, Case{23, 59, 359, 354}, Case{0, 0, 0, 0}, Case{9, 15, 277, 90}}) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
    TracedCanvas target(60, 60, kGrey);
    SYSTEMTIME time;
    time.wHour = static_cast<std::uint16_t>(c.hour);
    time.wMinute = static_cast<std::uint16_t>(c.minute);
    ASSERT_EQ(DrawClockHands(*target.dc, env_, 30, 30, time, L"\\images\\side20.bmp", L"\\images\\needle.bmp",
                             NeedleStyle()),
              1);
    const std::vector<std::string> images = target.Records("image");
    ASSERT_EQ(images.size(), 2u);
    // The hour hand first, the minute hand over it.
    EXPECT_NE(images[0].find("side20.bmp"), std::string::npos);
    // The closing brace in the search text ends the number, so an expected 15 cannot match a
    // longer angle such as 150.
    EXPECT_NE(images[0].find("\"angle\":" + std::to_string(c.hourAngle) + "}"), std::string::npos) << images[0];
    EXPECT_NE(images[1].find("needle.bmp"), std::string::npos);
    EXPECT_NE(images[1].find("\"angle\":" + std::to_string(c.minuteAngle) + "}"), std::string::npos) << images[1];
  }
}

// ---- Image meters and gradients ------------------------------------------------------------

TEST_F(CompositingTest, ImageMeterShowsTheFrameTheValueSelects) {
  // strip.bmp and strip.png: 200 × 2, ten frames of 20 pixels, frame k in (10 + 20k, 100,
  // 200); the PNG's pixels are half transparent, which the shell's loader does not apply.
  struct Case {
    double value;
    int frame;
  };
  // The frame is the value times the 10 frames, cut to a whole number: 0.55 gives 5 and 0.999
  // gives 9. A value of 1.0 would give 10, one past the end, so it is held at frame 9, as is 3.0;
  // NaN selects frame 0.
  for (const char* file : {"strip.bmp", "strip.png"}) {
    const std::wstring path = L"\\images\\" + Utf8ToWide(file);
    for (const Case& c : {Case{0.0, 0}, Case{0.55, 5}, Case{0.999, 9}, Case{1.0, 9}, Case{3.0, 9},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
      SCOPED_TRACE(std::string(file) + " at " + std::to_string(c.value));
      TracedCanvas target(40, 6, kGrey);
      ASSERT_EQ(DrawImageMeter(*target.dc, env_, path, 3, 2, DefaultStyle(), c.value, 10), 1);
      const COLORREF frame = RGB(10 + 20 * c.frame, 100, 200);
      EXPECT_EQ(target.At(3, 2), frame);
      // The last pixel of the frame, 3 + 20 − 1 = 22 across and 2 + 2 − 1 = 3 down, so a
      // neighbouring frame showing through at the edge would be noticed.
      EXPECT_EQ(target.At(22, 3), frame);
      EXPECT_TRUE(SameRect(target.InkBounds(kGrey), RECT{3, 2, 23, 4})) << Describe(target.InkBounds(kGrey));
      EXPECT_EQ(target.Records("image"),
                std::vector<std::string>{R"({"op":"image","path":"\\images\\)" + std::string(file) +
                                         R"(","x":3,"y":2,"w":20,"h":2,"angle":0})"});
    }
  }
}

// A frame needs at least one whole pixel column: 200 / 201 is 0 in whole numbers, so 201 frames
// are refused just like zero or negative counts.
TEST_F(CompositingTest, ImageMeterWithoutAWholeFrameDrawsNothing) {
  TracedCanvas target(40, 6, kGrey);
  for (int frames : {0, -3, 201}) {
    EXPECT_EQ(DrawImageMeter(*target.dc, env_, L"\\images\\strip.bmp", 0, 0, DefaultStyle(), 0.5, frames), 0) << frames;
  }
  EXPECT_EQ(target.InkBounds(kGrey).right, 0);
}

TEST_F(CompositingTest, GradientColorReadsTheTopRowAtTheFraction) {
  // gradient.bmp and gradient.png: 10 × 1, pixel x in (25x, 0, 255 − 25x).
  struct Case {
    double fraction;
    int x;
  };
  // The fraction is scaled by the width minus 1, unlike the meter's frame choice: 0.55 × 9 = 4.95
  // reads pixel 4 and 0.999 × 9 = 8.99 reads pixel 8, so the last pixel is reached only at 1.0.
  // Fractions outside 0 to 1 are held at the ends, and NaN reads pixel 0.
  for (const Case& c : {Case{0.0, 0}, Case{0.55, 4}, Case{0.999, 8}, Case{1.0, 9}, Case{7.0, 9}, Case{-2.0, 0},
                        Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(GradientColor(env_, L"\\images\\gradient.bmp", c.fraction), RGB(25 * c.x, 0, 255 - 25 * c.x))
        << c.fraction;
    // The same colours from a PNG whose pixels are all clear: its alpha is not applied.
    EXPECT_EQ(GradientColor(env_, L"\\images\\gradient.png", c.fraction), RGB(25 * c.x, 0, 255 - 25 * c.x))
        << "png at " << c.fraction;
  }
}

// ---- Rounded rectangles --------------------------------------------------------------------

// One image path for every caller: base, image folder and name joined by backslashes; a path
// that does not fit the 200-character buffer names nothing instead of a cut, different file.
TEST(SkinImagePathTest, JoinsWithinTheOneLimit) {
  const std::wstring base(100, L'b');
  struct Case {
    std::wstring base, folder, name, expected;
  };
  // The longest accepted path has 199 characters, here 100 + 1 + 1 + 1 + 96, because the
  // 200-character buffer also has to hold the closing zero. One more character gives an empty
  // path.
  const Case cases[] = {
      {L"\\skins", L"images", L"a.png", L"\\skins\\images\\a.png"},
      {L"\\skins", L"", L"a.png", L"\\skins\\\\a.png"},  // no folder: a doubled backslash
      {base, L"f", std::wstring(96, L'n'), base + L"\\f\\" + std::wstring(96, L'n')},  // 199
      {base, L"f", std::wstring(97, L'n'), L""},                                       // 200
      {base, std::wstring(300, L'f'), L"a.png", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.size());
    EXPECT_EQ(SkinImagePath(c.base, c.folder, c.name), c.expected);
  }
}

TEST_F(CompositingTest, RoundRectCornersFollowTheHeight) {
  struct Case {
    int height;
    const wchar_t* color;
    int hollow;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {6, L"255_0_0", 0, R"({"op":"roundrect","rect":[2,3,22,9],"ellipse":[4,4],"pen":"ff0000","penWidth":1,"brush":"ff0000"})"},
      {7, L"255_0_0", 0, R"({"op":"roundrect","rect":[2,3,22,10],"ellipse":[6,6],"pen":"ff0000","penWidth":1,"brush":"ff0000"})"},
      {7, L"0_128_255", 1, R"({"op":"roundrect","rect":[2,3,22,10],"ellipse":[6,6],"pen":"0080ff","penWidth":1,"brush":null})"},
      {7, L"-1_6_-1", 0, R"({"op":"roundrect","rect":[2,3,22,10],"ellipse":[6,6],"pen":"0a141e","penWidth":1,"brush":"0a141e"})"},
  };
  // The rectangle's right and bottom are position plus size: 2 + 20 = 22 and 3 + 7 = 10. One row
  // more, from 6 to 7, widens the corner ellipse from 4 to 6. A hollow shape keeps its pen but has
  // no brush, and a colour text with negative red is looked up as a system colour in the registry.
  for (const Case& c : cases) {
    TracedCanvas target(30, 20, kGrey);
    // Remembered before the call, since drawing selects its own pen and brush and has to put these
    // back before they are released.
    const HPEN pen = GetCurrentPen(*target.dc);
    const HBRUSH brush = GetCurrentBrush(*target.dc);
    EXPECT_EQ(DrawRoundRect(*target.dc, env_, config_.registry, testing::BasePathOf(config_), L"images", 2, 3, 20, c.height, c.color, c.hollow, DefaultStyle()), 1);
    EXPECT_EQ(target.Records("roundrect"), std::vector<std::string>{c.expected});
    // The context's own pen and brush are back.
    EXPECT_EQ(GetCurrentPen(*target.dc), pen);
    EXPECT_EQ(GetCurrentBrush(*target.dc), brush);
  }
}

TEST_F(CompositingTest, RoundRectImageIsClippedToTheRoundedShape) {
  // clip.bmp is 12 × 12 of (0, 200, 0): clipped, it must cover exactly the pixels a filled
  // rounded rectangle of that colour covers.
  DrawingStyle style = DefaultStyle();
  // Key and replacement are set to colours that do not occur in the picture, so the style changes
  // no pixel and the comparison depends on the clipping alone.
  style.transparentColor = kMagenta;
  style.replaceFrom = RGB(1, 2, 3);
  TracedCanvas clipped(20, 20, kGrey);
  TracedCanvas shape(20, 20, kGrey);
  // The same colour argument can name a picture: a text starting with "image_" is drawn as the
  // file named after that prefix, clip.bmp here, while "0_200_0" is read as a colour.
  ASSERT_EQ(DrawRoundRect(*clipped.dc, env_, config_.registry, testing::BasePathOf(config_), L"images", 4, 5, 12, 12, L"image_clip.bmp", 0, style), 1);
  ASSERT_EQ(DrawRoundRect(*shape.dc, env_, config_.registry, testing::BasePathOf(config_), L"images", 4, 5, 12, 12, L"0_200_0", 0, style), 1);
  EXPECT_TRUE(clipped.SamePixels(shape));
  EXPECT_EQ(clipped.At(4, 5), kGrey);    // a cut corner
  EXPECT_EQ(clipped.At(10, 10), RGB(0, 200, 0));
  // The image path: base path "", "\", the image directory, "\", the name.
  EXPECT_EQ(clipped.Records("image"),
            std::vector<std::string>{R"({"op":"image","path":"\\images\\clip.bmp","x":4,"y":5,"w":12,"h":12,"angle":0})"});

  // A picture that cannot be found leaves the canvas untouched, with no filled shape in its place,
  // yet the call still returns 1.
  TracedCanvas missing(20, 20, kGrey);
  EXPECT_EQ(DrawRoundRect(*missing.dc, env_, config_.registry, testing::BasePathOf(config_), L"images", 4, 5, 12, 12, L"image_none.bmp", 0, style), 1);
  EXPECT_EQ(missing.InkBounds(kGrey).right, 0);
}

}  // namespace
}  // namespace bl
