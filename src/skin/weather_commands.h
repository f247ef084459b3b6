// The weather commands of the skin and the pieces other families use: the weather reader's
// view of a render, and the "calcvar" operations on the loaded weather data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "online/weather_reader.h"
#include "skin/command_table.h"
#include "skin/render_context.h"

namespace bl {

// What the weather reader needs of this render (base path, clock, locale, FormatDateTime).
WeatherEnvironment SkinWeather(RenderContext& context);

// The loaded data buffer as text.
std::wstring_view LoadedDocument(const RenderContext& context);

// "calcvar" operations: "firstvalidforecastday" (the first forecast day 1..5 whose date is
// not before the reference day, today or, at 6 o'clock or earlier, yesterday; else 6),
// "weatherupdatetimediff" (minutes since the loaded data's update time, truncated) and
// "barometer" (the integer part of the current pressure, with the render's metric flag).
std::optional<std::int32_t> FirstValidForecastDay(RenderContext& context, wchar_t* args,
                                                  wchar_t* lineEnd);
std::optional<std::int32_t> WeatherUpdateTimeDiff(RenderContext& context, wchar_t* args,
                                                  wchar_t* lineEnd);
std::optional<std::int32_t> BarometerOperation(RenderContext& context, wchar_t* args,
                                               wchar_t* lineEnd);

}  // namespace bl
