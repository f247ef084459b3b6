// The appointment store's kept answers over arbitrary records: the input is taken as the
// file's bytes less their checksum, which is added here, so that mutations reach the records
// instead of stopping at the checksum. Whatever decodes must encode to the same bytes, since
// the reader accepts only what the writer writes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/pim_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::uint64_t sum = 14695981039346656037ull;  // FNV-1a, as the file's checksum
  for (const char c : bytes) {
    sum ^= static_cast<unsigned char>(c);
    sum *= 1099511628211ull;
  }
  char raw[sizeof sum];
  std::memcpy(raw, &sum, sizeof sum);
  bytes.append(raw, sizeof sum);
  const auto decoded = bl::DecodePimAnswers(bytes);
  if (!decoded) return 0;
  if (bl::EncodePimAnswers(*decoded) != bytes) __builtin_trap();
  return 0;
}
