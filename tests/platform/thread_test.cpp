#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace
}  // namespace bl
