// Block copies: BitBlt, the colour-keyed TransparentBlt, and DrawIcon.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/changed_bytes.h"
#include "platform/draw_trace.h"
#include "platform/gdi.h"
#include "platform/gdi/gdi_internal.h"

namespace bl {
namespace {

// A block of w × h pixels at (dx, dy) in the destination and (sx, sy) in the source, clipped
// to both bitmaps. Empty when nothing of it lies inside both.
struct CopyBlock {
  long long dx, dy, sx, sy, w, h;
};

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
  return CopyBlock{dx, dy, sx, sy, std::max(0LL, w), std::max(0LL, h)};
}

void TraceBlit(DeviceContext& dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
               const COLORREF* key) {
  DrawTrace* trace = dst.Trace();
  if (trace == nullptr) return;
  TraceRecord record("blit");
  // Edges as exact sums: coordinates near the 32-bit limits must not overflow here.
  record.Ints("rect", {x, y, static_cast<long long>(x) + w, static_cast<long long>(y) + h});
  record.Ints("src", {sx, sy, static_cast<long long>(sx) + sw, static_cast<long long>(sy) + sh});
  if (key != nullptr) record.Color("key", *key);
  trace->Append(record);
}

// A copy of a bitmap's pixels, for copies whose source and destination are one bitmap.
HBITMAP Duplicate(const Bitmap& bitmap) {
  auto copy = std::make_shared<Bitmap>(bitmap.Width(), bitmap.Height(), bitmap.Order(), false);
  std::copy(bitmap.Bits().begin(), bitmap.Bits().end(), copy->Bits().begin());
  return copy;
}

static_assert(std::endian::native == std::endian::little, "pixel groups are read as little-endian words");

// The colour key as the three bytes a pixel holds (blue, green, red), and as the 24-bit
// little-endian value those bytes make.
struct PixelKey {
  std::uint8_t b, g, r;
  std::uint32_t Value() const { return b | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(r) << 16; }
};

// One source pixel onto one destination pixel unless it is the key. Written without a branch:
// key pixels and others are mixed in every row of a needle or an icon, so a branch would guess
// wrong at every edge.
inline void CopyUnlessKey(std::uint8_t* d, const std::uint8_t* s, PixelKey key) {
  const bool keyed = (s[0] == key.b) & (s[1] == key.g) & (s[2] == key.r);
  d[0] = keyed ? d[0] : s[0];
  d[1] = keyed ? d[1] : s[1];
  d[2] = keyed ? d[2] : s[2];
}

// Four pixels (12 bytes) as one 64-bit and one 32-bit word, so that a group is compared and
// merged with a few word operations.
struct PixelGroup {
  std::uint64_t low;   // pixels 0 and 1, the first two bytes of pixel 2
  std::uint32_t high;  // the last byte of pixel 2, pixel 3
};

inline PixelGroup LoadGroup(const std::uint8_t* p) {
  PixelGroup group;
  std::memcpy(&group.low, p, sizeof group.low);
  std::memcpy(&group.high, p + sizeof group.low, sizeof group.high);
  return group;
}

inline void StoreGroup(std::uint8_t* p, const PixelGroup& group) {
  std::memcpy(p, &group.low, sizeof group.low);
  std::memcpy(p + sizeof group.low, &group.high, sizeof group.high);
}

// Four key pixels.
PixelGroup KeyGroup(std::uint32_t key) {
  const std::uint64_t k = key;
  return PixelGroup{k | k << 24 | k << 48, static_cast<std::uint32_t>(k >> 16 | k << 8)};
}

// The four pixels of a group as 24-bit values.
struct GroupPixels {
  std::uint32_t p0, p1, p2, p3;
};

inline GroupPixels PixelsOf(const PixelGroup& group) {
  return GroupPixels{static_cast<std::uint32_t>(group.low & 0xFFFFFF),
                     static_cast<std::uint32_t>(group.low >> 24 & 0xFFFFFF),
                     static_cast<std::uint32_t>((group.low >> 48 | static_cast<std::uint64_t>(group.high) << 16) & 0xFFFFFF),
                     group.high >> 8};
}

// All ones in the bytes of the group's pixels that equal the key, zeros elsewhere.
inline PixelGroup KeyedBytes(const GroupPixels& pixels, std::uint32_t key) {
  const std::uint64_t k0 = 0 - static_cast<std::uint64_t>(pixels.p0 == key);
  const std::uint64_t k1 = 0 - static_cast<std::uint64_t>(pixels.p1 == key);
  const std::uint64_t k2 = 0 - static_cast<std::uint64_t>(pixels.p2 == key);
  const std::uint32_t k3 = 0 - static_cast<std::uint32_t>(pixels.p3 == key);
  return PixelGroup{(k0 & 0x0000000000FFFFFF) | (k1 & 0x0000FFFFFF000000) | (k2 & 0xFFFF000000000000),
                    (static_cast<std::uint32_t>(k2) & 0x000000FF) | (k3 & 0xFFFFFF00)};
}

// One row of n pixels: every source pixel that is not the key is copied. Four pixels at a
// time: a group of four key pixels (the common case around a needle or an icon) is passed over
// with one comparison, a group without one is copied whole, and only a mixed group is merged
// through its key mask.
void KeyedRow(std::uint8_t* d, const std::uint8_t* s, long long n, PixelKey key, const PixelGroup& keyGroup) {
  const std::uint32_t value = key.Value();
  long long i = 0;
  for (; i + 4 <= n; i += 4, s += 12, d += 12) {
    const PixelGroup from = LoadGroup(s);
    if (((from.low ^ keyGroup.low) | (from.high ^ keyGroup.high)) == 0) continue;
    const GroupPixels pixels = PixelsOf(from);
    if ((pixels.p0 != value) & (pixels.p1 != value) & (pixels.p2 != value) & (pixels.p3 != value)) {
      StoreGroup(d, from);
      continue;
    }
    const PixelGroup keyed = KeyedBytes(pixels, value);
    const PixelGroup to = LoadGroup(d);
    StoreGroup(d, PixelGroup{(to.low & keyed.low) | (from.low & ~keyed.low),
                             (to.high & keyed.high) | (from.high & ~keyed.high)});
  }
  for (; i < n; ++i, s += 3, d += 3) CopyUnlessKey(d, s, key);
}

// The unstretched keyed copy: clipped once, then row by row.
void KeyedCopyUnstretched(Bitmap& dst, const CopyBlock& block, const Bitmap& src, PixelKey key) {
  const PixelGroup keyGroup = KeyGroup(key.Value());
  for (long long j = 0; j < block.h; ++j) {
    KeyedRow(dst.Row(static_cast<int>(block.dy + j)) + block.dx * 3,
             src.Row(static_cast<int>(block.sy + j)) + block.sx * 3, block.w, key, keyGroup);
  }
}

// The stretched keyed copy: destination pixel (x + i, y + j) takes source pixel
// (sx + i × sw / w, sy + j × sh / h). The source column of every destination column is worked
// out once per call; columns and rows whose source lies outside the source bitmap are skipped.
void KeyedCopyStretched(Bitmap& dst, long long x, long long y, long long w, long long h, const Bitmap& src,
                        long long sx, long long sy, long long sw, long long sh, PixelKey key) {
  const long long i0 = std::max(0LL, -x);
  const long long i1 = std::min<long long>(w, dst.Width() - x);
  const long long j0 = std::max(0LL, -y);
  const long long j1 = std::min<long long>(h, dst.Height() - y);
  if (i0 >= i1 || j0 >= j1) return;
  std::vector<long long> sourceColumns;  // byte offset of the source pixel, or -1
  sourceColumns.reserve(static_cast<std::size_t>(i1 - i0));
  for (long long i = i0; i < i1; ++i) {
    const long long srcX = sx + (i * sw) / w;
    sourceColumns.push_back(srcX < 0 || srcX >= src.Width() ? -1 : srcX * 3);
  }
  for (long long j = j0; j < j1; ++j) {
    const long long srcY = sy + (j * sh) / h;
    if (srcY < 0 || srcY >= src.Height()) continue;
    const std::uint8_t* srcRow = src.Row(static_cast<int>(srcY));
    std::uint8_t* d = dst.Row(static_cast<int>(y + j)) + (x + i0) * 3;
    for (const long long column : sourceColumns) {
      if (column >= 0) CopyUnlessKey(d, srcRow + column, key);
      d += 3;
    }
  }
}

bool KeyedCopy(Bitmap& dst, long long x, long long y, long long w, long long h, const Bitmap& src,
               long long sx, long long sy, long long sw, long long sh, COLORREF color) {
  const PixelKey key{static_cast<std::uint8_t>(GetBValue(color)), static_cast<std::uint8_t>(GetGValue(color)),
                     static_cast<std::uint8_t>(GetRValue(color))};
  if (sw == w && sh == h) {
    KeyedCopyUnstretched(dst, ClipBlock(x, y, sx, sy, w, h, dst, src), src, key);
  } else {
    KeyedCopyStretched(dst, x, y, w, h, src, sx, sy, sw, sh, key);
  }
  return true;
}

// A copy onto a window's surface from another bitmap: each row is copied only from its first
// changed byte to its last, and the runs of rows that changed go to the window's record, so
// that whoever shows the window looks only there. The pixels come out as a plain copy's.
void CopyRecordingChanges(Bitmap& d, int x, int y, int w, int h, const Bitmap& s, int sx, int sy,
                          SurfaceDamage& damage) {
  const CopyBlock block = ClipBlock(x, y, sx, sy, w, h, d, s);
  if (block.w == 0 || block.h == 0) return;
  const std::size_t bytes = static_cast<std::size_t>(block.w) * 3;
  std::vector<RECT> runs;
  for (long long j = 0; j < block.h; ++j) {
    const auto row = static_cast<int>(block.dy + j);
    const ChangedBytes changed =
        CopyChangedBytes(d.Row(row) + block.dx * 3, s.Row(static_cast<int>(block.sy + j)) + block.sx * 3, bytes);
    if (changed.first == changed.last) continue;
    const auto left = static_cast<int>(block.dx + static_cast<long long>(changed.first / 3));
    const auto right = static_cast<int>(block.dx + static_cast<long long>((changed.last + 2) / 3));
    if (!runs.empty() && runs.back().bottom == row) {
      RECT& run = runs.back();
      run = RECT{std::min(run.left, left), run.top, std::max(run.right, right), row + 1};
    } else {
      runs.push_back(RECT{left, row, right, row + 1});
    }
  }
  damage.Add(runs);
}

}  // namespace

bool BitBlt(DeviceContext& dst, int x, int y, int w, int h, const DeviceContext& src, int sx,
            int sy, std::uint32_t rop) {
  if (rop != SRCCOPY) return false;
  TraceBlit(dst, x, y, w, h, sx, sy, w, h, nullptr);
  const Bitmap& s = src.CopyTarget();
  SurfaceDamage* const damage = &dst.CopyTarget() != &s ? dst.Damage() : nullptr;
  if (damage != nullptr) {
    CopyRecordingChanges(dst.CopyTarget(), x, y, w, h, s, sx, sy, *damage);
    return true;
  }
  Bitmap& d = dst.Surface();
  const CopyBlock block = ClipBlock(x, y, sx, sy, w, h, d, s);
  if (block.w == 0 || block.h == 0) return true;
  const std::size_t bytes = static_cast<std::size_t>(block.w) * 3;
  // Whole unpadded rows of two bitmaps whose rows run the same way are one run of memory in
  // each, as a region restored from the background is: one move copies them all (as if
  // through a buffer, so one bitmap may be both).
  if (block.dx == 0 && block.sx == 0 && block.w == d.Width() && block.w == s.Width() &&
      static_cast<std::size_t>(d.RowBytes()) == bytes && static_cast<std::size_t>(s.RowBytes()) == bytes &&
      d.Order() == s.Order()) {
    // The run starts at the top row when rows run top down, else at the bottom one.
    const long long first = d.Order() == RowOrder::TopDown ? 0 : block.h - 1;
    std::memmove(d.Row(static_cast<int>(block.dy + first)), s.Row(static_cast<int>(block.sy + first)),
                 bytes * static_cast<std::size_t>(block.h));
    return true;
  }
  // One bitmap may be both source and destination: walk rows away from the overlap.
  const bool upwards = &d == &s && block.dy > block.sy;
  for (long long n = 0; n < block.h; ++n) {
    const long long j = upwards ? block.h - 1 - n : n;
    std::memmove(d.Row(static_cast<int>(block.dy + j)) + block.dx * 3,
                 s.Row(static_cast<int>(block.sy + j)) + block.sx * 3, bytes);
  }
  return true;
}

bool TransparentBlt(DeviceContext& dst, int x, int y, int w, int h, const Bitmap& src, int sx,
                    int sy, int sw, int sh, COLORREF key) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return false;
  key &= 0xFFFFFF;
  TraceBlit(dst, x, y, w, h, sx, sy, sw, sh, &key);
  Bitmap& d = dst.Surface();
  if (&d == &src) {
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
    for (long long k = 0; k < block.w * 3; ++k) out[k] = static_cast<std::uint8_t>((out[k] & m[k]) ^ c[k]);
  }
  return true;
}

}  // namespace bl
