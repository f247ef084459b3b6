// The device figures of the skin: the "memory", "storage", "uptime", "battery" and
// "extbattery" commands, and the pieces of them that other families call: the power and
// storage conditions of the "if" line, the device operations of "calcvar", and the tap action
// that sets the backlight's brightness.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "skin/command_table.h"
#include "skin/render_context.h"

namespace bl {

// "if" conditions on the power status record: "charging" (BatteryFlag 8), "externalpower"
// (ACLineStatus 1), "batterystatusunknown" (BatteryFlag 255), "extbatcharging" (Reserved3 8),
// "extbatstatusunknown" (Reserved3 255).
bool Charging(RenderContext& context, wchar_t* args, wchar_t* lineEnd);
bool ExternalPower(RenderContext& context, wchar_t* args, wchar_t* lineEnd);
bool BatteryStatusUnknown(RenderContext& context, wchar_t* args, wchar_t* lineEnd);
bool ExtBatCharging(RenderContext& context, wchar_t* args, wchar_t* lineEnd);
bool ExtBatStatusUnknown(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

// "if" condition "storage", card name: section "storage" has a value of that name and its path
// (up to the first comma) exists, or the device's device.ini lists that path as a card.
bool StorageCardPresent(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

// "calcvar" operations: "battery" (BatteryLifePercent, 255 unknown), "extbattery"
// (Reserved2), "programmemoryusedpercent" (from the render's memory sample, truncated) and
// "brightness" (ReadBacklightLevel: -1 unavailable, 0 off, else the brightness).
std::optional<std::int32_t> BatteryOperation(RenderContext& context, wchar_t* args,
                                             wchar_t* lineEnd);
std::optional<std::int32_t> ExtBatteryOperation(RenderContext& context, wchar_t* args,
                                                wchar_t* lineEnd);
std::optional<std::int32_t> ProgramMemoryUsedPercentOperation(RenderContext& context,
                                                              wchar_t* args, wchar_t* lineEnd);
std::optional<std::int32_t> BrightnessOperation(RenderContext& context, wchar_t* args,
                                                wchar_t* lineEnd);

// Tap action 40: SetBacklightBrightness with the button's parameter read as a decimal number
// (a negative number is a level far above 4, so nothing is written).
inline constexpr int kActionSetBacklight = 40;
void SetBacklightAction(TapAction& action);

}  // namespace bl
