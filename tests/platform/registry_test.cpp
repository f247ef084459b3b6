#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <functional>
#include <algorithm>

#include "config/config.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    store_ = OpenStore();
  }
  std::unique_ptr<RegistryStore> OpenStore() {
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }
  RegKey Key(Hive hive, std::wstring_view path) {
    auto key = store_->CreateKey(hive, path);
    EXPECT_TRUE(key) << key.error();
    return key ? *key : RegKey{};
  }
  void SetString(RegKey key, std::wstring_view name, std::wstring_view text) {
    ASSERT_TRUE(store_->SetValue(key, name, REG_SZ, RegistryStringBytes(text)));
  }
  // The text of a string value, or "<missing>".
  std::wstring GetString(RegKey key, std::wstring_view name, RegistryStore* store = nullptr) {
    auto value = (store != nullptr ? store : store_.get())->ReadValue(key, name);
    if (!value || !*value) return L"<missing>";
    return RegistryStringText((*value)->data);
  }

  TempDevice device_{"registry"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<RegistryStore> store_;
};

TEST(RegistryStringTest, StoredFormIsUtf16leWithTerminator) {
  EXPECT_EQ(RegistryStringBytes(L"ab"), (std::vector<std::uint8_t>{'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(RegistryStringBytes(L""), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(RegistryStringBytes(std::wstring(499, L'x')).size(), 1000u);
  EXPECT_EQ(RegistryStringBytes(L"\u00fc"), (std::vector<std::uint8_t>{0xFC, 0, 0, 0}));
  // Beyond U+FFFF: a surrogate pair, and back.
  EXPECT_EQ(RegistryStringBytes(L"\U0001F31E"),
            (std::vector<std::uint8_t>{0x3C, 0xD8, 0x1E, 0xDF, 0, 0}));
  EXPECT_EQ(RegistryStringText(RegistryStringBytes(L"sun \U0001F31E!")), L"sun \U0001F31E!");
  // Reading stops at the first zero unit, ignores an odd last byte, marks a lone surrogate.
  const std::vector<std::uint8_t> stored = {'a', 0, 0, 0, 'b', 0};
  EXPECT_EQ(RegistryStringText(stored), L"a");
  EXPECT_EQ(RegistryStringText(std::vector<std::uint8_t>{'a', 0, 'b'}), L"a");
  EXPECT_EQ(RegistryStringText(std::vector<std::uint8_t>{0x00, 0xD8, 'a', 0}), L"\uFFFDa");
}

TEST(RegistryStringTest, HivePathsAndFolding) {
  struct Case {
    std::wstring text;
    std::optional<Hive> hive;
    std::wstring path;
  };
  const std::vector<Case> cases = {
      {L"HKEY_CURRENT_USER\\Software\\X", Hive::CurrentUser, L"Software\\X"},
      {L"hkcu\\Software", Hive::CurrentUser, L"Software"},
      {L"HKLM\\SOFTWARE\\Microsoft", Hive::LocalMachine, L"SOFTWARE\\Microsoft"},
      {L"HKEY_LOCAL_MACHINE", Hive::LocalMachine, L""},
      {L"HKEY_CLASSES_ROOT\\x", std::nullopt, L""},
      {L"Software\\X", std::nullopt, L""},
  };
  for (const Case& c : cases) {
    const std::optional<HivePath> split = SplitHivePath(c.text);
    ASSERT_EQ(split.has_value(), c.hive.has_value());
    if (!split) continue;
    EXPECT_EQ(split->hive, *c.hive);
    EXPECT_EQ(split->path, c.path);
  }
  EXPECT_EQ(FoldRegistryName(L"Software\\grüne Äpfel"), L"SOFTWARE\\GRÜNE ÄPFEL");
  EXPECT_EQ(FoldRegistryName(L"ключ καλημέρα ÿ łódź"), L"КЛЮЧ ΚΑΛΗΜέΡΑ Ÿ ŁÓDŹ");
}

TEST_F(RegistryStoreTest, KeysAndValueNamesIgnoreCaseAndKeepTheirFirstCase) {
  const RegKey key = Key(Hive::CurrentUser, L"Software\\Quillon\\Brightleaf");
  SetString(key, L"BasePath", L"\\Brightleaf");

  const auto again = store_->OpenKey(Hive::CurrentUser, L"SOFTWARE\\quillon\\BRIGHTLEAF");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, key.id);
  EXPECT_EQ(GetString(*again, L"basepath"), L"\\Brightleaf");
  SetString(*again, L"BASEPATH", L"\\Other");  // replaces, keeps the name as first written
  auto values = store_->EnumValues(key);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].name, L"BasePath");
  EXPECT_EQ(RegistryStringText((*values)[0].data), L"\\Other");

  // Non-ASCII names fold too; hives are separate name spaces.
  Key(Hive::CurrentUser, L"Software\\Ключ");
  EXPECT_TRUE(store_->OpenKey(Hive::CurrentUser, L"SOFTWARE\\КЛЮЧ"));
  EXPECT_FALSE(store_->OpenKey(Hive::LocalMachine, L"Software\\Quillon"));
  const auto missing = store_->OpenKey(Hive::CurrentUser, L"Software\\Nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such key");

  auto subkeys = store_->EnumSubkeys(Key(Hive::CurrentUser, L"SOFTWARE"));
  ASSERT_TRUE(subkeys);
  EXPECT_EQ(*subkeys, (std::vector<std::wstring>{L"Quillon", L"Ключ"}));
}

TEST_F(RegistryStoreTest, QueryCopiesOnlyWhatFits) {
  const RegKey key = Key(Hive::CurrentUser, L"k");
  const std::vector<std::uint8_t> five = {1, 2, 3, 4, 5};
  ASSERT_TRUE(store_->SetValue(key, L"v", REG_BINARY, five));
  ASSERT_TRUE(store_->SetValue(key, L"empty", REG_BINARY, {}));

  struct Case {
    std::wstring name;
    std::size_t bufferSize;
    QueryStatus status;
    std::size_t size;
    std::vector<std::uint8_t> buffer;  // afterwards (filled with 9 before)
  };
  const std::vector<Case> cases = {
      {L"v", 8, QueryStatus::Found, 5, {1, 2, 3, 4, 5, 9, 9, 9}},
      {L"V", 5, QueryStatus::Found, 5, {1, 2, 3, 4, 5}},
      {L"v", 4, QueryStatus::MoreData, 5, {9, 9, 9, 9}},
      {L"empty", 2, QueryStatus::Found, 0, {9, 9}},
      {L"none", 2, QueryStatus::Missing, 0, {9, 9}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer(c.bufferSize, 9);
    auto result = store_->QueryValue(key, c.name, buffer);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->size, c.size);
    EXPECT_EQ(buffer, c.buffer);
    if (c.status != QueryStatus::Missing) {
      EXPECT_EQ(result->type, REG_BINARY);
    }
  }
}

TEST_F(RegistryStoreTest, DeletingValuesAndKeyTrees) {
  const RegKey a = Key(Hive::CurrentUser, L"Root\\A");
  Key(Hive::CurrentUser, L"Root\\A\\Deep\\Deeper");
  const RegKey ab = Key(Hive::CurrentUser, L"Root\\AB");     // shares the prefix "A"
  const RegKey aSpace = Key(Hive::CurrentUser, L"Root\\A B");
  const RegKey other = Key(Hive::LocalMachine, L"Root\\A");  // same path, other hive
  SetString(a, L"x", L"1");
  SetString(ab, L"x", L"2");
  SetString(aSpace, L"x", L"3");
  SetString(other, L"x", L"4");

  EXPECT_TRUE(store_->DeleteValue(a, L"X"));
  EXPECT_EQ(GetString(a, L"x"), L"<missing>");
  const Status again = store_->DeleteValue(a, L"x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no such value");

  SetString(a, L"y", L"kept until the tree goes");
  ASSERT_TRUE(store_->DeleteKeyTree(Hive::CurrentUser, L"ROOT\\a"));
  EXPECT_FALSE(store_->OpenKey(Hive::CurrentUser, L"Root\\A"));
  EXPECT_FALSE(store_->OpenKey(Hive::CurrentUser, L"Root\\A\\Deep\\Deeper"));
  EXPECT_EQ(GetString(ab, L"x"), L"2");
  EXPECT_EQ(GetString(aSpace, L"x"), L"3");
  EXPECT_EQ(GetString(other, L"x"), L"4");
  EXPECT_TRUE(store_->DeleteKeyTree(Hive::CurrentUser, L"Root\\A"));  // gone already: fine

  // A handle of a deleted key reads nothing and cannot be written through.
  EXPECT_EQ(GetString(a, L"y"), L"<missing>");
  const Status stale = store_->SetValue(a, L"z", REG_SZ, RegistryStringBytes(L"z"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "no such key");
  EXPECT_FALSE(store_->DeleteKeyTree(Hive::CurrentUser, L""));
  EXPECT_FALSE(store_->DeleteKeyTree(Hive::CurrentUser, L"\\"));
}

TEST_F(RegistryStoreTest, ExportTreeListsParentsBeforeChildren) {
  Key(Hive::CurrentUser, L"S\\B\\Two");
  Key(Hive::CurrentUser, L"S\\A B");
  SetString(Key(Hive::CurrentUser, L"S\\A\\One"), L"v", L"1");
  SetString(Key(Hive::CurrentUser, L"S"), L"", L"default");
  auto tree = store_->ExportTree(Hive::CurrentUser, L"s");
  ASSERT_TRUE(tree) << tree.error();
  std::vector<std::wstring> paths;
  for (const RegKeyContents& key : *tree) paths.push_back(key.path);
  EXPECT_EQ(paths, (std::vector<std::wstring>{L"S", L"S\\A", L"S\\A\\One", L"S\\A B", L"S\\B",
                                              L"S\\B\\Two"}));
  ASSERT_EQ((*tree)[0].values.size(), 1u);
  EXPECT_EQ((*tree)[0].values[0].name, L"");
  EXPECT_FALSE(store_->ExportTree(Hive::CurrentUser, L"Nothing"));
}

TEST_F(RegistryStoreTest, ApplyIsAllOrNothing) {
  SetString(Key(Hive::CurrentUser, L"Keep"), L"v", L"before");
  std::vector<RegOperation> operations(3);
  operations[0] = {RegOperation::Kind::SetValue, Hive::CurrentUser, L"Keep", L"v", REG_SZ,
                   RegistryStringBytes(L"after")};
  operations[1] = {RegOperation::Kind::CreateKey, Hive::CurrentUser, L"New\\Key", L"", 0, {}};
  operations[2] = {RegOperation::Kind::DeleteKeyTree, Hive::CurrentUser, L"", L"", 0, {}};
  const Status failed = store_->Apply(operations);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("step 3:", 0), 0u) << failed.error();
  EXPECT_EQ(GetString(Key(Hive::CurrentUser, L"Keep"), L"v"), L"before");
  EXPECT_FALSE(store_->OpenKey(Hive::CurrentUser, L"New\\Key"));

  operations.pop_back();
  ASSERT_TRUE(store_->Apply(operations));
  EXPECT_EQ(GetString(Key(Hive::CurrentUser, L"Keep"), L"v"), L"after");
  EXPECT_TRUE(store_->OpenKey(Hive::CurrentUser, L"new\\key"));
}

TEST_F(RegistryStoreTest, AnotherConnectionSeesEachCallAtOnce) {
  auto second = OpenStore();
  ASSERT_TRUE(second);
  const RegKey key = Key(Hive::CurrentUser, L"Shared");
  SetString(key, L"v", L"one");
  auto seen = second->ReadValue(key, L"v");
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ(RegistryStringText((*seen)->data), L"one");

  // And the data outlives the connections.
  second.reset();
  store_.reset();
  store_ = OpenStore();
  EXPECT_EQ(GetString(*store_->OpenKey(Hive::CurrentUser, L"shared"), L"V"), L"one");
}

// Writing a value as it is already stored needs no write transaction: it goes through at once
// while another connection holds the write lock, where a real change waits and fails, and
// other connections see no change, while this connection's mark still moves as for any write.
// Other bytes, or another type with the same bytes, are written.
TEST_F(RegistryStoreTest, WritingTheStoredValueAgainNeedsNoWriteLock) {
  auto other = OpenStore();
  ASSERT_TRUE(other);
  const RegKey key = Key(Hive::CurrentUser, L"Software\\Stats");
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
  ASSERT_TRUE(store_->SetValue(key, L"Count", REG_DWORD, bytes));
  const std::optional<RegistryChangeMark> seen = other->ChangeMark();
  const std::optional<RegistryChangeMark> own = store_->ChangeMark();
  ASSERT_TRUE(seen && own);
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "registry.db").c_str(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const long long waited = store_->LockWaitedMilliseconds();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store_->SetValue(key, L"COUNT", REG_DWORD, bytes, LockWait::Brief));
  EXPECT_EQ(store_->LockWaitedMilliseconds(), waited);
  const std::vector<std::uint8_t> changed = {9, 9, 9, 9};
  EXPECT_FALSE(store_->SetValue(key, L"COUNT", REG_DWORD, changed, LockWait::Brief));
  ASSERT_EQ(sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(locker);
  EXPECT_EQ(other->ChangeMark(), seen);
  const std::optional<RegistryChangeMark> after = store_->ChangeMark();
  ASSERT_TRUE(after);
  EXPECT_GE(after->ownChanges - own->ownChanges, 20);

  struct Case {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  for (const Case& change : {Case{"other type", REG_BINARY, bytes}, Case{"other bytes", REG_BINARY, {1, 2, 3, 5}},
                             Case{"shorter", REG_BINARY, {1, 2, 3}}, Case{"empty", REG_BINARY, {}}}) {
    SCOPED_TRACE(change.name);
    const std::optional<RegistryChangeMark> before = other->ChangeMark();
    ASSERT_TRUE(store_->SetValue(key, L"count", change.type, change.data));
    EXPECT_NE(other->ChangeMark(), before);
    auto value = other->ReadValue(key, L"count");
    ASSERT_TRUE(value && *value);
    EXPECT_EQ((*value)->type, change.type);
    EXPECT_EQ((*value)->data, change.data);
  }
  // A deleted key is not brought back by a write of what it held.
  ASSERT_TRUE(store_->DeleteKeyTree(Hive::CurrentUser, L"Software\\Stats"));
  EXPECT_FALSE(store_->SetValue(key, L"count", REG_BINARY, {}));
}

// A copy holds every value, and changes to either side stay on that side. A file name with
// quotes is only a name.
TEST_F(RegistryStoreTest, CopyIsSeparateFromTheStore) {
  const RegKey key = Key(Hive::CurrentUser, L"Software\\Copied");
  SetString(key, L"v", L"before");
  const fs::path copyFile = folder_ / "copy ' \" ; drop.db";
  ASSERT_TRUE(store_->CopyTo(copyFile));
  auto copy = RegistryStore::Open(copyFile, StoreCreation::OpenExisting);
  ASSERT_TRUE(copy) << copy.error();
  const Expected<RegKey> copiedKey = (*copy)->OpenKey(Hive::CurrentUser, L"software\\copied");
  ASSERT_TRUE(copiedKey);
  EXPECT_EQ(GetString(*copiedKey, L"v", copy->get()), L"before");
  SetString(key, L"v", L"after");
  EXPECT_EQ(GetString(*copiedKey, L"v", copy->get()), L"before");
  // An existing file is not overwritten.
  EXPECT_FALSE(store_->CopyTo(copyFile));
}

TEST_F(RegistryStoreTest, OpeningFailuresCarryTheirReason) {
  auto missing = RegistryStore::Open(folder_ / "none.db", StoreCreation::OpenExisting);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none.db"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "none.db"));

  std::ofstream(folder_ / "junk.db") << std::string(4096, 'j');
  auto junk = RegistryStore::Open(folder_ / "junk.db", StoreCreation::OpenExisting);
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().find("junk.db"), std::string::npos);
}

// The window, render and query threads share one connection.
TEST_F(RegistryStoreTest, ThreadsShareOneConnection) {
  constexpr int kThreads = 4;
  constexpr int kValuesEach = 100;
  ConfigStore config{store_.get(), {}, {}, LockWait::Patient, {}};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&config, &failures, t] {
      for (int i = 0; i < kValuesEach; ++i) {
        const std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        const std::uint32_t value = static_cast<std::uint32_t>(t * 1000 + i);
        std::uint32_t check = 0;
        if (WriteConfigDword(config, L"threads", name, value) != 1 ||
            ReadConfigDword(config, L"threads", name, check) != 1 || check != value) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto key = store_->OpenKey(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\threads");
  ASSERT_TRUE(key);
  auto values = store_->EnumValues(*key);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), static_cast<std::size_t>(kThreads * kValuesEach));
}

// Two processes write many distinct values into one store at the same moment, through the
// configuration store as the panel and the companion program would; none may be lost.
TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValuesEach = 300;
  store_.reset();
  std::vector<pid_t> children;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char go = 0;
      ::close(ready[1]);
      if (::read(ready[0], &go, 1) != 1) ::_exit(3);  // start together
      auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
      if (!store) ::_exit(2);
      ConfigStore config{store->get(), {}, {}, LockWait::Patient, {}};
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        const std::wstring name = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
        const std::uint32_t value = static_cast<std::uint32_t>(writer * 100000 + i);
        failures += WriteConfigDword(config, L"stress", name, value) == 1 ? 0 : 1;
        std::uint32_t check = 0;
        failures += ReadConfigDword(config, L"stress", name, check) == 1 && check == value ? 0 : 1;
      }
      store->reset();
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(ready[0]);
  ASSERT_EQ(::write(ready[1], "gg", kWriters), kWriters);
  ::close(ready[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }

  store_ = OpenStore();
  auto key = store_->OpenKey(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\stress");
  ASSERT_TRUE(key);
  auto values = store_->EnumValues(*key);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), static_cast<std::size_t>(kWriters * kValuesEach));
  ConfigStore config{store_.get(), {}, {}, LockWait::Patient, {}};
  int correct = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::uint32_t value = 0;
      const std::wstring name = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
      if (ReadConfigDword(config, L"stress", name, value) == 1 &&
          value == static_cast<std::uint32_t>(writer * 100000 + i)) {
        ++correct;
      }
    }
  }
  EXPECT_EQ(correct, kWriters * kValuesEach);
}

// ---- Limits ----------------------------------------------------------------------------------

// A path of `depth` parts, each `length` characters long.
std::wstring DeepPath(std::size_t depth, std::size_t length = 1) {
  std::wstring path;
  for (std::size_t i = 0; i < depth; ++i) {
    if (i > 0) path += L'\\';
    path += std::wstring(length, L'k');
  }
  return path;
}

// The platform's limits: up to them everything works, one past them is refused with its
// reason by every call that takes a path or a value name, and a refused import changes nothing.
TEST_F(RegistryStoreTest, KeyDepthAndNameLengthsStopAtThePlatformsLimits) {
  struct Case {
    const char* name;
    std::wstring path;
    std::wstring valueName;
    const char* refusal;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"512 levels", DeepPath(512), L"v", nullptr},
      {"513 levels", DeepPath(513), L"v", "more than 512 levels deep"},
      {"key name of 255", DeepPath(2, 255), L"v", nullptr},
      {"key name of 256", DeepPath(2, 256), L"v", "longer than 255 characters"},
      {"value name of 16383", L"names", std::wstring(16383, L'n'), nullptr},
      {"value name of 16384", L"names", std::wstring(16384, L'n'), "longer than 16383 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegOperation set;
    set.kind = RegOperation::Kind::SetValue;
    set.path = c.path;
    set.valueName = c.valueName;
    set.type = REG_DWORD;
    set.data = {1, 0, 0, 0};
    const std::vector<RegOperation> operations = {set};
    const Status applied = store_->Apply(operations);
    Expected<RegKey> created = store_->CreateKey(Hive::CurrentUser, c.path);
    Expected<RegKey> opened = store_->OpenKey(Hive::CurrentUser, c.path);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(applied) << applied.error();
      ASSERT_TRUE(created) << created.error();
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(store_->SetValue(*created, c.valueName, REG_DWORD, set.data));
      continue;
    }
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().find(c.refusal), std::string::npos) << applied.error();
    if (c.valueName.size() > kMaxValueNameChars) {
      ASSERT_TRUE(created);
      const Status refused = store_->SetValue(*created, c.valueName, REG_DWORD, set.data);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().find(c.refusal), std::string::npos) << refused.error();
      const Expected<std::vector<RegValue>> kept = store_->EnumValues(*created);
      ASSERT_TRUE(kept);
      for (const RegValue& value : *kept) EXPECT_LE(value.name.size(), kMaxValueNameChars);
    } else {
      ASSERT_FALSE(created);
      EXPECT_NE(created.error().find(c.refusal), std::string::npos) << created.error();
      EXPECT_FALSE(opened);
    }
  }
}

// ---- Degraded stores -------------------------------------------------------------------------

// Runs `check` in a child process that may read the folder but not change it: as "nobody"
// when the tests run as root (whom permissions do not stop), else with the folder made
// read-only. The child's exit status is the number of failed checks.
int RunAsReader(const fs::path& folder, const std::function<int()>& check) {
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    } else if (::chmod(folder.c_str(), 0555) != 0) {
      ::_exit(101);
    }
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(folder.c_str(), 0700);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A store the process may not change is opened read-only: every value reads as it was, every
// change fails with a reason that says so, and the file is left exactly as it was. A store
// made before the import records existed reads the same, as one that has imported nothing.
TEST_F(RegistryStoreTest, StoreThatCannotBeChangedIsReadOnly) {
  SetString(Key(Hive::CurrentUser, L"Software\\Kept"), L"Name", L"value");
  store_.reset();  // closed; its write-ahead log stays beside the file
  for (const bool withImports : {true, false}) {
    SCOPED_TRACE(withImports ? "current store" : "store without import records");
    if (!withImports) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((folder_ / "registry.db").c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "DROP TABLE reg_imports", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    const std::uintmax_t size = fs::file_size(folder_ / "registry.db");
    const int failures = RunAsReader(folder_, [this] {
      int failed = 0;
      auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::OpenExisting);
      if (!store) return 50;
      RegistryStore& reader = **store;
      failed += reader.IsReadOnly() ? 0 : 1;
      Expected<RegKey> key = reader.OpenKey(Hive::CurrentUser, L"software\\kept");
      if (!key) return 51;
      auto value = reader.ReadValue(*key, L"NAME");
      failed += value && *value && RegistryStringText((*value)->data) == L"value" ? 0 : 1;
      const std::vector<std::uint8_t> bytes = {1, 0, 0, 0};
      const Status set = reader.SetValue(*key, L"Other", REG_DWORD, bytes);
      failed += !set && set.error() == "registry.db is read-only" ? 0 : 1;
      Expected<RegKey> created = reader.CreateKey(Hive::CurrentUser, L"Software\\New");
      failed += !created && created.error() == "registry.db is read-only" ? 0 : 1;
      failed += reader.DeleteKeyTree(Hive::CurrentUser, L"Software") ? 1 : 0;
      failed += reader.Apply(std::vector<RegOperation>{RegOperation{}}) ? 1 : 0;
      const auto record = reader.ReadImportRecord("device.reg");
      failed += record && !record->has_value() ? 0 : 1;
      const Status imported = reader.ApplyImport({}, RegImportRecord{"device.reg", 1, 2, 3, 4});
      failed += !imported && imported.error() == "registry.db is read-only" ? 0 : 1;
      return failed;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fs::file_size(folder_ / "registry.db"), size);
  }
  store_ = OpenStore();
  EXPECT_EQ(GetString(*store_->OpenKey(Hive::CurrentUser, L"Software\\Kept"), L"Name"), L"value");
}

// Another connection holding the write lock: a brief write gives up after at most 100 ms of
// waiting and is kept; the writes after it in the same sample wait no more at all; the next
// sample makes them once the lock is gone. A failure that outlasts a sample is reported once.
TEST_F(RegistryStoreTest, LockedStoreKeepsBriefWritesForTheNextSample) {
  ConfigStore config{store_.get(), {}, {}, LockWait::Brief, {}};
  ASSERT_EQ(WriteConfigDword(config, L"stats", L"before", 1), 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "registry.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  ::testing::internal::CaptureStderr();
  const long long waitedBefore = store_->LockWaitedMilliseconds();
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < 10; ++i) WriteConfigDword(config, L"stats", L"count", i);
  WriteConfigDword(config, L"stats", L"before", 2);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LE(store_->LockWaitedMilliseconds() - waitedBefore, 100);
  EXPECT_LT(spent, std::chrono::seconds(3));  // the old wait was 5 s a write
  // Reads go on meanwhile and see the store as it was.
  std::uint32_t value = 0;
  ASSERT_EQ(ReadConfigDword(config, L"stats", L"before", value), 1);
  EXPECT_EQ(value, 1u);
  // Two more samples under the lock: still kept, reported once.
  EXPECT_EQ(BeginConfigSample(config), 2u);
  EXPECT_EQ(BeginConfigSample(config), 2u);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
  EXPECT_NE(reported.find("locked"), std::string::npos) << reported;

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(BeginConfigSample(config), 0u);
  ASSERT_EQ(ReadConfigDword(config, L"stats", L"count", value), 1);
  EXPECT_EQ(value, 9u);
  ASSERT_EQ(ReadConfigDword(config, L"stats", L"before", value), 1);
  EXPECT_EQ(value, 2u);
}

// Failure texts read as sentences: the file, what went wrong, and SQLite's reason only when
// there is one.
TEST_F(RegistryStoreTest, FailureTextsNeverEndInSqlitesNoError) {
  std::ofstream(folder_ / "junk.db") << std::string(4096, 'j');
  std::vector<std::string> reasons;
  reasons.push_back(RegistryStore::Open(folder_ / "junk.db", StoreCreation::OpenExisting).error());
  reasons.push_back(RegistryStore::Open(folder_ / "none.db", StoreCreation::OpenExisting).error());
  reasons.push_back(store_->OpenKey(Hive::CurrentUser, L"missing").error());
  reasons.push_back(store_->DeleteValue(Key(Hive::CurrentUser, L"k"), L"none").error());
  for (const std::string& reason : reasons) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(reason.find("not an error"), std::string::npos);
    EXPECT_EQ(reason.find("no more rows"), std::string::npos);
    EXPECT_FALSE(reason.ends_with(": "));
  }
}

}  // namespace
}  // namespace bl

namespace bl {
namespace {

// A commit is kept by a process that ends without closing its store (a crash), is seen by the
// next connection, and stays once the log is folded into the file; a log left beside a
// deleted store never comes back into a new store made at its path (SQLite drops the log of
// an empty file).
TEST_F(RegistryStoreTest, CommitsOutliveAProcessThatDiesAndDeletedStoresStayDeleted) {
  store_.reset();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    if (!store) ::_exit(2);
    auto key = (*store)->CreateKey(Hive::CurrentUser, L"Software\\Crash");
    if (!key || !(*store)->SetValue(*key, L"kept", REG_SZ, RegistryStringBytes(L"yes"))) ::_exit(1);
    ::_exit(0);  // no close, no destructors
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  store_ = OpenStore();
  RegKey key = Key(Hive::CurrentUser, L"Software\\Crash");
  EXPECT_EQ(GetString(key, L"kept"), L"yes");
  SetString(key, L"later", L"also");
  store_.reset();
  EXPECT_TRUE(fs::exists(folder_ / "registry.db-wal"));  // closing leaves the log

  // The store deleted as users do, its log left beside it: a new store starts empty.
  fs::remove(folder_ / "registry.db");
  store_ = OpenStore();
  EXPECT_FALSE(store_->OpenKey(Hive::CurrentUser, L"Software\\Crash"));
  key = Key(Hive::CurrentUser, L"Software\\Fresh");
  SetString(key, L"new", L"value");

  // Folded, the file alone holds the store.
  ASSERT_TRUE(store_->Checkpoint());
  store_.reset();
  fs::remove(folder_ / "registry.db-wal");
  fs::remove(folder_ / "registry.db-shm");
  store_ = OpenStore();
  EXPECT_EQ(GetString(Key(Hive::CurrentUser, L"Software\\Fresh"), L"new"), L"value");
}

}  // namespace
}  // namespace bl
