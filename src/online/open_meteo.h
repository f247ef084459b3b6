// Open-Meteo's forecast API (no key): the request for a location and the reader of its
// answer. The request asks for the document's own units (Fahrenheit, miles per hour) and for
// times in the location's zone ("timezone=auto"), so the daily dates are the location's local
// dates and "current.time" is its local time; the forecast starts at that date. Visibility and
// the UV index are hourly values, taken at the hour of "current.time". Units the answer names
// otherwise (Celsius, km/h, m/s, knots; visibility in metres or feet) are converted.
#pragma once

#include <string>
#include <string_view>

#include "online/weather_provider.h"

namespace bl {

inline constexpr std::string_view kOpenMeteoBaseUrl = "https://api.open-meteo.com";

// base + "/v1/forecast?latitude=..&longitude=..&current=..&hourly=..&daily=..&..".
std::string OpenMeteoRequestUrl(std::string_view baseUrl, const WeatherLocation& location);

// Reads an answer. It must be a JSON object with current conditions or a daily forecast (or
// both); an answer with "error": true fails with the service's reason. Nulls and missing or
// short arrays leave those figures empty.
bool ReadOpenMeteoAnswer(std::string_view body, const WeatherReadContext& context,
                         WeatherReport& report, std::string& reason);

}  // namespace bl
