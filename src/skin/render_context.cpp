/*
 * Gives the command handlers their shared means during a render: cutting arguments, reading skin
 * variables, building image paths and drawing placed text. Arguments go through NextText, on which
 * NextInt, NextPosition and NextAffixes are built; each call moves the caller's `rest` forward, so
 * calls must come in the order of the command's arguments. The calendar options and the loaded
 * data buffer are made when first asked for and then shared by the rest of the render.
 */
#include "skin/render_context.h"

#include <array>

#include "config/config.h"
#include "graphics/compositing.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "skin/tokenizer.h"

namespace bl {

RenderContext::RenderContext(EngineState& engineState, DeviceContext& targetDc,
                             DeviceContext& backgroundDc, RenderMode renderMode, int download)
    : state(engineState),
      target(targetDc),
      background(backgroundDc),
      mode(renderMode),
      downloadFlag(download) {
  // stackSize starts at 1, so entry 0 must be set before the first CurrentRegion or AtTopLevel
  // call.
  regionStack[0] = kOutsideRegion;
  diagnostics.sink = engineState.diagnostics;
  diagnostics.trace = targetDc.Trace();
}

void ReportDiagnostic(const RenderContext& context, std::wstring_view text) {
  if (context.diagnostics.Active()) ReportDiagnostic(context.diagnostics, text);
}

CalendarOptions& CalendarOptionsOf(RenderContext& context) {
  if (!context.calendarOptions) context.calendarOptions = DefaultCalendarOptions();
  return *context.calendarOptions;
}

std::span<wchar_t> LoadedDataBuffer(RenderContext& context) {
  // The size differs only before the first "load"; a later one gets the same storage with the
  // former text still in it.
  if (context.loadedData.size() != kLoadedDataChars) context.loadedData.assign(kLoadedDataChars, L'\0');
  return context.loadedData;
}

int SkinVariableNumber(std::wstring_view name) {
  // "var12" reads "12" and gives 12. The size test also keeps substr(3) from throwing on a shorter
  // name.
  return name.size() > 3 ? ReadDecimalInt(name.substr(3)) : 0;
}

std::int32_t VariableValue(const RenderContext& context, int n) {
  // Relaxed order makes this one read whole but orders nothing else: a read followed by
  // SetVariable is not one atomic step.
  return context.state.skin.variables[static_cast<std::size_t>(n)].load(std::memory_order_relaxed);
}

void SetVariable(RenderContext& context, int n, std::int32_t value) {
  context.state.skin.variables[static_cast<std::size_t>(n)].store(value, std::memory_order_relaxed);
}

std::wstring_view NextText(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd) {
  return TakeToken(context.state.skin.variables, rest, lineEnd, context.lineNotes);
}

namespace {

// True when the decimal-integer reader finds digits in the text: blanks, a sign, a digit.
bool HoldsNumber(std::wstring_view text) {
  // "-5px" holds a number, since nothing after the first digit is looked at; "-" and "px" do not.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
  return i < text.size() && text[i] >= L'0' && text[i] <= L'9';
}

}  // namespace

int NextInt(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd) {
  const std::wstring_view token = NextText(context, rest, lineEnd);
  // An empty token stays quiet because a left-out argument simply reads as 0.
  if (context.diagnostics.Active() && !token.empty() && !HoldsNumber(token)) {
    ReportDiagnostic(context, std::wstring(context.diagnostics.keyword) + L": a number expected, found " +
                                  Quoted(token) + L" (read as 0)");
  }
  return ReadDecimalInt(token);
}

POINT NextPosition(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd) {
  const int x = NextInt(context, rest, lineEnd);
  const int y = NextInt(context, rest, lineEnd);
  return POINT{WrapAdd(x, context.offset.x), WrapAdd(y, context.offset.y)};
}

void NextAffixes(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd, TextPlacement& placement) {
  // The strings copy the views, so the placement stays valid after the line buffer is reused.
  placement.prefix = NextText(context, rest, lineEnd);
  placement.suffix = NextText(context, rest, lineEnd);
  placement.flags = NextText(context, rest, lineEnd);
}

void DrawPlacedText(RenderContext& context, const TextPlacement& placement, std::wstring_view value) {
  std::wstring text = placement.prefix;
  text += value;
  text += placement.suffix;
  DrawAlignedText(context.target, placement.at.x, placement.at.y, text, placement.flags,
                  context.state.skin.style);
}

std::wstring BasePath(RenderContext& context) {
  // Zeroed, so the text reads as empty unless GetBasePath writes to it.
  std::array<wchar_t, kBasePathChars> basePath{};
  GetBasePath(context.state.config, basePath);
  return std::wstring(TextOf(basePath));
}

std::wstring SkinImagePath(RenderContext& context, std::wstring_view file) {
  return SkinImagePath(BasePath(context), TextOf(context.state.skin.folders.imageDir), file);
}

ImageEnvironment SkinImages(RenderContext& context) {
  // The result points into the context and its engine state, so it must not be kept beyond the
  // render.
  return ImageEnvironment{&context.state.files, context.state.messageBox, &context.diagnostics,
                          &context.state.skin.images, &context.imageLookups};
}

int DrawSkinRoundRect(RenderContext& context, int x, int y, int width, int height,
                      std::wstring_view colorText, int hollow) {
  // The base path is looked up only for an image: a colour needs none.
  const std::wstring basePath = NamesRoundRectImage(colorText) ? BasePath(context) : std::wstring();
  return DrawRoundRect(context.target, SkinImages(context), context.state.config.registry, basePath,
                       TextOf(context.state.skin.folders.imageDir), x, y, width, height, colorText,
                       hollow, context.state.skin.style);
}

}  // namespace bl
