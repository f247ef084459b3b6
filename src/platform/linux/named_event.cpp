// Named events as FIFOs in the user's runtime folder; see named_event.h.
//
// Opening a FIFO for reading and writing at once never blocks and keeps its buffer alive
// while the descriptor is open (Linux behaviour; POSIX leaves O_RDWR on a FIFO open).
#include "platform/named_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ipc.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr std::size_t kMaxNameLength = 200;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A plain word, so the name can only ever be one file of the folder.
bool IsPlainEventName(std::wstring_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.front() == L'.') return false;
  for (wchar_t c : name) {
    const bool plain = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                       (c >= L'0' && c <= L'9') || c == L'_' || c == L'-' || c == L'.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

Expected<NamedEvent> NamedEvent::Open(std::wstring_view name) {
  const std::filesystem::path folder =
      UserRuntimeFolder();
  if (Status ready = PrepareRuntimeFolder(folder, FolderCreation::CreateIfMissing); !ready) {
    return Failure{ready.error()};
  }
  return OpenIn(folder, name);
}

Expected<NamedEvent> NamedEvent::OpenIn(const std::filesystem::path& folder,
                                        std::wstring_view name) {
  if (!IsPlainEventName(name)) return Failure{"not an event name: \"" + WideToUtf8(name) + "\""};
  if (Status ready = PrepareRuntimeFolder(folder, FolderCreation::MustExist); !ready) {
    return Failure{ready.error()};
  }
  const std::filesystem::path path = folder / ("event." + WideToUtf8(name));

  // Make the FIFO unless it exists, then open what is there without following a link.
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    return Failure{ErrnoText("cannot make " + path.string())};
  }
  const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return Failure{ErrnoText("cannot open " + path.string())};
  NamedEvent event(descriptor);

  // Only the user's own FIFO is an event.
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return Failure{ErrnoText(path.string())};
  if (!S_ISFIFO(info.st_mode)) return Failure{path.string() + ": not a named event"};
  if (info.st_uid != ::geteuid()) return Failure{path.string() + ": not owned by this user"};
  return event;
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept : descriptor_(other.descriptor_) {
  other.descriptor_ = -1;
}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

NamedEvent::~NamedEvent() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Status NamedEvent::Set() {
  if (descriptor_ < 0) return Failure{"event not open"};
  const char signal = 1;
  for (;;) {
    if (::write(descriptor_, &signal, 1) == 1) return {};
    if (errno == EINTR) continue;
    // A full buffer holds unread signals already: the event is signalled.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return Failure{ErrnoText("cannot set the event")};
  }
}

NamedEvent::WaitResult NamedEvent::Wait(std::chrono::milliseconds timeout) {
  if (descriptor_ < 0) return WaitResult::Failed;
  using Clock = std::chrono::steady_clock;
  const bool endless = timeout.count() < 0;
  const Clock::time_point deadline = Clock::now() + (endless ? Clock::duration::zero() : timeout);
  for (;;) {
    int wait = -1;
    if (!endless) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(
          std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 1'000'000'000)));
    }
    pollfd entry{descriptor_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (ready > 0) {
      // Drain every pending signal; another waiter may have taken them first.
      std::array<char, 256> drained;
      bool took = false;
      for (;;) {
        const ssize_t count = ::read(descriptor_, drained.data(), drained.size());
        if (count > 0) {
          took = true;
          continue;
        }
        if (count < 0 && errno == EINTR) continue;
        break;
      }
      if (took) return WaitResult::Signalled;
    }
    if (!endless && Clock::now() >= deadline) return WaitResult::TimedOut;
  }
}

}  // namespace bl
