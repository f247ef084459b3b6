#include "skin/command_table.h"

#include <array>

namespace bl {
namespace {

using FamilyTable = std::span<const SkinCommand> (*)();

// The command families in the order the interpreter searches them.
constexpr std::array<FamilyTable, 7> kFamilies = {
    &VariableCommands,
    &TextCommands,
    &ImageCommands,
    &SunMoonCommands,
    &MeterCommands,
    &DeviceCommands,
    &ClockCommands,
};

}  // namespace

CommandHandler FindSkinCommand(std::wstring_view keyword) {
  for (const FamilyTable family : kFamilies) {
    for (const SkinCommand& command : family()) {
      if (keyword == command.keyword) return command.handler;
    }
  }
  return nullptr;
}

std::vector<std::wstring_view> SkinCommandKeywords() {
  std::vector<std::wstring_view> keywords;
  for (const FamilyTable family : kFamilies) {
    for (const SkinCommand& command : family()) keywords.emplace_back(command.keyword);
  }
  return keywords;
}

}  // namespace bl
