// What the home screen and its items say to each other: the item record, the home screen's
// messages, and the environment a home screen hands its items.
//
// The home screen (apps/brightleaf "today", or a test's fake) owns the window system, the
// device and the parent window; it loads libbrightleaf.so, looks up InitializeCustomItem by
// name and calls it with the item record and the parent window. The record carries a pointer
// to the environment, the way the platform's record carried the library's instance handle:
// the item reaches the device's services only through it.
//
// In-process hosts (the command line, the tests) call the core entry
// bl::InitializeCustomItem(ItemState&, TODAYLISTITEM*, HWND) of host/item_window.h with a
// item state of their own, usually through the driver of host/item_driver.h, which also
// runs the item until idle and reads back its picture, traces and state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/window.h"

namespace bl {

class RegistryStore;
class FontLibrary;
class Spawner;
class PowerSource;
class MessageBoxLayer;
class DrawTrace;
class DiagnosticSink;

// Messages of the home screen.
inline constexpr UINT TODAYM_GETCOLOR = WM_USER + 100;         // wParam: colour index → COLORREF
inline constexpr UINT TODAYM_DRAWWATERMARK = WM_USER + 101;    // lParam: TODAYDRAWWATERMARKINFO*
// The home screen tells the item that what it drew from is stale (a window session saw the
// skin or one of its images change): the item renders in full.
inline constexpr UINT WM_TODAYCUSTOM_CLEARCACHE = WM_USER + 242;
inline constexpr UINT WM_TODAYCUSTOM_QUERYREFRESHCACHE = WM_USER + 243;  // lParam: TODAYLISTITEM*

inline constexpr WPARAM TODAYCOLOR_TEXT = 0x10000004;
inline constexpr WPARAM TODAYCOLOR_HIGHLIGHT = 0x10000022;
inline constexpr WPARAM TODAYCOLOR_HIGHLIGHTEDTEXT = 0x10000023;

// The background request: draw the home screen's background for `rc` of window `hwnd` into
// `hdc` (the rectangle in the item window's coordinates). Sent to the parent window.
struct TODAYDRAWWATERMARKINFO {
  DeviceContext* hdc = nullptr;
  RECT rc;
  HWND hwnd{};
};

// The services of the device, owned by the home screen; every pointer outlives the item.
// Only `windows` is required; a null service leaves its feature without effect.
struct ItemEnvironment {
  WindowSystem* windows = nullptr;
  FontLibrary* fonts = nullptr;        // null: the fonts of the window system's contexts
  DeviceFiles files;                   // the device root and its path mapping
  RegistryStore* registry = nullptr;   // the device's registry store
  Clock* clock = nullptr;              // the device clock (fixed for previews and tests)
  RECT workArea;                       // SPI_GETWORKAREA: the screen below the title bar
  // True while the home screen is the foreground window (the item's timer counts region
  // countdowns only then). Null: always in front.
  std::function<bool()> isForeground;

  // Starts the companion program, opens files and links, plays sounds. Null: nothing starts.
  Spawner* spawner = nullptr;
  // PATH-style list of folders where xdg-open, paplay and aplay are looked for.
  std::string searchPath;
  // The power supply figures. Null: the device's own (power supply class, then device.ini).
  PowerSource* power = nullptr;
  // Shows the image decoder's error box. Null: no box.
  MessageBoxLayer* messageBox = nullptr;
  // Receives the draw trace of every render, in order, each starting with
  // {"op":"render","mode":0|1}. Null: no trace.
  DrawTrace* trace = nullptr;
  // Hears the skin's diagnostics and the files each render read. Null: nobody listens.
  DiagnosticSink* diagnostics = nullptr;
  // The private folder where the item publishes its window for other processes (ipc.h).
  // Empty: the user's runtime folder ($XDG_RUNTIME_DIR/brightleaf).
  std::filesystem::path runtimeFolder;
  // False for a session no other process can reach (a one-shot render or check): the item
  // publishes no window there and takes no messages from other programs.
  bool publishWindow = true;
};

// The home screen's record of one item.
struct TODAYLISTITEM {
  wchar_t szName[32] = {};
  std::uint32_t tlit = 0;
  std::uint32_t dwOrder = 0;
  std::uint32_t cyp = 0;           // the item's height, written by the item on a refresh query
  std::int32_t fEnabled = 1;
  std::int32_t fOptions = 0;
  std::uint32_t grfFlags = 0;
  wchar_t szDLLPath[260] = {};
  ItemEnvironment* hinstDLL = nullptr;  // the environment, in place of the instance handle
  HWND hwndCustom{};
};

}  // namespace bl

// The item library's one export: creates the item window as a child of `parent`; no window
// when the item is disabled or creation fails.
extern "C" bl::HWND InitializeCustomItem(bl::TODAYLISTITEM* item, bl::HWND parent);
