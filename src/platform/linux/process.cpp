/*
 * Starts child processes with posix_spawn, collects their exit statuses on one background thread,
 * turns engine paths into host files, and loads shared objects with dlopen. StartProgram,
 * ShellOpen and PlaySound resolve a path, build an argument list and hand it to the spawner in the
 * ProcessContext, reporting success once the child has started. PosixSpawner::Spawn records each
 * child in a map that the reaper thread watches. When the child ends, the reaper moves its pid to
 * a short list of statuses, where WaitForExit looks it up.
 */
#include "platform/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <map>
#include <system_error>
#include <thread>

#include "platform/text.h"
#include "platform/thread.h"

extern char** environ;

namespace bl {
namespace fs = std::filesystem;

namespace {

// Statuses nobody asks for would otherwise pile up: when the 65th child is recorded, the oldest
// entry goes.
constexpr std::size_t kFinishedKept = 64;
constexpr int kPollMilliseconds = 100;  // for children the kernel gives no pidfd for

bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
  // Keeps the subtraction below from wrapping around when the text is shorter than the suffix.
  if (text.size() < suffix.size()) return false;
  const std::wstring_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](wchar_t a, wchar_t b) {
    return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
  });
}

// A host path for a path of the engine: native paths with "\" read as "/", device paths mapped
// below the device root.
std::optional<fs::path> HostPath(const DeviceFiles& files, std::wstring_view path) {
  if (path.empty()) return std::nullopt;
  if (path.front() == L'/') {
    std::wstring native(path);
    std::replace(native.begin(), native.end(), L'\\', L'/');
    // Normalised as text, without looking at the disk: "/opt/a\..\b" becomes "/opt/b", even if "a"
    // is a symbolic link to elsewhere.
    return fs::path(WideToUtf8(native)).lexically_normal();
  }
  return files.MapPath(path);
}

// "scheme:..." as links are written (a letter, then letters, digits, "+", "-" or "."; two
// characters at least, so that nothing like a drive letter counts).
bool IsLink(std::wstring_view target) {
  const std::size_t colon = target.find(L':');
  if (colon == std::wstring_view::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const wchar_t c = target[i];
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    const bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
    // Digits and signs count only after the first character: "h2:x" is a link, "3d:x" is not. A
    // native path such as "/a:b" fails at its leading slash.
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

// Gives -1 both when the headers lack the call number and when the kernel refuses the call, so
// Spawn has one fallback for either: the reaper polls that child.
long PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return ::syscall(SYS_pidfd_open, pid, 0);
#else
  (void)pid;
  return -1;
#endif
}

// The spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    // The init call stands before "&& ok_" so that it runs even after the first one failed; the
    // destructor destroys both objects in any case.
    ok_ = ::posix_spawnattr_init(&attributes_) == 0 && ok_;
    if (!ok_) return;
    // Standard input from /dev/null; a clean signal state whatever the caller's threads block.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set take effect only with their flags in setflags. Just descriptor
    // 0 is redirected, so the child shares this process's standard output and error.
    ok_ = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

// ---- The real spawner ------------------------------------------------------------------

static_assert(sizeof(pid_t) == sizeof(ProcessId), "process ids fit ProcessId");

// State shared by the spawning threads, the waiting threads and the reaper. The mutex guards
// running, finished and stopping; wakeFd is set in the constructor and closed only after the
// reaper is joined, so it is written and polled without the lock.
struct PosixSpawner::Children {
  // The reaper: waits on the pidfds of the running children (and the wake eventfd), collects
  // each child that ended, and records its status.
  void Reap();
  // Starts the reaper unless it runs already; false when it cannot run. It starts with the
  // first child, so that a session that starts no program (most renders) has no thread for it.
  bool StartReaper();

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<pid_t, int> running;  // pid → pidfd (-1 when the kernel has none: polled)
  std::vector<std::pair<pid_t, int>> finished;  // pid and wait status, the most recent ones
  bool stopping = false;
  int wakeFd = -1;  // an eventfd: a new child or the stop request
  std::thread reaper;
};

PosixSpawner::PosixSpawner() : children_(std::make_unique<Children>()) {
  // A failure here is not reported at once: StartReaper sees the negative descriptor and the first
  // Spawn fails.
  children_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

bool PosixSpawner::Children::StartReaper() {
  std::lock_guard lock(mutex);
  // Checked and assigned under one lock, so two threads making the first Spawn together cannot
  // both create a thread; assigning over a joinable std::thread ends the process.
  if (reaper.joinable()) return true;
  if (wakeFd < 0) return false;
  try {
    reaper = std::thread([this] {
      SetCurrentThreadName("bl-reaper");
      Reap();
    });
  } catch (const std::system_error&) {
    // The thread member stays unjoinable, so the next Spawn tries again.
    return false;
  }
  return true;
}

// The flag is set before the eventfd is written, so the woken reaper finds it on its next pass and
// returns. Children still running are neither killed nor waited for.
PosixSpawner::~PosixSpawner() {
  Children& c = *children_;
  {
    std::lock_guard lock(c.mutex);
    c.stopping = true;
  }
  if (c.reaper.joinable()) {
    const std::uint64_t one = 1;
    if (::write(c.wakeFd, &one, sizeof one) < 0) {
      // A full eventfd already wakes the reaper.
    }
    c.reaper.join();
  }
  // Only after the join, since the reaper may be polling these descriptors until then.
  for (auto& [pid, pidfd] : c.running) {
    if (pidfd >= 0) ::close(pidfd);
  }
  if (c.wakeFd >= 0) ::close(c.wakeFd);
}

Expected<ProcessId> PosixSpawner::Spawn(const SpawnRequest& request) {
  Children& c = *children_;
  // Without a reaper nothing may be started: no child may be left unreaped.
  if (!c.StartReaper()) return Failure{"cannot start programs: no reaper thread"};
  if (request.program.empty() || request.arguments.empty()) {
    return Failure{"nothing to start"};
  }
  std::vector<char*> argv;
  for (const std::string& argument : request.arguments) {
    // posix_spawn wants char* but does not change the strings. The pointers borrow from the
    // request, which outlives the call.
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.ok()) return Failure{"cannot prepare the spawn of " + request.program.string()};
  pid_t pid = 0;
  // The program is taken as a path, with no search of PATH. The error is the return value, not
  // errno, hence strerror(error) below.
  const int error = ::posix_spawn(&pid, request.program.c_str(), setup.actions(),
                                  setup.attributes(), argv.data(), environ);
  if (error != 0) return Failure{request.program.string() + ": " + std::strerror(error)};

  // Until reaped, the child is at least a zombie, so its pidfd can be had even when it has
  // ended already. A pidfd is always close-on-exec.
  const long pidfd = PidfdOpen(pid);
  {
    std::lock_guard lock(c.mutex);
    // The reaper waits only for pids in this map, so it cannot collect the child before this line,
    // however early the child ends.
    c.running[pid] = pidfd >= 0 ? static_cast<int>(pidfd) : -1;
  }
  const std::uint64_t one = 1;
  // Written after the map entry: the other way round, the reaper could use up the wake-up, take a
  // list without this child and sleep with no timeout.
  if (::write(c.wakeFd, &one, sizeof one) < 0) {
    // Already signalled.
  }
  return pid;
}

void PosixSpawner::Children::Reap() {
  for (;;) {
    std::vector<pollfd> watched{pollfd{wakeFd, POLLIN, 0}};
    std::vector<pid_t> pids;
    bool polling = false;
    {
      // The list is copied so that poll blocks without the mutex. The copied pidfds stay open
      // meanwhile, because only this thread closes them while it runs.
      std::lock_guard lock(mutex);
      if (stopping) return;
      for (const auto& [pid, pidfd] : running) {
        pids.push_back(pid);
        if (pidfd >= 0) {
          watched.push_back(pollfd{pidfd, POLLIN, 0});
        } else {
          polling = true;
        }
      }
    }
    // With a pidfd for each child the wait has no limit; a single child without one makes it 100
    // ms for this round. After EINTR the pass simply goes on, as nothing below blocks.
    if (::poll(watched.data(), watched.size(), polling ? kPollMilliseconds : -1) < 0 &&
        errno != EINTR) {
      return;
    }
    std::uint64_t drained = 0;
    // One read resets the counter, so two spawns in quick succession may cost one wake-up; the
    // next list holds both children. A write after this read makes the next poll return at once.
    if (::read(wakeFd, &drained, sizeof drained) < 0) {
      // Nothing to drain (the eventfd is non-blocking).
    }

    for (pid_t pid : pids) {
      int status = 0;
      // Asks for each known pid rather than for -1, which would also take the statuses of children
      // started elsewhere in the process. All are tried, since those without a pidfd show nothing
      // in the poll results.
      const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
      if (reaped == 0 || (reaped < 0 && errno == EINTR)) continue;
      std::lock_guard lock(mutex);
      auto it = running.find(pid);
      if (it == running.end()) continue;
      if (it->second >= 0) ::close(it->second);
      running.erase(it);
      // On another waitpid error, such as ECHILD, the child leaves the map without a status, so
      // its waiters wake and get nullopt instead of waiting out their time.
      if (reaped == pid) {
        if (finished.size() == kFinishedKept) finished.erase(finished.begin());
        finished.emplace_back(pid, status);
      }
      changed.notify_all();
    }
  }
}

// Returns the status as waitpid gave it, to be read with WIFEXITED and its kin: exit code 3
// arrives as 768. The result is nullopt if the child still runs at the timeout, or if its status
// is unknown or already dropped.
std::optional<int> PosixSpawner::WaitForExit(ProcessId pid, std::chrono::milliseconds timeout) {
  Children& c = *children_;
  std::unique_lock lock(c.mutex);
  auto find = [&]() -> std::optional<int> {
    for (const auto& [ended, status] : c.finished) {
      if (ended == pid) return status;
    }
    return std::nullopt;
  };
  // The mutex is released while waiting. The condition is checked again at each wake-up, because
  // the reaper notifies for any child; a pid not in the map returns at once.
  c.changed.wait_for(lock, timeout, [&] { return c.running.count(pid) == 0; });
  return find();
}

std::size_t PosixSpawner::RunningCount() const {
  std::lock_guard lock(children_->mutex);
  return children_->running.size();
}

// ---- The recording spawner -------------------------------------------------------------

Expected<ProcessId> RecordingSpawner::Spawn(const SpawnRequest& request) {
  std::lock_guard lock(mutex_);
  // A refused request is not recorded.
  if (!failure_.empty()) return Failure{failure_};
  requests_.push_back(request);
  // The request is already in the list, so the first id is 10001.
  return static_cast<ProcessId>(10000 + requests_.size());
}

std::vector<SpawnRequest> RecordingSpawner::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// An empty reason makes Spawn succeed again.
void RecordingSpawner::FailWith(std::string reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
}

// ---- Paths -----------------------------------------------------------------------------

std::optional<fs::path> ProgramFile(const DeviceFiles& files, std::wstring_view path) {
  // "/opt/Clock.EXE" names the host file "/opt/Clock". A bare ".exe" leaves an empty path, which
  // HostPath refuses.
  if (EndsWithNoCase(path, L".exe")) path.remove_suffix(4);
  return HostPath(files, path);
}

std::optional<fs::path> FindOnSearchPath(std::string_view name, std::string_view searchPath) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // For "/bin::/usr/bin" the entries start at 0, 5 and 6; the last ends at 14, so start becomes 15
  // and the loop ends. The empty entry at 5 is skipped, not read as the current folder.
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view folder = searchPath.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / name;
      struct stat info {};
      // The regular-file test is needed because X_OK also holds for folders that may be entered.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

// ---- Starting things -------------------------------------------------------------------

Status StartProgram(const ProcessContext& context, std::wstring_view path,
                    std::span<const std::wstring> arguments) {
  if (context.spawner == nullptr) return Failure{"no spawner"};
  const std::optional<fs::path> program = ProgramFile(context.files, path);
  if (!program) return Failure{"not a program path: " + WideToUtf8(path)};
  // The first argument is the program's own path, as argv[0]. No shell is involved, so spaces and
  // quotes in the others reach the program unchanged.
  SpawnRequest request{*program, {program->string()}};
  for (const std::wstring& argument : arguments) request.arguments.push_back(WideToUtf8(argument));
  Expected<ProcessId> started = context.spawner->Spawn(request);
  if (!started) return Failure{started.error()};
  return {};
}

Status ShellOpen(const ProcessContext& context, std::wstring_view target) {
  if (context.spawner == nullptr) return Failure{"no spawner"};
  if (target.empty()) return Failure{"nothing to open"};
  std::string opened;
  // Tested before the ".exe" ending, so a link that ends in ".exe" goes to xdg-open and is not
  // started as a program.
  if (IsLink(target)) {
    opened = WideToUtf8(target);
  } else if (EndsWithNoCase(target, L".exe")) {
    return StartProgram(context, target, {});
  } else {
    const std::optional<fs::path> file = HostPath(context.files, target);
    if (!file) return Failure{"not a path: " + WideToUtf8(target)};
    opened = file->string();
  }
  const std::optional<fs::path> opener = FindOnSearchPath("xdg-open", context.searchPath);
  if (!opener) return Failure{"xdg-open is not on the search path"};
  Expected<ProcessId> started = context.spawner->Spawn(SpawnRequest{*opener, {"xdg-open", opened}});
  if (!started) return Failure{started.error()};
  return {};
}

Status PlaySound(const ProcessContext& context, std::wstring_view path) {
  if (context.spawner == nullptr) return Failure{"no spawner"};
  const std::optional<fs::path> file = HostPath(context.files, path);
  std::error_code error;
  // With the error_code overload, a file that cannot be examined counts as missing instead of
  // throwing.
  if (!file || !fs::is_regular_file(*file, error)) {
    return Failure{"no sound file " + WideToUtf8(path)};
  }
  SpawnRequest request;
  if (std::optional<fs::path> paplay = FindOnSearchPath("paplay", context.searchPath)) {
    request = SpawnRequest{*paplay, {"paplay", file->string()}};
  } else if (std::optional<fs::path> aplay = FindOnSearchPath("aplay", context.searchPath)) {
    request = SpawnRequest{*aplay, {"aplay", "-q", file->string()}};
  } else {
    return Failure{"no sound player (paplay or aplay) on the search path"};
  }
  Expected<ProcessId> started = context.spawner->Spawn(request);
  if (!started) return Failure{started.error()};
  return {};
}

// ---- Libraries -------------------------------------------------------------------------

Library& Library::operator=(Library&& other) noexcept {
  // Without this test, assigning a library to itself would close its handle and then clear it.
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = other.handle_;
    // Leaves one owner, so that the handle is closed once.
    other.handle_ = nullptr;
  }
  return *this;
}

Library::~Library() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* Library::GetProcAddress(const char* name) const {
  // A null handle must not reach dlsym, where glibc reads it as RTLD_DEFAULT and searches the
  // whole process.
  return handle_ == nullptr || name == nullptr ? nullptr : ::dlsym(handle_, name);
}

Expected<Library> LoadLibrary(const fs::path& installDir, std::wstring_view name) {
  const bool plain = name.find(L'/') == std::wstring_view::npos &&
                     name.find(L'\\') == std::wstring_view::npos;
  // A name with a separator could leave installDir. Size 4 is ".dll" alone, which has no stem.
  if (!plain || !EndsWithNoCase(name, L".dll") || name.size() == 4) {
    return Failure{"not a library name: " + WideToUtf8(name)};
  }
  const std::wstring_view stem = name.substr(0, name.size() - 4);
  if (stem == L"." || stem == L"..") return Failure{"not a library name: " + WideToUtf8(name)};
  // "Clock.DLL" loads "Clock.so": the ending matches in any case, but the stem keeps its own,
  // which matters on case-sensitive file systems.
  return LoadLibraryFile(installDir / (WideToUtf8(stem) + ".so"));
}

Expected<Library> LoadLibraryFile(const fs::path& file, LibraryUnload unload) {
  ::dlerror();
  // With RTLD_NODELETE the code stays mapped after Library calls dlclose, so pointers into it
  // remain valid.
  const int keep = unload == LibraryUnload::AtExit ? RTLD_NODELETE : 0;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's symbols from those loaded later.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Failure{reason != nullptr ? std::string(reason) : "cannot load " + file.string()};
  }
  return Library(handle);
}

}  // namespace bl
