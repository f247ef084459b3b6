// brightleaf reg: the device's registry store from the command line.
//
//   brightleaf reg import FILE                   apply a .reg file (all of it or nothing)
//   brightleaf reg export [KEY] [--utf8]         write a .reg file to standard output
//   brightleaf reg get KEY NAME                  print a value
//   brightleaf reg set KEY NAME VALUE [--dword]  write a string (or DWORD) value
//
// KEY is a full key path beginning with its hive: HKEY_CURRENT_USER\... or HKCU\...,
// HKEY_LOCAL_MACHINE\... or HKLM\.... NAME "" is the key's default value.
#pragma once

#include <span>
#include <string>

#include "command_line.h"

namespace bl::cli {

// The options `reg` accepts besides its positional arguments.
std::span<const OptionRule> RegOptions();

// Runs `brightleaf reg ...`; the positionals start with the action. Returns the exit status.
int RunRegCommand(const ParsedArguments& arguments);

}  // namespace bl::cli
