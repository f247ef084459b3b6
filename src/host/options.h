// The options loader: run at each creation of the item window, it puts the engine state into
// its starting condition, logs on to the appointment store, reads the user options of
// configuration section "options", loads the external PIM library when asked to, prepares the
// uptime and battery statistics and applies the skin's initial values. ReleaseOptions undoes
// what it set up, at the window's destruction.
//
// Options of section "options" (only each value's first token counts, compared exactly):
//   "ClearType"            "True": ClearType fonts (quality 5); other text: quality 0;
//                          missing: the quality keeps its value.
//   "CalendarMondayStart"  "True": weeks start on Monday; other text: Sunday; missing: kept.
//   "poom"                 "pi": the external PIM library ("PITools.dll", else
//                          "PINewEditUI.dll", from the installation folder) opens items;
//                          "af,<path>": the external PIM program at <path>; anything else,
//                          or missing: the store itself.
//   "days"                 seven short weekday names, Sunday first, 2 characters each.
// The root value "PimFolder" names the store's folder (platform/pim.h; "\Outlook" without it).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/pim.h"
#include "skin/engine_state.h"

namespace bl {

inline constexpr std::wstring_view kOptionsSection = L"options";

// The two libraries the "pi" option tries, in this order.
inline constexpr std::wstring_view kPimLibraryNames[] = {L"PITools.dll", L"PINewEditUI.dll"};
inline constexpr const char* kAppointmentEntryName = "DisplayAppointmentWindowExtern";
inline constexpr const char* kTaskEntryName = "DisplayTaskWindowExtern";

// Loads an external library by its platform name ("PITools.dll"); null when it cannot be
// loaded. The default loads it from the installation folder (GetInstallDir, mapped through
// the device's files) with the platform's LoadLibrary; tests put a fake in its place.
using LibraryLoader =
    std::function<std::unique_ptr<ExternalLibrary>(EngineState&, std::wstring_view name)>;
std::unique_ptr<ExternalLibrary> LoadFromInstallDir(EngineState& state, std::wstring_view name);

// The options loader. Returns 1, or 0 when the appointment store cannot be opened: the
// options, the statistics and the skin's initial values are then left out for this window
// (the resets of the first steps have happened). Runs on the window thread before any render.
int LoadOptions(EngineState& state, const LibraryLoader& loadLibrary = LoadFromInstallDir);

// Releases what the loader set up, for the window's destruction: unloads the external PIM
// library (its entries are forgotten and PIM mode 2 falls back to 1, so nothing can call into
// an unloaded library), empties the button lists of all 20 regions and the four Outlook lists,
// and logs off the store. Runs on the window thread once no render or query runs.
void ReleaseOptions(EngineState& state);

}  // namespace bl
