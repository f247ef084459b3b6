// The meter commands of the skin ("analogmeter", "imagemeter", "barmeter", "analogclock") and
// the drawing pieces that the device and clock families share with them: needles, bars with
// plain or gradient colours, clock hands, and the battery's needle and bar.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "skin/command_table.h"
#include "skin/render_context.h"

namespace bl {

// A bar colour of this prefix takes its colour from the named image in the image directory.
inline constexpr std::wstring_view kGradientPrefix = L"gradient_";

// The value mapping (v − min) / (max − min + 1) in double precision; nullopt when the divisor
// is 0 (max = min − 1), which has no fraction to show.
std::optional<double> MeterFraction(double value, double min, double max);

// The mapping of gradient colours, (v − min) / (max − min); nullopt when max = min.
std::optional<double> GradientFraction(double value, double min, double max);

// A value truncated toward zero and held within the 32-bit range (NaN is 0), so that figures
// from a device file of any size can never make a conversion overflow.
int TruncateWhole(double value);

// A needle image of the image directory turned clockwise by `angle` whole degrees about its
// bottom-centre point at (x, y). Switches the drawing style's colour key and replacement on
// (they stay on), as every needle and clock hand does.
void DrawNeedle(RenderContext& context, int x, int y, std::wstring_view needleFile, int angle);

// A filled bar at (x, y) of trunc(width) × height in a colour text, or with a "gradient_"
// colour in GradientColor of that image at `gradient`. Draws nothing when the width is
// negative or not a number, or when a gradient colour has no fraction (nullopt).
void DrawMeterBar(RenderContext& context, int x, int y, double width, int height,
                  std::wstring_view colorText, std::optional<double> gradient);

// The hour and minute hands of the image directory for `time`, pivot (x, y), colour key and
// replacement switched on.
void DrawClockFace(RenderContext& context, int x, int y, const SYSTEMTIME& time,
                   std::wstring_view hourFile, std::wstring_view minuteFile);

// The meter forms of "battery", their arguments following the kind word:
// "analog", x, y, needle image: needle at percent × 0.01 × 180 − 90, at most 90.
void BatteryAnalog(RenderContext& context, wchar_t* args, wchar_t* lineEnd);
// "bar", x, y, length, height, colour: width trunc(percent × 0.01 × length), at most length;
// a gradient colour at percent × 0.01.
void BatteryBar(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

}  // namespace bl
