/*
 * Turns a subcommand's words into positionals and options, then opens the device they name.
 * ParseArguments checks the words against the subcommand's table; OpenCommandDevice takes its
 * result, opens the named or default device root and imports changed settings files into its
 * registry. Failures travel back as one-line reasons in Expected. TemporaryFolder stands apart and
 * owns a folder on disk until it is destroyed.
 */
#include "command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace bl::cli {
namespace fs = std::filesystem;

namespace {

// The demo folder that seeds a new device: beside the program when installed together, else
// in the source tree the program was built from.
fs::path DemoFolder(const fs::path& programFolder) {
  std::error_code error;
  // For a program in /opt/x/bin this tries /opt/x/bin/skins/demo, then /opt/x/skins/demo; a failed
  // lookup counts as absent rather than throwing.
  for (const fs::path& candidate :
       {programFolder / "skins" / "demo", programFolder.parent_path() / "skins" / "demo"}) {
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo";
}

}  // namespace

fs::path ProgramFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fs::current_path(error);
  return self.parent_path();
}

std::optional<std::string> ParsedArguments::Value(std::string_view name) const {
  const auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

Expected<ParsedArguments> ParseArguments(std::span<const std::string> arguments,
                                         std::span<const OptionRule> accepted) {
  ParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // After "--" even a second "--" is a positional, which is why this test stands before the one
    // for "--".
    if (optionsEnded || !argument.starts_with("--")) {
      parsed.positionals.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    // In "--zoom=2" the equals sign is at 6, so the name is the 4 characters from 2.
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos
                                                                            : equals - 2);
    const auto rule = std::find_if(accepted.begin(), accepted.end(),
                                   [&name](const OptionRule& s) { return s.name == name; });
    if (rule == accepted.end()) return Failure{"unknown option --" + name};
    if (rule->argument == OptionArgument::None) {
      if (equals != std::string::npos) return Failure{"--" + name + " takes no value"};
      parsed.options[name] = "";
      continue;
    }
    if (equals != std::string::npos) {
      parsed.options[name] = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next word is taken as the value whatever it looks like, and ++i keeps the loop from
      // reading it again.
      parsed.options[name] = arguments[++i];
    } else {
      return Failure{"--" + name + " needs a value"};
    }
  }
  return parsed;
}

namespace {

Expected<DeviceRoot> OpenNamedDevice(const ParsedArguments& arguments) {
  const fs::path programFolder = ProgramFolder();
  const DeviceRootOptions options{DemoFolder(programFolder), programFolder};
  if (const std::optional<std::string> device = arguments.Value("device")) {
    if (device->empty()) return Failure{"--device needs a folder"};
    std::error_code error;
    const fs::path root = fs::absolute(*device, error);
    return OpenDeviceRoot(error ? fs::path(*device) : root, RootCreation::MustExist, options);
  }
  Expected<fs::path> root =
      DefaultDeviceRootPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!root) return Failure{root.error()};
  return OpenDefaultDeviceRoot(*root, options);
}

}  // namespace

void ReportRegImports(const RegImportOutcome& outcome) {
  for (const std::string& failure : outcome.failures) {
    Complain(0, "settings file not imported: " + failure);
  }
}

Expected<DeviceRoot> OpenCommandDevice(const ParsedArguments& arguments) {
  Expected<DeviceRoot> device = OpenNamedDevice(arguments);
  if (!device) return device;
  // A settings file edited since its last import takes effect now; one that does not parse is
  // named and left for the next start.
  ReportRegImports(ImportChangedRegFiles(device->root, *device->registry));
  // Failed imports are only printed; the device is returned open all the same.
  return device;
}

Expected<TemporaryFolder> TemporaryFolder::Make() {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "brightleaf-render-XXXXXX").string();
  // error is tested first, so mkdtemp is not called on a path that lacks its temporary folder; on
  // success it has written the real name over the X's in pattern.
  if (error || ::mkdtemp(pattern.data()) == nullptr) return Failure{"cannot make a temporary folder"};
  return TemporaryFolder(pattern);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // A moved-from object has an empty path and removes nothing; errors are dropped because a
  // destructor must not throw.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

int Complain(int status, std::string_view message) {
  // A string_view need not end in a null, so the length is passed as the precision.
  std::fprintf(stderr, "brightleaf: %.*s\n", static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace bl::cli
