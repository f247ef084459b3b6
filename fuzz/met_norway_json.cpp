// Feeds one input to the MET Norway reader as a service's answer (in a zone with daylight
// saving time) and, when it reads, writes the weather document and reads it back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_weather_document.h"
#include "online/met_norway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  bl::fuzz::ReadAnswerAndDocument(&bl::ReadMetNorwayAnswer, body, "Europe/Oslo");
  return 0;
}
