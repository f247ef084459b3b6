/*
 * Tests reading and setting the backlight level, which the code does through a library in the
 * installation folder, two registry values and a named event. The fixture builds a temporary
 * device, stores the build folder as installation folder and steers the code under test with two
 * environment variables. A listener opened on the event then shows whether a setting was
 * announced. The failure tests take away one piece at a time: the library, the registry store or a
 * usable runtime folder.
 */
#include "device/backlight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "platform/named_event.h"
#include "platform/registry.h"

#include "../common/temp_device.h"

namespace bl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr const wchar_t* kBacklightKey = L"ControlPanel\\Backlight";
constexpr const wchar_t* kTodayItemKey = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";

// Keeps an environment variable set for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    // Copied at once, because a later setenv may invalidate the pointer getenv returned. An unset
    // variable leaves old_ empty, so the destructor can tell it from one set to "" and removes it
    // again.
    if (old != nullptr) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A device root with its registry store, the installation folder set to the build folder
// (where the real ppcutil.so is), and a private runtime folder for the change event.
class BacklightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made()) << temp_.Error();
    ASSERT_FALSE(temp_.MakeFolder("run").empty()) << temp_.Error();
    // The event code refuses a runtime folder that others may enter, so access is limited to the
    // owner before any event is opened.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    Expected<std::unique_ptr<RegistryStore>> store =
        RegistryStore::Open(root_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
    config_.registry = store_.get();
    SetInstallDir(BRIGHTLEAF_BINARY_DIR);
    // Both variables must be set before the listener is opened: the event lives under
    // XDG_RUNTIME_DIR, and a listener made earlier would watch an event in a different folder from
    // the one the tested code uses.
    device_ = std::make_unique<ScopedVariable>("BRIGHTLEAF_DEVICE", root_.string());
    runtime_ = std::make_unique<ScopedVariable>("XDG_RUNTIME_DIR", (root_ / "run").string());
    Expected<NamedEvent> listener = NamedEvent::Open(L"BackLightChangeEvent");
    ASSERT_TRUE(listener) << listener.error();
    listener_ = std::make_unique<NamedEvent>(std::move(*listener));
  }
  void TearDown() override {
    // Undoes SetUp backwards: the listener goes while its runtime folder is still the current one,
    // then the variables get their old values, and the store closes last.
    listener_.reset();
    runtime_.reset();
    device_.reset();
    store_.reset();
  }

  void SetInstallDir(const std::string& folder) {
    Expected<RegKey> key = store_->CreateKey(Hive::LocalMachine, kTodayItemKey);
    ASSERT_TRUE(key) << key.error();
    const std::vector<std::uint8_t> bytes =
        RegistryStringBytes(std::wstring(folder.begin(), folder.end()));
    ASSERT_TRUE(store_->SetValue(*key, L"InstlDir", REG_SZ, bytes));
  }

  void SetBacklightValue(const wchar_t* name, std::uint32_t value) {
    Expected<RegKey> key = store_->CreateKey(Hive::CurrentUser, kBacklightKey);
    ASSERT_TRUE(key) << key.error();
    // Splits the value lowest byte first, the order in which BacklightValue puts it together
    // again: 4 becomes 04 00 00 00.
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    ASSERT_TRUE(store_->SetValue(*key, name, REG_DWORD, bytes));
  }

  // The stored DWORD, or nullopt when the value (or the key) is missing.
  std::optional<std::uint32_t> BacklightValue(const wchar_t* name) {
    Expected<RegKey> key = store_->OpenKey(Hive::CurrentUser, kBacklightKey);
    if (!key) return std::nullopt;
    Expected<std::optional<RegValue>> value = store_->ReadValue(*key, name);
    // Checking the type and the size first keeps the four index accesses below within bounds.
    if (!value || !*value || (*value)->type != REG_DWORD || (*value)->data.size() != 4)
      return std::nullopt;
    const std::vector<std::uint8_t>& d = (*value)->data;
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up
    // by 24 would not fit a signed int.
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24;
  }

  // A zero timeout makes this a poll: it reports the state right now and does not block when
  // nothing was announced.
  bool EventWasSet() { return listener_->Wait(0ms) == NamedEvent::WaitResult::Signalled; }

  TempDevice temp_{"backlight"};
  const fs::path root_ = temp_.Root();
  std::unique_ptr<RegistryStore> store_;
  ConfigStore config_;
  std::unique_ptr<ScopedVariable> device_;
  std::unique_ptr<ScopedVariable> runtime_;
  std::unique_ptr<NamedEvent> listener_;
};

constexpr std::optional<std::uint32_t> kMissing = std::nullopt;

TEST_F(BacklightTest, ReadsTheLevelFromOnOffAndBrightness) {
  struct Case {
    std::optional<std::uint32_t> onOff;
    std::optional<std::uint32_t> brightness;
    std::int32_t level;
  };
  // A switch value of 0 decides by itself; otherwise the brightness is the answer, and -1 means
  // there is none. 0xFFFFFFFF also comes out as -1, because its bits are returned as a signed
  // number.
  const Case cases[] = {
      {0, 3, 0},          // switched off: 0 whatever the brightness
      {1, kMissing, -1},  // on, but no brightness
      {kMissing, 2, 2},   // no switch value: the brightness
      {1, 4, 4},
      {0, kMissing, 0},
      {kMissing, kMissing, -1},
      {1, 0xFFFFFFFFu, -1},  // a stored value out of range comes back as it is stored
  };
  for (const Case& c : cases) {
    // Removes both values from the row before, so that kMissing really means missing.
    ASSERT_TRUE(store_->DeleteKeyTree(Hive::CurrentUser, kBacklightKey));
    if (c.onOff) SetBacklightValue(L"OnOff", *c.onOff);
    if (c.brightness) SetBacklightValue(L"Brightness", *c.brightness);
    EXPECT_EQ(ReadBacklightLevel(config_), c.level)
        << "OnOff " << (c.onOff ? std::to_string(*c.onOff) : "missing") << ", Brightness "
        << (c.brightness ? std::to_string(*c.brightness) : "missing");
  }
}

TEST_F(BacklightTest, AnOnOffThatIsNotADwordIsNotRead) {
  Expected<RegKey> key = store_->CreateKey(Hive::CurrentUser, kBacklightKey);
  ASSERT_TRUE(key);
  // Were this text taken as a switch value of 0, the level would be 0; the expected 2 shows it
  // counts as absent.
  ASSERT_TRUE(store_->SetValue(*key, L"OnOff", REG_SZ, RegistryStringBytes(L"0")));
  SetBacklightValue(L"Brightness", 2);
  EXPECT_EQ(ReadBacklightLevel(config_), 2);
}

TEST_F(BacklightTest, SettingALevelWritesBothValuesAndSetsTheEvent) {
  struct Case {
    std::uint32_t level;
    std::uint32_t onOff;
  };
  // Level 0 switches the light off and still stores a brightness of 0; levels from 1 to 4 store 1
  // in OnOff. Starting with 0 makes the following row prove that the switch comes back on.
  for (const Case& c : {Case{0, 0}, Case{3, 1}, Case{4, 1}, Case{1, 1}}) {
    EXPECT_NE(SetBacklightBrightness(config_, c.level), 0) << c.level;
    EXPECT_EQ(BacklightValue(L"Brightness"), c.level);
    EXPECT_EQ(BacklightValue(L"OnOff"), c.onOff) << c.level;
    EXPECT_TRUE(EventWasSet()) << c.level;
    EXPECT_EQ(ReadBacklightLevel(config_), static_cast<std::int32_t>(c.level));
  }
}

TEST_F(BacklightTest, LevelsAboveFourWriteNothing) {
  for (std::uint32_t level : {5u, 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(SetBacklightBrightness(config_, level), 0) << level;
  }
  EXPECT_EQ(BacklightValue(L"Brightness"), kMissing);
  EXPECT_EQ(BacklightValue(L"OnOff"), kMissing);
  EXPECT_FALSE(EventWasSet());
}

TEST_F(BacklightTest, WithoutTheLibraryBothTakeTheirFailurePaths) {
  SetBacklightValue(L"Brightness", 2);
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  // "." and "" must fail just like a folder that lacks the library.
  for (const std::string& folder : {empty.string(), std::string("."), std::string("")}) {
    SetInstallDir(folder);
    // Brightness 2 is in the registry all the time, so -1 here shows that reading needs the
    // library too and does not fall back to the stored value.
    EXPECT_EQ(ReadBacklightLevel(config_), -1) << '"' << folder << '"';
    EXPECT_EQ(SetBacklightBrightness(config_, 3), 0) << '"' << folder << '"';
  }
  ASSERT_TRUE(store_->DeleteKeyTree(Hive::LocalMachine, kTodayItemKey));
  EXPECT_EQ(ReadBacklightLevel(config_), -1);
  EXPECT_EQ(SetBacklightBrightness(config_, 3), 0);
  EXPECT_EQ(BacklightValue(L"Brightness"), 2u);
  EXPECT_FALSE(EventWasSet());
}

TEST_F(BacklightTest, ADeviceWithoutARegistryStoreReadsNothing) {
  const fs::path bare = root_ / "bare-device";
  fs::create_directories(bare);
  // Hides the fixture's value until the end of the test, when its destructor puts the fixture's
  // root back before TearDown runs. config_ still points to the fixture's store, so the
  // installation folder is found as usual.
  ScopedVariable device("BRIGHTLEAF_DEVICE", bare.string());
  EXPECT_EQ(ReadBacklightLevel(config_), -1);
  EXPECT_EQ(SetBacklightBrightness(config_, 2), 0);
  // Neither call may leave a new database behind on a device that had none.
  EXPECT_FALSE(fs::exists(bare / "registry.db"));
}

TEST_F(BacklightTest, AnEventThatCannotBeSetFailsTheSetting) {
  // A runtime folder that others may enter is refused, so the event cannot be made.
  const fs::path open = root_ / "open";
  fs::create_directories(open / "brightleaf");
  fs::permissions(open / "brightleaf",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ScopedVariable runtime("XDG_RUNTIME_DIR", open.string());
  // A result of 0 does not mean that nothing changed: the registry already holds the new level and
  // switch, and only the announcement failed.
  EXPECT_EQ(SetBacklightBrightness(config_, 2), 0);
  EXPECT_EQ(BacklightValue(L"Brightness"), 2u);  // the values were written before the event
  EXPECT_EQ(BacklightValue(L"OnOff"), 1u);
}

}  // namespace
}  // namespace bl
