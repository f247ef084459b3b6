// Reading the programs' PNG output back in tests: pixels as 8-bit RGB (grey expanded), and the
// header's bit depth and colour type.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace bl::testing {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top first, 3 bytes a pixel

  const std::uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
  // The part [x, x + w) × [y, y + h) as a picture of its own.
  RgbPicture Part(int x, int y, int w, int h) const {
    RgbPicture part;
    part.width = w;
    part.height = h;
    for (int row = y; row < y + h; ++row) part.rgb.insert(part.rgb.end(), At(x, row), At(x + w, row));
    return part;
  }
  bool operator==(const RgbPicture&) const = default;
};

// The picture of a PNG file; empty when it cannot be read.
inline RgbPicture ReadPicture(const fs::path& file) {
  RgbPicture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return RgbPicture{};
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  return picture;
}

// The bit depth and colour type of a PNG file's header; {0, -1} when it is not a PNG.
inline std::pair<int, int> PngFormat(const fs::path& file) {
  const std::string bytes = ReadText(file);
  if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, -1};
  return {static_cast<std::uint8_t>(bytes[24]), static_cast<std::uint8_t>(bytes[25])};
}

// A copy of the demo device at `folder` whose power, memory and storage figures are fixed by
// its device.ini, so that its pictures depend on nothing but the clock.
inline fs::path MakePinnedDemoDevice(const fs::path& folder) {
  fs::copy(kDemoFolder, folder, fs::copy_options::recursive);
  std::ofstream(folder / "device.ini")
      << "[power]\nACLineStatus=1\nBatteryFlag=8\nBatteryLifePercent=80\n"
         "[memory]\nTotalPhys=67108864\nAvailPhys=33554432\nStoreSize=33554432\nFreeSize=16777216\n"
         "[storage]\n\\Storage Card=1073741824,536870912\n";
  return folder;
}

}  // namespace bl::testing
