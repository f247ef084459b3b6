#include "x11_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

// Xlib last: its macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace bl::cli {

namespace {

// Areas up to this many bytes of pixels are sent in the request rather than shared.
constexpr std::size_t kPlainPutBytes = 256 * 1024;

// Errors the server reported while a shared segment was being attached. Xlib's error
// handler takes no context, so the count lives here; only the window's thread attaches.
std::atomic<int> attachErrors{0};

int CountAttachError(Display*, XErrorEvent*) {
  attachErrors.fetch_add(1);
  return 0;
}

// One colour channel of a true-colour pixel: where its bits lie in the pixel.
struct Channel {
  int shift = 0;
  int bits = 0;

  explicit Channel(unsigned long mask)
      : shift(mask == 0 ? 0 : std::countr_zero(mask)), bits(std::popcount(mask)) {}

  unsigned long Encode(std::uint8_t value) const {
    const unsigned long v = value;
    const unsigned long scaled = bits >= 8 ? v << (bits - 8) : v >> (8 - bits);
    return scaled << shift;
  }
};

}  // namespace

struct X11Image::Parts {
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  Channel red{0};
  Channel green{0};
  Channel blue{0};
  // Pixels are 32-bit words in this machine's byte order: written directly, not through
  // XPutPixel.
  bool direct = false;
  // Direct, with red, green and blue in the third, second and first byte of the word.
  bool standard = false;
  std::vector<std::uint8_t> row;  // one converted row, copied zoom times
};

X11Image::X11Image(Display* display, std::unique_ptr<Parts> parts, int width, int height, bool shared)
    : display_(display), parts_(std::move(parts)), width_(width), height_(height), shared_(shared) {}

X11Image::~X11Image() {
  if (parts_->image == nullptr) return;
  if (shared_) {
    XShmDetach(display_, &parts_->segment);
    XSync(display_, False);
    parts_->image->data = nullptr;
    XDestroyImage(parts_->image);
    shmdt(parts_->segment.shmaddr);
  } else {
    XDestroyImage(parts_->image);  // frees the pixels too
  }
}

namespace {

// A shared-memory image, or null when the server cannot use one (no MIT-SHM, a server on
// another machine or in another IPC namespace).
XImage* CreateSharedImage(Display* display, Visual* visual, int depth, int width, int height,
                          XShmSegmentInfo& segment) {
  if (XShmQueryExtension(display) == False) return nullptr;
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    XDestroyImage(image);
    return nullptr;
  }
  void* address = shmat(segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return nullptr;
  }
  segment.shmaddr = static_cast<char*>(address);
  image->data = segment.shmaddr;
  segment.readOnly = False;
  attachErrors = 0;
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(&CountAttachError);
  const bool sent = XShmAttach(display, &segment) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  // Marked for removal now: it goes once both sides have let go, even if this process dies.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!sent || attachErrors != 0) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    return nullptr;
  }
  std::memset(image->data, 0, bytes);
  return image;
}

XImage* CreatePlainImage(Display* display, Visual* visual, int depth, int width, int height) {
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image == nullptr) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
  image->data = static_cast<char*>(std::calloc(bytes, 1));
  if (image->data == nullptr) {
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

}  // namespace

std::unique_ptr<X11Image> X11Image::Create(Display* display, int width, int height, bool tryShared,
                                           std::string& failure) {
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual->c_class != TrueColor) {
    failure = "cannot draw in the window: the display's visual is not true colour";
    return nullptr;
  }
  auto parts = std::make_unique<Parts>();
  bool shared = false;
  if (tryShared) {
    parts->image = CreateSharedImage(display, visual, depth, width, height, parts->segment);
    shared = parts->image != nullptr;
  }
  if (parts->image == nullptr) parts->image = CreatePlainImage(display, visual, depth, width, height);
  if (parts->image == nullptr) {
    failure = "cannot draw in the window: no memory for its picture";
    return nullptr;
  }
  XImage& image = *parts->image;
  parts->red = Channel(image.red_mask);
  parts->green = Channel(image.green_mask);
  parts->blue = Channel(image.blue_mask);
  parts->direct = image.bits_per_pixel == 32 &&
                  image.byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  if (parts->direct) parts->row.resize(static_cast<std::size_t>(width) * 4);
  parts->standard = parts->direct && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
                    image.blue_mask == 0xFF;
  return std::unique_ptr<X11Image>(new X11Image(display, std::move(parts), width, height, shared));
}

ImageArea X11Image::Convert(const std::uint8_t* pixels, std::size_t rowBytes, int left, int top, int right,
                            int bottom, int zoom) {
  // The picture rectangle, clipped to what the image holds at this zoom.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_ / zoom);
  bottom = std::min(bottom, height_ / zoom);
  if (left >= right || top >= bottom) return ImageArea{};
  XImage& image = *parts_->image;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* source = pixels + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(left) * 3;
    if (parts_->standard && zoom == 1) {
      // Eight bits a channel where the picture has them: each pixel is its three bytes.
      char* out = image.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.bytes_per_line) +
                  static_cast<std::size_t>(left) * 4;
      int x = left;
      if constexpr (std::endian::native == std::endian::little) {
        // Four pixels from three words: twelve bytes in, sixteen out.
        for (; x + 4 <= right; x += 4, source += 12, out += 16) {
          std::uint32_t in[3];
          std::memcpy(in, source, sizeof in);
          const std::uint32_t words[4] = {in[0] & 0xFFFFFFu, (in[0] >> 24) | ((in[1] & 0xFFFFu) << 8),
                                          (in[1] >> 16) | ((in[2] & 0xFFu) << 16), in[2] >> 8};
          std::memcpy(out, words, sizeof words);
        }
      }
      for (; x < right; ++x, source += 3, out += 4) {
        const std::uint32_t pixel = static_cast<std::uint32_t>(source[0]) |
                                    (static_cast<std::uint32_t>(source[1]) << 8) |
                                    (static_cast<std::uint32_t>(source[2]) << 16);
        std::memcpy(out, &pixel, 4);
      }
    } else if (parts_->direct) {
      // One zoomed row, copied to each of the zoom rows it covers.
      std::uint8_t* out = parts_->row.data();
      for (int x = left; x < right; ++x, source += 3) {
        const auto pixel = static_cast<std::uint32_t>(parts_->blue.Encode(source[0]) |
                                                      parts_->green.Encode(source[1]) |
                                                      parts_->red.Encode(source[2]));
        for (int i = 0; i < zoom; ++i, out += 4) std::memcpy(out, &pixel, 4);
      }
      const std::size_t bytes = static_cast<std::size_t>(right - left) * static_cast<std::size_t>(zoom) * 4;
      for (int i = 0; i < zoom; ++i) {
        char* target = image.data + static_cast<std::size_t>(y * zoom + i) * static_cast<std::size_t>(image.bytes_per_line) +
                       static_cast<std::size_t>(left * zoom) * 4;
        std::memcpy(target, parts_->row.data(), bytes);
      }
    } else {
      for (int x = left; x < right; ++x, source += 3) {
        const unsigned long pixel =
            parts_->blue.Encode(source[0]) | parts_->green.Encode(source[1]) | parts_->red.Encode(source[2]);
        for (int i = 0; i < zoom; ++i) {
          for (int j = 0; j < zoom; ++j) XPutPixel(&image, x * zoom + j, y * zoom + i, pixel);
        }
      }
    }
  }
  return ImageArea{left * zoom, top * zoom, (right - left) * zoom, (bottom - top) * zoom};
}

void X11Image::Put(unsigned long window, GC gc, ImageArea area) {
  area.width = std::min(area.width, width_ - area.x);
  area.height = std::min(area.height, height_ - area.y);
  if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0) return;
  const auto w = static_cast<unsigned>(area.width);
  const auto h = static_cast<unsigned>(area.height);
  // A small area goes in the request itself: Xlib copies it out at once, so the image may be
  // written again without waiting for the server. Only a large one is worth the shared
  // segment and the round trip that must follow it.
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
  if (shared_ && bytes > kPlainPutBytes) {
    XShmPutImage(display_, window, gc, parts_->image, area.x, area.y, area.x, area.y, w, h, False);
    XSync(display_, False);
  } else {
    XPutImage(display_, window, gc, parts_->image, area.x, area.y, area.x, area.y, w, h);
  }
}

}  // namespace bl::cli
