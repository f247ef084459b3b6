// Writing a bitmap to a PNG file, for snapshots of the panel and test pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi.h"

namespace bl {

struct PngWriteResult {
  bool ok = false;
  std::string error;  // one line, set when ok is false
};

// Writes the bitmap as an 8-bit RGB PNG, top row first. The file is written beside its final
// name and renamed into place, so a failed write leaves any earlier file as it was.
PngWriteResult WritePng(const Bitmap& bitmap, const std::filesystem::path& path);

// A picture in grey levels: one byte a pixel, rows top first, each from 0 to 2^bits - 1.
struct GreyPicture {
  int width = 0;
  int height = 0;
  int bits = 8;  // 1, 2, 4 or 8
  std::vector<std::uint8_t> levels;
};

// Writes a grey PNG of the picture's bit depth (levels packed, leftmost pixel in the high
// bits), the same way as WritePng. A picture whose levels do not fill width × height, or of
// another depth, is refused.
PngWriteResult WriteGreyPng(const GreyPicture& picture, const std::filesystem::path& path);

}  // namespace bl
