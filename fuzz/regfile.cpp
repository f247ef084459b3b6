// The .reg parser over arbitrary bytes: parse only, into memory, no store. Whatever parses
// must also survive being written back out and parsed again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = bl::ParseRegFile(bytes);
  if (!parsed) return 0;
  std::vector<bl::RegKeyContents> keys;
  for (const bl::RegOperation& operation : parsed->operations) {
    if (operation.kind != bl::RegOperation::Kind::SetValue) continue;
    keys.push_back({operation.hive, operation.path, {{operation.valueName, operation.type, operation.data}}});
  }
  const std::string written = bl::WriteRegFile(keys, bl::RegFileEncoding::Utf16le);
  if (!bl::ParseRegFile(written)) __builtin_trap();
  return 0;
}
