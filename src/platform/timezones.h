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
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// A zone's clock from tzdata, for converting between universal and local time in both
// directions: the TZif file's transitions and, after the last of them, the POSIX TZ rule at
// its end (taken in its 400-year cycle, so any year works). Seconds count from 1970-01-01
// 00:00 UTC; local seconds are the same count on the zone's clock. Offsets are seconds east.
struct ZoneTime {
  std::int32_t offset = 0;
  bool isDaylight = false;  // the TZif type's daylight flag, as the file sets it
};

// One transition of the zone at a universal moment (the offset and flag may stay the same
// when only the name changes).
struct ZoneChange {
  std::int64_t moment = 0;
  ZoneTime before;
  ZoneTime after;
};

class ZoneRules {
 public:
  // The zone's time at a universal moment: the last change at or before it, else the zone's
  // first type.
  ZoneTime AtUniversal(std::int64_t seconds) const;

  // The zone's time that a local wall time is read in. A change applies from its wall time in
  // the lower of its two offsets: a wall time in a gap (clocks forward) is read in the offset
  // after the change, one in an overlap (clocks back) in the offset after the change too,
  // unless that offset's daylight flag differs from `wantDaylight` and the offset before has
  // it; then in the offset before. This is how libical reads wall times, so instants agree.
  ZoneTime AtLocal(std::int64_t localSeconds, bool wantDaylight) const;

  // The largest offset the zone ever has.
  std::int32_t LargestOffset() const;

  // The changes from the file and the rule, in order (the rule's for 400 years after the
  // file's last change); for tests.
  const std::vector<ZoneChange>& Changes() const { return changes_; }

 private:
  friend Expected<ZoneRules> LoadZoneRules(std::string_view, const std::filesystem::path&);

  // A moment (universal or local) moved by whole 400-year cycles into the span the changes
  // cover, when it lies past that span and the rule repeats there.
  std::int64_t IntoCycle(std::int64_t seconds) const;

  ZoneTime first_;
  std::vector<ZoneChange> changes_;
  std::int64_t cycleStart_ = 0;  // the rule's span: [cycleStart_, cycleEnd_), 400 years
  std::int64_t cycleEnd_ = 0;    // equal to cycleStart_ when no rule repeats
  bool ruleOnly_ = false;        // no transitions in the file: the rule repeats both ways
};

// A zone's rules from its TZif file. The name follows TimeZoneInformationForName's rules.
// Fails with a reason: a refused name, a missing or malformed file, a transition beyond
// ±2^62 seconds. Conversions read moments beyond ±2^61 seconds as at that bound.
Expected<ZoneRules> LoadZoneRules(std::string_view ianaName,
                                  const std::filesystem::path& zoneinfo = DefaultZoneInfoFolder());

}  // namespace bl
