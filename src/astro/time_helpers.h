// Time scales, angle reduction and sidereal time shared by the sun and moon calculations.
//
// Time base: callers pass the device's local SYSTEMTIME; universal time is reached only through
// the platform's local/universal file-time conversions (platform/clock.h), so the device's zone
// and daylight-saving rules decide the offset. Julian dates count days: the Modified Julian Date
// (MJD = JD - 2400000.5), the Julian Day, and days since J2000.0 (JD 2451545.0, 2000-01-01 12 h).
// Units: latitude in degrees, north positive; longitude reaches every operation as `lonWest`,
// degrees, west positive; hours of universal time; double precision throughout.
//
// The code comes in three families that each keep their own constants, used exactly:
// - rise and set (sun and moon): MJD and local sidereal time in hours, after O. Montenbruck and
//   T. Pfleger, "Astronomy on the Personal Computer" (Springer), chapter 3;
// - moon transit: days since J2000.0 and sidereal angle in radians, after J. Meeus,
//   "Astronomical Algorithms" (Willmann-Bell), chapters 12, 13, 40, 47 and 48, with the
//   low-precision sun of the US Naval Observatory's Astronomical Almanac;
// - solar position (noon, azimuth, elevation): Julian Day and Julian centuries, after the
//   NOAA Global Monitoring Laboratory's solar calculator equations (themselves from Meeus).
#pragma once

#include <optional>

#include "platform/clock.h"

namespace bl {

// Angle and unit constants of the rise-and-set family.
namespace rise_set {
inline constexpr double kDegToRad = 0.0174532925;
inline constexpr double kRadToDeg = 57.29577951471995;
inline constexpr double kTurn = 6.283185307;
// Radians of right ascension to hours (48 / 6.283185307, used with the half-angle atan).
inline constexpr double kRadToHours = 7.639437268629328;
}  // namespace rise_set

// Angle and unit constants of the moon-transit family.
namespace moon_transit {
inline constexpr double kDegToRad = 0.0174532925;
inline constexpr double kTurn = 6.28318530717959;
// Radians of hour angle to hours (12 / pi).
inline constexpr double kRadToHours = 3.8197186342054867;
}  // namespace moon_transit

// Angle constants of the solar-position family.
namespace solar_position {
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
}  // namespace solar_position

// --- Julian dates ---------------------------------------------------------------------------

// Modified Julian Date of the given day plus `hours` (rise-and-set family). Dates up to
// 4 October 1582 follow the Julian calendar, later ones the Gregorian.
double ModifiedJulianDate(int day, int month, int year, double hours);

// Julian Day of 0 h UT of a Gregorian date (solar-position family).
double JulianDay(int year, int month, int day);

// Days since J2000.0 of a Gregorian date plus `hours` of universal time (moon-transit family).
double DaysSinceJ2000(int year, int month, int day, double hours);

// Julian centuries since J2000.0 and back (solar-position family).
double JulianCentury(double jd);
double JulianDayFromCentury(double t);

// --- Angles ---------------------------------------------------------------------------------

// Fractional part in [0, 1).
double Frac(double x);

// Degrees reduced to [0, 360).
double NormalizeDegrees(double x);

// Radians reduced to [0, 2 pi) with the moon-transit family's turn.
double NormalizeRadians(double x);

// atan2 mapped to [0, 2 pi).
double Atan2Positive(double y, double x);

// The longitude the astronomy operations receive: the stored longitude (east positive) negated,
// so degrees west positive.
double LongitudeWest(double longitudeEast);

// --- Sidereal time --------------------------------------------------------------------------

// Local mean sidereal time in hours for an MJD and an east longitude in degrees (rise-and-set
// family). The sum with the longitude is not reduced again: the result lies in [-12, 36).
double LocalSiderealHours(double mjd, double lonEast);

// Greenwich mean sidereal angle in radians, [0, 2 pi), for days since J2000.0 (moon-transit
// family; no cubic term).
double GreenwichSiderealRadians(double d);

// --- Universal and local time ---------------------------------------------------------------

// Converts a local SYSTEMTIME to universal time with the platform's conversions; nullopt when
// the platform rejects the record.
std::optional<SYSTEMTIME> LocalToUniversal(const SYSTEMTIME& local);

// The time of day `hoursUt` on `date`'s calendar date, taken as universal time and converted to
// local time (which may change the date). Hours, minutes and seconds are truncated. A count
// outside one day carries into the neighbouring day (24 h is 0 h of the next day). When the
// platform rejects `date` itself, the fields are returned as computed, in universal time.
SYSTEMTIME HoursToLocalTime(const SYSTEMTIME& date, double hoursUt);

// The same, entered with minutes of universal time (solar noon).
SYSTEMTIME MinutesToLocalTime(const SYSTEMTIME& date, double minutesUt);

// Hours that universal time is ahead of the local date-time, positive west of Greenwich (a
// device two hours ahead of universal time gives -2). 0 when the platform rejects the record.
double ZoneHoursWest(const SYSTEMTIME& localDateTime);

}  // namespace bl
