// Calendar arithmetic for the month grid and the date taps, over platform/time's civil dates.
#pragma once

#include "platform/clock.h"

namespace bl {

// Days in a month: 28 to 31. A year of 0 means the current local year of the clock. A month
// outside 1 .. 12 gives 0.
int DaysInMonth(int month, int year, const Clock& clock);

}  // namespace bl
