// Test support for the programs: a temporary folder per test with its own data home, runtime
// folder and home, and running `brightleaf` or `Brightleaf` as a process in it.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

#include "../common/temp_device.h"

extern char** environ;

namespace bl::testing {

namespace fs = std::filesystem;

inline const fs::path kInstallFolder = fs::path(BRIGHTLEAF_BINARY_DIR) / "bin";
inline const fs::path kBrightleaf = kInstallFolder / "brightleaf";
inline const fs::path kCompanion = kInstallFolder / "Brightleaf";
inline const fs::path kDemoFolder = fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo";
inline constexpr const char* kDemoTime = "2004-06-21T14:00:00";

struct Outcome {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadText(const fs::path& file) { return ReadFileBytes(file).value_or(""); }

// The text a trace line drew ("op":"text" records only); nullopt for other lines. Escaped
// quotes and backslashes are undone.
inline std::optional<std::string> DrawnText(const std::string& line) {
  if (!line.starts_with("{\"op\":\"text\"")) return std::nullopt;
  const std::string marker = "\"text\":\"";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string text;
  for (std::size_t i = at + marker.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    text += line[i];
  }
  return text;
}

inline mode_t FileMode(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
inline std::pair<int, int> PngSize(const fs::path& file) {
  const std::string bytes = ReadText(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  const auto word = [&](std::size_t at) {
    return (static_cast<std::uint8_t>(bytes[at]) << 24) | (static_cast<std::uint8_t>(bytes[at + 1]) << 16) |
           (static_cast<std::uint8_t>(bytes[at + 2]) << 8) | static_cast<std::uint8_t>(bytes[at + 3]);
  };
  return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

// Every file below a folder with its size and modification time, to show that nothing in it
// changed.
inline std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> FolderListing(
    const fs::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
    listing[fs::relative(entry.path(), folder).string()] = {size, entry.last_write_time()};
  }
  return listing;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kBrightleaf)) << "build the programs first: " << kBrightleaf;
    ASSERT_TRUE(temp_.Made()) << temp_.Error();
    fs::create_directory(Runtime());
    fs::permissions(Runtime(), fs::perms::owner_all);
  }

  fs::path DataHome() const { return folder_ / "xdg"; }
  fs::path Runtime() const { return folder_ / "run"; }
  // The default device root of the test's data home.
  fs::path DefaultDevice() const { return DataHome() / "brightleaf" / "device"; }

  // The environment a program runs with: the test's own data home, runtime folder and home,
  // Europe/Berlin, no display unless `display` is given, and `extra` ("NAME=value").
  std::vector<std::string> Environment(const std::string& display,
                                       const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> environment = extra;
    for (const std::string& entry : {
        "XDG_DATA_HOME=" + DataHome().string(), "XDG_RUNTIME_DIR=" + Runtime().string(),
        "HOME=" + folder_.string(), std::string("TZ=Europe/Berlin")}) {
      environment.push_back(entry);
    }
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      bool replaced = false;
      for (const char* name : {"XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "HOME=", "TZ=", "DISPLAY=",
                               "WAYLAND_DISPLAY=", "BRIGHTLEAF_DEVICE="}) {
        replaced = replaced || entry.starts_with(name);
      }
      for (const std::string& setting : extra) {
        replaced = replaced || entry.starts_with(setting.substr(0, setting.find('=') + 1));
      }
      if (!replaced) environment.emplace_back(entry);
    }
    return environment;
  }

  // Starts a program in the test's folder (its working folder), standard output and error
  // going to files there.
  pid_t Start(const fs::path& program, const std::vector<std::string>& arguments,
              const std::string& display = "", const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment = Environment(display, extra);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path out = folder_ / "stdout";
    const fs::path err = folder_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
    // The program gets the default handling of the stop signals and no blocked signals,
    // whatever the test runner inherited (a runner started in the background ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  // Waits for a started program and collects what it wrote.
  Outcome Finish(pid_t pid) {
    Outcome run;
    if (pid <= 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(folder_ / "stdout");
    run.err = ReadText(folder_ / "stderr");
    return run;
  }

  // Runs brightleaf with `work` as its working folder, its standard output and error going to
  // files there, after `prepare` has run in the child just before the program starts: for what
  // a spawn cannot do (resource limits, another user). A failing `prepare` ends the child with
  // 122. The status is the exit status, or minus the signal that ended the program.
  Outcome RunPrepared(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
                      const fs::path& work, const std::function<bool()>& prepare) {
    std::vector<std::string> environment = Environment("", extra);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(kBrightleaf.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = (work / "stdout").string();
    const std::string err = (work / "stderr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(work.c_str()) != 0) ::_exit(120);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(121);
      if (!prepare()) ::_exit(122);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(123);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
  }

  Outcome Run(const fs::path& program, const std::vector<std::string>& arguments) {
    return Finish(Start(program, arguments));
  }
  Outcome Brightleaf(const std::vector<std::string>& arguments) { return Run(kBrightleaf, arguments); }

  // Writes a file in the test's folder and returns its path.
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return folder_ / name;
  }
  fs::path At(const std::string& name) const { return folder_ / name; }

  TempDevice temp_{"app"};
  const fs::path folder_ = temp_.Root();
};

}  // namespace bl::testing
