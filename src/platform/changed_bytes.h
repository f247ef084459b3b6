// Keeping a copy of a picture current by copying only what changed in each row: window
// surfaces (BitBlt onto a window's context), the home screen's composed screen and the
// windows' published frames all keep one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bl {

// The bytes [first, last) of a row that differed; first == last when none did.
struct ChangedBytes {
  std::size_t first = 0;
  std::size_t last = 0;
};

// Copies `fresh` over `kept` (both `bytes` long) from the first byte that differs to the last
// one, and says which bytes those were.
// The ends are found eight bytes at a time, then byte by byte inside the first word that differs.
inline ChangedBytes CopyChangedBytes(std::uint8_t* kept, const std::uint8_t* fresh, std::size_t bytes) {
  if (std::memcmp(kept, fresh, bytes) == 0) return {};
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  const auto sameWord = [&](std::size_t at) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, kept + at, kWord);
    std::memcpy(&b, fresh + at, kWord);
    return a == b;
  };
  std::size_t first = 0;
  while (first + kWord <= bytes && sameWord(first)) first += kWord;
  while (kept[first] == fresh[first]) ++first;
  std::size_t last = bytes;
  while (last >= first + kWord && sameWord(last - kWord)) last -= kWord;
  while (kept[last - 1] == fresh[last - 1]) --last;
  std::memcpy(kept + first, fresh + first, last - first);
  return {first, last};
}

}  // namespace bl
