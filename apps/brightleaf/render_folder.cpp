#include "render_folder.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace bl::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "brightleaf-render-";

// The process number in "brightleaf-render-<pid>-<anything>", or 0.
pid_t RenderNumber(std::string_view name) {
  if (!name.starts_with(kPrefix)) return 0;
  name.remove_prefix(kPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  const std::string_view digits = name.substr(0, dash);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stol(std::string(digits)));
}

// Removes the folders of dead renders (while the render itself goes on), then waits for SIGINT
// or SIGTERM; removes the folder, then ends the process as the signal would. A signal that
// comes during the sweep waits for it, blocked.
void SweepThenRemoveOnSignal(fs::path temporary, std::promise<void> swept, fs::path folder, sigset_t signals) {
  RemoveDeadRenderFolders(temporary);
  swept.set_value();
  int signal = 0;
  if (::sigwait(&signals, &signal) != 0) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  ::signal(signal, SIG_DFL);
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

int RemoveDeadRenderFolders(const fs::path& temporary) {
  // The temporary folder may hold thousands of entries: names are looked at as the system
  // lists them, and a path is made only for a render folder whose process is gone.
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(temporary.c_str()), &::closedir);
  if (!folder) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const pid_t pid = RenderNumber(entry->d_name);
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const fs::path path = temporary / entry->d_name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    if (fs::remove_all(path, ignored) > 0) ++removed;
  }
  return removed;
}

Expected<std::unique_ptr<RenderFolder>> RenderFolder::Make() {
  // The signals are blocked before the folder exists: one that comes meanwhile waits for the
  // thread that removes the folder, instead of ending the process and leaving the folder.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return Failure{"cannot block SIGINT and SIGTERM"};

  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) return Failure{"no temporary folder: " + error.message()};
  std::string pattern = (temporary / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Failure{"cannot make a folder in " + temporary.string()};
  std::unique_ptr<RenderFolder> folder(new RenderFolder(pattern));
  // The temporary folder may be large: the signal thread sweeps it before it starts waiting,
  // and the folder's end waits for the sweep, so that it is done when the render is.
  std::promise<void> swept;
  folder->swept_ = swept.get_future();
  try {
    std::thread(SweepThenRemoveOnSignal, temporary, std::move(swept), folder->Path(), signals).detach();
  } catch (const std::system_error& thrown) {
    folder->swept_ = {};  // no sweep to wait for
    return Failure{std::string("cannot watch for signals: ") + thrown.what()};
  }
  return folder;
}

RenderFolder::~RenderFolder() {
  if (swept_.valid()) swept_.wait();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace bl::cli
