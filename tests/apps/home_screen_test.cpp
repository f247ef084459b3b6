// The simulated home screen's answers to its item: the system colours it reports follow the
// store, also when they are remembered between renders.
#include "home_screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "../common/temp_device.h"

namespace bl::cli {
namespace {

namespace fs = std::filesystem;
using bl::testing::TempDevice;

class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    Expected<std::unique_ptr<RegistryStore>> store =
        RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
  }
  void TearDown() override {
    home_.reset();
    store_.reset();
  }

  // Writes system colour `number` through `store` (this test's connection or another one).
  static void SetSystemColor(RegistryStore& store, int number, COLORREF color) {
    Expected<RegKey> key = store.CreateKey(Hive::LocalMachine, L"SOFTWARE\\Microsoft\\Color");
    ASSERT_TRUE(key) << key.error();
    const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(GetRValue(color)),
                                               static_cast<std::uint8_t>(GetGValue(color)),
                                               static_cast<std::uint8_t>(GetBValue(color)), 0};
    ASSERT_TRUE(store.SetValue(*key, std::to_wstring(number), REG_BINARY, bytes));
  }
  COLORREF TextColor() {
    return static_cast<COLORREF>(windows_.SendMessage(home_->Window(), TODAYM_GETCOLOR, TODAYCOLOR_TEXT, 0));
  }
  void Start() {
    HomeScreenServices services;
    services.windows = &windows_;
    services.registry = store_.get();
    Expected<std::unique_ptr<HomeScreen>> home = HomeScreen::Create(services, ScreenSize{});
    ASSERT_TRUE(home) << home.error();
    home_ = std::move(*home);
  }

  TempDevice device_{"home"};
  const fs::path folder_ = device_.Root();
  WindowSystem windows_{WindowSystemOptions{TimerClock::Manual, nullptr}};
  std::unique_ptr<RegistryStore> store_;
  std::unique_ptr<HomeScreen> home_;
};

// The text colour is system colour 8; a change made through the session's own store or by
// another process shows at the next question.
TEST_F(HomeScreenTest, ColoursFollowTheStore) {
  SetSystemColor(*store_, 8, RGB(10, 20, 30));
  Start();
  EXPECT_EQ(TextColor(), RGB(10, 20, 30));
  EXPECT_EQ(TextColor(), RGB(10, 20, 30));

  SetSystemColor(*store_, 8, RGB(40, 50, 60));
  EXPECT_EQ(TextColor(), RGB(40, 50, 60));

  Expected<std::unique_ptr<RegistryStore>> other =
      RegistryStore::Open(folder_ / "registry.db", StoreCreation::OpenExisting);
  ASSERT_TRUE(other) << other.error();
  SetSystemColor(**other, 8, RGB(70, 80, 90));
  EXPECT_EQ(TextColor(), RGB(70, 80, 90));
}

// The background an item asks for is the work area's picture where the picture reaches, and the
// window colour as it is now where it does not (below the work area, as at the first paint).
TEST_F(HomeScreenTest, TheBackgroundIsThePictureAndTheWindowColourBeyondIt) {
  SetSystemColor(*store_, 5, RGB(1, 2, 3));
  Start();
  // The picture was made with the colour at start; the colour changes after it.
  SetSystemColor(*store_, 5, RGB(200, 100, 50));
  const RECT work = home_->WorkArea();
  const int width = work.right - work.left;
  const int height = work.bottom - work.top;
  CREATESTRUCT create;
  create.x = work.left;
  create.y = work.top;
  create.cx = width;
  create.cy = 40;
  create.parent = home_->Window();
  create.windowProc = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return windows_.DefWindowProc(window, message, wParam, lParam);
  };
  const HWND item = windows_.CreateWindow(create);
  ASSERT_NE(item, kNoWindow);

  struct Case {
    int bottom;      // of the requested rectangle
    int lastInside;  // the last row the picture reaches
  };
  for (const Case c : {Case{height, height - 1}, Case{height + 30, height - 1}}) {
    SCOPED_TRACE(c.bottom);
    const std::unique_ptr<DeviceContext> buffer = CreateMemoryDC(nullptr);
    SelectObject(*buffer, CreateCompatibleBitmap(*buffer, width, height + 30));
    TODAYDRAWWATERMARKINFO info;
    info.hdc = buffer.get();
    info.rc = RECT{0, 0, width, c.bottom};
    info.hwnd = item;
    windows_.SendMessage(home_->Window(), TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&info));
    const Bitmap& pixels = buffer->Surface();
    EXPECT_EQ(pixels.Pixel(5, 0), RGB(1, 2, 3));
    EXPECT_EQ(pixels.Pixel(width - 1, c.lastInside), RGB(1, 2, 3));
    const COLORREF beyond = c.bottom > height ? RGB(200, 100, 50) : RGB(0, 0, 0);
    EXPECT_EQ(pixels.Pixel(5, height), beyond);
    EXPECT_EQ(pixels.Pixel(width - 1, height + 29), beyond);
  }
}

}  // namespace
}  // namespace bl::cli
