// One run of the panel: the device, the window system, the home screen and the item under it.
//
// The item starts one of two ways. A plain window session loads libbrightleaf.so from the
// installation folder and calls its InitializeCustomItem, as a home screen loads its items;
// when that file is the library built with this program, its item runs on this program's own
// engine with an item state of the session's (bundled_item.h), as the library would run it.
// Scripts, headless runs and `render` host the item in-process through the driver
// (host/item_driver.h), with an item state of their own, because they run it until idle and
// read back its picture, traces and state.
//
// Programs the item starts (the companion program after a refresh tap) and programs started
// by an event go through the session's spawner, which remembers the companion's processes so
// that a script can wait for what they cause.
//
// Threads: every member runs on the thread that opened the session (the window thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "diagnostic_printer.h"
#include "home_screen.h"
#include "host/item_driver.h"
#include "host/item_state.h"
#include "host/today.h"
#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/draw_trace.h"
#include "platform/file_watcher.h"
#include "platform/fonts.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/window.h"

namespace bl::cli {

// The file name of the companion program in the installation folder.
inline constexpr const char* kCompanionFileName = "Brightleaf";
inline constexpr const char* kItemLibraryFileName = "libbrightleaf.so";
// Programs started by the panel find the device it runs on in this environment variable.
inline constexpr const char* kDeviceVariable = "BRIGHTLEAF_DEVICE";

struct SessionOptions {
  ScreenSize screen;
  // The device clock's start (--time); nullopt: now.
  std::optional<FILETIME> startTime;
  // Manual: time moves only with the script's wait (headless, render). Steady: it runs on.
  TimerClock timerClock = TimerClock::Manual;
  // Where the item publishes its window for other processes; empty: the user's runtime folder.
  std::filesystem::path runtimeFolder;
  // False: no other process can reach the session, and its item publishes no window.
  bool publishWindow = true;
  // The folder of the program files (libbrightleaf.so, Brightleaf).
  std::filesystem::path installFolder;
};

// Passes every start on to the real spawner and remembers the companion program's processes.
class CompanionTrackingSpawner final : public Spawner {
 public:
  Expected<ProcessId> Spawn(const SpawnRequest& request) override;
  // The companion processes started since the last call.
  std::vector<ProcessId> TakeStarted();
  PosixSpawner& Processes() { return spawner_; }

 private:
  PosixSpawner spawner_;
  std::mutex mutex_;
  std::vector<ProcessId> started_;
};

class PanelSession {
 public:
  // Opens the session's services on the calling thread and makes the home screen. Takes the
  // device over. Fails with a reason (no fonts, no window).
  static Expected<std::unique_ptr<PanelSession>> Open(DeviceRoot device,
                                                      const SessionOptions& options);
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;
  // Stops the item, then drops the home screen and the services.
  ~PanelSession();

  // Starts the item in-process under the driver and runs it until idle (its first full
  // render and what that starts).
  Status StartInProcess();
  // Loads the item library of the installation folder (or, for the library built with this
  // program, takes this program's own engine for it) and starts its item. The first render
  // runs as the session's loop pumps the window thread.
  Status StartFromLibrary();
  // Makes the item window through the bundled engine or the loaded library's entry.
  void CreateLibraryItem();
  // Destroys the item window.
  void StopItem();

  // Null unless the item runs in-process.
  ItemDriver* Driver() { return driver_.get(); }
  HWND Item() const;
  HomeScreen& Home() { return *home_; }
  WindowSystem& Windows() { return *windows_; }
  RegistryStore& Registry() { return *device_.registry; }
  PlatformMessageBoxes& MessageBoxes() { return messageBoxes_; }
  // Hears the skin's diagnostics (printed on standard error) and the files renders read.
  DiagnosticPrinter& Diagnostics() { return diagnostics_; }
  FontLibrary& Fonts() { return *fonts_; }
  // The in-process item's state; null unless the item runs in-process.
  ItemState* State() { return state_.get(); }
  const std::filesystem::path& RuntimeFolder() const { return runtimeFolder_; }
  const SessionOptions& Options() const { return options_; }
  // What the event registrations start programs with.
  ProcessContext Processes();

  // Asks the item for its height and lays it out; true when it moved.
  bool LayOut();
  // With a steady clock and --time, moves the device clock on by the real time since the
  // session opened.
  void FollowRealTime();
  // Called whenever the in-process item goes idle (after the layout): a window session shows
  // the screen from here.
  void SetIdleObserver(std::function<void()> observer) { idleObserver_ = std::move(observer); }

  // Drops the draw traces of finished renders, so that a long session's trace does not grow
  // without end (only scripts read them).
  void ForgetFinishedTraces();

  // Live reload, for window sessions: watches the files the renders read (the skin, its
  // images) and the device's settings files. A change wakes the window thread with a message
  // to the home screen; ApplyFileChanges then acts on it. Fails when inotify cannot be had.
  Status WatchFiles();
  // Window thread: watches the files the renders read since the last call. A script calls it
  // before it writes an output, so that a file changed once that output exists is seen.
  void WatchNewFiles();
  // Window thread: watches the files the renders read since the last call, then acts on the
  // changes seen so far, all at once: changed settings files are imported and the item is
  // started anew (it reads its options as a new item window does); otherwise the item is told
  // to render in full. True when it did either.
  bool ApplyFileChanges();
  // Runs the item until watched files changed and the renders that brought have finished, at
  // most `timeout`. False at the timeout, without watches, or when the item did not become
  // idle.
  bool AwaitFileChange(std::chrono::milliseconds timeout);
  // Called with the item's window after the item was started anew.
  void SetItemObserver(std::function<void(HWND)> observer) { itemObserver_ = std::move(observer); }

  // Runs the item until every companion process started so far has ended (or `timeout`
  // passed), then until idle. False when a process was still running at the timeout or the
  // item did not become idle.
  bool AwaitCompanions(std::chrono::milliseconds timeout);

 private:
  PanelSession(DeviceRoot device, const SessionOptions& options);
  Status OpenServices();
  void RestartItem();

  // The item library, when the item came from it. Unloaded last of all: objects it made (the
  // fonts it realised into the font cache, say) carry code of the library with them.
  Library library_;
  // The item state of the library built with this program, when its item runs on this
  // program's engine; like the library's own, it lasts until the end (just before the library
  // would go).
  std::unique_ptr<ItemState> bundledState_;
  const SessionOptions options_;
  DeviceRoot device_;
  std::unique_ptr<FontLibrary> fonts_;
  Clock clock_;
  std::chrono::steady_clock::time_point openedAt_;
  std::unique_ptr<WindowSystem> windows_;
  CompanionTrackingSpawner spawner_;
  DrawTrace trace_;
  std::filesystem::path runtimeFolder_;
  // The image decoder's error box: a line on standard error until a window host sets its hook.
  PlatformMessageBoxes messageBoxes_;
  DiagnosticPrinter diagnostics_;
  ItemEnvironment environment_;
  std::unique_ptr<HomeScreen> home_;
  TODAYLISTITEM record_;

  // The in-process item.
  std::unique_ptr<ItemState> state_;
  std::unique_ptr<ItemDriver> driver_;
  // The library item's window and its entry.
  HWND libraryItem_{};
  HWND (*libraryEntry_)(TODAYLISTITEM*, HWND) = nullptr;

  std::function<void()> idleObserver_;
  std::function<void(HWND)> itemObserver_;

  // Live reload: made last, so that its thread ends before anything it posts to goes.
  std::unique_ptr<FileWatcher> watcher_;
  bool watchLimitTold_ = false;
};

}  // namespace bl::cli
