// The shell's bitmap-file loader, through stb_image (Debian's libstb-dev).
//
// Only the formats the platform's shell read are compiled in (BMP, GIF, JPEG, PNG and TGA).
// Images wider or taller than a bitmap may be are refused before their pixels are decoded.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 32768
// A file that ends before its pixels do (a cut TGA, BMP or JPEG) still decodes: stb_image leaves
// the missing part as its allocator handed it over. Zeroed memory makes that part black, always,
// instead of whatever the heap held before, which would show in the picture and differ from one
// load to the next.
#include <cstdlib>
#define STBI_MALLOC(size) std::calloc(1, (size))
#define STBI_REALLOC(pointer, size) std::realloc((pointer), (size))
#define STBI_FREE(pointer) std::free(pointer)
// After a marker cuts a JPEG scan short, stb_image's bit reader shifts a zero byte by more than
// 31 bits: undefined, harmless (the result is 0 either way, and the decode fails). The shift
// check is switched off for stb_image's own functions so that sanitizer runs report only real
// faults.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("shift-exponent"))), apply_to = function)
#endif
// stb_image casts what the allocator macros above return with C casts; the warning would point
// at the macros, in this file, so it is switched off for the library's code alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include "platform/shell_bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace bl {
namespace {

// Bitmap files larger than this are not read (the largest bitmap the drawing layer holds is
// 256 MB of pixels; compressed formats need far less).
constexpr std::uintmax_t kMaxBitmapFileBytes = 256u << 20;

struct PixelsFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using DecodedPixels = std::unique_ptr<stbi_uc, PixelsFree>;

// ---- JPEG Huffman tables -------------------------------------------------------------------
//
// The stb_image of Debian 12 goes wrong on two kinds of corrupt JPEG: a Huffman table whose code
// counts add up to more than 256 (a table holds 256 symbols at most) makes it write past its
// tables, and a scan that names a table never defined makes it decode with uninitialised tables
// and read out of bounds. Both files are refused before stb_image reads them. The walk below
// visits every place stb_image may take for a marker, in the same order: segments by their
// lengths, junk between segments, and markers inside scan data (a 0xFF not followed by 0 or a
// restart marker, fill bytes skipped), so the tables it sees defined at each scan are the ones
// stb_image would have.

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kDefineHuffmanTables = 0xC4;
constexpr std::uint8_t kBaselineFrame = 0xC0;
constexpr std::uint8_t kExtendedFrame = 0xC1;
constexpr std::uint8_t kProgressiveFrame = 0xC2;
constexpr int kHuffmanSymbols = 256;
constexpr int kHuffmanSlots = 4;

bool IsRestartMarker(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }
// Markers that stand alone, without a length.
bool IsBareMarker(std::uint8_t marker) {
  return marker == 0x00 || marker == 0x01 || marker == kStartOfImage || IsRestartMarker(marker);
}

// Reads bytes as stb_image does: 0 past the end.
struct ByteReader {
  std::span<const std::uint8_t> data;
  std::uint8_t At(std::size_t at) const { return at < data.size() ? data[at] : 0; }
  int Word(std::size_t at) const { return At(at) << 8 | At(at + 1); }
};

// The Huffman tables defined so far: [0] DC, [1] AC, by slot.
using DefinedTables = std::array<std::array<bool, kHuffmanSlots>, 2>;

// One Huffman-table segment whose payload starts at `at`, read as stb_image reads it: tables
// while length remains. False for a table of more than 256 codes; the others are noted.
bool ReadHuffmanTables(const ByteReader& bytes, std::size_t at, int length, DefinedTables& defined) {
  for (int left = length - 2; left > 0;) {
    const int kind = bytes.At(at) >> 4;
    const int slot = bytes.At(at) & 15;
    if (kind > 1 || slot >= kHuffmanSlots) return true;  // stb_image stops at a bad header
    int codes = 0;
    for (int i = 1; i <= 16; ++i) codes += bytes.At(at + static_cast<std::size_t>(i));
    if (codes > kHuffmanSymbols) return false;
    defined[static_cast<std::size_t>(kind)][static_cast<std::size_t>(slot)] = true;
    at += 17 + static_cast<std::size_t>(codes);
    left -= 17 + codes;
  }
  return true;
}

// A scan header (its length at `at`): false when a component names a table the scan decodes
// with and no segment has defined. Baseline scans use both tables; progressive scans the DC
// table (first DC scans) or the AC table (AC scans), as stb_image does.
bool ScanTablesDefined(const ByteReader& bytes, std::size_t at, std::uint8_t frame, const DefinedTables& defined) {
  if (frame != kBaselineFrame && frame != kExtendedFrame && frame != kProgressiveFrame) return true;
  const int components = bytes.At(at + 2);
  const std::size_t after = at + 3 + 2 * static_cast<std::size_t>(components);
  const int spectralStart = bytes.At(after);
  const int approximationHigh = bytes.At(after + 2) >> 4;
  const bool progressive = frame == kProgressiveFrame;
  const bool usesDc = !progressive || (spectralStart == 0 && approximationHigh == 0);
  const bool usesAc = !progressive || spectralStart != 0;
  for (int i = 0; i < components; ++i) {
    const int tables = bytes.At(at + 4 + 2 * static_cast<std::size_t>(i));
    const int dc = tables >> 4;
    const int ac = tables & 15;
    if (dc >= kHuffmanSlots || ac >= kHuffmanSlots) continue;  // stb_image refuses the scan itself
    if (usesDc && !defined[0][static_cast<std::size_t>(dc)]) return false;
    if (usesAc && !defined[1][static_cast<std::size_t>(ac)]) return false;
  }
  return true;
}

// Moves past entropy-coded data to the 0xFF that starts the next marker.
std::size_t SkipScanData(const ByteReader& bytes, std::size_t at) {
  while (at < bytes.data.size()) {
    if (bytes.At(at) != kMarkerPrefix) {
      ++at;
      continue;
    }
    std::size_t next = at + 1;
    while (next < bytes.data.size() && bytes.At(next) == kMarkerPrefix) ++next;
    if (next < bytes.data.size() && bytes.At(next) != 0x00 && !IsRestartMarker(bytes.At(next))) return at;
    at = next + 1;
  }
  return at;
}

// False for a JPEG whose Huffman tables stb_image cannot decode safely; true for anything else
// (other files, and JPEGs whose other faults stb_image reports itself).
bool JpegTablesSound(std::span<const std::uint8_t> data) {
  const ByteReader bytes{data};
  // The start of image: 0xFF, any fill bytes, the code.
  std::size_t at = 0;
  if (bytes.At(at) != kMarkerPrefix) return true;
  while (at < data.size() && bytes.At(at) == kMarkerPrefix) ++at;
  if (bytes.At(at++) != kStartOfImage) return true;
  DefinedTables defined{};
  std::uint8_t frame = 0;
  while (at < data.size()) {
    // The next marker: junk up to a 0xFF, fill bytes, then the marker's code.
    while (at < data.size() && bytes.At(at) != kMarkerPrefix) ++at;
    while (at < data.size() && bytes.At(at) == kMarkerPrefix) ++at;
    if (at >= data.size()) break;
    const std::uint8_t marker = bytes.At(at++);
    if (marker == kEndOfImage) break;
    if (IsBareMarker(marker)) continue;
    const int length = bytes.Word(at);
    if (marker == kDefineHuffmanTables && !ReadHuffmanTables(bytes, at + 2, length, defined)) return false;
    if (frame == 0 && (marker == kBaselineFrame || marker == kExtendedFrame || marker == kProgressiveFrame))
      frame = marker;
    if (marker == kStartOfScan && !ScanTablesDefined(bytes, at, frame, defined)) return false;
    at += static_cast<std::size_t>(length);
    if (marker == kStartOfScan) at = SkipScanData(bytes, at);
  }
  return true;
}

// ---- PNG image data ------------------------------------------------------------------------
//
// stb_image inflates a PNG's image data to the end of its stream however much that is, so a
// small file that claims a small picture could inflate to gigabytes. The stream is inflated
// once here first, into a scratch buffer that is thrown away, and a file whose data holds far
// more than its picture needs is refused before stb_image reads it. Data that zlib finds
// corrupt is refused here too, so stb_image only ever inflates a stream zlib has read whole.

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kPngChunkFrame = 12;  // length, type, checksum
constexpr std::size_t kInflateScratch = 64 * 1024;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
  bool interlaced = false;
};

std::uint32_t BigEndian32(std::span<const std::uint8_t> data, std::size_t at) {
  return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
         std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
}

// The bytes the picture's filtered rows take: per row one filter byte and its samples, per
// pass of the interlace when there is one.
std::uint64_t PngRowBytes(const PngHeader& header) {
  int samples = 1;  // grey and palette
  if (header.colorType == 2) samples = 3;
  else if (header.colorType == 4) samples = 2;
  else if (header.colorType == 6) samples = 4;
  const std::uint64_t bitsPerPixel = static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(header.bitDepth);
  auto rows = [&](std::uint64_t width, std::uint64_t height) {
    return width == 0 || height == 0 ? 0 : height * (1 + (width * bitsPerPixel + 7) / 8);
  };
  if (!header.interlaced) return rows(header.width, header.height);
  // Adam7: each pass's first column and row, and its steps.
  static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& pass : kPasses) {
    const std::uint64_t width = (header.width + static_cast<std::uint64_t>(pass[2] - pass[0] - 1)) / static_cast<std::uint64_t>(pass[2]);
    const std::uint64_t height = (header.height + static_cast<std::uint64_t>(pass[3] - pass[1] - 1)) / static_cast<std::uint64_t>(pass[3]);
    total += rows(width, height);
  }
  return total;
}

// Inflates the image data of a PNG's chunks, counting what comes out. Empty when the file is
// no PNG, is sound, or has faults that stb_image reports itself (cut chunks, no header); the
// reason when the data is corrupt or inflates to more than twice what the picture needs.
std::optional<std::string> PngDataTooLarge(std::span<const std::uint8_t> data) {
  if (data.size() < kPngSignature.size() ||
      std::memcmp(data.data(), kPngSignature.data(), kPngSignature.size()) != 0)
    return std::nullopt;
  PngHeader header;
  bool haveHeader = false;
  bool rawDeflate = false;  // the Apple variant (a "CgBI" chunk first) has no zlib wrapper
  z_stream stream{};
  bool streamOpen = false;
  std::uint64_t inflated = 0;
  std::uint64_t limit = 0;
  std::array<Bytef, kInflateScratch> scratch;
  std::optional<std::string> verdict;
  for (std::size_t at = kPngSignature.size(); at + kPngChunkFrame <= data.size();) {
    const std::uint32_t length = BigEndian32(data, at);
    if (length > data.size() - at - kPngChunkFrame) break;
    const std::string_view type(reinterpret_cast<const char*>(data.data() + at + 4), 4);
    const std::span<const std::uint8_t> body = data.subspan(at + 8, length);
    at += kPngChunkFrame + length;
    if (type == "CgBI") rawDeflate = true;
    if (type == "IHDR" && !haveHeader && length >= 13) {
      header.width = BigEndian32(body, 0);
      header.height = BigEndian32(body, 4);
      header.bitDepth = body[8];
      header.colorType = body[9];
      header.interlaced = body[12] != 0;
      haveHeader = true;
      limit = 2 * PngRowBytes(header) + kInflateScratch;
    }
    if (type == "IEND") break;
    if (type != "IDAT" || !haveHeader) continue;
    if (!streamOpen) {
      if (inflateInit2(&stream, rawDeflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) return "cannot inflate";
      streamOpen = true;
    }
    stream.next_in = const_cast<Bytef*>(body.data());
    stream.avail_in = static_cast<uInt>(body.size());
    bool ended = false;
    for (;;) {
      stream.next_out = scratch.data();
      stream.avail_out = static_cast<uInt>(scratch.size());
      const int status = inflate(&stream, Z_NO_FLUSH);
      inflated += scratch.size() - stream.avail_out;
      if (inflated > limit) {
        verdict = "more image data than the picture holds";
        break;
      }
      if (status == Z_STREAM_END) {
        ended = true;
        break;
      }
      // Z_BUF_ERROR only says that this chunk's data is used up.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        verdict = "corrupt image data";
        break;
      }
      if (stream.avail_out != 0) break;
    }
    if (verdict || ended) break;
  }
  if (streamOpen) inflateEnd(&stream);
  return verdict;
}

// Readies a PNG for stb_image without changing its picture. Image-data chunks that hold
// nothing go: stb_image copies the first one into a buffer it has not made yet (a null
// pointer). A first palette of fewer than 256 colours is filled up with black: stb_image takes
// the colour of an index past the palette from memory it never set, so such pixels came out
// differently from load to load; black is what libpng gives them. A file whose transparency
// chunk is longer than a palette keeps its palettes, as stb_image may refuse it for that.
// One pass, so the work stays in proportion to the file.
void ReadyPngForStb(std::string& png) {
  if (png.size() < kPngSignature.size() || png.compare(0, kPngSignature.size(), kPngSignature) != 0) return;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  // The chunks up to IEND or the first that does not fit: where they start and how long.
  std::uint32_t fewestColours = 256;
  std::uint32_t mostAlphas = 0;
  bool change = false;
  std::size_t end = kPngSignature.size();
  while (end + kPngChunkFrame <= png.size()) {
    const std::uint32_t length = BigEndian32(data, end);
    if (length > png.size() - end - kPngChunkFrame) break;
    const std::string_view type(png.data() + end + 4, 4);
    if (type == "PLTE") fewestColours = std::min(fewestColours, length / 3);
    if (type == "tRNS") mostAlphas = std::max(mostAlphas, length);
    change = change || (type == "IDAT" && length == 0) || (type == "PLTE" && length < 3 * 256);
    end += kPngChunkFrame + length;
    if (type == "IEND") break;
  }
  if (!change) return;
  const bool fillPalette = mostAlphas <= fewestColours;
  std::string out = png.substr(0, kPngSignature.size());
  bool firstPalette = true;
  for (std::size_t at = kPngSignature.size(); at < end;) {
    const std::uint32_t length = BigEndian32(data, at);
    const std::string_view type(png.data() + at + 4, 4);
    const std::string_view chunk(png.data() + at, kPngChunkFrame + length);
    at += chunk.size();
    if (type == "IDAT" && length == 0) continue;
    if (type == "PLTE" && std::exchange(firstPalette, false) && fillPalette && length > 0 && length % 3 == 0 &&
        length < 3 * 256) {
      out += std::string("\0\0\x03\0", 4);  // 768 bytes
      out += chunk.substr(4, 4 + length);
      out.append(3 * 256 - length, '\0');
      out += chunk.substr(8 + length);  // the checksum, which stb_image does not read
      continue;
    }
    out += chunk;
  }
  out.append(png, end, std::string::npos);
  png = std::move(out);
}

// Readies a BMP of 1, 4 or 8 bits a pixel for stb_image without changing its picture: a
// palette of fewer than 256 colours is filled up with black, and the pixels' offset moved on
// to match. stb_image takes the colour of an index past the palette from memory it never
// set, as for a PNG. The palette's length is worked out as stb_image works it out (from the
// offset of the pixels).
void ReadyBmpForStb(std::string& bmp) {
  const auto le = [&bmp](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bmp[at + static_cast<std::size_t>(i)]);
    return value;
  };
  if (bmp.size() < 30 || bmp.compare(0, 2, "BM") != 0) return;
  const std::uint32_t offset = le(10, 4);
  const std::uint32_t header = le(14, 4);
  if (header != 12 && header != 40 && header != 56 && header != 108 && header != 124) return;
  const bool core = header == 12;  // the old header: three bytes a colour
  const std::uint32_t bits = le(core ? 24 : 28, 2);
  if (bits != 1 && bits != 4 && bits != 8) return;
  const std::size_t entry = core ? 3 : 4;
  const std::uint32_t before = 14 + (core ? 24 : header);  // stb_image's figure for what precedes
  if (offset <= before || offset > 0x10000000) return;
  const std::size_t colours = (offset - before) / entry;
  if (colours == 0 || colours >= 256) return;
  const std::size_t paletteEnd = 14 + header + colours * entry;
  if (paletteEnd > bmp.size()) return;
  const std::size_t added = (256 - colours) * entry;
  bmp.insert(paletteEnd, added, '\0');
  const std::uint32_t moved = offset + static_cast<std::uint32_t>(added);
  for (int i = 0; i < 4; ++i) bmp[10 + static_cast<std::size_t>(i)] = static_cast<char>(moved >> (8 * i));
}

// ---- The loader ----------------------------------------------------------------------------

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
  // Only a regular file of a picture's size is read: a pipe or a device file would never end.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) return Failure{name + ": not a picture file"};
    if (std::filesystem::file_size(file, error) > kMaxBitmapFileBytes) return Failure{name + ": file too large"};
  }
  Expected<std::string> contents = ReadFileContents(file);
  if (!contents) return Failure{contents.error()};
  if (contents->size() > static_cast<std::size_t>(INT_MAX)) return Failure{name + ": file too large"};
  ReadyPngForStb(*contents);
  ReadyBmpForStb(*contents);
  const auto* data = reinterpret_cast<const stbi_uc*>(contents->data());
  const int size = static_cast<int>(contents->size());
  if (!JpegTablesSound({data, contents->size()})) return Failure{name + ": bad Huffman table"};

  // The header first: the bitmap is made before the pixels are decoded, so an image too
  // large to draw is refused without decoding it.
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, size, &width, &height, &channels) == 0)
    return Failure{name + ": " + stbi_failure_reason()};
  HBITMAP bitmap = CreateTopDownSection(width, height);
  if (!bitmap) return Failure{name + ": image too large"};
  if (std::optional<std::string> fault = PngDataTooLarge({data, contents->size()})) return Failure{name + ": " + *fault};

  // stb_image gives rows of red, green, blue, top row first: the colour channels as stored,
  // an alpha channel dropped, not applied.
  DecodedPixels pixels(stbi_load_from_memory(data, size, &width, &height, &channels, 3));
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
