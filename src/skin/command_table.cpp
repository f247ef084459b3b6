/*
 * Joins the command families' tables into shared lookups. Keywords go through an index built from
 * the flattened command list, while conditions, operations and actions are searched by walking the
 * families on each call. Those walks stop at the first match, so the order of kFamilies settles
 * clashes.
 */
#include "skin/command_table.h"

#include <array>

#include "skin/keyword_index.h"

namespace bl {
namespace {

using FamilyTable = CommandFamily (*)();

// The command families in the order the lookups search them.
constexpr std::array<FamilyTable, 10> kFamilies = {
    &VariableFamily,
    &TextFamily,
    &ImageFamily,
    &SunMoonFamily,
    &MeterFamily,
    &DeviceFamily,
    &ClockFamily,
    &WeatherFamily,
    &FeedFamily,
    &CalendarFamily,
};

}  // namespace

CommandHandler FindSkinCommand(std::wstring_view keyword) {
  // Filled on the first call and then kept, so later lookups don't call the families again.
  static const KeywordIndex<CommandHandler> kIndex(SkinCommands(),
                                                   [](const SkinCommand& command) { return command.handler; });
  const CommandHandler* handler = kIndex.Find(keyword);
  return handler != nullptr ? *handler : nullptr;
}

std::vector<SkinCommand> SkinCommands() {
  std::vector<SkinCommand> commands;
  for (const FamilyTable family : kFamilies) {
    // The copied entries hold string views, so a family's keyword text must outlive the returned
    // vector.
    for (const SkinCommand& command : family().commands) commands.push_back(command);
  }
  return commands;
}

std::vector<std::wstring_view> SkinCommandKeywords() {
  std::vector<std::wstring_view> keywords;
  for (const SkinCommand& command : SkinCommands()) keywords.push_back(command.keyword);
  return keywords;
}

ConditionTest FindFamilyCondition(std::wstring_view word) {
  for (const FamilyTable family : kFamilies) {
    for (const SkinCondition& condition : family().conditions) {
      // EvaluateCondition tries its own words first, so a family condition named "var" would never
      // be reached from there.
      if (word == condition.word) return condition.test;
    }
  }
  return nullptr;
}

CalcCompute FindFamilyOperation(std::wstring_view word) {
  for (const FamilyTable family : kFamilies) {
    for (const CalcOperation& operation : family().operations) {
      // Operations have their own word list, so the device family can use "battery" here and as a
      // command keyword.
      if (word == operation.word) return operation.compute;
    }
  }
  return nullptr;
}

ActionHandler FindFamilyAction(int type) {
  for (const FamilyTable family : kFamilies) {
    for (const ActionEntry& action : family().actions) {
      if (type == action.type) return action.handler;
    }
  }
  return nullptr;
}

}  // namespace bl
