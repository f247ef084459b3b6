// Watching files for changes: inotify on Linux, so nothing is polled and a session whose
// files stay as they are stays idle.
//
// A file is watched through its folder, so that a file an editor replaces (writes a new one
// and renames it over the old) is seen as well as one written in place. Changes that arrive
// together (an editor's save, a copy of several files) are gathered for a short moment and
// reported as one batch.
//
// Threads: the watcher reads its events on a thread of its own, which calls onChange once for
// every batch; every member may be called from any other thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace bl {

class FileWatcher {
 public:
  // Watched files and folders at most; more are refused with a reason. Changes remembered
  // between two TakeChanges at most (further ones in the same folders are dropped).
  static constexpr std::size_t kMaxFiles = 1024;
  static constexpr std::size_t kMaxFolders = 256;
  static constexpr std::size_t kMaxChanges = 1024;

  // Starts the watcher's thread. onChange (called on that thread) should only wake whoever
  // takes the changes. Fails with a reason when inotify cannot be had.
  static Expected<std::unique_ptr<FileWatcher>> Start(std::function<void()> onChange);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Stops the thread; onChange is not called after this returns.
  ~FileWatcher();

  // Watches one file: written, replaced, made or removed. Watching it twice is no failure.
  Status WatchFile(const std::filesystem::path& file);
  // Watches every file directly in `folder` whose name ends in `extension` (compared
  // without regard to ASCII case), new ones included.
  Status WatchFolderFiles(const std::filesystem::path& folder, std::string_view extension);

  // The files changed since the last call, each once, in the order they first changed.
  std::vector<std::filesystem::path> TakeChanges();

  struct State;

 private:
  explicit FileWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace bl
