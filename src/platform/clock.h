// The device clock: universal time now as FILETIME, and local time through the process's time
// zone (TZ and tzdata). The records and their zone-free conversions are in platform/time.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/time.h"

namespace bl {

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
