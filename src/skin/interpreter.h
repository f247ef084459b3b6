// The skin interpreter: turns the skin file into pixels, one line at a time.
//
// A render is a full render (mode 0: the whole panel is cleared to the background and every
// line is interpreted) or a region update (mode 1: only the region blocks of pending regions
// are interpreted, each on its own restored background). Lines are dispatched by keyword: the
// region, offset, condition and "options" lines here, everything else through the command
// families (command_table.h).
#pragma once

#include <string_view>
#include <vector>

#include "platform/gdi.h"
#include "skin/engine_state.h"
#include "skin/render_context.h"

namespace bl {

// The render thread's entry into the engine. With a target, renders the configured skin file
// (SkinFilePath) into it with RenderSkin (nothing is drawn without a background); without one,
// runs the buffer update instead. Then clears host.outlookDataReady. Returns 1.
int RenderOrUpdate(EngineState& state, DeviceContext* target, DeviceContext* background,
                   int download, int mode);

// Interprets the skin file at a device path into target; background is a surface of the same
// size holding the home screen's background. mode 0 is a full render, any other value a region
// update. download is handed to the buffer loading of "load" (the render thread passes 0).
// The target's draw trace, if any, first gets {"op":"render","mode":0|1}; every record drawn
// meanwhile carries the skin line that drew it. While the state's diagnostic sink or the
// trace listens, what the render skips and why is reported to them. A missing skin file
// interprets nothing but still runs the end-of-file steps. At the end of a
// full render whose final y offset differs from host.itemHeight, that offset is posted to
// host.itemWindow as the new height. Returns 1.
int RenderSkin(EngineState& state, std::wstring_view path, DeviceContext& target,
               DeviceContext& background, int download, int mode);

// RenderSkin with the skin's lines taken from text in memory (bytes as a skin file holds
// them) instead of a file; diagnostics name the file "(skin text)".
int RenderSkinText(EngineState& state, std::string_view text, DeviceContext& target,
                   DeviceContext& background, int download, int mode);

// The keywords the interpreter itself handles (regions, blocks, offsets, "options").
std::vector<std::wstring_view> CoreSkinKeywords();

// The "options" line, name then value(s), one setting per line: "imagedir", directory;
// "weathericondir", directory, extension (an empty extension keeps the one there is); or one
// of the texts of the calendar options block ("apptformat", "dateformat", "blanktext",
// "taskformat", "taskoverdue", "apptallday", "taskcomplete", "today-text", "tomorrow-text",
// "calendarfilter", "taskfilter"), which takes the rest of the line, commas included. Every
// text is cut to its field's capacity; an unknown name does nothing.
void SkinOptions(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

}  // namespace bl
