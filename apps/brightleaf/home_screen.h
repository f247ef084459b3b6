// The simulated home screen: the parent window of the item.
//
// It covers the whole screen: a 26-pixel title bar ("Start" and the clock) at the top and the
// work area below it. It answers the item's colour query with the system colours (text:
// colour 8, window text), draws its background on request (the wallpaper named by
// HKEY_CURRENT_USER Software\Microsoft\Today "Wall", unscaled from the work area's top-left,
// over system colour 5), asks the item for its height and lays it out at the top of the work
// area, and composes what the screen shows: its own window with the item window over it.
//
// Threads: every member runs on the thread that made the home screen (its window belongs to
// it).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/today.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/result.h"
#include "platform/window.h"

namespace bl::cli {

inline constexpr int kDefaultScreenWidth = 240;
inline constexpr int kDefaultScreenHeight = 320;
inline constexpr int kTitleBarHeight = 26;
// The home screen repaints its clock once a minute.
inline constexpr UINT_PTR kClockTimerId = 1;
inline constexpr UINT kClockTimerPeriod = 60000;

struct ScreenSize {
  int width = kDefaultScreenWidth;
  int height = kDefaultScreenHeight;
};

// Reads "WxH" (each from 1 to 4096 pixels, taller than the title bar); nullopt otherwise.
std::optional<ScreenSize> ParseScreenSize(std::string_view text);

// What the home screen draws with; every pointer outlives the home screen.
struct HomeScreenServices {
  WindowSystem* windows = nullptr;
  FontLibrary* fonts = nullptr;
  RegistryStore* registry = nullptr;  // the system colours and the wallpaper setting
  const DeviceFiles* files = nullptr;
  const Clock* clock = nullptr;       // the title bar's clock
};

class HomeScreen {
 public:
  // Makes the home screen's window on the calling thread and loads the wallpaper. Fails with
  // a reason when the window cannot be made.
  static Expected<std::unique_ptr<HomeScreen>> Create(const HomeScreenServices& services,
                                                      ScreenSize screen);
  HomeScreen(const HomeScreen&) = delete;
  HomeScreen& operator=(const HomeScreen&) = delete;
  // Destroys the window (the item, its child, must have gone first).
  ~HomeScreen();

  HWND Window() const { return window_; }
  ScreenSize Screen() const { return screen_; }
  // The screen below the title bar, in screen coordinates.
  RECT WorkArea() const { return RECT{0, kTitleBarHeight, screen_.width, screen_.height}; }

  // Asks the item for its height (WM_TODAYCUSTOM_QUERYREFRESHCACHE) and, when it reports a
  // new one, lays it out at the top of the work area, the work area's width wide. True when
  // the item was moved.
  bool LayOutItem(HWND item, TODAYLISTITEM& record);

  // The screen as it is shown: the home screen's window with the item window over it at its
  // place, kept from one call to the next. Only what changed since the last call is copied:
  // `changed` is set to rectangles outside which the screen is as it was (none when nothing
  // changed; the whole screen at the first call), at most kMaxChangedAreas of them.
  static constexpr std::size_t kMaxChangedAreas = 32;
  const Bitmap& ComposeScreen(HWND item, std::vector<RECT>& changed);

 private:
  HomeScreen(const HomeScreenServices& services, ScreenSize screen);
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void LoadWallpaper();
  LRESULT OnPaint();
  LRESULT OnDrawWatermark(const TODAYDRAWWATERMARKINFO& info) const;
  COLORREF SystemColorNumber(int number) const;
  void DrawTitleBar(DeviceContext& dc) const;

  const HomeScreenServices services_;
  const ScreenSize screen_;
  HWND window_{};
  // The work area's background: system colour 5 with the wallpaper drawn over it.
  std::unique_ptr<DeviceContext> background_;
  // The system colours read since the store last changed (every render asks for the
  // background, and so for a colour): valid while the store's change mark stays colorsMark_.
  mutable std::optional<RegistryChangeMark> colorsMark_;
  mutable std::map<int, COLORREF> colors_;

  // What the last background answer drew: into which bitmap (and how far its write count
  // stood after the drawing), the rectangle, the item's place in the work area, the
  // background's write count and the colour filled under it. An answer that would draw the
  // same into a bitmap nothing has drawn on since has nothing to do.
  struct DrawnWatermark {
    std::weak_ptr<const Bitmap> target;
    std::uint64_t targetWrites = 0;
    std::uint64_t backgroundWrites = 0;
    RECT rc{};
    int dx = 0;
    int dy = 0;
    std::optional<COLORREF> fill;
  };
  mutable std::optional<DrawnWatermark> drawnWatermark_;

  // The composed screen and what it was composed from: the windows' surface versions and the
  // item's place.
  HBITMAP screenPicture_;
  std::uint64_t composedHome_ = 0;
  std::uint64_t composedItemVersion_ = 0;
  HWND composedItem_{};
  RECT composedPlace_{};
  std::vector<RECT> itemDamage_;  // kept for its memory
};

}  // namespace bl::cli
