// What the weather-provider fuzz targets share: read an answer at a fixed time, and when it
// reads, write the document and ask it for every field the skin can.
#pragma once

#include <string>
#include <string_view>

#include "online/open_meteo.h"
#include "online/weather_provider.h"
#include "online/weather_reader.h"
#include "platform/text.h"
#include "skin/date_format.h"

namespace bl::fuzz {

inline void ReadAnswerAndDocument(decltype(&ReadOpenMeteoAnswer) reader, std::string_view body,
                                  const std::string& zone) {
  // Answers beyond the download cap never reach a reader.
  if (body.size() > kWeatherAnswerCapBytes) return;
  WeatherReport report;
  std::string reason;
  // 2026-10-24 18:00 UTC, the evening before a daylight-saving change in Europe.
  const WeatherReadContext context{CountToFileTime(134373384000000000ull), zone};
  if (!reader(body, context, report, reason)) return;
  const std::wstring document = Utf8ToWide(WriteWeatherDocument(report, L"Fuzz \"town\""));
  std::wstring out;
  for (const wchar_t* field : {L"city", L"temp", L"barometer", L"realtemp", L"wid", L"sky",
                               L"winddir", L"visibility", L"uv", L"date"}) {
    for (int metric = 0; metric <= 1; ++metric) WeatherValue(document, field, out, metric);
  }
  ConfigStore config;
  DeviceFiles files;
  files.root = "/nonexistent-brightleaf-fuzz";
  Clock clock;
  clock.Fix(context.nowUtc);
  const LocaleInfo locale = EnglishLocaleInfo();
  const WeatherEnvironment environment{config, files, clock, locale, &FormatDateTime};
  for (const wchar_t* field : {L"high", L"icon", L"low", L"precipitation", L"date_M/dd/yyyy",
                               L"date_ddd", L"text", L"nighticon", L"nighttext", L"other"}) {
    for (int day = 1; day <= 5; ++day) ForecastValue(environment, document, day, field, out, 1);
  }
}

}  // namespace bl::fuzz
