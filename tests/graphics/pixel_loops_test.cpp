// The compositor's pixel loops against pixel-by-pixel models written from their formulas, on
// random pictures: the load-time alpha blend of RGB and RGBA files, and rotation with every
// combination of replacement and colour key, at sizes, angles and positions that clip.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "graphics/compositing.h"
#include "image_test_fixtures.h"
#include "platform/png_write.h"

namespace bl {
namespace {

using testing::ImageDeviceTest;

constexpr COLORREF kPalette[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(200, 30, 40), RGB(0, 0, 1)};

// A picture as top-down rows of colours.
struct Picture {
  int w = 0;
  int h = 0;
  std::vector<COLORREF> pixels;
  std::vector<std::uint8_t> alpha;  // empty for an opaque picture
  COLORREF At(int x, int y) const { return pixels[static_cast<std::size_t>(y * w + x)]; }
};

Picture RandomPicture(std::mt19937& random, int w, int h, bool withAlpha) {
  Picture picture{w, h, {}, {}};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kPalette)) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::bernoulli_distribution change(0.3);
  COLORREF color = kPalette[0];
  for (int i = 0; i < w * h; ++i) {
    if (change(random)) color = withAlpha ? RGB(byte(random), byte(random), byte(random)) : kPalette[pick(random)];
    picture.pixels.push_back(color);
    if (withAlpha) {
      const int roll = byte(random);
      picture.alpha.push_back(static_cast<std::uint8_t>(roll < 80 ? 0 : roll < 160 ? 255 : byte(random)));
    }
  }
  return picture;
}

// An 8-bit RGB or RGBA file of the picture.
void WritePicture(const Picture& picture, const std::filesystem::path& path) {
  const bool withAlpha = !picture.alpha.empty();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.w), static_cast<png_uint_32>(picture.h), 8,
               withAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row;
  for (int y = 0; y < picture.h; ++y) {
    row.clear();
    for (int x = 0; x < picture.w; ++x) {
      const COLORREF c = picture.At(x, y);
      row.insert(row.end(), {static_cast<png_byte>(GetRValue(c)), static_cast<png_byte>(GetGValue(c)),
                             static_cast<png_byte>(GetBValue(c))});
      if (withAlpha) row.push_back(picture.alpha[static_cast<std::size_t>(y * picture.w + x)]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The target's pixels as a picture.
Picture PixelsOf(const Bitmap& bitmap) {
  Picture picture{bitmap.Width(), bitmap.Height(), {}, {}};
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) picture.pixels.push_back(bitmap.Pixel(x, y));
  return picture;
}

bool Inside(const Picture& picture, long long x, long long y) {
  return x >= 0 && y >= 0 && x < picture.w && y < picture.h;
}

// Source over background at alpha a, divided by 255 with rounding.
int Blended(int source, int background, int a) {
  const int t = source * a + background * (255 - a) + 128;
  return (t + (t >> 8)) >> 8;
}

// DrawImage of a file with the plain style: every pixel that lands on the target is the
// picture's pixel blended over the pixel that was there.
Picture ModelPlainDraw(Picture target, const Picture& image, int x, int y) {
  for (int iy = 0; iy < image.h; ++iy) {
    for (int ix = 0; ix < image.w; ++ix) {
      if (!Inside(target, x + ix, y + iy)) continue;
      COLORREF& out = target.pixels[static_cast<std::size_t>((y + iy) * target.w + x + ix)];
      const COLORREF in = image.At(ix, iy);
      const int a = image.alpha.empty() ? 255 : image.alpha[static_cast<std::size_t>(iy * image.w + ix)];
      out = RGB(Blended(GetRValue(in), GetRValue(out), a), Blended(GetGValue(in), GetGValue(out), a),
                Blended(GetBValue(in), GetBValue(out), a));
    }
  }
  return target;
}

// A w × h block of `from` at (x, y) onto `to`, skipping `from`'s pixels of the key (none
// skipped when key is null); pixels outside `to` are dropped.
void ModelCopy(Picture& to, const Picture& from, int x, int y, int w, int h, const COLORREF* key) {
  for (int j = 0; j < h && j < from.h; ++j) {
    for (int i = 0; i < w && i < from.w; ++i) {
      const COLORREF c = from.At(i, j);
      if (key != nullptr && c == (*key & 0xFFFFFF)) continue;
      if (Inside(to, x + i, y + j)) to.pixels[static_cast<std::size_t>((y + j) * to.w + x + i)] = c;
    }
  }
}

// DrawRotatedImage of an opaque picture, step by step from the compositor's formulas.
Picture ModelRotatedDraw(Picture target, const Picture& image, int x, int y, const DrawingStyle& style, int angle) {
  const int w = image.w;
  const int h = image.h;
  // Rotation 1 to 3: factors, centre, canvas, canvas centre.
  const RotationFactors f = RotationFactorsFor(angle);
  const int cx = static_cast<int>(static_cast<float>(w - 1) * 0.5f);
  const int cy = static_cast<int>(static_cast<float>(h) * 0.5f);
  const int K = std::max(w - 1, h);
  const int side = K + 2;
  const int N = static_cast<int>(side * 0.5);
  Picture canvas{side, side, std::vector<COLORREF>(static_cast<std::size_t>(side * side), style.transparentColor & 0xFFFFFF), {}};
  // Rotation 5: the drawing position.
  x = x + static_cast<int>((h - cy) * f.sinA) - N;
  y = y - static_cast<int>((h - cy) * f.cosA) - N;
  // Rotation 6: each canvas pixel turned back onto the image.
  for (int Y = 1; Y <= K - 1; ++Y) {
    for (int X = 1; X <= K; ++X) {
      const int i = X + 1;
      const int j = Y + 1;
      const int sx = static_cast<int>(cx + (i - N) * f.cosA + (j - N) * f.sinA);
      const int sy = static_cast<int>(cy + (j - N) * f.cosA - (i - N) * f.sinA);
      if (sx >= 0 && sx <= w - 1 && sy >= 0 && sy <= h - 1)
        canvas.pixels[static_cast<std::size_t>(Y * side + X)] = image.At(sx, sy);
    }
  }
  // Rotation 7: the canvas is drawn its stride minus 3 wide.
  const int drawnW = (side + 3) / 4 * 4 - 3;
  // Replacement, then the colour key or a plain copy.
  Picture working = canvas;
  if (style.useReplacement == 1) {
    std::fill(working.pixels.begin(), working.pixels.end(), style.replaceTo & 0xFFFFFF);
    ModelCopy(working, canvas, 0, 0, drawnW, side, &style.replaceFrom);
  }
  ModelCopy(target, working, x, y, drawnW, side, style.useTransparency == 1 ? &style.transparentColor : nullptr);
  return target;
}

class PixelLoopsTest : public ImageDeviceTest {
 protected:
  // A 48 × 40 target with a random background.
  static void FillTarget(testing::TracedCanvas& target, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < target.bitmap->Height(); ++y)
      for (int x = 0; x < target.bitmap->Width(); ++x)
        target.bitmap->SetPixel(x, y, RGB(byte(random), byte(random), byte(random)));
  }
};

TEST_F(PixelLoopsTest, LoadTimeBlendMatchesItsFormulaOnRandomPictures) {
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> side(1, 29);
  std::uniform_int_distribution<int> position(-12, 44);
  for (int trial = 0; trial < 120; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Picture image = RandomPicture(random, side(random), side(random), trial % 2 == 0);
    WritePicture(image, root_ / "images" / "random.png");
    testing::TracedCanvas target(48, 40, RGB(0, 0, 0));
    FillTarget(target, random);
    const Picture before = PixelsOf(*target.bitmap);
    const int x = position(random);
    const int y = position(random);

    ASSERT_EQ(DrawImage(*target.dc, env_, L"\\images\\random.png", x, y, PlainStyle()), 1);
    const Picture expected = ModelPlainDraw(before, image, x, y);
    ASSERT_TRUE(PixelsOf(*target.bitmap).pixels == expected.pixels);
  }
}

TEST_F(PixelLoopsTest, RotationMatchesItsFormulasOnRandomPictures) {
  std::mt19937 random(4321);
  std::uniform_int_distribution<int> side(1, 33);
  std::uniform_int_distribution<int> position(-10, 58);
  std::uniform_int_distribution<int> angle(-400, 400);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kPalette)) - 1);
  for (int trial = 0; trial < 160; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Picture image = RandomPicture(random, side(random), side(random), false);
    WritePicture(image, root_ / "images" / "random.png");
    testing::TracedCanvas target(48, 40, RGB(0, 0, 0));
    FillTarget(target, random);
    const Picture before = PixelsOf(*target.bitmap);
    DrawingStyle style;
    style.transparentColor = kPalette[pick(random)];
    style.replaceFrom = kPalette[pick(random)];
    style.replaceTo = kPalette[pick(random)];
    style.useTransparency = trial % 2;
    style.useReplacement = trial / 2 % 2;
    const int x = position(random);
    const int y = position(random);
    const int a = trial % 8 == 0 ? 90 * (trial / 8 % 5) : angle(random);

    ASSERT_EQ(DrawRotatedImage(*target.dc, env_, L"\\images\\random.png", x, y, style, 1, a), 1);
    const Picture expected = ModelRotatedDraw(before, image, x, y, style, a);
    ASSERT_TRUE(PixelsOf(*target.bitmap).pixels == expected.pixels) << "angle " << a << ", image " << image.w
                                                                      << " x " << image.h;
  }
}

}  // namespace
}  // namespace bl
