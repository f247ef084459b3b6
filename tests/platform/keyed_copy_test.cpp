// The colour-keyed copy against a pixel-by-pixel model of it, on random pictures whose rows
// mix runs of key pixels with single ones, at sizes that leave every remainder of the
// four-pixel groups, at positions that clip on every side, stretched and not.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "platform/gdi.h"

namespace bl {
namespace {

constexpr COLORREF kPalette[] = {RGB(0, 0, 0), RGB(255, 0, 255), RGB(255, 0, 254), RGB(0, 0, 1),
                                 RGB(12, 200, 7)};

// What the copy must do: destination pixel (x + i, y + j) of the w × h block takes source
// pixel (sx + i × sw / w, sy + j × sh / h) when both lie inside their bitmaps and the source
// pixel is not the key.
void ModelKeyedCopy(Bitmap& dst, int x, int y, int w, int h, const Bitmap& src, int sx, int sy, int sw,
                    int sh, COLORREF key) {
  key &= 0xFFFFFF;
  for (long long j = 0; j < h; ++j) {
    for (long long i = 0; i < w; ++i) {
      const long long srcX = sx + i * sw / w;
      const long long srcY = sy + j * sh / h;
      if (srcX < 0 || srcY < 0 || srcX >= src.Width() || srcY >= src.Height()) continue;
      const COLORREF color = src.Pixel(static_cast<int>(srcX), static_cast<int>(srcY));
      if (color != key) dst.SetPixel(static_cast<int>(x + i), static_cast<int>(y + j), color);
    }
  }
}

// A picture from the palette in which each pixel repeats its left neighbour most of the time.
HBITMAP RandomPicture(std::mt19937& random, int w, int h, RowOrder order) {
  auto bitmap = std::make_shared<Bitmap>(w, h, order, order == RowOrder::BottomUp);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kPalette)) - 1);
  std::bernoulli_distribution change(0.3);
  COLORREF color = kPalette[pick(random)];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (change(random)) color = kPalette[pick(random)];
      bitmap->SetPixel(x, y, color);
    }
  }
  return bitmap;
}

HBITMAP CopyOf(const Bitmap& bitmap) {
  auto copy = std::make_shared<Bitmap>(bitmap.Width(), bitmap.Height(), bitmap.Order(), bitmap.DeviceIndependent());
  std::copy(bitmap.Bits().begin(), bitmap.Bits().end(), copy->Bits().begin());
  return copy;
}

bool SamePixels(const Bitmap& a, const Bitmap& b) {
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

TEST(KeyedCopy, MatchesThePixelModelOnRandomPictures) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> side(1, 37);
  std::uniform_int_distribution<int> offset(-8, 40);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kPalette)) - 1);
  std::bernoulli_distribution coin(0.5);
  for (int trial = 0; trial < 600; ++trial) {
    const int srcW = side(random);
    const int srcH = side(random) % 9 + 1;
    const HBITMAP src = RandomPicture(random, srcW, srcH, coin(random) ? RowOrder::TopDown : RowOrder::BottomUp);
    const HBITMAP dst = RandomPicture(random, side(random), side(random) % 9 + 1, RowOrder::TopDown);
    const HBITMAP expected = CopyOf(*dst);

    const bool stretched = trial % 3 == 0;
    const int w = side(random);
    const int h = side(random) % 9 + 1;
    const int sw = stretched ? side(random) : w;
    const int sh = stretched ? side(random) % 9 + 1 : h;
    const int x = offset(random) % 12;
    const int y = offset(random) % 6;
    const int sx = offset(random) % 10;
    const int sy = offset(random) % 4;
    // Now and then a key with bits above the colour, which the copy ignores.
    const COLORREF key = kPalette[pick(random)] | (trial % 7 == 0 ? 0xFF000000u : 0u);
    SCOPED_TRACE("trial " + std::to_string(trial));

    auto dc = CreateMemoryDC(nullptr);
    SelectObject(*dc, dst);
    ASSERT_TRUE(TransparentBlt(*dc, x, y, w, h, *src, sx, sy, sw, sh, key));
    ModelKeyedCopy(*expected, x, y, w, h, *src, sx, sy, sw, sh, key);
    ASSERT_TRUE(SamePixels(*dst, *expected));
  }
}

TEST(KeyedCopy, WithinOneBitmapReadsThePictureAsItWasBefore) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 50; ++trial) {
    const HBITMAP bitmap = RandomPicture(random, 23, 7, RowOrder::TopDown);
    const HBITMAP before = CopyOf(*bitmap);
    const HBITMAP expected = CopyOf(*bitmap);
    const int dx = trial % 5 - 2;
    const int dy = trial % 3 - 1;
    SCOPED_TRACE("trial " + std::to_string(trial));

    auto dc = CreateMemoryDC(nullptr);
    SelectObject(*dc, bitmap);
    ASSERT_TRUE(TransparentBlt(*dc, dx, dy, 21, 6, *dc, 1, 1, 21, 6, RGB(0, 0, 0)));
    ModelKeyedCopy(*expected, dx, dy, 21, 6, *before, 1, 1, 21, 6, RGB(0, 0, 0));
    ASSERT_TRUE(SamePixels(*bitmap, *expected));
  }
}

}  // namespace
}  // namespace bl
