// Arbitrary bytes as a skin file read line by line, as the interpreter and the pre-passes read
// it: the pieces must be what the whole file gives when each line is decoded at once (a
// leading BOM dropped, a final CR LF read as LF, UTF-8 or else Windows-1252 per line, pieces
// of capacity - 1 characters, each read up to a NUL it may hold), and the same bytes held in
// memory read the same. The first byte picks the capacity. Run with a large -max_len
// so that lines longer than the reader's chunk occur.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "../tests/common/temp_device.h"

namespace {

struct Harness {
  bl::testing::TempDevice device{"fuzz-lines"};
  const std::filesystem::path file = device.Path("skin.skn");
  Harness() {
    if (!device.Made()) std::abort();
  }
};

std::vector<std::wstring> ModelPieces(std::string bytes, std::size_t capacity) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::vector<std::wstring> pieces;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(start, end - start);
    if (line.ends_with("\r\n")) line.erase(line.size() - 2, 1);
    const std::wstring text = bl::DecodeTextLine(line);
    // Each piece is read as the zero-terminated text it is: a NUL in the file ends it there.
    for (std::size_t at = 0; at < text.size(); at += capacity - 1) {
      const std::wstring piece = text.substr(at, capacity - 1);
      pieces.push_back(piece.substr(0, piece.find(L'\0')));
    }
    start = end;
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  const std::size_t capacities[] = {2, 200, 500, 600, bl::kTextLineChunkBytes + 1};
  const std::size_t capacity = capacities[data[0] % 5];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::ofstream(harness.file, std::ios::binary | std::ios::trunc) << bytes;
  bl::TextFileReader reader(harness.file);
  std::vector<wchar_t> buffer(capacity);
  std::vector<std::wstring> pieces;
  while (reader.ReadLine(buffer)) pieces.emplace_back(buffer.data());
  if (pieces != ModelPieces(bytes, capacity)) __builtin_trap();
  // The same text held in memory reads as the file does.
  bl::TextLineSource text(bytes);
  std::vector<std::wstring> fromText;
  while (text.ReadLine(buffer)) fromText.emplace_back(buffer.data());
  if (fromText != pieces) __builtin_trap();
  return 0;
}
