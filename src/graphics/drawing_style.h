// The drawing style: the six values the skin's "color" and image commands keep and that every
// image primitive receives by value. It lives in the skin's records, across renders.
#pragma once

#include <cstdint>


namespace bl {

// Colours are platform colour values (COLORREF): red in the low byte, then green, then blue.
struct DrawingStyle {
  std::uint32_t transparentColor = 0;  // not drawn when useTransparency is 1
  std::uint32_t replaceFrom = 0;  // image pixels of this colour are replaced ...
  std::uint32_t replaceTo = 0;  // ... by this one when useReplacement is 1
  std::uint32_t shadowColor = 125 | 125 << 8 | 125 << 16;  // text shadows
  std::int32_t useTransparency = 0;
  std::int32_t useReplacement = 1;
};

}  // namespace bl
