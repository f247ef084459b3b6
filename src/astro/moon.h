// The moon: rise and set, illuminated fraction at transit, and the phase index.
//
// Time base: rise and set scan the universal-time day of the calendar date (Modified Julian
// Date, hours of UT). The transit family counts days since J2000.0 (d, from the local date and
// the device's zone offset) with T = d / 36525, and local time of day as an hour angle H in
// radians (pi is local noon). The phase index counts days on the calendar alone.
// Units: latitude in degrees north; `lonWest` in degrees west; the transit family works in
// radians, lunar distance in Earth radii, solar distance in astronomical units.
// Sources: rise and set and the low-precision moon after O. Montenbruck and T. Pfleger,
// "Astronomy on the Personal Computer" (Springer), chapter 3 (MiniMoon); the lunar series
// (the largest terms of ELP-2000/82), the topocentric correction and the illuminated fraction
// after J. Meeus, "Astronomical Algorithms" (Willmann-Bell), chapters 40, 47 and 48; the sun of
// the transit family is the low-precision sun of the US Naval Observatory's Astronomical
// Almanac; the phase index is the common calendar rule that counts synodic months of 29.53
// days from a new moon at the start of 1900.
#pragma once

#include <cstdio>
#include <optional>

#include "astro/rise_set.h"
#include "platform/clock.h"

namespace bl {

// Special results of MoonTransitIllumination.
inline constexpr int kNoTransit = -1;
inline constexpr int kMoonBelowHorizonAtTransit = -2;

// --- Rise and set ---------------------------------------------------------------------------

// Low-precision lunar coordinates for T, Julian centuries since J2000.0.
EquatorialCoordinates LowPrecisionMoon(double t);

// Moonrise or moonset on the universal-time day of `date`'s calendar date, as local time.
EventTime MoonEventTime(Crossing which, const SYSTEMTIME& date, double latitude, double lonWest);

// --- The moon-transit family ----------------------------------------------------------------

// Ecliptic longitude and latitude in radians and distance (Earth radii for the moon,
// astronomical units for the sun).
struct EclipticPosition {
  double longitude = 0;
  double latitude = 0;
  double distance = 0;
};

// Right ascension and declination in radians.
struct EquatorialAngles {
  double rightAscension = 0;
  double declination = 0;
};

// Apparent place for an observer on the Earth's surface: radians and Earth radii.
struct TopocentricPosition {
  double rightAscension = 0;
  double declination = 0;
  double distance = 0;
};

// The truncated lunar series for d days since J2000.0.
EclipticPosition LunarSeries(double d);

// Ecliptic to equatorial coordinates with the obliquity of date.
EquatorialAngles EclipticToEquatorial(double d, double lambda, double beta);

// Geocentric to topocentric place for local sidereal angle `theta` and latitude (radians).
TopocentricPosition Topocentric(double theta, double latitude, double rightAscension,
                                double declination, double distance);

// Altitude in radians for latitude, hour angle and declination (radians).
double Altitude(double latitude, double hourAngle, double declination);

// The low-precision sun for d days since J2000.0 (latitude 0, distance in AU).
EclipticPosition SunForTransit(double d);

// Illuminated fraction [0, 1] of the moon from the moon's and the sun's equatorial places and
// the ratio of their distances.
double IlluminatedFraction(double moonRa, double moonDec, double sunRa, double sunDec,
                           double distanceRatio);

// Local time of the moon's transit (radians, pi = noon) on the local date, for a zone offset in
// hours east, latitude and east longitude in radians; nullopt when 30 corrections do not
// converge.
std::optional<double> TransitSearch(int year, int month, int day, double zoneEast,
                                    double latitude, double lonEast);

// The moon's illuminated percentage (0-100, truncated) at its transit on `date`'s calendar
// date; the full local date-time decides the zone offset. kNoTransit (-1) or
// kMoonBelowHorizonAtTransit (-2) otherwise, each with its diagnostic line on `out` (standard
// output unless given; nullptr writes nothing).
int MoonTransitIllumination(const SYSTEMTIME& date, double latitude, double lonWest,
                            std::FILE* out = stdout);

// --- Phase ----------------------------------------------------------------------------------

// Phase in eighths of the synodic month, 0-7: 0 new, 2 first quarter, 4 full, 6 last quarter.
int MoonPhaseIndex(const SYSTEMTIME& date);

}  // namespace bl
