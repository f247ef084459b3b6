// Feeds one input to the weather reader as a downloaded document: decoded as the buffer store
// decodes it, then every current-conditions field and forecast fields of several days, with
// and without the metric conversions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "online/buffers.h"
#include "online/document_text.h"
#include "online/weather_reader.h"
#include "platform/text.h"
#include "skin/date_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::wstring document = bl::Utf8ToWide(bl::DocumentToUtf8(bytes, ""));
  if (document.size() > bl::kLoadedTextChars) document.resize(bl::kLoadedTextChars);

  bl::ConfigStore config;
  bl::DeviceFiles files;
  files.root = "/nonexistent-brightleaf-fuzz";
  bl::Clock clock;
  clock.Fix(bl::CountToFileTime(127320000000000000ull));
  const bl::LocaleInfo locale = bl::EnglishLocaleInfo();
  const bl::WeatherEnvironment environment{config, files, clock, locale, &bl::FormatDateTime};

  std::wstring out;
  for (const wchar_t* field : {L"city", L"temp", L"barometer", L"realtemp", L"wid", L"sky"}) {
    for (int metric = 0; metric <= 1; ++metric) bl::WeatherValue(document, field, out, metric);
  }
  for (const wchar_t* field : {L"high", L"hi", L"icon", L"low", L"date_M/dd/yyyy", L"date_ddd",
                               L"text", L"nighticon", L"other", L""}) {
    for (int day : {-1, 1, 3, 5, 60}) bl::ForecastValue(environment, document, day, field, out, 1);
  }
  return 0;
}
