// The drawing style: the six values the skin's "color" and image commands keep and that every
// image primitive receives by value. It lives in the skin's records, across renders.
#pragma once

#include <cstdint>
#include <string_view>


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

// The image flags of the skin's image commands: style.useTransparency becomes 1 when flags
// hold "t" (else 0), style.useReplacement 1 when they hold "r" (else 0). The text ends at its
// first zero character, if any. Returns 1.
inline int ApplyImageFlags(DrawingStyle& style, std::wstring_view flags) {
  flags = flags.substr(0, flags.find(L'\0'));
  style.useTransparency = flags.find(L't') != std::wstring_view::npos ? 1 : 0;
  style.useReplacement = flags.find(L'r') != std::wstring_view::npos ? 1 : 0;
  return 1;
}

}  // namespace bl
