// A thread of its own that waits for one descriptor to become readable and calls a handler
// each time, until the watch is destroyed: an eventfd beside the descriptor wakes the thread
// to stop, so stopping never waits for the descriptor. Used by the listeners that must stay
// responsive while the rest of the program is busy (the shared block's socket, the quit
// signals' signalfd).
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/result.h"

namespace bl {

class ReadableWatch {
 public:
  // Starts watching `descriptor` (which the caller keeps open until the watch is gone) and
  // calls `onReadable` on the watch's thread whenever it can be read. The watch ends by itself
  // when the descriptor reports an error or hang-up without data.
  static Expected<std::unique_ptr<ReadableWatch>> Start(int descriptor, std::function<void()> onReadable);
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;
  // Wakes the thread and waits for it to end.
  ~ReadableWatch();

 private:
  ReadableWatch() = default;
  void Watch();

  int descriptor_ = -1;
  int stopFd_ = -1;  // an eventfd written to end the thread
  std::function<void()> onReadable_;
  std::thread thread_;
};

}  // namespace bl
