// Clock commands:
//   time, x, y, zone, 1|2|3|4, flags, days ahead                     a text clock
//   time, x, y, zone, 5, flags, date format, time format, days ahead  date and time
//   time, x, y, zone, analog, hour hand, minute hand, days ahead      clock hands
//
// The zone is a value of configuration section "time": a zone, a comma and a display name
// (which becomes the name text). The zone is an index of the platform's zone table or a tzdata
// name ("Asia/Tokyo"); its bias and yearly rules come from tzdata (platform/timezones.h). A
// zone that has no value, an index the table does not know and a name tzdata does not know
// show the device's local time. The zone's local time comes from platform/timezones
// (ZoneLocalTime).
#include <array>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "graphics/calendar_dates.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/timezones.h"
#include "skin/command_table.h"
#include "skin/date_format.h"
#include "skin/meter_commands.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr const wchar_t* kTwelveHourPicture = L"hh':'mmt";
constexpr const wchar_t* kTwentyFourHourPicture = L"HH':'mm";

// ---- The zone's time ----------------------------------------------------------------------

// The zone's record for the year of `universal`, by table index or tzdata name; nullopt for a
// zone neither knows.
std::optional<TIME_ZONE_INFORMATION> ZoneRecord(std::wstring_view zone, int year) {
  const std::size_t first = zone.find_first_not_of(L' ');
  if (first == std::wstring_view::npos) return std::nullopt;
  const wchar_t lead = zone[first];
  const bool isIndex = (lead >= L'0' && lead <= L'9') || lead == L'-' || lead == L'+';
  Expected<TIME_ZONE_INFORMATION> record =
      isIndex ? TimeZoneInformationFromIndex(ReadDecimalInt(zone), year)
              : TimeZoneInformationForName(
                    WideToUtf8(zone.substr(first, zone.find_last_not_of(L' ') + 1 - first)), year);
  if (!record) return std::nullopt;
  return *record;
}

// The time of the zone named `name` in section "time", `daysAhead` days on. The
// display name becomes the name text. nullopt when the result leaves the calendar.
std::optional<SYSTEMTIME> ZoneTime(RenderContext& context, std::wstring_view name,
                                   int daysAhead) {
  // The zone's value: zone, comma, display name.
  std::array<wchar_t, kConfigStringChars> value{};
  const bool configured = ReadConfigString(context.state.config, L"time", name, value) != 0;
  wchar_t* const end = value.data() + value.size();
  wchar_t* const zone = value.data();
  wchar_t* const displayName = NextToken(context.state.skin.variables, zone, end);
  NextToken(context.state.skin.variables, displayName, end);
  context.nameText = displayName;

  // Without a value, or for a zone that is not known: the local time.
  const FILETIME universal = context.state.clock.NowUtc();
  std::optional<FILETIME> local;
  SYSTEMTIME universalTime;
  if (configured && FileTimeToSystemTime(universal, universalTime)) {
    // With one: the zone's record for this year and its daylight decision.
    if (const std::optional<TIME_ZONE_INFORMATION> record =
            ZoneRecord(TextOf(value), universalTime.wYear)) {
      local = ZoneLocalTime(*record, universal);
    }
  }
  if (!local) local = context.state.clock.NowLocalFileTime();

  // The days ahead.
  const std::optional<FILETIME> shifted = AddDays(*local, daysAhead);
  SYSTEMTIME time;
  if (!shifted || !FileTimeToSystemTime(*shifted, time)) return std::nullopt;
  return time;
}

// ---- Formats ------------------------------------------------------------------------------

std::wstring Formatted(RenderContext& context, const SYSTEMTIME& time, const wchar_t* dateFormat,
                       const wchar_t* timeFormat) {
  std::array<wchar_t, kDateTimeChars> text{};
  FormatDateTime(context.state.locale, time, dateFormat, timeFormat, text);
  return std::wstring(TextOf(text));
}

// "(MM/DD) " in front of the time.
std::wstring MonthDay(const SYSTEMTIME& time) {
  std::array<wchar_t, 32> text{};
  std::swprintf(text.data(), text.size(), L"(%02i/%02i) ", time.wMonth, time.wDay);
  return std::wstring(TextOf(text));
}

struct TextClockFormat {
  const wchar_t* word;
  bool withDate;
  const wchar_t* timePicture;
};

constexpr std::array<TextClockFormat, 4> kTextClockFormats = {{
    {L"1", true, kTwelveHourPicture},
    {L"2", false, kTwelveHourPicture},
    {L"3", true, kTwentyFourHourPicture},
    {L"4", false, kTwentyFourHourPicture},
}};

// "time", x, y, zone, format, ...: formats "1" to "4" (flags, days ahead), "5" (flags, date
// format, time format, days ahead) or "analog" (hour hand, minute hand, days ahead). Any other
// format, and a day count that leaves the calendar, draw nothing.
void Time(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring zone(NextText(context, args, lineEnd));
  const std::wstring format(NextText(context, args, lineEnd));

  if (format == L"analog") {
    const std::wstring hour(NextText(context, args, lineEnd));
    const std::wstring minute(NextText(context, args, lineEnd));
    const int daysAhead = NextInt(context, args, lineEnd);
    if (const std::optional<SYSTEMTIME> time = ZoneTime(context, zone, daysAhead)) {
      DrawClockFace(context, x, y, *time, hour, minute);
    }
    return;
  }
  if (format == L"5") {
    const std::wstring flags(NextText(context, args, lineEnd));
    const std::wstring dateFormat(NextText(context, args, lineEnd));
    const std::wstring timeFormat(NextText(context, args, lineEnd));
    const int daysAhead = NextInt(context, args, lineEnd);
    if (const std::optional<SYSTEMTIME> time = ZoneTime(context, zone, daysAhead)) {
      DrawAlignedText(context.target, x, y,
                      Formatted(context, *time, dateFormat.c_str(), timeFormat.c_str()), flags,
                      context.state.skin.style);
    }
    return;
  }
  for (const TextClockFormat& entry : kTextClockFormats) {
    if (format != entry.word) continue;
    const std::wstring flags(NextText(context, args, lineEnd));
    const int daysAhead = NextInt(context, args, lineEnd);
    const std::optional<SYSTEMTIME> time = ZoneTime(context, zone, daysAhead);
    if (!time) return;
    std::wstring text = entry.withDate ? MonthDay(*time) : std::wstring();
    text += Formatted(context, *time, nullptr, entry.timePicture);
    DrawAlignedText(context.target, x, y, text, flags, context.state.skin.style);
    return;
  }
}

constexpr std::array<SkinCommand, 1> kCommands = {{
    {L"time", &Time},
}};

}  // namespace

CommandFamily ClockFamily() {
  return {.commands = kCommands, .conditions = {}, .operations = {}, .actions = {}};
}

}  // namespace bl
