// Feeds one input to the Open-Meteo reader as a service's answer and, when it reads, writes the
// weather document from it and reads every current field and forecast field back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_weather_document.h"
#include "online/open_meteo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  bl::fuzz::ReadAnswerAndDocument(&bl::ReadOpenMeteoAnswer, body, "");
  return 0;
}
