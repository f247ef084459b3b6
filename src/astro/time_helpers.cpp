// Time scales, angle reduction and sidereal time.
//
// Time base: local SYSTEMTIMEs in, universal time through the platform's file-time conversions;
// Modified Julian Date, Julian Day and days since J2000.0 (JD 2451545.0). Units: degrees,
// degrees west for longitude, hours of UT. Sources: Montenbruck and Pfleger, "Astronomy on the
// Personal Computer" (rise and set); Meeus, "Astronomical Algorithms" (moon transit); the NOAA
// solar calculator (solar position). Every formula keeps its published constants and the order
// of its additions, so results match the almanac tables to the last digit.
#include "astro/time_helpers.h"

#include <cmath>
#include <cstdint>

#include "platform/time.h"

namespace bl {

namespace {

// Julian date of 2000-01-01 12 h (J2000.0) and its MJD.
constexpr double kJ2000 = 2451545.0;
constexpr double kJ2000Mjd = 51544.5;

// Fields of the time of day `h` (hours, truncated as the platform record holds them), kept as
// signed numbers so that a count outside one day can be carried.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

TimeOfDay SplitHours(double h) {
  // A non-finite hour cannot name a time; it is read as midnight rather than left undefined.
  if (!std::isfinite(h) || std::fabs(h) > 1.0e6) h = 0.0;
  TimeOfDay t;
  t.hour = static_cast<int>(std::trunc(h));
  t.minute = static_cast<int>(std::trunc((h - t.hour) * 60));
  t.second = static_cast<int>(std::trunc(((h - t.hour) * 60 - t.minute) * 60));
  return t;
}

// The time of day `h` in hours of universal time on `date`'s calendar date, as local time.
SYSTEMTIME HourOfDayToLocalTime(const SYSTEMTIME& date, double h) {
  const TimeOfDay t = SplitHours(h);

  // The record exactly as computed, for the case that the platform rejects the date.
  SYSTEMTIME raw;
  raw.wYear = date.wYear;
  raw.wMonth = date.wMonth;
  raw.wDayOfWeek = date.wDayOfWeek;
  raw.wDay = date.wDay;
  raw.wHour = static_cast<std::uint16_t>(t.hour);
  raw.wMinute = static_cast<std::uint16_t>(t.minute);
  raw.wSecond = static_cast<std::uint16_t>(t.second);
  raw.wMilliseconds = 0;

  // Midnight of the date plus the time of day as a count, so that 24 h or a negative minute
  // count lands on the neighbouring day instead of being refused by the platform.
  SYSTEMTIME midnight = raw;
  midnight.wHour = midnight.wMinute = midnight.wSecond = 0;
  FILETIME midnightTime;
  if (!SystemTimeToFileTime(midnight, midnightTime)) return raw;
  const std::int64_t offset =
      (static_cast<std::int64_t>(t.hour) * 3600 + t.minute * 60 + t.second) *
      kTicksPerSecond;
  const std::uint64_t base = FileTimeToCount(midnightTime);
  if (offset < 0 && static_cast<std::uint64_t>(-offset) > base) return raw;
  const FILETIME universal = CountToFileTime(base + static_cast<std::uint64_t>(offset));

  FILETIME local;
  SYSTEMTIME result;
  if (!FileTimeToLocalFileTime(universal, local) || !FileTimeToSystemTime(local, result)) {
    return raw;
  }
  return result;
}

}  // namespace

// --- Julian dates ---------------------------------------------------------------------------

double ModifiedJulianDate(int day, int month, int year, double hours) {
  double y = year;
  double m = month;
  if (m < 3) {
    y = y - 1;
    m = m + 12;
  }
  double b;
  if (10000 * y + 100 * m + day <= 15821004.1) {
    // Julian calendar, up to 4 October 1582.
    b = -2 + std::floor((y + 4716) * 0.25) - 1179;
  } else {
    // Gregorian calendar.
    b = std::floor(y * 0.0025) - std::floor(y * 0.01) + std::floor(y * 0.25);
  }
  return (365 * y - 679004) + hours * (1.0 / 24) + day + std::floor(30.6001 * (m + 1)) + b;
}

double JulianDay(int year, int month, int day) {
  double y = year;
  double m = month;
  if (m < 3) {
    y = y - 1;
    m = m + 12;
  }
  const double a = std::trunc(y * 0.01);
  return std::trunc(365.25 * (y + 4716)) + std::trunc(30.6001 * (m + 1)) + day + 2 - a +
         std::trunc(a * 0.25) - 1524.5;
}

double DaysSinceJ2000(int year, int month, int day, double hours) {
  int y = year;
  int m = month;
  if (m == 1 || m == 2) {
    y = y - 1;
    m = m + 12;
  }
  const double jd = std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + day +
                    (y / 400 - y / 100 + 2) - 1524.5;
  return jd - kJ2000 + hours * (1.0 / 24);
}

double JulianCentury(double jd) { return (jd - kJ2000) * (1.0 / 36525); }

double JulianDayFromCentury(double t) { return t * 36525 + kJ2000; }

// --- Angles ---------------------------------------------------------------------------------

double Frac(double x) {
  double r = x - std::floor(x);
  if (r < 0) r = r + 1;
  return r;
}

double NormalizeDegrees(double x) {
  const double f = x * (1.0 / 360);
  double r = (f - std::trunc(f)) * 360;
  if (r < 0) r = r + 360;
  return r;
}

double NormalizeRadians(double x) {
  const double f = x * 0.15915494309189526;
  double r = (f - std::floor(f)) * moon_transit::kTurn;
  if (r < 0) r = r + moon_transit::kTurn;
  return r;
}

double Atan2Positive(double y, double x) {
  double a = std::atan2(y, x);
  if (a < 0) a = a + moon_transit::kTurn;
  return a;
}

double LongitudeWest(double longitudeEast) { return -longitudeEast; }

// --- Sidereal time --------------------------------------------------------------------------

double LocalSiderealHours(double mjd, double lonEast) {
  const double d = mjd - kJ2000Mjd;
  const double t = d * (1.0 / 36525);
  double theta = ((0.000387933 * t * t + 360.98564736629 * d) + 280.46061837) -
                 t * t * t * 2.5833118057349522e-08;
  theta = NormalizeDegrees(theta);
  return (theta + lonEast) * (1.0 / 15);
}

double GreenwichSiderealRadians(double d) {
  const double t = d * (1.0 / 36525);
  const double theta = (0.000387933 * t * t + 360.98564736629 * d) + 280.46061837;
  return NormalizeDegrees(theta) * moon_transit::kDegToRad;
}

// --- Universal and local time ---------------------------------------------------------------

std::optional<SYSTEMTIME> LocalToUniversal(const SYSTEMTIME& local) {
  FILETIME localTime;
  FILETIME universalTime;
  SYSTEMTIME universal;
  if (!SystemTimeToFileTime(local, localTime) ||
      !LocalFileTimeToFileTime(localTime, universalTime) ||
      !FileTimeToSystemTime(universalTime, universal)) {
    return std::nullopt;
  }
  return universal;
}

SYSTEMTIME HoursToLocalTime(const SYSTEMTIME& date, double hoursUt) {
  const double m = hoursUt * 60;
  return HourOfDayToLocalTime(date, m * (1.0 / 60));
}

SYSTEMTIME MinutesToLocalTime(const SYSTEMTIME& date, double minutesUt) {
  return HourOfDayToLocalTime(date, minutesUt * (1.0 / 60));
}

double ZoneHoursWest(const SYSTEMTIME& localDateTime) {
  const std::optional<SYSTEMTIME> universal = LocalToUniversal(localDateTime);
  double universalDays = 0;
  double localDays = 0;
  if (!universal || !SystemTimeToVariantTime(*universal, universalDays) ||
      !SystemTimeToVariantTime(localDateTime, localDays)) {
    return 0;
  }
  return (universalDays - localDays) * 1440 * (1.0 / 60);
}

}  // namespace bl
