#include "graphics/image_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/image_loading.h"
#include "image_test_fixtures.h"

namespace bl {
namespace {

using testing::ImageDeviceTest;
using testing::TracedCanvas;

constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);

class ImageCacheTest : public ImageDeviceTest {
 protected:
  // The environment of the fixture with the test's cache in it.
  ImageEnvironment Cached() {
    ImageEnvironment env = env_;
    env.cache = &cache_;
    return env;
  }
  static bool SamePixels(const HBITMAP& a, const HBITMAP& b) {
    return a->Width() == b->Width() && a->Height() == b->Height() &&
           std::equal(a->Bits().begin(), a->Bits().end(), b->Bits().begin(), b->Bits().end());
  }
  // Moves the file's modification time by the given seconds, so that a rewrite of the same
  // length within one clock tick still counts as a change.
  void Touch(const std::filesystem::path& file, int seconds) {
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(seconds));
  }

  // The same within one render: the render's lookups remember the files found.
  ImageEnvironment CachedInOneRender(ImageLookups& lookups) {
    ImageEnvironment env = Cached();
    env.lookups = &lookups;
    return env;
  }

  ImageCache cache_;
};

// Cached loads give exactly the pixels of uncached ones, and the alpha blend still takes the
// background of each draw: the second use over another colour is blended over that colour.
TEST_F(ImageCacheTest, CachedLoadsGiveTheSamePixelsOverEveryBackground) {
  const std::vector<const wchar_t*> paths = {
      L"\\images\\rgba.png",     L"\\images\\palette_trns.png", L"\\images\\interlaced.png",
      L"\\images\\gamma.png",    L"\\images\\grey_alpha.png",   L"\\images\\image.bmp",
      L"\\images\\image.gif",    L"\\images\\image.jpg",        L"\\images\\bmp_named.PNG",
      L"\\images\\rgba_upper.PNG",
  };
  ImageLookups lookups;
  const ImageEnvironment inOneRender = CachedInOneRender(lookups);
  for (const ImageEnvironment& cached : {Cached(), inOneRender}) {
    for (const wchar_t* path : paths) {
      SCOPED_TRACE(::testing::PrintToString(std::wstring(path)));
      for (const COLORREF background : {kGreen, kRed, kGreen}) {
        TracedCanvas target(16, 16, background);
        const HBITMAP plain = LoadImageFile(*target.dc, env_, path, 1, 2);
        const HBITMAP shared = LoadImageFile(*target.dc, cached, path, 1, 2);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(shared, nullptr);
        EXPECT_TRUE(SamePixels(plain, shared));
        EXPECT_EQ(shared->Order(), plain->Order());
      }
    }
  }
  EXPECT_EQ(cache_.EntryCount(), paths.size());
  EXPECT_EQ(ErrorOutput(), "");
}

// A file that changes is read again at its next use, through either loader.
TEST_F(ImageCacheTest, ChangedFileIsReadAgain) {
  const ImageEnvironment cached = Cached();
  const std::filesystem::path images = root_ / "images";
  struct Change {
    const wchar_t* path;
    const char* target;
    const char* replacement;
  };
  for (const Change& c : {Change{L"\\images\\rgba.png", "rgba.png", "rgb.png"},
                          Change{L"\\images\\side20.bmp", "side20.bmp", "side21.bmp"}}) {
    SCOPED_TRACE(c.target);
    TracedCanvas target(32, 32, kGreen);
    const HBITMAP before = LoadImageFile(*target.dc, cached, c.path, 0, 0);
    ASSERT_NE(before, nullptr);
    std::filesystem::copy_file(images / c.replacement, images / c.target,
                               std::filesystem::copy_options::overwrite_existing);
    Touch(images / c.target, 5);
    const HBITMAP after = LoadImageFile(*target.dc, cached, c.path, 0, 0);
    const HBITMAP expected = LoadImageFile(*target.dc, env_, c.path, 0, 0);
    ASSERT_NE(after, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(SamePixels(after, expected));
    EXPECT_FALSE(SamePixels(after, before));
  }
  // The replaced versions took the place of the old ones.
  EXPECT_EQ(cache_.EntryCount(), 2u);
}

// Only the modification time differs: the bytes are read again all the same.
TEST_F(ImageCacheTest, SameSizeRewriteWithANewTimeIsReadAgain) {
  const ImageEnvironment cached = Cached();
  const std::filesystem::path file = root_ / "images" / "rgb.png";
  TracedCanvas target(8, 8, kGreen);
  ASSERT_NE(LoadImageFile(*target.dc, cached, L"\\images\\rgb.png", 0, 0), nullptr);
  // The same length, a corrupt body: the next use must see the corruption.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  bytes[29] = static_cast<char>(bytes[29] ^ 0x01);  // the header chunk's checksum
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  Touch(file, 7);
  EXPECT_EQ(LoadImageFile(*target.dc, cached, L"\\images\\rgb.png", 0, 0), nullptr);
  EXPECT_EQ(ErrorOutput(), "ERROR: General Error\n");
}

// Failures are not remembered: a corrupt PNG shows its box at every use, a missing file or a
// file no loader reads gives no image every time, and none of them takes an entry.
TEST_F(ImageCacheTest, FailuresAreNotKeptAndShowAtEveryUse) {
  // All uses in one render, whose lookups keep no failure either.
  ImageLookups lookups;
  const ImageEnvironment cached = CachedInOneRender(lookups);
  // A corrupt PNG under a name the shell's loader takes.
  std::filesystem::copy_file(root_ / "images" / "truncated.png", root_ / "images" / "truncated.PNG");
  for (int use = 1; use <= 3; ++use) {
    TracedCanvas target(8, 8, kGreen);
    EXPECT_EQ(LoadImageFile(*target.dc, cached, L"\\images\\truncated.png", 0, 0), nullptr);
    EXPECT_EQ(target.Records("messagebox").size(), 1u);
    EXPECT_EQ(LoadImageFile(*target.dc, cached, L"\\images\\missing.png", 0, 0), nullptr);
    EXPECT_EQ(LoadImageFile(*target.dc, cached, L"\\images\\not_png.png", 0, 0), nullptr);
    EXPECT_EQ(LoadImageFile(*target.dc, cached, L"\\images\\truncated.PNG", 0, 0), nullptr);
    EXPECT_EQ(LoadShellImageFile(cached, L"\\images\\bad_huffman.jpg"), nullptr);
  }
  EXPECT_EQ(ErrorOutput(), "ERROR: General Error\nERROR: General Error\nERROR: General Error\n");
  EXPECT_EQ(cache_.EntryCount(), 0u);
}

// Within one render each file is looked at once: a change made during the render shows at
// the next render, for either loader, while a file that was missing when first asked for is
// found at its next use.
TEST_F(ImageCacheTest, FilesAreExaminedOncePerRender) {
  const std::filesystem::path images = root_ / "images";
  struct Change {
    const wchar_t* path;
    const char* target;
    const char* replacement;
  };
  for (const Change& c : {Change{L"\\images\\rgba.png", "rgba.png", "rgb.png"},
                          Change{L"\\images\\side20.bmp", "side20.bmp", "side21.bmp"}}) {
    SCOPED_TRACE(c.target);
    TracedCanvas target(32, 32, kGreen);
    ImageLookups render;
    const HBITMAP before = LoadImageFile(*target.dc, CachedInOneRender(render), c.path, 0, 0);
    ASSERT_NE(before, nullptr);
    std::filesystem::copy_file(images / c.replacement, images / c.target,
                               std::filesystem::copy_options::overwrite_existing);
    Touch(images / c.target, 5);
    const HBITMAP sameRender = LoadImageFile(*target.dc, CachedInOneRender(render), c.path, 0, 0);
    ASSERT_NE(sameRender, nullptr);
    EXPECT_TRUE(SamePixels(sameRender, before));
    ImageLookups nextRender;
    const HBITMAP after = LoadImageFile(*target.dc, CachedInOneRender(nextRender), c.path, 0, 0);
    const HBITMAP expected = LoadImageFile(*target.dc, env_, c.path, 0, 0);
    ASSERT_NE(after, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(SamePixels(after, expected));
  }

  ImageLookups render;
  TracedCanvas target(8, 8, kGreen);
  EXPECT_EQ(LoadImageFile(*target.dc, CachedInOneRender(render), L"\\images\\late.png", 0, 0), nullptr);
  std::filesystem::copy_file(images / "rgb.png", images / "late.png");
  EXPECT_NE(LoadImageFile(*target.dc, CachedInOneRender(render), L"\\images\\late.png", 0, 0), nullptr);
}

// The lookups hold a bounded number of paths; past it, files are looked up at every use and
// still drawn.
TEST_F(ImageCacheTest, RenderLookupsAreBounded) {
  ImageLookups render;
  ImageLookups::Lookup lookup{root_ / "images" / "rgb.png", FileStamp{1, 2}};
  for (std::size_t n = 0; n < ImageLookups::kMaxEntries; ++n) render.Remember(L"\\x" + std::to_wstring(n), lookup);
  EXPECT_NE(render.Find(L"\\x0"), nullptr);
  TracedCanvas target(8, 8, kGreen);
  EXPECT_NE(LoadImageFile(*target.dc, CachedInOneRender(render), L"\\images\\rgb.png", 0, 0), nullptr);
  EXPECT_EQ(render.Find(L"\\images\\rgb.png"), nullptr);
}

// A shell image handed out is the caller's: drawing into it leaves the next use unchanged.
TEST_F(ImageCacheTest, ShellImagesHandedOutAreCopies) {
  const ImageEnvironment cached = Cached();
  const HBITMAP first = LoadShellImageFile(cached, L"\\images\\image.bmp");
  ASSERT_NE(first, nullptr);
  const COLORREF original = first->Pixel(0, 0);
  first->SetPixel(0, 0, original ^ 0xFFFFFF);
  const HBITMAP second = LoadShellImageFile(cached, L"\\images\\image.bmp");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->Pixel(0, 0), original);
}

std::shared_ptr<DecodedPng> PngOfBytes(std::size_t bytes) {
  auto png = std::make_shared<DecodedPng>();
  png->sampleBytes = bytes;
  return png;
}

// The bound: the least recently used entries go first, a found entry counts as used, and an
// image larger than the whole cache is not kept.
TEST(ImageCacheBound, LeastRecentlyUsedGoesFirst) {
  ImageCache cache(100);
  const FileStamp stamp{10, 20};
  cache.StorePng("/a", stamp, PngOfBytes(40));
  cache.StorePng("/b", stamp, PngOfBytes(40));
  EXPECT_NE(cache.FindPng("/a", stamp), nullptr);  // a is now the most recent
  cache.StorePng("/c", stamp, PngOfBytes(40));
  EXPECT_NE(cache.FindPng("/a", stamp), nullptr);
  EXPECT_EQ(cache.FindPng("/b", stamp), nullptr);
  EXPECT_NE(cache.FindPng("/c", stamp), nullptr);
  EXPECT_EQ(cache.HeldBytes(), 80u);

  cache.StorePng("/huge", stamp, PngOfBytes(101));
  EXPECT_EQ(cache.FindPng("/huge", stamp), nullptr);
  EXPECT_EQ(cache.EntryCount(), 2u);

  // Another stamp misses and drops the old entry; the same path by the other loader is apart.
  EXPECT_EQ(cache.FindPng("/a", FileStamp{10, 21}), nullptr);
  EXPECT_EQ(cache.FindBitmap("/c", stamp), nullptr);
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.HeldBytes(), 40u);

  // One that fills the cache exactly pushes out everything else.
  cache.StorePng("/full", stamp, PngOfBytes(100));
  EXPECT_EQ(cache.EntryCount(), 1u);
  EXPECT_EQ(cache.HeldBytes(), 100u);
}

}  // namespace
}  // namespace bl
