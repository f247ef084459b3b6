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
// ($BRIGHTLEAF_DEVICE), else the default device root. Like the panel it reports nothing about
// the data; only a command line or a device it cannot use is an error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/device_root.h"
#include "platform/ipc.h"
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

// The buffer update: the engine's entry without a target, with permission to download.
void UpdateBuffers(const bl::DeviceRoot& device) {
  bl::EngineState state;
  state.files.root = device.root;
  state.config.registry = device.registry.get();
  bl::RenderOrUpdate(state, nullptr, nullptr, 1, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bl::Expected<CommandLine> line = ParseCommandLine(argc, argv);
  if (!line) return Complain(kExitUsage, line.error() + "; " + kUsage);
  const bl::Expected<bl::DeviceRoot> device = OpenDevice(*line);
  if (!device) return Complain(kExitFailure, device.error());

  // 1. The panel's window, through the shared block of the user's runtime folder.
  const fs::path runtime = bl::UserRuntimeFolder();
  const bool panel = bl::ReadSharedBlock(runtime).has_value() &&
                     bl::PostExternalMessage(runtime, bl::WM_ITEM_REFRESH_ON).has_value();
  const auto started = std::chrono::steady_clock::now();

  // 2. The update.
  UpdateBuffers(*device);

  // 3. The refresh is over.
  if (panel) {
    std::this_thread::sleep_until(started + kRefreshShown);
    bl::PostExternalMessage(runtime, bl::WM_ITEM_REFRESH_OFF);
  }
  return 0;
}
