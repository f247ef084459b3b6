// Arbitrary text as a panel script: parsed whole, as `brightleaf today --script` reads it.
// Whatever parses has a line number within the text and a duration that is not negative.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bl::Expected<bl::cli::Script> script = bl::cli::ParseScript(text, "fuzz.script");
  if (!script) {
    if (script.error().empty()) __builtin_trap();
    return 0;
  }
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  for (const bl::cli::ScriptCommand& command : script->commands) {
    if (command.line < 1 || static_cast<std::size_t>(command.line) > lines) __builtin_trap();
    if (command.duration.count() < 0) __builtin_trap();
  }
  return 0;
}
