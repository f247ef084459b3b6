// Test support for the item host: a temporary device root with its registry store, the skin
// under \skins, a pinned device clock in Europe/Berlin, a manual-clock window system, a fake
// home screen (the parent window) and the in-process driver over a fresh item state.
//
// The fake home screen answers the colour query with kTextColor, fills every background
// request with kWallpaperColor, and when the driver is idle asks the item for its height and
// lays it out at (0, 26) with that height, as the real one does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/item_driver.h"
#include "host/item_state.h"
#include "host/item_window.h"
#include "host/today.h"
#include "platform/draw_trace.h"
#include "platform/fonts.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "../common/temp_device.h"
#include "../common/test_support.h"

namespace bl::testing {

namespace fs = std::filesystem;

inline constexpr std::wstring_view kRootKey = L"SOFTWARE\\Quillon\\Brightleaf";
inline constexpr std::wstring_view kTodayItemKey = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";
inline constexpr int kScreenWidth = 240;
inline constexpr int kScreenHeight = 320;
inline constexpr int kTitleBarHeight = 26;
inline constexpr COLORREF kTextColor = RGB(1, 2, 3);
inline constexpr COLORREF kWallpaperColor = RGB(10, 20, 30);

inline FontLibrary& HostTestFonts() { return InstalledSansFonts(); }

// A battery that never changes, so that no test reads the machine's power supplies.
class FixedPowerSource final : public PowerSource {
 public:
  Status GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2& status) override {
    status = SYSTEM_POWER_STATUS_EX2{};
    status.ACLineStatus = 1;
    status.BatteryFlag = 1;
    status.BatteryLifePercent = 80;
    return {};
  }
};


inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The modes of the renders in a trace, in order.
inline std::vector<int> RenderModes(const std::string& trace) {
  std::vector<int> modes;
  for (const std::string& line : SplitLines(trace)) {
    if (line.starts_with("{\"op\":\"render\",\"mode\":")) modes.push_back(line[22] - '0');
  }
  return modes;
}

// The texts drawn in a trace, in order.
inline std::vector<std::string> DrawnTexts(const std::string& trace) {
  std::vector<std::string> texts;
  for (const std::string& line : SplitLines(trace)) {
    if (TraceString(line, "op") == "text") texts.push_back(TraceString(line, "text"));
  }
  return texts;
}

inline mode_t FileMode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    ASSERT_TRUE(device_.Made()) << device_.Error();
    fs::create_directories(root_ / "device" / "skins");
    fs::create_directories(root_ / "device" / "Outlook");  // the appointment store's folder
    fs::create_directories(root_ / "install");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    // The shell's opener, found on the search path (the recording spawner runs nothing).
    std::ofstream(root_ / "bin" / "xdg-open") << "#!/bin/sh\n";
    fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);

    auto store = RegistryStore::Open(root_ / "device" / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    SetValue(Hive::LocalMachine, kTodayItemKey, L"InstlDir", InstallDir());
    SetConfig(L"", L"BasePath", L"\\skins");
    SetConfig(L"", L"skin", L"test.skn");

    const auto when = ParseLocalTimestamp("2004-06-21T14:00:00");
    ASSERT_TRUE(when.has_value());
    deviceClock_.Fix(*when);

    WindowSystemOptions windowOptions;
    windowOptions.clock = TimerClock::Manual;
    windowOptions.fonts = &HostTestFonts();
    windows_ = std::make_unique<WindowSystem>(windowOptions);

    environment_.windows = windows_.get();
    environment_.fonts = &HostTestFonts();
    environment_.files.root = root_ / "device";
    environment_.registry = registry_.get();
    environment_.clock = &deviceClock_;
    environment_.workArea = RECT{0, kTitleBarHeight, kScreenWidth, kScreenHeight};
    environment_.spawner = &spawner_;
    environment_.searchPath = (root_ / "bin").string();
    environment_.power = &power_;
    environment_.trace = &trace_;
    environment_.runtimeFolder = root_ / "runtime";

    state_ = std::make_unique<ItemState>();
    driver_ = std::make_unique<ItemDriver>(*state_, environment_);
    driver_->SetIdleHook([this] { return LayOutItem(); });
  }

  void TearDown() override {
    driver_.reset();
    if (home_ != kNoWindow) windows_->DestroyWindow(home_);
    state_.reset();
    windows_.reset();
    registry_.reset();
  }

  std::wstring InstallDir() const { return Utf8ToWide((root_ / "install").string()); }
  std::wstring CompanionPath() const { return InstallDir() + L"\\Brightleaf.exe"; }

  void SetValue(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value) {
    auto opened = registry_->CreateKey(hive, std::wstring(key));
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(registry_->SetValue(*opened, name, REG_SZ, RegistryStringBytes(value)));
  }
  // A string value of the configuration; section "" is the root key.
  void SetConfig(std::wstring_view section, std::wstring_view name, std::wstring_view value) {
    std::wstring key(kRootKey);
    if (!section.empty()) key += L"\\" + std::wstring(section);
    SetValue(Hive::CurrentUser, key, name, value);
  }

  void WriteSkin(const std::string& text) {
    std::ofstream(root_ / "device" / "skins" / "test.skn", std::ios::binary) << text;
  }
  // A fixture of tests/data/host as the skin file.
  void UseFixture(const std::string& name) {
    const fs::path source = fs::path(BRIGHTLEAF_TEST_DATA) / "host" / name;
    std::ifstream in(source, std::ios::binary);
    ASSERT_TRUE(in) << source;
    std::stringstream bytes;
    bytes << in.rdbuf();
    WriteSkin(bytes.str());
  }

  // ---- The fake home screen ----------------------------------------------------------------

  void MakeHomeScreen() {
    CREATESTRUCT create;
    create.className = L"DesktopExplorerWindow";
    create.cx = kScreenWidth;
    create.cy = kScreenHeight;
    create.style = WS_VISIBLE;
    create.windowProc = [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
      return HomeScreenProc(hwnd, message, wParam, lParam);
    };
    home_ = windows_->CreateWindow(create);
    ASSERT_NE(home_, kNoWindow);
  }

  LRESULT HomeScreenProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case TODAYM_GETCOLOR:
        return wParam == TODAYCOLOR_TEXT ? static_cast<LRESULT>(kTextColor) : 0;
      case TODAYM_DRAWWATERMARK: {
        const auto* info = reinterpret_cast<const TODAYDRAWWATERMARKINFO*>(lParam);
        ++watermarks_;
        FillRect(*info->hdc, info->rc, CreateSolidBrush(kWallpaperColor));
        if (onWatermark_) onWatermark_();
        return 0;
      }
      default:
        if (message >= WM_USER && onHomeMessage_) onHomeMessage_(message);
        return windows_->DefWindowProc(hwnd, message, wParam, lParam);
    }
  }

  // The height query and the layout; true when the item was moved.
  bool LayOutItem() {
    const HWND item = driver_->Window();
    if (item == kNoWindow) return false;
    if (windows_->SendMessage(item, WM_TODAYCUSTOM_QUERYREFRESHCACHE, 0,
                              reinterpret_cast<LPARAM>(&record_)) == 0) {
      return false;
    }
    heights_.push_back(static_cast<int>(record_.cyp));
    windows_->MoveWindow(item, 0, kTitleBarHeight, kScreenWidth, static_cast<int>(record_.cyp), true);
    return true;
  }

  // Starts the item under the home screen and runs it until idle (its first full render).
  void StartItem() {
    if (home_ == kNoWindow) MakeHomeScreen();
    ASSERT_TRUE(driver_->Start(record_, home_));
    ASSERT_TRUE(driver_->RunUntilIdle());
  }

  HWND Item() const { return driver_->Window(); }
  RegionRecord& Region(int n) { return state_->skin.regions[static_cast<std::size_t>(n)]; }
  std::int32_t Var(int n) const { return state_->skin.variables[static_cast<std::size_t>(n)].load(); }
  COLORREF WindowPixel(int x, int y) const { return windows_->GetWindowSurface(Item())->Pixel(x, y); }
  std::vector<int> Modes() const { return RenderModes(trace_.Text()); }

  TempDevice device_{"host"};
  const fs::path root_ = device_.Root();
  std::unique_ptr<RegistryStore> registry_;
  Clock deviceClock_;
  std::unique_ptr<WindowSystem> windows_;
  RecordingSpawner spawner_;
  FixedPowerSource power_;
  DrawTrace trace_;
  ItemEnvironment environment_;
  std::unique_ptr<ItemState> state_;
  std::unique_ptr<ItemDriver> driver_;

  HWND home_{};
  TODAYLISTITEM record_;
  std::vector<int> heights_;   // heights the home screen laid the item out with
  int watermarks_ = 0;         // background requests answered
  std::function<void()> onWatermark_;  // runs inside each background request
  std::function<void(UINT)> onHomeMessage_;  // the home screen's other WM_USER messages
};

}  // namespace bl::testing
