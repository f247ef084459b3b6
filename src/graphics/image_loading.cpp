// Image loading: the PNG loader with its load-time alpha blend, the choice between it and the
// shell's loader, and the pixel surface.
#include "graphics/image_loading.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>

#include "platform/shell_bitmap.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr int kPngSignatureBytes = 8;
constexpr double kScreenGamma = 2.2;

// Bounds on what a PNG file may make the decoder do. A side longer than a bitmap may be, or
// more pixels than the ceiling every loaded image shares, is refused from the header; an
// ancillary chunk (text, colour profile) may not claim more than a few megabytes, compressed
// or inflated, and a file may hold only so many of them.
constexpr png_uint_32 kMaxPngSide = 32768;
constexpr std::uint64_t kMaxImagePixels = 16u * 1024 * 1024;
constexpr png_alloc_size_t kMaxPngChunkBytes = 4u * 1024 * 1024;
constexpr png_uint_32 kMaxPngAncillaryChunks = 1000;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// ---- The decoder -----------------------------------------------------------------------
//
// libpng reports corrupt data by calling the error handler, which must not return: it jumps
// back (longjmp) to the reading phase that set the jump buffer. A jump skips every frame in
// between without running destructors, so the two reading phases and the handler hold only
// plain values; the decoder states, the file and the buffers belong to LoadPngOver's frame,
// which a jump never leaves, and are released there on every path.

[[noreturn]] void OnDecoderError(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}

// Warnings (an ancillary chunk with a bad checksum, say) are not failures; they stay silent.
void OnDecoderWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// The decoder's read state and information state, freed together.
class PngReadState {
 public:
  PngReadState() {
    // The library's own interface version: libpng refuses a read state made for another.
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnDecoderError, OnDecoderWarning);
    if (png == nullptr) return;
    info = png_create_info_struct(png);
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(png, kMaxPngAncillaryChunks);
    // Text, profiles and the other chunks the picture does not need are passed over unread:
    // libpng only warns about one that is too large and would still allocate it.
    static constexpr png_byte kUnread[] =
        "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0tIME\0oFFs\0pHYs\0sBIT\0bKGD";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnread, static_cast<int>(sizeof kUnread / 5));
  }
  PngReadState(const PngReadState&) = delete;
  PngReadState& operator=(const PngReadState&) = delete;
  ~PngReadState() { Free(); }

  bool Ready() const { return png != nullptr && info != nullptr; }
  void Free() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
  }

  png_structp png = nullptr;
  png_infop info = nullptr;
};

// The decoded image's shape once the conversions are set.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::size_t rowBytes = 0;
  int channels = 0;
};

// Header, conversions in their order, updated information. False when the
// decoder reported an error (through the jump buffer).
bool ReadPngHeader(png_structp png, png_infop info, std::FILE* file, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, kPngSignatureBytes);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

  // Palette images to RGB.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // Grey below 8 bits per sample to 8 bits.
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // A transparency chunk to an alpha channel.
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  // 16-bit samples to 8 bits.
  if (bitDepth == 16) png_set_strip_16(png);
  // Grey and grey with alpha to RGB.
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Gamma correction for a file that states its gamma.
  double fileGamma = 0.0;
  if (png_get_gAMA(png, info, &fileGamma) != 0) png_set_gamma(png, kScreenGamma, fileGamma);
  // Interlaced files are read pass by pass; the decoder wants to know before the update.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  layout->width = width;
  layout->height = height;
  layout->rowBytes = png_get_rowbytes(png, info);
  layout->channels = png_get_channels(png, info);
  return true;
}

// Reading the whole image, then the end of the file. False on a decoder error.
bool ReadPngRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// ---- Compositing -----------------------------------------------------------------------

// Source over background at alpha a, divided by 255 with rounding, in integers.
constexpr std::uint8_t Blend(int source, int background, int alpha) {
  const int t = source * alpha + background * (255 - alpha) + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The result: a top-down 24-bit section of the image's size, without a colour table.
HBITMAP CreateResultSection(png_uint_32 width, png_uint_32 height) {
  if (width > INT32_MAX || height > INT32_MAX) return nullptr;
  BITMAPINFO info;
  info.bmiHeader.biWidth = static_cast<std::int32_t>(width);
  info.bmiHeader.biHeight = -static_cast<std::int32_t>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biXPelsPerMeter = kPixelsPerMetre;
  info.bmiHeader.biYPelsPerMeter = kPixelsPerMetre;
  return CreateDIBSection(nullptr, info, DIB_RGB_COLORS, nullptr);
}

// The target's pixels under the image, through a temporary context. Pixels outside
// the target's bitmap stay as the new section holds them.
void CopyBackground(DeviceContext& target, const HBITMAP& result, int x, int y) {
  std::unique_ptr<DeviceContext> temporary = CreateCompatibleDC(&target);
  const HBITMAP previous = SelectObject(*temporary, result);
  BitBlt(*temporary, 0, 0, result->Width(), result->Height(), target, x, y, SRCCOPY);
  SelectObject(*temporary, previous);
}

// A row without alpha: red, green, blue become blue, green, red; nothing of the background
// shows. Each pixel is read whole before it is written, so the loop needs no reloads.
void CopyOpaqueRow(const png_byte* source, std::uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, source += 3, out += 3) {
    const std::uint8_t red = source[0];
    const std::uint8_t green = source[1];
    const std::uint8_t blue = source[2];
    out[0] = blue;
    out[1] = green;
    out[2] = red;
  }
}

// A row with alpha over the background already in out: alpha 255 replaces it, alpha 0 leaves
// it, anything between blends. The blend gives exactly the source at 255 and the background at
// 0, so every pixel takes the same path: no branch to mispredict on images whose alpha varies.
void BlendRow(const png_byte* source, std::uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, source += 4, out += 3) {
    const int red = source[0];
    const int green = source[1];
    const int blue = source[2];
    const int alpha = source[3];
    const std::uint8_t background[3] = {out[0], out[1], out[2]};
    out[0] = Blend(blue, background[0], alpha);
    out[1] = Blend(green, background[1], alpha);
    out[2] = Blend(red, background[2], alpha);
  }
}

// The decoded rows (red, green, blue[, alpha]) into the result (blue, green, red).
void CompositeRows(const png_byte* image, std::size_t rowBytes, int channels, Bitmap& result) {
  const int width = result.Width();
  for (int y = 0; y < result.Height(); ++y) {
    const png_byte* source = image + static_cast<std::size_t>(y) * rowBytes;
    if (channels == 4) {
      BlendRow(source, result.Row(y), width);
    } else {
      CopyOpaqueRow(source, result.Row(y), width);
    }
  }
}

// The decoder's error: the message box, then no image.
HBITMAP DecoderError(DeviceContext& target, MessageBoxLayer* messageBox) {
  if (messageBox != nullptr)
    messageBox->MessageBox(kDecoderErrorText, kDecoderErrorCaption, MB_OK, target.Trace());
  return nullptr;
}

// The last four characters, exactly: "x.PNG" is not a PNG name.
bool HasPngName(std::wstring_view path) {
  constexpr std::wstring_view kSuffix = L".png";
  return path.size() >= kSuffix.size() && path.substr(path.size() - kSuffix.size()) == kSuffix;
}

// The device path as the platform's zero-terminated text: it ends at its first zero.
std::wstring_view TerminatedText(std::wstring_view text) {
  return text.substr(0, text.find(L'\0'));
}

// A caller-owned copy of a bitmap the cache holds, so that drawing into it changes no entry.
HBITMAP CopyOfBitmap(const Bitmap& source) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = source.Width();
  info.bmiHeader.biHeight = source.Order() == RowOrder::TopDown ? -source.Height() : source.Height();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biXPelsPerMeter = kPixelsPerMetre;
  info.bmiHeader.biYPelsPerMeter = kPixelsPerMetre;
  std::span<std::uint8_t> bits;
  HBITMAP copy = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits);
  if (!copy || bits.size() != source.Bits().size()) return nullptr;
  std::copy(source.Bits().begin(), source.Bits().end(), bits.begin());
  return copy;
}

// True for a bitmap the cache may keep: one whose copy (CopyOfBitmap) is exactly like it.
bool KeepsExactly(const Bitmap& bitmap) {
  return bitmap.Order() == RowOrder::TopDown && bitmap.DeviceIndependent();
}

// The shell's loader, through the cache when there is one: an unchanged file is read once, and
// each use gets its own copy of the pixels. A file the loader rejects is not remembered. The
// stamp is the file's as the caller examined it (none without a cache).
HBITMAP LoadShellBitmapCached(const std::filesystem::path& host, const std::optional<FileStamp>& stamp,
                              ImageCache* cache) {
  if (cache != nullptr && stamp) {
    if (std::shared_ptr<const Bitmap> kept = cache->FindBitmap(host, *stamp)) return CopyOfBitmap(*kept);
  }
  Expected<HBITMAP> loaded = LoadShellBitmap(host);
  if (!loaded || !*loaded) return nullptr;
  if (cache == nullptr || !stamp || !KeepsExactly(**loaded)) return *loaded;
  // The loaded bitmap goes to the cache; the caller gets a copy of it.
  HBITMAP copy = CopyOfBitmap(**loaded);
  if (!copy) return *loaded;
  cache->StoreBitmap(host, *stamp, std::move(*loaded));
  return copy;
}

std::optional<std::filesystem::path> MapImagePath(const ImageEnvironment& env, std::wstring_view devicePath,
                                                  std::optional<FileVersion>& version) {
  version.reset();
  if (env.files == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> host = env.files->MapPath(devicePath, version);
  if (!host && env.diagnostics != nullptr && env.diagnostics->Active()) {
    ReportDiagnostic(*env.diagnostics,
                     L"cannot open image " + Quoted(devicePath) + L": the path leaves the device root");
  }
  return host;
}

// An image's host path and, when loads go through a cache, the stamp of the file there (none
// when it cannot be examined). The path is the render's lookup's or, for a file looked up
// now, the one held here; an ImageFile stays where it was made.
struct ImageFile {
  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  const std::filesystem::path& Host() const { return known != nullptr ? known->host : mapped; }
  std::optional<FileStamp> stamp;
  const ImageLookups::Lookup* known = nullptr;
  std::filesystem::path mapped;
};

// The image file a device path names, into file: from the render's lookups when it was found
// before in this render, else mapped and examined now (and remembered when found). False when
// the path does not map.
bool LocateImage(const ImageEnvironment& env, std::wstring_view devicePath, ImageFile& file) {
  ImageLookups* const lookups = env.cache != nullptr ? env.lookups : nullptr;
  if (lookups != nullptr) {
    if (const ImageLookups::Lookup* known = lookups->Find(devicePath)) {
      file.known = known;
      file.stamp = known->stamp;
      return true;
    }
  }
  // The mapping's examination of the file, when it made one, gives the stamp.
  std::optional<FileVersion> version;
  std::optional<std::filesystem::path> host = MapImagePath(env, devicePath, version);
  if (!host) return false;
  file.mapped = std::move(*host);
  if (env.cache != nullptr) file.stamp = version ? StampOf(*version) : ReadFileStamp(file.mapped);
  if (lookups != nullptr && file.stamp) lookups->Remember(devicePath, ImageLookups::Lookup{file.mapped, *file.stamp});
  return true;
}

// Tells the listeners about an image file: read (watched from now on), or why it gave no
// image: it cannot be opened, or its content does not decode.
void NoteImageResult(const ImageEnvironment& env, std::wstring_view devicePath, const ImageFile& image,
                     bool loaded) {
  if (env.diagnostics == nullptr || !env.diagnostics->Active()) return;
  // A line that names no file (its argument empty) is told as one of too few arguments.
  if (devicePath.empty() || devicePath.back() == L'\\') return;
  // A file this render found before was told then; it is told again only with a failure.
  const std::filesystem::path& host = image.Host();
  if (loaded && image.known != nullptr) return;
  NoteFileRead(env.diagnostics, host);
  if (loaded) return;
  std::error_code error;
  const bool present = std::filesystem::is_regular_file(host, error);
  FileHandle file(present ? std::fopen(host.c_str(), "rb") : nullptr);
  const std::wstring what = file ? L"cannot decode image " : L"cannot open image ";
  ReportDiagnostic(*env.diagnostics, what + Quoted(devicePath) + L" (" + Utf8ToWide(host.string()) + L")");
}

HBITMAP NoteImageLoad(const ImageEnvironment& env, std::wstring_view devicePath, const ImageFile& file,
                      HBITMAP loaded) {
  NoteImageResult(env, devicePath, file, loaded != nullptr);
  return loaded;
}

// LoadPngOver with the stamp the caller read (none without a cache).
HBITMAP LoadStampedPngOver(DeviceContext& target, const std::filesystem::path& hostPath,
                           const std::optional<FileStamp>& stamp, int x, int y, MessageBoxLayer* messageBox,
                           ImageCache* cache) {
  // A file decoded before and unchanged since needs only its result and its compositing.
  if (cache != nullptr && stamp) {
    if (std::shared_ptr<const DecodedPng> decoded = cache->FindPng(hostPath, *stamp)) {
      HBITMAP result = CreateResultSection(decoded->width, decoded->height);
      if (!result) return nullptr;
      CopyBackground(target, result, x, y);
      CompositeRows(decoded->samples.get(), decoded->rowBytes, decoded->channels, *result);
      return result;
    }
  }

  // The file.
  FileHandle file(std::fopen(hostPath.c_str(), "rb"));
  if (!file) return nullptr;

  // The signature.
  png_byte signature[kPngSignatureBytes];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0)
    return nullptr;

  // The decoder states.
  PngReadState state;
  if (!state.Ready()) return nullptr;

  // Header and conversions.
  PngLayout layout;
  if (!ReadPngHeader(state.png, state.info, file.get(), &layout)) return DecoderError(target, messageBox);
  if (layout.channels != 3 && layout.channels != 4) return nullptr;
  if (std::uint64_t{layout.width} * layout.height > kMaxImagePixels) return nullptr;
  if (layout.rowBytes < static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.channels))
    return nullptr;

  // The result, made before the rows are decoded: an image too large to hold is refused as early as an
  // allocation that fails, and nothing is decoded for it.
  HBITMAP result = CreateResultSection(layout.width, layout.height);
  if (!result) return nullptr;

  // The decoded image and one row pointer per row; an allocation that fails gives no image.
  const std::size_t height = layout.height;
  if (layout.rowBytes != 0 && height > SIZE_MAX / layout.rowBytes) return nullptr;
  auto decoded = std::make_shared<DecodedPng>();
  decoded->width = layout.width;
  decoded->height = layout.height;
  decoded->rowBytes = layout.rowBytes;
  decoded->channels = layout.channels;
  decoded->sampleBytes = layout.rowBytes * height;
  // Left unfilled: the decoder writes every byte of every row before the image is used.
  decoded->samples.reset(new (std::nothrow) png_byte[decoded->sampleBytes]);
  std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[height]);
  if (!decoded->samples || !rows) return nullptr;
  png_byte* const image = decoded->samples.get();
  for (std::size_t row = 0; row < height; ++row) rows[row] = image + row * layout.rowBytes;
  if (!ReadPngRows(state.png, rows.get())) return DecoderError(target, messageBox);
  rows.reset();

  // The decoder states and the file go.
  state.Free();
  file.reset();

  // Background, then the image over it.
  CopyBackground(target, result, x, y);
  CompositeRows(image, decoded->rowBytes, decoded->channels, *result);

  // The decoded image is kept for the next use when there is a cache, else freed here.
  if (cache != nullptr && stamp) cache->StorePng(hostPath, *stamp, std::move(decoded));
  return result;
}

}  // namespace

HBITMAP LoadPngOver(DeviceContext& target, const std::filesystem::path& hostPath, int x, int y,
                    MessageBoxLayer* messageBox) {
  return LoadPngOver(target, hostPath, x, y, messageBox, nullptr);
}

HBITMAP LoadPngOver(DeviceContext& target, const std::filesystem::path& hostPath, int x, int y,
                    MessageBoxLayer* messageBox, ImageCache* cache) {
  // The stamp is read before the file, so a change while it is read shows at the next use.
  std::optional<FileStamp> stamp;
  if (cache != nullptr) stamp = ReadFileStamp(hostPath);
  return LoadStampedPngOver(target, hostPath, stamp, x, y, messageBox, cache);
}

HBITMAP LoadImageFile(DeviceContext& target, const ImageEnvironment& env, std::wstring_view devicePath,
                      int x, int y) {
  devicePath = TerminatedText(devicePath);
  ImageFile file;
  if (!LocateImage(env, devicePath, file)) return nullptr;
  if (HasPngName(devicePath)) {
    return NoteImageLoad(env, devicePath, file,
                         LoadStampedPngOver(target, file.Host(), file.stamp, x, y, env.messageBox, env.cache));
  }
  return NoteImageLoad(env, devicePath, file, LoadShellBitmapCached(file.Host(), file.stamp, env.cache));
}

HBITMAP LoadShellImageFile(const ImageEnvironment& env, std::wstring_view devicePath) {
  devicePath = TerminatedText(devicePath);
  ImageFile file;
  if (!LocateImage(env, devicePath, file)) return nullptr;
  return NoteImageLoad(env, devicePath, file, LoadShellBitmapCached(file.Host(), file.stamp, env.cache));
}

std::shared_ptr<const Bitmap> ShellImageForReading(const ImageEnvironment& env, std::wstring_view devicePath) {
  devicePath = TerminatedText(devicePath);
  ImageFile file;
  if (!LocateImage(env, devicePath, file)) return nullptr;
  std::shared_ptr<const Bitmap> image;
  if (env.cache != nullptr && file.stamp) image = env.cache->FindBitmap(file.Host(), *file.stamp);
  if (!image) {
    Expected<HBITMAP> loaded = LoadShellBitmap(file.Host());
    if (loaded && *loaded) {
      // Nobody draws into it, so the loaded bitmap itself is kept and handed out.
      if (env.cache != nullptr && file.stamp && KeepsExactly(**loaded)) {
        env.cache->StoreBitmap(file.Host(), *file.stamp, *loaded);
      }
      image = std::move(*loaded);
    }
  }
  NoteImageResult(env, devicePath, file, image != nullptr);
  return image;
}

// ---- Pixel surface ---------------------------------------------------------------------

PixelSurface::~PixelSurface() { Clear(); }

void PixelSurface::Clear() {
  ReleaseDC();
  bitmap_.reset();
  bits_ = {};
  width_ = 0;
  height_ = 0;
  stride_ = 0;
}

bool PixelSurface::Create(int width, int height) {
  Clear();
  if (width <= 0 || height <= 0 || width > INT32_MAX - 3) return false;
  const int stride = (width + 3) / 4 * 4;
  const std::uint64_t imageBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height) * 3;
  if (imageBytes > UINT32_MAX) return false;

  // Header width = stride, positive height: bottom row first.
  BITMAPINFO info;
  info.bmiHeader.biWidth = stride;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(imageBytes);
  info.bmiHeader.biXPelsPerMeter = kPixelsPerMetre;
  info.bmiHeader.biYPelsPerMeter = kPixelsPerMetre;
  std::span<std::uint8_t> bits;
  HBITMAP made = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits);
  if (!made) return false;

  bitmap_ = std::move(made);
  bits_ = bits;
  width_ = width;
  height_ = height;
  stride_ = stride;
  return true;
}

bool PixelSurface::CreateFilled(int width, int height, COLORREF color) {
  if (!Create(width, height)) return false;
  // The first row pixel by pixel, then the same bytes into every other row.
  const std::span<std::uint8_t> first = Row(0);
  const std::size_t usedBytes = static_cast<std::size_t>(width_) * 3;
  for (std::size_t at = 0; at < usedBytes; at += 3) {
    first[at + 0] = static_cast<std::uint8_t>(GetBValue(color));
    first[at + 1] = static_cast<std::uint8_t>(GetGValue(color));
    first[at + 2] = static_cast<std::uint8_t>(GetRValue(color));
  }
  for (int y = 1; y < height_; ++y) std::copy_n(first.begin(), usedBytes, Row(y).begin());
  return true;
}

bool PixelSurface::CreateFromBitmap(const HBITMAP& bitmap) {
  BITMAP description;
  if (GetObject(bitmap, &description) == 0) {
    Clear();
    return false;
  }
  if (!Create(description.bmWidth, description.bmHeight)) return false;
  std::unique_ptr<DeviceContext> source = CreateCompatibleDC(nullptr);
  std::unique_ptr<DeviceContext> destination = CreateCompatibleDC(nullptr);
  const HBITMAP sourcePrevious = SelectObject(*source, bitmap);
  const HBITMAP destinationPrevious = SelectObject(*destination, bitmap_);
  BitBlt(*destination, 0, 0, width_, height_, *source, 0, 0, SRCCOPY);
  SelectObject(*source, sourcePrevious);
  SelectObject(*destination, destinationPrevious);
  return true;
}

DeviceContext* PixelSurface::GetDC() {
  if (!bitmap_) return nullptr;
  if (!deviceContext_) {
    deviceContext_ = CreateCompatibleDC(nullptr);
    replacedBitmap_ = SelectObject(*deviceContext_, bitmap_);
  }
  return deviceContext_.get();
}

void PixelSurface::ReleaseDC() {
  if (!deviceContext_) return;
  SelectObject(*deviceContext_, replacedBitmap_);
  deviceContext_.reset();
  replacedBitmap_.reset();
}

}  // namespace bl
