#include "platform/quit_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

namespace bl {

struct QuitSignals::Watcher {
  std::function<void()> onSignal;
  sigset_t previousMask{};
  int signalFd = -1;
  int stopFd = -1;  // an eventfd written to end the thread
  std::thread thread;

  void Watch();
};

Expected<std::unique_ptr<QuitSignals>> QuitSignals::Start(std::function<void()> onSignal) {
  auto watcher = std::make_unique<Watcher>();
  watcher->onSignal = std::move(onSignal);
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
  w.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (w.signalFd < 0 || w.stopFd < 0) return Failure{"cannot watch SIGINT and SIGTERM"};
  try {
    w.thread = std::thread([&w] { w.Watch(); });
  } catch (const std::system_error& error) {
    return Failure{std::string("cannot watch SIGINT and SIGTERM: ") + error.what()};
  }
  return signals;
}

QuitSignals::QuitSignals(std::unique_ptr<Watcher> watcher) : watcher_(std::move(watcher)) {}

QuitSignals::~QuitSignals() {
  Watcher& w = *watcher_;
  if (w.thread.joinable()) {
    const std::uint64_t one = 1;
    if (::write(w.stopFd, &one, sizeof one) < 0) {
      // An eventfd written once cannot be full; nothing else to do.
    }
    w.thread.join();
  }
  if (w.signalFd >= 0) ::close(w.signalFd);
  if (w.stopFd >= 0) ::close(w.stopFd);
  ::pthread_sigmask(SIG_SETMASK, &w.previousMask, nullptr);
}

void QuitSignals::Watcher::Watch() {
  std::array<pollfd, 2> watched{pollfd{signalFd, POLLIN, 0}, pollfd{stopFd, POLLIN, 0}};
  for (;;) {
    watched[0].revents = watched[1].revents = 0;
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) onSignal();
    }
  }
}

}  // namespace bl
