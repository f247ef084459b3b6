// Brightleaf: the panel's companion program, installed beside `brightleaf`.
//
//   Brightleaf UpdateBuffers [--device DIR]    started by the panel's refresh buttons
//   Brightleaf AppRunAfterWakeup | AppRunAfterSync    started by the registered events
//
// Either way it refreshes the downloaded data: it finds the panel's window through the shared
// block, tells it a refresh is under way (WM_ITEM_REFRESH_ON), runs the buffer update and
// tells it the refresh is over (WM_ITEM_REFRESH_OFF). Without a running panel it only runs
// the update.
//
// The device is --device DIR, else the one the panel that started it runs on
// ($BRIGHTLEAF_DEVICE), else the default device root. On a terminal it shows one line per
// source as it goes (type and name, bytes, HTTP status or error, time taken, and for weather
// sources the provider that served them); without one it
// prints only the sources that failed, on standard error. Exit status: 0 when every source
// was fetched or not yet due, 1 when any failed (or the device cannot be used), 2 for a bad
// command line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "online/online_state.h"
#include "platform/device_root.h"
#include "platform/ipc.h"
#include "platform/text.h"
#include "skin/engine_state.h"
#include "skin/interpreter.h"

namespace {
namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

constexpr const char* kUsage =
    "usage: Brightleaf UpdateBuffers [--device DIR] (or AppRunAfterWakeup, AppRunAfterSync)";
constexpr const char* kDeviceVariable = "BRIGHTLEAF_DEVICE";

// The refresh state stays up at least this long, so that the panel draws it even when the
// update itself takes no time: the panel renders on its own thread, and a refresh-off that
// came before that render read the state would hide the refresh altogether.
constexpr std::chrono::milliseconds kRefreshShown{1000};

// What starts the update: the panel's refresh button or one of the registered events.
constexpr std::string_view kStartReasons[] = {"UpdateBuffers", "AppRunAfterWakeup", "AppRunAfterSync"};

int Complain(int status, const std::string& message) {
  std::fprintf(stderr, "Brightleaf: %s\n", message.c_str());
  return status;
}

struct CommandLine {
  std::string reason;
  std::string device;  // empty: not given
};

bl::Expected<CommandLine> ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--device") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return bl::Failure{"--device needs a folder"};
      line.device = argv[++i];
    } else if (argument.starts_with("--device=")) {
      line.device = std::string(argument.substr(9));
      if (line.device.empty()) return bl::Failure{"--device needs a folder"};
    } else if (argument.starts_with("--")) {
      return bl::Failure{"unknown option " + std::string(argument)};
    } else if (line.reason.empty()) {
      bool known = false;
      for (std::string_view reason : kStartReasons) known = known || argument == reason;
      if (!known) return bl::Failure{"unknown command \"" + std::string(argument) + "\""};
      line.reason = std::string(argument);
    } else {
      return bl::Failure{"one command only"};
    }
  }
  if (line.reason.empty()) return bl::Failure{"no command given"};
  return line;
}

// The device root the update works on; it must exist already, with its registry.
bl::Expected<bl::DeviceRoot> OpenDevice(const CommandLine& line) {
  fs::path root;
  if (!line.device.empty()) {
    root = line.device;
  } else if (const char* inherited = std::getenv(kDeviceVariable); inherited && *inherited) {
    root = inherited;
  } else {
    bl::Expected<fs::path> path =
        bl::DefaultDeviceRootPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (!path) return bl::Failure{path.error()};
    root = *path;
  }
  std::error_code error;
  if (!fs::exists(root / bl::kRegistryFileName, error)) {
    return bl::Failure{"no device at " + root.string()};
  }
  return bl::OpenDeviceRoot(fs::absolute(root, error), bl::RootCreation::MustExist, {});
}

// One line per source: on the terminal every one, otherwise the failed ones.
class SourceLines final : public bl::UpdateObserver {
 public:
  explicit SourceLines(bool terminal) : terminal_(terminal) {}

  void SourceDone(const bl::SourceReport& report) override {
    const bool failed = report.outcome == bl::SourceOutcome::Failed || report.pagesFailed > 0;
    failures_ += failed ? 1 : 0;
    if (!terminal_ && !failed) return;
    std::string line = bl::WideToUtf8(report.type) + " " + bl::WideToUtf8(report.name) + ": ";
    switch (report.outcome) {
      case bl::SourceOutcome::NotDue: line += "not due"; break;
      case bl::SourceOutcome::Fetched:
        line += std::to_string(report.bytes) + " bytes, HTTP " + std::to_string(report.httpStatus);
        break;
      case bl::SourceOutcome::Failed:
        line += "failed";
        if (report.httpStatus != 0) line += ", HTTP " + std::to_string(report.httpStatus);
        if (!report.error.empty()) line += ", " + report.error;
        break;
    }
    if (report.pagesFetched + report.pagesFailed > 0) {
      line += ", pages " + std::to_string(report.pagesFetched) + " of " +
              std::to_string(report.pagesFetched + report.pagesFailed);
    }
    if (report.outcome != bl::SourceOutcome::NotDue) {
      line += ", " + std::to_string(report.elapsed.count()) + " ms";
    }
    if (!report.provider.empty()) line += ", provider " + bl::WideToUtf8(report.provider);
    std::fprintf(terminal_ ? stdout : stderr, "%s\n", line.c_str());
    std::fflush(terminal_ ? stdout : stderr);
  }

  int Failures() const { return failures_; }

 private:
  bool terminal_;
  int failures_ = 0;
};

// The buffer update: the engine's entry without a target, with permission to download.
// Returns the number of sources that failed.
int UpdateBuffers(const bl::DeviceRoot& device) {
  bl::EngineState state;
  state.files.root = device.root;
  state.config.registry = device.registry.get();
  SourceLines lines(::isatty(STDOUT_FILENO) == 1);
  state.online.observer = &lines;
  bl::RenderOrUpdate(state, nullptr, nullptr, 1, 0);
  state.online.observer = nullptr;
  return lines.Failures();
}

}  // namespace

int main(int argc, char** argv) {
  const bl::Expected<CommandLine> line = ParseCommandLine(argc, argv);
  if (!line) return Complain(kExitUsage, line.error() + "; " + kUsage);
  const bl::Expected<bl::DeviceRoot> device = OpenDevice(*line);
  if (!device) return Complain(kExitFailure, device.error());

  // The panel's window, through the shared block of the user's runtime folder.
  const fs::path runtime = bl::UserRuntimeFolder();
  const bool panel = bl::ReadSharedBlock(runtime).has_value() &&
                     bl::PostExternalMessage(runtime, bl::WM_ITEM_REFRESH_ON).has_value();
  const auto started = std::chrono::steady_clock::now();

  // The update.
  const int failures = UpdateBuffers(*device);

  // The refresh is over.
  if (panel) {
    std::this_thread::sleep_until(started + kRefreshShown);
    bl::PostExternalMessage(runtime, bl::WM_ITEM_REFRESH_OFF);
  }
  return failures == 0 ? 0 : kExitFailure;
}
