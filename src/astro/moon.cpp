// The moon: rise and set, illuminated fraction at transit, phase index.
//
// Time base: MJD and hours of UT for rise and set; days since J2000.0 and local time as an
// hour angle in radians for the transit; calendar days for the phase. Units: radians in the
// transit family, lunar distance in Earth radii, solar distance in AU. Sources: Montenbruck and
// Pfleger, "Astronomy on the Personal Computer" (MiniMoon); Meeus, "Astronomical Algorithms",
// chapters 40, 47 and 48 (lunar series, topocentric place, illuminated fraction); the
// Astronomical Almanac's low-precision sun.
#include "astro/moon.h"

#include <array>
#include <cmath>

#include "astro/time_helpers.h"

namespace bl {

namespace {

// Altitude of the moon's centre at rise and set: +8 arcminutes (parallax less refraction and
// semi-diameter), in radians.
constexpr double kMoonHorizonAltitude = 0.0023271056666666666;

// One periodic term of the lunar series: the argument's multiples of D, M, M' and F, the
// coefficient, and whether the coefficient carries the eccentricity factor E.
struct LunarTerm {
  int d;
  int m;
  int mp;
  int f;
  double coefficient;
  bool timesE;
};

// Longitude terms (sine), 0.000001 degree.
constexpr std::array<LunarTerm, 16> kLongitudeTerms = {{
    {0, 0, 1, 0, 6288774, false},   // M'
    {2, 0, -1, 0, 1274027, false},  // 2D - M'
    {2, 0, 0, 0, 658314, false},    // 2D
    {0, 0, 2, 0, 213618, false},    // 2M'
    {0, 1, 0, 0, -185116, true},    // M
    {0, 0, 0, 2, -114332, false},   // 2F
    {2, 0, -2, 0, 58793, false},    // 2D - 2M'
    {2, -1, -1, 0, 57066, true},    // 2D - M - M'
    {2, 0, 1, 0, 53322, false},     // 2D + M'
    {2, -1, 0, 0, 45758, true},     // 2D - M
    {0, 1, -1, 0, -40923, true},    // M - M'
    {1, 0, 0, 0, -34720, false},    // D
    {0, 1, 1, 0, -30383, true},     // M' + M
    {2, 0, 0, -2, 15327, false},    // 2D - 2F
    {0, 0, 1, 2, -12528, false},    // 2F + M'
    {0, 0, 1, -2, 10980, false},    // M' - 2F
}};

// Latitude terms (sine), 0.000001 degree.
constexpr std::array<LunarTerm, 12> kLatitudeTerms = {{
    {0, 0, 0, 1, 5128122, false},   // F
    {0, 0, 1, 1, 280602, false},    // F + M'
    {0, 0, 1, -1, 277693, false},   // M' - F
    {2, 0, 0, -1, 173237, false},   // 2D - F
    {2, 0, -1, 1, 55413, false},    // 2D - M' + F
    {2, 0, -1, -1, 46271, false},   // 2D - M' - F
    {2, 0, 0, 1, 32573, false},     // 2D + F
    {0, 0, 2, 1, 17198, false},     // 2M' + F
    {2, 0, 1, -1, 9266, false},     // 2D + M' - F
    {0, 0, 2, -1, 8822, false},     // 2M' - F
    {2, -1, 0, -1, 8216, true},     // 2D - M - F
    {2, 0, -2, -1, 4324, false},    // 2D - 2M' - F
}};

// Distance terms (cosine), metres.
constexpr std::array<LunarTerm, 14> kDistanceTerms = {{
    {0, 0, 1, 0, -20905355, false},  // M'
    {2, 0, -1, 0, -3699111, false},  // 2D - M'
    {2, 0, 0, 0, -2955968, false},   // 2D
    {0, 0, 2, 0, -569925, false},    // 2M'
    {0, 1, 0, 0, 48888, true},       // M
    {0, 0, 0, 2, -3149, false},      // 2F
    {2, 0, -2, 0, 246158, false},    // 2D - 2M'
    {2, -1, -1, 0, -152138, true},   // 2D - M - M'
    {2, 0, 1, 0, -170733, false},    // 2D + M'
    {2, -1, 0, 0, -204586, true},    // 2D - M
    {0, 1, -1, 0, -129620, true},    // M - M'
    {1, 0, 0, 0, 108743, false},     // D
    {0, 1, 1, 0, 104755, true},      // M' + M
    {0, 0, 1, -2, 79661, false},     // M' - 2F
}};

// Mean elements of the lunar series, radians, and the eccentricity factor.
struct LunarElements {
  double lp;  // mean longitude L'
  double d;   // mean elongation D
  double m;   // sun's mean anomaly M
  double mp;  // moon's mean anomaly M'
  double f;   // argument of latitude F
  double e;   // E
};

// The argument of a term, its multiples added in the order D, M, M', F. Multiplying by 0, 1
// or 2 is exact and adding a zero changes nothing, so this is the table's own sum.
double TermArgument(const LunarTerm& term, const LunarElements& el) {
  return term.d * el.d + term.m * el.m + term.mp * el.mp + term.f * el.f;
}

double TermFactor(const LunarTerm& term, const LunarElements& el) {
  return term.timesE ? term.coefficient * el.e : term.coefficient;
}

template <std::size_t N>
double SineSeries(const std::array<LunarTerm, N>& terms, const LunarElements& el) {
  double sum = 0;
  for (const LunarTerm& term : terms) {
    sum = sum + TermFactor(term, el) * std::sin(TermArgument(term, el));
  }
  return sum;
}

template <std::size_t N>
double CosineSeries(const std::array<LunarTerm, N>& terms, const LunarElements& el) {
  double sum = 0;
  for (const LunarTerm& term : terms) {
    sum = sum + TermFactor(term, el) * std::cos(TermArgument(term, el));
  }
  return sum;
}

// The moon as the transit search sees it at local time H (radians) of the local date.
struct TransitSample {
  double d = 0;      // days since J2000.0
  double theta = 0;  // local sidereal angle
  TopocentricPosition moon;
  double hourAngle = 0;
};

TransitSample SampleMoonAt(double h, int year, int month, int day, double zoneEast,
                           double latitude, double lonEast) {
  TransitSample s;
  const double t = h * moon_transit::kRadToHours;
  s.d = DaysSinceJ2000(year, month, day, t) - zoneEast * (1.0 / 24);
  s.theta = GreenwichSiderealRadians(s.d) + lonEast;
  const EclipticPosition ecliptic = LunarSeries(s.d);
  const EquatorialAngles equatorial =
      EclipticToEquatorial(s.d, ecliptic.longitude, ecliptic.latitude);
  s.moon = Topocentric(s.theta, latitude, equatorial.rightAscension, equatorial.declination,
                       ecliptic.distance);
  s.hourAngle = NormalizeRadians(s.theta - s.moon.rightAscension);
  return s;
}

}  // namespace

// --- Rise and set ---------------------------------------------------------------------------

EquatorialCoordinates LowPrecisionMoon(double t) {
  constexpr double kTurn = rise_set::kTurn;
  constexpr double kArcs = 4.848136812202333e-06;  // radians per arcsecond

  // Mean elements.
  const double l0 = Frac(0.606433 + 1336.855225 * t);
  const double l = kTurn * Frac(0.374897 + 1325.55241 * t);
  const double ls = kTurn * Frac(0.993133 + 99.997361 * t);
  const double d = kTurn * Frac(0.827361 + 1236.853086 * t);
  const double f = kTurn * Frac(0.259086 + 1342.227825 * t);

  // Perturbations in longitude, arcseconds.
  const double dl = 22640 * std::sin(l) - 4586 * std::sin(l - 2 * d) + 2370 * std::sin(2 * d) +
                    769 * std::sin(2 * l) - 668 * std::sin(ls) - 412 * std::sin(2 * f) -
                    212 * std::sin(2 * l - 2 * d) - 206 * std::sin(l + ls - 2 * d) +
                    192 * std::sin(l + 2 * d) - 165 * std::sin(ls - 2 * d) - 125 * std::sin(d) -
                    110 * std::sin(l + ls) + 148 * std::sin(l - ls) -
                    55 * std::sin(2 * f - 2 * d);

  // Argument of latitude with its perturbations.
  const double s = f + ((541 * std::sin(ls) + 412 * std::sin(2 * f)) + dl) * kArcs;
  const double h = f - 2 * d;

  // Perturbations in latitude, arcseconds.
  const double n = -526 * std::sin(h) + 44 * std::sin(h + l) - 31 * std::sin(h - l) -
                   23 * std::sin(h + ls) + 11 * std::sin(h - ls) - 25 * std::sin(f - 2 * l) +
                   21 * std::sin(f - l);

  // Ecliptic longitude and latitude.
  const double lambda = kTurn * Frac(dl * 7.716049382716049e-07 + l0);
  const double beta = (n + 18520 * std::sin(s)) * kArcs;

  // Equatorial direction.
  const double v = std::sin(lambda) * std::cos(beta);
  const double w = std::sin(beta);
  const double x = std::cos(lambda) * std::cos(beta);
  const double z = 0.91748 * w + 0.39778 * v;
  const double y = 0.91748 * v - 0.39778 * w;
  const double rho = std::sqrt(1 - z * z);

  // Declination and right ascension.
  EquatorialCoordinates position;
  position.declination = rise_set::kRadToDeg * std::atan(z / rho);
  position.rightAscension = rise_set::kRadToHours * std::atan(y / (x + rho));
  if (position.rightAscension < 0) position.rightAscension = position.rightAscension + 24;
  return position;
}

EventTime MoonEventTime(Crossing which, const SYSTEMTIME& date, double latitude,
                        double lonWest) {
  const RiseSetHours scan =
      RiseSetScan(Body::kMoon, date, latitude, lonWest, std::sin(kMoonHorizonAltitude));
  return EventFromScan(scan, which, date);
}

// --- The moon-transit family ----------------------------------------------------------------

EclipticPosition LunarSeries(double d) {
  constexpr double k = moon_transit::kDegToRad;
  const double t = d * (1.0 / 36525);

  // Mean elements, reduced in degrees, then in radians.
  LunarElements el;
  el.lp = NormalizeDegrees(481267.88134236 * t + 218.3164591) * k;
  el.d = NormalizeDegrees(445267.1115168 * t + 297.8502042) * k;
  el.m = NormalizeDegrees(35999.0502909 * t + 357.5291092) * k;
  el.mp = NormalizeDegrees((477198.8676313 * t + 134.9634114) - 0.008997 * t * t) * k;
  el.f = NormalizeDegrees((483202.0175273 * t + 93.2720993) - 0.0034029 * t * t) * k;
  el.e = 1 - 0.002516 * t;

  // The periodic terms.
  const double sumL = SineSeries(kLongitudeTerms, el);
  const double sumB = SineSeries(kLatitudeTerms, el);
  const double sumR = CosineSeries(kDistanceTerms, el);

  // Longitude, latitude and distance in Earth radii.
  EclipticPosition moon;
  moon.longitude = NormalizeRadians(sumL * 1.7453292499999996e-08 + el.lp);
  moon.latitude = sumB * 1.7453292499999996e-08;
  moon.distance = (sumR * 0.001 + 385000.56) * 0.00015678552054360675;
  return moon;
}

EquatorialAngles EclipticToEquatorial(double d, double lambda, double beta) {
  const double t = d * (1.0 / 36525);
  const double epsilon =
      (23.4392911111111 - ((0.00059 * t + 46.815) * t) * 0.0002777777777777778) *
      moon_transit::kDegToRad;
  EquatorialAngles place;
  place.rightAscension = Atan2Positive(
      std::sin(lambda) * std::cos(epsilon) - std::tan(beta) * std::sin(epsilon), std::cos(lambda));
  place.declination = std::asin(std::sin(lambda) * std::cos(beta) * std::sin(epsilon) +
                                std::sin(beta) * std::cos(epsilon));
  return place;
}

TopocentricPosition Topocentric(double theta, double latitude, double rightAscension,
                                double declination, double distance) {
  const double x = distance * std::cos(rightAscension) * std::cos(declination) -
                   std::cos(theta) * std::cos(latitude);
  const double y = distance * std::sin(rightAscension) * std::cos(declination) -
                   std::sin(theta) * std::cos(latitude);
  const double z = distance * std::sin(declination) - std::sin(latitude);
  TopocentricPosition place;
  place.distance = std::sqrt((z * z + y * y) + x * x);
  place.rightAscension = Atan2Positive(y, x);
  place.declination = std::asin(z / place.distance);
  return place;
}

double Altitude(double latitude, double hourAngle, double declination) {
  return std::asin(std::cos(hourAngle) * std::cos(latitude) * std::cos(declination) +
                   std::sin(latitude) * std::sin(declination));
}

EclipticPosition SunForTransit(double d) {
  constexpr double k = moon_transit::kDegToRad;
  const double l = NormalizeDegrees(0.9856474 * d + 280.461);
  const double g = NormalizeDegrees(0.9856003 * d + 357.528) * k;
  EclipticPosition sun;
  sun.longitude = (0.02 * std::sin(2 * g) + 1.915 * std::sin(g)) * k + l * k;
  sun.latitude = 0;
  sun.distance = (1.00014 - 0.01671 * std::cos(g)) - 0.00014 * std::cos(2 * g);
  return sun;
}

double IlluminatedFraction(double moonRa, double moonDec, double sunRa, double sunDec,
                           double distanceRatio) {
  // Elongation of the moon from the sun. Rounding can carry the cosine just past 1 when the
  // two places coincide, where acos has no value; the cosine is held to [-1, 1].
  double cosPsi = std::cos(sunRa - moonRa) * std::cos(moonDec) * std::cos(sunDec) +
                  std::sin(moonDec) * std::sin(sunDec);
  if (cosPsi > 1) {
    cosPsi = 1;
  } else if (cosPsi < -1) {
    cosPsi = -1;
  }
  const double psi = std::acos(cosPsi);
  // Phase angle, then the illuminated fraction.
  const double i = Atan2Positive(std::sin(psi), distanceRatio - cosPsi);
  return (std::cos(i) + 1) * 0.5;
}

std::optional<double> TransitSearch(int year, int month, int day, double zoneEast,
                                    double latitude, double lonEast) {
  // Start at local noon.
  double h = 3.14159265;
  int count = 0;
  for (;;) {
    // Move H by the moon's hour angle there.
    count = count + 1;
    const double previous = h;
    const TransitSample s = SampleMoonAt(h, year, month, day, zoneEast, latitude, lonEast);
    h = NormalizeRadians(h - s.hourAngle);

    // Give up after 30 corrections; stop once H moves by at most 0.04 degrees.
    if (count > 30) return std::nullopt;
    if (std::fabs(previous - h) <= 0.0006981317) return h;
  }
}

int MoonTransitIllumination(const SYSTEMTIME& date, double latitude, double lonWest,
                            std::FILE* out) {
  // The observer in radians and the zone offset in hours east.
  const double lonEast = -lonWest * moon_transit::kDegToRad;
  const double lat = latitude * moon_transit::kDegToRad;
  const double zoneEast = -ZoneHoursWest(date);

  // The transit.
  const std::optional<double> h =
      TransitSearch(date.wYear, date.wMonth, date.wDay, zoneEast, lat, lonEast);
  if (!h) {
    if (out) std::fprintf(out, "%02d ----   no transit this day\n", date.wDay);
    return kNoTransit;
  }

  // The moon at the transit.
  const TransitSample s = SampleMoonAt(*h, date.wYear, date.wMonth, date.wDay, zoneEast, lat,
                                       lonEast);

  // Below the horizon even at its highest point.
  if (Altitude(lat, s.hourAngle, s.moon.declination) < 0) {
    if (out) std::fprintf(out, " %02d ****   moon below horizon all day\n", date.wDay);
    return kMoonBelowHorizonAtTransit;
  }

  // The sun then.
  const EclipticPosition sun = SunForTransit(s.d);
  const EquatorialAngles sunPlace = EclipticToEquatorial(s.d, sun.longitude, 0);

  // Distance ratio (the Earth's radius in AU) and the illuminated percentage.
  const double ratio = s.moon.distance / sun.distance * 4.26352325194252e-05;
  const double k = IlluminatedFraction(s.moon.rightAscension, s.moon.declination,
                                       sunPlace.rightAscension, sunPlace.declination, ratio);
  return static_cast<int>(std::trunc(k * 100));
}

// --- Phase ----------------------------------------------------------------------------------

int MoonPhaseIndex(const SYSTEMTIME& date) {
  // March-based year and month.
  int y = date.wYear;
  int m = date.wMonth;
  if (m < 3) {
    y = y - 1;
    m = m + 12;
  }

  // Day counts of the month and the year.
  const double e = std::trunc(30.6 * (m + 1));
  const double g = std::trunc(365.25 * y);

  // Days since the reference new moon, in synodic months.
  const double j = (g + date.wDay + e) - 694039.09;
  const double x = j * 0.033863867253640365;

  // The fraction of the current month in eighths, rounded. Before the reference new moon
  // the fraction comes out negative; it is taken from the month's start like any other.
  double f = x - std::trunc(x);
  if (f < 0) f = f + 1;
  return static_cast<int>(std::trunc(f * 8 + 0.5)) & 7;
}

}  // namespace bl
