// PNG output through libpng. libpng reports errors by longjmp, so the function that calls
// setjmp (WriteRows) holds only plain C values: no object with a destructor lives in a frame
// that a longjmp could skip.
#include "platform/png_write.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace bl {
namespace {

// Where the error handler leaves libpng's message before jumping back.
struct PngErrorState {
  char message[200];
};

extern "C" void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "libpng error");
  png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// What the rows hold: 24-bit blue-green-red, or packed grey of a bit depth.
struct RowFormat {
  int bitDepth;
  int colorType;
  bool blueFirst;
};

// Writes the rows (top row first) to an open file. Returns null on success or the reason of
// the failure.
const char* WriteRows(std::FILE* file, png_uint_32 width, png_uint_32 height, png_bytepp rows,
                      RowFormat format, PngErrorState* state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
  if (png == nullptr) return "libpng could not start a write";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "libpng could not start a write";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return state->message;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, format.bitDepth, format.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Panels are small and written once per run: the fastest deflate level writes them in a
  // fraction of the default's time, and unfiltered rows suit them best. A panel is mostly
  // flat fills and repeated rows, which deflate finds as long matches of the raw bytes; a
  // row filter turns them into shorter ones, so the file came out both larger and slower
  // with the sub, up or adaptive filters, and with the run-length or Huffman-only strategies.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  if (format.blueFirst) png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes prepared rows beside the final name and renames the file into place.
PngWriteResult WriteRowsToFile(std::vector<png_bytep>& rows, int width, RowFormat format,
                               const std::filesystem::path& path) {
  PngWriteResult result;
  std::filesystem::path temporary = path;
  temporary += ".part";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
  if (!file) {
    result.error = "cannot create " + temporary.string() + ": " + std::strerror(errno);
    return result;
  }
  PngErrorState state{};
  const char* failure = WriteRows(file.get(), static_cast<png_uint_32>(width),
                                  static_cast<png_uint_32>(rows.size()), rows.data(), format, &state);
  const bool flushed = std::fflush(file.get()) == 0;
  const bool closed = std::fclose(file.release()) == 0;
  std::error_code ignored;
  if (failure != nullptr || !flushed || !closed) {
    result.error = "cannot write " + path.string() + ": " + (failure != nullptr ? failure : std::strerror(errno));
    std::filesystem::remove(temporary, ignored);
    return result;
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    result.error = "cannot write " + path.string() + ": " + renamed.message();
    std::filesystem::remove(temporary, ignored);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace

PngWriteResult WritePng(const Bitmap& bitmap, const std::filesystem::path& path) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return PngWriteResult{false, "the bitmap is empty"};
  // Row pointers, top row first, prepared outside the setjmp frame. libpng only reads them.
  std::vector<png_bytep> rows(static_cast<std::size_t>(bitmap.Height()));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(bitmap.Row(static_cast<int>(y)));
  return WriteRowsToFile(rows, bitmap.Width(), RowFormat{8, PNG_COLOR_TYPE_RGB, true}, path);
}

PngWriteResult WriteGreyPng(const GreyPicture& picture, const std::filesystem::path& path) {
  const int bits = picture.bits;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
    return PngWriteResult{false, "grey pictures have 1, 2, 4 or 8 bits"};
  }
  if (picture.width <= 0 || picture.height <= 0) return PngWriteResult{false, "the picture is empty"};
  const std::size_t width = static_cast<std::size_t>(picture.width);
  const std::size_t height = static_cast<std::size_t>(picture.height);
  if (picture.levels.size() != width * height) {
    return PngWriteResult{false, "the picture's levels do not fill it"};
  }
  // Pack the levels, leftmost pixel in the high bits, as PNG stores them.
  const std::size_t perByte = static_cast<std::size_t>(8 / bits);
  const std::size_t rowBytes = (width + perByte - 1) / perByte;
  const unsigned mask = (1u << bits) - 1;
  std::vector<std::uint8_t> packed(rowBytes * height, 0);
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = packed.data() + y * rowBytes;
    const std::uint8_t* levels = picture.levels.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned shift = static_cast<unsigned>(8 - bits * static_cast<int>(x % perByte + 1));
      row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | ((levels[x] & mask) << shift));
    }
    rows[y] = row;
  }
  return WriteRowsToFile(rows, picture.width, RowFormat{bits, PNG_COLOR_TYPE_GRAY, false}, path);
}

}  // namespace bl
