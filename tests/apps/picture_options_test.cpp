// The picture options of render and of headless snapshots, on the demo device: zoomed,
// turned and grey pictures are the plain picture converted pixel for pixel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "picture_file.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;

// Runs the program's render and headless commands and judges them by the PNG files they leave
// behind. Render starts the program with a fixed device and clock, so two pictures of one test can
// differ only by their options, and hands back the pixels as RGB. That conversion hides how a file
// is stored, so PngFormat reads the depth and colour type from the file itself. The plain picture
// is the reference for the converted ones, and wrong options must fail without leaving a picture.
class PictureOptionsTest : public AppTest {
 protected:
  RgbPicture Render(const std::vector<std::string>& options, const std::string& name) {
    // Made once per test: a second fs::copy onto existing files would fail, as it is given no
    // overwrite option.
    if (device_.empty()) device_ = MakePinnedDemoDevice(At("device"));
    std::vector<std::string> arguments = {"render", "--device", device_.string(), "--time", kDemoTime, "--out", name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const Outcome run = Brightleaf(arguments);
    // ASSERT cannot be used in a function that returns a value, so a failed run goes on and
    // callers check the size.
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadPicture(At(name));
  }
  fs::path device_;
};

// The weights add up to 10000 and the 5000 rounds to nearest: pure red gives (542130 + 5000) /
// 10000 = 54, white gives 255.
int Luma(const std::uint8_t* rgb) { return (2126 * rgb[0] + 7152 * rgb[1] + 722 * rgb[2] + 5000) / 10000; }

TEST_F(PictureOptionsTest, ZoomTurnAndGreyConvertThePlainPicture) {
  const RgbPicture plain = Render({}, "plain.png");
  // An empty picture would let the loops below run zero times and pass.
  ASSERT_GT(plain.width, 0);
  EXPECT_EQ(PngFormat(At("plain.png")), std::make_pair(8, 2));

  // Zoom 3: each pixel a 3 × 3 block.
  const RgbPicture zoomed = Render({"--zoom", "3"}, "zoomed.png");
  // The sizes are asserted first because At does not check its bounds.
  ASSERT_EQ(zoomed.width, plain.width * 3);
  ASSERT_EQ(zoomed.height, plain.height * 3);
  bool blocks = true;
  for (int y = 0; y < zoomed.height && blocks; ++y)
    for (int x = 0; x < zoomed.width && blocks; ++x) {
      // Integer division finds the source pixel: (7, 4) comes from plain (2, 1).
      blocks = std::equal(zoomed.At(x, y), zoomed.At(x, y) + 3, plain.At(x / 3, y / 3));
    }
  EXPECT_TRUE(blocks);

  // A quarter turn clockwise: the plain picture's bottom-left corner is now the top-left.
  const RgbPicture turned = Render({"--rotate", "90"}, "turned.png");
  ASSERT_EQ(turned.width, plain.height);
  ASSERT_EQ(turned.height, plain.width);
  bool moved = true;
  for (int y = 0; y < turned.height && moved; ++y)
    for (int x = 0; x < turned.width && moved; ++x) {
      // For x = plain.height - 1 and y = 0 this reads plain (0, 0), so the old top-left corner
      // ends at the top right.
      moved = std::equal(turned.At(x, y), turned.At(x, y) + 3, plain.At(y, plain.height - 1 - x));
    }
  EXPECT_TRUE(moved);

  // Eight-bit grey: the Rec. 709 luma of every pixel, undithered.
  const RgbPicture grey = Render({"--grey", "8"}, "grey.png");
  // PNG colour type 0 is greyscale, 2 is RGB.
  EXPECT_EQ(PngFormat(At("grey.png")), std::make_pair(8, 0));
  ASSERT_EQ(grey.width, plain.width);
  int wrong = 0;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x) wrong += grey.At(x, y)[0] != Luma(plain.At(x, y));
  EXPECT_EQ(wrong, 0);

  // One bit, dithered by default, zoomed and turned: a 1-bit PNG of the turned size whose
  // mean grey is the plain picture's within 2 %.
  const RgbPicture ink = Render({"--grey", "1", "--zoom", "2", "--rotate", "270"}, "ink.png");
  EXPECT_EQ(PngFormat(At("ink.png")), std::make_pair(1, 0));
  ASSERT_EQ(ink.width, plain.height * 2);
  ASSERT_EQ(ink.height, plain.width * 2);
  double plainSum = 0;
  double inkSum = 0;
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x) plainSum += Luma(plain.At(x, y)) / 255.0;
  for (int y = 0; y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x) {
      ASSERT_TRUE(ink.At(x, y)[0] == 0 || ink.At(x, y)[0] == 255);
      inkSum += ink.At(x, y)[0] / 255.0;
    }
  // Means are compared, not sums, since zoom 2 gives four times as many pixels.
  EXPECT_NEAR(inkSum / (ink.width * ink.height), plainSum / (plain.width * plain.height), 0.02);

  for (const auto& [bits, dither] : std::vector<std::pair<std::string, std::string>>{
           {"2", "ordered"}, {"4", "none"}, {"1", "floyd-steinberg"}}) {
    Render({"--grey", bits, "--dither", dither}, "g.png");
    EXPECT_EQ(PngFormat(At("g.png")), std::make_pair(std::stoi(bits), 0)) << bits << " " << dither;
  }
}

// Headless snapshots take --zoom; a window session's snapshots stay at the panel's size.
TEST_F(PictureOptionsTest, HeadlessSnapshotsAreZoomed) {
  Write("snap.script", "snapshot snap.png\nstate snap.json\n");
  const Outcome run = Brightleaf({"today", "--headless", "--zoom", "2", "--time", kDemoTime, "--script", "snap.script"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string state = ReadText(At("snap.json"));
  // The prefix is ten characters long, so substr(10) starts at the height's digits, and stoi stops
  // after them.
  ASSERT_TRUE(state.starts_with("{\"height\":")) << state;
  EXPECT_EQ(PngSize(At("snap.png")), std::make_pair(480, 2 * std::stoi(state.substr(10))));
}

TEST_F(PictureOptionsTest, MistakesAreOneClearLine) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--zoom", "0"}, "--zoom must be a whole number from 1 to 8"},
      {{"--grey", "3"}, "--grey must be 1, 2, 4 or 8"},
      {{"--grey", "1", "--dither", "random"}, "--dither must be none, ordered or floyd-steinberg"},
      {{"--dither", "ordered"}, "--dither needs --grey BITS"},
      {{"--rotate", "45"}, "--rotate must be 0, 90, 180 or 270"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render", "--out", "p.png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome run = Brightleaf(arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_FALSE(fs::exists(At("p.png")));
  // No --device is given above, so this shows that the options are refused before the default
  // device is made.
  EXPECT_FALSE(fs::exists(DefaultDevice()));
}

}  // namespace
}  // namespace bl::testing
