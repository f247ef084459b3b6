#include "platform/quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>

#include "platform/linux/readable_watch.h"

namespace bl {

struct QuitSignals::Watcher {
  sigset_t previousMask{};
  int signalFd = -1;
  std::unique_ptr<ReadableWatch> watch;  // reads the signals on a thread of its own
};

Expected<std::unique_ptr<QuitSignals>> QuitSignals::Start(std::function<void()> onSignal) {
  auto watcher = std::make_unique<Watcher>();
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &watched, &watcher->previousMask) != 0) {
    return Failure{"cannot block SIGINT and SIGTERM"};
  }
  // From here on the destructor restores the mask and closes what was opened.
  std::unique_ptr<QuitSignals> signals(new QuitSignals(std::move(watcher)));
  Watcher& w = *signals->watcher_;
  w.signalFd = ::signalfd(-1, &watched, SFD_CLOEXEC);
  if (w.signalFd < 0) return Failure{"cannot watch SIGINT and SIGTERM"};
  const int signalFd = w.signalFd;
  Expected<std::unique_ptr<ReadableWatch>> watch =
      ReadableWatch::Start(signalFd, [signalFd, onSignal = std::move(onSignal)] {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) onSignal();
      });
  if (!watch) return Failure{"cannot watch SIGINT and SIGTERM: " + watch.error()};
  w.watch = std::move(*watch);
  return signals;
}

QuitSignals::QuitSignals(std::unique_ptr<Watcher> watcher) : watcher_(std::move(watcher)) {}

QuitSignals::~QuitSignals() {
  Watcher& w = *watcher_;
  w.watch.reset();  // the thread ends before the descriptor it reads closes
  if (w.signalFd >= 0) ::close(w.signalFd);
  ::pthread_sigmask(SIG_SETMASK, &w.previousMask, nullptr);
}

}  // namespace bl
