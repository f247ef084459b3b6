// Calendar arithmetic for the month grid, the date taps and the time-zone clocks.
//
// Dates are the platform's SYSTEMTIME records; a time-zone change rule is the platform's
// time-zone form: an absolute date (year not 0), or a yearly rule (year 0) naming a month, a
// day of the week (wDayOfWeek, 0 = Sunday), a week number 1 to 5 in wDay (5 = the last such
// day of the month) and a time of day.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace bl {

// One day in FILETIME units of 100 nanoseconds.
inline constexpr std::uint64_t kFileTimeDay = 864000000000ULL;

// Days in a month of a given year by the Gregorian rule: 28 to 31, or 0 for a month outside
// 1 .. 12 (no such month exists; callers pass valid months).
int DaysInGregorianMonth(int month, int year);

// Days in a month: 28 to 31. A year of 0 means the current local year of the clock. A month
// outside 1 .. 12 gives 0.
int DaysInMonth(int month, int year, const Clock& clock);

// The local FILETIME at which the rule falls in the given year, at the rule's time of day. An
// absolute rule is returned as it stands. A rule (or year) that names no calendar date gives
// FILETIME 0.
FILETIME TransitionDate(int year, const SYSTEMTIME& rule);

}  // namespace bl
