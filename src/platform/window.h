// The window system: windows with a window procedure, a message queue per thread, posted and
// sent messages across threads, timers, invalidation and paint, pointer down and up.
//
// It behaves as the platform's window manager does where the engine relies on it:
// - A window belongs to the thread that created it; its procedure runs only on that thread.
// - PostMessage queues a message from any thread. SendMessage to a window of the calling
//   thread calls the procedure directly; to a window of another thread it queues the call and
//   waits until that thread has handled it, handling meanwhile the sends that other threads
//   make to the caller's own windows (so two threads sending to each other do not deadlock).
// - A thread retrieves, in this order: sent messages (handled inside the retrieval call, never
//   returned), posted messages (timer messages are posted when due), the quit message, and
//   last WM_PAINT, which is generated, one per window, while the window has an update area.
//   Several invalidations before a paint therefore make one WM_PAINT.
// - Timers run on the system's clock: the steady clock in a window session, or a manual clock
//   (tests, headless runs) that moves only with AdvanceClock. On the steady clock a late timer
//   fires once, as on the platform; a manual advance delivers every due tick in time order,
//   because the manual clock stands for time that passed step by step.
//
// Ownership: the caller owns the WindowSystem; everything lives inside it (no globals). Handles
// are small numbers that are never reused, so a stale handle is simply not a window. Threads:
// every member may be called from any thread unless its comment says otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/rect.h"

namespace bl {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// A window handle; HWND{} (0) is no window. It fits the 32 bits that other processes read
// from the shared block.
enum class HWND : std::uint32_t {};
inline constexpr HWND kNoWindow{};

// ---- Message numbers (the platform's values) -------------------------------------------

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Window styles.
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;

// Key state in the wParam of pointer messages.
inline constexpr WPARAM MK_LBUTTON = 0x0001;

// The smallest timer period; shorter ones (0 included) are raised to it, as on the platform.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

// Pointer coordinates travel in lParam as two signed 16-bit halves, x low, y high.
constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                             (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}
constexpr int GET_X_LPARAM(LPARAM lParam) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lParam & 0xFFFF));
}
constexpr int GET_Y_LPARAM(LPARAM lParam) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF));
}

// ---- Records ---------------------------------------------------------------------------

// The window procedure: (window, message, wParam, lParam) → result.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// What CreateWindow makes. WM_CREATE receives a pointer to this record in lParam (valid
// during the call only).
struct CREATESTRUCT {
  std::wstring className;
  std::wstring windowName;
  std::uint32_t style = 0;  // WS_CHILD, WS_VISIBLE
  int x = 0;                // position in the parent's client area (a top window: the screen)
  int y = 0;
  int cx = 0;               // size; negative sizes count as 0
  int cy = 0;
  HWND parent{};
  WNDPROC windowProc;       // required
  HBRUSH background;        // what DefWindowProc's WM_ERASEBKGND fills with; null: nothing
  void* createParams = nullptr;
};

struct MSG {
  HWND hwnd{};
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::uint64_t time = 0;  // the system's tick count when the message was queued
};

// WM_WINDOWPOSCHANGED receives a pointer to this record in lParam (valid during the call).
struct WINDOWPOS {
  HWND hwnd{};
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

// Filled by BeginPaint. hdc draws on the window's surface and is owned here until EndPaint.
// fErase is true when the background still needs erasing (WM_ERASEBKGND returned 0).
struct PAINTSTRUCT {
  std::unique_ptr<DeviceContext> hdc;
  bool fErase = false;
  RECT rcPaint;
};

enum class TimerClock { Steady, Manual };
enum class PeekRemove { No, Yes };

struct WindowSystemOptions {
  TimerClock clock = TimerClock::Steady;
  FontLibrary* fonts = nullptr;  // for the device contexts of windows (not owned; may be null)
};

// What PumpUntilIdle did: how many messages it dispatched, and whether it stopped at a quit
// message (its exit code then in exitCode).
struct PumpResult {
  int dispatched = 0;
  bool quit = false;
  int exitCode = 0;
};

// ---- The window system -----------------------------------------------------------------

class WindowSystem {
 public:
  explicit WindowSystem(const WindowSystemOptions& options = {});
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;
  // Answers every send still waiting with 0 and drops every window without calling any
  // procedure. Threads still using the system must have stopped.
  ~WindowSystem();

  // -- Windows --

  // Makes a window owned by the calling thread and sends it WM_CREATE. Returns no window when
  // the procedure is missing, the parent is not a window, or WM_CREATE returned -1 (the window
  // is then destroyed again). A visible window with a non-empty size starts wholly invalid.
  HWND CreateWindow(const CREATESTRUCT& create);
  // Sends WM_DESTROY to the window and then to its children (parents first) and removes them
  // with their timers and update areas; sends still waiting for them are answered 0. Only the
  // owning thread may destroy a window (false otherwise, or for no window).
  bool DestroyWindow(HWND window);
  bool IsWindow(HWND window) const;
  // The parent, or no window.
  HWND GetParent(HWND window) const;
  // Moves and sizes the window (relative to its parent) and sends WM_WINDOWPOSCHANGED when
  // either changed. A new size gives a new surface keeping the overlapping pixels and
  // invalidates the window with erasing; with repaint a move does too.
  bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
  // (0, 0, width, height); false for no window.
  bool GetClientRect(HWND window, RECT& out) const;
  // The window's rectangle on the screen (its position plus its parents' positions).
  bool GetWindowRect(HWND window, RECT& out) const;
  // The bitmap the window's device contexts draw on (its current size); null for no window.
  HBITMAP GetWindowSurface(HWND window) const;
  // A count that moves whenever what the windows show may have changed: at every device
  // context handed out for a window's surface (drawing goes through one), and when a window
  // is made, moved, sized or removed. Whoever shows the surfaces and sees the count where it
  // was at the last picture can leave the picture as it is.
  std::uint64_t SurfaceChanges() const { return surfaceChanges_.load(); }
  // Where SurfaceChanges stood when this window's surface last changed (made, sized, or handed
  // out in a device context): a window whose count stays put shows the same pixels. 0 for no
  // window.
  std::uint64_t SurfaceVersion(HWND window) const;
  // A device context on the window's surface; the caller owns it (dropping it releases it).
  // Null for no window. What drawing through it changes is recorded for TakeSurfaceDamage.
  std::unique_ptr<DeviceContext> GetDC(HWND window) const;
  // For the one who shows the window's surface: the runs of rows that drawing through the
  // window's device contexts changed since the last call (BitBlt's copies onto the window say
  // exactly which), at most SurfaceDamage::kMaxAreas of them. False, with no areas, when they
  // are not known: at the first call, after a new size, or after any other drawing.
  bool TakeSurfaceDamage(HWND window, std::vector<RECT>& areas) const;

  // -- Messages --

  // Queues a message for the window's thread. False for no window.
  bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Calls the procedure and returns its result, waiting for another thread when the window is
  // not the caller's (see the top of this file). 0 for no window, or when the window goes
  // before its thread handled the call.
  LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Waits for the calling thread's next message. False (message WM_QUIT, wParam the exit
  // code) once PostQuitMessage was called and the posted messages are used up.
  bool GetMessage(MSG& out);
  // The same without waiting: false when nothing is there. With PeekRemove::No the message
  // stays queued.
  bool PeekMessage(MSG& out, PeekRemove remove);
  // Calls the procedure of the message's window; 0 when the window is gone or belongs to
  // another thread.
  LRESULT DispatchMessage(const MSG& message);
  // Makes the calling thread's GetMessage return false after its posted messages.
  void PostQuitMessage(int exitCode);
  // Waits until the calling thread has something to retrieve or handle, or the timeout
  // passes; true when something is there.
  bool WaitMessage(std::chrono::milliseconds timeout);
  // GetMessage and DispatchMessage until the quit message; returns its exit code.
  int RunMessageLoop();
  // Retrieves and dispatches until nothing is left for the calling thread (or a quit message).
  PumpResult PumpUntilIdle();
  // The default procedure: WM_PAINT validates (BeginPaint/EndPaint), WM_ERASEBKGND fills the
  // client area with the window's background brush (1) or does nothing (0), WM_CLOSE destroys
  // the window; everything else returns 0.
  LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // -- Timers --

  // Starts (or restarts) timer `id` of the window: WM_TIMER (wParam id) is posted to the
  // window's thread every `elapse` ms. Returns id, or 0 for no window or an id of 0.
  UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse);
  // Stops the timer and removes its messages still queued. False when there was none.
  bool KillTimer(HWND window, UINT_PTR id);
  // Milliseconds on the system's clock: since construction (steady) or as advanced (manual).
  std::uint64_t GetTickCount() const;
  // Moves the manual clock on by `milliseconds` and posts every timer tick that falls due on
  // the way, in time order (ties in the order the timers were set). Does nothing on the
  // steady clock.
  void AdvanceClock(std::chrono::milliseconds milliseconds);

  // -- Painting --

  // Adds the rectangle (the whole client area when null) to the window's update area, clipped
  // to the client area; erase marks the background for erasing at BeginPaint. False for no
  // window.
  bool InvalidateRect(HWND window, const RECT* rect, bool erase);
  // Empties the update area (the rectangle is ignored: the update area is one rectangle).
  bool ValidateRect(HWND window, const RECT* rect);
  // True while the window has an update area.
  bool IsInvalid(HWND window) const;
  // Takes the update area into paint (rcPaint), validates the window, sends WM_ERASEBKGND
  // when erasing was asked for, and returns paint.hdc (owned by paint). Null for no window.
  DeviceContext* BeginPaint(HWND window, PAINTSTRUCT& paint);
  // Releases the paint context.
  bool EndPaint(HWND window, PAINTSTRUCT& paint);

  // -- Pointer --

  // Posts WM_LBUTTONDOWN (wParam MK_LBUTTON) or WM_LBUTTONUP (wParam 0) with (x, y) in lParam.
  bool PostPointer(HWND window, UINT message, int x, int y);

 private:
  struct Window;
  struct ThreadQueue;
  struct SentMessage;

  std::shared_ptr<ThreadQueue> QueueOfCurrentThread();
  std::shared_ptr<Window> Find(HWND window) const;
  std::shared_ptr<const WNDPROC> ProcedureFor(HWND window) const;
  void HandleSentMessages(ThreadQueue& queue, std::unique_lock<std::mutex>& lock);
  bool Retrieve(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, MSG& out,
                PeekRemove remove);
  bool HasWork(const ThreadQueue& queue) const;
  void CollectDueTimers(ThreadQueue& queue);
  void RemoveWindow(HWND window);
  void CollectFamily(HWND window, std::vector<HWND>& out) const;
  std::chrono::steady_clock::time_point WakeTime(const ThreadQueue& queue) const;
  void WaitForWork(ThreadQueue& queue, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point deadline);
  void ReleaseQueueIfUnused(const std::shared_ptr<ThreadQueue>& queue);

  const TimerClock clock_;
  FontLibrary* const fonts_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> manualNow_{0};  // written under mutex_, read anywhere
  mutable std::atomic<std::uint64_t> surfaceChanges_{0};

  // Guards the window table and the queue table. Lock order: mutex_ before any queue's mutex.
  mutable std::mutex mutex_;
  std::uint32_t nextHandle_ = 1;
  std::uint64_t nextTimerOrder_ = 0;
  std::map<HWND, std::shared_ptr<Window>> windows_;
  std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues_;
};

}  // namespace bl
