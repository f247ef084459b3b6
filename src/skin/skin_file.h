// Where the skin file lives, and the three pre-passes that read single facts out of it outside
// a redraw: the item's starting height, the height of the off-screen surface, and the initial
// values of skin variables and region states.
//
// Every pass opens the skin file and closes it again, so a skin replaced on disk takes effect
// at the next pass.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "skin/engine_state.h"

namespace bl {

inline constexpr std::size_t kSkinPathChars = 200;

// Line buffers of the pre-passes, terminator included.
inline constexpr std::size_t kHeightLineChars = 200;
inline constexpr std::size_t kSkipLineChars = 500;

// Writes the skin file's device path into out: the base path (GetBasePath; "" when there is
// none), "\", then the root configuration value "skin" ("" when missing, so the path ends in
// "\" and names no file). Cut to 199 characters.
void SkinFilePath(EngineState& state, std::span<wchar_t, kSkinPathChars> out);

// Opens a skin file's device path for reading, mapped through the device's files. Null when
// the path maps to nothing, names a folder, or cannot be opened. The caller owns the reader.
std::unique_ptr<TextFileReader> OpenSkinFile(const EngineState& state,
                                             std::wstring_view devicePath);

// The lines of a render's skin file at a device path: the file's text as the last render read
// it while the file's version (ReadFileVersion) is the same, else the file read anew (and kept,
// up to kMaxKeptSkinBytes). An edit shows at the next render. Null as for OpenSkinFile. With
// `hostPath`, it receives the host path the device path mapped to (none when it leaves the
// device root).
std::unique_ptr<LineSource> OpenSkinLines(EngineState& state, std::wstring_view devicePath,
                                          std::optional<std::filesystem::path>* hostPath = nullptr);

// Tells the listeners of `scope` about the skin file at a device path: the host file that was
// read, or why none could be opened. `mapped`, when given, is the host path the device path
// mapped to as the file was opened; without it the path is mapped again.
void ReportSkinFileRead(const EngineState& state, std::wstring_view devicePath, bool opened,
                        const DiagnosticScope& scope,
                        const std::optional<std::filesystem::path>* mapped = nullptr);

// The item's starting height: the number of the first line that begins with "height," at its
// very first character (lines read 199 characters at a time). 0 when there is no such line
// or no skin file; a listening diagnostic sink hears of either.
int ReadSkinHeight(EngineState& state);

// The height of the off-screen drawing surface: the same with "maxheight,". -1 when there is
// no such line or no skin file.
int ReadSkinMaxHeight(EngineState& state);

// Applies every "initregion, N, S" (state of region N becomes S; nothing else of the region
// changes) and "initvar, name, V" (variable N becomes V, N read after the first three
// characters of the name) line of the skin (lines read 499 characters at a time, leading
// blanks and tabs skipped). Region numbers outside 0..19, variable numbers outside 0..29 and
// lines with a placeholder of an unknown variable do nothing. Without a skin file nothing
// changes.
//
// A name shorter than four characters has only its last character read ("x5" names variable
// 5), so that the number is never looked for past the name's end.
void ApplySkinInitialValues(EngineState& state);

}  // namespace bl
