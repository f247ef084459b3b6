#include "graphics/calendar_dates.h"

#include <array>

namespace bl {
namespace {

constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsGregorianLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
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

int DaysInGregorianMonth(int month, int year) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsGregorianLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

int DaysInMonth(int month, int year, const Clock& clock) {
  if (year == 0) year = clock.NowLocal().wYear;
  return DaysInGregorianMonth(month, year);
}

FILETIME TransitionDate(int year, const SYSTEMTIME& rule) {
  // 1. An absolute date is the rule itself.
  if (rule.wYear != 0) {
    FILETIME absolute;
    if (!SystemTimeToFileTime(rule, absolute)) return FILETIME{};
    return absolute;
  }

  // 2. A yearly rule: weekday D of week W of the rule's month, at the rule's time of day.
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
    day.wDay = static_cast<std::uint16_t>(DaysInGregorianMonth(rule.wMonth, year));
    if (!DayAndWeekday(day, base, weekday)) return FILETIME{};
    const int L = weekday;
    days = -(L >= D ? L - D : L - D + 7);
  }

  // 3. Add the days as whole FILETIME days; a result before 1601 names no date.
  const std::uint64_t span = static_cast<std::uint64_t>(days < 0 ? -days : days) * kFileTimeDay;
  if (days < 0) return span > base ? FILETIME{} : CountToFileTime(base - span);
  return CountToFileTime(base + span);
}

}  // namespace bl
