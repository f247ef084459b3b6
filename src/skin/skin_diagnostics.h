// What the skin engine tells a skin author: the checks behind the diagnostics of a render
// (unknown keywords, missing arguments, numbers outside the data model) and the checks that
// need the whole skin file (unbalanced blocks, regions defined twice, buttons of regions that
// are never drawn, images that are missing).
//
// None of them changes what a render does; they run only while someone listens.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/diagnostics.h"
#include "skin/engine_state.h"
#include "skin/render_context.h"

namespace bl {

// Keywords the pre-passes read and the interpreter passes over: "height", "maxheight",
// "initregion", "initvar".
bool IsPrePassKeyword(std::wstring_view keyword);

// The known keyword nearest to an unknown one (at most one edit away for short keywords, two
// for longer ones, a swap of neighbours counting as one); empty when none is that close.
std::wstring_view NearestSkinKeyword(std::wstring_view keyword);

// Reports `unknown command "K"`, with the nearest keyword when one is close.
void ReportUnknownKeyword(const RenderContext& context, std::wstring_view keyword);

// The first "%varN" placeholder of the text whose N is outside 0..29, as written (up to and
// including its closing "%" when there is one); empty when there is none.
std::wstring UnknownPlaceholder(std::wstring_view text);

// Checks one line before it is interpreted: enough arguments for its keyword, region numbers
// within 0..19 and variable names within var0..var29. `args` is the rest of the line after
// the keyword; it is not changed. True when it found nothing to report.
bool CheckSkinLine(const RenderContext& context, std::wstring_view keyword, const wchar_t* args);

// CheckSkinLine for line `line` of the skin, passed over when that line was found clean
// before with the same keyword and arguments and no placeholder among them (the check would
// find nothing again); `clean` is the engine's record of such lines (CleanSkinLines::lines,
// its mutex held by the caller).
void CheckSkinLineOnce(const RenderContext& context, std::vector<std::wstring>& clean, int line,
                       std::wstring_view keyword, const wchar_t* args);

// Reads the skin file at a device path whole and reports what needs all of it: blocks that
// do not balance, regions given a rectangle twice, buttons inside region blocks whose region
// never gets a rectangle, and image files named by image lines that do not exist. Reports to
// scope (whose file is the skin's name); returns the number of reports.
int CheckWholeSkin(EngineState& state, std::wstring_view skinPath, const DiagnosticScope& scope);

// The name the diagnostics give a skin file: the last part of its device path, or the whole
// path when that part is empty.
std::wstring SkinDisplayName(std::wstring_view devicePath);

// Every keyword the interpreter acts on (core, command families, pre-passes), for tests and
// the suggestions.
std::span<const std::wstring_view> KnownSkinKeywords();

}  // namespace bl
