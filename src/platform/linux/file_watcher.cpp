#include "platform/file_watcher.h"
#include "platform/thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace bl {
namespace fs = std::filesystem;

namespace {

// What a folder's watch reports: a file written and closed, moved in (an editor's replace),
// removed or moved away.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

// After a first change the watcher waits this long for more that belong with it, but no
// longer than kLongestBatch in all, so that a steady stream of writes is still reported.
constexpr std::chrono::milliseconds kSettle{40};
constexpr std::chrono::milliseconds kLongestBatch{400};

bool EndsWithFolded(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// Closes a descriptor it owns.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

struct FileWatcher::State {
  // One watched folder: the names of its watched files and the extensions of its watched
  // kinds of file.
  struct Folder {
    fs::path path;
    std::set<std::string> names;
    std::vector<std::string> extensions;
  };

  std::function<void()> onChange;
  Descriptor inotify;
  Descriptor stop;  // an eventfd: readable once the watcher should end

  std::mutex mutex;  // guards what follows
  std::map<int, Folder> folders;  // by watch descriptor
  std::size_t files = 0;
  std::vector<fs::path> changes;
  std::set<fs::path> changed;

  std::thread thread;

  State(std::function<void()> change, int inotifyFd, int stopFd)
      : onChange(std::move(change)), inotify(inotifyFd), stop(stopFd) {}

  Expected<Folder*> AddFolder(const fs::path& folder) {
    if (folders.size() >= kMaxFolders) {
      return Failure{"more than " + std::to_string(kMaxFolders) + " folders to watch"};
    }
    const int watch = ::inotify_add_watch(inotify.Get(), folder.c_str(), kFolderEvents | IN_ONLYDIR);
    if (watch < 0) return Failure{"cannot watch " + folder.string() + ": " + std::strerror(errno)};
    Folder& entry = folders[watch];
    entry.path = folder;
    return &entry;
  }

  // Notes one event; true when it names a watched file.
  bool Note(const inotify_event& event) {
    if (event.len == 0) return false;
    const auto found = folders.find(event.wd);
    if (found == folders.end()) return false;
    const Folder& folder = found->second;
    const std::string name(event.name);
    const bool watched =
        folder.names.contains(name) ||
        std::any_of(folder.extensions.begin(), folder.extensions.end(),
                    [&name](const std::string& e) { return EndsWithFolded(name, e); });
    if (!watched) return false;
    const fs::path file = folder.path / name;
    if (changed.size() < kMaxChanges && changed.insert(file).second) changes.push_back(file);
    return true;
  }

  // Reads what inotify has; true when a watched file changed.
  bool ReadEvents() {
    alignas(inotify_event) std::array<char, 16384> buffer;
    bool any = false;
    for (;;) {
      const ssize_t got = ::read(inotify.Get(), buffer.data(), buffer.size());
      if (got <= 0) break;  // EAGAIN: read it all
      std::lock_guard lock(mutex);
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        if (at + size > got) break;
        const auto* whole = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event.mask & IN_IGNORED) {
          folders.erase(event.wd);
        } else if (Note(*whole)) {
          any = true;
        }
        at += size;
      }
    }
    return any;
  }

  // Waits for the inotify descriptor or the stop; returns 1 for events, 0 for a timeout, -1
  // for the stop (or a failure, which ends the watcher too).
  int Wait(int timeoutMs) {
    std::array<pollfd, 2> fds = {{{inotify.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}}};
    for (;;) {
      const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return -1;
      if (ready == 0) return 0;
      if ((fds[0].revents & POLLIN) != 0) return 1;
      return -1;  // an error on the inotify descriptor
    }
  }

  void Run() {
    for (;;) {
      if (Wait(-1) < 0) return;
      if (!ReadEvents()) continue;
      // More changes of the same save may follow at once: gather them into this batch.
      const auto end = std::chrono::steady_clock::now() + kLongestBatch;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int waited = Wait(static_cast<int>(std::min(left, kSettle).count()));
        if (waited < 0) return;
        if (waited == 0) break;
        ReadEvents();
      }
      onChange();
    }
  }
};

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Expected<std::unique_ptr<FileWatcher>> FileWatcher::Start(std::function<void()> onChange) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return Failure{std::string("cannot watch files: ") + std::strerror(errno)};
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    ::close(inotify);
    return Failure{std::string("cannot watch files: ") + std::strerror(errno)};
  }
  auto state = std::make_unique<State>(std::move(onChange), inotify, stop);
  state->thread = std::thread([s = state.get()] {
    SetCurrentThreadName("bl-files");
    s->Run();
  });
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::~FileWatcher() {
  const std::uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of an overflow, which one write never reaches.
  [[maybe_unused]] const ssize_t written = ::write(state_->stop.Get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

Status FileWatcher::WatchFile(const fs::path& file) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const std::string name = file.filename().string();
  if (name.empty()) return Failure{"cannot watch " + file.string() + ": not a file name"};
  std::lock_guard lock(state_->mutex);
  for (auto& [watch, entry] : state_->folders) {
    if (entry.path != folder) continue;
    if (entry.names.contains(name)) return {};
    if (state_->files >= kMaxFiles) {
      return Failure{"more than " + std::to_string(kMaxFiles) + " files to watch"};
    }
    entry.names.insert(name);
    ++state_->files;
    return {};
  }
  if (state_->files >= kMaxFiles) {
    return Failure{"more than " + std::to_string(kMaxFiles) + " files to watch"};
  }
  Expected<State::Folder*> added = state_->AddFolder(folder);
  if (!added) return Failure{added.error()};
  (*added)->names.insert(name);
  ++state_->files;
  return {};
}

Status FileWatcher::WatchFolderFiles(const fs::path& folder, std::string_view extension) {
  std::lock_guard lock(state_->mutex);
  State::Folder* entry = nullptr;
  for (auto& [watch, f] : state_->folders) {
    if (f.path == folder) entry = &f;
  }
  if (entry == nullptr) {
    Expected<State::Folder*> added = state_->AddFolder(folder);
    if (!added) return Failure{added.error()};
    entry = *added;
  }
  if (std::find(entry->extensions.begin(), entry->extensions.end(), extension) ==
      entry->extensions.end()) {
    entry->extensions.emplace_back(extension);
  }
  return {};
}

std::vector<fs::path> FileWatcher::TakeChanges() {
  std::lock_guard lock(state_->mutex);
  std::vector<fs::path> changes;
  changes.swap(state_->changes);
  state_->changed.clear();
  return changes;
}

}  // namespace bl
