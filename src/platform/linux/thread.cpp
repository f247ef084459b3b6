#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Each body in turn: it waits for its Resume and runs; the thread then sleeps until the next
// body is resumed (Restart, Resume) or the object goes.
void SuspendedThread::Run() {
  tid_.store(static_cast<int>(::gettid()));
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return (resumed_ && !finished_) || cancelled_ || closing_; });
    if (!resumed_ || finished_) {
      if (cancelled_) finished_ = true;
      changed_.notify_all();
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
    changed_.notify_all();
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
  changed_.notify_all();
  return true;
}

bool SuspendedThread::Restart(std::function<std::uint32_t()> body) {
  {
    std::unique_lock lock(mutex_);
    if (!resumed_ || cancelled_ || closing_) return false;
    changed_.wait(lock, [&] { return finished_; });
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
  changed_.wait(lock, [&] { return finished_; });
}

std::optional<std::uint32_t> SuspendedThread::ExitCode() const {
  std::lock_guard lock(mutex_);
  if (!finished_ || cancelled_) return std::nullopt;
  return exitCode_;
}

}  // namespace bl
