// Time as the platform records it, and the arithmetic every layer shares: 100-ns ticks,
// proleptic Gregorian civil dates (leap years, month lengths, days of the week), the
// SYSTEMTIME, FILETIME and OLE-date conversions, and arithmetic on records that are compared
// among themselves (local times, no zone involved).
//
// FILETIME counts 100-nanosecond ticks since 1601-01-01 00:00 UTC. SYSTEMTIME is the calendar
// record (wDayOfWeek: 0 = Sunday). An OLE date counts days since 1899-12-30 00:00, its fraction
// being the time of day. Before 1899-12-30 the platform's encoding is kept: the integer part
// (rounded toward zero) is the day and the fraction still counts the time of day forward, so
// -1.25 is 1899-12-29 06:00 and -0.25 is the same instant as 0.25.
//
// Day numbers count days since 1970-01-01 (negative before it). Everything here is a plain
// function over caller-owned values; nothing asks the operating system (platform/clock.h does
// that: now, and the process's time zone).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace bl {

struct FILETIME {
  std::uint32_t dwLowDateTime = 0;
  std::uint32_t dwHighDateTime = 0;
};

struct SYSTEMTIME {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

// A calendar record from its fields (the day of the week left 0). Fields are taken as they
// are; the conversions below check them.
constexpr SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0,
                                    int second = 0, int milliseconds = 0) {
  SYSTEMTIME t;
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  t.wDay = static_cast<std::uint16_t>(day);
  t.wHour = static_cast<std::uint16_t>(hour);
  t.wMinute = static_cast<std::uint16_t>(minute);
  t.wSecond = static_cast<std::uint16_t>(second);
  t.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
  return t;
}

// ---- Ticks ----------------------------------------------------------------------------------

inline constexpr std::int64_t kTicksPerMillisecond = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr std::int64_t kTicksPerDay = kSecondsPerDay * kTicksPerSecond;
// The largest FILETIME count the conversions accept.
inline constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

// FILETIME as one 64-bit count and back.
std::uint64_t FileTimeToCount(const FILETIME& time);
FILETIME CountToFileTime(std::uint64_t count);

// Adds a signed tick count to a FILETIME count; false (out untouched) when the sum leaves
// 0 .. 2^63-1 or the count already lies outside it.
bool AddTicks(std::uint64_t count, std::int64_t ticks, std::uint64_t& out);

// Floor division (toward negative infinity), for days and seconds of negative counts.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ---- Civil dates ----------------------------------------------------------------------------

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The day number of a proleptic Gregorian date (H. Hinnant's days_from_civil); the day may run
// past the month's end and counts on into the next.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The date of a day number (civil_from_days), the inverse of DaysFromCivil.
constexpr CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in a month of a year: 28 to 31, or 0 for a month outside 1 .. 12.
constexpr unsigned MonthDays(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The day of the week of a day number, 0 = Sunday (1970-01-01 was a Thursday).
constexpr unsigned WeekdayOfDays(std::int64_t days) {
  return static_cast<unsigned>(((days + 4) % 7 + 7) % 7);
}

// The FILETIME and OLE epochs as day numbers.
inline constexpr std::int64_t kFileTimeEpochDays = DaysFromCivil(1601, 1, 1);
inline constexpr std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);
// 1970-01-01 as a FILETIME count.
inline constexpr std::int64_t kUnixEpochTicks = -kFileTimeEpochDays * kTicksPerDay;
static_assert(kUnixEpochTicks == 116444736000000000);
static_assert(kOleEpochDays == -25569);

// ---- Record conversions ---------------------------------------------------------------------

// SystemTimeToFileTime fails (returns false, out untouched) for a record outside
// 1601-01-01 .. 30827-12-31 or with a field out of range; the day of the week is not looked
// at. FileTimeToSystemTime fills every field, the day of the week included; it fails (out
// untouched) only for a count above 0x7FFFFFFFFFFFFFFF, as the platform's does.
bool SystemTimeToFileTime(const SYSTEMTIME& time, FILETIME& out);
bool FileTimeToSystemTime(const FILETIME& time, SYSTEMTIME& out);

// OLE automation dates, valid from 100-01-01 00:00:00 to 9999-12-31 23:59:59 (OLE dates
// -657434.0 to 2958465.99999); the store's "no date" value 949998.0 (4501-01-01) lies well
// inside. SystemTimeToVariantTime fails for years outside 100..9999 or a field out of range;
// like the platform's it ignores wMilliseconds. VariantTimeToSystemTime rounds to the nearest
// second, fills every field (wMilliseconds 0) and fails for NaN, infinities and dates outside
// the range. Failures leave out untouched.
bool SystemTimeToVariantTime(const SYSTEMTIME& time, double& out);
bool VariantTimeToSystemTime(double date, SYSTEMTIME& out);
// The same conversions as values, for callers that take a failed one as day 0 or an empty
// record: the OLE date of a record (0 on failure) and the record of an OLE date.
inline double OleDateOf(const SYSTEMTIME& time) {
  double date = 0;
  SystemTimeToVariantTime(time, date);
  return date;
}
inline SYSTEMTIME SystemTimeOfOleDate(double date) {
  SYSTEMTIME time{};
  VariantTimeToSystemTime(date, time);
  return time;
}

// ---- Arithmetic on records compared among themselves ----------------------------------------

// A record as a tick count; nullopt when SystemTimeToFileTime refuses it.
std::optional<std::int64_t> RecordTicks(const SYSTEMTIME& time);

// The time `days` days later (earlier for a negative count); nullopt when the result leaves
// the FILETIME range, whatever the day count.
std::optional<FILETIME> AddDays(const FILETIME& time, std::int64_t days);

// The record `days` days later (earlier for a negative count), the time of day kept; nullopt
// when the record or the result lies outside the records SystemTimeToFileTime accepts.
std::optional<SYSTEMTIME> AddDays(const SYSTEMTIME& time, std::int64_t days);

// Ticks from `from` to `to` (negative when `to` comes first); nullopt when either is refused.
std::optional<std::int64_t> TicksBetween(const SYSTEMTIME& from, const SYSTEMTIME& to);

// True when `time` lies before `other`; false when either is refused.
bool IsEarlier(const SYSTEMTIME& time, const SYSTEMTIME& other);

// ---- Time-zone change rules -----------------------------------------------------------------
// A change rule is the platform's time-zone form: an absolute date (year not 0), or a yearly
// rule (year 0) naming a month, a day of the week (wDayOfWeek, 0 = Sunday), a week number 1 to
// 5 in wDay (5 = the last such day of the month) and a time of day.

// The local FILETIME at which the rule falls in the given year, at the rule's time of day. An
// absolute rule is returned as it stands. A rule (or year) that names no calendar date gives
// FILETIME 0.
FILETIME TransitionDate(int year, const SYSTEMTIME& rule);

}  // namespace bl
