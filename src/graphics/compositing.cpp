// The image compositor, rounded rectangles, image-strip meters, gradient colours and clock
// hands. The drawing layer has no rotation, so rotation is done here pixel by pixel on a 24-bit
// pixel surface; alpha was already blended when the image was loaded.
#include "graphics/compositing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/colors.h"
#include "platform/draw_trace.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr double kRadiansPerDegree = 0.01745329253276629;
constexpr std::wstring_view kImagePrefix = L"image_";

// The record of one image put on the target.
void TraceImage(DeviceContext& target, std::wstring_view path, int x, int y, int w, int h, int angle) {
  DrawTrace* trace = target.Trace();
  if (trace == nullptr) return;
  trace->Append(TraceRecord("image")
                    .Text("path", path)
                    .Int("x", x)
                    .Int("y", y)
                    .Int("w", w)
                    .Int("h", h)
                    .Int("angle", angle));
}

// One canvas row of the rotation: canvas pixel X (1 ≤ X ≤ K) takes image pixel
// (trunc(sxStart[X] + sxOffset), trunc(syStart − syOffset[X])) when that lies inside the
// w × h image, whose rows are sourceRows; otherwise it keeps the fill colour.
void TurnRowBack(std::uint8_t* to, int K, const double* sxStart, const double* syOffset, double sxOffset,
                 double syStart, const std::uint8_t* const* sourceRows, int w, int h) {
  // Negative coordinates turn into large unsigned ones, so one comparison each bounds both sides.
  const unsigned maxX = static_cast<unsigned>(w - 1);
  const unsigned maxY = static_cast<unsigned>(h - 1);
  for (int X = 1; X <= K; ++X) {
    const unsigned sx = static_cast<unsigned>(static_cast<int>(sxStart[X] + sxOffset));
    const unsigned sy = static_cast<unsigned>(static_cast<int>(syStart - syOffset[X]));
    if ((sx > maxX) | (sy > maxY)) continue;
    std::memcpy(to + static_cast<std::size_t>(X) * 3, sourceRows[sy] + static_cast<std::size_t>(sx) * 3, 3);
  }
}

// Rotation: the w × h image turned onto canvas, a square pixel
// surface filled with the fill colour. Moves (x, y) so that the image's bottom-centre point
// lands on the old (x, y), and sets w and h to the size drawn from the canvas. False when the
// surfaces cannot be made.
bool RotateOntoCanvas(const HBITMAP& image, int angle, COLORREF fill, PixelSurface& canvas, int& x,
                      int& y, int& w, int& h) {
  // Cosine and sine, cut to two decimals.
  const RotationFactors factors = RotationFactorsFor(angle);
  const double cosA = factors.cosA;
  const double sinA = factors.sinA;

  // The image's centre, in single precision.
  const int cx = static_cast<int>(static_cast<float>(w - 1) * 0.5f);
  const int cy = static_cast<int>(static_cast<float>(h) * 0.5f);

  // The canvas: side K + 2, filled with the fill colour in its own byte order; N its centre.
  const int K = std::max(w - 1, h);
  if (!canvas.CreateFilled(K + 2, K + 2, fill)) return false;
  const int N = static_cast<int>((K + 2) * 0.5);

  // The image on a second surface, for direct pixel reads.
  PixelSurface source;
  if (!source.CreateFromBitmap(image)) return false;

  // The drawing position: the image's bottom-centre point on the pivot.
  x = WrapSub(WrapAdd(x, static_cast<int>((h - cy) * sinA)), N);
  y = WrapSub(WrapSub(y, static_cast<int>((h - cy) * cosA)), N);

  // Every canvas pixel takes the image pixel it turns back onto; no interpolation. With
  // i = X + 1 and j = Y + 1:
  //   sx = trunc(cx + (i − N) × cosA + (j − N) × sinA)
  //   sy = trunc(cy + (j − N) × cosA − (i − N) × sinA)
  // The terms that depend on X alone are worked out once per column, in the same order of
  // operations, so each pixel gets exactly the values of the formulas.
  std::vector<double> sxStart(static_cast<std::size_t>(K) + 1);   // cx + (i − N) × cosA
  std::vector<double> syOffset(static_cast<std::size_t>(K) + 1);  // (i − N) × sinA
  for (int X = 1; X <= K; ++X) {
    const int i = X + 1;
    sxStart[static_cast<std::size_t>(X)] = cx + (i - N) * cosA;
    syOffset[static_cast<std::size_t>(X)] = (i - N) * sinA;
  }
  // The image's rows, read through pointers: sx ≤ w − 1 lies inside every row of the surface.
  std::vector<const std::uint8_t*> sourceRows(static_cast<std::size_t>(h));
  for (int sy = 0; sy < h; ++sy) sourceRows[static_cast<std::size_t>(sy)] = source.Row(sy).data();
  for (int Y = 1; Y <= K - 1; ++Y) {
    const int j = Y + 1;
    // X ≤ K lies inside the canvas's K + 2 columns.
    TurnRowBack(canvas.Row(Y).data(), K, sxStart.data(), syOffset.data(), (j - N) * sinA, cy + (j - N) * cosA,
                sourceRows.data(), w, h);
  }

  // From here on the image is the canvas: K + 2 high, its stride minus 3 wide.
  h = K + 2;
  w = canvas.Stride() - 3;
  return true;
}

// The colour form of DrawRoundRect: pen and brush of the colour, the rounded rectangle, the old pen and
// brush back.
void DrawColoredRoundRect(DeviceContext& dc, int x, int y, int width, int height, COLORREF color, int hollow) {
  const HPEN pen = CreatePen(PS_SOLID, 1, color);
  const HBRUSH brush = hollow == 1 ? GetStockBrush(NULL_BRUSH) : CreateSolidBrush(color);
  const HPEN oldPen = SelectObject(dc, pen);
  const HBRUSH oldBrush = SelectObject(dc, brush);
  const int corner = height < 7 ? 4 : 6;
  RoundRect(dc, x, y, WrapAdd(x, width), WrapAdd(y, height), corner, corner);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}


// A memory context compatible with the target holding a new w × h bitmap.
struct WorkingContext {
  std::unique_ptr<DeviceContext> dc;
  HBITMAP bitmap;
};
WorkingContext MakeWorkingContext(DeviceContext& target, int w, int h) {
  WorkingContext made{CreateCompatibleDC(&target), CreateCompatibleBitmap(target, w, h)};
  SelectObject(*made.dc, made.bitmap);
  return made;
}

void FillWith(DeviceContext& dc, int w, int h, COLORREF color) {
  FillRect(dc, RECT{0, 0, w + 1, h + 1}, CreateSolidBrush(color));
}

}  // namespace

RotationFactors RotationFactorsFor(int angle) {
  const double a = angle * kRadiansPerDegree;
  return RotationFactors{static_cast<int>(std::cos(a) * 100) * 0.01, static_cast<int>(std::sin(a) * 100) * 0.01};
}

int DrawImageEx(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x, int y,
                DrawingStyle style, int rotate, int angle, int twoFrames, RECT* buttonRect,
                HBITMAP* pressedBitmap) {
  // The image.
  HBITMAP image = LoadImageFile(target, env, path, x, y);
  if (!image) return 0;
  int w = image->Width();
  int h = image->Height();

  // Two frames: the left half is drawn, the right half goes to the pressed-half context.
  std::unique_ptr<DeviceContext> pressed;
  HBITMAP pressedHalf;
  if (twoFrames == 1) {
    w = static_cast<int>(w * 0.5);
    pressed = CreateCompatibleDC(&target);
    pressedHalf = CreateCompatibleBitmap(target, w, h);
    SelectObject(*pressed, pressedHalf);
    if (buttonRect != nullptr) *buttonRect = RECT{x, y, WrapAdd(x, w), WrapAdd(y, h)};
  }

  // Rotation: the image becomes the canvas, and (x, y) moves.
  PixelSurface canvas;
  if (rotate == 1) {
    if (!RotateOntoCanvas(image, angle, style.transparentColor, canvas, x, y, w, h)) return 0;
    image = canvas.Bitmap();
  }

  // The working context.
  std::unique_ptr<DeviceContext> working = CreateCompatibleDC(&target);

  // Replacement: the image keyed on replaceFrom over a bitmap of replaceTo.
  HBITMAP replaced;
  if (style.useReplacement == 1) {
    replaced = CreateCompatibleBitmap(target, w, h);
    SelectObject(*working, replaced);
    FillWith(*working, w, h, style.replaceTo);
    TransparentBlt(*working, 0, 0, w, h, *image, 0, 0, w, h, style.replaceFrom);
    if (pressed) {
      FillWith(*pressed, w, h, style.replaceTo);
      TransparentBlt(*pressed, 0, 0, w, h, *image, w, 0, w, h, style.replaceFrom);
    }
  } else {
    SelectObject(*working, image);
    if (pressed) BitBlt(*pressed, 0, 0, w, h, *working, w, 0, SRCCOPY);
  }

  // Transparency: keyed on transparentColor, the pressed half over the target's background.
  TraceImage(target, path, x, y, w, h, rotate == 1 ? angle : 0);
  if (style.useTransparency == 1) {
    if (pressed) {
      HBITMAP withBackground = CreateCompatibleBitmap(target, w, h);
      const HBITMAP workingImage = SelectObject(*working, withBackground);
      BitBlt(*working, 0, 0, w, h, target, x, y, SRCCOPY);
      TransparentBlt(*working, 0, 0, w, h, *pressed, 0, 0, w, h, style.transparentColor);
      SelectObject(*working, workingImage);
      if (pressedBitmap != nullptr) *pressedBitmap = std::move(withBackground);
      pressed.reset();
      pressedHalf.reset();
    }
    TransparentBlt(target, x, y, w, h, *working, 0, 0, w, h, style.transparentColor);
  } else {
    if (pressed) {
      if (pressedBitmap != nullptr) *pressedBitmap = pressedHalf;
      pressed.reset();
    }
    BitBlt(target, x, y, w, h, *working, 0, 0, SRCCOPY);
  }

  // The working context, the image, the replacement bitmap and the canvas go with their
  // holders; the pressed bitmap is the caller's.
  return 1;
}

int DrawImage(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x, int y,
              DrawingStyle style) {
  return DrawImageEx(target, env, path, x, y, style, 0, 0, 0, nullptr, nullptr);
}

int DrawRotatedImage(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x,
                     int y, DrawingStyle style, int rotate, int angle) {
  return DrawImageEx(target, env, path, x, y, style, rotate, angle, 0, nullptr, nullptr);
}

int DrawImageButton(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x,
                    int y, DrawingStyle style, int twoFrames, RECT* buttonRect, HBITMAP* pressedBitmap) {
  return DrawImageEx(target, env, path, x, y, style, 0, 0, twoFrames, buttonRect, pressedBitmap);
}

int DrawRoundRect(DeviceContext& target, const ImageEnvironment& env, RegistryStore* registry,
                  std::wstring_view basePath, std::wstring_view imageDirectory, int x, int y, int width, int height,
                  std::wstring_view colorText, int hollow, DrawingStyle style) {
  // A colour: outline and fill.
  if (!NamesRoundRectImage(colorText)) {
    DrawColoredRoundRect(target, x, y, width, height, ParseColor(colorText, registry), hollow);
    return 1;
  }

  // An image, clipped to the rounded rectangle.
  const std::wstring path = SkinImagePath(basePath, imageDirectory, colorText.substr(kImagePrefix.size()));

  // The working bitmap in replaceFrom.
  WorkingContext working = MakeWorkingContext(target, width, height);
  FillWith(*working.dc, width, height, style.replaceFrom);

  // The rounded rectangle in transparentColor, through its colour text.
  DrawColoredRoundRect(*working.dc, 0, 0, width, height, ParseColor(ColorText(style.transparentColor), registry),
                       hollow);

  // The image painted with replaceFrom outside the rounded rectangle.
  HBITMAP image = LoadShellImageFile(env, path);
  if (!image) return 1;
  std::unique_ptr<DeviceContext> imageContext = CreateCompatibleDC(&target);
  SelectObject(*imageContext, image);
  TransparentBlt(*imageContext, 0, 0, width, height, *working.dc, 0, 0, width, height, style.transparentColor);

  // Only the inside reaches the target.
  TraceImage(target, path, x, y, width, height, 0);
  TransparentBlt(target, x, y, width, height, *imageContext, 0, 0, width, height, style.replaceFrom);
  return 1;
}

int DrawImageMeter(DeviceContext& target, const ImageEnvironment& env, std::wstring_view path, int x, int y,
                   DrawingStyle style, double value, int frames) {
  // The strip.
  HBITMAP strip = LoadShellImageFile(env, path);
  if (!strip) return 0;
  const int W = strip->Width();
  const int H = strip->Height();

  // The frame. A strip without a whole frame has nothing to show (and would divide by 0).
  if (frames < 1) return 0;
  const int f = W / frames;
  if (f < 1) return 0;
  // The index never passes the last frame (a value of 1.0 would select one beyond the strip);
  // below the first it stays where it shows nothing of the strip.
  double index = W * value / f;
  if (std::isnan(index)) index = 0.0;
  const int k = static_cast<int>(std::clamp(index, -1.0, static_cast<double>(frames - 1)));
  const int sourceX = k * f;

  // The frame on a working bitmap, replaced or plain.
  WorkingContext working = MakeWorkingContext(target, f, H);
  std::unique_ptr<DeviceContext> stripContext = CreateCompatibleDC(&target);
  SelectObject(*stripContext, strip);
  if (style.useReplacement == 1) {
    FillWith(*working.dc, f, H, style.replaceTo);
    TransparentBlt(*working.dc, 0, 0, f, H, *stripContext, sourceX, 0, f, H, style.replaceFrom);
  } else {
    BitBlt(*working.dc, 0, 0, f, H, *stripContext, sourceX, 0, SRCCOPY);
  }

  // Onto the target, keyed or plain.
  TraceImage(target, path, x, y, f, H, 0);
  if (style.useTransparency == 1) {
    TransparentBlt(target, x, y, f, H, *working.dc, 0, 0, f, H, style.transparentColor);
  } else {
    BitBlt(target, x, y, f, H, *working.dc, 0, 0, SRCCOPY);
  }
  return 1;
}

std::wstring SkinImagePath(std::wstring_view basePath, std::wstring_view imageDirectory,
                           std::wstring_view name) {
  std::wstring path(basePath);
  path.append(L"\\").append(imageDirectory).append(L"\\").append(name);
  if (path.size() >= kImagePathChars) path.clear();
  return path;
}

COLORREF GradientColor(const ImageEnvironment& env, std::wstring_view path, double fraction) {
  // One pixel is read: the kept image serves without a copy.
  const std::shared_ptr<const Bitmap> image = ShellImageForReading(env, path);
  if (!image) return 0;
  const int width = image->Width();
  // trunc(width × fraction) − 1 within 0 .. width − 1; the product is bounded first so that
  // no fraction converts out of range.
  double scaled = width * fraction;
  if (std::isnan(scaled)) scaled = 0.0;
  scaled = std::clamp(scaled, 0.0, static_cast<double>(width));
  const int x = std::clamp(static_cast<int>(scaled) - 1, 0, width - 1);
  return image->Pixel(x, 0);
}

int DrawClockHands(DeviceContext& target, const ImageEnvironment& env, int x, int y, const SYSTEMTIME& time,
                   std::wstring_view hourImage, std::wstring_view minuteImage, DrawingStyle style) {
  // A twelve-hour dial.
  int hour = time.wHour;
  if (hour >= 12) hour -= 12;
  const int minute = time.wMinute;

  // The hour hand moves on with the minutes.
  const int hourAngle = static_cast<int>((minute * 0.016666666666666666 + hour) * 0.08333333333333333 * 360.0);
  DrawRotatedImage(target, env, hourImage, x, y, style, 1, hourAngle);

  // The minute hand, drawn last, over the hour hand.
  const int minuteAngle = static_cast<int>(minute * 0.016666666666666666 * 360.0);
  DrawRotatedImage(target, env, minuteImage, x, y, style, 1, minuteAngle);
  return 1;
}

}  // namespace bl
