// Conversions of a finished 24-bit picture for the displays it is shown on: whole-pixel zoom
// for high-density screens, quarter turns for displays mounted on their side, and grey levels
// of 1, 2, 4 or 8 bits for e-ink panels.
//
// Grey is the luma of the picture's values by the Rec. 709 weights
// (0.2126 red + 0.7152 green + 0.0722 blue), kept in ten-thousandths of a level so that the
// quantisers below work in exact integers: every picture converts to the same levels on every
// machine. With 2^bits - 1 = L, level k stands for the grey k * 255 / L.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/gdi.h"
#include "platform/png_write.h"

namespace bl {

inline constexpr int kLargestPictureZoom = 8;

enum class DitherMode { None, Ordered, FloydSteinberg };

// "none", "ordered", "floyd-steinberg"; nullopt for anything else.
std::optional<DitherMode> ParseDitherMode(std::string_view text);

// A new top-down picture with every pixel made a zoom × zoom block (zoom 1 to 8; anything
// else copies).
HBITMAP ZoomPicture(const Bitmap& picture, int zoom);

// The picture turned clockwise by 0, 90, 180 or 270 degrees (anything else copies). A
// quarter turn swaps width and height.
HBITMAP RotatePicture(const Bitmap& picture, int degrees);

// The Rec. 709 luma of one blue-green-red pixel in ten-thousandths of a level (0 to 2550000).
inline std::int32_t LumaTenThousandths(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return 2126 * red + 7152 * green + 722 * blue;
}

// The picture in grey levels of `bits` (1, 2, 4 or 8; anything else is taken as 8). None
// rounds each pixel to the nearest level; Ordered compares each pixel's remainder with an
// 8 × 8 Bayer threshold; FloydSteinberg carries each pixel's rounding error to its
// neighbours (7/16 right, 3/16 below left, 5/16 below, 1/16 below right), rows left to right.
// Both dithers keep the picture's mean grey.
GreyPicture ToGreyLevels(const Bitmap& picture, int bits, DitherMode dither);

}  // namespace bl
