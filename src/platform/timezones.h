// Other zones' clocks: a fixed table of the world's main time zones by the platform's classic
// zone index, and each zone's time-zone record for a given year, derived from tzdata.
//
// The record is the platform's: Bias in minutes with the platform's sign (UTC = local + Bias),
// StandardBias and DaylightBias added to it in standard and daylight time, and the two change
// rules in the yearly SYSTEMTIME form that TransitionDate (platform/time.h) reads:
// year 0, month, day of the week (0 = Sunday), week 1 to 5 in wDay (5 = the last such day of
// the month) and the local time of the change. DaylightDate is given in local standard time,
// StandardDate in local daylight time. A zone without daylight time has both months 0.
//
// Derivation for a year Y (nothing here touches the process's TZ; the zone's TZif file is read
// and parsed on each call, so any thread may call):
// - The zone's changes whose local time (in the offset before the change) falls in Y: the
//    file's own transitions, and for moments after its last one the rule of the POSIX TZ text
//    at the end of a version 2+ file.
// - A change to a higher offset and a change back to the lower one make the daylight rule:
//    the lower offset is standard time, the higher one daylight time (so a zone that files its
//    winter time as "daylight" with a negative saving, as Europe/Dublin does, comes out as the
//    platform expects). Each change becomes a yearly rule from its local date (the week is 5
//    when the date lies in the month's last seven days). When Y lies wholly after the file's
//    transitions and the POSIX rule is "Mm.w.d" with a time inside the day, that rule is taken
//    as it stands.
// - Without such a pair the zone has no daylight time in Y: Bias is the offset in force at the
//    end of Y, both months 0.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace bl {

// TIME_ZONE_INFORMATION. Names are the zone's abbreviations from tzdata ("CET", "CEST").
struct TIME_ZONE_INFORMATION {
  std::int32_t Bias = 0;
  std::array<wchar_t, 32> StandardName{};
  SYSTEMTIME StandardDate{};
  std::int32_t StandardBias = 0;
  std::array<wchar_t, 32> DaylightName{};
  SYSTEMTIME DaylightDate{};
  std::int32_t DaylightBias = 0;
};

// One row of the zone table: the platform's classic zone index, the tzdata zone that stands
// for it, and the platform's name of the zone.
struct TimeZoneEntry {
  int index;
  const char* ianaName;
  const char* windowsName;
};

// The table, ordered by index. Static data; the span stays valid for the program's life.
std::span<const TimeZoneEntry> TimeZoneTable();

// The row of an index, or null for an index the table does not know.
const TimeZoneEntry* FindTimeZoneEntry(int index);

// Where tzdata lives: $TZDIR when it is set to an absolute path, else /usr/share/zoneinfo.
std::filesystem::path DefaultZoneInfoFolder();

// The record of a tzdata zone ("Europe/Berlin") for a year (1601 .. 30827). The name must be a
// relative path of plain parts (letters, digits, "_", "-", "+"); anything else is refused.
// Fails with a reason: a refused name, a missing or malformed TZif file, a year out of range.
Expected<TIME_ZONE_INFORMATION> TimeZoneInformationForName(
    std::string_view ianaName, int year,
    const std::filesystem::path& zoneinfo = DefaultZoneInfoFolder());

// The record of a table index for a year. An index the table does not know fails with
// "unknown time zone index N" (callers then use local time).
Expected<TIME_ZONE_INFORMATION> TimeZoneInformationFromIndex(
    int index, int year, const std::filesystem::path& zoneinfo = DefaultZoneInfoFolder());

// The local time of a zone at a universal time, from the zone's record for the universal
// time's year: standard time S = U − Bias, daylight time D = S − DaylightBias; daylight time
// applies by the record's two yearly rules (TransitionDate), counted across the year end when
// the standard month comes before the daylight month. The result is D in daylight time, else
// S − StandardBias; a zone whose rules name no month (months 0) is always in standard time.
// nullopt when the result leaves the FILETIME range.
std::optional<FILETIME> ZoneLocalTime(const TIME_ZONE_INFORMATION& zone,
                                      const FILETIME& universal);

}  // namespace bl
