// The clocks of other time zones: the skin's "time" command in its text forms "1" to "5" and
// its "analog" form, and the daylight decision behind them.
#pragma once

#include <optional>
#include <span>

#include "platform/clock.h"
#include "platform/timezones.h"
#include "skin/command_table.h"

namespace bl {


// The local time of a zone at a universal time, from the zone's record for the universal
// time's year: standard time S = U − Bias, daylight time D = S − DaylightBias; daylight time
// applies by the record's two yearly rules (TransitionDate), counted across the year end when
// the standard month comes before the daylight month. The result is D in daylight time, else
// S − StandardBias; a zone whose rules name no month (months 0) is always in standard time.
// nullopt when the result leaves the FILETIME range.
std::optional<FILETIME> ZoneLocalTime(const TIME_ZONE_INFORMATION& zone,
                                      const FILETIME& universal);

}  // namespace bl
