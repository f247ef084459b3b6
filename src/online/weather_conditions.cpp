/*
 * Holds the fixed tables that turn a weather service's codes into one shared set of conditions,
 * and the lookups over them. A reader gets a pointer to a condition from a WMO number or a symbol
 * word; the document writer then asks for the code, icon and words that fit the part of the day.
 * Everything is constexpr data with static lifetime, so the pointers, spans and string views
 * handed out stay valid and nobody frees them. Unknown input gives null or an empty text, not an
 * error.
 */
#include "online/weather_conditions.h"

#include <array>

namespace bl {
namespace {

// The icon numbers follow the classic weather icon set the skins' icon folders were drawn
// for: 32 sunny, 31 clear night, 30 and 29 partly cloudy by day and night, 26 cloudy, ...
constexpr WeatherCondition kClear{L"SU", L"CL", 32, 31};
// Day and night differ in the code here, and not only in the icon, because the words differ as
// well: "Mostly sunny" by day, "Mostly clear" by night.
constexpr WeatherCondition kMostlyClear{L"MS", L"MN", 34, 33};
// One code serves day and night, so the words stay "Partly cloudy" and only the icon changes, from
// 30 to 29.
constexpr WeatherCondition kPartlyCloudy{L"PC", L"PC", 30, 29};
constexpr WeatherCondition kCloudy{L"CY", L"CY", 26, 26};
constexpr WeatherCondition kFog{L"FG", L"FG", 20, 20};
constexpr WeatherCondition kDrizzle{L"DZ", L"DZ", 9, 9};
constexpr WeatherCondition kFreezingDrizzle{L"FD", L"FD", 8, 8};
constexpr WeatherCondition kLightRain{L"LR", L"LR", 11, 11};
constexpr WeatherCondition kRain{L"RA", L"RA", 12, 12};
constexpr WeatherCondition kHeavyRain{L"HR", L"HR", 40, 40};
constexpr WeatherCondition kFreezingRain{L"FR", L"FR", 10, 10};
constexpr WeatherCondition kSleet{L"SL", L"SL", 18, 18};
constexpr WeatherCondition kSleetShowers{L"SLS", L"SLS", 5, 5};
constexpr WeatherCondition kLightSnow{L"LS", L"LS", 14, 14};
constexpr WeatherCondition kSnow{L"SN", L"SN", 16, 16};
constexpr WeatherCondition kHeavySnow{L"HS", L"HS", 43, 43};
constexpr WeatherCondition kSnowGrains{L"SG", L"SG", 13, 13};
// Showers keep their code at night and change only the icon, 39 by day and 45 by night; snow
// showers and thundershowers work the same way.
constexpr WeatherCondition kShowers{L"SH", L"SH", 39, 45};
// Shares icon 40 with heavy rain. Conditions that share an icon are told apart by their code
// alone.
constexpr WeatherCondition kHeavyShowers{L"HSH", L"HSH", 40, 40};
constexpr WeatherCondition kSnowShowers{L"SS", L"SS", 41, 46};
constexpr WeatherCondition kThunderstorms{L"TS", L"TS", 4, 4};
constexpr WeatherCondition kThundershowers{L"TSH", L"TSH", 37, 47};
constexpr WeatherCondition kThunderHail{L"TH", L"TH", 3, 3};
// Uses the same icon 4 as plain thunderstorms and as snow with thunder; the code picks the
// different words.
constexpr WeatherCondition kSleetThunder{L"TSL", L"TSL", 4, 4};
constexpr WeatherCondition kSnowThunder{L"TSN", L"TSN", 4, 4};

// Each day and night code used by the conditions above needs a row here. Without one
// ConditionWords returns an empty text and the current sky line stays blank. The count is written
// out, so a new row needs it raised to compile, while a count raised without a row leaves an empty
// entry at the end.
constexpr std::array<ConditionCode, 27> kCodes = {{
    {L"SU", L"Sunny"},
    {L"CL", L"Clear"},
    {L"MS", L"Mostly sunny"},
    {L"MN", L"Mostly clear"},
    {L"PC", L"Partly cloudy"},
    {L"CY", L"Cloudy"},
    {L"FG", L"Fog"},
    {L"DZ", L"Drizzle"},
    {L"FD", L"Freezing drizzle"},
    {L"LR", L"Light rain"},
    {L"RA", L"Rain"},
    {L"HR", L"Heavy rain"},
    {L"FR", L"Freezing rain"},
    {L"SL", L"Sleet"},
    {L"SLS", L"Sleet showers"},
    {L"LS", L"Light snow"},
    {L"SN", L"Snow"},
    {L"HS", L"Heavy snow"},
    {L"SG", L"Snow grains"},
    {L"SH", L"Showers"},
    {L"HSH", L"Heavy showers"},
    {L"SS", L"Snow showers"},
    {L"TS", L"Thunderstorms"},
    {L"TSH", L"Thundershowers"},
    {L"TH", L"Thunderstorms with hail"},
    {L"TSL", L"Sleet and thunder"},
    {L"TSN", L"Snow and thunder"},
}};

// WMO code table 4677 as Open-Meteo uses it.
constexpr std::array<WmoConditionRow, 28> kWmo = {{
    {0, &kClear},          {1, &kMostlyClear},     {2, &kPartlyCloudy},     {3, &kCloudy},
    {45, &kFog},           {48, &kFog},            {51, &kDrizzle},         {53, &kDrizzle},
    {55, &kDrizzle},       {56, &kFreezingDrizzle}, {57, &kFreezingDrizzle}, {61, &kLightRain},
    {63, &kRain},          {65, &kHeavyRain},      {66, &kFreezingRain},    {67, &kFreezingRain},
    {71, &kLightSnow},     {73, &kSnow},           {75, &kHeavySnow},       {77, &kSnowGrains},
    {80, &kShowers},       {81, &kShowers},        {82, &kHeavyShowers},    {85, &kSnowShowers},
    {86, &kSnowShowers},   {95, &kThunderstorms},  {96, &kThunderHail},     {99, &kThunderHail},
}};

// MET Norway's weather words (the symbol code without its suffix). The service spells two of
// them "lightssleet..." and "lightssnow..."; the plain spellings are accepted too.
constexpr std::array<MetConditionRow, 43> kMet = {{
    {"clearsky", &kClear},
    {"fair", &kMostlyClear},
    {"partlycloudy", &kPartlyCloudy},
    {"cloudy", &kCloudy},
    {"fog", &kFog},
    {"lightrain", &kLightRain},
    {"rain", &kRain},
    {"heavyrain", &kHeavyRain},
    {"lightrainshowers", &kShowers},
    {"rainshowers", &kShowers},
    {"heavyrainshowers", &kHeavyShowers},
    {"lightsleet", &kSleet},
    {"sleet", &kSleet},
    {"heavysleet", &kSleet},
    {"lightsleetshowers", &kSleetShowers},
    {"sleetshowers", &kSleetShowers},
    {"heavysleetshowers", &kSleetShowers},
    {"lightsnow", &kLightSnow},
    {"snow", &kSnow},
    {"heavysnow", &kHeavySnow},
    {"lightsnowshowers", &kSnowShowers},
    {"snowshowers", &kSnowShowers},
    {"heavysnowshowers", &kSnowShowers},
    {"lightrainandthunder", &kThunderstorms},
    {"rainandthunder", &kThunderstorms},
    {"heavyrainandthunder", &kThunderstorms},
    {"lightrainshowersandthunder", &kThundershowers},
    {"rainshowersandthunder", &kThundershowers},
    {"heavyrainshowersandthunder", &kThundershowers},
    {"lightsleetandthunder", &kSleetThunder},
    {"sleetandthunder", &kSleetThunder},
    {"heavysleetandthunder", &kSleetThunder},
    {"lightssleetshowersandthunder", &kSleetThunder},
    {"lightsleetshowersandthunder", &kSleetThunder},
    {"sleetshowersandthunder", &kSleetThunder},
    {"heavysleetshowersandthunder", &kSleetThunder},
    {"lightsnowandthunder", &kSnowThunder},
    {"snowandthunder", &kSnowThunder},
    {"heavysnowandthunder", &kSnowThunder},
    {"lightssnowshowersandthunder", &kSnowThunder},
    {"lightsnowshowersandthunder", &kSnowThunder},
    {"snowshowersandthunder", &kSnowThunder},
    {"heavysnowshowersandthunder", &kSnowThunder},
}};

}  // namespace

// A view of the table itself, not a copy.
std::span<const ConditionCode> ConditionCodes() { return kCodes; }

// The match is exact, including letter case: "SU" gives "Sunny" while "su" gives an empty text.
std::wstring_view ConditionWords(std::wstring_view code) {
  for (const ConditionCode& row : kCodes) {
    if (row.code == code) return row.words;
  }
  return {};
}

// Takes the code of the asked part of the day. For kClear that is "SU" by day and "CL" by night,
// and for conditions with one code both parts give the same.
std::wstring_view ConditionCodeOf(const WeatherCondition& condition, DayPart part) {
  return part == DayPart::Day ? condition.dayCode : condition.nightCode;
}

// Chooses by the same test as ConditionCodeOf, so code and icon agree when both are asked with the
// same part.
int ConditionIconOf(const WeatherCondition& condition, DayPart part) {
  return part == DayPart::Day ? condition.dayIcon : condition.nightIcon;
}

// WMO numbers have gaps, so the rows are searched and not indexed. 61 gives kLightRain, code "LR"
// with icon 11; 4 has no row and gives null, which callers must test for.
const WeatherCondition* ConditionOfWmoCode(int wmoCode) {
  for (const WmoConditionRow& row : kWmo) {
    if (row.wmoCode == wmoCode) return row.condition;
  }
  return nullptr;
}

// Strips the suffix, then looks up the bare word. "clearsky_night" becomes "clearsky" with Night,
// which leads to kClear and so to code "CL" and icon 31.
const WeatherCondition* ConditionOfMetSymbol(std::string_view symbol, DayPart& part) {
  struct Suffix {
    std::string_view text;
    DayPart part;
  };
  constexpr std::array<Suffix, 3> kSuffixes = {{
      {"_day", DayPart::Day}, {"_night", DayPart::Night}, {"_polartwilight", DayPart::Night}}};
  std::string_view word = symbol;
  // The new part is held here and handed to the caller only once the word is found, so an unknown
  // symbol leaves `part` unchanged.
  DayPart found = part;
  for (const Suffix& suffix : kSuffixes) {
    if (word.ends_with(suffix.text)) {
      word.remove_suffix(suffix.text.size());
      found = suffix.part;
      // At most one suffix is taken off. None of the three is the ending of another, so their
      // order does not matter.
      break;
    }
  }
  for (const MetConditionRow& row : kMet) {
    // The whole word has to match, so "lightrain" cannot be taken for "rain".
    if (row.word != word) continue;
    part = found;
    return row.condition;
  }
  return nullptr;
}

std::span<const WmoConditionRow> WmoConditionTable() { return kWmo; }
std::span<const MetConditionRow> MetConditionTable() { return kMet; }

}  // namespace bl
