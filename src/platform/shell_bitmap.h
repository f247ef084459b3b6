// The shell's bitmap-file loader: an image file in one of the formats the platform reads
// (BMP, GIF, JPEG, PNG, TGA) becomes an opaque bitmap.
//
// The format is told by the file's content, not its name. A GIF gives its first frame. An
// alpha channel, if the file has one, is dropped: the colour channels are taken as stored,
// nothing is blended (transparency comes from a colour key when the bitmap is drawn; the
// engine's own PNG loader is the one that blends). A PNG is decoded to 8 bits per channel
// without gamma correction; one whose image data inflates to far more than its picture needs
// is refused.
#pragma once

#include <filesystem>

#include "platform/gdi.h"
#include "platform/result.h"

namespace bl {

// Reads the host file into a new top-down 24-bit device-independent section of the image's
// size. The caller owns the bitmap. Fails, with a one-line reason, when the file cannot be
// opened, is not in a format read here, is corrupt, or is larger than a bitmap may be.
Expected<HBITMAP> LoadShellBitmap(const std::filesystem::path& file);

}  // namespace bl
