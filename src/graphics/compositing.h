// The drawing primitives behind the skin's image commands: the image compositor (colour key,
// colour replacement, rotation about a pivot, two-frame buttons), rounded rectangles filled
// with a colour or clipped from an image, image-strip meters, gradient colours and clock hands.
//
// All coordinates are device pixels of the target. Results are 1 = drawn, 0 = nothing drawn.
// No primitive keeps anything between calls: each loads its image file again and releases all
// it made, except the pressed bitmap that DrawImageButton hands out. Every image put on the
// target is recorded in the target's draw trace, if it has one, as
//   {"op":"image","path":"<device path>","x":..,"y":..,"w":..,"h":..,"angle":..}
// with the position and size it is drawn at (for a rotated image, its canvas).
#pragma once

#include <string_view>

#include "graphics/drawing_style.h"
#include "graphics/image_loading.h"
#include "platform/clock.h"
#include "platform/gdi.h"

namespace bl {

class RegistryStore;

// The compositor. The image at path (LoadImageFile at (x, y)) is drawn with its top-left corner
// at (x, y) in the style: pixels of replaceFrom become replaceTo when useReplacement is 1;
// transparentColor is keyed out when useTransparency is 1.
// - twoFrames = 1: the image holds a normal (left) and a pressed (right) picture of half its
//   width. The left one is drawn; buttonRect (may be null) receives its rectangle and
//   pressedBitmap (may be null) the pressed picture, over the target's background when
//   useTransparency is 1. The caller owns the pressed bitmap.
// - rotate = 1: the image, pointing up, is turned clockwise by angle whole degrees and drawn
//   so that its bottom-centre point lies on (x, y), to within a pixel.
// Returns 0, drawing nothing, when the image cannot be loaded.
int DrawImageEx(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x,
                int y, DrawingStyle style, int rotate, int angle, int twoFrames, RECT* buttonRect,
                HBITMAP* pressedBitmap);

// DrawImageEx with rotate 0 and twoFrames 0.
int DrawImage(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x, int y,
              DrawingStyle style);

// DrawImageEx with twoFrames 0.
int DrawRotatedImage(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x,
                     int y, DrawingStyle style, int rotate, int angle);

// DrawImageEx with rotate 0.
int DrawImageButton(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x,
                    int y, DrawingStyle style, int twoFrames, RECT* buttonRect, HBITMAP* pressedBitmap);

// Characters of an image path, terminator included.
inline constexpr std::size_t kImagePathChars = 200;

// An image file of a skin: basePath, "\", imageDirectory, "\", name. A path that does not fit
// in kImagePathChars is empty, so that it names no file rather than a cut, different one.
std::wstring SkinImagePath(std::wstring_view basePath, std::wstring_view imageDirectory,
                           std::wstring_view name);

// A rounded rectangle from (x, y) to (x + width, y + height), corners 4 × 4 below a height of 7
// and 6 × 6 from 7 on. colorText is a colour text (ParseColor, system colours from the registry):
// outline and, unless hollow is 1, fill in that colour. Or it is "image_" and an image file
// name in the skin's image directory under the base path (basePath, "\", imageDirectory,
// "\", name; callers look the base path up only for such a text): the part of that image inside the rounded rectangle is drawn, the rest keyed
// out through style.replaceFrom and style.transparentColor, which must differ. Returns 1, also
// when the image is missing (nothing is drawn then).
int DrawRoundRect(DeviceContext& target, const ImageEnvironment& env, RegistryStore* registry,
                  std::wstring_view basePath, std::wstring_view imageDirectory, int x, int y, int width, int height,
                  std::wstring_view colorText, int hollow, DrawingStyle style);

// True for a colour text that names an image ("image_" and a file name).
constexpr bool NamesRoundRectImage(std::wstring_view colorText) {
  return colorText.starts_with(L"image_");
}

// One picture of an image strip (shell loader) of frames pictures side by side: the one that
// value (a fraction, 0 to 1) selects, frame index trunc(W × value / frame width), drawn at
// (x, y) in the style. The index never passes the last frame, so 1.0 shows the last picture.
// Returns 0, drawing nothing, when the strip cannot be loaded or holds no whole frame (frames
// below 1 or above the strip's width).
int DrawImageMeter(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x,
                   int y, DrawingStyle style, double value, int frames);

// The colour of the image (shell loader) at x = trunc(width × fraction) − 1, kept within the
// image, on its top row. 0 (black) when the image cannot be loaded.
COLORREF GradientColor(const ImageEnvironment& env, std::wstring_view path, double fraction);

// The two hands of an analog clock at the time (hour, then minute over it), each image pointing
// up and rotated about its bottom-centre point, pivot (x, y). Returns 1.
int DrawClockHands(DeviceContext& target, const ImageEnvironment& env, int x, int y,
                   const SYSTEMTIME& time, std::wstring_view hourImage, std::wstring_view minuteImage,
                   DrawingStyle style);

// The rotation's cosine and sine of angle degrees, each cut to two decimals, so that repeated
// draws of one angle are identical (45 degrees gives 0.70 and 0.70).
struct RotationFactors {
  double cosA = 1.0;
  double sinA = 0.0;
};
RotationFactors RotationFactorsFor(int angle);

}  // namespace bl
