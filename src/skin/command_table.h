// Skin command dispatch: each command family file keeps one table of its keywords and
// handlers, and the interpreter looks a line's keyword up in the families in order.
//
// Adding a command touches its family file only; adding a family adds one entry to
// SkinCommandFamilies (command_table.cpp).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "skin/render_context.h"

namespace bl {

struct SkinCommand {
  const wchar_t* keyword;  // compared exactly, case-sensitively
  CommandHandler handler;
};

// The family tables, one per family file.
std::span<const SkinCommand> VariableCommands();  // variable_commands.cpp
std::span<const SkinCommand> TextCommands();      // text_commands.cpp
std::span<const SkinCommand> ImageCommands();     // image_commands.cpp
std::span<const SkinCommand> SunMoonCommands();   // sun_moon_commands.cpp
std::span<const SkinCommand> MeterCommands();     // meter_commands.cpp
std::span<const SkinCommand> DeviceCommands();    // device_commands.cpp
std::span<const SkinCommand> ClockCommands();     // clock_commands.cpp

// The handler of a keyword, searched in every family in order; null for an unknown keyword.
CommandHandler FindSkinCommand(std::wstring_view keyword);

// Every keyword of the families, in search order (a keyword two families share comes twice).
std::vector<std::wstring_view> SkinCommandKeywords();

}  // namespace bl
