// Test support: a font library that knows only the faces the build installs (DejaVu core and
// Liberation 2), so text tests do not depend on whatever else a machine has, and a canvas.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/text.h"

namespace bl::testing {

inline std::vector<std::filesystem::path> InstalledTestFontFiles() {
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
  const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
  return {dejavu / "DejaVuSans.ttf",
          dejavu / "DejaVuSans-Bold.ttf",
          dejavu / "DejaVuSerif.ttf",
          dejavu / "DejaVuSansMono.ttf",
          liberation / "LiberationSans-Regular.ttf",
          liberation / "LiberationSans-Bold.ttf",
          liberation / "LiberationSans-Italic.ttf",
          liberation / "LiberationSerif-Regular.ttf",
          liberation / "LiberationMono-Regular.ttf"};
}

// One library per test program; made on first use.
inline FontLibrary& TestFonts() {
  static const std::unique_ptr<FontLibrary> library = [] {
    std::string error;
    FontLibraryOptions options;
    options.fontFiles = InstalledTestFontFiles();
    auto made = FontLibrary::Create(&error, options);
    if (!made) ADD_FAILURE() << "font library: " << error;
    return made;
  }();
  return *library;
}

inline LOGFONT Describe(const wchar_t* face, int height, int weight = FW_NORMAL, bool italic = false,
                        std::uint8_t quality = DEFAULT_QUALITY) {
  LOGFONT font;
  font.lfHeight = height;
  font.lfWeight = weight;
  font.lfItalic = italic ? 1 : 0;
  font.lfQuality = quality;
  CopyText(font.lfFaceName, face);
  return font;
}

// A memory context over a w × h bitmap filled with one colour.
struct Canvas {
  std::unique_ptr<DeviceContext> dc;
  HBITMAP bitmap;

  Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255), FontLibrary* fonts = nullptr) {
    dc = CreateMemoryDC(fonts);
    bitmap = CreateCompatibleBitmap(*dc, w, h);
    SelectObject(*dc, bitmap);
    FillRect(*dc, RECT{0, 0, w, h}, CreateSolidBrush(fill));
  }

  COLORREF At(int x, int y) const { return GetPixel(*dc, x, y); }

  // The smallest rectangle holding every pixel that differs from the background colour.
  RECT InkBounds(COLORREF background = RGB(255, 255, 255)) const {
    RECT ink{bitmap->Width(), bitmap->Height(), 0, 0};
    for (int y = 0; y < bitmap->Height(); ++y)
      for (int x = 0; x < bitmap->Width(); ++x)
        if (bitmap->Pixel(x, y) != background) {
          ink.left = std::min(ink.left, x);
          ink.top = std::min(ink.top, y);
          ink.right = std::max(ink.right, x + 1);
          ink.bottom = std::max(ink.bottom, y + 1);
        }
    return ink;
  }

  bool SamePixels(const Canvas& other) const {
    for (int y = 0; y < bitmap->Height(); ++y)
      for (int x = 0; x < bitmap->Width(); ++x)
        if (bitmap->Pixel(x, y) != other.bitmap->Pixel(x, y)) return false;
    return true;
  }

  // The picture as text, one character per pixel, for failure messages.
  std::string Picture(int w, int h) const {
    std::string out;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const COLORREF c = At(x, y);
        out += c == RGB(255, 255, 255) ? '.' : c == RGB(255, 0, 0) ? 'P' : c == RGB(0, 0, 255) ? 'B' : '#';
      }
      out += '\n';
    }
    return out;
  }
};

}  // namespace bl::testing
