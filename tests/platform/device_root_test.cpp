#include "platform/device_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/regfile.h"
#include "platform/text.h"

namespace bl {
namespace {
namespace fs = std::filesystem;

constexpr std::wstring_view kItem = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "bl-device-XXXXXX").string();
    folder_ = ::mkdtemp(name.data());
    seed_ = folder_ / "seed";
    fs::create_directories(seed_ / "images");
    Write(seed_ / "images" / "a.png", "png");
    Write(seed_ / "b-settings.reg",
          "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf]\r\n\"skin\"=\"b\"\r\n");
    Write(seed_ / "a-settings.REG",
          "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf]\r\n\"skin\"=\"a\"\r\n"
          "\"first\"=\"a\"\r\n");
    Write(seed_ / "notes.txt", "not a registry file");
    options_ = DeviceRootOptions{seed_, "/opt/brightleaf"};
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::wstring Text(RegistryStore& store, Hive hive, std::wstring_view path,
                           std::wstring_view name) {
    auto key = store.OpenKey(hive, path);
    if (!key) return L"<no key>";
    auto value = store.ReadValue(*key, name);
    return value && *value ? RegistryStringText((**value).data) : L"<missing>";
  }

  fs::path folder_;
  fs::path seed_;
  DeviceRootOptions options_;
};

TEST_F(DeviceRootTest, NewRootIsSeededInNameOrderAndGetsTheInstallDir) {
  auto device = OpenDeviceRoot(folder_ / "new" / "device", RootCreation::CreateIfMissing, options_);
  ASSERT_TRUE(device) << device.error();
  RegistryStore& store = *device->registry;
  EXPECT_EQ(Text(store, Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf", L"skin"), L"b");
  EXPECT_EQ(Text(store, Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf", L"first"), L"a");
  EXPECT_EQ(Text(store, Hive::LocalMachine, kItem, L"InstlDir"), L"/opt/brightleaf");
  EXPECT_TRUE(fs::exists(folder_ / "new" / "device" / "registry.db"));
  EXPECT_FALSE(fs::exists(seed_ / "registry.db"));

  // An existing store is opened as it is: no second seeding.
  ASSERT_TRUE(ImportRegFile(
      store, "REGEDIT4\r\n[HKCU\\SOFTWARE\\Quillon\\Brightleaf]\r\n\"skin\"=\"changed\"\r\n"));
  device->registry.reset();
  auto again = OpenDeviceRoot(folder_ / "new" / "device", RootCreation::MustExist, options_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(Text(*again->registry, Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf", L"skin"),
            L"changed");
}

TEST_F(DeviceRootTest, SeedThatSetsInstlDirKeepsIt) {
  Write(seed_ / "c-item.reg",
        "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf]\r\n"
        "\"InstlDir\"=\"\\\\Windows\"\r\n");
  auto device = OpenDeviceRoot(folder_ / "device", RootCreation::CreateIfMissing, options_);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(Text(*device->registry, Hive::LocalMachine, kItem, L"InstlDir"), L"\\Windows");
}

TEST_F(DeviceRootTest, FailuresNameTheProblemAndLeaveNoHalfMadeStore) {
  struct Case {
    const char* name;
    fs::path root;
    RootCreation creation;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing root", folder_ / "absent", RootCreation::MustExist, "does not exist"},
      {"a file, not a folder", seed_ / "notes.txt", RootCreation::MustExist, "is not a folder"},
      {"the seed folder itself", seed_, RootCreation::MustExist, "demo folder itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = OpenDeviceRoot(c.root, c.creation, options_);
    ASSERT_FALSE(device);
    EXPECT_NE(device.error().find(c.reason), std::string::npos) << device.error();
  }
  EXPECT_FALSE(fs::exists(seed_ / "registry.db"));

  // A broken seed file fails the opening; nothing is left behind, so the next try seeds again.
  Write(seed_ / "z-broken.reg", "REGEDIT4\r\n[HKCU\\X]\r\n\"a\"=dword:nope\r\n");
  fs::create_directory(folder_ / "device");
  auto broken = OpenDeviceRoot(folder_ / "device", RootCreation::MustExist, options_);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("z-broken.reg: line 3"), std::string::npos) << broken.error();
  EXPECT_TRUE(fs::is_empty(folder_ / "device"));
  fs::remove(seed_ / "z-broken.reg");
  EXPECT_TRUE(OpenDeviceRoot(folder_ / "device", RootCreation::MustExist, options_));
}

TEST_F(DeviceRootTest, DefaultRootIsACopyOfTheSeedFolder) {
  auto path = DefaultDeviceRootPath((folder_ / "data").c_str(), "/home/nobody");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, folder_ / "data" / "brightleaf" / "device");
  auto device = OpenDefaultDeviceRoot(*path, options_);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(ReadFileBytes(*path / "images" / "a.png"), "png");
  EXPECT_TRUE(fs::exists(*path / "registry.db"));
  EXPECT_EQ(Text(*device->registry, Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf", L"skin"),
            L"b");
  // The seed folder is never written to.
  std::vector<std::string> seedFiles;
  for (const auto& entry : fs::recursive_directory_iterator(seed_)) {
    seedFiles.push_back(entry.path().lexically_relative(seed_).string());
  }
  std::sort(seedFiles.begin(), seedFiles.end());
  EXPECT_EQ(seedFiles, (std::vector<std::string>{"a-settings.REG", "b-settings.reg", "images",
                                                 "images/a.png", "notes.txt"}));
  // Nothing but the device is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()), 1);

  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"/x/data", "/home/u", "/x/data/brightleaf/device"},
      {nullptr, "/home/u", "/home/u/.local/share/brightleaf/device"},
      {"relative/data", "/home/u", "/home/u/.local/share/brightleaf/device"},  // must be absolute
      {"", "/home/u", "/home/u/.local/share/brightleaf/device"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = DefaultDeviceRootPath(c.xdg, c.home);
    ASSERT_EQ(found.has_value(), c.path.has_value());
    if (found) {
      EXPECT_EQ(found->string(), *c.path);
    }
  }
}

}  // namespace
}  // namespace bl
