// The per-render state of the skin interpreter: what one render (a full render or a region
// update) carries from line to line, and what every command handler receives.
//
// A RenderContext is made at the start of RenderSkin and dropped at its end. It refers to the
// engine state (variables, region table, drawing style, configuration, clock), the surface
// being drawn and the background that regions are restored from; it owns only what lives for
// one render.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/memory.h"
#include "graphics/image_loading.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/gdi.h"
#include "platform/rect.h"
#include "pim/calendar_options.h"
#include "skin/engine_state.h"

namespace bl {

enum class RenderMode : int { Full = 0, RegionUpdate = 1 };

// Entries of the region stack; entry 0 is the outside region.
inline constexpr int kRegionStackDepth = 10;
// Characters of the loaded data buffer, terminator included.
inline constexpr std::size_t kLoadedDataChars = 10240;


struct TokenNotes;

struct RenderContext {
  RenderContext(EngineState& engineState, DeviceContext& targetDc, DeviceContext& backgroundDc,
                RenderMode renderMode, int download);

  EngineState& state;
  DeviceContext& target;      // the off-screen drawing surface
  DeviceContext& background;  // the home screen's background, same size
  RenderMode mode;
  int downloadFlag;  // handed to the buffer loading of "load"; the render thread passes 0

  // Region stack: regionStack[0] is the outside region, regionStack[stackSize - 1] the
  // current region.
  std::array<int, kRegionStackDepth> regionStack{};
  int stackSize = 1;
  // Set once a region's buttons were emptied in this render.
  std::array<bool, kRegionCount> cleared{};

  POINT offset;

  // What the last "load" brought in: zero-terminated, kLoadedDataChars once a "load" wrote
  // to it (LoadedDataBuffer), and empty, reading as "", until then; most renders load nothing
  // and so never clear the buffer's 40 KB.
  std::vector<wchar_t> loadedData;
  int metric = 0;
  SYSTEMTIME updateTime{};  // year 0 = unknown

  std::wstring nameText;     // last storage card, time zone, shortcut, city or feed name
  std::wstring currentFeed;  // entry name of the last feed loaded
  // The calendar options block, made with its defaults at the render's first "options" or
  // "outlook" line (CalendarOptionsOf): most renders have neither, and the block is 14 KB.
  std::optional<CalendarOptions> calendarOptions;
  MemorySample memory;  // the memory and store figures, read at most once per render
  ImageLookups imageLookups;  // the image files this render found, looked at once per render

  // Who hears this render's diagnostics, and the skin line it is at.
  DiagnosticScope diagnostics;
  // The tokenizer's record of the line being interpreted (NextText hands it on, so that the
  // cuts of one line share what the first of them found); null outside a line.
  TokenNotes* lineNotes = nullptr;

  int CurrentRegion() const { return regionStack[static_cast<std::size_t>(stackSize - 1)]; }
  bool AtTopLevel() const { return CurrentRegion() == kOutsideRegion; }
  RegionRecord& Region(int n) { return state.skin.regions[static_cast<std::size_t>(n)]; }
};

// A command handler: `args` is the rest of the line after the keyword (cut further with
// NextToken), `lineEnd` one past the end of the line buffer that holds it.
using CommandHandler = void (*)(RenderContext& context, wchar_t* args, wchar_t* lineEnd);

// ---- Helpers the command families share ------------------------------------------------

// Reports a diagnostic at the line being interpreted ("FILE:LINE: text"); nothing happens
// while nobody listens. Callers that must work to build the text check
// context.diagnostics.Active() first.
void ReportDiagnostic(const RenderContext& context, std::wstring_view text);

// The number a skin variable name carries: read from its fourth character on ("var7" is 7);
// the first three characters are not looked at. A name of three characters or fewer is 0.
int SkinVariableNumber(std::wstring_view name);

// Reads and writes variable n (0..29; callers check the number first).
std::int32_t VariableValue(const RenderContext& context, int n);
void SetVariable(RenderContext& context, int n, std::int32_t value);

// The next token of a line as a decimal integer (0 when empty or not a number; a token that
// is not empty and holds no number is reported to a listener).
int NextInt(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd);
// The next token of a line, cut in place; the view stays valid while the line does.
std::wstring_view NextText(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd);
// A command's position: the next two tokens as x and y, each with the render's offset added
// (wrapping as 32-bit integers do).
POINT NextPosition(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd);

// Where and how a text command draws its value: the position (offset applied), the prefix
// and suffix around the value and the text flags.
struct TextPlacement {
  POINT at;
  std::wstring prefix;
  std::wstring suffix;
  std::wstring flags;
};

// Reads the prefix, the suffix and the text flags, in that order, into a placement.
void NextAffixes(RenderContext& context, wchar_t*& rest, wchar_t* lineEnd, TextPlacement& placement);
// Prefix, value and suffix at the placement with its text flags, in the skin's style.
void DrawPlacedText(RenderContext& context, const TextPlacement& placement, std::wstring_view value);

// The render's calendar options block, with its defaults until a line changes them.
CalendarOptions& CalendarOptionsOf(RenderContext& context);

// The loaded data buffer for a "load" to write into: kLoadedDataChars, all zero when it is
// made at the render's first "load".
std::span<wchar_t> LoadedDataBuffer(RenderContext& context);

// The base path of the configuration ("" when there is none).
std::wstring BasePath(RenderContext& context);

// An image file of the skin: base path, "\", the skin's image folder, "\", the file, within
// the one image path limit of the drawing layer (SkinImagePath in graphics/compositing.h).
std::wstring SkinImagePath(RenderContext& context, std::wstring_view file);

// What the image primitives need of the render: the device's files, its message boxes, its
// diagnostics, the library's cache of decoded images and the render's image lookups.
ImageEnvironment SkinImages(RenderContext& context);

// DrawRoundRect on the render's target in the skin's style: system colours from the device's
// registry, an "image_" text from the skin's image folder under the base path.
int DrawSkinRoundRect(RenderContext& context, int x, int y, int width, int height,
                      std::wstring_view colorText, int hollow);

}  // namespace bl
