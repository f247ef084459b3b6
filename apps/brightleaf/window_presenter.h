// The screen in a real window (SDL2), at a whole-number zoom.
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
#include <string>
#include <string_view>
#include <vector>

#include "home_screen.h"
#include "platform/gdi.h"
#include "platform/result.h"
#include "platform/window.h"

namespace bl::cli {


struct PresenterEvents {
  // WM_LBUTTONDOWN or WM_LBUTTONUP at screen coordinates.
  std::function<void(UINT message, int x, int y)> onPointer;
  // The user closed the window (called once).
  std::function<void()> onClose;
};

class WindowPresenter {
 public:
  // Initialises SDL's video and opens the window (title "Brightleaf"), the screen's size
  // times zoom. Fails with SDL's reason when there is no display.
  static Expected<std::unique_ptr<WindowPresenter>> Open(ScreenSize screen, int zoom);
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;
  // Closes the window and shuts SDL down.
  ~WindowPresenter();

  // Any thread: the screen's new picture (the screen's size, 24-bit). A picture equal to the
  // last one published is dropped.
  void Publish(const Bitmap& screen);
  // Any thread: ends Run.
  void Stop();
  // Any thread: shows a modal error box (the image decoder's) and returns once it is closed.
  static int ShowErrorBox(std::wstring_view text, std::wstring_view caption);
  // Main thread: presents pictures and reports pointer and close events until Stop.
  void Run(const PresenterEvents& events);

 private:
  struct Sdl;
  WindowPresenter(ScreenSize screen, int zoom);
  void Present();

  const ScreenSize screen_;
  const int zoom_;
  std::unique_ptr<Sdl> sdl_;
  std::uint32_t frameEvent_ = 0;
  std::uint32_t stopEvent_ = 0;

  std::mutex frameMutex_;
  std::vector<std::uint8_t> frame_;  // rows of width × 3 bytes, blue-green-red
  bool frameWaiting_ = false;
};

}  // namespace bl::cli
