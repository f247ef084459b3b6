// The screen in a real window, at a whole-number zoom; or, as a desktop widget, the panel
// alone in a borderless window of its own size.
//
// The presenter runs on the program's main thread, which the window system's libraries want;
// the panel's window thread publishes each new picture of the screen with Publish, which wakes
// the main thread. Mouse presses and releases of the left button come back in screen
// coordinates. Closing the window (or a close request from another thread: SIGINT / SIGTERM,
// which the session watches itself) ends Run's loop through onClose; the window thread then
// stops the panel and calls Stop.
//
// Two modules present: one on Xlib alone, which sessions on an X display use, and one on
// SDL2 for the rest (Wayland without X, or when the Xlib one cannot open its window). SDL2
// brings some fifty libraries (sound, Wayland, D-Bus ...) that a window on X does not need.
//
// Idle means idle: the main thread sleeps until the window system or the panel has something
// for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/result.h"
#include "platform/process.h"
#include "platform/window.h"

namespace bl::cli {


// A desktop widget: no frame or title, off the taskbar and pager, below normal windows where
// the window manager allows it. It is shown once the first picture arrives and takes each
// picture's size (the panel's height follows the skin).
struct DesktopWidget {
  // The window's top-left corner on the display; nullopt: the top right of the primary
  // display.
  std::optional<POINT> position;
  int opacity = 100;  // percent; window managers without a compositor show it opaque
};

// A picture's size in pixels.
struct PictureSize {
  int width = 0;
  int height = 0;
};

struct PresenterOptions {
  PictureSize size;  // the pictures' size (a desktop widget: the first width, any height)
  int zoom = 1;
  std::optional<DesktopWidget> desktop;
};

struct PresenterEvents {
  // WM_LBUTTONDOWN or WM_LBUTTONUP at picture coordinates (the screen's, or the panel's for
  // a desktop widget).
  std::function<void(UINT message, int x, int y)> onPointer;
  // The user closed the window (called once).
  std::function<void()> onClose;
};

// A window on the display. The presenter lives in a module of its own in the installation
// folder (brightleaf_window_x11.so, which alone links Xlib, or brightleaf_window.so, which
// alone links SDL2), so that render, check, reg and headless sessions never load the window
// system's libraries; OpenWindowPresenter loads one.
class WindowPresenter {
 public:
  WindowPresenter() = default;
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;
  // Closes the window and lets the window system go.
  virtual ~WindowPresenter() = default;

  // Any thread: the new picture (the screen's size, or any size for a desktop widget; 24-bit),
  // which differs from the last one published at most inside the `changed` rectangles. A
  // picture equal to the last one published, or an empty one, is dropped.
  virtual void Publish(const Bitmap& screen, std::span<const RECT> changed) = 0;
  // Any thread: ends Run.
  virtual void Stop() = 0;
  // Any thread: asks Run to close the window, as the window system's close button does.
  virtual void RequestClose() = 0;
  // Any thread: shows a modal error box (the image decoder's; UTF-8 texts) and returns IDOK
  // once it is closed.
  virtual int ShowErrorBox(const std::string& text, const std::string& caption) = 0;
  // Main thread: presents pictures and reports pointer and close events until Stop.
  virtual void Run(const PresenterEvents& events) = 0;
};

// The module's one export, looked up by this name: opens the window (title "Brightleaf"),
// the pictures' size times zoom, and returns the presenter, or null with the reason in
// `failure` when there is no display. The caller deletes the presenter before unloading.
using OpenPresenterEntry = WindowPresenter* (*)(const PresenterOptions& options, std::string& failure);
inline constexpr const char* kOpenPresenterEntry = "BrightleafOpenPresenter";
inline constexpr const char* kPresenterModuleFileName = "brightleaf_window.so";
inline constexpr const char* kX11PresenterModuleFileName = "brightleaf_window_x11.so";

// The environment setting that forces one presenter: "x11" or "sdl".
inline constexpr const char* kPresenterSetting = "BRIGHTLEAF_PRESENTER";

// The presenter modules to try, in order, for the setting's value and the DISPLAY variable
// (null when unset): the one the setting names; else the Xlib one and then SDL's on an X
// display, SDL's alone without one. Fails for a setting of another value.
Expected<std::vector<std::string>> PresenterModules(const char* setting, const char* display);

// The presenter with the module that holds its code. The module stays loaded until the
// process ends: SDL and Xlib leave exit handlers behind.
class LoadedPresenter {
 public:
  LoadedPresenter(Library module, std::unique_ptr<WindowPresenter> presenter)
      : module_(std::move(module)), presenter_(std::move(presenter)) {}

  WindowPresenter& operator*() const { return *presenter_; }
  WindowPresenter* operator->() const { return presenter_.get(); }

 private:
  Library module_;  // declared first: it goes last
  std::unique_ptr<WindowPresenter> presenter_;
};

// Loads a presenter module from the installation folder (PresenterModules' choice, from the
// environment) and opens the window; when the first cannot, the next is tried. Fails with the
// last one's reason: the loader's, or the module's (no display answers).
Expected<LoadedPresenter> OpenWindowPresenter(const std::filesystem::path& installFolder,
                                              const PresenterOptions& options);

}  // namespace bl::cli
