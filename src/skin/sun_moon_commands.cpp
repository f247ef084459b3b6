// Sun and moon commands:
//   suntime, location, event, twilight, x, y, format, prefix, suffix, flags
//                                   "sunrise", "sunset", "solarnoon", "daylength", "azimuth",
//                                   "elevation" at a place of section "coords"
//   moontime, location, event, days ahead, x, y, time format, prefix, suffix, flags
//                                   "rise", "set", "length", "visible"
// and, for the other families, the "if" condition "daytime" and the "calcvar" operation
// "moonphase".
//
// Every value is computed afresh on each render from the device clock's local time; the
// astronomy operations receive the longitude negated (degrees west). An event the scan of a day
// does not find (the sun above or below the limit all day, a day without moonrise) shows
// "--:--" in place of its time.
#include "skin/sun_moon_commands.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "astro/moon.h"
#include "astro/rise_set.h"
#include "astro/sun.h"
#include "astro/time_helpers.h"
#include "config/config.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "platform/time.h"
#include "skin/date_format.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr std::wstring_view kNoTime = L"--:--";
// "daytime" counts from 10 minutes before sunrise to 10 minutes after sunset.
constexpr int kDaytimeMarginMinutes = 10;

// Local records are compared and shifted among themselves with platform/time's record
// arithmetic (AddDays, IsEarlier, TicksBetween).

bool Occurs(const EventTime& event) { return event.occurrence == EventOccurrence::kOccurs; }

int MinuteOfDay(const SYSTEMTIME& time) { return time.wHour * 60 + time.wMinute; }

// ---- Values as text ---------------------------------------------------------------------------

// A time of day through the skin's time format (no date part).
std::wstring TimeText(RenderContext& context, const SYSTEMTIME& time, const std::wstring& format) {
  std::array<wchar_t, kDateTimeChars> text{};
  FormatDateTime(context.state.locale, time, nullptr, format.c_str(), text);
  return std::wstring(TextOf(text));
}

// An event's time, or "--:--" when the event does not occur.
std::wstring EventText(RenderContext& context, const EventTime& event, const std::wstring& format) {
  return Occurs(event) ? TimeText(context, event.time, format) : std::wstring(kNoTime);
}

// A span of ticks as "%i:%i", whole hours and remaining whole minutes, unpadded.
std::wstring DurationText(std::int64_t ticks) {
  const std::int64_t seconds = ticks / kTicksPerSecond;
  std::array<wchar_t, 48> text{};
  std::swprintf(text.data(), text.size(), L"%i:%i", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds % 3600 / 60));
  return std::wstring(TextOf(text));
}

std::wstring IntegerText(int value) {
  std::array<wchar_t, 16> text{};
  std::swprintf(text.data(), text.size(), L"%i", value);
  return std::wstring(TextOf(text));
}

// The arguments the sun and moon commands end with: x and y (offset applied), a format, then
// the prefix, the suffix and the text flags.
struct SkyText {
  TextPlacement placement;
  std::wstring format;
};

SkyText ReadSkyText(RenderContext& context, wchar_t*& args, wchar_t* lineEnd) {
  SkyText text;
  text.placement.at = NextPosition(context, args, lineEnd);
  text.format = NextText(context, args, lineEnd);
  NextAffixes(context, args, lineEnd, text.placement);
  return text;
}

// ---- "suntime" events -------------------------------------------------------------------------

// What every sun event is computed from.
struct SunQuery {
  RenderContext& context;
  SkyLocation location;
  TwilightKind kind;
  SYSTEMTIME now;  // local
  const std::wstring& format;
};

EventTime SunEventOn(const SunQuery& query, Crossing which, const SYSTEMTIME& date) {
  return SunEventTime(which, date, query.location.latitude, query.location.lonWest, query.kind);
}

// Today's rise or set, or tomorrow's once today's has passed.
EventTime NextSunEvent(const SunQuery& query, Crossing which) {
  const EventTime today = SunEventOn(query, which, query.now);
  if (!Occurs(today) || !IsEarlier(today.time, query.now)) return today;
  const std::optional<SYSTEMTIME> tomorrow = AddDays(query.now, 1);
  return tomorrow ? SunEventOn(query, which, *tomorrow) : today;
}

// "sunrise": the coming sunrise (today's, tomorrow's once it has passed).
std::wstring Sunrise(const SunQuery& query) {
  return EventText(query.context, NextSunEvent(query, Crossing::kRise), query.format);
}

// "sunset": the coming sunset.
std::wstring Sunset(const SunQuery& query) {
  return EventText(query.context, NextSunEvent(query, Crossing::kSet), query.format);
}

// "solarnoon": today's solar noon, tomorrow's once it has passed.
std::wstring SolarNoon(const SunQuery& query) {
  SYSTEMTIME noon = SolarNoonTime(query.now, query.location.lonWest);
  if (IsEarlier(noon, query.now)) {
    if (const std::optional<SYSTEMTIME> tomorrow = AddDays(query.now, 1)) {
      noon = SolarNoonTime(*tomorrow, query.location.lonWest);
    }
  }
  return TimeText(query.context, noon, query.format);
}

// "daylength": sunset minus sunrise of today, of tomorrow once today's sunset has passed: the
// same "coming day" rule as the sunrise and sunset lines (switching to tomorrow while today's
// sunset is still ahead would show the wrong day's length all day and the past day's all
// evening). "--:--" when either does not occur. A sunset that the day's scan finds before its
// sunrise (shortly after midnight, in summer far north) ends the day that began at that
// sunrise, so the span is counted across midnight.
std::wstring DayLength(const SunQuery& query) {
  EventTime rise = SunEventOn(query, Crossing::kRise, query.now);
  EventTime set = SunEventOn(query, Crossing::kSet, query.now);
  if (Occurs(set) && IsEarlier(set.time, query.now)) {
    if (const std::optional<SYSTEMTIME> tomorrow = AddDays(query.now, 1)) {
      rise = SunEventOn(query, Crossing::kRise, *tomorrow);
      set = SunEventOn(query, Crossing::kSet, *tomorrow);
    }
  }
  if (!Occurs(rise) || !Occurs(set)) return std::wstring(kNoTime);
  const std::optional<std::int64_t> span = TicksBetween(rise.time, set.time);
  if (!span) return std::wstring(kNoTime);
  return DurationText(*span < 0 ? *span + kTicksPerDay : *span);
}

// "azimuth" and "elevation": the sun's place now, through the format pattern (0 at night).
std::wstring Azimuth(const SunQuery& query) {
  double azimuth = 0;
  double elevation = 0;
  SunPosition(query.now, query.location.latitude, query.location.lonWest, azimuth, elevation);
  return FormatRealPattern(query.format, azimuth);
}

std::wstring Elevation(const SunQuery& query) {
  double azimuth = 0;
  double elevation = 0;
  SunPosition(query.now, query.location.latitude, query.location.lonWest, azimuth, elevation);
  return FormatRealPattern(query.format, elevation);
}

struct SunEvent {
  const wchar_t* word;
  std::wstring (*value)(const SunQuery& query);
};

constexpr std::array<SunEvent, 6> kSunEvents = {{
    {L"sunrise", &Sunrise},
    {L"sunset", &Sunset},
    {L"solarnoon", &SolarNoon},
    {L"daylength", &DayLength},
    {L"azimuth", &Azimuth},
    {L"elevation", &Elevation},
}};

// "suntime", location, event, twilight kind, x, y, format, prefix, suffix, flags: the event's
// value between prefix and suffix. Times use the format as a time picture, the angles as a
// pattern for a real number. A twilight word other than "official", "civil", "nautical" and
// "astronomical" is "official"; an unknown event draws nothing.
void SunTime(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring location(NextText(context, args, lineEnd));
  const std::wstring event(NextText(context, args, lineEnd));
  const TwilightKind kind = TwilightKindFromWord(NextText(context, args, lineEnd));
  const SkyText text = ReadSkyText(context, args, lineEnd);

  for (const SunEvent& entry : kSunEvents) {
    if (event != entry.word) continue;
    const SunQuery query{context, ReadSkyLocation(context, location), kind,
                         context.state.clock.NowLocal(), text.format};
    DrawPlacedText(context, text.placement, entry.value(query));
    return;
  }
}

// ---- "moontime" events ------------------------------------------------------------------------

// What every moon event is computed from.
struct MoonQuery {
  RenderContext& context;
  SkyLocation location;
  SYSTEMTIME date;  // local: today plus the days ahead, with the current time of day
  const std::wstring& format;
};

EventTime MoonEventOn(const MoonQuery& query, Crossing which, const SYSTEMTIME& date) {
  return MoonEventTime(which, date, query.location.latitude, query.location.lonWest);
}

// The time of a rise or set, with "*" behind it when it falls on another day of the month
// than the date asked for (the scan covers the universal-time day, which reaches into the
// neighbouring local days).
std::wstring MoonEventText(const MoonQuery& query, Crossing which) {
  const EventTime event = MoonEventOn(query, which, query.date);
  std::wstring text = EventText(query.context, event, query.format);
  if (Occurs(event) && event.time.wDay != query.date.wDay) text += L'*';
  return text;
}

// "rise": the moonrise of the date.
std::wstring MoonRise(const MoonQuery& query) { return MoonEventText(query, Crossing::kRise); }

// "set": the moonset of the date.
std::wstring MoonSet(const MoonQuery& query) { return MoonEventText(query, Crossing::kSet); }

// "length": moonset minus moonrise of the date; "--:--" when either does not occur. When the
// date's moonset comes before its moonrise, the moon that rose sets on the next date, so that
// date's moonset ends the span ("--:--" when it has none).
std::wstring MoonLength(const MoonQuery& query) {
  const EventTime rise = MoonEventOn(query, Crossing::kRise, query.date);
  EventTime set = MoonEventOn(query, Crossing::kSet, query.date);
  if (!Occurs(rise) || !Occurs(set)) return std::wstring(kNoTime);
  if (set.hoursUt < rise.hoursUt) {
    const std::optional<SYSTEMTIME> next = AddDays(query.date, 1);
    if (!next) return std::wstring(kNoTime);
    set = MoonEventOn(query, Crossing::kSet, *next);
    if (!Occurs(set)) return std::wstring(kNoTime);
  }
  const std::optional<std::int64_t> span = TicksBetween(rise.time, set.time);
  if (!span || *span < 0) return std::wstring(kNoTime);
  return DurationText(*span);
}

// "visible": the illuminated percentage at transit, -1 without a transit, -2 with the moon
// below the horizon at transit.
std::wstring MoonVisible(const MoonQuery& query) {
  return IntegerText(
      MoonTransitIllumination(query.date, query.location.latitude, query.location.lonWest));
}

struct MoonEvent {
  const wchar_t* word;
  std::wstring (*value)(const MoonQuery& query);
};

constexpr std::array<MoonEvent, 4> kMoonEvents = {{
    {L"rise", &MoonRise},
    {L"set", &MoonSet},
    {L"length", &MoonLength},
    {L"visible", &MoonVisible},
}};

// "moontime", location, event, days ahead, x, y, time format, prefix, suffix, flags: the event
// of today's local date plus the days ahead, between prefix and suffix. An unknown event, and
// a date beyond the calendar's range, draw nothing.
void MoonTime(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring location(NextText(context, args, lineEnd));
  const std::wstring event(NextText(context, args, lineEnd));
  const int daysAhead = NextInt(context, args, lineEnd);
  const SkyText text = ReadSkyText(context, args, lineEnd);

  for (const MoonEvent& entry : kMoonEvents) {
    if (event != entry.word) continue;
    const std::optional<SYSTEMTIME> date = AddDays(context.state.clock.NowLocal(), daysAhead);
    if (!date) return;
    const MoonQuery query{context, ReadSkyLocation(context, location), *date, text.format};
    DrawPlacedText(context, text.placement, entry.value(query));
    return;
  }
}

constexpr std::array<SkinCommand, 2> kCommands = {{
    {L"suntime", &SunTime},
    {L"moontime", &MoonTime},
}};

// ---- Real-number patterns ---------------------------------------------------------------------

constexpr std::wstring_view kPrintfFlags = L"-+ #0'";
constexpr std::wstring_view kRealConversions = L"fFeEgGaA";
constexpr std::size_t kMaxPatternDigits = 3;

// Copies up to kMaxPatternDigits decimal digits from pattern[at] on into conversion; false when more
// follow.
bool CopyDigits(std::wstring_view pattern, std::size_t& at, std::string& conversion) {
  std::size_t count = 0;
  while (at < pattern.size() && pattern[at] >= L'0' && pattern[at] <= L'9') {
    if (++count > kMaxPatternDigits) return false;
    conversion += static_cast<char>(pattern[at++]);
  }
  return true;
}

// The conversion that starts at pattern[at] (just behind its "%") as printf conversion text;
// `at` ends on the conversion letter. nullopt for anything but a real conversion.
std::optional<std::string> RealConversion(std::wstring_view pattern, std::size_t& at) {
  std::string conversion = "%";
  while (at < pattern.size() && kPrintfFlags.find(pattern[at]) != std::wstring_view::npos) {
    conversion += static_cast<char>(pattern[at++]);
  }
  if (!CopyDigits(pattern, at, conversion)) return std::nullopt;
  if (at < pattern.size() && pattern[at] == L'.') {
    conversion += '.';
    ++at;
    if (!CopyDigits(pattern, at, conversion)) return std::nullopt;
  }
  if (at < pattern.size() && pattern[at] == L'l') ++at;  // "%lf" is "%f"
  if (at >= pattern.size() || kRealConversions.find(pattern[at]) == std::wstring_view::npos) {
    return std::nullopt;
  }
  conversion += static_cast<char>(pattern[at]);
  return conversion;
}

// The precision of a plain fixed conversion ("%f", "%.Nf", "%.f"; no flags, no width), or
// none for any other.
std::optional<int> PlainFixedPrecision(std::string_view conversion) {
  if (conversion.size() < 2 || conversion.front() != '%' || conversion.back() != 'f') return std::nullopt;
  std::string_view middle = conversion.substr(1, conversion.size() - 2);
  if (middle.empty()) return 6;
  if (middle.front() != '.') return std::nullopt;
  middle.remove_prefix(1);
  int precision = 0;
  for (const char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
    precision = precision * 10 + (c - '0');
  }
  return precision;
}

// Writes the value through one conversion into number. A plain fixed conversion of a finite
// value goes through std::to_chars, which writes what printf would in the C locale; anything
// else through snprintf. False when nothing could be written.
bool WriteRealConversion(std::span<char> number, const std::string& conversion, double value) {
  if (const std::optional<int> precision = PlainFixedPrecision(conversion); precision && std::isfinite(value)) {
    const std::to_chars_result written =
        std::to_chars(number.data(), number.data() + number.size() - 1, value, std::chars_format::fixed, *precision);
    if (written.ec == std::errc()) {
      *written.ptr = '\0';
      return true;
    }
  }
  return std::snprintf(number.data(), number.size(), conversion.c_str(), value) >= 0;
}

std::wstring PlainReal(double value) {
  std::array<wchar_t, 400> text{};
  std::swprintf(text.data(), text.size(), L"%.2f", value);
  return std::wstring(TextOf(text));
}

}  // namespace

CommandFamily SunMoonFamily() {
  static constexpr std::array<SkinCondition, 1> kConditions = {{{L"daytime", &Daytime}}};
  static constexpr std::array<CalcOperation, 1> kOperations = {{{L"moonphase", &MoonPhase}}};
  return {.commands = kCommands,
          .conditions = kConditions,
          .operations = kOperations,
          .actions = {}};
}

SkyLocation ReadSkyLocation(RenderContext& context, std::wstring_view name) {
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(context.state.config, L"coords", name, value);
  wchar_t* const end = value.data() + value.size();
  wchar_t* const latitude = value.data();
  wchar_t* const longitude = NextToken(context.state.skin.variables, latitude, end);
  NextToken(context.state.skin.variables, longitude, end);
  SkyLocation location;
  location.latitude = ReadReal(latitude);
  location.lonWest = LongitudeWest(ReadReal(longitude));
  return location;
}

std::wstring FormatRealPattern(std::wstring_view pattern, double value) {
  std::wstring text;
  bool converted = false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] != L'%') {
      text += pattern[at];
      continue;
    }
    if (at + 1 < pattern.size() && pattern[at + 1] == L'%') {
      text += L'%';
      ++at;
      continue;
    }
    ++at;
    const std::optional<std::string> conversion = RealConversion(pattern, at);
    if (!conversion || converted) return PlainReal(value);
    converted = true;
    // Three-digit widths and precisions keep the number within this buffer but for the
    // largest magnitudes, which are cut.
    std::array<char, 2048> number{};
    if (!WriteRealConversion(number, *conversion, value)) continue;
    for (const char c : std::string_view(number.data())) text += static_cast<wchar_t>(c);
  }
  return text;
}

bool Daytime(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  // The place, longitude negated.
  const SkyLocation location = ReadSkyLocation(context, NextText(context, args, lineEnd));
  // The horizon of the twilight kind; any other word is the official one.
  const TwilightKind kind = TwilightKindFromWord(NextText(context, args, lineEnd));
  // Today's sunrise and sunset.
  const SYSTEMTIME now = context.state.clock.NowLocal();
  const EventTime rise =
      SunEventTime(Crossing::kRise, now, location.latitude, location.lonWest, kind);
  const EventTime set = SunEventTime(Crossing::kSet, now, location.latitude, location.lonWest, kind);
  // Without any crossing the sun stays on one side all day: a polar day or a polar night.
  if (rise.occurrence == EventOccurrence::kAboveAllDay) return true;
  if (rise.occurrence == EventOccurrence::kBelowAllDay) return false;

  // Minutes of the day. A rise or set the day does not have leaves that side open (the sun
  // is up from the start of the day, or until its end).
  const int nowMinute = MinuteOfDay(now);
  const bool afterRise =
      !Occurs(rise) || MinuteOfDay(rise.time) - kDaytimeMarginMinutes < nowMinute;
  const bool beforeSet =
      !Occurs(set) || nowMinute < MinuteOfDay(set.time) + kDaytimeMarginMinutes;
  // A sunset earlier in the day than the sunrise (the evening's sunset falling after midnight)
  // leaves the night between them, and the day around it.
  if (Occurs(rise) && Occurs(set) && MinuteOfDay(set.time) < MinuteOfDay(rise.time)) {
    return afterRise || beforeSet;
  }
  return afterRise && beforeSet;
}

std::optional<std::int32_t> MoonPhase(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int daysAhead = NextInt(context, args, lineEnd);
  const std::optional<SYSTEMTIME> date = AddDays(context.state.clock.NowLocal(), daysAhead);
  if (!date) return std::nullopt;
  return MoonPhaseIndex(*date);
}

}  // namespace bl
