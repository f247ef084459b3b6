// The window presenter module: the only code that links SDL2 and X11. It uses nothing of the
// engine beyond its headers' inline parts (the bitmap's rows, the message numbers), so the
// module carries no copy of the engine.
#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "window_presenter.h"
#include "window_shared/published_frame.h"
#include "x11_window_state.h"

namespace bl::cli {
namespace {

class SdlPresenter final : public WindowPresenter {
 public:
  // Initialises SDL's video and opens the window; null with the reason on failure.
  static std::unique_ptr<SdlPresenter> Open(const PresenterOptions& options, std::string& failure);
  ~SdlPresenter() override;

  void Publish(const Bitmap& screen, std::span<const RECT> changed) override;
  void Stop() override;
  void RequestClose() override;
  int ShowErrorBox(const std::string& text, const std::string& caption) override;
  void Run(const PresenterEvents& events) override;

 private:
  struct Sdl;
  explicit SdlPresenter(const PresenterOptions& options);
  void Present();
  // Main thread: a texture and window for a picture of a new size; the widget is shown.
  bool Resize(int width, int height);

  const PresenterOptions options_;
  const int zoom_;
  std::unique_ptr<Sdl> sdl_;
  std::uint32_t frameEvent_ = 0;
  std::uint32_t stopEvent_ = 0;
  std::uint32_t closeEvent_ = 0;

  PublishedFrame frame_;
  PictureSize textureSize_;  // main thread only
};

// SDL's objects, destroyed in the reverse order of their making.
struct SdlPresenter::Sdl {
  bool initialised = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;

  ~Sdl() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    if (initialised) SDL_Quit();
  }
};

SdlPresenter::SdlPresenter(const PresenterOptions& options)
    : options_(options), zoom_(options.zoom), sdl_(std::make_unique<Sdl>()), frame_(options.size) {}

SdlPresenter::~SdlPresenter() = default;

std::unique_ptr<SdlPresenter> SdlPresenter::Open(const PresenterOptions& options, std::string& reason) {
  std::unique_ptr<SdlPresenter> presenter(new SdlPresenter(options));
  Sdl& sdl = *presenter->sdl_;
  const auto failure = [&reason](const char* what) {
    reason = std::string(what) + ": " + SDL_GetError();
    return nullptr;
  };
  // Only the display the environment names will do: without this SDL falls back to a video
  // driver that draws nowhere (offscreen), and the session would wait for a window nobody
  // sees. The user's SDL_VIDEODRIVER still wins.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string drivers;
  std::string names;
  if (x11 != nullptr && *x11 != '\0') {
    drivers = "x11";
    names = std::string("DISPLAY=") + x11;
  }
  if (wayland != nullptr && *wayland != '\0') {
    drivers += drivers.empty() ? "wayland" : ",wayland";
    names += (names.empty() ? "WAYLAND_DISPLAY=" : " or WAYLAND_DISPLAY=") + std::string(wayland);
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  // SIGINT and SIGTERM are the session's own (QuitSignals), not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    reason = "cannot open a window: no display answers at " + names + " (" + SDL_GetError() + ")";
    return nullptr;
  }
  sdl.initialised = true;
  // A small screen needs no graphics card: the software renderer copies it to the window
  // without a GL context and its worker threads. Pixels stay square blocks when zoomed.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  const int width = options.size.width * options.zoom;
  const int height = options.size.height * options.zoom;
  int x = SDL_WINDOWPOS_UNDEFINED;
  int y = SDL_WINDOWPOS_UNDEFINED;
  Uint32 flags = 0;
  if (options.desktop) {
    // A widget on the desktop: the panel alone, kept out of the taskbar and the way.
    flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY | SDL_WINDOW_HIDDEN;
    SDL_Rect display{0, 0, width, height};
    SDL_GetDisplayBounds(0, &display);
    x = options.desktop->position ? options.desktop->position->x : display.x + display.w - width;
    y = options.desktop->position ? options.desktop->position->y : display.y;
  }
  sdl.window = SDL_CreateWindow("Brightleaf", x, y, width, height, flags);
  if (sdl.window == nullptr) return failure("cannot open a window");
  sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
  if (sdl.renderer == nullptr) return failure("cannot draw in the window");
  if (options.desktop) {
    AskToStayBelow(sdl.window);
    // Without a compositor the window stays opaque; that is no failure.
    SDL_SetWindowOpacity(sdl.window, static_cast<float>(options.desktop->opacity) / 100.0f);
  }
  if (!presenter->Resize(options.size.width, options.size.height)) return failure("cannot draw in the window");
  const std::uint32_t events = SDL_RegisterEvents(3);
  if (events == static_cast<std::uint32_t>(-1)) return failure("no events left");
  presenter->frameEvent_ = events;
  presenter->stopEvent_ = events + 1;
  presenter->closeEvent_ = events + 2;
  // The texture starts black as the kept frame does, so that uploading only what changed
  // from the frame keeps both the same.
  const std::vector<std::uint8_t> black(
      static_cast<std::size_t>(options.size.width) * static_cast<std::size_t>(options.size.height) * 3, 0);
  if (SDL_UpdateTexture(sdl.texture, nullptr, black.data(), options.size.width * 3) != 0) {
    return failure("cannot draw in the window");
  }
  return presenter;
}

bool SdlPresenter::Resize(int width, int height) {
  if (sdl_->texture != nullptr) SDL_DestroyTexture(sdl_->texture);
  sdl_->texture = SDL_CreateTexture(sdl_->renderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING,
                                    width, height);
  textureSize_ = PictureSize{width, height};
  if (sdl_->texture == nullptr) return false;
  SDL_SetWindowSize(sdl_->window, width * zoom_, height * zoom_);
  return true;
}

void SdlPresenter::Publish(const Bitmap& screen, std::span<const RECT> changed) {
  const bool fixed = !options_.desktop;
  if (fixed && (screen.Width() != options_.size.width || screen.Height() != options_.size.height)) return;
  if (!frame_.Put(screen, changed)) return;
  SDL_Event event{};
  event.type = frameEvent_;
  SDL_PushEvent(&event);
}

void SdlPresenter::Stop() {
  SDL_Event event{};
  event.type = stopEvent_;
  SDL_PushEvent(&event);
}

void SdlPresenter::RequestClose() {
  SDL_Event event{};
  event.type = closeEvent_;
  SDL_PushEvent(&event);
}

void SdlPresenter::Present() {
  frame_.Take([this](const FrameChange& change) {
    // A new texture (a new size) takes the whole frame; otherwise only what changed goes up.
    RECT changed = change.changed;
    if (change.size.width != textureSize_.width || change.size.height != textureSize_.height) {
      if (!Resize(change.size.width, change.size.height)) return;
      changed = RECT{0, 0, change.size.width, change.size.height};
    }
    const int pitch = change.size.width * 3;
    const SDL_Rect area{changed.left, changed.top, changed.right - changed.left, changed.bottom - changed.top};
    const std::size_t start =
        static_cast<std::size_t>(area.y) * static_cast<std::size_t>(pitch) + static_cast<std::size_t>(area.x) * 3;
    SDL_UpdateTexture(sdl_->texture, &area, change.pixels + start, pitch);
    // A widget appears with its first real picture, at its final size.
    if (options_.desktop && (SDL_GetWindowFlags(sdl_->window) & SDL_WINDOW_HIDDEN) != 0) {
      SDL_ShowWindow(sdl_->window);
    }
  });
  // The texture covers the whole window, so nothing needs clearing first.
  SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
  SDL_RenderPresent(sdl_->renderer);
}

void SdlPresenter::Run(const PresenterEvents& events) {
  bool closed = false;
  const auto close = [&] {
    if (closed) return;
    closed = true;
    if (events.onClose) events.onClose();
  };
  for (;;) {
    SDL_Event event;
    if (SDL_WaitEvent(&event) == 0) continue;
    if (event.type == stopEvent_) return;
    if (event.type == frameEvent_) {
      Present();
      continue;
    }
    if (event.type == closeEvent_) {
      close();
      continue;
    }
    switch (event.type) {
      case SDL_QUIT:
        close();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) close();
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Present();
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT && events.onPointer && !closed) {
          events.onPointer(event.type == SDL_MOUSEBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP,
                           event.button.x / zoom_, event.button.y / zoom_);
        }
        break;
      default:
        break;
    }
  }
}

int SdlPresenter::ShowErrorBox(const std::string& text, const std::string& caption) {
  // Without a parent window SDL shows the box from any thread, with a display connection of
  // its own; the render thread that asked waits until the user closes it.
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr);
  return IDOK;
}

}  // namespace
}  // namespace bl::cli

extern "C" __attribute__((visibility("default"))) bl::cli::WindowPresenter* BrightleafOpenPresenter(
    const bl::cli::PresenterOptions& options, std::string& failure) {
  return bl::cli::SdlPresenter::Open(options, failure).release();
}
