// Writing a bitmap to a PNG file, for snapshots of the panel and test pictures.
#pragma once

#include <filesystem>
#include <string>

#include "platform/gdi.h"

namespace bl {

struct PngWriteResult {
  bool ok = false;
  std::string error;  // one line, set when ok is false
};

// Writes the bitmap as an 8-bit RGB PNG, top row first. The file is written beside its final
// name and renamed into place, so a failed write leaves any earlier file as it was.
PngWriteResult WritePng(const Bitmap& bitmap, const std::filesystem::path& path);

}  // namespace bl
