// The sun: rise, set and twilight, solar noon, azimuth and elevation.
//
// Time base: MJD and hours of UT for rise and set; Julian Day and Julian centuries since
// J2000.0 for the solar-position equations. Units: degrees (west positive for longitude),
// equation of time in minutes. Sources: Montenbruck and Pfleger, "Astronomy on the Personal
// Computer" (MiniSun, rise and set); the NOAA solar calculator after Meeus, "Astronomical
// Algorithms", chapter 25 (noon, position, refraction).
#include "astro/sun.h"

#include <cmath>
#include <optional>

#include "astro/time_helpers.h"

namespace bl {

// --- Rise, set and twilight -----------------------------------------------------------------

TwilightKind TwilightKindFromWord(std::wstring_view word) {
  if (word == L"civil") return TwilightKind::kCivil;
  if (word == L"nautical") return TwilightKind::kNautical;
  if (word == L"astronomical") return TwilightKind::kAstronomical;
  return TwilightKind::kOfficial;
}

double HorizonAltitude(TwilightKind kind) {
  switch (kind) {
    case TwilightKind::kCivil:
      return -0.104719755;  // -6 degrees
    case TwilightKind::kNautical:
      return -0.20943951;  // -12 degrees
    case TwilightKind::kAstronomical:
      return -0.314159265;  // -18 degrees
    case TwilightKind::kOfficial:
    default:
      return -0.0145385926525;  // -0.833 degrees: refraction and the sun's semi-diameter
  }
}

EquatorialCoordinates LowPrecisionSun(double t) {
  constexpr double kTurn = rise_set::kTurn;

  // Mean anomaly.
  const double m = kTurn * Frac(0.993133 + 99.997361 * t);

  // Equation of the centre, arcseconds.
  const double dl = 72.0 * std::sin(2 * m) + 6893.0 * std::sin(m);

  // Ecliptic longitude.
  const double l =
      kTurn * Frac(((dl + 6191.2 * t) * 7.716049382716049e-07 + m * 0.15915494309644432) +
                   0.7859453);

  // Equatorial direction (obliquity 23.43929 degrees).
  const double x = std::cos(l);
  const double y = 0.91748 * std::sin(l);
  const double z = 0.39778 * std::sin(l);
  const double rho = std::sqrt(1 - z * z);

  // Declination and right ascension (the half-angle form of atan2).
  EquatorialCoordinates position;
  position.declination = rise_set::kRadToDeg * std::atan(z / rho);
  position.rightAscension = rise_set::kRadToHours * std::atan(y / (rho + x));
  if (position.rightAscension < 0) position.rightAscension = position.rightAscension + 24;
  return position;
}

EventTime SunEventTime(Crossing which, const SYSTEMTIME& date, double latitude, double lonWest,
                       TwilightKind kind) {
  const double sinH0 = std::sin(HorizonAltitude(kind));
  const RiseSetHours scan = RiseSetScan(Body::kSun, date, latitude, lonWest, sinH0);
  return EventFromScan(scan, which, date);
}

// --- Solar-position equations ---------------------------------------------------------------

double DegToRad(double degrees) { return degrees * solar_position::kDegToRad; }

double RadToDeg(double radians) { return radians * solar_position::kRadToDeg; }

double SunMeanLongitude(double t) {
  double l0 = (0.0003032 * t + 36000.76983) * t + 280.46646;
  while (l0 > 360) l0 = l0 - 360;
  while (l0 < 0) l0 = l0 + 360;
  return l0;
}

double SunMeanAnomaly(double t) { return (35999.05029 - 0.0001537 * t) * t + 357.52911; }

double EarthOrbitEccentricity(double t) { return 0.016708634 - (4.2037e-05 + 1.267e-07 * t) * t; }

double SunEquationOfCenter(double t) {
  const double m = DegToRad(SunMeanAnomaly(t));
  return (1.914602 - (0.004817 + 1.4e-05 * t) * t) * std::sin(m) +
         (0.019993 - 0.000101 * t) * std::sin(2 * m) + 0.000289 * std::sin(3 * m);
}

double SunTrueLongitude(double t) { return SunEquationOfCenter(t) + SunMeanLongitude(t); }

double SunApparentLongitude(double t) {
  return (SunTrueLongitude(t) - 0.00569) - 0.00478 * std::sin(DegToRad(125.04 - 1934.136 * t));
}

double MeanObliquity(double t) {
  const double s = 21.448 - (46.815 + (0.00059 - 0.001813 * t) * t) * t;
  return ((s * (1.0 / 60)) + 26) * (1.0 / 60) + 23;
}

double ObliquityCorrection(double t) {
  return 0.00256 * std::cos(DegToRad(125.04 - 1934.136 * t)) + MeanObliquity(t);
}

double SunDeclination(double t) {
  return RadToDeg(std::asin(std::sin(DegToRad(SunApparentLongitude(t))) *
                            std::sin(DegToRad(ObliquityCorrection(t)))));
}

double EquationOfTime(double t) {
  const double epsilon = ObliquityCorrection(t);
  const double halfTan = std::tan(DegToRad(epsilon) * 0.5);
  const double y = halfTan * halfTan;
  const double l = DegToRad(SunMeanLongitude(t));
  const double m = DegToRad(SunMeanAnomaly(t));
  const double e = EarthOrbitEccentricity(t);
  const double et = ((((y * std::sin(2 * l) - 2 * e * std::sin(m)) +
                       4 * e * y * std::sin(m) * std::cos(2 * l)) -
                      0.5 * y * y * std::sin(4 * l)) -
                     1.25 * e * e * std::sin(2 * m));
  return RadToDeg(et) * 4;
}

// --- Solar noon and position ----------------------------------------------------------------

SYSTEMTIME SolarNoonTime(const SYSTEMTIME& date, double lonWest) {
  // 0 h UT of the date in Julian centuries.
  const double t = JulianCentury(JulianDay(date.wYear, date.wMonth, date.wDay));

  // The approximate moment of noon at the longitude.
  const double tNoon = JulianCentury(((lonWest * (1.0 / 360)) + JulianDayFromCentury(t)) + 0.5);

  // The equation of time then.
  const double e = EquationOfTime(tNoon);

  // Minutes of universal time.
  const double minutes = (lonWest * 4 + 720) - e;

  // As local time.
  return MinutesToLocalTime(date, minutes);
}

double SolarAzimuth(double hourAngle, double zenith, double declination, double latitude) {
  const double d = std::sin(DegToRad(zenith)) * std::cos(DegToRad(latitude));
  double a;
  if (std::fabs(d) > 0.001) {
    double r = (std::cos(DegToRad(zenith)) * std::sin(DegToRad(latitude)) -
                std::sin(DegToRad(declination))) /
               d;
    if (std::fabs(r) > 1) r = r < 0 ? -1 : 1;
    a = 180 - RadToDeg(std::acos(r));
    if (hourAngle > 0) a = -a;
  } else {
    a = latitude > 0 ? 180 : 0;
  }
  if (a < 0) a = a + 360;
  return a;
}

double RefractionCorrection(double elevation) {
  const double e = elevation;
  double r;
  if (e > 85) {
    r = 0;
  } else {
    const double te = std::tan(DegToRad(e));
    if (e > 5) {
      r = 8.6e-05 / (te * te * te * te * te) + (58.1 / te - 0.07 / (te * te * te));
    } else if (e > -0.575) {
      r = 1735.0 + e * (-518.2 + e * (103.4 + e * (-12.79 + e * 0.711)));
    } else {
      r = -20.774 / te;
    }
  }
  return r * 0.0002777777777777778;
}

int SunPosition(const SYSTEMTIME& dateTime, double latitude, double lonWest, double& azimuth,
                double& elevation) {
  azimuth = 0;
  elevation = 0;

  // Universal time and the zone offset.
  const std::optional<SYSTEMTIME> u = LocalToUniversal(dateTime);
  if (!u) return 0;
  const double zone = ZoneHoursWest(dateTime);

  // Julian centuries of the moment.
  const double ut = u->wSecond * (1.0 / 3600) + u->wMinute * (1.0 / 60) + u->wHour;
  const double t = JulianCentury(ut * (1.0 / 24) + JulianDay(u->wYear, u->wMonth, u->wDay));

  // Declination and equation of time.
  const double theta = SunDeclination(t);
  const double e = EquationOfTime(t);

  // True solar time in minutes.
  const double localMinutes =
      (dateTime.wSecond * (1.0 / 60) + dateTime.wHour * 60) + dateTime.wMinute;
  double trueSolar = localMinutes + ((e - 4 * lonWest) + 60 * zone);
  while (trueSolar > 1440) trueSolar = trueSolar - 1440;

  // Hour angle in degrees. The true solar time can lie more than half a day below zero
  // when the device's zone is far from the place's longitude, so keep adding whole turns.
  double h = trueSolar * 0.25 - 180;
  while (h < -180) h = h + 360;

  // Zenith distance.
  double cosZ = std::cos(DegToRad(h)) * std::cos(DegToRad(theta)) * std::cos(DegToRad(latitude)) +
                std::sin(DegToRad(theta)) * std::sin(DegToRad(latitude));
  if (cosZ > 1) {
    cosZ = 1;
  } else if (cosZ < -1) {
    cosZ = -1;
  }
  const double zenith = RadToDeg(std::acos(cosZ));

  // Azimuth.
  const double a = SolarAzimuth(h, zenith, theta, latitude);

  // Refraction.
  const double refraction = RefractionCorrection(90 - zenith);

  // Refracted zenith; below astronomical twilight the sun has no position to show.
  const double refractedZenith = zenith - refraction;
  if (refractedZenith < 108) {
    azimuth = std::trunc(a * 100) * 0.01;
    elevation = std::trunc((90 - refractedZenith) * 100) * 0.01;
    return 1;
  }
  return 0;
}

}  // namespace bl
