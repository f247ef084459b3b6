/*
 * Turns a weather entry of the configuration into a stored weather document. WeatherProviderNameOf
 * picks the provider, ReadWeatherSource adds location, user agent and request URL, and
 * FetchWeatherDocument downloads the answer, has the provider's reader fill a WeatherReport and
 * stores what WriteWeatherDocument makes of it. For providers with conditional requests, a small
 * file beside the buffer carries the answer's dates from one update to the next. The time and unit
 * helpers at the end also serve the readers, where a LocalStamp with year 0 means no valid time.
 */
#include "online/weather_provider.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "online/debug_log.h"
#include "online/met_norway.h"
#include "online/open_meteo.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace bl {
namespace {

// Standard pressure shows the scale: 1013.25 hectopascals come out as 29.92 inches.
constexpr double kInchesOfMercuryPerHectopascal = 0.0295299830714;
// The longest an answer's Expires may hold a source off (6 hours, in FILETIME units).
constexpr std::uint64_t kLongestExpiry = 6ull * 3600 * 10000000;

// A provider is a row of data and two functions. The legacy row has neither function, so
// ReadWeatherSource leaves its URL empty, and FetchWeatherDocument returns on an empty URL before
// it would call ReadAnswer.
constexpr std::array<WeatherProvider, 3> kProviders = {{
    {WeatherProviderKind::Legacy, L"legacy", "", ConditionalRequests::No, nullptr, nullptr},
    {WeatherProviderKind::OpenMeteo, L"open-meteo", kOpenMeteoBaseUrl, ConditionalRequests::No,
     &OpenMeteoRequestUrl, &ReadOpenMeteoAnswer},
    // MET Norway's terms ask clients to send If-Modified-Since.
    {WeatherProviderKind::MetNorway, L"met-norway", kMetNorwayBaseUrl, ConditionalRequests::Yes,
     &MetNorwayRequestUrl, &ReadMetNorwayAnswer},
}};

// A plain decimal number ("52.52", "-13", "+0.5"), nothing before or after it.
std::optional<double> PlainDecimal(std::wstring_view text) {
  std::string narrow;
  for (const wchar_t c : text) {
    // Admitting only these characters makes the narrowing cast lossless and keeps out blanks,
    // exponents and words such as "inf" or "nan".
    if (!((c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'+')) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  // std::from_chars does not accept a leading plus sign.
  if (!narrow.empty() && narrow.front() == '+') narrow.erase(0, 1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value,
                                            std::chars_format::fixed);
  // The end has to be reached: "1.2.3" reads as 1.2 and stops at the second point, so it is
  // refused.
  if (error != std::errc() || end != narrow.data() + narrow.size() || narrow.empty()) {
    return std::nullopt;
  }
  return value;
}

// A text fit to stand between the document's double quotes: no quotes, no control characters.
std::string QuotedSafe(std::wstring_view text, std::size_t limit) {
  // The limit counts wide characters, before the conversion to UTF-8, so the result can be longer
  // in bytes.
  std::wstring safe(text.substr(0, limit));
  for (wchar_t& c : safe) {
    // A double quote would end the value early in the document, and a line break would split its
    // line.
    if (c == L'"') c = L'\'';
    else if (c < L' ') c = L' ';
  }
  return WideToUtf8(safe);
}

// A whole number, rounded half away from zero; "" when missing.
std::string Whole(std::optional<double> value) {
  if (!value) return {};
  // Bounded first so that the rounded value always fits. 71.5 gives "72" and -2.5 gives "-3".
  const double bounded = std::clamp(*value, -99999.0, 99999.0);
  return std::to_string(std::llround(bounded));
}

// A number with `decimals` decimals (0 to 2), without the C library's locale.
std::string Fixed(double value, int decimals) {
  const long long scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
  const long long scaled = std::llround(std::clamp(value, -99999.0, 99999.0) * static_cast<double>(scale));
  // The sign is written apart from the digits because integer division would lose it: -0.5 with
  // one decimal is scaled to -5, and -5 / 10 is 0.
  const long long magnitude = scaled < 0 ? -scaled : scaled;
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(magnitude % scale);
    // Puts back leading zeros of the fraction. 3.05 with two decimals is scaled to 305, the
    // remainder is 5, and the padding makes it "05".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += "." + fraction;
  }
  return text;
}

// Converts to inches of mercury with two decimals; a missing pressure gives an empty value and not
// "0.00".
std::string Barometer(std::optional<double> hectopascal) {
  if (!hectopascal) return {};
  return Fixed(*hectopascal * kInchesOfMercuryPerHectopascal, 2);
}

std::string Visibility(std::optional<double> miles) {
  if (!miles) return {};
  return *miles >= 10.0 ? Whole(miles) : Fixed(std::max(*miles, 0.0), 1);
}

// Sixteen compass points, as the document always named the wind's direction.
std::string Compass(std::optional<double> degrees) {
  if (!degrees) return {};
  static constexpr const char* kPoints[16] = {"N",  "NNE", "NE", "ENE", "E",  "ESE", "SE", "SSE",
                                              "S",  "SSW", "SW", "WSW", "W",  "WNW", "NW", "NNW"};
  // Brings any angle into 0 to 360. The inner fmod keeps the sign of its input, so -10 needs the
  // added 360 to become 350.
  const double turned = std::fmod(std::fmod(*degrees, 360.0) + 360.0, 360.0);
  // Each point covers 22.5 degrees centred on its direction. 350 / 22.5 + 0.5 is about 16.06, so
  // the index is 16, and the remainder wraps it round to "N".
  return kPoints[static_cast<int>(std::floor(turned / 22.5 + 0.5)) % 16];
}

// Month, day, year without leading zeros, as in "3/7/2026"; empty for a stamp with year 0.
std::string DateText(const LocalStamp& date) {
  if (date.year == 0) return {};
  return std::to_string(date.month) + "/" + std::to_string(date.day) + "/" +
         std::to_string(date.year);
}

std::string TimeText(const LocalStamp& stamp) {
  if (stamp.year == 0) return {};
  // Hours 0 and 12 both show as 12 and are told apart by AM and PM; 13 shows as 1.
  const int hour12 = stamp.hour % 12 == 0 ? 12 : stamp.hour % 12;
  char minute[4];
  // The clamp keeps the minute at two digits, which with the end mark fits the buffer.
  std::snprintf(minute, sizeof minute, "%02d", std::clamp(stamp.minute, 0, 59));
  return DateText(stamp) + " " + std::to_string(hour12) + ":" + minute +
         (stamp.hour < 12 ? " AM" : " PM");
}

std::string DayName(const LocalStamp& date) {
  if (date.year == 0) return {};
  // The table starts at Sunday, so it relies on WeekdayOfDays giving 0 for that day.
  static constexpr const char* kNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return kNames[WeekdayOfDays(DayNumberOf(date))];
}

// An unknown condition gives an empty token, so one code missing from the tables does not stop the
// document from being written.
std::string CodeText(const WeatherCondition* condition, DayPart part) {
  return condition ? WideToUtf8(ConditionCodeOf(*condition, part)) : std::string();
}

std::string IconText(const WeatherCondition* condition, DayPart part) {
  return condition ? std::to_string(ConditionIconOf(*condition, part)) : std::string();
}

// The number of `count` decimal digits at text[at], or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Tested before any character is read, so callers can ask for digits of a text that may be too
  // short. The -1 then fails their own range tests.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// 1601 is the first year a FILETIME can hold. The month is tested before MonthDays is asked about
// it, and February 29 passes only in a leap year.
bool IsCalendarDate(int year, int month, int day) {
  return year >= 1601 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         static_cast<unsigned>(day) <= MonthDays(year, static_cast<unsigned>(month));
}

// What the answer a buffer holds said of itself: its Last-Modified and Expires, kept beside
// the buffer as two lines of buffer path + ".modified".
struct Validators {
  // Kept as the server wrote it, because it goes back word for word in If-Modified-Since.
  std::string lastModified;
  // Also kept as text; ParseHttpDate reads it when the next request is considered, and a text it
  // cannot read counts as no expiry.
  std::string expires;
};

// The kept date is sent again inside a request header, where control characters have no place.
bool PrintableLine(const std::string& text) {
  return text.size() <= 128 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// The validators kept beside a buffer (none when the buffer itself is gone).
Validators ReadValidators(const DeviceFiles& files, std::wstring_view bufferPath) {
  const auto buffer = files.MapPath(bufferPath);
  const auto kept = files.MapPath(std::wstring(bufferPath) + L".modified");
  std::error_code error;
  // Without the buffer a "not modified" answer would leave nothing to show, so the request must
  // then go out without conditions.
  if (!buffer || !kept || !std::filesystem::exists(*buffer, error)) return {};
  std::ifstream in(*kept, std::ios::binary);
  Validators validators;
  // When the file is missing or short, the reads leave the strings empty, which is the same as
  // having no validators.
  std::getline(in, validators.lastModified);
  std::getline(in, validators.expires);
  // One unusable line discards both, since the two describe the same answer.
  if (!PrintableLine(validators.lastModified) || !PrintableLine(validators.expires)) return {};
  return validators;
}

// Writes both lines even when one value is empty, because ReadValidators tells them apart by
// position alone.
void KeepValidators(const DeviceFiles& files, std::wstring_view bufferPath,
                    const HttpResponse& response) {
  const auto kept = files.MapPath(std::wstring(bufferPath) + L".modified");
  if (!kept) return;
  std::error_code error;
  // An answer without dates removes the old file; otherwise the dates of an earlier answer would
  // be taken for those of the new one.
  if (response.lastModified.empty() && response.expires.empty()) {
    std::filesystem::remove(*kept, error);
  } else {
    WriteFileAtomically(*kept, response.lastModified + "\n" + response.expires + "\n");
  }
}

// An HTTP date in its one current form, "Sat, 24 Oct 2026 18:11:09 GMT"; nullopt otherwise.
std::optional<FILETIME> ParseHttpDate(std::string_view text) {
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The form has fixed columns, so the length is tested first and the fields are then read by
  // position: day at 5, month at 8, year at 12, time at 17.
  if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
  const int day = Digits(text, 5, 2);
  // Stays 0 for an unknown month name, which IsCalendarDate then refuses.
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (text.substr(8, 3) == kMonths[m]) month = m + 1;
  }
  const int year = Digits(text, 12, 4);
  const int hour = Digits(text, 17, 2);
  const int minute = Digits(text, 20, 2);
  const int second = Digits(text, 23, 2);
  if (!IsCalendarDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  FILETIME universal{};
  // A leap second, 60, is accepted above and stored as 59, since SYSTEMTIME has no second 60.
  if (!SystemTimeToFileTime(MakeSystemTime(year, month, day, hour, minute, std::min(second, 59)),
                            universal)) {
    return std::nullopt;
  }
  return universal;
}

}  // namespace

// Names match exactly, letter case included. Null means an unknown name, which
// FetchWeatherDocument reports as a failure.
const WeatherProvider* FindWeatherProvider(std::wstring_view name) {
  for (const WeatherProvider& provider : kProviders) {
    if (provider.name == name) return &provider;
  }
  return nullptr;
}

// The entry's own fifth field wins over the setting for all entries, and without either the
// provider is "legacy".
std::wstring WeatherProviderNameOf(ConfigStore& config, std::wstring_view fifthField) {
  if (!fifthField.empty()) return std::wstring(fifthField);
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(config, L"", kWeatherProviderValue, value);
  const std::wstring_view named = TextOf(value);
  return named.empty() ? std::wstring(L"legacy") : std::wstring(named);
}

// Reads "latitude;longitude" with an optional ";zone", as in "52.52;13.41;Europe/Berlin". Any part
// that does not read makes the whole field invalid, and blanks around the numbers count as such. A
// trailing semicolon with nothing after it is accepted and leaves the zone empty.
std::optional<WeatherLocation> ParseWeatherLocation(std::wstring_view field) {
  const std::size_t first = field.find(L';');
  if (first == std::wstring_view::npos) return std::nullopt;
  const std::size_t second = field.find(L';', first + 1);
  const std::optional<double> latitude = PlainDecimal(field.substr(0, first));
  const std::optional<double> longitude = PlainDecimal(
      field.substr(first + 1, second == std::wstring_view::npos ? std::wstring_view::npos
                                                                 : second - first - 1));
  if (!latitude || !longitude || std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0) {
    return std::nullopt;
  }
  WeatherLocation location;
  location.latitude = *latitude;
  location.longitude = *longitude;
  if (second != std::wstring_view::npos) {
    const std::wstring_view zone = field.substr(second + 1);
    if (zone.size() > 64) return std::nullopt;
    // Letters, digits and these four signs are enough for zone names such as
    // "America/Port-au-Prince" or "Etc/GMT+5".
    for (const wchar_t c : zone) {
      const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                         (c >= L'0' && c <= L'9') || c == L'/' || c == L'_' || c == L'-' ||
                         c == L'+';
      if (!plain) return std::nullopt;
    }
    location.zone = WideToUtf8(zone);
  }
  return location;
}

// std::to_chars ignores the locale, so the decimal separator is a point, which the URL needs.
std::string CoordinateText(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  if (error != std::errc()) return "0";
  std::string out(text, end);
  // Trims zeros only while a point is left: 52.5200 becomes "52.52", and 10.0000 becomes "10"
  // without losing the zero before the point.
  while (out.find('.') != std::string::npos && (out.back() == '0' || out.back() == '.')) {
    const bool point = out.back() == '.';
    out.pop_back();
    if (point) break;
  }
  // A tiny negative value such as -0.00001 rounds to "-0.0000" and is trimmed to "-0".
  if (out == "-0") out = "0";
  return out;
}

// Fills in whatever can be read and does not fail by itself. An unknown provider or a bad location
// shows as a null provider, an empty location and an empty `url`, from which FetchWeatherDocument
// later forms its message.
WeatherSource ReadWeatherSource(ConfigStore& config, std::wstring_view providerName,
                                std::wstring_view location, std::wstring_view placeName,
                                std::wstring& url) {
  WeatherSource source;
  source.providerName = providerName;
  source.provider = FindWeatherProvider(providerName);
  source.location = ParseWeatherLocation(location);
  source.placeName = placeName;
  std::array<wchar_t, kConfigStringChars> agent{};
  ReadConfigString(config, L"", kWeatherUserAgentValue, agent);
  source.userAgent = TextOf(agent).empty() ? std::string(kDefaultWeatherUserAgent)
                                           : WideToUtf8(TextOf(agent));
  // Cleared before the early return, so a URL left from another entry cannot be mistaken for this
  // one's.
  url.clear();
  if (source.provider == nullptr || source.provider->RequestUrl == nullptr || !source.location) {
    return source;
  }
  std::array<wchar_t, kConfigStringChars> base{};
  ReadConfigString(config, L"", kWeatherProviderUrlValue, base);
  // A configured base replaces the default of whichever provider was chosen, so it has to suit
  // that provider.
  const std::string baseUrl = TextOf(base).empty() ? std::string(source.provider->defaultBaseUrl)
                                                   : WideToUtf8(TextOf(base));
  url = Utf8ToWide(source.provider->RequestUrl(baseUrl, *source.location));
  return source;
}

// Writes one line per key in a fixed order. A missing figure still gets its line, with an empty
// value.
std::string WriteWeatherDocument(const WeatherReport& report, std::wstring_view placeName) {
  const WeatherNow& now = report.now;
  std::string text = "// Weather for one location, rewritten from the weather service's answer.\n";
  // Nothing is escaped here. The values come from the formatters and fixed tables above; the place
  // name is free text and therefore goes through QuotedSafe first.
  const auto line = [&text](const char* key, const std::string& value) {
    text += key;
    text += " = \"" + value + "\";\n";
  };
  line("swLastUp", TimeText(now.updated));
  line("swTemp", Whole(now.temperature));
  line("swBaro", Barometer(now.pressure));
  line("swHumid", Whole(now.humidity));
  line("swReal", Whole(now.feelsLike));
  line("swUV", Whole(now.uvIndex));
  line("swVis", Visibility(now.visibility));
  const std::wstring_view sky =
      now.condition ? ConditionWords(ConditionCodeOf(*now.condition, now.part)) : L"";
  line("swConText", WideToUtf8(sky));
  line("swCIcon", IconText(now.condition, now.part));
  line("swWindS", Whole(now.windSpeed));
  line("swWindD", Compass(now.windDirection));
  line("swSubDiv", "");
  line("swCountry", "");
  line("swRegion", "");

  // The forecast list: day names, dates, day icons, day codes, highs, chances of
  // precipitation, night icons, night codes, lows; five tokens each.
  std::string list;
  // Appends one token per day to the shared list, so the list runs group by group and not day by
  // day.
  const auto group = [&](auto token) {
    for (const WeatherDay& day : report.days) {
      if (!list.empty()) list += '|';
      list += token(day);
    }
  };
  // The order of these calls is the format, as tokens carry no names. With five days the names are
  // tokens 0 to 4, the dates 5 to 9, and the lows, after eight groups, 40 to 44.
  group([](const WeatherDay& day) { return DayName(day.date); });
  group([](const WeatherDay& day) { return DateText(day.date); });
  group([](const WeatherDay& day) { return IconText(day.dayCondition, DayPart::Day); });
  group([](const WeatherDay& day) { return CodeText(day.dayCondition, DayPart::Day); });
  group([](const WeatherDay& day) { return Whole(day.high); });
  group([](const WeatherDay& day) { return Whole(day.precipitation); });
  group([](const WeatherDay& day) { return IconText(day.nightCondition, DayPart::Night); });
  group([](const WeatherDay& day) { return CodeText(day.nightCondition, DayPart::Night); });
  group([](const WeatherDay& day) { return Whole(day.low); });
  line("swFore", list);
  // The place name comes last: whatever it holds, the reader meets every other key first.
  line("swCity", QuotedSafe(placeName, kPlaceNameChars));
  return text;
}

// Runs one update of a buffer: check the source, skip the request while the kept answer holds,
// download, read, write, store. Each failure after the start leaves through `fail` or with the
// download's own result, and the buffer is written only once a complete document exists.
DownloadResult FetchWeatherDocument(const OnlineDevice& device, const WeatherSource& source,
                                    std::wstring_view url, std::wstring_view bufferPath) {
  DownloadResult result;
  const std::string name = WideToUtf8(source.providerName);
  // Adds the reason to the result as it stands, so whatever the download already recorded in it
  // reaches the caller too.
  const auto fail = [&](const std::string& reason) {
    AppendDebugLog(device.files, "Weather " + name + " failed: " + reason + "\n");
    result.error = reason;
    return result;
  };
  if (source.provider == nullptr) return fail("unknown weather provider");
  if (!source.location) return fail("the location is not latitude;longitude");
  if (url.empty()) return fail("no request URL");

  HttpRequest request;
  request.url = WideToUtf8(url);
  request.userAgent = source.userAgent;
  request.capBytes = kWeatherAnswerCapBytes;
  request.headers = {"Accept: application/json"};
  if (source.provider->conditional == ConditionalRequests::Yes) {
    const Validators validators = ReadValidators(device.files, bufferPath);
    // Until the answer the buffer holds expires the service is not asked again; an Expires
    // further ahead than kLongestExpiry is not believed, so a source cannot be held off forever.
    const std::uint64_t now = FileTimeToCount(device.clock.NowUtc());
    // The order of the tests matters: the counts are unsigned, so the difference makes sense only
    // once `now` is known to be smaller. An Expires 30 minutes ahead returns here without a
    // request; one 7 hours ahead is ignored and the service is asked.
    if (const auto expires = ParseHttpDate(validators.expires);
        expires && now < FileTimeToCount(*expires) &&
        FileTimeToCount(*expires) - now <= kLongestExpiry) {
      result.notExpired = true;
      return result;
    }
    if (!validators.lastModified.empty()) {
      request.headers.push_back("If-Modified-Since: " + validators.lastModified);
      request.conditional = true;
    }
  }
  HttpResponse response;
  // Replaces the whole result, so nothing set in it before this call survives.
  result = FetchDocument(device, request, response);
  if (result.unchanged) {
    // A "not modified" answer may say how long the buffer's answer now holds.
    if (!response.expires.empty()) {
      HttpResponse validators = response;
      if (validators.lastModified.empty()) {
        // KeepValidators rewrites both lines. Without this copy, an answer that brings only a new
        // Expires would wipe the stored Last-Modified, and the next request could not be
        // conditional.
        validators.lastModified = ReadValidators(device.files, bufferPath).lastModified;
      }
      KeepValidators(device.files, bufferPath, validators);
    }
    return result;
  }
  if (result.probeFailed || !response.Succeeded()) {
    // A failed probe is handed back as it came, without a log line from here; other failures are
    // logged with their reason.
    if (!result.probeFailed) return fail(result.error.empty() ? "no answer" : result.error);
    return result;
  }
  // The download was capped at this same size, so a body that reaches it may be incomplete and is
  // not parsed.
  if (response.body.size() >= kWeatherAnswerCapBytes) return fail("answer larger than 1 MiB");

  WeatherReport report;
  std::string reason;
  // The location was checked at the top, so it can be dereferenced here. The clock is read anew,
  // after the download.
  const WeatherReadContext context{device.clock.NowUtc(), source.location->zone};
  if (!source.provider->ReadAnswer(response.body, context, report, reason)) return fail(reason);

  const std::string document = WriteWeatherDocument(report, source.placeName);
  // A negative count means the document could not be stored.
  result.bytes = StoreDocument(device.files, bufferPath, document, "text/plain; charset=utf-8");
  result.stored = result.bytes >= 0;
  if (!result.stored) return fail("cannot write " + WideToUtf8(bufferPath));
  // Only after the document is stored. Dates kept for an answer that failed to read or store would
  // make later updates skip it, though the buffer never held it.
  if (source.provider->conditional == ConditionalRequests::Yes) {
    KeepValidators(device.files, bufferPath, response);
  }
  return result;
}

ZoneClock::ZoneClock(std::string zone) : zone_(std::move(zone)) {}

// Converts with the rules of the configured zone, or with the device's when no zone is set. The
// rules are looked up once per UTC year and reused, so a list of times within one year costs a
// single lookup. Nullopt means the time could not be converted.
std::optional<FILETIME> ZoneClock::LocalOf(const FILETIME& universal) {
  FILETIME local{};
  if (!zone_.empty()) {
    SYSTEMTIME record{};
    if (!FileTimeToSystemTime(universal, record)) return std::nullopt;
    if (record.wYear != year_) {
      year_ = record.wYear;
      // A zone made of digits alone is an index, anything else a name. The string is known not to
      // be empty here, which matters because all_of is true for an empty range.
      const bool index = std::all_of(zone_.begin(), zone_.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
      Expected<TIME_ZONE_INFORMATION> rules =
          index ? TimeZoneInformationFromIndex(std::atoi(zone_.c_str()), year_)
                : TimeZoneInformationForName(zone_, year_);
      // Dropped first, so that a failed lookup does not leave last year's rules in use. As year_
      // is already set, the lookup is not tried again until the year changes.
      rules_.reset();
      if (rules) rules_ = *rules;
    }
    // A zone that does not read falls back to the device's, as the clocks do.
    if (rules_) return ZoneLocalTime(*rules_, universal);
  }
  if (!FileTimeToLocalFileTime(universal, local)) return std::nullopt;
  return local;
}

std::optional<FILETIME> ParseUtcTimestamp(std::string_view text) {
  const LocalStamp stamp = ParseLocalStamp(text);
  // ParseLocalStamp also accepts a bare date, which is not a point in time, so the length is
  // tested as well.
  if (stamp.year == 0 || text.size() < 16) return std::nullopt;
  // Position 16 is just past "YYYY-MM-DDTHH:MM". In "2026-10-24T18:11:09.250Z" the seconds give 9,
  // the fraction is skipped, and "Z" is left as the zone.
  std::size_t at = 16;
  int second = 0;
  if (at < text.size() && text[at] == ':') {
    second = Digits(text, at + 1, 2);
    if (second < 0 || second > 59) return std::nullopt;
    at += 3;
    if (at < text.size() && text[at] == '.') {
      ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
  }
  const std::string_view zone = text.substr(at);
  // No suffix counts as UTC. Another offset, such as "+02:00", is refused and not converted.
  if (!(zone.empty() || zone == "Z" || zone == "+00:00" || zone == "-00:00")) return std::nullopt;
  const SYSTEMTIME record = MakeSystemTime(stamp.year, stamp.month, stamp.day, stamp.hour,
                                           stamp.minute, second);
  FILETIME universal{};
  if (!SystemTimeToFileTime(record, universal)) return std::nullopt;
  return universal;
}

// Accepts "YYYY-MM-DD" alone or followed by "THH:MM". What comes after the minutes is not looked
// at here; ParseUtcTimestamp checks that for itself. Every failure gives a stamp with year 0.
LocalStamp ParseLocalStamp(std::string_view text) {
  LocalStamp stamp;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  // The length is tested first, so the two separators are read only when they exist.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !IsCalendarDate(year, month, day)) {
    return LocalStamp{};
  }
  stamp.year = year;
  stamp.month = month;
  stamp.day = day;
  if (text.size() >= 16 && text[10] == 'T' && text[13] == ':') {
    const int hour = Digits(text, 11, 2);
    const int minute = Digits(text, 14, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return LocalStamp{};
    stamp.hour = hour;
    stamp.minute = minute;
  } else if (text.size() > 10) {
    return LocalStamp{};
  }
  return stamp;
}

// Seconds are dropped, as a LocalStamp ends at the minute. A time that cannot be converted gives
// year 0.
LocalStamp StampOf(const FILETIME& local) {
  SYSTEMTIME record{};
  if (!FileTimeToSystemTime(local, record)) return LocalStamp{};
  return LocalStamp{record.wYear, record.wMonth, record.wDay, record.wHour, record.wMinute};
}

// The stamp has to hold a real date. Test for year 0 first, as DayName and LocalToday do.
std::int64_t DayNumberOf(const LocalStamp& stamp) {
  return DaysFromCivil(stamp.year, static_cast<unsigned>(stamp.month),
                       static_cast<unsigned>(stamp.day));
}

LocalStamp StampOfDayNumber(std::int64_t days) {
  const CivilDate date = CivilFromDays(days);
  // The year is clamped before the cast so that a huge one cannot wrap into the valid range. Both
  // ends, 0 and 10000, lie outside what IsCalendarDate accepts.
  if (!IsCalendarDate(static_cast<int>(std::clamp<std::int64_t>(date.year, 0, 10000)),
                      static_cast<int>(date.month), static_cast<int>(date.day))) {
    return LocalStamp{};
  }
  return LocalStamp{static_cast<int>(date.year), static_cast<int>(date.month),
                    static_cast<int>(date.day), 0, 0};
}

double CelsiusToFahrenheit(double celsius) { return celsius * 9.0 / 5.0 + 32.0; }

// Metres per hour over metres per mile: 10 m/s gives about 22.4 mph.
double MetresPerSecondToMph(double speed) { return speed * 3600.0 / 1609.344; }

// Picks one of two formulas by temperature; both expect Fahrenheit and miles per hour. Between 50
// and 80 degrees, or when the wind or humidity it needs is missing, the temperature itself is
// returned.
double FeltTemperature(double fahrenheit, std::optional<double> windMph,
                       std::optional<double> humidity) {
  // The wind chill of the US National Weather Service (2001).
  if (fahrenheit <= 50.0 && windMph && *windMph > 3.0) {
    // At 30 degrees and 10 mph, v is about 1.445 and the result about 21.2.
    const double v = std::pow(*windMph, 0.16);
    return 35.74 + 0.6215 * fahrenheit - 35.75 * v + 0.4275 * fahrenheit * v;
  }
  // The heat index, Rothfusz's regression as the NWS gives it.
  if (fahrenheit >= 80.0 && humidity) {
    const double t = fahrenheit;
    // Humidity is kept within 0 to 100 percent before it enters the polynomial. 90 degrees at 70
    // percent gives about 105.9.
    const double r = std::clamp(*humidity, 0.0, 100.0);
    return -42.379 + 2.04901523 * t + 10.14333127 * r - 0.22475541 * t * r -
           0.00683783 * t * t - 0.05481717 * r * r + 0.00122874 * t * t * r +
           0.00085282 * t * r * r - 0.00000199 * t * t * r * r;
  }
  return fahrenheit;
}

}  // namespace bl
