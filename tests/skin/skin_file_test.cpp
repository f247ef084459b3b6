#include "skin/skin_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {

namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::wstring_view kRootKey = L"SOFTWARE\\Quillon\\Brightleaf";

// A fresh device root with its registry store, wired into a EngineState.
class SkinFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto store = RegistryStore::Open(root_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    state_ = std::make_unique<EngineState>();
    state_->files.root = root_;
    state_->config.registry = registry_.get();
  }
  void TearDown() override {
    state_.reset();
    registry_.reset();
  }

  void SetString(Hive hive, std::wstring_view key, std::wstring_view name,
                 std::wstring_view value) {
    auto opened = registry_->CreateKey(hive, key);
    ASSERT_TRUE(opened) << opened.error();
    const auto bytes = RegistryStringBytes(value);
    ASSERT_TRUE(registry_->SetValue(*opened, name, REG_SZ, bytes));
  }
  // Points the configuration at \skins\<name> and starts from a fresh base-path cache.
  void UseSkin(std::wstring_view name) {
    SetString(Hive::CurrentUser, kRootKey, L"BasePath", L"\\skins");
    SetString(Hive::CurrentUser, kRootKey, L"skin", name);
    ClearBasePathCache(state_->config);
  }
  void WriteSkin(const std::string& name, const std::string& bytes) {
    fs::create_directories(root_ / "skins");
    std::ofstream(root_ / "skins" / name, std::ios::binary) << bytes;
  }
  std::wstring PathOf() {
    std::array<wchar_t, kSkinPathChars> path{};
    SkinFilePath(*state_, path);
    return std::wstring(TextOf(path));
  }

  TempDevice device_{"skin"};
  const fs::path root_ = device_.Root();
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<EngineState> state_;
};

TEST_F(SkinFileTest, PathIsBasePathBackslashSkin) {
  SetString(Hive::CurrentUser, kRootKey, L"BasePath", L"\\Storage\\Brightleaf");
  SetString(Hive::CurrentUser, kRootKey, L"skin", L"demo.skn");
  EXPECT_EQ(PathOf(), L"\\Storage\\Brightleaf\\demo.skn");

  // Without "BasePath" the installation folder stands in.
  ASSERT_TRUE(registry_->DeleteValue(*registry_->OpenKey(Hive::CurrentUser, kRootKey),
                                     L"BasePath"));
  ClearBasePathCache(state_->config);
  SetString(Hive::LocalMachine, L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf", L"InstlDir",
            L"\\Program Files\\Brightleaf");
  EXPECT_EQ(PathOf(), L"\\Program Files\\Brightleaf\\demo.skn");

  // A missing "skin" value leaves a path ending in "\", which opens no file.
  ASSERT_TRUE(registry_->DeleteValue(*registry_->OpenKey(Hive::CurrentUser, kRootKey), L"skin"));
  EXPECT_EQ(PathOf(), L"\\Program Files\\Brightleaf\\");
  EXPECT_EQ(OpenSkinFile(*state_, PathOf()), nullptr);

  // The path is cut to its 200-character buffer.
  SetString(Hive::CurrentUser, kRootKey, L"skin", std::wstring(300, L's'));
  EXPECT_EQ(PathOf().size(), kSkinPathChars - 1);
}

TEST_F(SkinFileTest, ReadsHeightAndMaxHeightFromTheFirstCharacter) {
  struct Case {
    std::string skin;
    int height;
    int maxHeight;
  };
  const Case cases[] = {
      {"height,120\nmaxheight,400\n", 120, 400},
      {" height,120\n maxheight,400\n", 0, -1},  // a leading blank is not skipped
      {"text,1\r\nheight,150\r\nheight,90\r\n", 150, -1},  // the first such line wins
      {"maxheight,300\n", 0, 300},  // "maxheight," does not begin with "height,"
      {"heights,5\nHeight,6\n", 0, -1},
      {"height,abc\nmaxheight,\n", 0, 0},  // a line without a number reads as 0
      {"height, 77x\nmaxheight,-5", 77, -5},
      {"", 0, -1},
      // Lines are read 199 characters at a time: the piece after them is a line of its own.
      {"x," + std::string(197, 'a') + "height,88\n", 88, -1},
  };
  UseSkin(L"heights.skn");
  for (const auto& c : cases) {
    WriteSkin("heights.skn", c.skin);
    EXPECT_EQ(ReadSkinHeight(*state_), c.height) << c.skin;
    EXPECT_EQ(ReadSkinMaxHeight(*state_), c.maxHeight) << c.skin;
  }

  UseSkin(L"missing.skn");
  EXPECT_EQ(ReadSkinHeight(*state_), 0);
  EXPECT_EQ(ReadSkinMaxHeight(*state_), -1);
  UseSkin(L"");
  EXPECT_EQ(ReadSkinHeight(*state_), 0);
  EXPECT_EQ(ReadSkinMaxHeight(*state_), -1);
}

TEST_F(SkinFileTest, AppliesInitialRegionStatesAndVariables) {
  fs::create_directories(root_ / "skins");
  fs::copy_file(fs::path(BRIGHTLEAF_TEST_DATA) / "skins" / "initial_values.skn",
                root_ / "skins" / "initial_values.skn");
  UseSkin(L"initial_values.skn");
  for (int i = 0; i < kRegionCount; ++i) {
    state_->skin.regions[i].state = 1;
    state_->skin.regions[i].stateCount = 5;
  }
  for (int i = 0; i < kVariableCount; ++i) state_->skin.variables[i] = 100 + i;

  ApplySkinInitialValues(*state_);

  struct Expected {
    int number;
    int value;
  };
  const Expected regions[] = {
      {2, 3},  // initregion,2,3
      {6, 0},  // initregion,6 without a state reads as 0
  };
  const Expected variables[] = {
      {5, 9},    // "initvar,var5,17", then "initvar,x5,9": the name's prefix is not looked at
      {7, -4},   // "abc7"
      {0, 12},   // " var8": arguments are not trimmed, so " va" is the prefix and "r8" reads 0
      {2, -4},   // "%var7%" sees the value set two lines before
  };
  std::array<int, kRegionCount> expectedStates;
  expectedStates.fill(1);
  for (const auto& r : regions) expectedStates[r.number] = r.value;
  std::array<int, kVariableCount> expectedVariables;
  for (int i = 0; i < kVariableCount; ++i) expectedVariables[i] = 100 + i;
  for (const auto& v : variables) expectedVariables[v.number] = v.value;

  // Out-of-range numbers, comments, a capitalised keyword and the lines naming var99 and
  // var31 changed nothing else; nothing but the state of a region changes.
  for (int i = 0; i < kRegionCount; ++i) {
    EXPECT_EQ(state_->skin.regions[i].state, expectedStates[i]) << "region " << i;
    EXPECT_EQ(state_->skin.regions[i].stateCount, 5) << "region " << i;
    EXPECT_EQ(state_->skin.regions[i].refreshSeconds, -99) << "region " << i;
  }
  for (int i = 0; i < kVariableCount; ++i) {
    EXPECT_EQ(state_->skin.variables[i], expectedVariables[i]) << "var" << i;
  }
}

TEST_F(SkinFileTest, InitialValuesReadInPiecesAndMissingFile) {
  // 499 characters per read: the rest of a long line is a line of its own.
  WriteSkin("long.skn", "x," + std::string(497, 'a') + "initvar,var9,5\ninitregion,3,2\n");
  UseSkin(L"long.skn");
  ApplySkinInitialValues(*state_);
  EXPECT_EQ(state_->skin.variables[9], 5);
  EXPECT_EQ(state_->skin.regions[3].state, 2);

  UseSkin(L"none.skn");
  state_->skin.variables[9] = 1;
  ApplySkinInitialValues(*state_);
  EXPECT_EQ(state_->skin.variables[9], 1);
}

}  // namespace
}  // namespace bl
