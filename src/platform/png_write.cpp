// PNG output through libpng. libpng reports errors by longjmp, so the function that calls
// setjmp (WriteRows) holds only plain C values: no object with a destructor lives in a frame
// that a longjmp could skip.
#include "platform/png_write.h"

#include <png.h>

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

// Writes the rows (24-bit blue-green-red, top row first) to an open file. Returns null on
// success or the reason of the failure.
const char* WriteRows(std::FILE* file, png_uint_32 width, png_uint_32 height, png_bytepp rows,
                      PngErrorState* state) {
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
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

PngWriteResult WritePng(const Bitmap& bitmap, const std::filesystem::path& path) {
  PngWriteResult result;
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    result.error = "the bitmap is empty";
    return result;
  }

  // Row pointers, top row first, prepared outside the setjmp frame. libpng only reads them.
  std::vector<png_bytep> rows(static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) rows[y] = const_cast<png_bytep>(bitmap.Row(y));

  std::filesystem::path temporary = path;
  temporary += ".part";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
  if (!file) {
    result.error = "cannot create " + temporary.string() + ": " + std::strerror(errno);
    return result;
  }
  PngErrorState state{};
  const char* failure = WriteRows(file.get(), static_cast<png_uint_32>(bitmap.Width()),
                                  static_cast<png_uint_32>(bitmap.Height()), rows.data(), &state);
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

}  // namespace bl
