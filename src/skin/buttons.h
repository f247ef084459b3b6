// Buttons: the tappable areas a render defines, kept in the region table, and the two small
// operations the image commands share with the rest of the engine.
#pragma once

#include <span>
#include <string_view>

#include "graphics/drawing_style.h"
#include "platform/rect.h"
#include "skin/engine_state.h"

namespace bl {

struct TokenNotes;

// Empties a region's button list; pressed-image records take their bitmaps with them, and the
// list keeps its storage for the next render (ButtonList::clear). A number outside 0..19
// changes nothing. Returns 1.
int ReleaseRegionButtons(EngineState& state, int region);

// The skin's "button" line. `text` is the line after the keyword, inside a modifiable buffer
// that ends at `textEnd`: x, y, width, height, target region, type, parameter, then region
// numbers up to the first empty one. The rectangle is moved by offset. A parameter of 10 or
// more characters ending in "-highlight" loses that ending and frames the button while it is
// pressed; a parameter "%name" is replaced by the first token of value `name` of
// configuration section "shortcut". Region numbers 0..19 set the region's mark, negative
// numbers ask for a full redraw, larger numbers are ignored. The button goes at the head of
// the current region's list (nothing happens for a region outside 0..19, or a list that holds
// kMaxRegionButtons already). Returns 1.
//
// Type 12 (a feed item's link) takes the parameter as the item number n and becomes type 0:
// with host.onlineMode 1 it opens the "link" of item n of loadedData when that is an http or
// https URL (else nothing); otherwise the cached page base path + "\buffer\rss" +
// currentFeed + ".txt." + n + ".html". Text holding the "NewsHost" setting has its first "hi"
// replaced by "low".
// `lineNotes`, when given, is the tokenizer's record of the line `text` is part of.
int DefineButton(EngineState& state, wchar_t* text, wchar_t* textEnd, POINT offset,
                 std::span<const wchar_t> loadedData, std::wstring_view currentFeed,
                 int currentRegion, TokenNotes* lineNotes = nullptr);

}  // namespace bl
