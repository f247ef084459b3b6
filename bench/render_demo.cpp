// Whole-process figures of the command line on the demo device:
//   BM_RenderDemoProcess    `brightleaf render` from start to exit (goal: median at most 100 ms)
//   BM_RenderGreyDemoProcess  the same with --grey 1 (goal: at most 1 ms more than the above)
//   BM_SheetDemoProcess     `brightleaf sheet` of 24 frames, one an hour, on 4 threads (goal: under
//                           1 s of wall time)
//   BM_RegGetProcess        `brightleaf reg get` of one value from start to exit
//   BM_WindowIdleCpu        the CPU `brightleaf today --window` uses while idle, over 60 s
//                           (goal: at most 1 % of one core); needs an X display, e.g.
//                           xvfb-run -a build/bench/bench_render_demo
//   BM_WindowIdleResident   the resident memory of an idle `today --window` session, 5 s after
//                           it started (goal: at most 15 MB); needs an X display too
// Both run on a default device made once in a temporary data home.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/common/temp_device.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

const fs::path kProgram = fs::path(BRIGHTLEAF_INSTALL_FOLDER) / "brightleaf";
constexpr const char* kTime = "2004-06-21T14:00:00";
constexpr std::chrono::seconds kIdleSpan{60};

// A temporary data home and runtime folder, removed at the end.
class Workspace {
 public:
  Workspace() {
    if (!temp_.Made()) std::abort();
    fs::create_directory(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all);
  }
  const fs::path& Folder() const { return folder_; }

  // Starts the program with the workspace's environment; output goes to /dev/null.
  pid_t Start(const std::vector<std::string>& arguments) const {
    std::vector<std::string> environment = {"XDG_DATA_HOME=" + (folder_ / "xdg").string(),
                                            "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                            "TZ=Europe/Berlin"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
          !entry.starts_with("TZ=")) {
        environment.emplace_back(entry);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(kProgram.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  int Run(const std::vector<std::string>& arguments) const {
    const pid_t pid = Start(arguments);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bl::testing::TempDevice temp_{"bench"};
  const fs::path folder_ = temp_.Root();
};

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the parenthesised command name: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_RenderDemoProcess(benchmark::State& state) {
  const Workspace workspace;
  const std::string out = (workspace.Folder() / "panel.png").string();
  const std::vector<std::string> arguments = {"render", "--time", kTime, "--out", out};
  // The first run makes the default device; it is not counted.
  if (workspace.Run(arguments) != 0) {
    state.SkipWithError("brightleaf render failed");
    return;
  }
  for (auto _ : state) {
    if (workspace.Run(arguments) != 0) {
      state.SkipWithError("brightleaf render failed");
      return;
    }
  }
}
BENCHMARK(BM_RenderDemoProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

// Runs the program with `arguments` once to make the device, then once per iteration.
void RunProcessBenchmark(benchmark::State& state, const std::vector<std::string>& extra) {
  const Workspace workspace;
  std::vector<std::string> arguments = extra;
  arguments.push_back("--out");
  arguments.push_back((workspace.Folder() / "out.png").string());
  if (workspace.Run(arguments) != 0) {
    state.SkipWithError("brightleaf failed");
    return;
  }
  for (auto _ : state) {
    if (workspace.Run(arguments) != 0) {
      state.SkipWithError("brightleaf failed");
      return;
    }
  }
}

void BM_RenderGreyDemoProcess(benchmark::State& state) {
  RunProcessBenchmark(state, {"render", "--time", kTime, "--grey", "1"});
}
BENCHMARK(BM_RenderGreyDemoProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

void BM_SheetDemoProcess(benchmark::State& state) {
  RunProcessBenchmark(state, {"sheet", "--from", "2004-06-21T00:00:00", "--to", "2004-06-21T23:00:00",
                              "--step", "1h", "--jobs", "4"});
}
BENCHMARK(BM_SheetDemoProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_RegGetProcess(benchmark::State& state) {
  const Workspace workspace;
  const std::vector<std::string> arguments = {"reg", "get", "HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf",
                                              "BasePath"};
  // The first run makes the default device; it is not counted.
  if (workspace.Run(arguments) != 0) {
    state.SkipWithError("brightleaf reg get failed");
    return;
  }
  for (auto _ : state) {
    if (workspace.Run(arguments) != 0) {
      state.SkipWithError("brightleaf reg get failed");
      return;
    }
  }
}
BENCHMARK(BM_RegGetProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

// The resident set of a process in kilobytes (VmRSS), 0 when it cannot be read.
long ResidentKilobytes(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_WindowIdleResident(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("no X display; run under xvfb-run");
    return;
  }
  const Workspace workspace;
  for (auto _ : state) {
    const pid_t pid = workspace.Start({"today", "--window"});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long resident = ResidentKilobytes(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.counters["resident_MB"] = static_cast<double>(resident) / 1024.0;
    state.SetIterationTime(5.0);
  }
}
BENCHMARK(BM_WindowIdleResident)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3);

void BM_WindowIdleCpu(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    state.SkipWithError("no X display; run under xvfb-run");
    return;
  }
  const Workspace workspace;
  const fs::path block = workspace.Folder() / "run" / "brightleaf" / "BrightleafSharedMemory";
  for (auto _ : state) {
    const pid_t pid = workspace.Start({"today", "--window", "--time", kTime});
    // Running once its item has published its window; then the first renders settle.
    for (int i = 0; i < 300 && !fs::exists(block); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(kIdleSpan);
    const double used = CpuSeconds(pid) - before;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    state.counters["cpu_percent_of_one_core"] = 100.0 * used / static_cast<double>(kIdleSpan.count());
    state.counters["cpu_seconds"] = used;
    state.SetIterationTime(static_cast<double>(kIdleSpan.count()));
  }
}
BENCHMARK(BM_WindowIdleCpu)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
