/*
 * Checks events that programs share by name, each held as a FIFO in a folder under
 * XDG_RUNTIME_DIR. The fixture points that variable at a temporary directory, and the tests open
 * separate handles to one name and see what a set on one does to a wait on the other, within a
 * thread, between threads and between processes. A waiter's handle has to be open before the set,
 * since a set that nobody else holds the event for is lost. The last tests cover names and files
 * that Open must refuse.
 */
#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../common/temp_device.h"

namespace bl {
namespace {

using namespace std::chrono_literals;
using WaitResult = NamedEvent::WaitResult;

// A private runtime folder of the test's own: XDG_RUNTIME_DIR points at it while the test runs.
class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Unset and empty are kept apart, so that TearDown can remove the variable in one case and put
    // the old text back in the other.
    hadOld_ = old != nullptr;
    // Copied into a string because the setenv that follows may invalidate the pointer from getenv.
    if (hadOld_) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  std::filesystem::path Folder() const { return base_ / "brightleaf"; }

  testing::TempDevice device_{"events"};
  // Taken from device_, so it must stay declared after it: members are initialized in order of
  // declaration.
  const std::filesystem::path base_ = device_.Root();
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(NamedEventTest, ASetReleasesOneWaitAndResetsItself) {
  Expected<NamedEvent> setter = NamedEvent::Open(L"TestEvent");
  Expected<NamedEvent> waiter = NamedEvent::Open(L"TestEvent");
  ASSERT_TRUE(setter) << setter.error();
  ASSERT_TRUE(waiter) << waiter.error();

  EXPECT_EQ(waiter->Wait(0ms), WaitResult::TimedOut);  // initially not signalled
  ASSERT_TRUE(setter->Set());
  ASSERT_TRUE(setter->Set());  // a second set before the wait counts once
  EXPECT_EQ(waiter->Wait(0ms), WaitResult::Signalled);
  // The wait above used up the signal, so two sets released one wait and left nothing over.
  EXPECT_EQ(waiter->Wait(0ms), WaitResult::TimedOut);
  EXPECT_EQ(setter->Wait(20ms), WaitResult::TimedOut);

  // The FIFO is private to the user, in a private folder.
  struct stat info {};
  ASSERT_EQ(::stat((Folder() / "event.TestEvent").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(NamedEventTest, ASetWithNobodyElseHoldingTheEventIsLost) {
  {
    // The block closes the only handle before the next Open, and a FIFO drops its unread bytes
    // once its last descriptor is closed.
    Expected<NamedEvent> alone = NamedEvent::Open(L"TestEvent");
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_TRUE(alone->Set());
  }
  Expected<NamedEvent> later = NamedEvent::Open(L"TestEvent");
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->Wait(0ms), WaitResult::TimedOut);
}

TEST_F(NamedEventTest, ReachesAWaiterInAnotherProcess) {
  // The child writes a byte here once its handle is open. Without that the parent could set the
  // event before anyone else held it, and the set would be lost.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The listener: its own handle, then "ready", then a bounded wait.
    ::close(ready[0]);
    Expected<NamedEvent> listener = NamedEvent::Open(L"BackLightChangeEvent");
    // The child leaves through _exit, so it never runs TearDown or the rest of the test program it
    // was forked from. The exit code carries the reason back.
    if (!listener) ::_exit(3);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
    const WaitResult result = listener->Wait(10s);
    ::_exit(result == WaitResult::Signalled ? 0 : result == WaitResult::TimedOut ? 1 : 2);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that exits early gives a read of 0 bytes
  // and a failed assertion instead of a hang.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  {
    // The setter opens, sets and closes at once, as the backlight setting does.
    Expected<NamedEvent> setter = NamedEvent::Open(L"BackLightChangeEvent");
    ASSERT_TRUE(setter) << setter.error();
    ASSERT_TRUE(setter->Set());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: timed out, 2: wait failed, 3/4: no listener";
}

TEST_F(NamedEventTest, ReleasesAWaitingThread) {
  // Opened before the thread starts, so the set counts even if it comes before the thread has
  // reached Wait.
  Expected<NamedEvent> waiter = NamedEvent::Open(L"TestEvent");
  ASSERT_TRUE(waiter) << waiter.error();
  WaitResult result = WaitResult::Failed;
  std::thread thread([&] { result = waiter->Wait(10s); });
  Expected<NamedEvent> setter = NamedEvent::Open(L"TestEvent");
  ASSERT_TRUE(setter) << setter.error();
  ASSERT_TRUE(setter->Set());
  // Joining comes before the read of result, which the thread writes without a lock.
  thread.join();
  EXPECT_EQ(result, WaitResult::Signalled);
}

TEST_F(NamedEventTest, NamesThatAreNotPlainWordsAreRefused) {
  for (const wchar_t* name :
       {L"", L"../escape", L"a/b", L".hidden", L"Back Light", L"Global\\Event", L"caf\u00e9"}) {
    Expected<NamedEvent> event = NamedEvent::Open(name);
    ASSERT_FALSE(event);
    EXPECT_NE(event.error().find("not an event name"), std::string::npos) << event.error();
  }
  // Where "../escape" would lead if it were joined to the folder as it stands.
  EXPECT_FALSE(std::filesystem::exists(base_ / "escape"));
}

TEST_F(NamedEventTest, FilesThatAreNotTheUsersFifoAreRefused) {
  ASSERT_TRUE(NamedEvent::Open(L"Made"));  // makes the folder

  // The temporary stream is closed at the end of this statement, so a finished regular file stands
  // under the name when Open looks at it.
  std::ofstream(Folder() / "event.Plain") << "x";
  Expected<NamedEvent> plain = NamedEvent::Open(L"Plain");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("not a named event"), std::string::npos) << plain.error();

  // A link is not followed, even to a FIFO.
  ASSERT_EQ(::mkfifo((base_ / "elsewhere").c_str(), 0600), 0);
  std::filesystem::create_symlink(base_ / "elsewhere", Folder() / "event.Link");
  EXPECT_FALSE(NamedEvent::Open(L"Link"));

  // A folder that others may enter is not private.
  std::filesystem::create_directories(base_ / "open");
  std::filesystem::permissions(base_ / "open", std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec);
  EXPECT_FALSE(NamedEvent::OpenIn(base_ / "open", L"TestEvent"));
  // Refusal must come before the FIFO is made, so the folder stays empty.
  EXPECT_FALSE(std::filesystem::exists(base_ / "open" / "event.TestEvent"));
}

}  // namespace
}  // namespace bl
