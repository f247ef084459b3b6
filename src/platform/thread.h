// Threads made suspended with a priority, as the platform's kernel makes them.
//
// The render thread is created suspended, given its priority and then resumed. Priorities are
// the platform's THREAD_PRIORITY numbers (0 most urgent, 7 idle, 3 normal). On Linux they map
// to the thread's nice value relative to the thread that created it; a change the system does
// not permit (raising urgency without the right to) is ignored, since a priority is only
// advice and must never stop a thread from running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/result.h"

namespace bl {

inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
inline constexpr int THREAD_PRIORITY_HIGHEST = 1;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
inline constexpr int THREAD_PRIORITY_NORMAL = 3;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = 4;
inline constexpr int THREAD_PRIORITY_LOWEST = 5;
inline constexpr int THREAD_PRIORITY_ABOVE_IDLE = 6;
inline constexpr int THREAD_PRIORITY_IDLE = 7;

// The nice value a priority asks for, given the creating thread's nice value: NORMAL keeps it,
// each step away moves it by 5 (IDLE goes to 19), clamped to -20 .. 19. nullopt for a number
// outside 0 .. 7.
std::optional<int> NiceForThreadPriority(int priority, int baseNice);

// The thread that holds a cache for itself, and how deeply its holds nest: the count behind
// the per-thread holds of kept reads (a render holds its settings and device.ini). Not
// synchronised: the cache that has it guards it with its own mutex.
struct ThreadHoldCount {
  std::thread::id holder;  // none while nobody holds
  int depth = 0;

  // True when the calling thread holds.
  bool HeldHere() const { return depth > 0 && holder == std::this_thread::get_id(); }
  // A hold for the calling thread; false, with nothing taken, while another thread holds.
  // `first` tells whether this hold begins the holding (none was taken before it).
  bool Enter(bool& first) {
    const std::thread::id self = std::this_thread::get_id();
    if (depth > 0 && holder != self) return false;
    first = depth == 0;
    holder = self;
    ++depth;
    return true;
  }
  // Lets one hold go; true when it was the last.
  bool Leave() {
    if (--depth > 0) return false;
    holder = std::thread::id();
    return true;
  }
};

// What a thread waits on, under a mutex, for other threads to change what that mutex guards:
// a condition variable that wakes its waiter once and leaves the mutex uncontended. (The C
// library's condition variable takes the mutex back marked contended after every wait, so
// its next unlock makes a system call that wakes nobody.) Waits may end early, so a waiter
// checks what it waits for again; NotifyAll, from any thread, wakes every waiter, and makes
// no system call while nobody waits. Changes are made under the mutex before NotifyAll.
class WakeCondition {
 public:
  WakeCondition() = default;
  WakeCondition(const WakeCondition&) = delete;
  WakeCondition& operator=(const WakeCondition&) = delete;

  void NotifyAll();
  // Lets the mutex go while it sleeps, and has it again when it returns.
  void Wait(std::unique_lock<std::mutex>& lock);
  // The same until the deadline on the steady clock (time_point::max(): none); false once it
  // has passed.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);
  template <typename Predicate>
  void Wait(std::unique_lock<std::mutex>& lock, Predicate done) {
    while (!done()) Wait(lock);
  }

 private:
  // Moves at every notification; a waiter sleeps while it stays at what it saw.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> waiters_{0};
};

// Names the calling thread for the system's tools (ps, top, perf, debuggers): at most 15
// characters are kept. Best effort; a refusal changes nothing else.
void SetCurrentThreadName(std::string_view name);

// One thread that starts suspended. The body runs once Resume is called; its result becomes
// the exit code. Destroying the object waits for a resumed body to end; a thread never
// resumed ends without running its body. Resume, SetPriority and Wait may be called from any
// thread, but the object must outlive those calls.
//
// A thread whose body has ended can be given the next body with Restart: it is then
// suspended again, as a new thread would be, but no new system thread is made. Work that
// recurs (a render every few seconds) keeps one thread instead of paying for a new one each
// time.
class SuspendedThread {
 public:
  // Starts the (waiting) thread, named `name` for the system's tools. Fails with a reason when
  // the system has no thread to give.
  static Expected<std::unique_ptr<SuspendedThread>> Create(std::function<std::uint32_t()> body,
                                                           std::string_view name = "bl-worker");
  SuspendedThread(const SuspendedThread&) = delete;
  SuspendedThread& operator=(const SuspendedThread&) = delete;
  ~SuspendedThread();

  // Records the priority and applies it (now when running, else as the body starts). False
  // for a number outside 0 .. 7; a change the system refuses still returns true.
  bool SetPriority(int priority);
  int Priority() const { return priority_.load(); }
  // Lets the body run; false when it was already resumed.
  bool Resume();
  // Makes `body` the next one to run, suspended until Resume: waits for the body that was
  // resumed to end (it must not wait for the caller), forgets its exit code and keeps the
  // priority. False when the last body was never resumed (it still waits to run).
  bool Restart(std::function<std::uint32_t()> body);
  // Waits for the body to end (returns at once for a thread never resumed).
  void Wait();
  // The body's result once it has ended.
  std::optional<std::uint32_t> ExitCode() const;

 private:
  explicit SuspendedThread(std::function<std::uint32_t()> body);
  void Run();
  // Who applies the priority: the thread itself before its body, or another thread.
  enum class PriorityCaller { Thread, Other };
  void ApplyPriority(PriorityCaller caller);

  std::function<std::uint32_t()> body_;
  std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
  std::atomic<int> baseNice_{0};
  std::atomic<int> tid_{0};  // the kernel's id of the thread, once it runs

  mutable std::mutex mutex_;
  WakeCondition changed_;
  bool resumed_ = false;    // guarded by mutex_
  bool cancelled_ = false;  // guarded by mutex_
  bool finished_ = false;   // guarded by mutex_
  bool closing_ = false;    // guarded by mutex_: the object goes, no further body comes
  // The nice value the thread last gave itself, or kNoNice when another thread changed it
  // since (or it never did).
  static constexpr int kNoNice = 100;
  std::atomic<int> appliedNice_{kNoNice};
  std::uint32_t exitCode_ = 0;
  std::thread thread_;
};

}  // namespace bl
