// Text commands:
//   text, x, y, content, flags              literal text, "[name]", "[caldate]",
//                                           "[updatetime]" or a configured "%name%"
//   rendertime, x, y                        the local time of the render
//   version, x, y, flags                    the version number
//   changefont, face, height, style         a new font for the drawing surface
//   color, font|shadow|transparent, colour  the text colour or a drawing-style colour
//   color, replacement, to, from            the replacement colours of images
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "config/config.h"
#include "graphics/colors.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "skin/command_table.h"
#include "skin/date_format.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr std::wstring_view kVersion = L"0.11.0";
constexpr std::wstring_view kUnknownUpdateTime = L"--:--";

void DrawText(RenderContext& context, int x, int y, std::wstring_view text,
              std::wstring_view flags) {
  DrawAlignedText(context.target, x, y, text, flags, context.state.skin.style);
}

// The month record form: "[caldate]", record 0..3, flags, date format. The whole record is
// formatted; a record still in year 0 has no date and draws an empty text. A record number
// outside 0..3 does nothing.
void CalendarDateText(RenderContext& context, int x, int y, wchar_t* args, wchar_t* lineEnd) {
  const int record = NextInt(context, args, lineEnd);
  const std::wstring_view flags = NextText(context, args, lineEnd);
  const std::wstring format(NextText(context, args, lineEnd));
  if (record < 0 || record >= kMonthRecordCount) return;
  std::array<wchar_t, kDateTimeChars> text{};
  FormatDateTime(context.state.locale,
                 context.state.skin.dates.months[static_cast<std::size_t>(record)], format.c_str(),
                 nullptr, text);
  DrawText(context, x, y, TextOf(text), flags);
}

// "[updatetime]", flags, time format: the time of the loaded data's last update, "--:--"
// while it is unknown.
void UpdateTimeText(RenderContext& context, int x, int y, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view flags = NextText(context, args, lineEnd);
  const std::wstring format(NextText(context, args, lineEnd));
  if (context.updateTime.wYear == 0) {
    DrawText(context, x, y, kUnknownUpdateTime, flags);
    return;
  }
  std::array<wchar_t, kDateTimeChars> text{};
  FormatDateTime(context.state.locale, context.updateTime, nullptr, format.c_str(), text);
  DrawText(context, x, y, TextOf(text), flags);
}

// "text", x, y, content, flags (and the forms above). A content "%name%" draws string value
// `name` of section "text" (nothing visible when it is missing).
void Text(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring_view content = NextText(context, args, lineEnd);

  if (content == L"[caldate]") return CalendarDateText(context, x, y, args, lineEnd);
  if (content == L"[updatetime]") return UpdateTimeText(context, x, y, args, lineEnd);
  const std::wstring_view flags = NextText(context, args, lineEnd);
  if (content == L"[name]") return DrawText(context, x, y, context.nameText, flags);
  if (content.starts_with(L'%')) {
    const std::wstring_view name = content.substr(1, content.size() > 1 ? content.size() - 2 : 0);
    std::array<wchar_t, kConfigStringChars> value{};
    ReadConfigString(context.state.config, L"text", name, value);
    return DrawText(context, x, y, TextOf(value), flags);
  }
  DrawText(context, x, y, content, flags);
}

// A clock field as "%02i" writes it: at least two digits, zero-padded.
void AppendClockField(std::wstring& text, int value) {
  std::array<wchar_t, 12> digits{};
  const std::size_t n = FormatInt(value, digits);
  if (n < 2) text += L'0';
  text.append(digits.data(), n);
}

// "rendertime", x, y: the local time now as "hh:mm:ss", left-aligned. Written by hand: the
// library's wide formatting costs a render more than the rest of the line.
void RenderTime(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const SYSTEMTIME now = context.state.clock.NowLocal();
  std::wstring text;
  text.reserve(15);
  AppendClockField(text, now.wHour);
  text += L':';
  AppendClockField(text, now.wMinute);
  text += L':';
  AppendClockField(text, now.wSecond);
  DrawText(context, x, y, text, L"l");
}

// "version", x, y, flags.
void Version(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  DrawText(context, x, y, kVersion, NextText(context, args, lineEnd));
}

// "changefont", face, height, style letters ("b", "i", "u", "s"): the face is cut to the font
// description's 31 characters.
void ChangeFont(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view face = NextText(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const std::wstring_view style = NextText(context, args, lineEnd);
  CreateSkinFont(context.target, face, height, style, context.state.skin.fontQuality);
}

// "color", word, colour(s): "font" the text colour of the surface, "shadow", "transparent",
// or "replacement" with the colour shown first and the colour replaced second. Any other word
// does nothing.
void Color(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view word = NextText(context, args, lineEnd);
  const COLORREF first = ParseColor(NextText(context, args, lineEnd), context.state.config.registry);
  DrawingStyle& style = context.state.skin.style;
  if (word == L"font") {
    SetTextColor(context.target, first);
  } else if (word == L"shadow") {
    style.shadowColor = first;
  } else if (word == L"transparent") {
    style.transparentColor = first;
  } else if (word == L"replacement") {
    style.replaceTo = first;
    style.replaceFrom = ParseColor(NextText(context, args, lineEnd), context.state.config.registry);
  }
}

constexpr std::array<SkinCommand, 5> kCommands = {{
    {L"text", &Text},
    {L"rendertime", &RenderTime},
    {L"version", &Version},
    {L"changefont", &ChangeFont},
    {L"color", &Color},
}};

}  // namespace

CommandFamily TextFamily() {
  return {.commands = kCommands, .conditions = {}, .operations = {}, .actions = {}};
}

}  // namespace bl
