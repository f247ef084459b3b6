/*
 * Runs a poll loop on a thread of its own over two descriptors, the watched one and an eventfd for
 * stopping. Start fills in the fields before the thread begins; the destructor signals, joins, and
 * only then closes the eventfd.
 */
#include "platform/linux/readable_watch.h"
#include "platform/thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace bl {

Expected<std::unique_ptr<ReadableWatch>> ReadableWatch::Start(int descriptor,
                                                              std::function<void()> onReadable) {
  std::unique_ptr<ReadableWatch> watch(new ReadableWatch());
  watch->descriptor_ = descriptor;
  watch->onReadable_ = std::move(onReadable);
  watch->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (watch->stopFd_ < 0) return Failure{std::string("cannot make an eventfd: ") + std::strerror(errno)};
  try {
    // The raw pointer stays valid when the unique_ptr is moved to the caller, as the object itself
    // does not move.
    watch->thread_ = std::thread([raw = watch.get()] {
      SetCurrentThreadName("bl-watch");
      raw->Watch();
    });
  } catch (const std::system_error& error) {
    return Failure{std::string("cannot start a thread: ") + error.what()};
  }
  return watch;
}

ReadableWatch::~ReadableWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
      // An eventfd written once cannot be full; nothing else to do.
    }
    thread_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

void ReadableWatch::Watch() {
  std::array<pollfd, 2> watched{pollfd{descriptor_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
  for (;;) {
    watched[0].revents = watched[1].revents = 0;
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first, so a pending stop wins over readable data.
    if (watched[1].revents != 0) return;
    // Tested before the error bits, so data left at a hang-up still reaches the handler. The
    // handler must consume it, or poll returns again at once.
    if ((watched[0].revents & POLLIN) != 0) {
      onReadable_();
    } else if (watched[0].revents != 0) {
      return;  // the descriptor itself failed
    }
  }
}

}  // namespace bl
