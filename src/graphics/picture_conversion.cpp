#include "graphics/picture_conversion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace bl {
namespace {

// The luma's full scale: white in ten-thousandths of a level.
constexpr std::int64_t kFullScale = 2550000;

// The 8 × 8 Bayer matrix: the order in which an even grey switches its pixels on.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

const std::uint8_t* PixelAt(const Bitmap& picture, int x, int y) {
  return picture.Row(y) + static_cast<std::size_t>(x) * 3;
}

std::int32_t LumaAt(const Bitmap& picture, int x, int y) {
  const std::uint8_t* p = PixelAt(picture, x, y);
  return LumaTenThousandths(p[0], p[1], p[2]);
}

// The level of pixel (x, y), inside the picture.
std::uint8_t& LevelAt(GreyPicture& out, int x, int y) {
  return out.levels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)];
}

// The nearest level to a luma (halves round up), clamped to 0 .. top.
int NearestLevel(std::int64_t luma, int top) {
  const std::int64_t level = (2 * luma * top + kFullScale) / (2 * kFullScale);
  if (luma < 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(level, top));
}

void QuantiseNearest(const Bitmap& picture, GreyPicture& out, int top) {
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      LevelAt(out, x, y) = static_cast<std::uint8_t>(NearestLevel(LumaAt(picture, x, y), top));
    }
  }
}

// A pixel between levels k and k + 1 takes k + 1 when its remainder passes the threshold of
// its matrix cell, (cell + 1/2) / 64: over any 8 × 8 block the share of pixels taking the
// upper level is the remainder itself.
void QuantiseOrdered(const Bitmap& picture, GreyPicture& out, int top) {
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const std::int64_t scaled = static_cast<std::int64_t>(LumaAt(picture, x, y)) * top;
      const std::int64_t level = scaled / kFullScale;
      const std::int64_t remainder = scaled % kFullScale;
      const bool up = remainder * 128 > (2 * kBayer[y % 8][x % 8] + 1) * kFullScale;
      LevelAt(out, x, y) = static_cast<std::uint8_t>(std::min<std::int64_t>(level + (up ? 1 : 0), top));
    }
  }
}

// Errors are kept in two rows with a spare cell at each end, so that the neighbours of the
// first and last pixels need no bounds test. The four shares add up to the whole error.
void QuantiseFloydSteinberg(const Bitmap& picture, GreyPicture& out, int top) {
  const std::int64_t step = kFullScale / top;  // exact for 1, 3, 15 and 255
  const std::size_t cells = static_cast<std::size_t>(out.width) + 2;
  std::vector<std::int64_t> current(cells, 0);
  std::vector<std::int64_t> next(cells, 0);
  for (int y = 0; y < out.height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    for (int x = 0; x < out.width; ++x) {
      const std::size_t c = static_cast<std::size_t>(x) + 1;
      const std::int64_t wanted = LumaAt(picture, x, y) + current[c];
      const int level = NearestLevel(wanted, top);
      LevelAt(out, x, y) = static_cast<std::uint8_t>(level);
      const std::int64_t error = wanted - level * step;
      const std::int64_t right = error * 7 / 16;
      const std::int64_t belowLeft = error * 3 / 16;
      const std::int64_t below = error * 5 / 16;
      current[c + 1] += right;
      next[c - 1] += belowLeft;
      next[c] += below;
      next[c + 1] += error - right - belowLeft - below;
    }
    current.swap(next);
  }
}

}  // namespace

std::optional<DitherMode> ParseDitherMode(std::string_view text) {
  if (text == "none") return DitherMode::None;
  if (text == "ordered") return DitherMode::Ordered;
  if (text == "floyd-steinberg") return DitherMode::FloydSteinberg;
  return std::nullopt;
}

HBITMAP ZoomPicture(const Bitmap& picture, int zoom) {
  if (zoom < 1 || zoom > kLargestPictureZoom) zoom = 1;
  const HBITMAP zoomed =
      std::make_shared<Bitmap>(picture.Width() * zoom, picture.Height() * zoom, RowOrder::TopDown, false);
  Bitmap& out = *zoomed;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* source = picture.Row(y);
    std::uint8_t* first = out.Row(y * zoom);
    for (int x = 0; x < picture.Width(); ++x) {
      for (int k = 0; k < zoom; ++k) {
        std::memcpy(first + static_cast<std::size_t>(x * zoom + k) * 3, source + static_cast<std::size_t>(x) * 3, 3);
      }
    }
    // The other rows of the block are copies of the first.
    for (int k = 1; k < zoom; ++k) {
      std::memcpy(out.Row(y * zoom + k), first, static_cast<std::size_t>(out.Width()) * 3);
    }
  }
  return zoomed;
}

HBITMAP RotatePicture(const Bitmap& picture, int degrees) {
  const int w = picture.Width();
  const int h = picture.Height();
  const bool quarter = degrees == 90 || degrees == 270;
  const HBITMAP turned = std::make_shared<Bitmap>(quarter ? h : w, quarter ? w : h, RowOrder::TopDown, false);
  Bitmap& out = *turned;
  for (int y = 0; y < out.Height(); ++y) {
    std::uint8_t* row = out.Row(y);
    for (int x = 0; x < out.Width(); ++x) {
      // The source pixel that a clockwise turn brings to (x, y).
      int sx = x;
      int sy = y;
      if (degrees == 90) {
        sx = y;
        sy = h - 1 - x;
      } else if (degrees == 180) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      } else if (degrees == 270) {
        sx = w - 1 - y;
        sy = x;
      }
      std::memcpy(row + static_cast<std::size_t>(x) * 3, PixelAt(picture, sx, sy), 3);
    }
  }
  return turned;
}

GreyPicture ToGreyLevels(const Bitmap& picture, int bits, DitherMode dither) {
  GreyPicture out;
  out.bits = bits == 1 || bits == 2 || bits == 4 ? bits : 8;
  out.width = std::max(picture.Width(), 0);
  out.height = std::max(picture.Height(), 0);
  out.levels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  const int top = (1 << out.bits) - 1;
  switch (dither) {
    case DitherMode::None: QuantiseNearest(picture, out, top); break;
    case DitherMode::Ordered: QuantiseOrdered(picture, out, top); break;
    case DitherMode::FloydSteinberg: QuantiseFloydSteinberg(picture, out, top); break;
  }
  return out;
}

}  // namespace bl
