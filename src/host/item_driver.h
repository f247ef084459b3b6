// Driving the item in-process: start it under a home screen, run the window thread until the
// item is idle, feed it taps, time, background periods and the external messages, and read
// back its picture, the draw traces of its renders and its state.
//
// This is what `brightleaf today` (its script lines) and `brightleaf render` are built on, and
// what the host tests use. The home screen itself (the parent window answering TODAYM_GETCOLOR
// and TODAYM_DRAWWATERMARK, the wallpaper, asking the item for its height and laying it out)
// stays the caller's: the driver calls the caller's idle hook whenever the window thread has
// nothing left to do, and the home screen sends WM_TODAYCUSTOM_QUERYREFRESHCACHE and moves the
// item there.
//
// Threads: every member runs on the window thread, the thread that called Start (the home
// screen's windows must belong to it too).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "host/item_state.h"
#include "host/item_window.h"
#include "host/today.h"
#include "platform/draw_trace.h"
#include "platform/window.h"

namespace bl {

struct ItemDriverOptions {
  // How the window system's timers run: Manual (headless, tests) moves time only in Wait and
  // Background; Steady (a window session) lets it run on.
  TimerClock timerClock = TimerClock::Manual;
  // RunUntilIdle gives up after this much real time (a render that never ends).
  std::chrono::milliseconds idleTimeout{60000};
  // Wait and Background move the manual clocks on in steps of at most this much, running the
  // item until idle after each, as time that passes step by step.
  std::chrono::milliseconds step{1000};
};

class ItemDriver {
 public:
  // `state`, `environment` and the window system outlive the driver. The driver puts its
  // background switch in front of environment.isForeground, and its own trace into
  // environment.trace when that is null.
  ItemDriver(ItemState& state, ItemEnvironment& environment, ItemDriverOptions options = {});
  ItemDriver(const ItemDriver&) = delete;
  ItemDriver& operator=(const ItemDriver&) = delete;
  // Stops the item when it still runs.
  ~ItemDriver();

  // Calls the item's entry with `record` (its hinstDLL becomes the environment) under
  // `parent`. False when the entry made no window (a disabled item, for one).
  bool Start(TODAYLISTITEM& record, HWND parent);
  // Destroys the item window (its WM_DESTROY awaits a render still running).
  void Stop();
  HWND Window() const { return window_; }

  // Called whenever the window thread has nothing left to do; returns true when it did
  // something (asked for the height and laid the item out), so that the driver looks again.
  void SetIdleHook(std::function<bool()> hook) { idleHook_ = std::move(hook); }

  // Runs the window thread until the item is idle: no message waiting, no paint due, no render
  // running or queued, no appointment query running, and the idle hook has nothing to do.
  // False when the idle timeout passed first.
  bool RunUntilIdle();

  // Pointer down or up at item-window coordinates, or both (a tap); then until idle.
  bool Down(int x, int y);
  bool Up(int x, int y);
  bool Tap(int x, int y);
  // Lets time pass: with the manual clock the window system's clock and the device clock move
  // on step by step (the timer ticks fall due on the way), with the steady clock the thread
  // runs for that long. Then until idle.
  bool Wait(std::chrono::milliseconds duration);
  // The same with the home screen behind another window.
  bool Background(std::chrono::milliseconds duration);
  // Posts one of the messages other processes send (WM_ITEM_REFRESH_ON, WM_ITEM_REFRESH_OFF,
  // WM_ITEM_POWER_ON); false for any other message or without a window. Then until idle.
  bool Message(UINT message);

  // Results, for an idle item.
  //
  // The item's picture as the last finished render left it: the back buffer's top itemHeight
  // rows (all of it when the height is 0 or more than the buffer holds). Null before the item
  // was started or while a render runs.
  HBITMAP Picture() const;
  // The draw trace of every render so far, one JSON object per line, each render starting
  // with {"op":"render",...}; and the lines of the last finished render only.
  std::string TraceText() const;
  std::string LastRenderTrace() const;
  // The state dump (skin/state_json.h).
  std::string StateJson() const;
  // Renders finished by the current item window.
  int RendersFinished() const;

 private:
  bool Pump(std::chrono::steady_clock::time_point deadline);
  const ItemWindow* Objects() const;

  ItemState& state_;
  ItemEnvironment& environment_;
  const ItemDriverOptions options_;
  DrawTrace ownTrace_;
  std::atomic<bool> foreground_{true};
  std::function<bool()> idleHook_;
  HWND window_{};
};

}  // namespace bl
