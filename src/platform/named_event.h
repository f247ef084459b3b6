// Named events shared by the processes of one user (the backlight's "BackLightChangeEvent").
//
// An event is a FIFO named "event.<name>" (mode 0600) in the user's runtime folder
// (RuntimeFolderPath of platform/ipc.h, mode 0700). Every handle opens the FIFO for reading
// and writing, without blocking, so the FIFO's buffer lives exactly as long as some process
// holds a handle, as the platform's event object does. Setting writes one byte; a wait polls
// for a byte and drains them all, so the event resets itself when one waiter is released and
// several sets before a wait count as one (automatic reset, initially not signalled). An event
// that nobody holds keeps nothing: a set with no other handle open is lost when the setter
// closes its handle, as on the platform.
//
// Opening refuses a name that is not a plain word ("A-Z a-z 0-9 _ - ."; not starting with
// "."), a folder that is not the user's own and private, and an existing file of that name
// that is not a FIFO owned by the user.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace bl {

class NamedEvent {
 public:
  // Creates (or opens) the event `name` in the user's runtime folder, making the folder when
  // it is missing.
  static Expected<NamedEvent> Open(std::wstring_view name);
  // The same in a given folder (which must exist and be private to the user).
  static Expected<NamedEvent> OpenIn(const std::filesystem::path& folder, std::wstring_view name);

  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  // Signals the event. Setting an event that is already signalled succeeds and changes nothing.
  Status Set();

  enum class WaitResult { Signalled, TimedOut, Failed };
  // Waits until the event is signalled (and resets it) or the timeout passes; a negative
  // timeout waits without end, a zero one only looks.
  WaitResult Wait(std::chrono::milliseconds timeout);

 private:
  explicit NamedEvent(int descriptor) : descriptor_(descriptor) {}

  int descriptor_ = -1;  // the FIFO, read-write, non-blocking
};

}  // namespace bl
