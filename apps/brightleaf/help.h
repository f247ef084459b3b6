// The usage texts of `brightleaf --help` and `brightleaf SUBCOMMAND --help`.
#pragma once

#include <optional>
#include <string_view>

namespace bl::cli {

// The program's usage: every subcommand in one line each, the exit statuses.
std::string_view ProgramUsage();

// A subcommand's usage: its options, script lines where it runs scripts, its exit statuses.
// nullopt for a name that is no subcommand.
std::optional<std::string_view> SubcommandUsage(std::string_view name);

// True for an argument that asks for help: "--help" or "-h".
bool IsHelpArgument(std::string_view argument);

}  // namespace bl::cli
