// The sun and moon commands of the skin, and the pieces of them that other families call:
// the "daytime" condition of the "if" line and the "moonphase" operation of "calcvar".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "skin/command_table.h"
#include "skin/render_context.h"

namespace bl {

// The "if" condition "daytime", location, twilight kind: the local time lies strictly between
// sunrise minus 10 minutes and sunset plus 10 minutes of today at that location.
bool Daytime(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

// The "calcvar" operation "moonphase", days ahead: the phase index 0..7 of today's local date
// plus that many days. Nothing (the variable keeps its value) when that date leaves the
// calendar's range.
std::optional<std::int32_t> MoonPhase(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

// A place as the astronomy operations take it: latitude in degrees north, longitude in
// degrees west.
struct SkyLocation {
  double latitude = 0;
  double lonWest = 0;
};

// The location named in configuration section "coords" ("latitude,longitude", east
// positive), its longitude negated. A missing value is latitude and longitude 0.
SkyLocation ReadSkyLocation(RenderContext& context, std::wstring_view name);

// A real number written through a skin's pattern such as "%.2f" or "%5.1f deg". The pattern
// may hold one conversion for a real number (f, F, e, E, g, G, a, A, with flags, a width and a
// precision of up to three digits each) and "%%"; a pattern without a conversion is drawn as
// it stands. Any other conversion, a second one or a "*" would make the formatter read what
// was never passed, so such a pattern is not used: the value is written as "%.2f" instead.
std::wstring FormatRealPattern(std::wstring_view pattern, double value);

}  // namespace bl
