#include "platform/file_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

// Generous: a batch is reported within a fraction of a second; a missing one fails the wait.
constexpr std::chrono::seconds kEventTimeout{10};

class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto watcher = FileWatcher::Start([this] {
      std::lock_guard lock(mutex_);
      ++batches_;
      woken_.notify_all();
    });
    ASSERT_TRUE(watcher) << watcher.error();
    watcher_ = std::move(*watcher);
  }
  void TearDown() override {
    watcher_.reset();
  }
  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Waits for the next batch and returns what changed.
  std::vector<fs::path> NextBatch() {
    std::unique_lock lock(mutex_);
    const int seen = taken_;
    if (!woken_.wait_for(lock, kEventTimeout, [&] { return batches_ > seen; })) return {};
    taken_ = batches_;
    lock.unlock();
    return watcher_->TakeChanges();
  }

  TempDevice device_{"watch"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<FileWatcher> watcher_;
  std::mutex mutex_;
  std::condition_variable woken_;
  int batches_ = 0;
  int taken_ = 0;
};

// Each way a watched file changes is reported, with the file's path; files nobody watches in
// the same folder are not (each step writes one first: events come in order).
TEST_F(FileWatcherTest, ReportsEachWayAWatchedFileChanges) {
  fs::create_directory(folder_ / "images");
  const fs::path skin = folder_ / "skin.txt";
  const fs::path image = folder_ / "images" / "sun.png";
  Write(skin, "a");
  Write(image, "a");
  ASSERT_TRUE(watcher_->WatchFile(skin));
  ASSERT_TRUE(watcher_->WatchFile(image));
  ASSERT_TRUE(watcher_->WatchFile(skin));  // twice is no failure
  ASSERT_TRUE(watcher_->WatchFolderFiles(folder_, ".reg"));

  struct Step {
    const char* name;
    std::function<void()> change;
    fs::path reported;
  };
  const std::vector<Step> steps = {
      {"written in place", [&] { Write(skin, "b"); }, skin},
      {"replaced by a rename", [&] {
         Write(folder_ / "images" / ".sun.png.new", "c");
         fs::rename(folder_ / "images" / ".sun.png.new", image);
       }, image},
      {"removed", [&] { fs::remove(image); }, image},
      {"made again", [&] { Write(image, "d"); }, image},
      {"a new file of a watched kind", [&] { Write(folder_ / "Device.REG", "x"); }, folder_ / "Device.REG"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Write(folder_ / "unwatched.txt", step.name);
    step.change();
    EXPECT_EQ(NextBatch(), std::vector<fs::path>{step.reported});
  }
}

// A file written several times in a row is reported once; changes that come together come
// in one batch when they are taken.
TEST_F(FileWatcherTest, GathersChangesThatComeTogether) {
  const fs::path a = folder_ / "a.txt";
  const fs::path b = folder_ / "b.txt";
  Write(a, "");
  Write(b, "");
  ASSERT_TRUE(watcher_->WatchFile(a));
  ASSERT_TRUE(watcher_->WatchFile(b));
  for (int i = 0; i < 5; ++i) Write(a, std::to_string(i));
  Write(b, "b");
  std::vector<fs::path> changes = NextBatch();
  // Both are there by the time b's write is reported (in this batch or the next).
  while (changes.size() < 2) {
    const std::vector<fs::path> more = NextBatch();
    if (more.empty()) break;
    changes.insert(changes.end(), more.begin(), more.end());
  }
  EXPECT_EQ(changes, (std::vector<fs::path>{a, b}));
}

// Outside input gets bounded work: the number of watched folders is limited.
TEST_F(FileWatcherTest, RefusesMoreFoldersThanItsLimit) {
  for (std::size_t i = 0; i < FileWatcher::kMaxFolders; ++i) {
    const fs::path sub = folder_ / std::to_string(i);
    fs::create_directory(sub);
    ASSERT_TRUE(watcher_->WatchFile(sub / "f"));
  }
  fs::create_directory(folder_ / "last");
  const Status refused = watcher_->WatchFile(folder_ / "last" / "f");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("more than"), std::string::npos);
  EXPECT_FALSE(watcher_->WatchFile(folder_ / "missing" / "f"));
}

}  // namespace
}  // namespace bl
