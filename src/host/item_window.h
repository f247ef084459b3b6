// The item: its entry, its window and the window procedure, the 5-second timer, the height
// reported to the home screen, and the messages from the render thread, the appointment
// query threads and other processes. Painting and the render thread are in render_cycle.cpp,
// the hit test and the actions in taps.h.
//
// Threads: the window procedure runs on the home screen's thread (the thread that called the
// entry). The render thread only reads the host values it needs, draws into the back buffer
// while renderRunning is 1, and tells the window it is done by posting WM_ITEM_RENDER_DONE.
// While a render runs, everything that reads the region table or the button lists on the
// window thread waits for its end: taps are ignored, WM_ITEM_POWER_ON is performed after the
// render, and the timer carries its seconds over to the next tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/item_state.h"
#include "host/today.h"
#include "platform/gdi.h"
#include "platform/ipc.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace bl {

// The item window's own messages (WM_ITEM_REFRESH_ON, _OFF and WM_ITEM_POWER_ON, the three
// that other processes may post, are in platform/ipc.h).
inline constexpr UINT WM_ITEM_OUTLOOK_DONE = WM_APP + 26;  // wParam: the query thread (unused)
inline constexpr UINT WM_ITEM_RENDER_DONE = WM_APP + 27;
inline constexpr UINT WM_ITEM_SET_HEIGHT = WM_APP + 28;    // wParam: the new height

inline constexpr const wchar_t* kItemClassName = L"BrightleafClass";
inline constexpr const wchar_t* kItemWindowTitle = L"Brightleaf";
// Where the item makes its window; the home screen moves and sizes it.
inline constexpr int kItemWindowPosition = 65567;
inline constexpr UINT_PTR kItemTimerId = 1;
inline constexpr UINT kItemTimerPeriod = 5000;  // ms
inline constexpr int kItemTimerSeconds = 5;

// The system colour of the window class's background brush (COLOR_WINDOW).
inline constexpr int kColorWindow = 5;

// The entry with the item state it works on (the exported entry passes the library's own;
// tests pass a fresh one). `item->hinstDLL` is the home screen's environment, which must
// outlive the window, as must `state`. Returns the new item window, or no window when the
// item is disabled, there is no environment, or an item window exists already (there is at
// most one). The home screen destroys the window (DestroyWindow) before it drops the state or
// the window system.
HWND InitializeCustomItem(ItemState& state, TODAYLISTITEM* item, HWND parent);

// One region's countdown on a timer tick (elapsed seconds): 1 and the region's rectangle when
// it is pending or its countdown has just run out (the countdown is one-shot: it is disarmed
// and the region marked pending), else 0.
int TickRegion(EngineState& state, int number, int elapsed, RECT& rect);

// What a render request asks for: a full render, a region update, or no mode of its own (the
// refresh messages), which leaves the mode a waiting request chose.
enum class RenderRequest { Full, RegionUpdate, AnyMode };

// The item window's objects and its message handlers. Made at WM_CREATE, held by the library
// state (itemWindowObjects) and dropped after WM_DESTROY. Every member runs on the window
// thread except RenderThread.
class ItemWindow final : public ItemWindowPort {
 public:
  ItemWindow(ItemState& state, const ItemEnvironment& environment, HWND window, HWND parent);
  ItemWindow(const ItemWindow&) = delete;
  ItemWindow& operator=(const ItemWindow&) = delete;
  // Waits for a render still running; normally WM_DESTROY has released everything already.
  ~ItemWindow() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // WM_ITEM_SET_HEIGHT, posted from the render thread.
  void PostSetHeight(int height) override;
  // WM_ITEM_OUTLOOK_DONE, posted from a query thread.
  void PostOutlookDone() override;

  HWND Window() const { return window_; }
  // Renders started and finished (render-done handled) by this window.
  int RendersStarted() const { return rendersStarted_; }
  int RendersFinished() const { return rendersFinished_; }
  // A copy of the back buffer's top `rows` rows (all of them when `rows` is 0 or more than it
  // has): the finished picture. Null while a render runs.
  HBITMAP CopyPicture(int rows = 0) const;

 private:
  // Creation and destruction, the timer, the height and the messages (item_window.cpp).
  LRESULT OnCreate();
  LRESULT OnDestroy();
  LRESULT OnTimer();
  LRESULT OnQueryRefreshCache(TODAYLISTITEM* item);
  LRESULT OnSetHeight(WPARAM height);
  LRESULT OnRefresh(std::uint8_t refreshing);
  LRESULT OnPowerOn();
  LRESULT OnOutlookDone();
  void PerformPowerOn();
  void RequestRender(RenderRequest request);
  void WaitForRender();
  void SyncDeviceClock();
  ProcessContext Processes() const;

  // Taps (item_window.cpp).
  LRESULT OnButtonDown(int x, int y);
  LRESULT OnButtonUp(int x, int y);

  // The rendering cycle (render_cycle.cpp).
  LRESULT OnPaint();
  void StartRender(const RECT& client);
  void MakeSnapshot(const RECT& client);
  void DeleteSnapshot();
  void PrepareWorkBuffer(const RECT& client);
  std::uint32_t RenderThread(int mode);
  LRESULT OnRenderDone();

  ItemState& state_;
  const ItemEnvironment& env_;
  WindowSystem& windows_;
  const HWND window_;
  const HWND parent_;

  // The back buffer and what its defaults replaced.
  std::unique_ptr<DeviceContext> backBuffer_;
  HBITMAP backBufferOriginal_;
  HBRUSH replacedBrush_;
  HPEN replacedPen_;
  HFONT replacedFont_;

  // The snapshot buffer, only while a render runs.
  std::unique_ptr<DeviceContext> snapshot_;
  HBITMAP snapshotOriginal_;
  // The bitmaps behind the snapshot (window thread) and the render's work buffer (render
  // thread), kept from one render to the next and made again only when their size changes.
  HBITMAP snapshotBitmap_;
  HBITMAP workBitmap_;

  // The render thread: made for the first render, restarted for each later one, ended at
  // WM_DESTROY.
  std::unique_ptr<SuspendedThread> renderThread_;
  std::unique_ptr<SharedBlock> sharedBlock_;
  std::unique_ptr<PowerSource> ownPower_;  // when the home screen gave none
  std::wstring companionPath_;

  // The back buffer's picture counts up whenever it changes on the window thread's watch
  // (the first background, each finished render); the window shows exactly that picture, with
  // nothing drawn over it, while shownVersion_ holds the same count.
  std::uint64_t pictureVersion_ = 0;
  std::optional<std::uint64_t> shownVersion_;

  // WM_ITEM_POWER_ON messages that arrived while a render ran.
  int deferredPowerOns_ = 0;
  int rendersStarted_ = 0;
  int rendersFinished_ = 0;
};

}  // namespace bl
