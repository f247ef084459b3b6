#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace bl {
namespace {

int OwnNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 ? nice : 0;
}

TEST(ThreadPriorityTest, PlatformPrioritiesMapToNiceValues) {
  struct Case {
    int priority;
    int base;
    std::optional<int> nice;
  };
  const std::vector<Case> cases = {
      {THREAD_PRIORITY_NORMAL, 0, 0},         {THREAD_PRIORITY_BELOW_NORMAL, 0, 5},
      {THREAD_PRIORITY_LOWEST, 0, 10},        {THREAD_PRIORITY_ABOVE_IDLE, 0, 15},
      {THREAD_PRIORITY_IDLE, 0, 19},          {THREAD_PRIORITY_ABOVE_NORMAL, 0, -5},
      {THREAD_PRIORITY_TIME_CRITICAL, 0, -15}, {THREAD_PRIORITY_BELOW_NORMAL, 10, 15},
      {THREAD_PRIORITY_LOWEST, 12, 19},       {THREAD_PRIORITY_TIME_CRITICAL, -10, -20},
      {-1, 0, std::nullopt},                  {8, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "priority " << c.priority << " base " << c.base);
    EXPECT_EQ(NiceForThreadPriority(c.priority, c.base), c.nice);
  }
}

TEST(SuspendedThreadTest, RunsOnlyAfterResumeWithItsPriority) {
  std::atomic<bool> ran{false};
  std::atomic<int> niceSeen{-100};
  auto thread = SuspendedThread::Create([&]() -> std::uint32_t {
    ran = true;
    niceSeen = OwnNice();
    return 7;
  });
  ASSERT_TRUE(thread) << thread.error();
  EXPECT_TRUE((*thread)->SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_FALSE((*thread)->SetPriority(9));
  EXPECT_EQ((*thread)->Priority(), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(ran);
  EXPECT_FALSE((*thread)->ExitCode());

  EXPECT_TRUE((*thread)->Resume());
  EXPECT_FALSE((*thread)->Resume());
  (*thread)->Wait();
  EXPECT_TRUE(ran);
  EXPECT_EQ((*thread)->ExitCode(), 7u);
  // Lowering urgency is always permitted, so this one is not best effort.
  EXPECT_EQ(niceSeen, *NiceForThreadPriority(THREAD_PRIORITY_BELOW_NORMAL, OwnNice()));
}

TEST(SuspendedThreadTest, NeverResumedNeverRuns) {
  std::atomic<bool> ran{false};
  {
    auto thread = SuspendedThread::Create([&]() -> std::uint32_t {
      ran = true;
      return 0;
    });
    ASSERT_TRUE(thread);
    (*thread)->Wait();  // returns at once
  }
  EXPECT_FALSE(ran);
}

TEST(SuspendedThreadTest, DestructionWaitsForTheBody) {
  std::atomic<int> steps{0};
  {
    auto thread = SuspendedThread::Create([&]() -> std::uint32_t {
      for (int i = 0; i < 1000; ++i) ++steps;
      return 0;
    });
    ASSERT_TRUE(thread);
    (*thread)->Resume();
  }
  EXPECT_EQ(steps, 1000);
}

// A restarted thread runs each body once, only after its own Resume, on the same system
// thread, with the priority it was given; a body never resumed ends with the object.
TEST(SuspendedThreadTest, RestartRunsTheNextBodyOnTheSameThread) {
  std::atomic<int> runs{0};
  std::atomic<int> tid{0};
  std::atomic<bool> sameThread{true};
  std::atomic<int> niceSeen{-100};
  const auto body = [&](std::uint32_t code) {
    return [&, code]() -> std::uint32_t {
      const int own = static_cast<int>(::gettid());
      int expected = 0;
      if (!tid.compare_exchange_strong(expected, own) && expected != own) sameThread = false;
      niceSeen = OwnNice();
      ++runs;
      return code;
    };
  };
  auto thread = SuspendedThread::Create(body(1));
  ASSERT_TRUE(thread) << thread.error();
  SuspendedThread& t = **thread;
  // A body that was never resumed is not replaced.
  EXPECT_FALSE(t.Restart(body(9)));
  t.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
  ASSERT_TRUE(t.Resume());
  for (std::uint32_t code = 2; code <= 4; ++code) {
    // Restart waits for the body before; the next one waits for its Resume.
    ASSERT_TRUE(t.Restart(body(code)));
    EXPECT_EQ(runs, static_cast<int>(code) - 1);
    EXPECT_FALSE(t.ExitCode());
    ASSERT_TRUE(t.Resume());
    t.Wait();
    EXPECT_EQ(t.ExitCode(), code);
  }
  EXPECT_EQ(runs, 4);
  EXPECT_TRUE(sameThread);
  EXPECT_EQ(niceSeen, *NiceForThreadPriority(THREAD_PRIORITY_BELOW_NORMAL, OwnNice()));

  // The last body is never resumed: it never runs.
  ASSERT_TRUE(t.Restart(body(5)));
  thread->reset();
  EXPECT_EQ(runs, 4);
}

// Many hand-offs back and forth: a notification between a waiter's last look and its sleep
// must still wake it, or the ping-pong stops.
TEST(WakeConditionTest, EveryChangeWakesTheWaiter) {
  std::mutex mutex;
  WakeCondition changed;
  int turn = 0;  // even: the helper's move; odd: this thread's
  constexpr int kRounds = 5000;
  std::thread helper([&] {
    std::unique_lock lock(mutex);
    for (int round = 0; round < kRounds; ++round) {
      changed.Wait(lock, [&] { return turn % 2 == 0; });
      ++turn;
      changed.NotifyAll();
    }
  });
  {
    std::unique_lock lock(mutex);
    for (int round = 0; round < kRounds; ++round) {
      changed.Wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      lock.unlock();
      changed.NotifyAll();
      lock.lock();
    }
  }
  helper.join();
  EXPECT_EQ(turn, 2 * kRounds);
}

TEST(WakeConditionTest, TimedWaitsEndAtTheirDeadline) {
  std::mutex mutex;
  WakeCondition changed;
  std::unique_lock lock(mutex);
  // A deadline already passed, or one on the way with nobody to notify.
  EXPECT_FALSE(changed.WaitUntil(lock, std::chrono::steady_clock::now() - std::chrono::milliseconds(1)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (changed.WaitUntil(lock, deadline)) {
  }
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  EXPECT_TRUE(lock.owns_lock());
  // Notifying without a waiter is allowed and changes nothing.
  changed.NotifyAll();
}

}  // namespace
}  // namespace bl
