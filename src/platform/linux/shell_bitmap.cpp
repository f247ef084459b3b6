// The shell's bitmap-file loader, through stb_image (Debian's libstb-dev).
//
// Only the formats the platform's shell read are compiled in. Images wider or taller than a
// bitmap may be are refused before their pixels are decoded.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 32768
#include <stb/stb_image.h>

#include "platform/shell_bitmap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace bl {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct PixelsFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using DecodedPixels = std::unique_ptr<stbi_uc, PixelsFree>;

// A top-down 24-bit section of width × height, as the shell hands out.
HBITMAP CreateTopDownSection(int width, int height) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(nullptr, info, DIB_RGB_COLORS, nullptr);
}

}  // namespace

Expected<HBITMAP> LoadShellBitmap(const std::filesystem::path& file) {
  const std::string name = file.string();
  FileHandle handle(std::fopen(name.c_str(), "rb"));
  if (!handle) return Failure{"cannot open " + name + ": " + std::strerror(errno)};

  // The header first: the bitmap is made before the pixels are decoded, so an image too
  // large to draw is refused without decoding it.
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_file(handle.get(), &width, &height, &channels) == 0)
    return Failure{name + ": " + stbi_failure_reason()};
  HBITMAP bitmap = CreateTopDownSection(width, height);
  if (!bitmap) return Failure{name + ": image too large"};

  // stb_image gives rows of red, green, blue, top row first.
  DecodedPixels pixels(stbi_load_from_file(handle.get(), &width, &height, &channels, 3));
  if (!pixels) return Failure{name + ": " + stbi_failure_reason()};
  if (width != bitmap->Width() || height != bitmap->Height())
    return Failure{name + ": image size changed while reading"};

  const stbi_uc* source = pixels.get();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < width; ++x, source += 3) {
      row[x * 3 + 0] = source[2];
      row[x * 3 + 1] = source[1];
      row[x * 3 + 2] = source[0];
    }
  }
  return bitmap;
}

}  // namespace bl
