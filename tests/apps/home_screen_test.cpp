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

}  // namespace
}  // namespace bl::cli
