// Rise and set of the sun and the moon by scanning one universal-time day.
//
// Time base: MJD of 0 h UT of the date plus hours of UT, samples at 0, 1, ..., 24 h. Units:
// degrees in, radians inside, sine of the altitude for the samples, hours of UT out. Source:
// Montenbruck and Pfleger, "Astronomy on the Personal Computer" (Springer), chapter 3.
#include "astro/rise_set.h"

#include <cmath>

#include "astro/moon.h"
#include "astro/sun.h"
#include "astro/time_helpers.h"

namespace bl {

double SinAltitude(Body body, double mjd0, double hour, double lonEast, double cosLat,
                   double sinLat) {
  // The moment and its Julian centuries since J2000.0.
  const double mjd = mjd0 + hour * (1.0 / 24);
  const double t = (mjd - 51544.5) * (1.0 / 36525);

  // The body's equatorial coordinates.
  const EquatorialCoordinates position =
      body == Body::kMoon ? LowPrecisionMoon(t) : LowPrecisionSun(t);

  // Hour angle and declination in radians.
  const double tau =
      15 * (LocalSiderealHours(mjd, lonEast) - position.rightAscension) * rise_set::kDegToRad;
  const double dec = position.declination * rise_set::kDegToRad;

  // Sine of the altitude.
  return std::cos(tau) * std::cos(dec) * cosLat + std::sin(dec) * sinLat;
}

QuadraticFit QuadraticZeros(double yMinus, double y0, double yPlus) {
  QuadraticFit fit;

  // The parabola p x^2 + q x + r through the three samples.
  const double p = 0.5 * (yPlus + yMinus) - y0;
  const double q = 0.5 * (yPlus - yMinus);
  const double r = y0;

  // Collinear samples: the parabola degenerates to a line, which has no extremum and at most
  // one zero. Dividing by p here would fill the fit with infinities.
  if (p == 0) {
    fit.xe = 0;
    fit.ye = r;
    if (q != 0) {
      const double z = -r / q;
      fit.z1 = z;
      fit.z2 = z;
      fit.n = std::fabs(z) <= 1 ? 1 : 0;
    }
    return fit;
  }

  // The extremum.
  fit.xe = -(q / (2 * p));
  fit.ye = (p * fit.xe + q) * fit.xe + r;

  // The zeros, when the discriminant is strictly positive.
  const double d = q * q - 4 * p * r;
  if (d > 0) {
    const double dx = 0.5 * std::sqrt(d) / std::fabs(p);
    fit.z1 = fit.xe - dx;
    fit.z2 = dx + fit.xe;
    if (std::fabs(fit.z1) <= 1) fit.n += 1;
    if (std::fabs(fit.z2) <= 1) fit.n += 1;
    if (fit.z1 < -1) fit.z1 = fit.z2;
  } else {
    fit.n = 0;
  }
  return fit;
}

RiseSetHours RiseSetScan(Body body, const SYSTEMTIME& date, double latitude, double lonWest,
                         double sinH0) {
  RiseSetHours result;

  // The observer: east longitude and the latitude's cosine and sine.
  const double lonEast = -lonWest;
  const double lat = latitude * rise_set::kDegToRad;
  const double cosLat = std::cos(lat);
  const double sinLat = std::sin(lat);

  // 0 h UT of the date.
  const double mjd0 = ModifiedJulianDate(date.wDay, date.wMonth, date.wYear, 0);

  // The first sample, at 0 h.
  int hour = 1;
  double yMinus = SinAltitude(body, mjd0, 0, lonEast, cosLat, sinLat) - sinH0;
  result.aboveAtStart = yMinus > 0;
  bool riseFound = false;
  bool setFound = false;

  // Parabolas over the two-hour intervals centred on the odd hours.
  for (;;) {
    if (riseFound && setFound) break;
    const double y0 = SinAltitude(body, mjd0, hour, lonEast, cosLat, sinLat) - sinH0;
    const double yPlus = SinAltitude(body, mjd0, hour + 1, lonEast, cosLat, sinLat) - sinH0;
    const QuadraticFit fit = QuadraticZeros(yMinus, y0, yPlus);
    if (fit.n == 1) {
      if (yMinus < 0) {
        result.rise = hour + fit.z1;
        riseFound = true;
      } else {
        result.set = hour + fit.z1;
        setFound = true;
      }
    }
    if (fit.n == 2) {
      // Both crossings inside one interval: recorded, but a later interval may replace them.
      if (fit.ye < 0) {
        result.rise = hour + fit.z2;
        result.set = hour + fit.z1;
      } else {
        result.rise = hour + fit.z1;
        result.set = hour + fit.z2;
      }
    }
    yMinus = yPlus;
    hour = hour + 2;
    if (hour >= 25) break;
  }
  return result;
}

EventTime EventFromScan(const RiseSetHours& scan, Crossing which, const SYSTEMTIME& date) {
  const bool rise = which == Crossing::kRise;
  const std::optional<double>& asked = rise ? scan.rise : scan.set;
  const std::optional<double>& other = rise ? scan.set : scan.rise;

  EventTime event;
  if (asked) {
    // The chosen time, hours of universal time, as local time.
    event.occurrence = EventOccurrence::kOccurs;
    event.hoursUt = *asked;
    event.time = HoursToLocalTime(date, *asked);
  } else if (other) {
    event.occurrence = EventOccurrence::kNotThisDay;
  } else {
    event.occurrence =
        scan.aboveAtStart ? EventOccurrence::kAboveAllDay : EventOccurrence::kBelowAllDay;
  }
  return event;
}

}  // namespace bl
