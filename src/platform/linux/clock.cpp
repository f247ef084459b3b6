// The device clock on Linux: CLOCK_REALTIME for "now", the C library's localtime_r/mktime for
// the process's zone (TZ, tzdata), and proleptic Gregorian day arithmetic for the records.
//
// Day numbers below count days since 1970-01-01 (negative before it); the FILETIME epoch
// 1601-01-01 and the OLE epoch 1899-12-30 are fixed offsets from it.
#include "platform/clock.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace bl {
namespace {

constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * kSecondsPerDay;
constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFromCivil (civil_from_days).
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

constexpr std::int64_t kFileTimeEpochDays = DaysFromCivil(1601, 1, 1);
constexpr std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);
constexpr std::int64_t kUnixEpochTicks = -kFileTimeEpochDays * kTicksPerDay;
static_assert(kUnixEpochTicks == 116444736000000000);
static_assert(kOleEpochDays == -25569);

// The OLE range: 100-01-01 .. 9999-12-31.
constexpr std::int64_t kOleFirstDay = DaysFromCivil(100, 1, 1) - kOleEpochDays;
constexpr std::int64_t kOleLastDay = DaysFromCivil(9999, 12, 31) - kOleEpochDays;
static_assert(kOleFirstDay == -657434 && kOleLastDay == 2958465);

constexpr bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// True when the date and time-of-day fields name a real calendar moment (milliseconds apart).
bool HasValidFields(const SYSTEMTIME& time) {
  return time.wMonth >= 1 && time.wMonth <= 12 && time.wDay >= 1 &&
         time.wDay <= DaysInMonth(time.wYear, time.wMonth) && time.wHour < 24 &&
         time.wMinute < 60 && time.wSecond < 60;
}

// 1970-01-01 was a Thursday.
std::uint16_t DayOfWeek(std::int64_t days) {
  return static_cast<std::uint16_t>(((days + 4) % 7 + 7) % 7);
}

// Fills a record from a day number and the seconds and milliseconds of that day.
SYSTEMTIME SystemTimeFromDays(std::int64_t days, std::int64_t secondOfDay, std::int64_t milliseconds) {
  const CivilDate date = CivilFromDays(days);
  SYSTEMTIME out;
  out.wYear = static_cast<std::uint16_t>(date.year);
  out.wMonth = static_cast<std::uint16_t>(date.month);
  out.wDay = static_cast<std::uint16_t>(date.day);
  out.wDayOfWeek = DayOfWeek(days);
  out.wHour = static_cast<std::uint16_t>(secondOfDay / 3600);
  out.wMinute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
  out.wSecond = static_cast<std::uint16_t>(secondOfDay % 60);
  out.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
  return out;
}

// Adds a signed tick count to a FILETIME count; false when the sum leaves 0 .. 2^63-1.
bool AddTicks(std::uint64_t count, std::int64_t ticks, std::uint64_t& out) {
  if (count > static_cast<std::uint64_t>(kMaxTicks)) return false;
  const auto base = static_cast<std::int64_t>(count);
  if (ticks > 0 && base > kMaxTicks - ticks) return false;
  if (ticks < 0 && base < -ticks) return false;
  out = static_cast<std::uint64_t>(base + ticks);
  return true;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads exactly `width` decimal digits at text[at]; -1 when any is not a digit.
int ReadFixedDigits(std::string_view text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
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

bool FileTimeToLocalFileTime(const FILETIME& universal, FILETIME& local) {
  const std::uint64_t count = FileTimeToCount(universal);
  if (count > static_cast<std::uint64_t>(kMaxTicks)) return false;
  const std::int64_t unixSeconds =
      FloorDiv(static_cast<std::int64_t>(count) - kUnixEpochTicks, kTicksPerSecond);
  const auto when = static_cast<std::time_t>(unixSeconds);
  // localtime_r need not look at TZ again; tzset makes a changed zone take effect.
  tzset();
  std::tm fields{};
  if (localtime_r(&when, &fields) == nullptr) return false;
  std::uint64_t shifted = 0;
  if (!AddTicks(count, static_cast<std::int64_t>(fields.tm_gmtoff) * kTicksPerSecond, shifted)) {
    return false;
  }
  local = CountToFileTime(shifted);
  return true;
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& universal) {
  const std::uint64_t count = FileTimeToCount(local);
  if (count > static_cast<std::uint64_t>(kMaxTicks)) return false;
  const auto ticks = static_cast<std::int64_t>(count);
  const std::int64_t days = ticks / kTicksPerDay + kFileTimeEpochDays;
  const std::int64_t secondOfDay = ticks % kTicksPerDay / kTicksPerSecond;
  const std::int64_t subSecondTicks = ticks % kTicksPerSecond;
  const CivilDate date = CivilFromDays(days);

  std::tm fields{};
  fields.tm_year = static_cast<int>(date.year - 1900);
  fields.tm_mon = static_cast<int>(date.month) - 1;
  fields.tm_mday = static_cast<int>(date.day);
  fields.tm_hour = static_cast<int>(secondOfDay / 3600);
  fields.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  fields.tm_sec = static_cast<int>(secondOfDay % 60);
  fields.tm_isdst = -1;
  // mktime returns -1 both for failure and for 1969-12-31 23:59:59 UTC; an untouched
  // tm_wday tells the two apart.
  fields.tm_wday = -1;
  const std::time_t when = mktime(&fields);
  if (fields.tm_wday == -1) return false;

  const std::int64_t unixSeconds = static_cast<std::int64_t>(when);
  constexpr std::int64_t kFirstSecond = -kUnixEpochTicks / kTicksPerSecond;
  constexpr std::int64_t kLastSecond = (kMaxTicks - kUnixEpochTicks) / kTicksPerSecond - 1;
  if (unixSeconds < kFirstSecond || unixSeconds > kLastSecond) return false;
  const std::int64_t result = unixSeconds * kTicksPerSecond + kUnixEpochTicks + subSecondTicks;
  universal = CountToFileTime(static_cast<std::uint64_t>(result));
  return true;
}

FILETIME Clock::NowUtc() const {
  if (fixed_.load()) return CountToFileTime(fixedCount_.load());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t ticks = static_cast<std::int64_t>(now.tv_sec) * kTicksPerSecond +
                             now.tv_nsec / 100 + kUnixEpochTicks;
  return CountToFileTime(static_cast<std::uint64_t>(ticks));
}

FILETIME Clock::NowLocalFileTime() const {
  const FILETIME universal = NowUtc();
  FILETIME local;
  // A zone the C library cannot apply leaves the clock on universal time.
  if (!FileTimeToLocalFileTime(universal, local)) return universal;
  return local;
}

SYSTEMTIME Clock::NowLocal() const {
  SYSTEMTIME out;
  FileTimeToSystemTime(NowLocalFileTime(), out);
  return out;
}

SYSTEMTIME Clock::NowUtcSystemTime() const {
  SYSTEMTIME out;
  FileTimeToSystemTime(NowUtc(), out);
  return out;
}

void Clock::Fix(const FILETIME& universal) {
  fixedCount_.store(FileTimeToCount(universal));
  fixed_.store(true);
}

void Clock::Advance(std::int64_t milliseconds) {
  if (!fixed_.load()) return;
  // Clamped so that a pinned clock never leaves the FILETIME range.
  constexpr std::int64_t kMaxMilliseconds = kMaxTicks / kTicksPerMillisecond;
  if (milliseconds > kMaxMilliseconds) milliseconds = kMaxMilliseconds;
  if (milliseconds < -kMaxMilliseconds) milliseconds = -kMaxMilliseconds;
  const std::int64_t ticks = milliseconds * kTicksPerMillisecond;
  std::uint64_t current = fixedCount_.load();
  std::uint64_t next = 0;
  do {
    if (!AddTicks(current, ticks, next)) next = ticks < 0 ? 0 : static_cast<std::uint64_t>(kMaxTicks);
  } while (!fixedCount_.compare_exchange_weak(current, next));
}

void Clock::Release() { fixed_.store(false); }

bool Clock::IsFixed() const { return fixed_.load(); }

std::optional<FILETIME> ParseLocalTimestamp(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = ReadFixedDigits(text, 0, 4);
  const int month = ReadFixedDigits(text, 5, 2);
  const int day = ReadFixedDigits(text, 8, 2);
  const int hour = ReadFixedDigits(text, 11, 2);
  const int minute = ReadFixedDigits(text, 14, 2);
  const int second = ReadFixedDigits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return std::nullopt;
  }
  const SYSTEMTIME fields = MakeSystemTime(year, month, day, hour, minute, second);
  FILETIME local;
  FILETIME universal;
  if (!SystemTimeToFileTime(fields, local) || !LocalFileTimeToFileTime(local, universal)) {
    return std::nullopt;
  }
  return universal;
}

}  // namespace bl
