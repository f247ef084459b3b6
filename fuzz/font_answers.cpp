// The kept font answers file over arbitrary bytes: whatever parses must be written back to
// the same text, since the reader accepts only what the writer writes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/font_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = bl::ParseFontAnswers(bytes);
  if (!parsed) return 0;
  if (bl::FormatFontAnswers(*parsed) != bytes) __builtin_trap();
  return 0;
}
