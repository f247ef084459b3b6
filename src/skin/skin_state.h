// The skin engine's records: the region table, the skin variables, the drawing style, the
// calendar dates and folders the skin names, and the values the host shares with the engine.
//
// They live as long as the loaded library, inside the engine's state (skin/engine_state.h),
// never in globals, so each test can make a fresh set. Scalars that the render thread and the
// window thread both touch are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graphics/drawing_style.h"
#include "graphics/image_cache.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/pim.h"
#include "pim/pim_state.h"
#include "platform/rect.h"
#include "skin/button_list.h"

namespace bl {

inline constexpr int kOutsideRegion = 18;
inline constexpr int kVariableCount = 30;
inline constexpr int kMonthRecordCount = 4;

// Button type of a pressed-image record (made by the skin's image buttons).
inline constexpr int kPressedImageButton = 50;

// One region record, fields in the order the skin engine documents them.
struct RegionRecord {
  std::atomic<std::int32_t> state{0};
  std::atomic<std::int32_t> stateCount{0};
  std::atomic<std::int32_t> previousState{0};
  std::atomic<std::int32_t> refreshSeconds{-99};
  std::atomic<std::int32_t> refreshCountdown{0};
  RECT rect;
  std::atomic<std::int32_t> pending{0};
  // Newest first, as the tap handling and the state dump walk them.
  ButtonList buttons;
  std::atomic<std::uint8_t> buttonsActive{1};
};

// The 30 skin variables, var0 .. var29.
using SkinVariables = std::array<std::atomic<std::int32_t>, kVariableCount>;

// True for a region number the table holds.
constexpr bool IsRegionNumber(int n) { return n >= 0 && n < kRegionCount; }
// True for a variable number the skin may name.
constexpr bool IsVariableNumber(int n) { return n >= 0 && n < kVariableCount; }

// The item window as the skin engine sees it: the messages the engine and the query threads
// post to it.
class ItemWindowPort : public OutlookDonePort {
 public:
  // WM_ITEM_SET_HEIGHT with the new height in pixels. Called on the render thread; an
  // implementation posts and returns at once.
  virtual void PostSetHeight(int height) = 0;
};

// The values the host and the skin engine share: the host writes them on the window thread
// and the engine reads them during a render (the "online" and "refresh" conditions, the
// back buffer's size, the height it posts, the query threads' priority); the engine writes
// back the calendar flag. Bytes and 32-bit words, each read and written whole. The host fills
// them in; tests set them directly. The host's own rendering cycle lives in the host
// (host/item_state.h).
struct HostValues {
  std::atomic<std::int32_t> itemHeight{0};       // height last reported to the home screen
  std::atomic<std::uint8_t> refreshing{0};       // 1 = a data refresh is under way
  std::atomic<std::uint8_t> onlineMode{0};       // 1 = links open on the network
  std::atomic<std::uint8_t> outlookDataReady{0}; // 1 = new calendar data since the last render
  std::atomic<std::int32_t> workAreaWidth{0};    // width of the back buffer
  std::atomic<std::int32_t> maxHeight{0};        // height of the back buffer
  // Receives WM_ITEM_SET_HEIGHT; null = nobody listens. Not owned.
  std::atomic<ItemWindowPort*> itemWindow{nullptr};
  // The render thread's priority, which the appointment queries take too:
  // THREAD_PRIORITY_BELOW_NORMAL; 3 for "High".
  std::atomic<std::int32_t> renderPriority{4};
};

// The date records the taps and the month calendars share (plain: written by the window
// thread while no render runs, read by the render thread). Year 0 means "the current month"
// in a month record and "nothing selected" in the selected date.
struct CalendarDates {
  std::array<SYSTEMTIME, kMonthRecordCount> months{};
  SYSTEMTIME selectedDate{};
};

inline constexpr std::size_t kSkinFolderChars = 200;
inline constexpr std::size_t kIconExtensionChars = 20;

// The folders the skin's "options" line names, under the base path. They keep their values
// across renders; the options loader resets them to "", "" and "png". Written and read by the
// render thread only (the loader runs before any render).
struct SkinFolders {
  std::array<wchar_t, kSkinFolderChars> imageDir{};
  std::array<wchar_t, kSkinFolderChars> weatherIconDir{};
  std::array<wchar_t, kIconExtensionChars> iconExtension{L'p', L'n', L'g'};
};


// Who opens a tapped appointment or task.
inline constexpr std::int32_t kPimModeOutlook = 1;  // the store itself
inline constexpr std::int32_t kPimModeLibrary = 2;  // the external PIM library's entries
inline constexpr std::int32_t kPimModeProgram = 3;  // the external PIM program

// Entry points of the external PIM library: an appointment (object id, start as an OLE date,
// 0, 0) and a task (object id, 0, 0).
// Both are C functions of the library.
using DisplayAppointmentEntry = int (*)(std::int32_t, double, std::int32_t, std::int32_t);
using DisplayTaskEntry = int (*)(std::int32_t, std::int32_t, std::int32_t);

inline constexpr std::size_t kPimProgramPathChars = 100;
inline constexpr std::size_t kShortDayNameChars = 3;

// What the options loader read from configuration section "options" (the font quality lives
// beside the skin's other drawing values). Written by the loader on the window
// thread before any render starts; read afterwards.
struct OptionsState {
  std::uint8_t calendarMondayStart = 0;  // 1 = calendar weeks start on Monday
  std::int32_t pimMode = kPimModeOutlook;
  // Mode 2: the loaded library and its two entries, valid while the library is held.
  std::unique_ptr<ExternalLibrary> pimLibrary;
  DisplayAppointmentEntry displayAppointment = nullptr;
  DisplayTaskEntry displayTask = nullptr;
  // Mode 3: the program's path, at most 99 characters.
  std::array<wchar_t, kPimProgramPathChars> pimProgramPath{};
  // Short weekday names, Sunday first, at most 2 characters each.
  std::array<std::array<wchar_t, kShortDayNameChars>, 7> dayNames{};
};

// The skin file's bytes as the last render read them, with the version of the file they came
// from; a render whose file has another version (or another path) reads it again. Guarded by
// its own mutex. The bytes are shared with the renders reading them, so that a render costs
// no copy; a new version replaces them rather than changing them.
struct SkinFileBytes {
  std::mutex mutex;
  std::filesystem::path host;
  std::optional<FileVersion> version;
  std::shared_ptr<const std::string> bytes;
};

// The skin lines whose check (CheckSkinLine) found nothing, by line number: the keyword and
// arguments each was checked with, as "keyword\nargs". A check is a function of that text
// alone when the arguments hold no placeholder, so a line met again with the same text would
// be found clean again and is not checked twice. Lines past kCheckedLineMemo, and lines
// longer than kCheckedLineMemoChars, are checked at every render, so the record stays within
// about 2.8 MB whatever the skin. Guarded by its own mutex (a render holds it while it
// interprets).
inline constexpr std::size_t kCheckedLineMemo = 4096;
inline constexpr std::size_t kCheckedLineMemoChars = 160;
struct CleanSkinLines {
  std::mutex mutex;
  std::vector<std::wstring> lines;  // index: line number; empty: not known clean
};

// Skin files up to this size are kept in memory between renders; a larger one is read from
// the file at every render.
inline constexpr std::uintmax_t kMaxKeptSkinBytes = 1024 * 1024;

// The skin's own records: what the interpreter, the options loader and the taps keep from one
// render to the next.
struct SkinState {
  std::array<RegionRecord, kRegionCount> regions;
  SkinVariables variables{};

  // Shared with every image primitive; set by the skin's colour and image commands.
  DrawingStyle style;
  // Decoded image files, kept between renders while the files stay unchanged.
  ImageCache images;
  // The skin file's text, kept between renders while the file stays unchanged.
  SkinFileBytes skinFile;
  // The lines already checked and found clean, for the renders that check.
  CleanSkinLines cleanLines;

  CalendarDates dates;
  SkinFolders folders;
  // Font quality the "ClearType" option chose: CLEARTYPE_QUALITY (5) or DEFAULT_QUALITY (0).
  std::uint8_t fontQuality = DEFAULT_QUALITY;
  // Handle numbers of pressed-image bitmaps, counted up per record made.
  std::atomic<std::uint32_t> nextBitmapHandle{1};

  // What the options loader read.
  OptionsState options;
};

}  // namespace bl
