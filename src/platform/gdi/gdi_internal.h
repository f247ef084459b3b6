// Helpers shared by the GDI implementation files: clipping, span fills and trace fields.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/draw_trace.h"
#include "platform/gdi.h"

namespace bl::gdi_detail {

inline RECT Bounds(const Bitmap& bitmap) { return RECT{0, 0, bitmap.Width(), bitmap.Height()}; }

inline RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

inline bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

inline void StorePixel(std::uint8_t* p, COLORREF color) {
  p[0] = static_cast<std::uint8_t>(GetBValue(color));
  p[1] = static_cast<std::uint8_t>(GetGValue(color));
  p[2] = static_cast<std::uint8_t>(GetRValue(color));
}

// Fills x0 .. x1 - 1 of row y; the caller has clipped the span to the bitmap. A grey is one
// byte repeated; a colour is laid down 16 pixels at a time from a pattern of them (whole rows
// of a panel are filled so), the rest pixel by pixel.
inline void FillSpan(Bitmap& bitmap, int y, int x0, int x1, COLORREF color) {
  if (x0 >= x1) return;
  std::uint8_t* p = bitmap.Row(y) + static_cast<std::size_t>(x0) * 3;
  auto count = static_cast<std::size_t>(x1 - x0);
  const std::uint8_t b = static_cast<std::uint8_t>(GetBValue(color));
  const std::uint8_t g = static_cast<std::uint8_t>(GetGValue(color));
  const std::uint8_t r = static_cast<std::uint8_t>(GetRValue(color));
  if (b == g && g == r) {
    std::memset(p, b, count * 3);
    return;
  }
  constexpr std::size_t kPatternPixels = 16;
  if (count >= kPatternPixels) {
    std::array<std::uint8_t, kPatternPixels * 3> pattern;
    for (std::size_t i = 0; i < pattern.size(); i += 3) {
      pattern[i] = b;
      pattern[i + 1] = g;
      pattern[i + 2] = r;
    }
    for (; count >= kPatternPixels; count -= kPatternPixels, p += pattern.size()) {
      std::memcpy(p, pattern.data(), pattern.size());
    }
  }
  for (; count > 0; --count, p += 3) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
}

// Fills a rectangle after clipping it to clip (which lies inside the bitmap).
inline void FillClipped(Bitmap& bitmap, const RECT& rect, const RECT& clip, COLORREF color) {
  const RECT r = Intersect(rect, clip);
  if (IsEmpty(r)) return;
  for (int y = r.top; y < r.bottom; ++y) FillSpan(bitmap, y, r.left, r.right, color);
}

// Fills a span given in 64-bit coordinates, clipped to the bitmap.
inline void FillSpanClipped(Bitmap& bitmap, long long y, long long x0, long long x1, COLORREF color) {
  if (y < 0 || y >= bitmap.Height()) return;
  x0 = std::max<long long>(x0, 0);
  x1 = std::min<long long>(x1, bitmap.Width());
  if (x0 < x1) FillSpan(bitmap, static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), color);
}

// A pen or brush colour for the trace, or null when it draws nothing.
inline void TracePen(TraceRecord& record, const Pen& pen) {
  if (pen.IsNull()) {
    record.Null("pen");
  } else {
    record.Color("pen", pen.Color());
  }
  record.Int("penWidth", pen.IsNull() ? 0 : pen.Width());
}

inline void TraceBrush(TraceRecord& record, std::string_view key, const Brush* brush) {
  if (brush == nullptr || brush->IsNull()) {
    record.Null(key);
  } else {
    record.Color(key, brush->Color());
  }
}

}  // namespace bl::gdi_detail
