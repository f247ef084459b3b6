// brightleaf: the command line of the panel.
//
// The first argument names the subcommand; the table below maps each name to the options it
// accepts and the function that runs it, so a new subcommand is one new entry.
#include <array>
#include <string>
#include <vector>

#include "command_line.h"
#include "panel_commands.h"
#include "reg_command.h"

namespace {

using bl::cli::OptionRule;
using bl::cli::ParsedArguments;

struct Subcommand {
  std::string_view name;
  std::span<const OptionRule> (*options)();
  int (*run)(const ParsedArguments& arguments);
};

constexpr std::array<Subcommand, 3> kSubcommands = {{
    {"today", &bl::cli::TodayOptions, &bl::cli::RunTodayCommand},
    {"render", &bl::cli::RenderOptions, &bl::cli::RunRenderCommand},
    {"reg", &bl::cli::RegOptions, &bl::cli::RunRegCommand},
}};

constexpr const char* kUsage = "usage: brightleaf today|render|reg ... [--device DIR]";

}  // namespace

int main(int argc, char** argv) {
  using namespace bl::cli;
  if (argc < 2) return Complain(kExitUsage, std::string("no command given; ") + kUsage);
  const std::string name = argv[1];
  const Subcommand* subcommand = nullptr;
  for (const Subcommand& s : kSubcommands) {
    if (s.name == name) subcommand = &s;
  }
  if (subcommand == nullptr) {
    return Complain(kExitUsage, "unknown command \"" + name + "\"; " + kUsage);
  }
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  bl::Expected<ParsedArguments> parsed = ParseArguments(arguments, subcommand->options());
  if (!parsed) return Complain(kExitUsage, parsed.error());
  return subcommand->run(*parsed);
}
