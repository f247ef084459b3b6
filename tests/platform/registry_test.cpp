#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  ConfigStore config{store_.get(), {}};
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
      ConfigStore config{store->get(), {}};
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
  ConfigStore config{store_.get(), {}};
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
