// The device clock: universal time as FILETIME, local time through the process's time zone
// (TZ and tzdata), and the platform's date records and their conversions.
//
// FILETIME counts 100-nanosecond units since 1601-01-01 00:00 UTC. SYSTEMTIME is the calendar
// record (wDayOfWeek: 0 = Sunday). An OLE date counts days since 1899-12-30 00:00, its fraction
// being the time of day. Before 1899-12-30 the platform's encoding is kept: the integer part
// (rounded toward zero) is the day and the fraction still counts the time of day forward, so
// -1.25 is 1899-12-29 06:00 and -0.25 is the same instant as 0.25.
//
// All functions are plain conversions over caller-owned records; none keeps a static buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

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

// FILETIME as one 64-bit count and back.
std::uint64_t FileTimeToCount(const FILETIME& time);
FILETIME CountToFileTime(std::uint64_t count);

// Calendar conversions. SystemTimeToFileTime fails (returns false, out untouched) for a record
// outside 1601-01-01 .. 30827-12-31 or with a field out of range; the day of the week is not
// looked at. FileTimeToSystemTime fills every field, the day of the week included; it fails
// (out untouched) only for a count above 0x7FFFFFFFFFFFFFFF, as the platform's does.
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

// Universal/local conversions in the process's time zone (TZ, re-read at each call). The offset
// is the zone's offset at that instant, daylight saving included. A local time that falls in a
// daylight-saving gap or overlap is resolved as mktime resolves it. Both fail (out untouched)
// when the C library cannot convert the time or the result leaves the FILETIME range.
bool FileTimeToLocalFileTime(const FILETIME& universal, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& universal);

// The device clock. Real by default; Fix() pins it (the command line's --time and the tests)
// and Advance() moves a pinned clock on. Safe to use from several threads.
class Clock {
 public:
  // Universal time now.
  FILETIME NowUtc() const;
  // Local time now, as a record and as a local FILETIME.
  SYSTEMTIME NowLocal() const;
  FILETIME NowLocalFileTime() const;
  // Universal time now as a record.
  SYSTEMTIME NowUtcSystemTime() const;
  // Pins the clock at a universal time.
  void Fix(const FILETIME& universal);
  // Moves a pinned clock on (or back, for a negative count) by whole milliseconds; does nothing
  // for the real clock.
  void Advance(std::int64_t milliseconds);
  // Lets the clock run again from the real time.
  void Release();
  bool IsFixed() const;

 private:
  std::atomic<bool> fixed_{false};
  std::atomic<std::uint64_t> fixedCount_{0};
};

// Reads "YYYY-MM-DDTHH:MM:SS" (exactly that shape, four-digit year from 1601) as local time in
// the process's zone and returns the universal time; nullopt when it does not parse or names no
// calendar time (a 30 February, a 24th hour). A local time inside a daylight-saving gap is
// resolved as LocalFileTimeToFileTime resolves it.
std::optional<FILETIME> ParseLocalTimestamp(std::string_view text);

}  // namespace bl
