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

struct SIZE {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
};

}  // namespace bl
