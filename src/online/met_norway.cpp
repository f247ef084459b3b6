/*
 * Builds the request URL and turns the JSON answer into a WeatherReport. ReadAnswer parses the
 * body and flattens the time series into a vector of Step, each holding its universal minutes and
 * its local day and minute; ReadCurrent and ReadDay then work from that vector alone, save for the
 * update time, which comes from the root. The steps point into the parsed tree, so the tree must
 * stay alive and unchanged until the report is filled. ReadMetNorwayAnswer wraps all this and
 * turns an exception into a plain failure.
 */
#include "online/met_norway.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "online/weather_json.h"

namespace bl {
namespace {

// A FILETIME counts units of 100 ns, so a minute is 60 * 10,000,000 of them.
constexpr std::int64_t kTicksPerMinute = 600000000;
constexpr std::int64_t kMinutesPerDay = 1440;
constexpr std::int64_t kNoon = 12 * 60;

// One step of the time series, placed in the location's local time.
struct Step {
  // Not owned: points into the root that ReadAnswer holds.
  const Json* data = nullptr;
  std::int64_t utcMinutes = 0;  // minutes since 1601, universal
  std::int64_t localDay = 0;    // day number of its local date
  std::int64_t localMinute = 0; // minute of its local day
};

// The division drops the seconds, so 11:59:30 counts as minute 11:59.
std::int64_t MinutesOf(const FILETIME& time) {
  return static_cast<std::int64_t>(FileTimeToCount(time) / kTicksPerMinute);
}

// The symbol of a period block ("next_1_hours", ...), or null.
const std::string* SymbolOf(const Json* data, std::string_view period) {
  return JsonText(JsonPath(data, {period, "summary", "symbol_code"}));
}

// The condition of a step from its first period that has a symbol, in the order given.
const WeatherCondition* StepCondition(const Step& step,
                                      std::initializer_list<std::string_view> periods,
                                      DayPart& part) {
  for (const std::string_view period : periods) {
    const std::string* symbol = SymbolOf(step.data, period);
    if (symbol == nullptr) continue;
    // A symbol that maps to no condition does not end the search; the next period is tried.
    if (const WeatherCondition* condition = ConditionOfMetSymbol(*symbol, part)) return condition;
  }
  return nullptr;
}

std::optional<double> Detail(const Step& step, std::string_view name) {
  return JsonNumber(JsonPath(step.data, {"instant", "details", name}));
}

// Needs at least one step, since front() is taken unchecked; ReadAnswer makes sure of it.
void ReadCurrent(const std::vector<Step>& steps, std::int64_t nowMinutes, const Json& root,
                 ZoneClock& zone, WeatherReport& report) {
  // The last step not after now, else the first.
  const Step* current = &steps.front();
  for (const Step& step : steps) {
    // With steps at 10:00, 11:00 and 12:00 and now at 11:40, the 11:00 step is chosen. Of two
    // steps with the same time the later in the list wins.
    if (step.utcMinutes <= nowMinutes && step.utcMinutes >= current->utcMinutes) current = &step;
  }
  WeatherNow& now = report.now;
  if (const auto celsius = Detail(*current, "air_temperature")) {
    now.temperature = CelsiusToFahrenheit(*celsius);
  }
  now.humidity = Detail(*current, "relative_humidity");
  now.pressure = Detail(*current, "air_pressure_at_sea_level");
  if (const auto speed = Detail(*current, "wind_speed")) now.windSpeed = MetresPerSecondToMph(*speed);
  now.windDirection = Detail(*current, "wind_from_direction");
  now.uvIndex = Detail(*current, "ultraviolet_index_clear_sky");
  // Must come after the conversions above: the temperature goes in as Fahrenheit and the wind as
  // miles per hour.
  if (now.temperature) now.feelsLike = FeltTemperature(*now.temperature, now.windSpeed, now.humidity);
  now.part = DayPart::Day;
  now.condition = StepCondition(*current, {"next_1_hours", "next_6_hours", "next_12_hours"}, now.part);

  // The time stays unset when the text is missing, cannot be parsed or cannot be placed in the
  // zone; the rest of the report does not depend on it.
  if (const std::string* updated = JsonText(JsonPath(&root, {"properties", "meta", "updated_at"}))) {
    if (const auto universal = ParseUtcTimestamp(*updated)) {
      if (const auto local = zone.LocalOf(*universal)) now.updated = StampOf(*local);
    }
  }
}

// The step of `candidates` nearest to `target` (minutes on the day number scale), or null.
template <typename Pick>
const Step* Nearest(const std::vector<Step>& steps, std::int64_t target, Pick pick) {
  const Step* best = nullptr;
  std::int64_t bestDistance = 0;
  for (const Step& step : steps) {
    if (!pick(step)) continue;
    const std::int64_t at = step.localDay * kMinutesPerDay + step.localMinute;
    const std::int64_t distance = std::llabs(at - target);
    // The strict comparison keeps the earlier entry on a tie: for a noon target, steps at 11:00
    // and 13:00 are both 60 minutes away and the one listed first stays.
    if (best == nullptr || distance < bestDistance) {
      best = &step;
      bestDistance = distance;
    }
  }
  return best;
}

void ReadDay(const std::vector<Step>& steps, std::int64_t dayNumber, WeatherDay& day) {
  day.date = StampOfDayNumber(dayNumber);
  // Keeps the higher or lower of two values; a missing value changes nothing, and the first one
  // present is taken as it is.
  const auto keep = [](std::optional<double>& into, std::optional<double> value, bool higher) {
    if (!value) return;
    if (!into || (higher ? *value > *into : *value < *into)) into = value;
  };
  for (const Step& step : steps) {
    if (step.localDay != dayNumber) continue;
    const std::optional<double> celsius = Detail(step, "air_temperature");
    keep(day.high, celsius, true);
    keep(day.low, celsius, false);
    // The six-hour extremes count for the date on which their step starts, even when the six hours
    // run past midnight.
    keep(day.high, JsonNumber(JsonPath(step.data, {"next_6_hours", "details", "air_temperature_max"})), true);
    keep(day.low, JsonNumber(JsonPath(step.data, {"next_6_hours", "details", "air_temperature_min"})), false);
    for (const std::string_view period : {"next_1_hours", "next_6_hours", "next_12_hours"}) {
      // The day's chance is the highest single figure of any period of its steps, not a sum or a
      // mean.
      keep(day.precipitation,
           JsonNumber(JsonPath(step.data, {period, "details", "probability_of_precipitation"})), true);
    }
  }
  // Converted only after the loop, because the values compared there are all Celsius.
  if (day.high) day.high = CelsiusToFahrenheit(*day.high);
  if (day.low) day.low = CelsiusToFahrenheit(*day.low);

  // Daytime: the step nearest local noon that has a symbol.
  const auto hasSymbol = [](const Step& step) {
    // Tests only that a symbol is present, so the chosen step can still give a null condition when
    // none of its symbols is known.
    return SymbolOf(step.data, "next_6_hours") || SymbolOf(step.data, "next_12_hours") ||
           SymbolOf(step.data, "next_1_hours");
  };
  DayPart part = DayPart::Day;
  if (const Step* noon = Nearest(steps, dayNumber * kMinutesPerDay + kNoon, [&](const Step& step) {
        return step.localDay == dayNumber && hasSymbol(step);
      })) {
    day.dayCondition = StepCondition(*noon, {"next_6_hours", "next_12_hours", "next_1_hours"}, part);
  }
  // Night: the step nearest the following midnight, from 18:00 to 06:00.
  const std::int64_t midnight = (dayNumber + 1) * kMinutesPerDay;
  if (const Step* night = Nearest(steps, midnight, [&](const Step& step) {
        const std::int64_t at = step.localDay * kMinutesPerDay + step.localMinute;
        // Compares on the continuous scale, not by localDay, because the window spans two dates.
        // For day 10 midnight is 11 * 1440 = 15840 and the window runs from 15480 to 16200, both
        // ends included.
        return at >= midnight - 6 * 60 && at <= midnight + 6 * 60 && hasSymbol(step);
      })) {
    day.nightCondition =
        StepCondition(*night, {"next_6_hours", "next_12_hours", "next_1_hours"}, part);
  }
}

bool ReadAnswer(std::string_view body, const WeatherReadContext& context, WeatherReport& report,
                std::string& reason) {
  Json root;
  if (!ParseWeatherJson(body, kWeatherJsonDepth, root, reason)) return false;
  const Json* series = JsonPath(&root, {"properties", "timeseries"});
  // A missing series must count as size 0 here, as the loop below dereferences the pointer.
  if (JsonArraySize(series) == 0) {
    reason = "not a forecast (no \"properties.timeseries\")";
    return false;
  }
  ZoneClock zone(context.zone);
  std::vector<Step> steps;
  for (const Json& entry : *series) {
    const std::string* time = JsonText(JsonMember(&entry, "time"));
    const Json* data = JsonMember(&entry, "data");
    // An unusable entry is skipped alone; the answer fails only when no step is left.
    if (time == nullptr || data == nullptr || !data->is_object()) continue;
    const std::optional<FILETIME> universal = ParseUtcTimestamp(*time);
    if (!universal) continue;
    const std::optional<FILETIME> local = zone.LocalOf(*universal);
    if (!local) continue;
    const std::int64_t localMinutes = MinutesOf(*local);
    Step step;
    step.data = data;
    step.utcMinutes = MinutesOf(*universal);
    const LocalStamp stamp = StampOf(*local);
    step.localDay = DayNumberOf(stamp);
    // The remainder of whole days: 1500 local minutes give 1500 - 1440 = 60, which is 01:00.
    step.localMinute = localMinutes - (localMinutes / kMinutesPerDay) * kMinutesPerDay;
    steps.push_back(step);
  }
  if (steps.empty()) {
    reason = "not a forecast (no step has a time)";
    return false;
  }

  // Reset only now, so the failures above leave the caller's report as it was.
  report = WeatherReport{};
  ReadCurrent(steps, MinutesOf(context.nowUtc), root, zone, report);
  const std::optional<FILETIME> localNow = zone.LocalOf(context.nowUtc);
  // If the present time cannot be placed in the zone, the days count from the first step's local
  // date.
  const std::int64_t today = localNow ? DayNumberOf(StampOf(*localNow)) : steps.front().localDay;
  for (int d = 0; d < kForecastDays; ++d) {
    // A day without steps of its own still gets its date, with no high or low.
    ReadDay(steps, today + d, report.days[static_cast<std::size_t>(d)]);
  }
  return true;
}

}  // namespace

std::string MetNorwayRequestUrl(std::string_view baseUrl, const WeatherLocation& location) {
  // Trailing slashes are dropped because the path appended below starts with its own.
  std::string url(baseUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/weatherapi/locationforecast/2.0/compact?lat=" +
         CoordinateText(location.latitude) + "&lon=" + CoordinateText(location.longitude);
}

// Use the report only when this returns true: an exception after the reset can leave it partly
// filled.
bool ReadMetNorwayAnswer(std::string_view body, const WeatherReadContext& context,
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
