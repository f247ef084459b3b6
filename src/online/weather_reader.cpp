#include "online/weather_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "online/data_tokens.h"
#include "platform/text.h"

namespace bl {
namespace {

struct CurrentField {
  std::wstring_view field;
  std::wstring_view key;
};
constexpr std::array<CurrentField, 15> kCurrentFields = {{
    {L"city", L"swCity"},
    {L"state", L"swSubDiv"},
    {L"country", L"swCountry"},
    {L"region", L"swRegion"},
    {L"date", L"swLastUp"},
    {L"temp", L"swTemp"},
    {L"barometer", L"swBaro"},
    {L"humidity", L"swHumid"},
    {L"realtemp", L"swReal"},
    {L"uv", L"swUV"},
    {L"visibility", L"swVis"},
    {L"sky", L"swConText"},
    {L"wid", L"swCIcon"},
    {L"windspeed", L"swWindS"},
    {L"winddir", L"swWindD"},
}};

constexpr double kInchesOfMercuryToMillibar = 33.863867253640365;
constexpr int kDateBase = 5;

// The field name equals the keyword or is a leading part of it (only the field name's length
// is compared).
bool LeadingPartOf(std::wstring_view field, std::wstring_view keyword) {
  return keyword.substr(0, field.size()) == field && field.size() <= keyword.size();
}

// The base index of a forecast field; every match sets it, so the last match wins.
int ForecastBase(std::wstring_view field) {
  int base = 0;
  if (LeadingPartOf(field, L"high")) base = 20;
  if (LeadingPartOf(field, L"icon")) base = 10;
  if (LeadingPartOf(field, L"low")) base = 40;
  if (LeadingPartOf(field, L"precipitation")) base = 25;
  if (field.starts_with(L"date_")) base = kDateBase;
  if (field == L"text") base = 15;
  if (field == L"nighticon") base = 30;
  if (field == L"nighttext") base = 35;
  return base;
}

std::wstring IntText(long long value) { return std::to_wstring(value); }

// Token k of the list (counted from 0), walked with the data splitter over a buffer of
// kForecastListChars characters.
std::wstring ListToken(std::wstring_view list, int k) {
  std::vector<wchar_t> buffer(kForecastListChars + 1, L'\0');
  CopyText(buffer, list.substr(0, kForecastListChars));
  wchar_t* const end = buffer.data() + buffer.size();
  wchar_t* token = buffer.data();
  wchar_t* rest = NextDataToken(token, end);
  for (int step = 0; step < k; ++step) {
    if (rest[0] == L'\0') return std::wstring();
    token = rest;
    rest = NextDataToken(token, end);
  }
  return std::wstring(token);
}

// The month/day/year of a forecast date, with the current universal date's time of day,
// normalised through the variant date and written with the picture.
std::wstring ForecastDate(const WeatherEnvironment& environment, const std::wstring& token,
                          std::wstring_view picture) {
  std::array<int, 3> parts{};  // month, day, year
  std::size_t at = 0;
  for (int& part : parts) {
    part = ReadDecimalInt(std::wstring_view(token).substr(std::min(at, token.size())));
    at = token.find(L'/', at);
    if (at == std::wstring::npos) at = token.size();
    else ++at;
  }
  SYSTEMTIME date = environment.clock.NowUtcSystemTime();
  if (parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31 || parts[2] < 100 ||
      parts[2] > 9999) {
    return std::wstring();
  }
  date.wMonth = static_cast<std::uint16_t>(parts[0]);
  date.wDay = static_cast<std::uint16_t>(parts[1]);
  date.wYear = static_cast<std::uint16_t>(parts[2]);
  double variant = 0.0;
  SYSTEMTIME normalised{};
  if (!SystemTimeToVariantTime(date, variant) || !VariantTimeToSystemTime(variant, normalised)) {
    return std::wstring();
  }
  if (environment.formatDate == nullptr) return token;
  std::array<wchar_t, 200> text{};
  const std::wstring format(picture);
  environment.formatDate(environment.locale, normalised, format.c_str(), nullptr, text);
  return std::wstring(TextOf(text));
}

}  // namespace

int ExtractBetween(std::wstring_view text, std::wstring_view key, std::wstring_view opening,
                   std::wstring_view closing, std::wstring& out) {
  out.clear();
  if (text.empty()) return 0;
  std::size_t at = 0;
  if (!key.empty()) {
    const std::size_t found = text.find(key);
    if (found == std::wstring_view::npos) return 0;
    at = found + key.size();
  }
  if (!opening.empty()) {
    const std::size_t found = text.find(opening, at);
    if (found == std::wstring_view::npos) return 0;
    at = found + opening.size();
  }
  const std::size_t end = text.find(closing, at);
  if (end == std::wstring_view::npos) return 0;
  out.assign(text.substr(at, std::min(end - at, kExtractedValueChars)));
  return 1;
}

int FahrenheitToCelsius(std::wstring_view fahrenheit) {
  const double degrees = static_cast<double>(ReadDecimalInt(fahrenheit));
  return static_cast<int>(std::floor((degrees - 32.0) * 0.5555555555555556 + 0.5));
}

int WeatherValue(std::wstring_view document, std::wstring_view field, std::wstring& out,
                 int metric) {
  out.clear();
  if (document.empty()) return 0;
  const CurrentField* row = nullptr;
  for (const CurrentField& entry : kCurrentFields) {
    if (entry.field == field) row = &entry;
  }
  if (row == nullptr) return 0;
  if (ExtractBetween(document, row->key, L"\"", L"\"", out) == 0) return 0;

  // An empty value is a figure the document does not have: it stays empty rather than
  // converting to 0 mbar or -18 degrees.
  if (out.empty()) return 1;
  if (metric == 1 && field == L"barometer") {
    // Read as a single-precision number, converted in double precision, truncated.
    const float inches = static_cast<float>(ReadReal(out));
    const double millibar = static_cast<double>(inches) * kInchesOfMercuryToMillibar;
    // Written as a 32-bit integer: values beyond its range stop at its ends.
    const double whole = std::isfinite(millibar) ? std::trunc(millibar) : 0.0;
    out = IntText(static_cast<long long>(std::clamp(whole, -2147483648.0, 2147483647.0)));
  } else if (metric == 1 && (field == L"temp" || field == L"realtemp")) {
    out = IntText(FahrenheitToCelsius(out));
  }
  return 1;
}

int ForecastValue(const WeatherEnvironment& environment, std::wstring_view document, int day,
                  std::wstring_view field, std::wstring& out, int metric) {
  out.clear();
  if (document.empty()) return 0;
  const int base = ForecastBase(field);
  std::wstring list;
  if (ExtractBetween(document, L"swFore", L"\"", L"\"", list) == 0) return 0;

  // Token base + day - 1; 0 or less is the first.
  const long long wanted = static_cast<long long>(base) + day - 1;
  const int k = wanted <= 0 ? 0 : static_cast<int>(std::min<long long>(wanted, kForecastListChars));
  const std::wstring token = ListToken(list, k);

  if (field == L"text" || field == L"nighttext") {
    ForecastTextLookup(environment, token, out);
    return 1;
  }
  out = token;
  // An empty token (a day the service had no figure for) stays empty.
  if (metric == 1 && (base == 20 || base == 40) && !out.empty()) {
    out = IntText(FahrenheitToCelsius(out));
  }
  if (base == kDateBase) out = ForecastDate(environment, token, field.substr(5));
  return 1;
}

int ForecastTextLookup(const WeatherEnvironment& environment, std::wstring_view code,
                       std::wstring& out) {
  std::array<wchar_t, kBasePathChars> basePath{};
  GetBasePath(environment.config, basePath);
  const std::wstring path = std::wstring(TextOf(basePath)) + L"\\forecasttext.txt";
  if (const auto hostPath = environment.files.MapPath(path)) {
    TextFileReader file(*hostPath);
    std::array<wchar_t, kForecastTextLineChars + 1> line{};
    while (file.IsOpen() && file.ReadLine(line)) {
      wchar_t* const end = line.data() + line.size();
      wchar_t* const first = line.data();
      wchar_t* const second = NextDataToken(first, end);
      if (std::wstring_view(first) != code) continue;
      NextDataToken(second, end);
      out.assign(second);
      return 1;
    }
  }
  out = L"Unknown Code: " + std::wstring(code);
  return 0;
}

}  // namespace bl
