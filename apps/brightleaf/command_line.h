// The command line's shared pieces: option parsing and opening the device.
//
// Every subcommand declares the options it takes in a table; options ("--name", "--name VALUE"
// or "--name=VALUE") may stand anywhere among the arguments, "--" ends them, and everything
// else is a positional argument ("-5" included, so negative numbers need no quoting).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_root.h"
#include "platform/result.h"

namespace bl::cli {

// Exit statuses: 2 for what the user typed wrong, 1 for an operation that failed.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFailure = 1;

enum class OptionArgument { None, Required };

struct OptionRule {
  std::string_view name;  // without the leading "--"
  OptionArgument argument = OptionArgument::None;
};

// The options every subcommand takes.
inline constexpr OptionRule kDeviceOption{"device", OptionArgument::Required};

struct ParsedArguments {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""

  bool Has(std::string_view name) const { return options.find(name) != options.end(); }
  std::optional<std::string> Value(std::string_view name) const;
};

// Parses arguments against the options a subcommand accepts; the reason of a failure is one
// line ("unknown option --foo", "--device needs a value"). A repeated option keeps its last
// value.
Expected<ParsedArguments> ParseArguments(std::span<const std::string> arguments,
                                         std::span<const OptionRule> accepted);

// Opens the device a command works on: --device DIR (which must exist), or the default
// device root, made from the demo folder on first use. Then imports the root's settings
// files that changed since their last import.
Expected<DeviceRoot> OpenCommandDevice(const ParsedArguments& arguments);

// Prints one line on standard error for each settings file that could not be imported.
void ReportRegImports(const RegImportOutcome& outcome);

// The folder of the running program: it holds the program files, so it is the device's
// installation folder.
std::filesystem::path ProgramFolder();

// A private folder (mode 0700, under the system's temporary folder), removed with all it
// holds when the object goes: a render's shared block lives there, so that a preview never
// takes the place of a running panel's window.
class TemporaryFolder {
 public:
  static Expected<TemporaryFolder> Make();
  TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();
  const std::filesystem::path& Path() const { return path_; }

 private:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Prints "brightleaf: message" on standard error and returns `status`.
int Complain(int status, std::string_view message);

}  // namespace bl::cli
