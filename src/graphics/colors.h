// Colour texts and system colours.
//
// A colour text is red, green and blue in decimal joined by "_" ("255_128_0"); a negative
// first number selects a system colour by the second number ("-1_6_-1"), the third being
// present but ignored. System colours live in the registry under HKEY_LOCAL_MACHINE
// SOFTWARE\Microsoft\Color, one binary value per colour, named by its decimal number and
// holding red, green, blue (and a spare byte).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/gdi.h"

namespace bl {

class RegistryStore;

// Longest colour text, its terminator included; a longer text is not a colour text.
inline constexpr std::size_t kColorTextChars = 100;
// Most bytes a system colour value may hold.
inline constexpr std::size_t kSystemColorBytes = 100;

// The colour a colour text names (red in the low byte). A text of fewer than three parts, or
// of 100 characters or more, is magenta RGB(255, 0, 255). Each part keeps its low 8 bits. The
// text ends at its first zero character, if any. System colours are read from the registry.
COLORREF ParseColor(std::wstring_view colorText, RegistryStore* registry);

// The system colour whose value is named `name` (a decimal text): its first three bytes as red,
// green and blue. Black (0) when there is no store, no key, no such value, a value larger than
// 100 bytes, or one shorter than 3 bytes.
COLORREF SystemColor(std::wstring_view name, RegistryStore* registry);

// A colour as the colour text "%i_%i_%i" of its red, green and blue, as ParseColor reads it.
std::wstring ColorText(COLORREF color);

}  // namespace bl
