// The simulated home screen's answers to its item: the system colours it reports follow the
// store, also when they are remembered between renders.
#include "home_screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
  // An item window across the work area's top, `height` rows high, that draws nothing itself.
  HWND CreateItem(int height) {
    const RECT work = home_->WorkArea();
    CREATESTRUCT create;
    create.x = work.left;
    create.y = work.top;
    create.cx = work.right - work.left;
    create.cy = height;
    create.parent = home_->Window();
    create.windowProc = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      return windows_.DefWindowProc(window, message, wParam, lParam);
    };
    return windows_.CreateWindow(create);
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
  const HWND item = CreateItem(40);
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

// An item asks for its background before every render, into the same work buffer. An answer
// into a bitmap nothing has drawn on since the last answer, for the same part, leaves it as it
// is; any drawing on it since, another bitmap, or a change of what the answer would draw (the
// window colour beyond the picture) draws it again.
TEST_F(HomeScreenTest, AnAnswerIntoAnUntouchedBufferLeavesItAndAnyChangeDrawsAgain) {
  SetSystemColor(*store_, 5, RGB(1, 2, 3));
  Start();
  const RECT work = home_->WorkArea();
  const int width = work.right - work.left;
  const int height = work.bottom - work.top;
  const HWND item = CreateItem(40);
  ASSERT_NE(item, kNoWindow);
  const std::unique_ptr<DeviceContext> buffer = CreateMemoryDC(nullptr);
  const HBITMAP first = CreateCompatibleBitmap(*buffer, width, height + 10);
  SelectObject(*buffer, first);
  const auto answer = [&] {
    TODAYDRAWWATERMARKINFO info;
    info.hdc = buffer.get();
    info.rc = RECT{0, 0, width, height + 10};
    info.hwnd = item;
    return windows_.SendMessage(home_->Window(), TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&info));
  };
  ASSERT_EQ(answer(), 1);
  ASSERT_EQ(first->Pixel(5, 0), RGB(1, 2, 3));

  // Nothing drew on it: the answer has nothing to do.
  const std::uint64_t writes = first->Writes();
  EXPECT_EQ(answer(), 1);
  EXPECT_EQ(first->Writes(), writes);

  // A pixel drawn in the picture's part and one in the colour's: both come back.
  first->SetPixel(5, 0, RGB(9, 9, 9));
  first->SetPixel(5, height + 5, RGB(9, 9, 9));
  EXPECT_EQ(answer(), 1);
  EXPECT_EQ(first->Pixel(5, 0), RGB(1, 2, 3));
  EXPECT_EQ(first->Pixel(5, height + 5), RGB(1, 2, 3));

  // A new window colour shows beyond the picture at the next answer.
  SetSystemColor(*store_, 5, RGB(200, 100, 50));
  EXPECT_EQ(answer(), 1);
  EXPECT_EQ(first->Pixel(5, height + 5), RGB(200, 100, 50));
  EXPECT_EQ(first->Pixel(5, 0), RGB(1, 2, 3));

  // Another bitmap in the same context gets the whole answer.
  const HBITMAP second = CreateCompatibleBitmap(*buffer, width, height + 10);
  SelectObject(*buffer, second);
  EXPECT_EQ(answer(), 1);
  EXPECT_EQ(second->Pixel(5, 0), RGB(1, 2, 3));
  EXPECT_EQ(second->Pixel(width - 1, height + 9), RGB(200, 100, 50));

  // Back to the first one, which the last answer did not draw on: drawn again, whatever it held.
  first->SetPixel(7, 7, RGB(9, 9, 9));
  SelectObject(*buffer, first);
  EXPECT_EQ(answer(), 1);
  EXPECT_EQ(first->Pixel(7, 7), RGB(1, 2, 3));
}

// The composed screen is kept between calls: only a change of the item's pixels is copied,
// and the rectangle reported holds every pixel that changed. Whatever changed, the screen
// equals one composed from scratch.
TEST_F(HomeScreenTest, ComposingCopiesOnlyWhatChangedAndReportsIt) {
  Start();
  const RECT work = home_->WorkArea();
  const HWND item = CreateItem(80);
  ASSERT_NE(item, kNoWindow);
  windows_.PumpUntilIdle();

  const ScreenSize size = home_->Screen();
  const RECT whole{0, 0, size.width, size.height};
  const auto same = [](const std::vector<RECT>& areas, std::vector<RECT> expected) {
    if (areas.size() != expected.size()) return false;
    for (std::size_t i = 0; i < areas.size(); ++i) {
      const RECT& a = areas[i];
      const RECT& b = expected[i];
      if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) return false;
    }
    return true;
  };
  // The screen from scratch: the home screen's surface with the item's over it.
  const auto expected = [&] {
    auto screen = std::make_unique<Bitmap>(size.width, size.height, RowOrder::TopDown, false);
    const Bitmap& homePixels = *windows_.GetWindowSurface(home_->Window());
    const Bitmap& itemPixels = *windows_.GetWindowSurface(item);
    RECT place;
    windows_.GetWindowRect(item, place);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const bool inItem = x >= place.left && x < place.right && y >= place.top && y < place.bottom;
        screen->SetPixel(x, y, inItem ? itemPixels.Pixel(x - place.left, y - place.top) : homePixels.Pixel(x, y));
      }
    }
    return screen;
  };
  const auto check = [&](const Bitmap& composed) {
    const std::unique_ptr<Bitmap> fresh = expected();
    for (int y = 0; y < size.height; ++y) {
      ASSERT_TRUE(std::equal(fresh->Row(y), fresh->Row(y) + size.width * 3, composed.Row(y))) << "row " << y;
    }
  };

  std::vector<RECT> changed;
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {whole})) << "the first picture";
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {})) << "nothing drawn";

  // Pixels of the item: the runs of rows they changed, in screen coordinates, each as wide as
  // its own changes.
  {
    const std::unique_ptr<DeviceContext> dc = windows_.GetDC(item);
    ASSERT_NE(dc, nullptr);
    FillRect(*dc, RECT{10, 5, 14, 7}, CreateSolidBrush(RGB(9, 99, 199)));
    FillRect(*dc, RECT{100, 20, 101, 21}, CreateSolidBrush(RGB(9, 99, 199)));
  }
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {RECT{10, work.top + 5, 14, work.top + 7}, RECT{100, work.top + 20, 101, work.top + 21}}));
  // Drawn again with the same pixels: nothing changed.
  EXPECT_NE(windows_.GetDC(item), nullptr);
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {}));
  // More runs than are kept apart: the rectangle around them.
  {
    const std::unique_ptr<DeviceContext> dc = windows_.GetDC(item);
    for (int y = 0; y < 80; y += 2) FillRect(*dc, RECT{3, y, 4, y + 1}, CreateSolidBrush(RGB(1, 2, 3)));
  }
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {RECT{3, work.top, 4, work.top + 79}}));

  // The item moved: the whole screen again.
  ASSERT_TRUE(windows_.MoveWindow(item, 0, 40, work.right - work.left, 30, false));
  windows_.PumpUntilIdle();
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {whole}));
  // The home screen drew: what it changed where the item does not cover it, above, beside
  // and below the item; under the item nothing shows.
  ASSERT_TRUE(windows_.MoveWindow(item, 10, 40, 100, 30, false));
  windows_.PumpUntilIdle();
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {whole}));
  {
    const std::unique_ptr<DeviceContext> dc = windows_.GetDC(home_->Window());
    FillRect(*dc, RECT{0, 0, 5, 5}, CreateSolidBrush(RGB(1, 1, 1)));
    FillRect(*dc, RECT{20, 45, 30, 50}, CreateSolidBrush(RGB(2, 2, 2)));
    FillRect(*dc, RECT{5, 38, 15, 42}, CreateSolidBrush(RGB(3, 3, 3)));
    FillRect(*dc, RECT{105, 60, 115, 61}, CreateSolidBrush(RGB(4, 4, 4)));
    FillRect(*dc, RECT{0, 69, 1, 72}, CreateSolidBrush(RGB(5, 5, 5)));
  }
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {RECT{0, 0, 5, 5}, RECT{5, 38, 15, 40}, RECT{5, 40, 10, 42},
                             RECT{0, 69, 1, 70}, RECT{110, 60, 115, 61}, RECT{0, 70, 1, 72}}));
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {}));
  // More runs than are kept apart: the rectangle around them.
  {
    const std::unique_ptr<DeviceContext> dc = windows_.GetDC(home_->Window());
    for (int y = 100; y < 180; y += 2) FillRect(*dc, RECT{7, y, 9, y + 1}, CreateSolidBrush(RGB(6, 6, 6)));
  }
  check(home_->ComposeScreen(item, changed));
  EXPECT_TRUE(same(changed, {RECT{7, 100, 9, 179}}));
  // No item window at all: the home screen alone.
  ASSERT_TRUE(windows_.DestroyWindow(item));
  const Bitmap& alone = home_->ComposeScreen(item, changed);
  EXPECT_TRUE(same(changed, {whole}));
  const Bitmap& homePixels = *windows_.GetWindowSurface(home_->Window());
  EXPECT_EQ(alone.Pixel(3, work.top + 10), homePixels.Pixel(3, work.top + 10));
}

}  // namespace
}  // namespace bl::cli
