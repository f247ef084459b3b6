// The window presenter module on Xlib alone: the window, its pictures and its pointer and
// close events over one connection to the X server. The main thread reads the server's events;
// the panel's thread sends each new picture itself, as it publishes it, so that a refresh
// wakes no other thread (Xlib is made thread-safe before the connection opens, and the image
// has a lock of its own). Other threads reach the main thread through an eventfd that it polls
// beside the connection, so an idle window costs nothing: the main thread sleeps in poll until
// the server or the panel has something for it. Like the SDL module it uses nothing of the engine
// beyond its headers' inline parts, so it carries no copy of the engine.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/window.h"
#include "window_presenter.h"
#include "window_shared/published_frame.h"
#include "x11_error_box.h"
#include "x11_image.h"

// Xlib last: its macros (Status, None, Bool) would clash with the engine's names above.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

namespace bl::cli {
namespace {

// Window coordinates to picture coordinates: a press just left of or above the window (a
// release after a drag) stays outside the picture.
int FloorDivide(int value, int divisor) {
  const int quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The eventfd other threads wake the main thread with.
class WakeSignal {
 public:
  WakeSignal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WakeSignal() {
    if (fd_ >= 0) close(fd_);
  }
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // Any thread.
  void Raise() const {
    const std::uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  // The main thread: forgets every raise so far.
  void Clear() const {
    std::uint64_t count = 0;
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
};

// The atoms the window's properties use, interned in one round trip.
struct Atoms {
  Atom protocols = 0;
  Atom deleteWindow = 0;
  Atom netName = 0;
  Atom utf8 = 0;
  Atom motifHints = 0;
  Atom state = 0;
  Atom skipTaskbar = 0;
  Atom skipPager = 0;
  Atom below = 0;
  Atom windowType = 0;
  Atom utility = 0;
  Atom opacity = 0;

  explicit Atoms(Display* display) {
    char* names[] = {const_cast<char*>("WM_PROTOCOLS"),
                     const_cast<char*>("WM_DELETE_WINDOW"),
                     const_cast<char*>("_NET_WM_NAME"),
                     const_cast<char*>("UTF8_STRING"),
                     const_cast<char*>("_MOTIF_WM_HINTS"),
                     const_cast<char*>("_NET_WM_STATE"),
                     const_cast<char*>("_NET_WM_STATE_SKIP_TASKBAR"),
                     const_cast<char*>("_NET_WM_STATE_SKIP_PAGER"),
                     const_cast<char*>("_NET_WM_STATE_BELOW"),
                     const_cast<char*>("_NET_WM_WINDOW_TYPE"),
                     const_cast<char*>("_NET_WM_WINDOW_TYPE_UTILITY"),
                     const_cast<char*>("_NET_WM_WINDOW_OPACITY")};
    Atom atoms[std::size(names)] = {};
    XInternAtoms(display, names, static_cast<int>(std::size(names)), False, atoms);
    Atom* fields[] = {&protocols, &deleteWindow, &netName,   &utf8,       &motifHints, &state,
                      &skipTaskbar, &skipPager,  &below,     &windowType, &utility,    &opacity};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = atoms[i];
  }
};

class X11Presenter final : public WindowPresenter {
 public:
  // Connects to the display and opens the window; null with the reason on failure.
  static std::unique_ptr<X11Presenter> Open(const PresenterOptions& options, std::string& failure);
  ~X11Presenter() override;

  void Publish(const Bitmap& screen, std::span<const RECT> changed) override;
  void Stop() override;
  void RequestClose() override;
  int ShowErrorBox(const std::string& text, const std::string& caption) override;
  void Run(const PresenterEvents& events) override;

 private:
  X11Presenter(const PresenterOptions& options, Display* display);
  bool CreateWindow(std::string& failure);
  void SetProperties(int x, int y, int width, int height);
  void SetDesktopWidgetProperties();
  // Under imageMutex_: the window and its picture at a picture size times the zoom.
  bool Resize(PictureSize size);
  // Under imageMutex_: uploads what changed since the last picture; a widget is shown with its
  // first.
  void Present();
  // Under imageMutex_: converts and uploads the areas of `screen`, a picture of the window's
  // size whose other pixels the image holds already.
  void PresentAreas(const Bitmap& screen, std::span<const RECT> areas);
  // Converts the areas of a picture whose rows lie rowBytes apart into the image.
  void ConvertAreas(const std::uint8_t* pixels, std::size_t rowBytes, std::span<const RECT> areas);
  // Under imageMutex_: sends the converted areas to the window, and shows the window with its
  // first picture.
  void PutConverted();
  void HandleEvent(XEvent& event, const PresenterEvents& events, bool closed);

  const PresenterOptions options_;
  const int zoom_;
  Display* const display_;
  xcb_connection_t* const connection_;  // Xlib's own, under the display
  const Atoms atoms_;
  ::Window window_ = 0;
  GC gc_ = nullptr;
  WakeSignal wake_;
  std::atomic<bool> stopWanted_{false};
  std::atomic<bool> closeWanted_{false};
  PublishedFrame frame_;

  // The picture on the client side and what goes with it: the panel's thread uploads, the main
  // thread answers exposures.
  std::mutex imageMutex_;
  std::unique_ptr<X11Image> image_;
  std::vector<ImageArea> converted_;  // the areas of the picture taken last
  bool sharedMemory_ = true;  // cleared when the server cannot share memory with us
  bool mapped_ = false;
};

X11Presenter::X11Presenter(const PresenterOptions& options, Display* display)
    : options_(options),
      zoom_(options.zoom),
      display_(display),
      connection_(XGetXCBConnection(display)),
      atoms_(display),
      frame_(options.size) {}

X11Presenter::~X11Presenter() {
  image_.reset();
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::unique_ptr<X11Presenter> X11Presenter::Open(const PresenterOptions& options, std::string& failure) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    failure = "cannot open a window: DISPLAY names no X display";
    return nullptr;
  }
  // The panel's thread sends pictures over the connection the main thread reads events from.
  if (XInitThreads() == 0) {
    failure = "cannot open a window: Xlib cannot be used from several threads";
    return nullptr;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    failure = std::string("cannot open a window: no display answers at DISPLAY=") + name;
    return nullptr;
  }
  std::unique_ptr<X11Presenter> presenter(new X11Presenter(options, display));
  if (!presenter->wake_.Valid()) {
    failure = std::string("cannot open a window: no eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  if (!presenter->CreateWindow(failure)) return nullptr;
  return presenter;
}

bool X11Presenter::CreateWindow(std::string& failure) {
  const int screen = DefaultScreen(display_);
  const int width = options_.size.width * zoom_;
  const int height = options_.size.height * zoom_;
  int x = 0;
  int y = 0;
  if (options_.desktop) {
    // The top right of the screen unless a position is asked for.
    x = options_.desktop->position ? options_.desktop->position->x : DisplayWidth(display_, screen) - width;
    y = options_.desktop->position ? options_.desktop->position->y : 0;
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display_, screen);
  attributes.border_pixel = 0;
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
  window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, DefaultDepth(display_, screen), InputOutput,
                          DefaultVisual(display_, screen), CWBackPixel | CWBorderPixel | CWBitGravity | CWEventMask,
                          &attributes);
  if (window_ == 0) {
    failure = "cannot open a window";
    return false;
  }
  gc_ = XCreateGC(display_, window_, 0, nullptr);
  image_ = X11Image::Create(display_, width, height, sharedMemory_, failure);
  if (!image_) return false;
  sharedMemory_ = image_->Shared();
  SetProperties(x, y, width, height);
  if (options_.desktop) {
    SetDesktopWidgetProperties();
  } else {
    XMapWindow(display_, window_);
    mapped_ = true;
  }
  XFlush(display_);
  return true;
}

void X11Presenter::SetProperties(int x, int y, int width, int height) {
  static const char kTitle[] = "Brightleaf";
  XStoreName(display_, window_, kTitle);
  XChangeProperty(display_, window_, atoms_.netName, atoms_.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(kTitle), static_cast<int>(sizeof kTitle - 1));
  XClassHint classHint{const_cast<char*>("brightleaf"), const_cast<char*>("Brightleaf")};
  XSetClassHint(display_, window_, &classHint);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display_, window_, &hints);
  // The window is as large as the picture, no larger or smaller; a widget stays where it
  // was put.
  XSizeHints size{};
  size.flags = PMinSize | PMaxSize;
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  if (options_.desktop) {
    size.flags |= USPosition | PPosition;
    size.x = x;
    size.y = y;
  }
  XSetWMNormalHints(display_, window_, &size);
  Atom deleteWindow = atoms_.deleteWindow;
  XSetWMProtocols(display_, window_, &deleteWindow, 1);
}

void X11Presenter::SetDesktopWidgetProperties() {
  // No frame or title (the Motif hints' decorations field, set and empty).
  const long motif[5] = {2, 0, 0, 0, 0};
  XChangeProperty(display_, window_, atoms_.motifHints, atoms_.motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  // Off the taskbar and pager and below normal windows: an unmapped window states its wishes
  // in the property, which the window manager reads when it is mapped.
  const Atom states[3] = {atoms_.skipTaskbar, atoms_.skipPager, atoms_.below};
  XChangeProperty(display_, window_, atoms_.state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 3);
  const Atom type = atoms_.utility;
  XChangeProperty(display_, window_, atoms_.windowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  // A compositor blends the window at this opacity; without one it stays opaque.
  if (options_.desktop->opacity < 100) {
    const unsigned long opacity =
        static_cast<unsigned long>(0xFFFFFFFFul / 100ul * static_cast<unsigned long>(options_.desktop->opacity));
    XChangeProperty(display_, window_, atoms_.opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&opacity), 1);
  }
}

bool X11Presenter::Resize(PictureSize size) {
  const int width = size.width * zoom_;
  const int height = size.height * zoom_;
  std::string failure;
  std::unique_ptr<X11Image> image = X11Image::Create(display_, width, height, sharedMemory_, failure);
  if (!image) return false;
  image_ = std::move(image);
  sharedMemory_ = image_->Shared();
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  XSetWMNormalHints(display_, window_, &hints);
  XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  return true;
}

void X11Presenter::Publish(const Bitmap& screen, std::span<const RECT> changed) {
  // A window (not a widget) keeps the screen's size.
  if (!options_.desktop && (screen.Width() != options_.size.width || screen.Height() != options_.size.height)) {
    return;
  }
  // A window's areas come from the composition of the screen, which compared it with the last
  // picture already: their pixels go straight into the image. A widget's are its whole panel
  // when the panel's changes are not known, so its pictures are compared in the frame first.
  const bool direct = !options_.desktop && screen.Order() == RowOrder::TopDown;
  if (!direct && !frame_.Put(screen, changed)) return;
  // Sent from here rather than by the main thread, which would have to be woken for it.
  std::lock_guard lock(imageMutex_);
  const std::uint64_t readBefore = xcb_total_read(connection_);
  if (direct) {
    PresentAreas(screen, changed);
  } else {
    Present();
  }
  // Xlib's buffered requests are sent as its extensions send theirs: XFlush would read the
  // connection twice more after every picture to look for events. Sending reads only what has
  // come while it writes, which the main thread's poll then no longer sees: then it is woken
  // to handle it.
  LockDisplay(display_);
  _XSend(display_, nullptr, 0);
  UnlockDisplay(display_);
  if (xcb_total_read(connection_) != readBefore || XEventsQueued(display_, QueuedAlready) > 0) wake_.Raise();
}

void X11Presenter::PresentAreas(const Bitmap& screen, std::span<const RECT> areas) {
  if (screen.Width() <= 0 || screen.Height() <= 0) return;
  ConvertAreas(screen.Row(0), static_cast<std::size_t>(screen.RowBytes()), areas);
  PutConverted();
}

void X11Presenter::ConvertAreas(const std::uint8_t* pixels, std::size_t rowBytes, std::span<const RECT> areas) {
  converted_.clear();
  for (const RECT& area : areas) {
    // Convert clips to the image, which is the picture's size times the zoom.
    converted_.push_back(image_->Convert(pixels, rowBytes, area.left, area.top, area.right, area.bottom, zoom_));
  }
}

void X11Presenter::PutConverted() {
  for (const ImageArea& area : converted_) image_->Put(window_, gc_, area);
  // A widget appears with its first real picture, at its final size.
  if (!mapped_) {
    XMapWindow(display_, window_);
    mapped_ = true;
  }
}

void X11Presenter::Stop() {
  stopWanted_ = true;
  wake_.Raise();
}

void X11Presenter::RequestClose() {
  closeWanted_ = true;
  wake_.Raise();
}

void X11Presenter::Present() {
  // Each run of changed rows goes up on its own, so that unchanged rows between them are not
  // sent.
  bool ready = true;
  const bool taken = frame_.Take([&](const FrameChange& change) {
    if (change.resized && !Resize(change.size)) {
      ready = false;
      return;
    }
    ConvertAreas(change.pixels, static_cast<std::size_t>(change.size.width) * 3, change.areas);
  });
  if (!taken || !ready) return;
  // Sent once the frame is free again for the panel's thread.
  PutConverted();
}

void X11Presenter::HandleEvent(XEvent& event, const PresenterEvents& events, bool closed) {
  switch (event.type) {
    case Expose: {
      const XExposeEvent& exposed = event.xexpose;
      std::lock_guard lock(imageMutex_);
      image_->Put(window_, gc_, ImageArea{exposed.x, exposed.y, exposed.width, exposed.height});
      break;
    }
    case ButtonPress:
    case ButtonRelease:
      if (event.xbutton.button == Button1 && events.onPointer && !closed) {
        events.onPointer(event.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP,
                         FloorDivide(event.xbutton.x, zoom_), FloorDivide(event.xbutton.y, zoom_));
      }
      break;
    case ClientMessage:
      if (event.xclient.message_type == atoms_.protocols && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == atoms_.deleteWindow) {
        closeWanted_ = true;
      }
      break;
    default:
      break;
  }
}

void X11Presenter::Run(const PresenterEvents& events) {
  bool closed = false;
  pollfd watched[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_.Descriptor(), POLLIN, 0}};
  for (;;) {
    wake_.Clear();
    if (stopWanted_) return;
    if (closeWanted_.exchange(false) && !closed) {
      closed = true;
      if (events.onClose) events.onClose();
    }
    {
      // Normally the publishing thread has sent every picture already.
      std::lock_guard lock(imageMutex_);
      Present();
    }
    // XPending sends what is buffered and reads what has come; once it finds nothing, poll
    // may sleep.
    bool handled = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      HandleEvent(event, events, closed);
      handled = true;
    }
    if (handled) continue;
    while (poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
  }
}

int X11Presenter::ShowErrorBox(const std::string& text, const std::string& caption) {
  ShowX11ErrorBox(window_, text, caption);
  return IDOK;
}

}  // namespace
}  // namespace bl::cli

extern "C" __attribute__((visibility("default"))) bl::cli::WindowPresenter* BrightleafOpenPresenter(
    const bl::cli::PresenterOptions& options, std::string& failure) {
  return bl::cli::X11Presenter::Open(options, failure).release();
}
