/*
 * Holds one picture shared by two threads, along with the changed columns of each row. Put
 * compares and copies under the mutex and adds to the record while a change waits; Take passes the
 * combined change to a callback and marks it taken.
 */
#include "window_shared/published_frame.h"

#include <algorithm>
#include <cstring>

#include "platform/changed_bytes.h"

namespace bl::cli {

namespace {

std::size_t Bytes(PictureSize size) {
  return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

}  // namespace

PublishedFrame::PublishedFrame(PictureSize size)
    : pixels_(Bytes(size), 0), rowSpans_(static_cast<std::size_t>(std::max(size.height, 0))), size_(size),
      taken_(size) {}

bool PublishedFrame::Put(const Bitmap& screen, std::span<const RECT> areas) {
  const int width = screen.Width();
  const int height = screen.Height();
  if (width <= 0 || height <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  std::lock_guard lock(mutex_);
  // Spans of a change already taken are dropped here; those of a waiting change must stay, since
  // the window has not seen them.
  if (!waiting_) std::fill(rowSpans_.begin(), rowSpans_.end(), RowSpan{});
  RECT changed{};
  if (size_.width != width || size_.height != height) {
    // A picture of a new size is taken whole.
    size_ = PictureSize{width, height};
    pixels_.resize(Bytes(size_));
    // Full spans matter if the size returns to the taken one before Take runs: Take then sees no
    // resize and relies on them to cover the whole picture.
    rowSpans_.assign(static_cast<std::size_t>(height), RowSpan{0, width});
    for (int y = 0; y < height; ++y) {
      std::memcpy(pixels_.data() + static_cast<std::size_t>(y) * rowBytes, screen.Row(y), rowBytes);
    }
    changed = RECT{0, 0, width, height};
  } else {
    // Only the rows and columns that differ, inside the areas that may, are copied; each row
    // remembers its changed columns for the window's upload.
    int top = -1;
    int bottom = 0;
    int left = width;
    int right = 0;
    for (const RECT& area : areas) {
      const int areaTop = std::max(area.top, 0);
      const int areaBottom = std::min(area.bottom, height);
      const auto areaLeft = static_cast<std::size_t>(std::clamp(area.left, 0, width)) * 3;
      const auto areaRight = static_cast<std::size_t>(std::clamp(area.right, 0, width)) * 3;
      // Also keeps the unsigned subtraction below from wrapping when an area is inverted or lies
      // outside the picture.
      if (areaTop >= areaBottom || areaLeft >= areaRight) continue;
      const std::size_t spanBytes = areaRight - areaLeft;
      for (int y = areaTop; y < areaBottom; ++y) {
        std::uint8_t* const kept = pixels_.data() + static_cast<std::size_t>(y) * rowBytes + areaLeft;
        const std::uint8_t* const row = screen.Row(y) + areaLeft;
        const ChangedBytes bytesChanged = CopyChangedBytes(kept, row, spanBytes);
        if (bytesChanged.first == bytesChanged.last) continue;
        // Byte offsets become whole columns, the left rounded down and the right up: with areaLeft
        // 30 and changed bytes 4 to 8 (end excluded), 34 / 3 gives 11 and 40 / 3 gives 13.
        const auto rowLeft = static_cast<int>((areaLeft + bytesChanged.first) / 3);
        const auto rowRight = static_cast<int>((areaLeft + bytesChanged.last + 2) / 3);
        RowSpan& span = rowSpans_[static_cast<std::size_t>(y)];
        // One span per row also covers the gap between changes: columns 2 to 5 and 10 to 12 become
        // 2 to 12.
        span = span.left < span.right ? RowSpan{std::min(span.left, rowLeft), std::max(span.right, rowRight)}
                                      : RowSpan{rowLeft, rowRight};
        top = top < 0 ? y : std::min(top, y);
        bottom = std::max(bottom, y + 1);
        left = std::min(left, rowLeft);
        right = std::max(right, rowRight);
      }
    }
    if (top < 0) return false;
    changed = RECT{left, top, right, bottom};
  }
  // Still waiting for the window's thread: the rectangle grows to hold both changes.
  changed_ = waiting_ ? Union(changed_, changed) : changed;
  // Read before the flag is set, so only the first change since a Take asks for a wake.
  const bool wake = !waiting_;
  waiting_ = true;
  return wake;
}

// Runs of changed rows, each as wide as its rows' changes; past kMaxAreas runs, the one
// rectangle around them all.
void PublishedFrame::CollectAreas(std::vector<RECT>& areas) const {
  areas.clear();
  const int rows = static_cast<int>(rowSpans_.size());
  for (int y = std::max(changed_.top, 0); y < std::min(changed_.bottom, rows); ++y) {
    const RowSpan& span = rowSpans_[static_cast<std::size_t>(y)];
    if (span.left >= span.right) continue;
    // An unchanged row breaks the run: changed rows 4, 5 and 8 give rows 4 to 6 and 8 to 9, ends
    // excluded.
    const bool joins = !areas.empty() && areas.back().bottom == y;
    if (joins) {
      RECT& run = areas.back();
      run.left = std::min(run.left, span.left);
      run.right = std::max(run.right, span.right);
      run.bottom = y + 1;
    } else if (areas.size() == kMaxAreas) {
      areas.assign(1, changed_);
      return;
    } else {
      areas.push_back(RECT{span.left, y, span.right, y + 1});
    }
  }
}

bool PublishedFrame::Take(const std::function<void(const FrameChange&)>& use) {
  std::lock_guard lock(mutex_);
  if (!waiting_) return false;
  FrameChange change;
  change.pixels = pixels_.data();
  change.size = size_;
  change.resized = size_.width != taken_.width || size_.height != taken_.height;
  change.changed = change.resized ? RECT{0, 0, size_.width, size_.height} : changed_;
  if (change.resized) {
    areas_.assign(1, change.changed);
  } else {
    CollectAreas(areas_);
  }
  change.areas = areas_;
  taken_ = size_;
  waiting_ = false;
  // The lock is still held, so Put cannot alter the pixels during the call, and the callback must
  // not call Put or Take on this frame, which would lock the mutex twice.
  use(change);
  return true;
}

}  // namespace bl::cli
