// Rise and set of the sun and the moon: the day scan with quadratic interpolation.
//
// Time base: the universal-time day of a calendar date, scanned from 0 h to 24 h UT in one-hour
// samples; times come back in hours of universal time and then as local SYSTEMTIMEs.
// Units: latitude and longitude in degrees (the scan receives `lonWest`, west positive, and
// negates it once), altitudes as the sine of the geocentric altitude of the body's centre.
// Source: O. Montenbruck and T. Pfleger, "Astronomy on the Personal Computer" (Springer),
// chapter 3, "Sunrise and sunset" (the SunMoon program's SIN_ALT and QUAD routines).
#pragma once

#include <optional>

#include "platform/clock.h"

namespace bl {

// The body whose altitude is scanned. Any value other than kMoon is the sun.
enum class Body : int { kSun = 0, kMoon = 1 };

// Which crossing of the horizon is asked for.
enum class Crossing : int { kRise = 1, kSet = 2 };

// What the scan found for the requested crossing.
enum class EventOccurrence {
  kOccurs,        // `time` holds the event
  kAboveAllDay,   // no crossing at all: the body stayed above the limit the whole UT day
  kBelowAllDay,   // no crossing at all: the body stayed below the limit the whole UT day
  kNotThisDay,    // the body crossed only the other way; this crossing falls on another day
};

// A rise or set as the display commands use it. When `occurrence` is not kOccurs there is no
// time (a display shows "--:--"); for the sun, kAboveAllDay is a polar day and kBelowAllDay a
// polar night, and kNotThisDay means the body is above from the rise to the end of the day (no
// set) or from the start of the day to the set (no rise).
struct EventTime {
  EventOccurrence occurrence = EventOccurrence::kBelowAllDay;
  SYSTEMTIME time{};   // local time of the event, when it occurs
  double hoursUt = 0;  // the event in hours of universal time on the scanned day, when it occurs
};

// Low-precision equatorial coordinates of the rise-and-set family: declination in degrees,
// right ascension in hours [0, 24).
struct EquatorialCoordinates {
  double declination = 0;
  double rightAscension = 0;
};

// Result of the parabola through three samples at x = -1, 0, +1.
struct QuadraticFit {
  double n = 0;   // number of zeros in [-1, 1]: 0, 1 or 2
  double z1 = 0;  // first zero (the one in range when n is 1)
  double z2 = 0;  // second zero
  double xe = 0;  // abscissa of the extremum
  double ye = 0;  // value at the extremum
};

// What one day's scan recorded, in hours of universal time.
struct RiseSetHours {
  std::optional<double> rise;
  std::optional<double> set;
  bool aboveAtStart = false;  // the body was above the limit at 0 h UT
};

// Sine of the geocentric altitude of the body's centre at `hour` hours of universal time after
// `mjd0`, for an east longitude in degrees and the observer's cos and sin of latitude.
double SinAltitude(Body body, double mjd0, double hour, double lonEast, double cosLat,
                   double sinLat);

// Fits the parabola through (-1, yMinus), (0, y0), (+1, yPlus) and finds its zeros in [-1, 1].
// Three samples on a straight line have no extremum: the line's own zero is reported then.
QuadraticFit QuadraticZeros(double yMinus, double y0, double yPlus);

// Scans the universal-time day of the calendar date for crossings of the altitude whose sine is
// `sinH0`. Latitude in degrees, `lonWest` in degrees west.
RiseSetHours RiseSetScan(Body body, const SYSTEMTIME& date, double latitude, double lonWest,
                         double sinH0);

// The requested crossing of a scan as a local time on `date` (see EventTime).
EventTime EventFromScan(const RiseSetHours& scan, Crossing which, const SYSTEMTIME& date);

}  // namespace bl
