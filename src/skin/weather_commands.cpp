// Weather commands (values of the loaded weather document, Fahrenheit unless the loaded
// location asks for metric units):
//   today, field, x, y, prefix, suffix, flags          a current-conditions value
//   forecast, field, day, x, y, prefix, suffix, flags  a forecast value of day 1..5
//   todayicon, x, y, flags                              the current conditions' icon
//   forecasticon, day, x, y, flags                      the day's forecast icon
//   nightforecasticon, day, x, y, flags                 the night's forecast icon
// Icons are base path \ weather icon folder \ number . extension; a number that is not a
// plain name (letters, digits, "-" and "_") draws nothing.
#include "skin/weather_commands.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "graphics/compositing.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "skin/buttons.h"
#include "skin/date_format.h"

namespace bl {
namespace {

// Icon numbers longer than this are not icon numbers.
constexpr std::size_t kIconNameChars = 32;

bool IsIconName(std::wstring_view name) {
  if (name.empty() || name.size() > kIconNameChars) return false;
  for (const wchar_t c : name) {
    const bool plain = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
                       (c >= L'A' && c <= L'Z') || c == L'-' || c == L'_';
    if (!plain) return false;
  }
  return true;
}

// The text shape every value command ends with: x, y, prefix, suffix, flags.
void DrawValue(RenderContext& context, wchar_t* args, wchar_t* lineEnd, const std::wstring& value) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring prefix(NextText(context, args, lineEnd));
  const std::wstring suffix(NextText(context, args, lineEnd));
  const std::wstring_view flags = NextText(context, args, lineEnd);
  DrawAlignedText(context.target, x, y, prefix + value + suffix, flags, context.state.skin.style);
}

// The icon of a weather value at x, y (offset added) with the flags.
void DrawWeatherIcon(RenderContext& context, wchar_t* args, wchar_t* lineEnd,
                     const std::wstring& icon) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring_view flags = NextText(context, args, lineEnd);
  if (!IsIconName(icon)) return;
  ApplyImageFlags(context.state.skin.style, flags);
  const SkinFolders& folders = context.state.skin.folders;
  const std::wstring path = BasePath(context) + L"\\" + std::wstring(TextOf(folders.weatherIconDir)) +
                            L"\\" + icon + L"." + std::wstring(TextOf(folders.iconExtension));
  DrawImage(context.target, SkinImages(context), path, x, y, context.state.skin.style);
}

// "today", field, x, y, prefix, suffix, flags: prefix and suffix around "" when the field is
// missing.
void Today(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring field(NextText(context, args, lineEnd));
  std::wstring value;
  WeatherValue(LoadedDocument(context), field, value, context.metric);
  DrawValue(context, args, lineEnd, value);
}

// "forecast", field, day, x, y, prefix, suffix, flags.
void Forecast(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring field(NextText(context, args, lineEnd));
  const int day = NextInt(context, args, lineEnd);
  std::wstring value;
  ForecastValue(SkinWeather(context), LoadedDocument(context), day, field, value, context.metric);
  DrawValue(context, args, lineEnd, value);
}

// "todayicon", x, y, flags: only when the document has the field "wid".
void TodayIcon(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  std::wstring icon;
  if (WeatherValue(LoadedDocument(context), L"wid", icon, context.metric) == 0) return;
  DrawWeatherIcon(context, args, lineEnd, icon);
}

// The forecast icon forms: day, x, y, flags.
void ForecastIconOf(RenderContext& context, wchar_t* args, wchar_t* lineEnd,
                    std::wstring_view field) {
  const int day = NextInt(context, args, lineEnd);
  std::wstring icon;
  if (ForecastValue(SkinWeather(context), LoadedDocument(context), day, field, icon,
                    context.metric) == 0) {
    return;
  }
  DrawWeatherIcon(context, args, lineEnd, icon);
}

void ForecastIcon(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  ForecastIconOf(context, args, lineEnd, L"icon");
}

void NightForecastIcon(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  ForecastIconOf(context, args, lineEnd, L"nighticon");
}

// The whole days of a date (its OLE day number), nullopt when it is no date.
std::optional<long long> DayNumber(const SYSTEMTIME& date) {
  SYSTEMTIME day = date;
  day.wHour = day.wMinute = day.wSecond = day.wMilliseconds = 0;
  double variant = 0.0;
  if (!SystemTimeToVariantTime(day, variant)) return std::nullopt;
  return static_cast<long long>(std::floor(variant));
}

constexpr std::array<SkinCommand, 5> kCommands = {{
    {L"today", &Today},
    {L"forecast", &Forecast},
    {L"todayicon", &TodayIcon},
    {L"forecasticon", &ForecastIcon},
    {L"nightforecasticon", &NightForecastIcon},
}};

}  // namespace

CommandFamily WeatherFamily() {
  static constexpr std::array<CalcOperation, 3> kOperations = {{
      {L"firstvalidforecastday", &FirstValidForecastDay},
      {L"weatherupdatetimediff", &WeatherUpdateTimeDiff},
      {L"barometer", &BarometerOperation},
  }};
  return {.commands = kCommands, .conditions = {}, .operations = kOperations, .actions = {}};
}

WeatherEnvironment SkinWeather(RenderContext& context) {
  return WeatherEnvironment{context.state.config, context.state.files, context.state.clock,
                            context.state.locale, &FormatDateTime};
}

std::wstring_view LoadedDocument(const RenderContext& context) {
  return TextOf(context.loadedData);
}

std::optional<std::int32_t> FirstValidForecastDay(RenderContext& context, wchar_t* /*args*/,
                                                  wchar_t* /*lineEnd*/) {
  // The reference day: today, or yesterday until 6 o'clock.
  const SYSTEMTIME now = context.state.clock.NowLocal();
  const std::optional<long long> today = DayNumber(now);
  if (!today) return 6;
  const long long reference = now.wHour <= 6 ? *today - 1 : *today;

  const WeatherEnvironment environment = SkinWeather(context);
  for (int day = 1; day <= 5; ++day) {
    std::wstring date;
    if (ForecastValue(environment, LoadedDocument(context), day, L"date_M/dd/yyyy", date, 0) == 0 ||
        date.empty()) {
      continue;
    }
    // Month, day and year, separated by "/", "/" and a blank.
    std::array<int, 3> parts{};
    std::size_t at = 0;
    for (int& part : parts) {
      part = ReadDecimalInt(std::wstring_view(date).substr(std::min(at, date.size())));
      at = date.find_first_of(L"/ ", at);
      at = at == std::wstring::npos ? date.size() : at + 1;
    }
    const std::optional<long long> forecast = DayNumber(MakeSystemTime(parts[2], parts[0], parts[1]));
    if (forecast && *forecast >= reference) return day;
  }
  return 6;
}

std::optional<std::int32_t> WeatherUpdateTimeDiff(RenderContext& context, wchar_t* /*args*/,
                                                  wchar_t* /*lineEnd*/) {
  double now = 0.0;
  double update = 0.0;
  SystemTimeToVariantTime(context.state.clock.NowLocal(), now);
  // An unknown update time (year 0) counts from the OLE epoch's "no date", 0.
  SystemTimeToVariantTime(context.updateTime, update);
  const double minutes = std::trunc((now - update) * 1440.0);
  if (minutes >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (minutes <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(minutes);
}

std::optional<std::int32_t> BarometerOperation(RenderContext& context, wchar_t* /*args*/,
                                               wchar_t* /*lineEnd*/) {
  std::wstring value;
  WeatherValue(LoadedDocument(context), L"barometer", value, context.metric);
  return ReadDecimalInt(value);
}

}  // namespace bl
