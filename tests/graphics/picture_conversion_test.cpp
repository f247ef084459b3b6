// Picture conversions for output: grey levels of known colours, dithered gradients, quarter
// turns of a non-square picture, whole-pixel zoom, and grey PNG files read back.
#include "graphics/picture_conversion.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bl {
namespace {

Bitmap& Solid(HBITMAP& keep, int w, int h, COLORREF color) {
  keep = std::make_shared<Bitmap>(w, h, RowOrder::BottomUp, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) keep->SetPixel(x, y, color);
  return *keep;
}

// 256 columns from black to white, `rows` tall.
HBITMAP Gradient(int rows) {
  HBITMAP bitmap = std::make_shared<Bitmap>(256, rows, RowOrder::TopDown, false);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 256; ++x) bitmap->SetPixel(x, y, RGB(x, x, x));
  return bitmap;
}

int Level(const GreyPicture& picture, int x, int y) {
  return picture.levels[static_cast<std::size_t>(y) * picture.width + x];
}

// The mean grey (0 to 1) of columns [from, to) of a grey picture.
double MeanGrey(const GreyPicture& picture, int from, int to) {
  const double top = (1 << picture.bits) - 1;
  double sum = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = from; x < to; ++x) sum += Level(picture, x, y) / top;
  return sum / (static_cast<double>(to - from) * picture.height);
}

TEST(GreyLevels, KnownColoursByRec709Weights) {
  struct Case {
    COLORREF color;
    int bits;
    int level;
  };
  const std::vector<Case> cases = {
      {RGB(0, 0, 0), 8, 0},         {RGB(255, 255, 255), 8, 255}, {RGB(255, 0, 0), 8, 54},
      {RGB(0, 255, 0), 8, 182},     {RGB(0, 0, 255), 8, 18},      {RGB(255, 255, 0), 8, 237},
      {RGB(0, 255, 255), 8, 201},   {RGB(255, 0, 255), 8, 73},    {RGB(128, 128, 128), 8, 128},
      {RGB(40, 60, 110), 8, 59},    // 8.504 + 42.912 + 7.942 = 59.358
      {RGB(255, 255, 255), 1, 1},   {RGB(127, 127, 127), 1, 0},   {RGB(128, 128, 128), 1, 1},
      {RGB(85, 85, 85), 2, 1},      {RGB(170, 170, 170), 2, 2},   {RGB(0, 255, 0), 2, 2},
      {RGB(128, 128, 128), 4, 8},   {RGB(255, 0, 0), 4, 3},       {RGB(255, 255, 255), 4, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.color) + " at " + std::to_string(c.bits) + " bits");
    for (DitherMode dither : {DitherMode::None, DitherMode::Ordered, DitherMode::FloydSteinberg}) {
      // A colour that lies exactly on a level stays there under every dither; the others
      // are checked without one.
      const std::int32_t luma =
          LumaTenThousandths(static_cast<std::uint8_t>(GetBValue(c.color)), static_cast<std::uint8_t>(GetGValue(c.color)),
                             static_cast<std::uint8_t>(GetRValue(c.color)));
      const bool onLevel = luma == c.level * (2550000 / ((1 << c.bits) - 1));
      if (dither != DitherMode::None && !onLevel) continue;
      HBITMAP keep;
      const GreyPicture grey = ToGreyLevels(Solid(keep, 3, 2, c.color), c.bits, dither);
      ASSERT_EQ(grey.width, 3);
      ASSERT_EQ(grey.height, 2);
      EXPECT_EQ(grey.bits, c.bits);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Level(grey, x, y), c.level) << x << "," << y;
    }
  }
}

// On a gradient both dithers keep the mean grey of every band of 32 columns within 2 %;
// rounding alone loses the dark and light bands entirely.
TEST(GreyLevels, OneBitDitherKeepsTheMeanGrey) {
  const HBITMAP gradient = Gradient(64);
  struct Case {
    DitherMode dither;
    bool bandsKept;
  };
  const std::vector<Case> cases = {
      {DitherMode::None, false}, {DitherMode::Ordered, true}, {DitherMode::FloydSteinberg, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dither));
    const GreyPicture grey = ToGreyLevels(*gradient, 1, c.dither);
    EXPECT_NEAR(MeanGrey(grey, 0, 256), 0.5, 0.02);
    bool allKept = true;
    for (int band = 0; band < 256; band += 32) {
      const double wanted = (band + 15.5) / 255.0;
      const double got = MeanGrey(grey, band, band + 32);
      if (c.bandsKept) {
        EXPECT_NEAR(got, wanted, 0.02) << "band " << band;
      }
      allKept = allKept && std::abs(got - wanted) <= 0.02;
    }
    EXPECT_EQ(allKept, c.bandsKept);
    for (std::uint8_t level : grey.levels) ASSERT_LE(level, 1);
  }
}

// The ordered dither switches on exactly the share of an 8 × 8 block that the grey asks for,
// and two bits keep a gradient's mean too.
TEST(GreyLevels, OrderedBlocksAndTwoBitGradients) {
  for (int sixtyFourths : {1, 16, 31, 48, 63}) {
    // A grey of 255 * n / 64 is between levels; the block has n white pixels.
    const double grey = 255.0 * sixtyFourths / 64.0;
    const int value = static_cast<int>(grey + 0.5);
    HBITMAP keep;
    const GreyPicture picture = ToGreyLevels(Solid(keep, 8, 8, RGB(value, value, value)), 1, DitherMode::Ordered);
    int on = 0;
    for (std::uint8_t level : picture.levels) on += level;
    EXPECT_NEAR(on, value * 64 / 255.0, 1.0) << sixtyFourths;
  }
  for (DitherMode dither : {DitherMode::Ordered, DitherMode::FloydSteinberg}) {
    const GreyPicture grey = ToGreyLevels(*Gradient(32), 2, dither);
    for (int band = 0; band < 256; band += 64) {
      EXPECT_NEAR(MeanGrey(grey, band, band + 64), (band + 31.5) / 255.0, 0.02) << band;
    }
  }
}

TEST(PictureTurns, NonSquarePictureAtEachQuarter) {
  // 3 wide, 2 tall: the pixel at (x, y) is RGB(x, y, 7).
  Bitmap picture(3, 2, RowOrder::BottomUp, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) picture.SetPixel(x, y, RGB(x, y, 7));
  struct Case {
    int degrees;
    int width, height;
    // Where the source corners (0,0), (2,0) and (0,1) end up.
    POINT topLeft, topRight, bottomLeft;
  };
  const std::vector<Case> cases = {
      {0, 3, 2, {0, 0}, {2, 0}, {0, 1}},
      {90, 2, 3, {1, 0}, {1, 2}, {0, 0}},
      {180, 3, 2, {2, 1}, {0, 1}, {2, 0}},
      {270, 2, 3, {0, 2}, {0, 0}, {1, 2}},
      {45, 3, 2, {0, 0}, {2, 0}, {0, 1}},  // not a quarter turn: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const HBITMAP turned = RotatePicture(picture, c.degrees);
    ASSERT_EQ(turned->Width(), c.width);
    ASSERT_EQ(turned->Height(), c.height);
    EXPECT_EQ(turned->Pixel(c.topLeft.x, c.topLeft.y), RGB(0, 0, 7));
    EXPECT_EQ(turned->Pixel(c.topRight.x, c.topRight.y), RGB(2, 0, 7));
    EXPECT_EQ(turned->Pixel(c.bottomLeft.x, c.bottomLeft.y), RGB(0, 1, 7));
    // Four turns by the same quarter bring every pixel back.
    HBITMAP round = turned;
    for (int i = 0; i < 3; ++i) round = RotatePicture(*round, c.degrees);
    ASSERT_EQ(round->Width(), 3);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(round->Pixel(x, y), RGB(x, y, 7));
  }
}

TEST(PictureZoom, WholePixelBlocks) {
  Bitmap picture(2, 1, RowOrder::BottomUp, true);
  picture.SetPixel(0, 0, RGB(1, 2, 3));
  picture.SetPixel(1, 0, RGB(4, 5, 6));
  for (int zoom : {1, 3, 8}) {
    const HBITMAP zoomedPicture = ZoomPicture(picture, zoom);
    const Bitmap& zoomed = *zoomedPicture;
    ASSERT_EQ(zoomed.Width(), 2 * zoom);
    ASSERT_EQ(zoomed.Height(), zoom);
    for (int y = 0; y < zoom; ++y)
      for (int x = 0; x < 2 * zoom; ++x) {
        EXPECT_EQ(zoomed.Pixel(x, y), x < zoom ? RGB(1, 2, 3) : RGB(4, 5, 6)) << zoom << ": " << x << "," << y;
      }
  }
  EXPECT_EQ(ZoomPicture(picture, 9)->Width(), 2);  // out of range: a copy
  EXPECT_EQ(ZoomPicture(picture, 0)->Width(), 2);
}

TEST(GreyPng, LevelsOfEachDepthReadBack) {
  const std::filesystem::path folder = std::filesystem::path(BRIGHTLEAF_BINARY_DIR) / "grey_png_test";
  std::filesystem::create_directories(folder);
  for (int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(bits);
    // 11 wide, so that the packed rows end in a partial byte.
    GreyPicture picture;
    picture.width = 11;
    picture.height = 3;
    picture.bits = bits;
    const int top = (1 << bits) - 1;
    for (int i = 0; i < 33; ++i) picture.levels.push_back(static_cast<std::uint8_t>((i * 7) % (top + 1)));
    const std::filesystem::path path = folder / ("grey" + std::to_string(bits) + ".png");
    const PngWriteResult written = WriteGreyPng(picture, path);
    ASSERT_TRUE(written.ok) << written.error;

    // The header names the depth and the grey colour type.
    const std::string header = [&] {
      std::string bytes(26, '\0');
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file != nullptr) {
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
      }
      return bytes;
    }();
    ASSERT_EQ(header.size(), 26u);
    EXPECT_EQ(header[24], bits);
    EXPECT_EQ(header[25], 0);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, 11u);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(pixels[i], picture.levels[i] * 255 / top) << i;
  }
  GreyPicture short_;
  short_.width = 4;
  short_.height = 4;
  short_.bits = 1;
  short_.levels.assign(15, 0);
  EXPECT_FALSE(WriteGreyPng(short_, folder / "short.png").ok);
  short_.levels.assign(16, 0);
  short_.bits = 3;
  EXPECT_FALSE(WriteGreyPng(short_, folder / "odd.png").ok);
}

}  // namespace
}  // namespace bl
