// Walks arbitrary text, as a 600-character skin line, with NextToken until nothing is left.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/text.h"
#include "skin/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bl::SkinVariables variables{};
  for (std::size_t i = 0; i < variables.size(); ++i) variables[i] = (i % 2 ? -1 : 1) * (static_cast<int>(i) * 99991);
  // A heap buffer of exactly the line's size, so that the sanitizer sees any access past it.
  const auto buffer = std::make_unique<wchar_t[]>(bl::kSkinLineChars);
  bl::CopyText({buffer.get(), bl::kSkinLineChars},
               bl::DecodeTextLine(std::string_view(reinterpret_cast<const char*>(data), size)));
  bl::TokenNotes notes;
  wchar_t* text = buffer.get();
  // Every call consumes at least one character, so a line has at most 600 tokens.
  for (int calls = 0; text[0] != L'\0'; ++calls) {
    if (calls > 600) __builtin_trap();
    text = bl::NextToken(variables, text, buffer.get() + bl::kSkinLineChars, &notes);
  }
  return 0;
}
