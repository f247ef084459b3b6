#include "platform/time.h"

#include <cmath>

namespace bl {
namespace {

// The OLE range: 100-01-01 .. 9999-12-31.
constexpr std::int64_t kOleFirstDay = DaysFromCivil(100, 1, 1) - kOleEpochDays;
constexpr std::int64_t kOleLastDay = DaysFromCivil(9999, 12, 31) - kOleEpochDays;
static_assert(kOleFirstDay == -657434 && kOleLastDay == 2958465);

// More days than the FILETIME range spans: any shift beyond it leaves the range.
constexpr std::int64_t kMaxDayShift = kMaxTicks / kTicksPerDay;

// True when the date and time-of-day fields name a real calendar moment (milliseconds apart).
bool HasValidFields(const SYSTEMTIME& time) {
  return time.wMonth >= 1 && time.wMonth <= 12 && time.wDay >= 1 &&
         time.wDay <= MonthDays(time.wYear, time.wMonth) && time.wHour < 24 &&
         time.wMinute < 60 && time.wSecond < 60;
}

// Fills a record from a day number and the seconds and milliseconds of that day.
SYSTEMTIME SystemTimeFromDays(std::int64_t days, std::int64_t secondOfDay, std::int64_t milliseconds) {
  const CivilDate date = CivilFromDays(days);
  SYSTEMTIME out;
  out.wYear = static_cast<std::uint16_t>(date.year);
  out.wMonth = static_cast<std::uint16_t>(date.month);
  out.wDay = static_cast<std::uint16_t>(date.day);
  out.wDayOfWeek = static_cast<std::uint16_t>(WeekdayOfDays(days));
  out.wHour = static_cast<std::uint16_t>(secondOfDay / 3600);
  out.wMinute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
  out.wSecond = static_cast<std::uint16_t>(secondOfDay % 60);
  out.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
  return out;
}

// The day's FILETIME and its day of the week; false when the record names no calendar date.
bool DayAndWeekday(const SYSTEMTIME& day, std::uint64_t& count, int& weekday) {
  FILETIME time;
  if (!SystemTimeToFileTime(day, time)) return false;
  SYSTEMTIME named;
  if (!FileTimeToSystemTime(time, named)) return false;
  count = FileTimeToCount(time);
  weekday = named.wDayOfWeek;
  return true;
}

}  // namespace

std::uint64_t FileTimeToCount(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME CountToFileTime(std::uint64_t count) {
  FILETIME out;
  out.dwLowDateTime = static_cast<std::uint32_t>(count & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<std::uint32_t>(count >> 32);
  return out;
}

bool AddTicks(std::uint64_t count, std::int64_t ticks, std::uint64_t& out) {
  if (count > static_cast<std::uint64_t>(kMaxTicks)) return false;
  const auto base = static_cast<std::int64_t>(count);
  if (ticks > 0 && base > kMaxTicks - ticks) return false;
  if (ticks < 0 && base < -ticks) return false;
  out = static_cast<std::uint64_t>(base + ticks);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& time, FILETIME& out) {
  if (time.wYear < 1601 || time.wYear > 30827 || !HasValidFields(time) ||
      time.wMilliseconds >= 1000) {
    return false;
  }
  const std::int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) - kFileTimeEpochDays;
  const std::int64_t seconds = days * kSecondsPerDay + time.wHour * 3600 + time.wMinute * 60 +
                               time.wSecond;
  out = CountToFileTime(static_cast<std::uint64_t>(seconds * kTicksPerSecond +
                                                   time.wMilliseconds * kTicksPerMillisecond));
  return true;
}

bool FileTimeToSystemTime(const FILETIME& time, SYSTEMTIME& out) {
  const std::uint64_t count = FileTimeToCount(time);
  if (count > static_cast<std::uint64_t>(kMaxTicks)) return false;
  const auto ticks = static_cast<std::int64_t>(count);
  const std::int64_t days = ticks / kTicksPerDay;
  const std::int64_t tickOfDay = ticks % kTicksPerDay;
  out = SystemTimeFromDays(days + kFileTimeEpochDays, tickOfDay / kTicksPerSecond,
                           tickOfDay % kTicksPerSecond / kTicksPerMillisecond);
  return true;
}

bool SystemTimeToVariantTime(const SYSTEMTIME& time, double& out) {
  if (time.wYear < 100 || time.wYear > 9999 || !HasValidFields(time)) return false;
  const std::int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) - kOleEpochDays;
  const double fraction =
      static_cast<double>(time.wHour * 3600 + time.wMinute * 60 + time.wSecond) /
      static_cast<double>(kSecondsPerDay);
  // Before the epoch the fraction is subtracted: the integer part stays the day.
  out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

bool VariantTimeToSystemTime(double date, SYSTEMTIME& out) {
  if (!std::isfinite(date) || date <= static_cast<double>(kOleFirstDay - 1) ||
      date >= static_cast<double>(kOleLastDay + 1)) {
    return false;
  }
  const double dayPart = std::trunc(date);
  std::int64_t days = static_cast<std::int64_t>(dayPart);
  std::int64_t seconds = std::llround(std::fabs(date - dayPart) * kSecondsPerDay);
  // A time of day that rounds up to 24:00 is midnight of the next calendar day, for negative
  // dates too (their fraction counts forward as well).
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++days;
  }
  if (days < kOleFirstDay || days > kOleLastDay) return false;
  out = SystemTimeFromDays(days + kOleEpochDays, seconds, 0);
  return true;
}

std::optional<std::int64_t> RecordTicks(const SYSTEMTIME& time) {
  FILETIME ticks;
  if (!SystemTimeToFileTime(time, ticks)) return std::nullopt;
  return static_cast<std::int64_t>(FileTimeToCount(ticks));
}

std::optional<FILETIME> AddDays(const FILETIME& time, std::int64_t days) {
  if (days > kMaxDayShift || days < -kMaxDayShift) return std::nullopt;
  std::uint64_t shifted = 0;
  if (!AddTicks(FileTimeToCount(time), days * kTicksPerDay, shifted)) return std::nullopt;
  return CountToFileTime(shifted);
}

std::optional<SYSTEMTIME> AddDays(const SYSTEMTIME& time, std::int64_t days) {
  FILETIME start;
  if (!SystemTimeToFileTime(time, start)) return std::nullopt;
  const std::optional<FILETIME> shifted = AddDays(start, days);
  SYSTEMTIME result;
  if (!shifted || !FileTimeToSystemTime(*shifted, result)) return std::nullopt;
  FILETIME check;
  if (!SystemTimeToFileTime(result, check)) return std::nullopt;  // beyond year 30827
  return result;
}

std::optional<std::int64_t> TicksBetween(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  const std::optional<std::int64_t> a = RecordTicks(from);
  const std::optional<std::int64_t> b = RecordTicks(to);
  if (!a || !b) return std::nullopt;
  return *b - *a;
}

bool IsEarlier(const SYSTEMTIME& time, const SYSTEMTIME& other) {
  const std::optional<std::int64_t> a = RecordTicks(time);
  const std::optional<std::int64_t> b = RecordTicks(other);
  return a && b && *a < *b;
}

FILETIME TransitionDate(int year, const SYSTEMTIME& rule) {
  // An absolute date is the rule itself.
  if (rule.wYear != 0) {
    FILETIME absolute;
    if (!SystemTimeToFileTime(rule, absolute)) return FILETIME{};
    return absolute;
  }

  // A yearly rule: weekday D of week W of the rule's month, at the rule's time of day.
  const int D = rule.wDayOfWeek;
  const int W = rule.wDay;
  if (year < 1 || year > 0xFFFF) return FILETIME{};
  SYSTEMTIME day = rule;
  day.wYear = static_cast<std::uint16_t>(year);
  std::uint64_t base = 0;
  int weekday = 0;
  std::int64_t days = 0;
  if (W < 5) {
    // Forward from the 1st of the month, whose weekday is F.
    day.wDay = 1;
    if (!DayAndWeekday(day, base, weekday)) return FILETIME{};
    const int F = weekday;
    days = F <= D ? 7 * (W - 1) + (D - F) : 7 * (W - 1) + (D - F + 7);
  } else {
    // Back from the last day of the month, whose weekday is L.
    day.wDay = static_cast<std::uint16_t>(MonthDays(year, rule.wMonth));
    if (!DayAndWeekday(day, base, weekday)) return FILETIME{};
    const int L = weekday;
    days = -(L >= D ? L - D : L - D + 7);
  }

  // Add the days as whole FILETIME days; a result before 1601 names no date.
  const std::uint64_t span = static_cast<std::uint64_t>(days < 0 ? -days : days) *
                              static_cast<std::uint64_t>(kTicksPerDay);
  if (days < 0) return span > base ? FILETIME{} : CountToFileTime(base - span);
  return CountToFileTime(base + span);
}

}  // namespace bl
