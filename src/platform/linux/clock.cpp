// The device clock on Linux: CLOCK_REALTIME for "now" and the C library's localtime_r/mktime
// for the process's zone (TZ, tzdata); the day arithmetic is platform/time's.
#include "platform/clock.h"

#include <ctime>

namespace bl {
namespace {

// Reads exactly `width` decimal digits at text[at]; -1 when any is not a digit.
int ReadFixedDigits(std::string_view text, std::size_t at, std::size_t width) {
  // The caller must ensure that the text reaches at + width. Signs and spaces are refused like any
  // other non-digit, so a parsed value is never negative and -1 stays unambiguous.
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// Shifts the count by the zone's offset in force at that very instant, so summer and winter times
// get their own offsets. On failure `local` is not written.
bool FileTimeToLocalFileTime(const FILETIME& universal, FILETIME& local) {
  const std::uint64_t count = FileTimeToCount(universal);
  if (count > static_cast<std::uint64_t>(kMaxTicks)) return false;
  // The difference is negative before 1970, where plain division would round toward zero, into the
  // following second.
  const std::int64_t unixSeconds =
      FloorDiv(static_cast<std::int64_t>(count) - kUnixEpochTicks, kTicksPerSecond);
  const auto when = static_cast<std::time_t>(unixSeconds);
  // localtime_r need not look at TZ again; tzset makes a changed zone take effect.
  tzset();
  std::tm fields{};
  if (localtime_r(&when, &fields) == nullptr) return false;
  std::uint64_t shifted = 0;
  // The offset is added to the original count instead of rebuilding the time from `fields`, which
  // keeps the part below a second. A zone one hour ahead has tm_gmtoff 3600 and adds 3600 *
  // kTicksPerSecond.
  if (!AddTicks(count, static_cast<std::int64_t>(fields.tm_gmtoff) * kTicksPerSecond, shifted)) {
    return false;
  }
  local = CountToFileTime(shifted);
  return true;
}

// Goes the other way through mktime, which takes calendar fields in whole seconds: the count is
// split into day, second of day and remainder, and the remainder is added back at the end.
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
  // Second 45296 of the day gives hour 45296 / 3600 = 12, minute 754 % 60 = 34 and second 45296 %
  // 60 = 56.
  fields.tm_hour = static_cast<int>(secondOfDay / 3600);
  fields.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  fields.tm_sec = static_cast<int>(secondOfDay % 60);
  // A negative value leaves it to mktime to find out whether daylight saving time applies at this
  // local time.
  fields.tm_isdst = -1;
  // mktime returns -1 both for failure and for 1969-12-31 23:59:59 UTC; an untouched
  // tm_wday tells the two apart.
  fields.tm_wday = -1;
  const std::time_t when = mktime(&fields);
  if (fields.tm_wday == -1) return false;

  const std::int64_t unixSeconds = static_cast<std::int64_t>(when);
  constexpr std::int64_t kFirstSecond = -kUnixEpochTicks / kTicksPerSecond;
  // One second short of the limit, so that adding subSecondTicks, always less than a second,
  // cannot carry the result past kMaxTicks.
  constexpr std::int64_t kLastSecond = (kMaxTicks - kUnixEpochTicks) / kTicksPerSecond - 1;
  if (unixSeconds < kFirstSecond || unixSeconds > kLastSecond) return false;
  const std::int64_t result = unixSeconds * kTicksPerSecond + kUnixEpochTicks + subSecondTicks;
  universal = CountToFileTime(static_cast<std::uint64_t>(result));
  return true;
}

FILETIME Clock::NowUtc() const {
  // A pinned clock answers from the stored count; the other Now methods all come through here, so
  // pinning affects them too.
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

// The count is stored before the flag, so a thread that sees the clock newly pinned does not read
// a count from before this call.
void Clock::Fix(const FILETIME& universal) {
  fixedCount_.store(FileTimeToCount(universal));
  fixed_.store(true);
}

void Clock::Advance(std::int64_t milliseconds) {
  if (!fixed_.load()) return;
  // Clamped so that a pinned clock never leaves the FILETIME range.
  constexpr std::int64_t kMaxMilliseconds = kMaxTicks / kTicksPerMillisecond;
  // Clamping comes before the multiplication below, which could otherwise overflow for a very
  // large argument.
  if (milliseconds > kMaxMilliseconds) milliseconds = kMaxMilliseconds;
  if (milliseconds < -kMaxMilliseconds) milliseconds = -kMaxMilliseconds;
  const std::int64_t ticks = milliseconds * kTicksPerMillisecond;
  std::uint64_t current = fixedCount_.load();
  std::uint64_t next = 0;
  do {
    // A sum outside the range stops at the nearer end. When another thread changed the count
    // meanwhile, the failed exchange loads the new value into `current` and the sum is redone, so
    // neither change is lost.
    if (!AddTicks(current, ticks, next)) next = ticks < 0 ? 0 : static_cast<std::uint64_t>(kMaxTicks);
  } while (!fixedCount_.compare_exchange_weak(current, next));
}

// Only the flag is cleared; the count stays stored, unread by NowUtc until Fix overwrites it.
void Clock::Release() { fixed_.store(false); }

bool Clock::IsFixed() const { return fixed_.load(); }

// Takes exactly the form 2024-03-05T07:08:09, read as local time in the process's zone. The length
// is tested first, which keeps every index below within the text.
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
  // Only digits have been checked so far: a month of 13 gets this far and is left to the
  // conversions below.
  const SYSTEMTIME fields = MakeSystemTime(year, month, day, hour, minute, second);
  FILETIME local;
  FILETIME universal;
  if (!SystemTimeToFileTime(fields, local) || !LocalFileTimeToFileTime(local, universal)) {
    return std::nullopt;
  }
  return universal;
}

}  // namespace bl
