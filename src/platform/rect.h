// The platform's small geometry records: rectangles, points and sizes in device pixels.
//
// A RECT's right and bottom edges are exclusive, as everywhere on the platform: the rectangle
// (0, 0, 10, 10) covers the pixels 0 to 9 in both directions.
#pragma once

#include <cstdint>

namespace bl {

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct POINT {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Coordinate sums wrap around as 32-bit integers do on the device, instead of overflowing.
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

struct SIZE {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
};

}  // namespace bl
