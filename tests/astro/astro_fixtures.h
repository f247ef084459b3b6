// Small helpers the astronomy tests share: a pinned time zone and date records.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace bl::astro_test {

// POSIX zone rules, so the tests need no tzdata.
inline constexpr const char* kUtc = "UTC0";
inline constexpr const char* kTwoHoursEast = "<+02>-2";
inline constexpr const char* kOneHourEast = "<+01>-1";
inline constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for one scope and puts the previous zone back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

inline SYSTEMTIME Date(int year, int month, int day, int hour = 12, int minute = 0,
                       int second = 0) {
  return MakeSystemTime(year, month, day, hour, minute, second);
}

// Minutes of the day of a record, for comparing truncated hours and minutes.
inline int MinuteOfDay(const SYSTEMTIME& t) { return t.wHour * 60 + t.wMinute; }

}  // namespace bl::astro_test
