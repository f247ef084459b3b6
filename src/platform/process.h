// Starting programs, opening files and links, playing sounds, loading libraries.
//
// Programs start through posix_spawn with an argument vector, never through a shell, so no
// argument is ever interpreted. Paths are the engine's: a device path ("\Windows\x.exe") maps
// below the device root, a native path ("/opt/brightleaf\Brightleaf.exe", as the installation
// folder joined with "\name" gives) is taken with its backslashes read as separators. A path
// ending in ".exe" (any case) runs the file of the same name without that suffix: the
// companion program `Brightleaf.exe` is installed as `Brightleaf`.
//
// The spawner is injected (an interface), so the host's tests record what would start. The
// real one owns a reaper thread that collects every child it started as soon as it ends, so
// none is left a zombie.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace bl {

// A started program's process id, as the operating system numbers it.
using ProcessId = std::int32_t;

// One program to start: the file to run and its whole argument vector (argv[0] first).
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts the program without waiting for it; the process id, or the reason it did not start.
  virtual Expected<ProcessId> Spawn(const SpawnRequest& request) = 0;
};

// posix_spawn with the caller's environment and an empty signal mask; the child's standard
// input is /dev/null. Children are reaped by the spawner's own thread (it waits only for the
// children it started). Destruction stops that thread; children still running then are left
// to run on (the companion program outlives the item) and are reaped by the system when this
// process ends.
class PosixSpawner final : public Spawner {
 public:
  PosixSpawner();
  PosixSpawner(const PosixSpawner&) = delete;
  PosixSpawner& operator=(const PosixSpawner&) = delete;
  ~PosixSpawner() override;

  Expected<ProcessId> Spawn(const SpawnRequest& request) override;
  // The wait status (as waitpid gives it) of a child of this spawner once it has ended, waiting
  // up to `timeout`; nullopt when it is still running or is not ours.
  std::optional<int> WaitForExit(ProcessId pid, std::chrono::milliseconds timeout);
  // Children started and not yet reaped.
  std::size_t RunningCount() const;

 private:
  // The children, the descriptors that watch them and the reaper thread (process.cpp).
  struct Children;
  std::unique_ptr<Children> children_;
};

// A spawner that starts nothing and remembers every request, for tests. Thread-safe.
class RecordingSpawner final : public Spawner {
 public:
  Expected<ProcessId> Spawn(const SpawnRequest& request) override;
  std::vector<SpawnRequest> Requests() const;
  // Makes the next spawns fail with this reason (empty: succeed again).
  void FailWith(std::string reason);

 private:
  mutable std::mutex mutex_;
  std::vector<SpawnRequest> requests_;
  std::string failure_;
};

// What the process operations need: plain value, the caller keeps the spawner alive.
struct ProcessContext {
  Spawner* spawner = nullptr;  // not owned
  DeviceFiles files;           // maps device paths
  std::string searchPath;      // PATH: where xdg-open, paplay and aplay are looked for
};

// The host file a program path names: native or mapped, ".exe" dropped. nullopt when a device
// path leaves the device root or the path is empty.
std::optional<std::filesystem::path> ProgramFile(const DeviceFiles& files, std::wstring_view path);

// The executable file `name` in the first folder of the PATH-style list that has one; empty
// entries (the current folder) are skipped.
std::optional<std::filesystem::path> FindOnSearchPath(std::string_view name,
                                                      std::string_view searchPath);

// Starts the program at `path` (see ProgramFile) with these arguments after argv[0] (the
// program path). Does not wait. Fails with a reason; the engine ignores it.
Status StartProgram(const ProcessContext& context, std::wstring_view path,
                    std::span<const std::wstring> arguments);

// Opens a file, folder or link as the shell does: a ".exe" path starts that program, a link
// ("scheme:...") and any other path (mapped to a host path) go to `xdg-open` with argv
// {"xdg-open", target}. Fails when xdg-open is not on the search path.
Status ShellOpen(const ProcessContext& context, std::wstring_view target);

// Plays a sound file without waiting, through paplay, or aplay when only that is on the search
// path; without either (or without the file) nothing happens and the reason says why.
Status PlaySound(const ProcessContext& context, std::wstring_view path);

// A loaded library, unloaded on destruction. Move-only.
class Library {
 public:
  Library() = default;
  explicit Library(void* handle) : handle_(handle) {}
  Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* GetProcAddress(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// Whether a library's code goes with the last Library object that holds it, or stays until
// the process ends: libraries that leave exit handlers or threads behind (SDL and what it
// brings, TLS stacks) must not be unloaded before those run.
enum class LibraryUnload { WithObject, AtExit };

// Loads the library file at a native path (the home screen's host loads the item library this
// way); a plain file name is looked for on the system's library path. Fails with the loader's
// reason.
Expected<Library> LoadLibraryFile(const std::filesystem::path& file,
                                  LibraryUnload unload = LibraryUnload::WithObject);

// Loads "X.dll" (a plain file name, any case of ".dll") as X.so of the installation folder.
// Names with a folder part, or of another form, are refused: libraries come only from the
// installation folder.
Expected<Library> LoadLibrary(const std::filesystem::path& installDir, std::wstring_view name);

}  // namespace bl
