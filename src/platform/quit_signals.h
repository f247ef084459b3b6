// SIGINT and SIGTERM as requests to end a session that runs threads.
//
// A signal handler interrupts whichever thread the kernel picks, and a thread blocked in a
// library call that retries on EINTR (an X server connection, say) never sees the flag it
// set. Here the two signals are blocked in every thread instead and read from a signalfd by
// one thread of their own, which calls the session's close request. A signal the process
// inherited as ignored stays ignored, as for any program started in the background.
#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"

namespace bl {

class QuitSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it starts later)
  // and starts the thread that calls `onSignal` for each that arrives. Call before any other
  // thread starts.
  static Expected<std::unique_ptr<QuitSignals>> Start(std::function<void()> onSignal);
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
  // Stops the thread and restores the calling thread's signal mask.
  ~QuitSignals();

 private:
  struct Watcher;  // the saved mask, the signal descriptor and the watch that reads it
  explicit QuitSignals(std::unique_ptr<Watcher> watcher);

  std::unique_ptr<Watcher> watcher_;
};

}  // namespace bl
