// Test support for the interpreter: a temporary device root with its registry store, a skin
// file under \skins, a fixed clock in Europe/Berlin, and a traced 240 × 200 drawing surface
// over a background of one colour.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/draw_trace.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "skin/engine_state.h"
#include "skin/interpreter.h"
#include "skin/skin_file.h"

#include "../common/temp_device.h"
#include "../common/test_support.h"

namespace bl::testing {

namespace fs = std::filesystem;

inline constexpr std::wstring_view kRootKey = L"SOFTWARE\\Quillon\\Brightleaf";
inline constexpr int kSurfaceWidth = 240;
inline constexpr int kSurfaceHeight = 200;
inline constexpr COLORREF kBackgroundColor = RGB(10, 20, 30);

inline FontLibrary& SkinTestFonts() { return InstalledSansFonts(); }

// The posted WM_ITEM_SET_HEIGHT messages.
class RecordingWindow final : public ItemWindowPort {
 public:
  void PostSetHeight(int height) override { heights.push_back(height); }
  void PostOutlookDone() override { ++outlookDone; }
  std::vector<int> heights;
  std::atomic<int> outlookDone{0};
};


inline std::string TraceOp(const std::string& line) { return TraceString(line, "op"); }

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto store = RegistryStore::Open(root_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);

    state_ = std::make_unique<EngineState>();
    state_->files.root = root_;
    state_->config.registry = registry_.get();
    state_->host.workAreaWidth = kSurfaceWidth;
    state_->host.maxHeight = kSurfaceHeight;
    state_->host.itemWindow = &window_;
    SetConfig(L"", L"BasePath", L"\\skins");
    SetConfig(L"", L"skin", L"test.skn");
    fs::create_directories(root_ / "skins");
    FixClock("2004-06-21T14:00:00");

    target_ = CreateMemoryDC(&SkinTestFonts());
    SelectObject(*target_, CreateCompatibleBitmap(*target_, kSurfaceWidth, kSurfaceHeight));
    SetBkMode(*target_, TRANSPARENT);
    background_ = CreateMemoryDC(&SkinTestFonts());
    SelectObject(*background_, CreateCompatibleBitmap(*background_, kSurfaceWidth, kSurfaceHeight));
    FillRect(*background_, RECT{0, 0, kSurfaceWidth, kSurfaceHeight},
             CreateSolidBrush(kBackgroundColor));
    SetDrawTrace(*target_, &trace_);
  }

  void TearDown() override {
    target_.reset();
    background_.reset();
    state_.reset();
    registry_.reset();
  }

  void FixClock(const char* localTime) {
    const auto when = ParseLocalTimestamp(localTime);
    ASSERT_TRUE(when.has_value());
    state_->clock.Fix(*when);
  }

  // A string value of the configuration; section "" is the root key.
  void SetConfig(std::wstring_view section, std::wstring_view name, std::wstring_view value) {
    std::wstring key(kRootKey);
    if (!section.empty()) key += L"\\" + std::wstring(section);
    auto opened = registry_->CreateKey(Hive::CurrentUser, key);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(registry_->SetValue(*opened, name, REG_SZ, RegistryStringBytes(value)));
    ClearBasePathCache(state_->config);
  }

  // The skin file, written as UTF-8 bytes.
  void WriteSkin(const std::string& text) {
    std::ofstream(root_ / "skins" / "test.skn", std::ios::binary) << text;
  }
  // A fixture of tests/data/skins as the skin file.
  void UseFixture(const std::string& name) {
    const fs::path source = fs::path(BRIGHTLEAF_TEST_DATA) / "skins" / name;
    std::ifstream in(source, std::ios::binary);
    ASSERT_TRUE(in) << source;
    std::stringstream bytes;
    bytes << in.rdbuf();
    WriteSkin(bytes.str());
  }
  // A file of the device below \skins.
  void WriteDeviceFile(const std::string& relative, const std::string& bytes) {
    const fs::path path = root_ / "skins" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // One render of the configured skin; the trace holds only this render's lines.
  void Render(int mode) {
    trace_.Clear();
    RenderOrUpdate(*state_, target_.get(), background_.get(), 0, mode);
  }
  void FullRender() { Render(0); }
  // One render of skin text held in memory instead of the configured file.
  void RenderText(const std::string& skin, int mode = 0) {
    trace_.Clear();
    RenderSkinText(*state_, skin, *target_, *background_, 0, mode);
  }
  void RegionUpdate() { Render(1); }

  std::vector<std::string> TraceLines() const { return trace_.Lines(); }

  // The texts drawn, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : trace_.Lines()) {
      if (TraceOp(line) == "text") texts.push_back(TraceString(line, "text"));
    }
    return texts;
  }
  // The trace lines of one operation.
  std::vector<std::string> Ops(const std::string& op) const {
    std::vector<std::string> lines;
    for (const std::string& line : trace_.Lines()) {
      if (TraceOp(line) == op) lines.push_back(line);
    }
    return lines;
  }

  RegionRecord& Region(int n) { return state_->skin.regions[static_cast<std::size_t>(n)]; }
  std::int32_t Var(int n) { return state_->skin.variables[static_cast<std::size_t>(n)].load(); }
  void SetVar(int n, std::int32_t value) { state_->skin.variables[static_cast<std::size_t>(n)] = value; }

  TempDevice device_{"render"};
  const fs::path root_ = device_.Root();
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<EngineState> state_;
  RecordingWindow window_;
  DrawTrace trace_;
  std::unique_ptr<DeviceContext> target_;
  std::unique_ptr<DeviceContext> background_;
};

}  // namespace bl::testing
