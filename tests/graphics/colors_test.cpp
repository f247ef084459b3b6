#include "graphics/colors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::wstring_view kColorKey = L"SOFTWARE\\Microsoft\\Color";

// A temporary registry store holding a few system colours.
class ColorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);

    PutColor(L"6", {0x12, 0x34, 0x56, 0x00});
    PutColor(L"9", {0xAB, 0xCD, 0xEF});                    // exactly three bytes
    PutColor(L"7", {0x10, 0x20});                          // too short to be a colour
    PutColor(L"8", std::vector<std::uint8_t>(101, 0x40));  // beyond the 100 bytes read
    PutColor(L"10", std::vector<std::uint8_t>(100, 0x50)); // exactly the 100 bytes read
  }
  void PutColor(std::wstring_view name, std::vector<std::uint8_t> bytes) {
    auto key = store_->CreateKey(Hive::LocalMachine, kColorKey);
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(store_->SetValue(*key, name, REG_BINARY, bytes));
  }

  TempDevice device_{"colors"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<RegistryStore> store_;
};

constexpr COLORREF kMagenta = RGB(255, 0, 255);

TEST_F(ColorsTest, ParseColorReadsColourTexts) {
  struct Case {
    std::wstring text;
    COLORREF color;
  };
  const std::vector<Case> cases = {
      {L"255_0_0", RGB(255, 0, 0)},
      {L"0_128_255", RGB(0, 128, 255)},
      {L"300_0_0", RGB(44, 0, 0)},         // only the low 8 bits count
      {L"256_-1_511", RGB(0, 255, 255)},
      {L"12_34", kMagenta},                // fewer than three parts
      {L"", kMagenta},
      {L"___", kMagenta},
      {L"_1_2_3", RGB(1, 2, 3)},           // empty parts are skipped
      {L"1__2___3_", RGB(1, 2, 3)},
      {L"1_2_3_4", RGB(1, 2, 3)},          // parts after the third are ignored
      {L" 7_ 8_+9", RGB(7, 8, 9)},         // read as decimal integers
      {L"red_green_blue", RGB(0, 0, 0)},   // non-numbers read as 0
      {L"10x_20y_30z", RGB(10, 20, 30)},
      {std::wstring(L"1_2\0_3", 6), kMagenta},  // the text ends at a zero character
      {L"-1_6_-1", RGB(0x12, 0x34, 0x56)},  // a system colour
      {L"-7_6_0", RGB(0x12, 0x34, 0x56)},   // any negative red selects one
      {L"-1_9_0", RGB(0xAB, 0xCD, 0xEF)},
      {L"-1_10_0", RGB(0x50, 0x50, 0x50)},
      {L"-1_6", kMagenta},                  // the third part must be present
      {L"-1_99_0", RGB(0, 0, 0)},           // a missing system colour is black
      {L"-1_7_0", RGB(0, 0, 0)},            // so is one shorter than three bytes
      {L"-1_8_0", RGB(0, 0, 0)},            // and one larger than 100 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    EXPECT_EQ(ParseColor(c.text, store_.get()), c.color);
  }
}

TEST_F(ColorsTest, ColourTextsOf100CharactersOrMoreAreMagenta) {
  // Leading zeros make a valid colour text of any length.
  const std::wstring tail = L"1_2_3";
  const std::wstring longest = std::wstring(99 - tail.size(), L'0') + tail;
  ASSERT_EQ(longest.size(), 99u);
  EXPECT_EQ(ParseColor(longest, store_.get()), RGB(1, 2, 3));
  EXPECT_EQ(ParseColor(L"0" + longest, store_.get()), kMagenta);
  EXPECT_EQ(ParseColor(std::wstring(500, L'_') + tail, store_.get()), kMagenta);
}

TEST_F(ColorsTest, SystemColorIsBlackWithoutStoreOrKey) {
  EXPECT_EQ(SystemColor(L"6", store_.get()), RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(SystemColor(L"", store_.get()), 0u);

  RegistryStore* const noStore = nullptr;
  EXPECT_EQ(SystemColor(L"6", noStore), 0u);
  EXPECT_EQ(ParseColor(L"-1_6_-1", noStore), 0u);
  EXPECT_EQ(ParseColor(L"1_2_3", noStore), RGB(1, 2, 3));

  ASSERT_TRUE(store_->DeleteKeyTree(Hive::LocalMachine, kColorKey));
  EXPECT_EQ(SystemColor(L"6", store_.get()), 0u);
}

// Every channel value writes as "%d" does, and the text reads back as the same colour.
TEST(ColorTextTest, WritesEachChannelInDecimalAndReadsBack) {
  EXPECT_EQ(ColorText(RGB(0, 9, 10)), L"0_9_10");
  EXPECT_EQ(ColorText(RGB(99, 100, 255)), L"99_100_255");
  for (int v = 0; v < 256; ++v) {
    const COLORREF color = RGB(v, 255 - v, (v * 7) % 256);
    EXPECT_EQ(ColorText(color),
              std::to_wstring(v) + L"_" + std::to_wstring(255 - v) + L"_" + std::to_wstring((v * 7) % 256));
    EXPECT_EQ(ParseColor(ColorText(color), nullptr), color);
  }
}

}  // namespace
}  // namespace bl
