// The sun: rise, set and twilight, solar noon, and azimuth and elevation.
//
// Time base: rise and set scan the universal-time day of the calendar date (Modified Julian
// Date, hours of UT) and return local SYSTEMTIMEs; solar noon and the sun's position work in
// Julian Days and Julian centuries since J2000.0 (T) from the universal time of the argument.
// Units: latitude in degrees, north positive; `lonWest` in degrees, west positive; angles of
// the solar-position equations in degrees unless stated; equation of time in minutes.
// Sources: rise, set and the low-precision sun after O. Montenbruck and T. Pfleger, "Astronomy
// on the Personal Computer" (Springer), chapter 3 (MiniSun); noon, position, refraction and
// the equations of the solar-position family after the NOAA Global Monitoring Laboratory's
// solar calculator, which follows J. Meeus, "Astronomical Algorithms" (Willmann-Bell), ch. 25.
#pragma once

#include <string_view>

#include "astro/rise_set.h"
#include "platform/clock.h"

namespace bl {

// The horizon of a rise or set: the official rise and the three twilights.
enum class TwilightKind : int { kOfficial = 1, kCivil = 2, kNautical = 3, kAstronomical = 4 };

// The skin's twilight word ("official", "civil", "nautical", "astronomical") as a kind; any
// other word is the official horizon.
TwilightKind TwilightKindFromWord(std::wstring_view word);

// Altitude of the sun's centre at the event, in radians; a kind outside 1-4 is official.
double HorizonAltitude(TwilightKind kind);

// Low-precision solar coordinates for T, Julian centuries since J2000.0.
EquatorialCoordinates LowPrecisionSun(double t);

// The sun's rise or set with the horizon of `kind` on the universal-time day of `date`'s
// calendar date (only its year, month and day are used), as local time.
EventTime SunEventTime(Crossing which, const SYSTEMTIME& date, double latitude, double lonWest,
                       TwilightKind kind);

// Local time of solar noon on `date`'s calendar date.
SYSTEMTIME SolarNoonTime(const SYSTEMTIME& date, double lonWest);

// The sun's azimuth (degrees from north through east, [0, 360)) and refracted elevation
// (degrees) at the local date-time, both truncated towards zero to two decimals. Returns 1
// while the sun is above -18 degrees; otherwise 0 with both outputs 0.
int SunPosition(const SYSTEMTIME& dateTime, double latitude, double lonWest, double& azimuth,
                double& elevation);

// --- The solar-position equations (T in Julian centuries since J2000.0) ---------------------

double DegToRad(double degrees);
double RadToDeg(double radians);
double SunMeanLongitude(double t);
double SunMeanAnomaly(double t);
double EarthOrbitEccentricity(double t);
double SunEquationOfCenter(double t);
double SunTrueLongitude(double t);
double SunApparentLongitude(double t);
double MeanObliquity(double t);
double ObliquityCorrection(double t);
double SunDeclination(double t);
// Minutes.
double EquationOfTime(double t);

// Azimuth in degrees [0, 360) from the hour angle, zenith distance, declination and latitude
// (degrees). Near a pole or with the sun in the zenith the azimuth is 180 north of the
// equator and 0 otherwise.
double SolarAzimuth(double hourAngle, double zenith, double declination, double latitude);

// Atmospheric refraction in degrees for a geometric elevation in degrees.
double RefractionCorrection(double elevation);

}  // namespace bl
