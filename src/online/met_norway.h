// MET Norway's locationforecast 2.0 "compact" product (no key, but an identifying User-Agent):
// the request for a location and the reader of its answer, a GeoJSON feature whose
// "properties.timeseries" steps carry UTC times only.
//
// The days are the location's local dates (its zone from the location field, else the
// device's), counted from the local date now: a step belongs to the date of its local time,
// with the zone's offset at that step, so a daylight-saving change moves the steps it should.
// Per day: high and low from the steps' temperatures (and the 6-hour maximum and minimum where
// given), the daytime symbol from the step nearest local noon, the night symbol from the step
// nearest the following midnight (18:00 to 06:00), the chance of precipitation where the
// product gives one. Current conditions come from the last step not after now (else the first),
// with the symbol of its next hour (else its next 6 or 12 hours).
#pragma once

#include <string>
#include <string_view>

#include "online/weather_provider.h"

namespace bl {

inline constexpr std::string_view kMetNorwayBaseUrl = "https://api.met.no";

// base + "/weatherapi/locationforecast/2.0/compact?lat=..&lon=..".
std::string MetNorwayRequestUrl(std::string_view baseUrl, const WeatherLocation& location);

// Reads an answer. It must be an object with a non-empty "properties.timeseries" array of steps
// with readable times; anything else fails with a reason.
bool ReadMetNorwayAnswer(std::string_view body, const WeatherReadContext& context,
                         WeatherReport& report, std::string& reason);

}  // namespace bl
