// Aligned text and the font switches the skin commands share.
//
// Text flags are a short text in which "c", "r", "l" and "s" may appear anywhere: "c" centres
// the text on x, "r" puts it to the left of x, "l" to the right of x (tested in that order),
// and "s" adds a one-pixel shadow. Font flags likewise hold "b", "i", "u" and "s".
//
// Every function works on the font selected into the caller's device context; a font it
// replaces is released when the last handle to it goes.
#pragma once

#include <cstdint>
#include <string_view>

#include "graphics/drawing_style.h"
#include "platform/gdi.h"

namespace bl {

// Draws text with its top at y, placed by the text flags, in the context's text colour. With
// "s" the text is first drawn one pixel right and down in style.shadowColor, and the text
// colour is restored afterwards. Without "c", "r" or "l" nothing is drawn. Returns 1.
int DrawAlignedText(DeviceContext& target, int x, int y, std::wstring_view text,
                    std::wstring_view flags, const DrawingStyle& style);

// Replaces the selected font by a copy of weight 700. Returns 1.
int SetBoldFont(DeviceContext& target);

// Replaces the selected font by a copy of weight 400 with strike-out off. Returns 1.
int SetRegularFont(DeviceContext& target);

// Makes and selects a font of the face (cut to 31 characters) and height (the platform's
// logical units, passed as they are), with the font flags: "b" weight 700 (else 0, the
// default), "i" italic, "u" underline, "s" strike-out. quality is the font quality the
// ClearType option chose: CLEARTYPE_QUALITY (5) or DEFAULT_QUALITY (0). Returns 1.
int CreateSkinFont(DeviceContext& target, std::wstring_view faceName, int height,
                   std::wstring_view flags, std::uint8_t quality);

}  // namespace bl
