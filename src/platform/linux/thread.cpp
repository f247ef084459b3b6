#include "platform/thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <system_error>

namespace bl {

namespace {

// The calling thread's nice value (getpriority's -1 is ambiguous, so errno tells).
int CurrentNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 ? nice : 0;
}

}  // namespace

std::optional<int> NiceForThreadPriority(int priority, int baseNice) {
  if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE) {
    return std::nullopt;
  }
  const int nice = priority == THREAD_PRIORITY_IDLE
                       ? 19
                       : baseNice + 5 * (priority - THREAD_PRIORITY_NORMAL);
  return std::clamp(nice, -20, 19);
}

// ---- WakeCondition ---------------------------------------------------------------------------

namespace {

// The futex call on the generation word. FUTEX_WAIT_BITSET takes an absolute time on the
// monotonic clock, the steady clock's.
long Futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* until) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, until, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

// Both sides count before they look (the waiter at the waiters, the notifier at the
// generation), so either the waiter sees the new generation or the notifier sees the waiter.
void WakeCondition::NotifyAll() {
  generation_.fetch_add(1);
  if (waiters_.load() != 0) Futex(generation_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void WakeCondition::Wait(std::unique_lock<std::mutex>& lock) {
  WaitUntil(lock, std::chrono::steady_clock::time_point::max());
}

bool WakeCondition::WaitUntil(std::unique_lock<std::mutex>& lock,
                              std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const bool timed = deadline != steady_clock::time_point::max();
  timespec until{};
  if (timed) {
    const nanoseconds since = deadline.time_since_epoch();
    if (since.count() <= 0) return false;
    until.tv_sec = static_cast<time_t>(duration_cast<seconds>(since).count());
    until.tv_nsec = static_cast<long>((since - duration_cast<seconds>(since)).count());
  }
  waiters_.fetch_add(1);
  const std::uint32_t seen = generation_.load();
  lock.unlock();
  Futex(generation_, FUTEX_WAIT_BITSET_PRIVATE, seen, timed ? &until : nullptr);
  waiters_.fetch_sub(1);
  lock.lock();
  return !timed || steady_clock::now() < deadline;
}

void SetCurrentThreadName(std::string_view name) {
  // The kernel keeps 15 characters and the terminating zero.
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

SuspendedThread::SuspendedThread(std::function<std::uint32_t()> body) : body_(std::move(body)) {
  baseNice_.store(CurrentNice());
}

Expected<std::unique_ptr<SuspendedThread>> SuspendedThread::Create(
    std::function<std::uint32_t()> body, std::string_view name) {
  std::unique_ptr<SuspendedThread> thread(new SuspendedThread(std::move(body)));
  try {
    thread->thread_ = std::thread([raw = thread.get(), named = std::string(name)] {
      SetCurrentThreadName(named);
      raw->Run();
    });
  } catch (const std::system_error& error) {
    return Failure{std::string("cannot start a thread: ") + error.what()};
  }
  return thread;
}

SuspendedThread::~SuspendedThread() {
  {
    std::lock_guard lock(mutex_);
    if (!resumed_) cancelled_ = true;
    closing_ = true;
  }
  changed_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

// Each body in turn: it waits for its Resume and runs; the thread then sleeps until the next
// body is resumed (Restart, Resume) or the object goes.
void SuspendedThread::Run() {
  tid_.store(static_cast<int>(::gettid()));
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.Wait(lock, [&] { return (resumed_ && !finished_) || cancelled_ || closing_; });
    if (!resumed_ || finished_) {
      if (cancelled_) finished_ = true;
      changed_.NotifyAll();
      return;
    }
    std::function<std::uint32_t()> body = std::move(body_);
    lock.unlock();
    ApplyPriority(PriorityCaller::Thread);
    const std::uint32_t code = body ? body() : 0;
    body = nullptr;
    lock.lock();
    exitCode_ = code;
    finished_ = true;
    changed_.NotifyAll();
  }
}

// Best effort: a refused change (EACCES, EPERM) leaves the thread as it is. A thread that
// runs body after body already has the nice value it asks for after the first. The caller
// says whose call it is, so that the thread's start asks the kernel nothing when nothing
// changes.
void SuspendedThread::ApplyPriority(PriorityCaller caller) {
  const int tid = tid_.load();
  if (tid == 0) return;
  const std::optional<int> nice = NiceForThreadPriority(priority_.load(), baseNice_.load());
  if (!nice) return;
  const bool own = caller == PriorityCaller::Thread;
  if (own && appliedNice_.load() == *nice) return;
  const bool set = ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), *nice) == 0;
  appliedNice_.store(own && set ? *nice : kNoNice);
}

bool SuspendedThread::SetPriority(int priority) {
  if (!NiceForThreadPriority(priority, 0)) return false;
  priority_.store(priority);
  // Under the lock the thread cannot finish, so its kernel id still names it.
  std::lock_guard lock(mutex_);
  if (resumed_ && !finished_) ApplyPriority(PriorityCaller::Other);
  return true;
}

bool SuspendedThread::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_) return false;
    resumed_ = true;
  }
  changed_.NotifyAll();
  return true;
}

bool SuspendedThread::Restart(std::function<std::uint32_t()> body) {
  {
    std::unique_lock lock(mutex_);
    if (!resumed_ || cancelled_ || closing_) return false;
    changed_.Wait(lock, [&] { return finished_; });
    body_ = std::move(body);
    exitCode_ = 0;
    resumed_ = false;
    finished_ = false;
  }
  // The thread sleeps on until Resume.
  return true;
}

void SuspendedThread::Wait() {
  std::unique_lock lock(mutex_);
  if (!resumed_) return;
  changed_.Wait(lock, [&] { return finished_; });
}

std::optional<std::uint32_t> SuspendedThread::ExitCode() const {
  std::lock_guard lock(mutex_);
  if (!finished_ || cancelled_) return std::nullopt;
  return exitCode_;
}

}  // namespace bl
