// brightleaf: the command line of the panel.
//
// The first argument names the subcommand; the table below maps each name to the options it
// accepts and the function that runs it, so a new subcommand is one new entry.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "help.h"
#include "panel_commands.h"
#include "reg_command.h"
#include "sheet_command.h"

namespace {

using bl::cli::OptionRule;
using bl::cli::ParsedArguments;

struct Subcommand {
  std::string_view name;
  std::span<const OptionRule> (*options)();
  int (*run)(const ParsedArguments& arguments);
};

constexpr std::array<Subcommand, 5> kSubcommands = {{
    {"today", &bl::cli::TodayOptions, &bl::cli::RunTodayCommand},
    {"render", &bl::cli::RenderOptions, &bl::cli::RunRenderCommand},
    {"check", &bl::cli::CheckOptions, &bl::cli::RunCheckCommand},
    {"sheet", &bl::cli::SheetOptions, &bl::cli::RunSheetCommand},
    {"reg", &bl::cli::RegOptions, &bl::cli::RunRegCommand},
}};

constexpr const char* kUsage =
    "usage: brightleaf today|render|check|sheet|reg ... [--device DIR]; brightleaf --help tells more";

int PrintUsage(std::string_view usage) {
  const bool written = std::fwrite(usage.data(), 1, usage.size(), stdout) == usage.size();
  return std::fflush(stdout) == 0 && written ? 0 : bl::cli::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bl::cli;
  if (argc < 2) return Complain(kExitUsage, std::string("no command given; ") + kUsage);
  const std::string name = argv[1];
  if (name == "help" || IsHelpArgument(name)) {
    if (name == "help" && argc > 2) {
      const std::optional<std::string_view> usage = SubcommandUsage(argv[2]);
      if (!usage) return Complain(kExitUsage, "no command \"" + std::string(argv[2]) + "\"; " + kUsage);
      return PrintUsage(*usage);
    }
    return PrintUsage(ProgramUsage());
  }
  const Subcommand* subcommand = nullptr;
  for (const Subcommand& s : kSubcommands) {
    if (s.name == name) subcommand = &s;
  }
  if (subcommand == nullptr) {
    return Complain(kExitUsage, "unknown command \"" + name + "\"; " + kUsage);
  }
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  // "--help" among the options asks for the usage, whatever else was typed ("--" ends options).
  const auto optionsEnd = std::find(arguments.begin(), arguments.end(), "--");
  if (std::any_of(arguments.begin(), optionsEnd, [](const std::string& a) { return IsHelpArgument(a); })) {
    return PrintUsage(*SubcommandUsage(name));
  }
  bl::Expected<ParsedArguments> parsed = ParseArguments(arguments, subcommand->options());
  if (!parsed) return Complain(kExitUsage, parsed.error());
  return subcommand->run(*parsed);
}
