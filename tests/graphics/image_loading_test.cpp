#include "graphics/image_loading.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_test_fixtures.h"
#include "platform/shell_bitmap.h"

namespace bl {
namespace {

using testing::ImageDeviceTest;
using testing::TracedCanvas;

constexpr COLORREF kGreen = RGB(0, 255, 0);

class ImageLoadingTest : public ImageDeviceTest {
 protected:
  std::filesystem::path Fixture(const char* name) const { return root_ / "images" / name; }
};

// ---- The PNG loader ------------------------------------------------------------------------

struct PngCase {
  const char* file;
  int width;
  int height;
  std::vector<COLORREF> pixels;  // row by row, over a green background
};

TEST_F(ImageLoadingTest, PngConversionsGiveEightBitRgbOverTheBackground) {
  const std::vector<PngCase> cases = {
      {"rgb.png", 2, 2, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(128, 128, 128)}},
      // Alpha 0 shows the background, 255 the pixel; (255, 0, 255) at alpha 128 over
      // (0, 255, 0) gives 128 from 255 over 0 and 127 from 0 over 255.
      {"rgba.png", 3, 1, {kGreen, RGB(128, 127, 128), RGB(10, 20, 30)}},
      // The palette's entry 0 is transparent through the transparency chunk.
      {"palette_trns.png", 2, 1, {kGreen, RGB(0, 0, 255)}},
      // 16-bit grey 0x1234 and 0xFFFF keep their high bytes, as RGB grey.
      {"grey16.png", 2, 1, {RGB(0x12, 0x12, 0x12), RGB(255, 255, 255)}},
      // 4-bit grey 0 and 15 widen to 0 and 255.
      {"grey4.png", 2, 1, {RGB(0, 0, 0), RGB(255, 255, 255)}},
      {"grey_alpha.png", 2, 1, {RGB(200, 200, 200), kGreen}},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.file);
    TracedCanvas target(8, 8, kGreen);
    HBITMAP image = LoadPngOver(*target.dc, Fixture(c.file), 2, 3, env_.messageBox);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width(), c.width);
    ASSERT_EQ(image->Height(), c.height);
    for (int i = 0; i < c.width * c.height; ++i)
      EXPECT_EQ(image->Pixel(i % c.width, i / c.width), c.pixels[i]) << "pixel " << i;
    // The target itself is not drawn on.
    EXPECT_EQ(target.InkBounds(kGreen).right, 0);
  }
  EXPECT_EQ(ErrorOutput(), "");
}

TEST_F(ImageLoadingTest, ResultIsATopDownSectionWithTheBackgroundUnderIt) {
  // A checker background: the blend takes each pixel's own background.
  TracedCanvas target(4, 4, RGB(0, 0, 0));
  SetPixel(*target.dc, 1, 0, RGB(255, 255, 255));
  HBITMAP image = LoadPngOver(*target.dc, Fixture("rgba.png"), 0, 0, env_.messageBox);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->DeviceIndependent());
  EXPECT_EQ(image->Order(), RowOrder::TopDown);
  EXPECT_EQ(image->Pixel(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(image->Pixel(1, 0), RGB(255, 127, 255));
}

TEST_F(ImageLoadingTest, GammaChunkCorrectsForAScreenGammaOf2_2) {
  TracedCanvas target(4, 4, kGreen);
  // File gamma 1.0 on a 2.2 screen: 128 becomes 255 × (128 / 255)^(1 / 2.2), about 186.
  HBITMAP image = LoadPngOver(*target.dc, Fixture("gamma.png"), 0, 0, env_.messageBox);
  ASSERT_NE(image, nullptr);
  EXPECT_NEAR(GetRValue(image->Pixel(0, 0)), 186, 1);
  EXPECT_EQ(GetRValue(image->Pixel(0, 0)), GetBValue(image->Pixel(0, 0)));
}

TEST_F(ImageLoadingTest, InterlacedPngMatchesItsPlainPicture) {
  TracedCanvas target(16, 16, kGreen);
  HBITMAP image = LoadPngOver(*target.dc, Fixture("interlaced.png"), 0, 0, env_.messageBox);
  Expected<HBITMAP> reference = LoadShellBitmap(Fixture("interlaced_reference.bmp"));
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(reference);
  ASSERT_EQ(image->Width(), 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(image->Pixel(x, y), (*reference)->Pixel(x, y)) << x << "," << y;
}

TEST_F(ImageLoadingTest, PartOutsideTheTargetBlendsOverWhatTheCopyLeaves) {
  // Drawn at the last column: only the first pixel lies on the target; the others blend over
  // the new section's black.
  TracedCanvas target(4, 1, kGreen);
  HBITMAP image = LoadPngOver(*target.dc, Fixture("rgba.png"), 3, 0, env_.messageBox);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Pixel(0, 0), kGreen);
  EXPECT_EQ(image->Pixel(1, 0), RGB(128, 0, 128));
  EXPECT_EQ(image->Pixel(2, 0), RGB(10, 20, 30));
}

TEST_F(ImageLoadingTest, TruncatedPngShowsTheDecoderErrorOnceAndGivesNoImage) {
  TracedCanvas target(20, 20, kGreen);
  EXPECT_EQ(LoadPngOver(*target.dc, Fixture("truncated.png"), 0, 0, env_.messageBox), nullptr);
  EXPECT_EQ(ErrorOutput(), "ERROR: General Error\n");
  EXPECT_EQ(target.Records("messagebox"), std::vector<std::string>{R"({"op":"messagebox","text":"General Error"})"});
}

// The decoder fails in each of its two reading phases: while reading the header (cut after
// the signature, cut after the header chunk, a header whose checksum is wrong) and at the end
// of the file (the image rows read, the end chunk missing). Each shows the box once and gives
// no image; under the sanitizers nothing the failed load allocated is left behind.
TEST_F(ImageLoadingTest, DecoderErrorsInEitherReadingPhaseShowTheBoxOnceAndGiveNoImage) {
  std::ifstream in(Fixture("rgb.png"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(whole.substr(12, 4), "IHDR");
  const std::size_t end = whole.rfind("IEND");
  ASSERT_NE(end, std::string::npos);
  std::string badChecksum = whole;
  badChecksum[29] = static_cast<char>(badChecksum[29] ^ 0x01);  // the header chunk's CRC
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"signature only", whole.substr(0, 8)},
      {"header only", whole.substr(0, 33)},
      {"header checksum", badChecksum},
      {"no end chunk", whole.substr(0, end - 4)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = root_ / "images" / "damaged.png";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const std::string before = ErrorOutput();
    TracedCanvas target(8, 8, kGreen);
    EXPECT_EQ(LoadImageFile(*target.dc, env_, L"\\images\\damaged.png", 0, 0), nullptr);
    EXPECT_EQ(ErrorOutput().substr(before.size()), "ERROR: General Error\n");
    EXPECT_EQ(target.Records("messagebox").size(), 1u);
    EXPECT_EQ(target.InkBounds(kGreen).right, 0);
  }
}

// A PNG chunk: length, type, data and checksum. `claimed` overrides the length field.
std::string PngChunk(std::string_view type, std::string_view data, std::uint32_t claimed = UINT32_MAX) {
  const std::uint32_t length = claimed == UINT32_MAX ? static_cast<std::uint32_t>(data.size()) : claimed;
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
  chunk += type;
  chunk += data;
  const std::string typed = chunk.substr(4);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  return chunk;
}

// The signature and a header for an 8-bit RGB picture of the given size.
std::string PngStart(std::uint32_t width, std::uint32_t height) {
  std::string header;
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header);
}

// Files that claim more than a panel's image may cost: a text chunk of almost 2 GB in a
// 44-byte file, a side longer than a bitmap may be, and more pixels than the 16 M ceiling.
// Each is refused and draws nothing, and what the chunks claim is never allocated.
TEST_F(ImageLoadingTest, PngClaimsBeyondTheLimitsAreRefusedBeforeTheyAllocate) {
  const std::string bomb = PngStart(1, 1) + PngChunk("zTXt", "abc", 0x7ffffff0).substr(0, 11);
  ASSERT_EQ(bomb.size(), 44u);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"chunk of 2 GB", bomb},
      {"text chunk of 2 GB", PngStart(1, 1) + PngChunk("tEXt", "key", 0x7ffffff0)},
      {"side over 32768", PngStart(40000, 1) + PngChunk("IEND", "")},
      {"more than 16 M pixels", PngStart(8192, 4096) + PngChunk("IEND", "")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = root_ / "images" / "claims.png";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    TracedCanvas target(8, 8, kGreen);
    EXPECT_EQ(LoadImageFile(*target.dc, env_, L"\\images\\claims.png", 0, 0), nullptr);
    EXPECT_LE(target.Records("messagebox").size(), 1u);
    EXPECT_EQ(target.InkBounds(kGreen).right, 0);
  }
  // No claim was allocated: the process never grew anywhere near the 2 GB the chunks ask for.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "kilobytes at most resident";
}

// ---- Choosing the loader -------------------------------------------------------------------

struct RouteCase {
  const wchar_t* path;
  bool loads;
  int width;
};

TEST_F(ImageLoadingTest, OnlyNamesEndingExactlyInDotPngGoToThePngLoader) {
  const std::vector<RouteCase> cases = {
      {L"\\images\\rgba.png", true, 3},
      // Upper case goes to the shell's loader, which reads a BMP so named and a PNG too.
      {L"\\images\\bmp_named.PNG", true, 3},
      {L"\\images\\rgba_upper.PNG", true, 3},
      {L"\\images\\image.bmp", true, 3},
      {L"\\images\\image.gif", true, 2},
      // A ".png" name holding no PNG fails the signature check quietly.
      {L"\\images\\not_png.png", false, 0},
      {L"\\images\\missing.png", false, 0},
      {L"\\images\\missing.bmp", false, 0},
      {L"\\..\\outside.png", false, 0},
      {L"", false, 0},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
    TracedCanvas target(8, 8, kGreen);
    HBITMAP image = LoadImageFile(*target.dc, env_, c.path, 0, 0);
    EXPECT_EQ(image != nullptr, c.loads);
    if (image) {
      EXPECT_EQ(image->Width(), c.width);
    }
  }
  // The PNG loader blended: the alpha-0 pixel shows the background.
  TracedCanvas target(8, 8, kGreen);
  HBITMAP png = LoadImageFile(*target.dc, env_, L"\\images\\rgba.png", 0, 0);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->Pixel(0, 0), kGreen);
  // The same pixels under ".PNG": the shell's loader applies no alpha.
  HBITMAP upper = LoadImageFile(*target.dc, env_, L"\\images\\rgba_upper.PNG", 0, 0);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->Pixel(0, 0), RGB(200, 100, 50));
  EXPECT_EQ(upper->Pixel(1, 0), RGB(255, 0, 255));
  EXPECT_EQ(ErrorOutput(), "");
}

// A corrupt PNG under a name the shell's loader takes fails as any file it rejects: no image,
// and no message box (that box belongs to the PNG loader).
TEST_F(ImageLoadingTest, CorruptPngThroughTheShellLoaderGivesNoImageAndNoBox) {
  std::filesystem::copy_file(Fixture("truncated.png"), Fixture("truncated.PNG"));
  TracedCanvas target(20, 20, kGreen);
  EXPECT_EQ(LoadImageFile(*target.dc, env_, L"\\images\\truncated.PNG", 0, 0), nullptr);
  EXPECT_EQ(LoadShellImageFile(env_, L"\\images\\truncated.PNG"), nullptr);
  EXPECT_EQ(ErrorOutput(), "");
  EXPECT_TRUE(target.Records("messagebox").empty());
  Expected<HBITMAP> refused = LoadShellBitmap(Fixture("truncated.PNG"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("truncated.PNG"), std::string::npos) << refused.error();
}

TEST_F(ImageLoadingTest, EnvironmentWithoutFilesLoadsNothing) {
  TracedCanvas target(8, 8, kGreen);
  const ImageEnvironment none;
  EXPECT_EQ(LoadImageFile(*target.dc, none, L"\\images\\rgb.png", 0, 0), nullptr);
  EXPECT_EQ(LoadShellImageFile(none, L"\\images\\image.bmp"), nullptr);
}

// ---- The shell's loader --------------------------------------------------------------------

TEST_F(ImageLoadingTest, ShellLoaderReadsBmpGifAndTgaExactly) {
  const std::vector<COLORREF> picture = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255),
                                         RGB(255, 255, 0), RGB(0, 255, 255), RGB(255, 255, 255)};
  for (const char* file : {"image.bmp", "image.tga"}) {
    SCOPED_TRACE(file);
    Expected<HBITMAP> image = LoadShellBitmap(Fixture(file));
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ((*image)->Width(), 3);
    ASSERT_EQ((*image)->Height(), 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ((*image)->Pixel(i % 3, i / 3), picture[i]) << "pixel " << i;
  }
  // A GIF gives its first frame (the second is all white).
  Expected<HBITMAP> gif = LoadShellBitmap(Fixture("image.gif"));
  ASSERT_TRUE(gif) << gif.error();
  EXPECT_EQ((*gif)->Pixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ((*gif)->Pixel(1, 0), RGB(0, 255, 0));
  EXPECT_EQ((*gif)->Pixel(0, 1), RGB(0, 0, 255));
  EXPECT_EQ((*gif)->Pixel(1, 1), RGB(255, 255, 255));
}

TEST_F(ImageLoadingTest, ShellLoaderReadsBaselineAndProgressiveJpeg) {
  // Both are RGB(200, 40, 40); the progressive file's first scan names an AC table that is
  // defined only later, as progressive files do.
  for (const char* file : {"image.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(file);
    Expected<HBITMAP> jpeg = LoadShellBitmap(Fixture(file));
    ASSERT_TRUE(jpeg) << jpeg.error();
    const COLORREF pixel = (*jpeg)->Pixel(4, 4);
    EXPECT_NEAR(GetRValue(pixel), 200, 4);
    EXPECT_NEAR(GetGValue(pixel), 40, 4);
    EXPECT_NEAR(GetBValue(pixel), 40, 4);
  }
}

TEST_F(ImageLoadingTest, ShellLoaderReadsPngColourAsStoredWithoutAlpha) {
  const std::vector<PngCase> cases = {
      {"rgb.png", 2, 2, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(128, 128, 128)}},
      // Alpha 0, 128 and 255: every pixel in its own colour, nothing blended.
      {"rgba.png", 3, 1, {RGB(200, 100, 50), RGB(255, 0, 255), RGB(10, 20, 30)}},
      {"rgba_upper.PNG", 3, 1, {RGB(200, 100, 50), RGB(255, 0, 255), RGB(10, 20, 30)}},
      // The transparent palette entry keeps its colour.
      {"palette_trns.png", 2, 1, {RGB(255, 0, 0), RGB(0, 0, 255)}},
      {"grey16.png", 2, 1, {RGB(0x12, 0x12, 0x12), RGB(255, 255, 255)}},
      {"grey4.png", 2, 1, {RGB(0, 0, 0), RGB(255, 255, 255)}},
      {"grey_alpha.png", 2, 1, {RGB(200, 200, 200), RGB(100, 100, 100)}},
      // No gamma correction: the stored 128 stays 128.
      {"gamma.png", 1, 1, {RGB(128, 128, 128)}},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.file);
    Expected<HBITMAP> image = LoadShellBitmap(Fixture(c.file));
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ((*image)->Width(), c.width);
    ASSERT_EQ((*image)->Height(), c.height);
    for (int i = 0; i < c.width * c.height; ++i)
      EXPECT_EQ((*image)->Pixel(i % c.width, i / c.width), c.pixels[i]) << "pixel " << i;
  }
  // An interlaced file gives the same picture as its plain reference.
  Expected<HBITMAP> interlaced = LoadShellBitmap(Fixture("interlaced.png"));
  Expected<HBITMAP> reference = LoadShellBitmap(Fixture("interlaced_reference.bmp"));
  ASSERT_TRUE(interlaced) << interlaced.error();
  ASSERT_TRUE(reference);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ((*interlaced)->Pixel(x, y), (*reference)->Pixel(x, y)) << x << "," << y;
}

// A PNG whose image data inflates far beyond its picture (1 × 1 pixels, a megabyte of data)
// is refused before it is decoded; so is data that does not inflate. Image-data chunks that
// hold nothing, before and after the one that holds the data, are read past.
TEST_F(ImageLoadingTest, ShellLoaderRefusesPngDataBeyondItsPicture) {
  auto chunk = [](std::string_view type, const std::string& body) {
    std::string out;
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>(body.size() >> shift & 0xFF);
    const std::string typed = std::string(type) + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    out += typed;
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>(crc >> shift & 0xFF);
    return out;
  };
  // `empty` image-data chunks stand before and after the one that holds the data.
  auto pngWithData = [&](const std::string& raw, int empty = 0) {
    std::string packed(compressBound(raw.size()), '\0');
    uLongf packedSize = packed.size();
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 9);
    packed.resize(packedSize);
    const std::string header("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13);  // 1 × 1, 8-bit RGB
    std::string none;
    for (int i = 0; i < empty; ++i) none += chunk("IDAT", "");
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + none + chunk("IDAT", packed) + none +
           chunk("IEND", "");
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // null: read
  };
  const std::string pixel("\0\x0a\x14\x1e", 4);  // filter byte, then (10, 20, 30)
  std::string bomb = pngWithData(pixel + std::string(1 << 20, '\0'));
  std::string garbled = pngWithData(pixel);
  garbled[8 + 25 + 8 + 2] ^= 0x7F;  // the first deflate byte
  const std::vector<Case> cases = {
      {"sound.png", pngWithData(pixel), nullptr},
      {"empty data chunks.png", pngWithData(pixel, 2), nullptr},
      {"bomb.png", bomb, "more image data than the picture holds"},
      {"garbled.png", garbled, "corrupt image data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Fixture(c.name), std::ios::binary | std::ios::trunc) << c.bytes;
    Expected<HBITMAP> image = LoadShellBitmap(Fixture(c.name));
    if (c.reason == nullptr) {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ((*image)->Pixel(0, 0), RGB(10, 20, 30));
      continue;
    }
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find(c.reason), std::string::npos) << image.error();
  }
}

// A file that ends before its pixels do: what is missing is black at every load, never what
// the memory held before (the heap is dirtied first so that a leftover would show).
TEST_F(ImageLoadingTest, ShellLoaderShowsTheMissingPartOfACutFileBlack) {
  // An uncompressed 24-bit TGA of 8 x 8, top row first, with only one pixel of its first row:
  // the decoder reads whole rows, so nothing of the picture is there.
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 8;
  tga[14] = 8;
  tga[16] = 24;
  tga[17] = 0x20;
  tga += std::string("\xff\xff\xff", 3);
  const std::filesystem::path file = root_ / "images" / "cut.tga";
  std::ofstream(file, std::ios::binary) << tga;
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    {
      const std::size_t bytes = 8 * 8 * 3;
      std::unique_ptr<std::uint8_t[]> dirt(new std::uint8_t[bytes]);
      std::memset(dirt.get(), 0x5a, bytes);
      // Kept from being optimised away: the bytes must really be written and freed.
      asm volatile("" : : "r"(dirt.get()) : "memory");
    }
    Expected<HBITMAP> image = LoadShellBitmap(file);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ((*image)->Width(), 8);
    for (int i = 0; i < 64; ++i) EXPECT_EQ((*image)->Pixel(i % 8, i / 8), RGB(0, 0, 0)) << "pixel " << i;
  }
}

// Leaves a pattern in the stack memory that the next calls use, so that a decoder's read of
// memory it never set shows.
[[gnu::noinline]] void DirtyTheStack() {
  volatile std::uint8_t bytes[64 * 1024];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = 0x5a;
}

// A palette picture whose second pixel names a colour past its two-colour palette: that pixel
// is black at every load, never what the decoder's memory held (libpng shows it black too).
TEST_F(ImageLoadingTest, ShellLoaderShowsAnIndexPastThePaletteBlack) {
  const std::string raw("\0\0\x05", 3);  // filter byte, then the indices 0 and 5
  std::string packed(compressBound(raw.size()), '\0');
  uLongf packedSize = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  packed.resize(packedSize);
  const std::string header("\0\0\0\2\0\0\0\1\x08\x03\0\0\0", 13);  // 2 × 1, 8-bit palette
  const std::string palette("\x0a\x14\x1e\x28\x32\x3c", 6);             // (10, 20, 30), (40, 50, 60)
  const std::filesystem::path file = root_ / "images" / "palette.png";
  std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
                                               PngChunk("PLTE", palette) + PngChunk("IDAT", packed) +
                                               PngChunk("IEND", "");
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    DirtyTheStack();
    Expected<HBITMAP> image = LoadShellBitmap(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ((*image)->Pixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ((*image)->Pixel(1, 0), RGB(0, 0, 0));
  }
}

// The same for an 8-bit BMP with a two-colour palette.
TEST_F(ImageLoadingTest, ShellLoaderShowsAnIndexPastTheBmpPaletteBlack) {
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const std::string palette("\x1e\x14\x0a\0\x3c\x32\x28\0", 8);  // (10, 20, 30), (40, 50, 60)
  const std::string pixels("\0\x05\0\0", 4);                      // the indices 0 and 5, a padded row
  const std::string info = le(40, 4) + le(2, 4) + le(1, 4) + le(1, 2) + le(8, 2) + le(0, 4) + le(4, 4) +
                           le(0, 4) + le(0, 4) + le(2, 4) + le(0, 4);
  const std::uint32_t offset = 14 + 40 + 8;
  const std::filesystem::path file = root_ / "images" / "palette.bmp";
  std::ofstream(file, std::ios::binary) << "BM" + le(offset + 4, 4) + le(0, 4) + le(offset, 4) + info + palette +
                                               pixels;
  for (int load = 0; load < 3; ++load) {
    SCOPED_TRACE(load);
    DirtyTheStack();
    Expected<HBITMAP> image = LoadShellBitmap(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ((*image)->Pixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ((*image)->Pixel(1, 0), RGB(0, 0, 0));
  }
}

TEST_F(ImageLoadingTest, ShellLoaderFailuresCarryAReason) {
  Expected<HBITMAP> missing = LoadShellBitmap(Fixture("missing.bmp"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
  for (const char* file : {"truncated.png", "make_fixtures.py"}) {
    Expected<HBITMAP> refused = LoadShellBitmap(Fixture(file));
    EXPECT_FALSE(refused) << file;
    EXPECT_NE(refused.error().find(file), std::string::npos) << refused.error();
  }
}

TEST_F(ImageLoadingTest, JpegWithUnsoundHuffmanTablesIsRefusedBeforeDecoding) {
  // Code counts adding up to more than 256 would make the decoder write past its tables (the
  // second file hides its start-of-image marker behind a fill byte); a scan naming a table that
  // was never defined would make it read uninitialised tables.
  for (const char* file : {"bad_huffman.jpg", "bad_huffman_fill.jpg", "undefined_huffman.jpg"}) {
    Expected<HBITMAP> refused = LoadShellBitmap(Fixture(file));
    ASSERT_FALSE(refused) << file;
    EXPECT_NE(refused.error().find("bad Huffman table"), std::string::npos) << refused.error();
  }
}

// ---- The message-box layer -----------------------------------------------------------------

TEST_F(ImageLoadingTest, MessageBoxGoesToTheWindowHookWhenOneIsSet) {
  DrawTrace trace;
  std::wstring shown;
  boxes_->SetWindowHook([&](std::wstring_view text, std::wstring_view caption, unsigned type) {
    shown = std::wstring(caption) + L"|" + std::wstring(text) + L"|" + std::to_wstring(type);
    return 7;
  });
  EXPECT_EQ(boxes_->MessageBox(L"General Error", L"ERROR", MB_OK, &trace), 7);
  EXPECT_EQ(shown, L"ERROR|General Error|0");
  EXPECT_EQ(ErrorOutput(), "");

  // Without the hook: headless again.
  boxes_->SetWindowHook(nullptr);
  EXPECT_EQ(boxes_->MessageBox(L"General Error", L"ERROR", MB_OK, nullptr), IDOK);
  EXPECT_EQ(ErrorOutput(), "ERROR: General Error\n");
  // Both boxes went to the trace they were given: one line.
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{R"({"op":"messagebox","text":"General Error"})"});
}

TEST_F(ImageLoadingTest, WindowHookMayChangeWhileTheRenderThreadShowsBoxes) {
  constexpr int kBoxes = 300;
  std::atomic<int> dialogs{0};
  std::thread host([&] {
    for (int i = 0; i < kBoxes; ++i) {
      boxes_->SetWindowHook([&](std::wstring_view, std::wstring_view, unsigned) {
        ++dialogs;
        return IDOK;
      });
      boxes_->SetWindowHook(nullptr);
    }
  });
  DrawTrace trace;
  for (int i = 0; i < kBoxes; ++i) EXPECT_EQ(boxes_->MessageBox(L"General Error", L"ERROR", MB_OK, &trace), IDOK);
  host.join();
  // Every box was shown once, as a dialog or as a line.
  const std::string lines = ErrorOutput();
  EXPECT_EQ(dialogs + std::count(lines.begin(), lines.end(), '\n'), kBoxes);
  EXPECT_EQ(trace.Size(), static_cast<std::size_t>(kBoxes));
}

// ---- The pixel surface ---------------------------------------------------------------------

TEST(PixelSurfaceTest, RowsAreStridePixelsWideAndStoredBottomUp) {
  PixelSurface surface;
  ASSERT_TRUE(surface.CreateFilled(5, 3, RGB(1, 2, 3)));
  EXPECT_EQ(surface.Width(), 5);
  EXPECT_EQ(surface.Stride(), 8);
  EXPECT_EQ(surface.Bitmap()->Width(), 8);
  EXPECT_EQ(surface.Bitmap()->Order(), RowOrder::BottomUp);
  ASSERT_EQ(surface.Bits().size(), 8u * 3 * 3);

  // Pixel (0, 0) lies in the last stored row, blue first; the fill stops at the width.
  const std::size_t lastRow = (3 - 1) * 8 * 3;
  EXPECT_EQ(surface.Bits()[lastRow + 0], 3);
  EXPECT_EQ(surface.Bits()[lastRow + 1], 2);
  EXPECT_EQ(surface.Bits()[lastRow + 2], 1);
  EXPECT_EQ(surface.Pixel(0, 0).data(), surface.Bits().data() + lastRow);
  EXPECT_EQ(surface.Bitmap()->Pixel(4, 2), RGB(1, 2, 3));
  EXPECT_NE(surface.Bitmap()->Pixel(5, 2), RGB(1, 2, 3));

  // Nothing outside the stored pixels is reachable.
  EXPECT_EQ(surface.Pixel(7, 2).size(), 3u);
  EXPECT_TRUE(surface.Pixel(8, 0).empty());
  EXPECT_TRUE(surface.Pixel(0, 3).empty());
  EXPECT_TRUE(surface.Pixel(-1, 0).empty());
}

TEST(PixelSurfaceTest, CreateFromBitmapCopiesAndTheContextDrawsOnTheSurface) {
  auto dc = CreateMemoryDC(nullptr);
  HBITMAP source = CreateCompatibleBitmap(*dc, 3, 2);
  source->SetPixel(2, 1, RGB(9, 8, 7));
  PixelSurface surface;
  ASSERT_TRUE(surface.CreateFromBitmap(source));
  EXPECT_EQ(surface.Height(), 2);
  const std::span<std::uint8_t> pixel = surface.Pixel(2, 1);
  EXPECT_EQ(RGB(pixel[2], pixel[1], pixel[0]), RGB(9, 8, 7));

  DeviceContext* surfaceDc = surface.GetDC();
  ASSERT_NE(surfaceDc, nullptr);
  EXPECT_EQ(surface.GetDC(), surfaceDc);
  EXPECT_EQ(surfaceDc->SelectedBitmap(), surface.Bitmap());
  SetPixel(*surfaceDc, 0, 0, RGB(4, 5, 6));
  EXPECT_EQ(surface.Pixel(0, 0)[0], 6);
  surface.ReleaseDC();
  EXPECT_EQ(surface.Bitmap()->Pixel(0, 0), RGB(4, 5, 6));

  EXPECT_FALSE(surface.CreateFromBitmap(nullptr));
  EXPECT_EQ(surface.Bitmap(), nullptr);
  EXPECT_EQ(surface.GetDC(), nullptr);
}

TEST(PixelSurfaceTest, RefusedSizesLeaveTheSurfaceEmpty) {
  PixelSurface surface;
  ASSERT_TRUE(surface.Create(4, 4));
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{1 << 20, 1 << 20}}) {
    EXPECT_FALSE(surface.Create(w, h)) << w << "x" << h;
    EXPECT_EQ(surface.Bitmap(), nullptr);
    EXPECT_EQ(surface.Stride(), 0);
    EXPECT_TRUE(surface.Bits().empty());
  }
}

}  // namespace
}  // namespace bl
