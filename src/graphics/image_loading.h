// Image loading: PNG files composited over the target at load time, other bitmap files
// through the shell's loader, and the 24-bit pixel surface used for pixel-level work.
//
// The drawing layer has no alpha blending, so a PNG with an alpha channel is blended once, when
// it is loaded, against the pixels already drawn where it will go: the bitmap a load returns is
// opaque, with the background baked in. Decoding may be shared through an ImageCache; the blend
// against the background happens at every load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "graphics/image_cache.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/message_box.h"

namespace bl {

// What a load needs besides the file name: the device's path mapping, the layer that shows
// a decoder error, who hears of files read and files that failed, the cache of decoded
// images and the render's table of files already looked up (used only with a cache). None is
// owned; a null member means no file maps, no box is shown, nobody listens, every load decodes
// its file, or every load maps and examines its file.
struct ImageEnvironment {
  const DeviceFiles* files = nullptr;
  MessageBoxLayer* messageBox = nullptr;
  const DiagnosticScope* diagnostics = nullptr;
  ImageCache* cache = nullptr;
  ImageLookups* lookups = nullptr;
};

// The decoder error's message box.
inline constexpr std::wstring_view kDecoderErrorText = L"General Error";
inline constexpr std::wstring_view kDecoderErrorCaption = L"ERROR";

// Device-independent sections made here declare 3780 pixels per metre (96 dots per inch).
inline constexpr std::int32_t kPixelsPerMetre = 3780;

// The PNG file at hostPath composited over the target's pixels in the rectangle of the
// image's size whose top-left corner is (x, y): a new top-down 24-bit section that the caller
// owns. Pixels of the rectangle outside the target's bitmap start black. Returns null for a
// file that cannot be opened, is not a PNG, or is too large to hold; for corrupt PNG data the
// messageBox (may be null) first shows "General Error" (caption "ERROR") and the target's
// trace gets its record.
HBITMAP LoadPngOver(DeviceContext& target, const std::filesystem::path& hostPath, int x, int y,
                    MessageBoxLayer* messageBox);
// The same through a cache (may be null): an unchanged file decoded before is not decoded again,
// a successful decode is stored. Failures are not stored and show again at the next load.
HBITMAP LoadPngOver(DeviceContext& target, const std::filesystem::path& hostPath, int x, int y,
                    MessageBoxLayer* messageBox, ImageCache* cache);

// The image at a device path: names whose last four characters are exactly ".png" go to
// LoadPngOver at (x, y); every other name goes to the shell's loader, which ignores the target
// and the position. Null when the path does not map or nothing could be loaded; a listener
// hears which file could not be opened or decoded, with its device and host paths.
HBITMAP LoadImageFile(DeviceContext& target, const ImageEnvironment& env,
                      std::wstring_view devicePath, int x, int y);

// The shell's loader alone (image-strip meters, gradients and image-clipped rectangles use
// only it), for a device path. Null when the path does not map or the file is not read.
HBITMAP LoadShellImageFile(const ImageEnvironment& env, std::wstring_view devicePath);

// The same image for reading only: the cache's own bitmap when it holds the file unchanged
// (no copy is made), else the file loaded now (and kept). The caller must not draw into it.
std::shared_ptr<const Bitmap> ShellImageForReading(const ImageEnvironment& env, std::wstring_view devicePath);

// A 24-bit surface whose pixels are addressed directly. Its bitmap section is stride pixels
// wide (the width rounded up to a multiple of 4) and stored bottom row first, so pixel (x, y),
// y counted from the top, starts at byte ((height - 1 - y) × stride + x) × 3 of Bits(), in the
// order blue, green, red. The surface owns its bitmap; the device context is made on request.
// One instance per use; usually on the stack.
class PixelSurface {
 public:
  PixelSurface() = default;
  PixelSurface(const PixelSurface&) = delete;
  PixelSurface& operator=(const PixelSurface&) = delete;
  // Releases the device context, if any, and the bitmap.
  virtual ~PixelSurface();

  // Drops any bitmap the surface has and makes a new section of width × height (pixels
  // undefined). Returns false, leaving the surface empty, for non-positive or too large sizes.
  bool Create(int width, int height);
  // Create, then the colour (red in the low byte) in the first width pixels of every row.
  bool CreateFilled(int width, int height, COLORREF color);
  // Create at the bitmap's size and copy the bitmap in with a plain copy. False, leaving the
  // surface empty, for no bitmap.
  bool CreateFromBitmap(const HBITMAP& bitmap);

  // The memory context with the surface's bitmap selected, made on first use. Null when the
  // surface is empty. The surface owns it.
  DeviceContext* GetDC();
  // Selects the replaced bitmap back and deletes the context.
  void ReleaseDC();

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  std::span<std::uint8_t> Bits() { return bits_; }
  const HBITMAP& Bitmap() const { return bitmap_; }

  // The three bytes (blue, green, red) of pixel (x, y) for 0 ≤ x < stride and 0 ≤ y < height;
  // an empty span outside, so nothing is ever read or written past the pixel memory.
  std::span<std::uint8_t> Pixel(int x, int y) {
    if (!HoldsPixel(x, y)) return {};
    const std::size_t row = static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(stride_);
    return bits_.subspan((row + static_cast<std::size_t>(x)) * 3, 3);
  }
  bool HoldsPixel(int x, int y) const { return x >= 0 && y >= 0 && x < stride_ && y < height_; }
  // The stride × 3 bytes of row y (counted from the top); an empty span outside.
  std::span<std::uint8_t> Row(int y) {
    if (y < 0 || y >= height_) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(stride_) * 3;
    return bits_.subspan(static_cast<std::size_t>(height_ - 1 - y) * rowBytes, rowBytes);
  }

 private:
  // Back to the empty state (the context released, the bitmap dropped).
  void Clear();

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::span<std::uint8_t> bits_;
  HBITMAP bitmap_;
  std::unique_ptr<DeviceContext> deviceContext_;
  HBITMAP replacedBitmap_;
};

}  // namespace bl
