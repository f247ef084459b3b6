/*
 * Turns SIGINT and SIGTERM into a callback on a watching thread instead of the end of the process.
 * The thread polls a signal descriptor and a stop descriptor; the destructor writes to the second,
 * joins the thread, closes both and restores the earlier mask.
 */
#include "quit_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace bl::cli {

Expected<std::unique_ptr<QuitSignals>> QuitSignals::Start(std::function<void()> onSignal) {
  std::unique_ptr<QuitSignals> signals(new QuitSignals());
  signals->onSignal_ = std::move(onSignal);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  // Blocked before the thread starts, so that it inherits the mask; an unblocked signal would take
  // its ordinary action instead of waiting for the signalfd. Threads already running keep their
  // own masks.
  if (::pthread_sigmask(SIG_BLOCK, &watched, &signals->previousMask_) != 0) {
    return Failure{"cannot block SIGINT and SIGTERM"};
  }
  signals->signalFd_ = ::signalfd(-1, &watched, SFD_CLOEXEC);
  signals->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signals->signalFd_ < 0 || signals->stopFd_ < 0) return Failure{"cannot watch SIGINT and SIGTERM"};
  try {
    signals->thread_ = std::thread([raw = signals.get()] { raw->Watch(); });
  } catch (const std::system_error& error) {
    return Failure{std::string("cannot watch SIGINT and SIGTERM: ") + error.what()};
  }
  return signals;
}

QuitSignals::~QuitSignals() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
      // An eventfd written once cannot be full; nothing else to do.
    }
    thread_.join();
  }
  if (signalFd_ >= 0) ::close(signalFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void QuitSignals::Watch() {
  std::array<pollfd, 2> watched{pollfd{signalFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
  for (;;) {
    watched[0].revents = watched[1].revents = 0;
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop wins when both are ready, so a signal pending then is not reported.
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      // The callback runs on this thread and must not destroy the object, whose destructor joins
      // it.
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) onSignal_();
    }
  }
}

}  // namespace bl::cli
