// brightleaf sheet: a contact sheet of the panel at many moments.
//
//   brightleaf sheet [--device DIR] [--screen WxH]
//                    (--from T --to T --step DURATION | --times T1,T2,...)
//                    [--columns N] [--script FILE] [--jobs N] --out sheet.png
//                    [--zoom N] [--grey BITS] [--dither MODE] [--rotate DEGREES]
//
// For each moment the panel starts afresh with its clock at that moment, runs until idle,
// runs the script when there is one, and its picture goes into a grid, the moment written
// under it. DURATION is a whole number with s, min, h or d: seconds, minutes and hours are
// counted in universal time, days on the local calendar (the same time of day across a
// daylight-saving change). --from and --to are both included when the steps meet --to.
//
// Each frame runs in a session of its own, on a private copy of the device's registry made
// before the first frame starts, so that what one frame writes (statistics) never reaches
// another and the device itself is left as it was. Frames render on --jobs threads (the cores
// the program may use, by default); the sheet is the same picture for any number.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "platform/clock.h"

namespace bl::cli {

inline constexpr int kLargestSheetFrames = 1000;
inline constexpr int kLongestStepDays = 100000;

// A step between moments: a count of seconds, or of local calendar days.
struct SheetStep {
  std::int64_t seconds = 0;
  int days = 0;
};

// Reads "30s", "15min", "3h", "30d" (at least 1 of the unit, at most kLongestStepDays days);
// nullopt otherwise.
std::optional<SheetStep> ParseSheetStep(std::string_view text);

// The moments from `from` to `to` (both universal), `step` apart; fails when from is later
// than to or the moments would be more than kLargestSheetFrames.
Expected<std::vector<FILETIME>> SheetMoments(const FILETIME& from, const FILETIME& to,
                                             const SheetStep& step);

// What is written under a frame: its local time, "YYYY-MM-DD HH:MM" (":SS" when the seconds
// are not 0).
std::wstring MomentCaption(const FILETIME& moment);

std::span<const OptionRule> SheetOptions();
int RunSheetCommand(const ParsedArguments& arguments);

}  // namespace bl::cli
