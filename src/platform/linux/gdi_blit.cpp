// Block copies: BitBlt, the colour-keyed TransparentBlt, and DrawIcon.
#include <algorithm>
#include <cstring>

#include "platform/draw_trace.h"
#include "platform/gdi.h"
#include "platform/linux/gdi_internal.h"

namespace bl {
namespace {

// A block of w × h pixels at (dx, dy) in the destination and (sx, sy) in the source, clipped
// to both bitmaps. Empty when nothing of it lies inside both.
struct CopyBlock {
  // Coordinates are 64-bit so that negating or adding 32-bit positions while clipping cannot
  // overflow.
  long long dx, dy, sx, sy, w, h;
};

// Both origins move together, so the pixel pairing survives the clipping. With dx = -5, sx = 2 and
// w = 20, the shift is 5, giving dx = 0, sx = 7 and w = 15 before the right edge is applied.
CopyBlock ClipBlock(long long dx, long long dy, long long sx, long long sy, long long w, long long h,
                    const Bitmap& dst, const Bitmap& src) {
  // Left and top edges: move all three origins by the larger shortfall.
  const long long shiftX = std::max({0LL, -dx, -sx});
  const long long shiftY = std::max({0LL, -dy, -sy});
  dx += shiftX;
  sx += shiftX;
  w -= shiftX;
  dy += shiftY;
  sy += shiftY;
  h -= shiftY;
  // Right and bottom edges.
  w = std::min({w, dst.Width() - dx, src.Width() - sx});
  h = std::min({h, dst.Height() - dy, src.Height() - sy});
  // A block wholly outside a bitmap ends with a negative extent. Raising it to zero lets callers
  // loop over it or test for zero.
  return CopyBlock{dx, dy, sx, sy, std::max(0LL, w), std::max(0LL, h)};
}

// Logs the rectangles as requested, before clipping; key is null for a plain copy.
void TraceBlit(DeviceContext& dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
               const COLORREF* key) {
  DrawTrace* trace = dst.Trace();
  if (trace == nullptr) return;
  TraceRecord record("blit");
  record.Rect("rect", RECT{x, y, x + w, y + h});
  record.Rect("src", RECT{sx, sy, sx + sw, sy + sh});
  if (key != nullptr) record.Color("key", *key);
  trace->Append(record);
}

// A copy of a bitmap's pixels, for copies whose source and destination are one bitmap.
HBITMAP Duplicate(const Bitmap& bitmap) {
  // Same size and order as the original, so the flat copy below puts each byte at its old
  // position.
  auto copy = std::make_shared<Bitmap>(bitmap.Width(), bitmap.Height(), bitmap.Order(), false);
  std::copy(bitmap.Bits().begin(), bitmap.Bits().end(), copy->Bits().begin());
  return copy;
}

// The caller must pass distinct bitmaps, since memcpy forbids overlap, and non-zero w and h, since
// the stretched path divides by them.
bool KeyedCopy(Bitmap& dst, long long x, long long y, long long w, long long h, const Bitmap& src,
               long long sx, long long sy, long long sw, long long sh, COLORREF key) {
  // Pixels are three bytes in blue, green, red order, so the key is split once to match.
  const std::uint8_t kb = static_cast<std::uint8_t>(GetBValue(key));
  const std::uint8_t kg = static_cast<std::uint8_t>(GetGValue(key));
  const std::uint8_t kr = static_cast<std::uint8_t>(GetRValue(key));
  if (sw == w && sh == h) {
    // Unstretched: clip once, then compare and copy row by row.
    const CopyBlock block = ClipBlock(x, y, sx, sy, w, h, dst, src);
    for (long long j = 0; j < block.h; ++j) {
      const std::uint8_t* s = src.Row(static_cast<int>(block.sy + j)) + block.sx * 3;
      std::uint8_t* d = dst.Row(static_cast<int>(block.dy + j)) + block.dx * 3;
      // Runs of unkeyed pixels are copied whole.
      auto keyed = [&](long long i) { return s[i * 3] == kb && s[i * 3 + 1] == kg && s[i * 3 + 2] == kr; };
      long long i = 0;
      while (i < block.w) {
        if (keyed(i)) {
          ++i;
          continue;
        }
        // For pixels K A B K C, with K the key, the runs copied are 1 to 2 and then 4.
        const long long start = i;
        while (i < block.w && !keyed(i)) ++i;
        std::memcpy(d + start * 3, s + start * 3, static_cast<std::size_t>(i - start) * 3);
      }
    }
    return true;
  }
  // Offsets that land inside the destination. With x = -3, w = 10 and a destination 5 wide, i runs
  // from 3 to 7 and fills columns 0 to 4.
  const long long i0 = std::max(0LL, -x);
  const long long i1 = std::min<long long>(w, dst.Width() - x);
  const long long j0 = std::max(0LL, -y);
  const long long j1 = std::min<long long>(h, dst.Height() - y);
  for (long long j = j0; j < j1; ++j) {
    // Nearest-pixel scaling, rounding down: 2 source rows over 4 give 0, 0, 1, 1. As j counts from
    // the unclipped top, clipping does not shift the picture.
    const long long srcY = sy + (j * sh) / h;
    // The source is not clipped beforehand here; positions outside it leave the destination
    // unchanged.
    if (srcY < 0 || srcY >= src.Height()) continue;
    const std::uint8_t* srcRow = src.Row(static_cast<int>(srcY));
    std::uint8_t* dstRow = dst.Row(static_cast<int>(y + j));
    for (long long i = i0; i < i1; ++i) {
      const long long srcX = sx + (i * sw) / w;
      if (srcX < 0 || srcX >= src.Width()) continue;
      const std::uint8_t* s = srcRow + srcX * 3;
      if (s[0] == kb && s[1] == kg && s[2] == kr) continue;
      std::uint8_t* d = dstRow + (x + i) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return true;
}

}  // namespace

// Raster operations other than SRCCOPY fail before anything is traced or drawn, while a block
// clipped to nothing still succeeds.
bool BitBlt(DeviceContext& dst, int x, int y, int w, int h, const DeviceContext& src, int sx,
            int sy, std::uint32_t rop) {
  if (rop != SRCCOPY) return false;
  TraceBlit(dst, x, y, w, h, sx, sy, w, h, nullptr);
  Bitmap& d = dst.Surface();
  const Bitmap& s = src.Surface();
  const CopyBlock block = ClipBlock(x, y, sx, sy, w, h, d, s);
  if (block.w == 0 || block.h == 0) return true;
  const std::size_t bytes = static_cast<std::size_t>(block.w) * 3;
  // One bitmap may be both source and destination: walk rows away from the overlap.
  const bool upwards = &d == &s && block.dy > block.sy;
  for (long long n = 0; n < block.h; ++n) {
    // Moving rows 0 to 2 down by one must start with row 2, or row 1 would be overwritten before
    // it is read.
    const long long j = upwards ? block.h - 1 - n : n;
    // Sideways moves within one bitmap can overlap inside a row, which memmove allows.
    std::memmove(d.Row(static_cast<int>(block.dy + j)) + block.dx * 3,
                 s.Row(static_cast<int>(block.sy + j)) + block.sx * 3, bytes);
  }
  return true;
}

bool TransparentBlt(DeviceContext& dst, int x, int y, int w, int h, const Bitmap& src, int sx,
                    int sy, int sw, int sh, COLORREF key) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return false;
  // Drops the top byte, which is not part of the colour, so the trace shows the bare key.
  key &= 0xFFFFFF;
  TraceBlit(dst, x, y, w, h, sx, sy, sw, sh, &key);
  Bitmap& d = dst.Surface();
  if (&d == &src) {
    // The local handle keeps the duplicate alive until the copy returns.
    HBITMAP copy = Duplicate(src);
    return KeyedCopy(d, x, y, w, h, *copy, sx, sy, sw, sh, key);
  }
  return KeyedCopy(d, x, y, w, h, src, sx, sy, sw, sh, key);
}

bool TransparentBlt(DeviceContext& dst, int x, int y, int w, int h, const DeviceContext& src,
                    int sx, int sy, int sw, int sh, COLORREF key) {
  return TransparentBlt(dst, x, y, w, h, src.Surface(), sx, sy, sw, sh, key);
}

bool DrawIcon(DeviceContext& dc, int x, int y, const HICON& icon) {
  if (!icon || !icon->color || !icon->mask) return false;
  const Bitmap& color = *icon->color;
  const Bitmap& mask = *icon->mask;
  // Equal sizes let one clipped block serve both the colour and mask bitmaps.
  if (mask.Width() != color.Width() || mask.Height() != color.Height()) return false;
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("icon");
    record.Int("x", x).Int("y", y).Int("w", color.Width()).Int("h", color.Height());
    trace->Append(record);
  }
  Bitmap& d = dc.Surface();
  const CopyBlock block = ClipBlock(x, y, 0, 0, color.Width(), color.Height(), d, color);
  for (long long j = 0; j < block.h; ++j) {
    std::uint8_t* out = d.Row(static_cast<int>(block.dy + j)) + block.dx * 3;
    const std::uint8_t* c = color.Row(static_cast<int>(block.sy + j)) + block.sx * 3;
    const std::uint8_t* m = mask.Row(static_cast<int>(block.sy + j)) + block.sx * 3;
    // Mask 0xFF with colour 0 keeps the destination, mask 0 replaces it with the colour, and 0xFF
    // with 0xFF inverts it: 0x5A becomes 0xA5.
    for (long long k = 0; k < block.w * 3; ++k) out[k] = static_cast<std::uint8_t>((out[k] & m[k]) ^ c[k]);
  }
  return true;
}

}  // namespace bl
