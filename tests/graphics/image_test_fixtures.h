// Test support for the image loaders and compositing primitives: a temporary device root with
// the image fixtures under \images, a registry store holding system colour 6, a message-box
// layer that writes to memory, and traced canvases.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "graphics/colors.h"
#include "graphics/drawing_style.h"
#include "graphics/image_loading.h"
#include "platform/draw_trace.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/message_box.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl::testing {

// System colour 6 of the test registry.
inline constexpr COLORREF kSystemColor6 = RGB(10, 20, 30);

// A memory context over a w × h bitmap of one colour, traced into its own trace.
// The base path of a configuration, as the skin looks it up for an image.
inline std::wstring BasePathOf(ConfigStore& config) {
  std::array<wchar_t, kBasePathChars> base{};
  GetBasePath(config, base);
  return std::wstring(TextOf(base));
}

struct TracedCanvas {
  std::unique_ptr<DeviceContext> dc;
  HBITMAP bitmap;
  DrawTrace trace;

  TracedCanvas(int w, int h, COLORREF fill, FontLibrary* fonts = nullptr) {
    dc = CreateMemoryDC(fonts);
    bitmap = CreateCompatibleBitmap(*dc, w, h);
    SelectObject(*dc, bitmap);
    FillRect(*dc, RECT{0, 0, w, h}, CreateSolidBrush(fill));
    SetDrawTrace(*dc, &trace);
  }
  TracedCanvas(const TracedCanvas&) = delete;
  TracedCanvas& operator=(const TracedCanvas&) = delete;
  ~TracedCanvas() { SetDrawTrace(*dc, nullptr); }

  COLORREF At(int x, int y) const { return bitmap->Pixel(x, y); }

  // The trace lines whose op is the given one.
  std::vector<std::string> Records(const std::string& op) const {
    std::vector<std::string> out;
    for (const std::string& line : trace.Lines())
      if (line.find("{\"op\":\"" + op + "\"") == 0) out.push_back(line);
    return out;
  }

  // The smallest rectangle holding every pixel that is not the given colour.
  RECT InkBounds(COLORREF background) const {
    RECT ink{bitmap->Width(), bitmap->Height(), 0, 0};
    for (int y = 0; y < bitmap->Height(); ++y)
      for (int x = 0; x < bitmap->Width(); ++x)
        if (bitmap->Pixel(x, y) != background) {
          ink.left = std::min(ink.left, x);
          ink.top = std::min(ink.top, y);
          ink.right = std::max(ink.right, x + 1);
          ink.bottom = std::max(ink.bottom, y + 1);
        }
    return ink;
  }

  // Every pixel of the given colour, as points.
  std::vector<POINT> PixelsOf(COLORREF color) const {
    std::vector<POINT> out;
    for (int y = 0; y < bitmap->Height(); ++y)
      for (int x = 0; x < bitmap->Width(); ++x)
        if (bitmap->Pixel(x, y) == color) out.push_back(POINT{x, y});
    return out;
  }

  bool SamePixels(const TracedCanvas& other) const {
    return std::equal(bitmap->Bits().begin(), bitmap->Bits().end(), other.bitmap->Bits().begin(),
                      other.bitmap->Bits().end());
  }
};

// The device: fixtures copied into a fresh temporary root, the registry store, the
// configuration store over it (base path ""), and message boxes written to memory.
class ImageDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    ASSERT_TRUE(device_.Made()) << device_.Error();
    ASSERT_FALSE(device_.MakeFolder("images").empty()) << device_.Error();
    for (const fs::directory_entry& entry : fs::directory_iterator(BRIGHTLEAF_TEST_DATA "/images"))
      fs::copy_file(entry.path(), root_ / "images" / entry.path().filename());

    auto store = RegistryStore::Open(root_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    auto colors = registry_->CreateKey(Hive::LocalMachine, L"SOFTWARE\\Microsoft\\Color");
    ASSERT_TRUE(colors);
    const std::uint8_t color6[] = {GetRValue(kSystemColor6), GetGValue(kSystemColor6), GetBValue(kSystemColor6), 0};
    ASSERT_TRUE(registry_->SetValue(*colors, L"6", REG_BINARY, color6));
    auto settings = registry_->CreateKey(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf");
    ASSERT_TRUE(settings);
    const std::vector<std::uint8_t> empty = RegistryStringBytes(L"");
    ASSERT_TRUE(registry_->SetValue(*settings, L"BasePath", REG_SZ, empty));
    config_.registry = registry_.get();

    errors_ = ::open_memstream(&errorText_, &errorSize_);
    ASSERT_NE(errors_, nullptr);
    boxes_ = std::make_unique<PlatformMessageBoxes>(errors_);
    env_.files = &files_;
    env_.messageBox = boxes_.get();
  }

  void TearDown() override {
    boxes_.reset();
    if (errors_ != nullptr) std::fclose(errors_);
    std::free(errorText_);
    registry_.reset();
  }

  // What the message boxes wrote to the error stream so far.
  std::string ErrorOutput() {
    std::fflush(errors_);
    return std::string(errorText_, errorSize_);
  }

  // The drawing style after the options loader: replaceTo is system colour 6.
  DrawingStyle DefaultStyle() const {
    DrawingStyle style;
    style.replaceTo = ParseColor(L"-1_6_-1", config_.registry);
    return style;
  }

  // A style that draws images exactly as they are.
  static DrawingStyle PlainStyle() {
    DrawingStyle style;
    style.useReplacement = 0;
    style.useTransparency = 0;
    return style;
  }

  TempDevice device_{"images"};
  const std::filesystem::path root_ = device_.Root();
  DeviceFiles files_ = device_.Files();
  std::unique_ptr<RegistryStore> registry_;
  ConfigStore config_;
  std::FILE* errors_ = nullptr;
  char* errorText_ = nullptr;
  std::size_t errorSize_ = 0;
  std::unique_ptr<PlatformMessageBoxes> boxes_;
  ImageEnvironment env_;
};

}  // namespace bl::testing
