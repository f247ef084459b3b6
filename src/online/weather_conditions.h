// The weather conditions the providers write into the weather document: condition codes (the
// forecast list's "text" and "nighttext" tokens, looked up in "forecasttext.txt"), the words
// of each (the current "sky" text) and the icon numbers that name the icon image files.
//
// Each service's own codes map onto one condition, which has a day and a night form: a clear
// sky is "SU" (icon 32) by day and "CL" (icon 31) by night. Open-Meteo gives WMO weather codes
// (table 4677) and tells day from night itself; MET Norway gives symbol codes whose suffix
// "_day", "_night" or "_polartwilight" says which form it shows.
#pragma once

#include <span>
#include <string_view>

namespace bl {

// A condition code and the words "forecasttext.txt" gives it.
struct ConditionCode {
  std::wstring_view code;
  std::wstring_view words;
};

// One condition in its day and night forms.
struct WeatherCondition {
  std::wstring_view dayCode;
  std::wstring_view nightCode;
  int dayIcon;
  int nightIcon;
};

enum class DayPart { Day, Night };

// Every condition code the providers write, with its words.
std::span<const ConditionCode> ConditionCodes();

// The words of a code ("" for a code that is not one of ours).
std::wstring_view ConditionWords(std::wstring_view code);

// The code and icon of a condition in one part of the day.
std::wstring_view ConditionCodeOf(const WeatherCondition& condition, DayPart part);
int ConditionIconOf(const WeatherCondition& condition, DayPart part);

// A WMO weather code as Open-Meteo documents it; null for a code outside the table.
const WeatherCondition* ConditionOfWmoCode(int wmoCode);

// A MET Norway symbol code ("partlycloudy_night", "rain"). The suffix sets `part` (night for
// "_night" and "_polartwilight", day for "_day"); without one `part` is left as it was. Null
// for a weather word outside the table.
const WeatherCondition* ConditionOfMetSymbol(std::string_view symbol, DayPart& part);

// The tables themselves, for the README's table and the tests that cover every code.
struct WmoConditionRow {
  int wmoCode;
  const WeatherCondition* condition;
};
struct MetConditionRow {
  std::string_view word;
  const WeatherCondition* condition;
};
std::span<const WmoConditionRow> WmoConditionTable();
std::span<const MetConditionRow> MetConditionTable();

}  // namespace bl
