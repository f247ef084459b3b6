// The picture a window shows, as the panel's thread last published it, and the rectangle
// that changed since the window's thread last took it. Publishing compares the new picture
// with the kept one row by row, inside the areas the publisher says may differ, and copies
// only what differs, so that the window uploads only that rectangle.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/gdi.h"
#include "platform/rect.h"
#include "window_presenter.h"

namespace bl::cli {

// What changed, handed to the window's thread while the frame is locked.
struct FrameChange {
  const std::uint8_t* pixels = nullptr;  // rows of size.width × 3 bytes, blue-green-red, top down
  PictureSize size;
  RECT changed{};  // in picture pixels; the whole picture after a change of size
  // The same change as rectangles within `changed` that leave out rows that did not change
  // (at most PublishedFrame::kMaxAreas; valid during the call).
  std::span<const RECT> areas;
  bool resized = false;  // the size differs from the one taken last
};

class PublishedFrame {
 public:
  static constexpr std::size_t kMaxAreas = 32;

  // Starts black, at `size`, as a window that has shown nothing.
  explicit PublishedFrame(PictureSize size);

  // Any thread: keeps `screen` (24-bit), which differs from the last picture put at most
  // inside the `areas` (a picture of a new size is taken whole). False when nothing changed,
  // or when a change is already waiting; true when the window's thread must be woken to take
  // it.
  bool Put(const Bitmap& screen, std::span<const RECT> areas);

  // The window's thread: calls `use` with the change, under the frame's lock, and forgets it;
  // false when no change waits.
  bool Take(const std::function<void(const FrameChange&)>& use);

 private:
  // The columns [left, right) of a row that changed since the last Take; empty when none.
  struct RowSpan {
    int left = 0;
    int right = 0;
  };
  void CollectAreas(std::vector<RECT>& areas) const;

  std::mutex mutex_;
  std::vector<std::uint8_t> pixels_;
  std::vector<RowSpan> rowSpans_;  // one a row
  std::vector<RECT> areas_;        // handed to Take's caller, kept for its memory
  PictureSize size_;
  PictureSize taken_;  // the size the window's thread holds
  bool waiting_ = false;
  RECT changed_{};  // what changed since the last Take, while waiting_
};

}  // namespace bl::cli
