/*
 * Builds the request URL for a location and turns the service's JSON answer into a WeatherReport.
 * ReadOpenMeteoAnswer wraps ReadAnswer, which parses the body, rejects anything that is no
 * forecast, then fills the report in two steps. ReadCurrent goes first because it sets
 * now.updated, from which LocalToday takes the date that ReadDaily counts its days from. Figures
 * pass through the unit helpers, which go by the units named in the answer and not by those the
 * request asked for. A missing figure stays empty and does not fail the read.
 */
#include "online/open_meteo.h"

#include <algorithm>
#include <cstdint>

#include "online/weather_json.h"

namespace bl {
namespace {

// Longest offset from UTC a zone has.
constexpr double kMaxUtcOffsetSeconds = 18 * 3600;

// A temperature in the unit the answer names, as degrees Fahrenheit.
std::optional<double> Fahrenheit(std::optional<double> value, const std::string* unit) {
  // The letter alone is looked for, since the unit comes with a degree sign in front. 20 in a
  // Celsius unit becomes 68; a missing unit, or one without a capital C, leaves the number as
  // Fahrenheit.
  if (!value) return std::nullopt;
  if (unit != nullptr && unit->find('C') != std::string::npos) return CelsiusToFahrenheit(*value);
  return value;
}

// A wind speed in the unit the answer names ("mp/h" when asked for mph), as miles per hour.
std::optional<double> MilesPerHour(std::optional<double> value, const std::string* unit) {
  // Without a unit, or with one not listed here, the number passes through as miles per hour,
  // which is what the request asks for. 36 with "km/h" becomes about 22.4.
  if (!value || unit == nullptr) return value;
  if (*unit == "km/h") return *value / 1.609344;
  if (*unit == "m/s") return MetresPerSecondToMph(*value);
  if (*unit == "kn") return *value * 1.150779448;
  return value;
}

// A visibility in the unit the answer names (metres unless it says feet, km or miles), as miles.
std::optional<double> Miles(std::optional<double> value, const std::string* unit) {
  // Metres are the fallback both for a missing unit and for one not named here: 16093.44 without a
  // unit gives 10 miles, as does 52800 with "ft".
  if (!value) return std::nullopt;
  const std::string named = unit != nullptr ? *unit : "m";
  if (named == "ft") return *value / 5280.0;
  if (named == "km") return *value / 1.609344;
  if (named == "mi") return value;
  return *value / 1609.344;
}

// Fills report.now from "current", and visibility and UV from "hourly". Without a "current" object
// it returns early and now.updated keeps its year 0, which sends LocalToday to the clock. A
// missing "current_units" does no harm, as JsonMember passes null on and the unit helpers accept
// it.
void ReadCurrent(const Json& root, WeatherReport& report) {
  const Json* current = JsonMember(&root, "current");
  const Json* units = JsonMember(&root, "current_units");
  if (current == nullptr || !current->is_object()) return;
  WeatherNow& now = report.now;
  now.temperature = Fahrenheit(JsonNumber(JsonMember(current, "temperature_2m")),
                               JsonText(JsonMember(units, "temperature_2m")));
  now.feelsLike = Fahrenheit(JsonNumber(JsonMember(current, "apparent_temperature")),
                             JsonText(JsonMember(units, "apparent_temperature")));
  now.humidity = JsonNumber(JsonMember(current, "relative_humidity_2m"));
  now.pressure = JsonNumber(JsonMember(current, "pressure_msl"));
  now.windSpeed = MilesPerHour(JsonNumber(JsonMember(current, "wind_speed_10m")),
                               JsonText(JsonMember(units, "wind_speed_10m")));
  now.windDirection = JsonNumber(JsonMember(current, "wind_direction_10m"));
  const std::optional<double> isDay = JsonNumber(JsonMember(current, "is_day"));
  // Only an exact 0 means night; a missing or non-numeric flag counts as day.
  now.part = isDay && *isDay == 0.0 ? DayPart::Night : DayPart::Day;
  // The range is checked before the cast because converting a double that does not fit an int is
  // undefined. A code within 0 to 99 that the table lacks, such as 4, still gives a null
  // condition.
  if (const std::optional<double> code = JsonNumber(JsonMember(current, "weather_code"));
      code && *code >= 0.0 && *code <= 99.0) {
    now.condition = ConditionOfWmoCode(static_cast<int>(*code));
  }
  if (const std::string* time = JsonText(JsonMember(current, "time"))) {
    now.updated = ParseLocalStamp(*time);
  }

  // Visibility and UV: the hourly values of the current hour ("YYYY-MM-DDTHH").
  const std::string* time = JsonText(JsonMember(current, "time"));
  const Json* hourly = JsonMember(&root, "hourly");
  const Json* hours = JsonMember(hourly, "time");
  // The first 13 characters hold the date and hour. With "2026-10-24T18:15" the prefix is
  // "2026-10-24T18", which matches the hourly entry "2026-10-24T18:00".
  if (time == nullptr || time->size() < 13) return;
  const std::string_view hour = std::string_view(*time).substr(0, 13);
  for (std::size_t i = 0; i < JsonArraySize(hours); ++i) {
    const std::string* at = JsonTextAt(hours, i);
    // An unreadable entry is skipped but still counted, because i is also the index into the
    // parallel visibility and UV arrays.
    if (at == nullptr || !std::string_view(*at).starts_with(hour)) continue;
    now.visibility = Miles(JsonNumberAt(JsonMember(hourly, "visibility"), i),
                           JsonText(JsonPath(&root, {"hourly_units", "visibility"})));
    now.uvIndex = JsonNumberAt(JsonMember(hourly, "uv_index"), i);
    break;
  }
}

// The day number of the location's today: the date of "current.time", else now shifted by
// the answer's UTC offset.
std::int64_t LocalToday(const Json& root, const WeatherReport& report,
                        const WeatherReadContext& context) {
  if (report.now.updated.year != 0) return DayNumberOf(report.now.updated);
  // A missing offset counts as UTC. The clamp to 64800 seconds either way keeps the later cast to
  // an integer within range whatever number the answer holds.
  const double offset = std::clamp(JsonNumber(JsonMember(&root, "utc_offset_seconds")).value_or(0.0),
                                   -kMaxUtcOffsetSeconds, kMaxUtcOffsetSeconds);
  // The clock counts 100-nanosecond ticks from 1601, so both terms are cut to seconds and
  // subtracted as signed numbers; a clock set before 1970 then gives a negative value and does not
  // wrap.
  const std::uint64_t count = FileTimeToCount(context.nowUtc);
  const auto unixSeconds =
      static_cast<std::int64_t>(count / 10000000u) - static_cast<std::int64_t>(kUnixEpochTicks / 10000000u);
  // The offset is added before the division so that the day changes at local midnight. At 23:30
  // UTC on day 20000 an offset of 7200 seconds gives day 20001.
  return FloorDiv(unixSeconds + static_cast<std::int64_t>(offset), 86400);
}

// Fills each forecast slot by searching the dates for today + d, not by array position, so an
// answer that starts a day early or skips a day still lands in the right slots. With today 20000,
// slot 2 takes the entry dated 20002.
void ReadDaily(const Json& root, std::int64_t today, WeatherReport& report) {
  const Json* daily = JsonMember(&root, "daily");
  const Json* dates = JsonMember(daily, "time");
  const Json* units = JsonMember(&root, "daily_units");
  // Each day of the forecast, by its date: days the answer lacks stay empty.
  for (int d = 0; d < kForecastDays; ++d) {
    WeatherDay& day = report.days[static_cast<std::size_t>(d)];
    // Set before the search, so a day the answer lacks still shows its name and date in the
    // document.
    day.date = StampOfDayNumber(today + d);
    for (std::size_t i = 0; i < JsonArraySize(dates); ++i) {
      const std::string* text = JsonTextAt(dates, i);
      if (text == nullptr) continue;
      const LocalStamp date = ParseLocalStamp(*text);
      // Year 0 marks a date that did not parse and has to be ruled out before DayNumberOf is asked
      // about it.
      if (date.year == 0 || DayNumberOf(date) != today + d) continue;
      if (const std::optional<double> code = JsonNumberAt(JsonMember(daily, "weather_code"), i);
          code && *code >= 0.0 && *code <= 99.0) {
        day.dayCondition = ConditionOfWmoCode(static_cast<int>(*code));
        // The daily list has one code for the whole day. Both halves get the same condition, and
        // the night form is picked when the document is written.
        day.nightCondition = day.dayCondition;
      }
      day.high = Fahrenheit(JsonNumberAt(JsonMember(daily, "temperature_2m_max"), i),
                            JsonText(JsonMember(units, "temperature_2m_max")));
      day.low = Fahrenheit(JsonNumberAt(JsonMember(daily, "temperature_2m_min"), i),
                           JsonText(JsonMember(units, "temperature_2m_min")));
      day.precipitation = JsonNumberAt(JsonMember(daily, "precipitation_probability_max"), i);
      break;
    }
  }
}

// Checks the answer from the outside in: JSON, object, error flag, content. `report` is replaced
// only after all of these pass, so an answer refused here leaves the caller's report untouched.
bool ReadAnswer(std::string_view body, const WeatherReadContext& context, WeatherReport& report,
                std::string& reason) {
  Json root;
  if (!ParseWeatherJson(body, kWeatherJsonDepth, root, reason)) return false;
  if (!root.is_object()) {
    reason = "not a forecast (the answer is no JSON object)";
    return false;
  }
  // Tested before the content check, so that the service's own words become the reason and not the
  // general "not a forecast". The text is cut to 200 bytes.
  if (const Json* error = JsonMember(&root, "error"); error != nullptr && error->is_boolean() &&
                                                      error->get<bool>()) {
    const std::string* said = JsonText(JsonMember(&root, "reason"));
    reason = "the service said: " + (said ? said->substr(0, 200) : std::string("error"));
    return false;
  }
  const Json* current = JsonMember(&root, "current");
  const bool hasCurrent = current != nullptr && current->is_object();
  // A "daily" object counts only when its list of dates has entries, since ReadDaily finds nothing
  // without them.
  const bool hasDaily = JsonArraySize(JsonPath(&root, {"daily", "time"})) > 0;
  if (!hasCurrent && !hasDaily) {
    reason = "not a forecast (neither \"current\" nor \"daily\")";
    return false;
  }
  report = WeatherReport{};
  ReadCurrent(root, report);
  // Must follow ReadCurrent: LocalToday reads report.now.updated and falls back to the clock when
  // it is not set.
  ReadDaily(root, LocalToday(root, report, context), report);
  return true;
}

}  // namespace

// Trailing slashes of the base are dropped first because the path added next begins with its own.
std::string OpenMeteoRequestUrl(std::string_view baseUrl, const WeatherLocation& location) {
  std::string url(baseUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/v1/forecast?latitude=" + CoordinateText(location.latitude) +
         "&longitude=" + CoordinateText(location.longitude);
  // ReadCurrent and ReadDaily look figures up by these same names. A name dropped here raises no
  // error; its figure just stays empty.
  url +=
      "&current=temperature_2m,relative_humidity_2m,apparent_temperature,is_day,weather_code,"
      "pressure_msl,wind_speed_10m,wind_direction_10m"
      "&hourly=visibility,uv_index"
      "&daily=weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max,"
      "uv_index_max"
      "&temperature_unit=fahrenheit&wind_speed_unit=mph&precipitation_unit=inch"
      "&timezone=auto&forecast_days=6";
  return url;
}

// On false `reason` is set. After an exception `report` may be partly filled, so use it only when
// the result is true.
bool ReadOpenMeteoAnswer(std::string_view body, const WeatherReadContext& context,
                         WeatherReport& report, std::string& reason) {
  try {
    return ReadAnswer(body, context, report, reason);
  } catch (...) {
    // The accessors do not throw; this keeps a library surprise inside the reader.
    reason = "the answer could not be read";
    return false;
  }
}

}  // namespace bl
