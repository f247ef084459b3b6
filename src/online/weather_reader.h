// Weather documents: single values pulled out of the text by key, forecast values addressed
// by day and field, condition codes turned into words by the forecast text table, and the
// metric conversions.
//
// A value is written as its key, any text without a double quote, then the value in double
// quotes. The forecast list is the value of "swFore", tokens separated by "|" (or ","), of
// which day d of a field with base index b is token b + d - 1.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/locale.h"

namespace bl {

// Characters an extracted value keeps.
inline constexpr std::size_t kExtractedValueChars = 900;
// Characters of the forecast list walked (the rest is cut off).
inline constexpr std::size_t kForecastListChars = 499;
// Characters of a line of the forecast text table.
inline constexpr std::size_t kForecastTextLineChars = 199;

// The date formatter forecast dates are written with (the skin engine's FormatDateTime).
using DateFormatter = int (*)(const LocaleInfo& locale, const SYSTEMTIME& time,
                              const wchar_t* dateFormat, const wchar_t* timeFormat,
                              std::span<wchar_t> output);

// What the forecast reader needs of the device: the base path (the table lives there), the
// clock (forecast dates take the current time of day) and the user's date names.
struct WeatherEnvironment {
  ConfigStore& config;
  const DeviceFiles& files;
  const Clock& clock;
  const LocaleInfo& locale;
  DateFormatter formatDate = nullptr;  // null: dates come out as the document wrote them
};

// The text between the first `closing` after the first `opening` after the first `key` of
// text (an empty key or opening is not looked for). out is set to "" first and holds at most
// 900 characters. 1 when found, 0 when any part is missing or text is empty.
int ExtractBetween(std::wstring_view text, std::wstring_view key, std::wstring_view opening,
                   std::wstring_view closing, std::wstring& out);

// The current-conditions field of the document (field names "city", "state", "country",
// "region", "date", "temp", "barometer", "humidity", "realtemp", "uv", "visibility", "sky",
// "wid", "windspeed", "winddir"). With metric 1, "temp" and "realtemp" become whole degrees
// Celsius and "barometer" whole millibars (an empty value stays empty). 1 when found; 0
// (out "") for an unknown field, a missing key or value, or an empty document.
int WeatherValue(std::wstring_view document, std::wstring_view field, std::wstring& out,
                 int metric);

// The forecast field of day 1..5: "high", "icon", "low", "precipitation" (or a leading part of
// them), "date_" + a date picture, "text", "nighticon", "nighttext"; any other name reads the
// first group. "text" and "nighttext" come through the forecast text table; "high" and "low"
// convert with metric 1 (an empty token stays empty); dates are reformatted with the picture.
// 1 when the document has a forecast list (out may still be ""), 0 (out "") otherwise.
int ForecastValue(const WeatherEnvironment& environment, std::wstring_view document, int day,
                  std::wstring_view field, std::wstring& out, int metric);

// The words of a condition code from base path + "\forecasttext.txt" (lines "code,words").
// 1 when the table has the code; 0 with out = "Unknown Code: " + code otherwise.
int ForecastTextLookup(const WeatherEnvironment& environment, std::wstring_view code,
                       std::wstring& out);

// Whole degrees Fahrenheit to whole degrees Celsius, rounded half up: text read by the
// decimal-integer reader (0 when it has no digits).
int FahrenheitToCelsius(std::wstring_view fahrenheit);

}  // namespace bl
