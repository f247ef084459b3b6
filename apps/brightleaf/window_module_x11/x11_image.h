// The window's picture on the client side, at the window's size: an XImage in memory shared
// with the X server (MIT-SHM) when the server offers it and can reach it, in ordinary memory
// otherwise. Kept apart from the presenter because Xlib's macros (Status, None, Bool) collide
// with the engine's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct _XDisplay;
struct _XGC;

namespace bl::cli {

// A rectangle in window pixels.
struct ImageArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class X11Image {
 public:
  // An image of `width` × `height` for windows of the display's default visual; null with the
  // reason when the visual is not true colour or memory runs out. `tryShared` false keeps the
  // picture in ordinary memory (XPutImage).
  static std::unique_ptr<X11Image> Create(_XDisplay* display, int width, int height, bool tryShared,
                                          std::string& failure);
  ~X11Image();
  X11Image(const X11Image&) = delete;
  X11Image& operator=(const X11Image&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Shared() const { return shared_; }

  // Writes picture pixels (three bytes each, blue-green-red, top row first, each row
  // `rowBytes` on from the one above) from the picture rectangle [left, right) × [top, bottom)
  // as zoom × zoom blocks; the area written is returned, clipped to the image.
  ImageArea Convert(const std::uint8_t* pixels, std::size_t rowBytes, int left, int top, int right, int bottom,
                    int zoom);

  // Sends the area to the window (which has the display's default visual). A small area is
  // copied into the request; a large one of a shared image is not written again until the
  // server has read it: this waits for the server.
  void Put(unsigned long window, _XGC* gc, ImageArea area);

 private:
  struct Parts;
  X11Image(_XDisplay* display, std::unique_ptr<Parts> parts, int width, int height, bool shared);

  _XDisplay* display_;
  std::unique_ptr<Parts> parts_;
  int width_;
  int height_;
  bool shared_;
};

}  // namespace bl::cli
