#include "platform/device_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>
#include <string>

#include "platform/files.h"
#include "platform/regfile.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::wstring_view kItem = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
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

  TempDevice device_{"device"};
  const fs::path folder_ = device_.Root();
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

// A store file that holds nothing (zero bytes, an SQLite file without tables, either with
// empty side files) is seeded like a missing one; a store with tables is never replaced.
TEST_F(DeviceRootTest, EmptyStoreFileIsSeededLikeAMissingOne) {
  const fs::path root = folder_ / "device";
  fs::create_directories(root);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"zero bytes", [&] { Write(root / "registry.db", ""); }},
      {"zero bytes and empty side files",
       [&] {
         Write(root / "registry.db", "");
         Write(root / "registry.db-wal", "");
         Write(root / "registry.db-shm", "");
       }},
      {"a database without tables",
       [&] {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open((root / "registry.db").c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7; VACUUM;", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(root / (std::string("registry.db") + suffix));
    make();
    auto device = OpenDeviceRoot(root, RootCreation::MustExist, options_);
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(Text(*device->registry, Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf", L"skin"), L"b");
    EXPECT_EQ(Text(*device->registry, Hive::LocalMachine, kItem, L"InstlDir"), L"/opt/brightleaf");
  }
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

constexpr std::wstring_view kSettings = L"SOFTWARE\\Quillon\\Brightleaf";

std::string SettingsFile(const std::string& values) {
  return "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf]\r\n" + values;
}

// A folder holding its own skin and settings file is seeded from them, not from the demo, and
// what it imported is recorded, so the next start imports nothing.
TEST_F(DeviceRootTest, NewRootWithItsOwnSettingsIsSeededFromThem) {
  const fs::path root = folder_ / "mine";
  fs::create_directory(root);
  Write(root / "mine.txt", "height,20\n");
  Write(root / "Mine.REG", SettingsFile("\"skin\"=\"mine.txt\"\r\n"));
  auto device = OpenDeviceRoot(root, RootCreation::MustExist, options_);
  ASSERT_TRUE(device) << device.error();
  RegistryStore& store = *device->registry;
  EXPECT_EQ(Text(store, Hive::CurrentUser, kSettings, L"skin"), L"mine.txt");
  EXPECT_EQ(Text(store, Hive::CurrentUser, kSettings, L"first"), L"<missing>");  // the seed's
  EXPECT_EQ(Text(store, Hive::LocalMachine, kItem, L"InstlDir"), L"/opt/brightleaf");
  auto record = store.ReadImportRecord("Mine.REG");
  ASSERT_TRUE(record && *record) << "no import record";
  EXPECT_EQ((*record)->size, fs::file_size(root / "Mine.REG"));
  EXPECT_GT((*record)->importedAt, 0);
  const RegImportOutcome again = ImportChangedRegFiles(root, store);
  EXPECT_TRUE(again.imported.empty());
  EXPECT_TRUE(again.failures.empty());
}

// At a start, a settings file whose contents changed since its import is imported again: the
// values it names change, the rest (statistics the panel wrote) stay. A file only touched, or
// one that does not parse, changes nothing; the broken one is tried again once mended.
TEST_F(DeviceRootTest, ChangedSettingsFilesAreImportedAgain) {
  const fs::path root = folder_ / "device";
  fs::create_directory(root);
  Write(root / "a.reg", SettingsFile("\"skin\"=\"one\"\r\n"));
  Write(root / "b.reg", SettingsFile("\"colour\"=\"red\"\r\n"));
  auto device = OpenDeviceRoot(root, RootCreation::MustExist, options_);
  ASSERT_TRUE(device) << device.error();
  RegistryStore& store = *device->registry;
  // What the panel writes itself, and a value the user set by hand after the import.
  ASSERT_TRUE(ImportRegFile(store, SettingsFile("\"batTotal\"=dword:0000002a\r\n\"colour\"=\"blue\"\r\n")));

  struct Step {
    const char* name;
    const char* file;
    std::string contents;  // empty: only touched
    std::vector<std::string> imported;
    std::size_t failures;
    std::wstring skin, colour;
  };
  const std::vector<Step> steps = {
      {"unchanged", "a.reg", "", {}, 0, L"one", L"blue"},
      {"edited", "a.reg", SettingsFile("\"skin\"=\"two\"\r\n"), {"a.reg"}, 0, L"two", L"blue"},
      {"same size, other text", "a.reg", SettingsFile("\"skin\"=\"owt\"\r\n"), {"a.reg"}, 0,
       L"owt", L"blue"},
      {"broken", "b.reg", SettingsFile("\"colour\"=dword:nope\r\n"), {}, 1, L"owt", L"blue"},
      {"mended", "b.reg", SettingsFile("\"colour\"=\"green\"\r\n"), {"b.reg"}, 0, L"owt", L"green"},
      {"new file", "c.reg", SettingsFile("\"skin\"=\"three\"\r\n"), {"c.reg"}, 0, L"three",
       L"green"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.contents.empty()) {
      fs::last_write_time(root / step.file, fs::file_time_type::clock::now());
    } else {
      Write(root / step.file, step.contents);
    }
    const RegImportOutcome outcome = ImportChangedRegFiles(root, store);
    EXPECT_EQ(outcome.imported, step.imported);
    ASSERT_EQ(outcome.failures.size(), step.failures);
    if (step.failures > 0) {
      EXPECT_NE(outcome.failures[0].find("b.reg: line 3"), std::string::npos) << outcome.failures[0];
    }
    EXPECT_EQ(Text(store, Hive::CurrentUser, kSettings, L"skin"), step.skin);
    EXPECT_EQ(Text(store, Hive::CurrentUser, kSettings, L"colour"), step.colour);
    auto key = store.OpenKey(Hive::CurrentUser, kSettings);
    ASSERT_TRUE(key);
    auto statistic = store.ReadValue(*key, L"batTotal");
    ASSERT_TRUE(statistic && *statistic);
    EXPECT_EQ((**statistic).data, (std::vector<std::uint8_t>{42, 0, 0, 0}));
  }
}

// A file untouched since well before its import is taken as imported without being read (a
// broken file recorded so passes); one whose size and modification time were kept through an
// edit is read all the same, as its last change is recent; and a file that changed recently
// keeps its record as it is.
TEST_F(DeviceRootTest, SettingsFilesLeftAloneSinceTheirImportAreNotRead) {
  const fs::path root = folder_ / "device";
  fs::create_directory(root);
  auto device = OpenDeviceRoot(root, RootCreation::MustExist, options_);
  ASSERT_TRUE(device) << device.error();
  RegistryStore& store = *device->registry;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  auto recordAs = [&](const std::string& name, std::int64_t importedAt) {
    const Expected<FileFacts> facts = ReadFileFacts(root / name);
    ASSERT_TRUE(facts) << facts.error();
    RegImportRecord record{name, facts->size, facts->modifiedNanoseconds, 0, importedAt};
    ASSERT_TRUE(store.ApplyImport({}, record));
  };

  // Recorded as imported a minute after its last change: not read, so no failure.
  Write(root / "broken.reg", SettingsFile("\"colour\"=dword:nope\r\n"));
  recordAs("broken.reg", now + 60);
  RegImportOutcome outcome = ImportChangedRegFiles(root, store);
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures[0];
  fs::remove(root / "broken.reg");

  // An edit of the same size that puts back a modification time of long before the import
  // (as copying with times kept does): read, and imported.
  const fs::file_time_type longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  Write(root / "a.reg", SettingsFile("\"skin\"=\"one\"\r\n"));
  fs::last_write_time(root / "a.reg", longAgo);
  ASSERT_EQ(ImportChangedRegFiles(root, store).imported, std::vector<std::string>{"a.reg"});
  Write(root / "a.reg", SettingsFile("\"skin\"=\"two\"\r\n"));
  fs::last_write_time(root / "a.reg", longAgo);
  EXPECT_EQ(ImportChangedRegFiles(root, store).imported, std::vector<std::string>{"a.reg"});
  EXPECT_EQ(Text(store, Hive::CurrentUser, kSettings, L"skin"), L"two");

  // Found unchanged, but changed too recently for its times to vouch for its contents: it is
  // read at each start and its record, even one far older than the change, stays as it is.
  auto record = store.ReadImportRecord("a.reg");
  ASSERT_TRUE(record && *record);
  for (const std::int64_t importedAt : {(*record)->importedAt, now - 3600}) {
    RegImportRecord earlier = **record;
    earlier.importedAt = importedAt;
    ASSERT_TRUE(store.ApplyImport({}, earlier));
    EXPECT_TRUE(ImportChangedRegFiles(root, store).imported.empty());
    auto same = store.ReadImportRecord("a.reg");
    ASSERT_TRUE(same && *same);
    EXPECT_EQ((*same)->importedAt, importedAt);
  }
}

// A root without settings files of its own is seeded from the demo's, and nothing is recorded
// for them: a settings file added later counts as changed.
TEST_F(DeviceRootTest, RootWithoutSettingsIsSeededFromTheDemo) {
  const fs::path root = folder_ / "plain";
  fs::create_directory(root);
  auto device = OpenDeviceRoot(root, RootCreation::MustExist, options_);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(Text(*device->registry, Hive::CurrentUser, kSettings, L"skin"), L"b");
  auto record = device->registry->ReadImportRecord("b-settings.reg");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());
  Write(root / "later.reg", SettingsFile("\"skin\"=\"later\"\r\n"));
  EXPECT_EQ(ImportChangedRegFiles(root, *device->registry).imported,
            std::vector<std::string>{"later.reg"});
  EXPECT_EQ(Text(*device->registry, Hive::CurrentUser, kSettings, L"skin"), L"later");
}

// Outside input gets bounded work: an oversized settings file is refused with its name.
TEST_F(DeviceRootTest, OversizedSettingsFileIsRefused) {
  const fs::path root = folder_ / "device";
  fs::create_directory(root);
  auto device = OpenDeviceRoot(root, RootCreation::MustExist, options_);
  ASSERT_TRUE(device) << device.error();
  Write(root / "huge.reg", SettingsFile(std::string(kMaxRegFileBytes, ';')));
  const RegImportOutcome outcome = ImportChangedRegFiles(root, *device->registry);
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_NE(outcome.failures[0].find("huge.reg: larger than"), std::string::npos);
}

}  // namespace
}  // namespace bl
