// The screen in a real window (SDL2), at a whole-number zoom; or, as a desktop widget, the
// panel alone in a borderless window of its own size.
//
// The presenter runs on the program's main thread, which SDL's video wants; the panel's
// window thread publishes each new picture of the screen with Publish, which wakes the main
// thread. Mouse presses and releases of the left button come back in screen coordinates.
// Closing the window (or SIGINT / SIGTERM, which SDL turns into a quit request) ends Run's loop
// through onClose; the window thread then stops the panel and calls Stop.
//
// Idle means idle: the main thread sleeps in SDL_WaitEvent until the window system or the
// panel has something for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "home_screen.h"
#include "platform/gdi.h"
#include "platform/result.h"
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

struct PresenterOptions {
  ScreenSize size;  // the pictures' size (a desktop widget: the first width, any height)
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

class WindowPresenter {
 public:
  // Initialises SDL's video and opens the window (title "Brightleaf"), the pictures' size
  // times zoom. Fails with SDL's reason when there is no display.
  static Expected<std::unique_ptr<WindowPresenter>> Open(const PresenterOptions& options);
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;
  // Closes the window and shuts SDL down.
  ~WindowPresenter();

  // Any thread: the new picture (the screen's size, or any size for a desktop widget; 24-bit).
  // A picture equal to the last one published, or an empty one, is dropped.
  void Publish(const Bitmap& screen);
  // Any thread: ends Run.
  void Stop();
  // Any thread: shows a modal error box (the image decoder's) and returns once it is closed.
  static int ShowErrorBox(std::wstring_view text, std::wstring_view caption);
  // Main thread: presents pictures and reports pointer and close events until Stop.
  void Run(const PresenterEvents& events);

 private:
  struct Sdl;
  explicit WindowPresenter(const PresenterOptions& options);
  void Present();
  // Main thread: a texture and window for a picture of a new size; the widget is shown.
  bool Resize(int width, int height);

  const PresenterOptions options_;
  const int zoom_;
  std::unique_ptr<Sdl> sdl_;
  std::uint32_t frameEvent_ = 0;
  std::uint32_t stopEvent_ = 0;

  std::mutex frameMutex_;
  std::vector<std::uint8_t> frame_;  // rows of width × 3 bytes, blue-green-red
  ScreenSize frameSize_;
  bool frameWaiting_ = false;
  ScreenSize textureSize_;  // main thread only
  RECT changed_{};  // what changed since the last upload, while frameWaiting_
};

}  // namespace bl::cli
