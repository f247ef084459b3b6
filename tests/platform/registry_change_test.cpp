// The store's change mark and its held reads: every commit of another connection or process
// moves the mark and is seen at the next read, whatever it wrote and whatever happened to the
// write-ahead log in between; a thread's held reads see one picture, and never hide a commit
// from another thread or from a change of the holder's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "platform/registry.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::wstring_view kSection = L"SOFTWARE\\Quillon\\Brightleaf\\marks";

class RegistryChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    store_ = Open();
    ASSERT_TRUE(store_);
    key_ = *store_->CreateKey(Hive::CurrentUser, kSection);
    config_.registry = store_.get();
  }
  std::unique_ptr<RegistryStore> Open() {
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }
  // Value `name` of the section through the configuration store, as the panel reads it; -1
  // when it is missing.
  std::int64_t ReadThroughConfig(std::wstring_view name) {
    std::uint32_t value = 0;
    return ReadConfigDword(config_, L"marks", name, value) == 1 ? static_cast<std::int64_t>(value) : -1;
  }
  // The value as `store` reads it; -1 when missing.
  static std::int64_t Read(RegistryStore& store, RegKey key, std::wstring_view name) {
    auto value = store.ReadValue(key, name);
    if (!value || !*value || (*value)->data.size() != 4) return -1;
    return RegistryDwordValue(std::span<const std::uint8_t, 4>((*value)->data.data(), 4));
  }
  static bool Put(RegistryStore& store, RegKey key, std::wstring_view name, std::uint32_t value) {
    return static_cast<bool>(store.SetValue(key, name, REG_DWORD, RegistryDwordBytes(value)));
  }

  TempDevice device_{"registry-change"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<RegistryStore> store_;
  RegKey key_;
  ConfigStore config_;
};

// One kind of write another connection makes, and the value of "v" it leaves (-1: none).
struct WriteKind {
  const char* name;
  std::function<bool(RegistryStore&, RegKey)> write;
  std::int64_t expected;
};

// Each kind of write in turn, with the log copied away, restarted and left to grow between
// them: the mark stands still while nothing is written and moves at every commit, and the
// next read, outside a hold and at the next hold, finds what was written.
TEST_F(RegistryChangeTest, EveryCommitOfAnotherConnectionMovesTheMarkAndIsReadNext) {
  auto other = Open();
  ASSERT_TRUE(other);
  const RegKey key = *other->CreateKey(Hive::CurrentUser, kSection);
  const std::vector<WriteKind> kinds = {
      {"insert", [](RegistryStore& s, RegKey k) { return Put(s, k, L"v", 1); }, 1},
      {"update", [](RegistryStore& s, RegKey k) { return Put(s, k, L"v", 2); }, 2},
      {"update in other case", [](RegistryStore& s, RegKey k) { return Put(s, k, L"V", 3); }, 3},
      {"delete", [](RegistryStore& s, RegKey k) { return static_cast<bool>(s.DeleteValue(k, L"v")); }, -1},
      {"insert after delete", [](RegistryStore& s, RegKey k) { return Put(s, k, L"v", 4); }, 4},
      {"log copied and emptied, then update",
       [](RegistryStore& s, RegKey k) { return s.Checkpoint() && Put(s, k, L"v", 5); }, 5},
      {"log copied, restarted by the next write",
       [](RegistryStore& s, RegKey k) { return s.Checkpoint() && Put(s, k, L"w", 1) && Put(s, k, L"v", 6); }, 6},
      {"import of several steps",
       [](RegistryStore& s, RegKey) {
         RegOperation set{RegOperation::Kind::SetValue, Hive::CurrentUser, std::wstring(kSection), L"v",
                          REG_DWORD, {7, 0, 0, 0}};
         RegOperation more{RegOperation::Kind::SetValue, Hive::CurrentUser, std::wstring(kSection), L"x",
                           REG_DWORD, {1, 0, 0, 0}};
         return static_cast<bool>(s.Apply(std::vector<RegOperation>{set, more}));
       },
       7},
      {"key tree deleted", [](RegistryStore& s, RegKey) {
         return static_cast<bool>(s.DeleteKeyTree(Hive::CurrentUser, kSection));
       }, -1},
  };
  for (const WriteKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::optional<RegistryChangeMark> before = store_->ChangeMark();
    ASSERT_TRUE(before);
    EXPECT_EQ(store_->ChangeMark(), before);  // nothing written: the mark stands still
    EXPECT_EQ(ReadThroughConfig(L"v"), Read(*other, key, L"v"));
    ASSERT_TRUE(kind.write(*other, *other->CreateKey(Hive::CurrentUser, kSection)));
    EXPECT_NE(store_->ChangeMark(), before);
    EXPECT_EQ(ReadThroughConfig(L"v"), kind.expected);
    const ConfigReadHold hold(config_);
    EXPECT_EQ(ReadThroughConfig(L"v"), kind.expected);
  }
}

// Many commits in a row, each read right after it, with the log emptied now and then and a
// connection of the writer's replaced by a new one.
TEST_F(RegistryChangeTest, ManyCommitsInARowAreEachReadNext) {
  auto other = Open();
  ASSERT_TRUE(other);
  for (std::uint32_t i = 0; i < 200; ++i) {
    if (i % 37 == 0) {
      ASSERT_TRUE(other->Checkpoint());
    }
    if (i % 50 == 25) other = Open();
    ASSERT_TRUE(Put(*other, *other->CreateKey(Hive::CurrentUser, kSection), L"n", i));
    ASSERT_EQ(ReadThroughConfig(L"n"), static_cast<std::int64_t>(i)) << "write " << i;
    const ConfigReadHold hold(config_);
    ASSERT_EQ(ReadThroughConfig(L"n"), static_cast<std::int64_t>(i)) << "write " << i << " in a hold";
  }
}

// Another process writes while this one keeps its store open, as the companion program and
// `reg set` do beside a running panel: each of its commits is read next.
TEST_F(RegistryChangeTest, EveryCommitOfAnotherProcessIsReadNext) {
  // The child opens its own connection after the fork; this process has none open across it.
  config_.registry = nullptr;
  store_.reset();
  int commands[2];
  int answers[2];
  ASSERT_EQ(::pipe(commands), 0);
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::OpenExisting);
    if (!store) ::_exit(2);
    RegistryStore& s = **store;
    char command = 0;
    std::uint32_t next = 100;
    while (::read(commands[0], &command, 1) == 1 && command != 'q') {
      auto key = s.CreateKey(Hive::CurrentUser, kSection);
      bool done = static_cast<bool>(key);
      if (done && command == 'u') done = Put(s, *key, L"p", next++);
      if (done && command == 'd') done = static_cast<bool>(s.DeleteValue(*key, L"p"));
      if (done && command == 'c') done = s.Checkpoint() && Put(s, *key, L"p", next++);
      if (done && command == 'm') {
        for (int i = 0; i < 20 && done; ++i) done = Put(s, *key, L"p", next++);
      }
      const char answer = done ? 'k' : 'f';
      if (::write(answers[1], &answer, 1) != 1) ::_exit(3);
    }
    store->reset();
    ::_exit(0);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  store_ = Open();
  ASSERT_TRUE(store_);
  config_.registry = store_.get();
  const auto ask = [&](char command) {
    char answer = 0;
    EXPECT_EQ(::write(commands[1], &command, 1), 1);
    EXPECT_EQ(::read(answers[0], &answer, 1), 1);
    return answer == 'k';
  };
  struct Step {
    char command;
    std::int64_t expected;
  };
  // Insert, update, delete, insert again, a log emptied before an update, many in a row.
  const std::vector<Step> steps = {{'u', 100}, {'u', 101}, {'d', -1}, {'u', 102}, {'c', 103},
                                   {'m', 123}, {'u', 124}, {'c', 125}, {'c', 126}, {'m', 146}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(1, step.command) + " to " + std::to_string(step.expected));
    const std::optional<RegistryChangeMark> before = store_->ChangeMark();
    ASSERT_TRUE(before);
    ASSERT_TRUE(ask(step.command));
    EXPECT_NE(store_->ChangeMark(), before);
    EXPECT_EQ(ReadThroughConfig(L"p"), step.expected);
  }
  const char quit = 'q';
  ASSERT_EQ(::write(commands[1], &quit, 1), 1);
  ::close(commands[1]);
  ::close(answers[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A thread's held reads see the store as their first read found it; another thread's read,
// the mark asking the database and every change end that picture first, so none of them meets
// a stale store, and the holder's next read sees what they saw.
TEST_F(RegistryChangeTest, HeldReadsSeeOnePictureAndHideNothingFromOthers) {
  auto other = Open();
  ASSERT_TRUE(other);
  const RegKey key = *other->CreateKey(Hive::CurrentUser, kSection);
  ASSERT_TRUE(Put(*store_, key_, L"a", 1));
  ASSERT_TRUE(Put(*store_, key_, L"b", 1));

  ASSERT_TRUE(store_->HoldReads());
  EXPECT_FALSE(store_->HoldReads());
  bool elsewhere = true;
  std::thread([&] { elsewhere = store_->HoldReads(); }).join();
  EXPECT_FALSE(elsewhere);

  // One picture for the holder.
  EXPECT_EQ(Read(*store_, key_, L"a"), 1);
  ASSERT_TRUE(Put(*other, key, L"b", 2));
  EXPECT_EQ(Read(*store_, key_, L"b"), 1);
  // Another thread sees the commit at once; the holder's next read does too.
  std::int64_t seen = 0;
  std::thread([&] { seen = Read(*store_, key_, L"b"); }).join();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(Read(*store_, key_, L"b"), 2);
  // The mark as the database gives it, never as the picture was.
  ASSERT_TRUE(Put(*other, key, L"b", 3));
  EXPECT_EQ(Read(*store_, key_, L"a"), 1);
  const std::optional<RegistryChangeMark> before = store_->ChangeMark();
  ASSERT_TRUE(Put(*other, key, L"b", 4));
  EXPECT_NE(store_->ChangeMark(), before);
  EXPECT_EQ(Read(*store_, key_, L"b"), 4);
  // A write of what the picture holds, after another connection changed it, is still made.
  ASSERT_TRUE(Put(*other, key, L"b", 5));
  ASSERT_TRUE(Put(*store_, key_, L"b", 4));
  EXPECT_EQ(Read(*other, key, L"b"), 4);
  EXPECT_EQ(Read(*store_, key_, L"b"), 4);
  // Calls with their own transactions work inside a hold.
  EXPECT_EQ(Read(*store_, key_, L"a"), 1);
  EXPECT_TRUE(store_->ExportTree(Hive::CurrentUser, kSection));
  EXPECT_EQ(Read(*store_, key_, L"a"), 1);
  EXPECT_TRUE(store_->Apply(std::vector<RegOperation>{
      {RegOperation::Kind::SetValue, Hive::CurrentUser, std::wstring(kSection), L"a", REG_DWORD, {6, 0, 0, 0}}}));
  EXPECT_EQ(Read(*store_, key_, L"a"), 6);
  EXPECT_TRUE(store_->Checkpoint());
  EXPECT_EQ(Read(*store_, key_, L"a"), 6);
  EXPECT_TRUE(store_->CopyTo(folder_ / "copy.db"));
  EXPECT_EQ(Read(*store_, key_, L"a"), 6);
  EXPECT_TRUE(store_->DeleteValue(key_, L"a"));
  EXPECT_EQ(Read(*store_, key_, L"a"), -1);

  // Let go, the next read is fresh, and another thread may hold.
  EXPECT_EQ(Read(*store_, key_, L"b"), 4);
  ASSERT_TRUE(Put(*other, key, L"b", 7));
  std::thread([&] { store_->ReleaseReads(); }).join();  // not the holder: nothing
  EXPECT_EQ(Read(*store_, key_, L"b"), 4);
  store_->ReleaseReads();
  EXPECT_EQ(Read(*store_, key_, L"b"), 7);
  std::thread([&] {
    elsewhere = store_->HoldReads();
    store_->ReleaseReads();
  }).join();
  EXPECT_TRUE(elsewhere);
}

// Threads share the connection while one of them keeps holding and letting go of its reads:
// a reader that is not the holder always finds at least the last value a writer reported as
// committed, and the holder's reads stay whole values.
TEST_F(RegistryChangeTest, HoldingThreadNeverDelaysAnotherThreadsReads) {
  auto other = Open();
  ASSERT_TRUE(other);
  const RegKey key = *other->CreateKey(Hive::CurrentUser, kSection);
  ASSERT_TRUE(Put(*other, key, L"c", 0));
  constexpr std::uint32_t kWrites = 300;
  std::atomic<std::uint32_t> committed{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0};
  std::atomic<int> broken{0};
  std::thread writer([&] {
    for (std::uint32_t i = 1; i <= kWrites; ++i) {
      if (!Put(*other, key, L"c", i)) ++broken;
      committed.store(i, std::memory_order_release);
    }
    done = true;
  });
  std::thread holder([&] {
    while (!done) {
      const ConfigReadHold hold(config_);
      for (int i = 0; i < 5; ++i) {
        if (ReadThroughConfig(L"c") < 0) ++broken;
      }
    }
  });
  std::thread reader([&] {
    while (!done) {
      const std::uint32_t least = committed.load(std::memory_order_acquire);
      if (Read(*store_, key_, L"c") < static_cast<std::int64_t>(least)) ++stale;
      if (ReadThroughConfig(L"c") < static_cast<std::int64_t>(least)) ++stale;
    }
  });
  writer.join();
  holder.join();
  reader.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(ReadThroughConfig(L"c"), kWrites);
}

}  // namespace
}  // namespace bl
