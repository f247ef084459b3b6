// Skin command families and their registries. Each command family file exports one
// CommandFamily: its keywords and handlers, and the pieces of other lines it adds (conditions
// of the "if" line, operations of "calcvar", tap actions of its buttons). The interpreter, the
// condition and operation lookups and the host's taps loop over the families in order.
//
// Adding a command touches its family file only; adding a family adds one entry to
// kFamilies (command_table.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "skin/render_context.h"

namespace bl {

struct SkinCommand {
  std::wstring_view keyword;  // compared exactly, case-sensitively
  CommandHandler handler;
};

// A condition of the "if" line: the word, then a test of the rest of the line.
using ConditionTest = bool (*)(RenderContext& context, wchar_t* args, wchar_t* lineEnd);
struct SkinCondition {
  std::wstring_view word;  // compared exactly, case-sensitively
  ConditionTest test;
};

// An operation of "calcvar": reads its operands from the rest of the line and gives the new
// value, or nothing to leave the variable as it is.
using CalcCompute = std::optional<std::int32_t> (*)(RenderContext& context, wchar_t* args,
                                                    wchar_t* lineEnd);
struct CalcOperation {
  std::wstring_view word;
  CalcCompute compute;
};

// What a tap action works with: the engine's state, the button and its parameter text, the
// tapped point and the process layer (programs, shell, sound). Actions run on the window thread while no render
// runs.
struct TapAction {
  EngineState& state;
  const ButtonRecord& button;
  std::wstring_view parameter;
  const ProcessContext& processes;
  int x = 0;
  int y = 0;
};

// One action type (the button record's type). Types without an entry do nothing.
using ActionHandler = void (*)(TapAction& action);
struct ActionEntry {
  int type;
  ActionHandler handler;
};

// Everything one family file adds to the skin language.
struct CommandFamily {
  std::span<const SkinCommand> commands;
  std::span<const SkinCondition> conditions;
  std::span<const CalcOperation> operations;
  std::span<const ActionEntry> actions;
};

// The families, one per family file.
CommandFamily VariableFamily();  // variable_commands.cpp
CommandFamily TextFamily();      // text_commands.cpp
CommandFamily ImageFamily();     // image_commands.cpp
CommandFamily SunMoonFamily();   // sun_moon_commands.cpp
CommandFamily MeterFamily();     // meter_commands.cpp
CommandFamily DeviceFamily();    // device_commands.cpp
CommandFamily ClockFamily();     // clock_commands.cpp
CommandFamily WeatherFamily();    // weather_commands.cpp
CommandFamily FeedFamily();       // feed_commands.cpp
CommandFamily CalendarFamily();  // calendar_commands.cpp

// The handler of a keyword: the first family's in search order that has it (looked up in an
// index of all of them); null for an unknown keyword.
CommandHandler FindSkinCommand(std::wstring_view keyword);
// The families' condition of that word; null when none has it.
ConditionTest FindFamilyCondition(std::wstring_view word);
// The families' "calcvar" operation of that word; null when none has it.
CalcCompute FindFamilyOperation(std::wstring_view word);
// The families' action of that button type; null when none has it.
ActionHandler FindFamilyAction(int type);

// Every command of the families, in search order (a keyword two families share comes twice).
std::vector<SkinCommand> SkinCommands();
// Their keywords, in the same order.
std::vector<std::wstring_view> SkinCommandKeywords();

}  // namespace bl
