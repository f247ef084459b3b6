// Meter commands:
//   analogmeter, x, y, value, needle, min, max, start angle, end angle   a turned needle
//   imagemeter, x, y, value, strip, flags, min, max                      one of 8 pictures
//   barmeter, x, y, length, height, colour, value, min, max              a bar
//   analogclock, x, y, hour hand, minute hand                            the local time
// and, for the "battery" line of the device family, its "analog" and "bar" forms.
//
// A value v between min and max maps to f = (v − min) / (max − min + 1); bounds whose divisor
// is 0 draw nothing, and so does a bar whose width comes out negative.
#include "skin/meter_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "device/power.h"
#include "graphics/colors.h"
#include "graphics/compositing.h"
#include "graphics/image_loading.h"
#include "platform/text.h"
#include "skin/buttons.h"

namespace bl {
namespace {

// The strip of "imagemeter" always holds 8 pictures.
constexpr int kImageMeterFrames = 8;

// Needles and hands are always keyed and replaced.
void UseNeedleStyle(RenderContext& context) {
  context.state.skin.style.useTransparency = 1;
  context.state.skin.style.useReplacement = 1;
}

// The battery's percentage (255 when unknown) from the power status record.
int BatteryPercent(RenderContext& context) {
  return PowerStatusSnapshot(context.state.device).record.BatteryLifePercent;
}

// "analogmeter", x, y, value, needle image, min, max, start angle, end angle: the needle at
// start + f × (end − start), limited to end and then to start, truncated.
void AnalogMeter(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  // The arguments, offset applied.
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int value = NextInt(context, args, lineEnd);
  const std::wstring needle(NextText(context, args, lineEnd));
  const int min = NextInt(context, args, lineEnd);
  const int max = NextInt(context, args, lineEnd);
  const int start = NextInt(context, args, lineEnd);
  const int end = NextInt(context, args, lineEnd);

  // The angle the fraction gives.
  const std::optional<double> f = MeterFraction(value, min, max);
  if (!f) return;
  double angle = start + *f * (static_cast<double>(end) - start);

  // Limited to end, then to start; truncated.
  if (angle > end) angle = end;
  if (angle < start) angle = start;

  // The needle.
  DrawNeedle(context, x, y, needle, TruncateWhole(angle));
}

// "imagemeter", x, y, value, strip image, flags, min, max: the image flags, then the picture
// of the 8-picture strip that f selects.
void ImageMeter(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int value = NextInt(context, args, lineEnd);
  const std::wstring strip(NextText(context, args, lineEnd));
  const std::wstring flags(NextText(context, args, lineEnd));
  const int min = NextInt(context, args, lineEnd);
  const int max = NextInt(context, args, lineEnd);

  ApplyImageFlags(context.state.skin.style, flags);
  const std::optional<double> f = MeterFraction(value, min, max);
  if (!f) return;
  DrawImageMeter(context.target, SkinImages(context), SkinImagePath(context, strip), x, y,
                 context.state.skin.style, *f, kImageMeterFrames);
}

// "barmeter", x, y, length, height, colour, value, min, max: a bar of width trunc(f × length),
// at most length; a gradient colour at (v − min) / (max − min).
void BarMeter(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  // The arguments, offset applied.
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int length = NextInt(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const std::wstring color(NextText(context, args, lineEnd));
  const int value = NextInt(context, args, lineEnd);
  const int min = NextInt(context, args, lineEnd);
  const int max = NextInt(context, args, lineEnd);

  // The width, at most the length.
  const std::optional<double> f = MeterFraction(value, min, max);
  if (!f) return;
  const double width = std::min(*f * length, static_cast<double>(length));

  // The colour and the bar.
  DrawMeterBar(context, x, y, width, height, color, GradientFraction(value, min, max));
}

// "analogclock", x, y, hour hand image, minute hand image: the hands at the current local time.
void AnalogClock(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring hour(NextText(context, args, lineEnd));
  const std::wstring minute(NextText(context, args, lineEnd));
  DrawClockFace(context, x, y, context.state.clock.NowLocal(), hour, minute);
}

constexpr std::array<SkinCommand, 4> kCommands = {{
    {L"analogmeter", &AnalogMeter},
    {L"imagemeter", &ImageMeter},
    {L"barmeter", &BarMeter},
    {L"analogclock", &AnalogClock},
}};

}  // namespace

CommandFamily MeterFamily() {
  return {.commands = kCommands, .conditions = {}, .operations = {}, .actions = {}};
}

std::optional<double> MeterFraction(double value, double min, double max) {
  const double divisor = max - min + 1.0;
  if (divisor == 0.0) return std::nullopt;
  return (value - min) / divisor;
}

std::optional<double> GradientFraction(double value, double min, double max) {
  const double divisor = max - min;
  if (divisor == 0.0) return std::nullopt;
  return (value - min) / divisor;
}

int TruncateWhole(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}

void DrawNeedle(RenderContext& context, int x, int y, std::wstring_view needleFile, int angle) {
  UseNeedleStyle(context);
  DrawRotatedImage(context.target, SkinImages(context), SkinImagePath(context, needleFile), x, y,
                   context.state.skin.style, 1, angle);
}

void DrawMeterBar(RenderContext& context, int x, int y, double width, int height,
                  std::wstring_view colorText, std::optional<double> gradient) {
  // A bar below its start, or of no computable width, has nothing to show.
  if (!(width >= 0.0)) return;
  const int barWidth = TruncateWhole(width);

  std::wstring color(colorText);
  if (colorText.starts_with(kGradientPrefix)) {
    if (!gradient) return;
    const std::wstring image = SkinImagePath(context, colorText.substr(kGradientPrefix.size()));
    color = ColorText(GradientColor(SkinImages(context), image, *gradient));
  }
  DrawSkinRoundRect(context, x, y, barWidth, height, color, 0);
}

void DrawClockFace(RenderContext& context, int x, int y, const SYSTEMTIME& time,
                   std::wstring_view hourFile, std::wstring_view minuteFile) {
  UseNeedleStyle(context);
  DrawClockHands(context.target, SkinImages(context), x, y, time, SkinImagePath(context, hourFile),
                 SkinImagePath(context, minuteFile), context.state.skin.style);
}

void BatteryAnalog(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring needle(NextText(context, args, lineEnd));

  // −90 at 0 %, 90 at 100 % and for the unknown percentage 255 (369 limited to 90).
  const double angle = std::min(BatteryPercent(context) * 0.01 * 180.0 - 90.0, 90.0);
  DrawNeedle(context, x, y, needle, TruncateWhole(angle));
}

void BatteryBar(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int length = NextInt(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const std::wstring color(NextText(context, args, lineEnd));

  const double fraction = BatteryPercent(context) * 0.01;
  const double width = std::min(fraction * length, static_cast<double>(length));
  DrawMeterBar(context, x, y, width, height, color, fraction);
}

}  // namespace bl
