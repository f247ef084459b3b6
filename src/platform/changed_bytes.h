// Keeping a copy of a picture current by copying only what changed in each row: window
// surfaces (BitBlt onto a window's context), the home screen's composed screen and the
// windows' published frames all keep one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bl {

// The bytes [first, last) of a row that differed; first == last when none did.
struct ChangedBytes {
  std::size_t first = 0;
  std::size_t last = 0;
};

namespace changed_bytes_detail {

inline bool SameWord(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

#if defined(__SSE2__)
// One bit a byte of the 16 at a and b, set where they differ.
inline unsigned DifferingBytes(const std::uint8_t* a, const std::uint8_t* b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
}
#endif

// The first byte where a and b differ; they differ somewhere in [0, bytes).
inline std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
  std::size_t at = 0;
#if defined(__SSE2__)
  for (; at + 16 <= bytes; at += 16) {
    if (const unsigned differing = DifferingBytes(a + at, b + at); differing != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(differing));
    }
  }
#endif
  while (at + 8 <= bytes && SameWord(a + at, b + at)) at += 8;
  while (a[at] == b[at]) ++at;
  return at;
}

// One past the last byte where a and b differ; they differ at `first`.
inline std::size_t LastDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t first,
                                  std::size_t bytes) {
  std::size_t end = bytes;
#if defined(__SSE2__)
  for (; end >= first + 16; end -= 16) {
    if (const unsigned differing = DifferingBytes(a + end - 16, b + end - 16); differing != 0) {
      return end - 16 + static_cast<std::size_t>(std::bit_width(differing));
    }
  }
#endif
  while (end >= first + 8 && SameWord(a + end - 8, b + end - 8)) end -= 8;
  while (a[end - 1] == b[end - 1]) --end;
  return end;
}

}  // namespace changed_bytes_detail

// Copies `fresh` over `kept` (both `bytes` long) from the first byte that differs to the last
// one, and says which bytes those were. A row that did not change is told by one memcmp; the
// ends of a changed one are found sixteen bytes at a time where the processor compares that
// many at once, else eight, then byte by byte.
inline ChangedBytes CopyChangedBytes(std::uint8_t* kept, const std::uint8_t* fresh, std::size_t bytes) {
  if (std::memcmp(kept, fresh, bytes) == 0) return {};
  const std::size_t first = changed_bytes_detail::FirstDifference(kept, fresh, bytes);
  const std::size_t last = changed_bytes_detail::LastDifference(kept, fresh, first, bytes);
  std::memcpy(kept + first, fresh + first, last - first);
  return {first, last};
}

}  // namespace bl
