// Filled and outlined shapes: FillRect, Rectangle, RoundRect, Polygon, lines and pixels.
//
// Each primitive opens the same way: record the call in the trace, work out the shape in
// 64-bit coordinates, intersect with the bitmap, return early when nothing is visible, draw.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/draw_trace.h"
#include "platform/gdi.h"
#include "platform/gdi/gdi_internal.h"

namespace bl {

using gdi_detail::Bounds;
using gdi_detail::FillSpanClipped;

namespace {

// Wider pens only thicken the outline further; beyond this the result cannot change on any
// surface this system draws.
constexpr long long kMaxPenWidth = 4096;

// A rounded rectangle (or a plain one, with no corner ellipse) over the inclusive pixel box
// L..R × T..B. The corner ellipse of ew × eh pixels passes through the centres of the corner
// box's outer pixels (radius (ew − 1) / 2); a pixel belongs to the shape when its centre lies
// inside that ellipse grown by a quarter pixel, which settles the half-pixel ties the
// platform's own rasteriser settles and gives the familiar small corners: 4 × 4 drops the
// corner pixel, 6 × 6 the corner pixel and its two neighbours.
class RoundedShape {
 public:
  RoundedShape(long long left, long long top, long long right, long long bottom, long long ew, long long eh)
      : L_(left), T_(top), R_(right), B_(bottom) {
    if (Empty()) return;
    ew = std::clamp<long long>(ew, 0, R_ - L_ + 1);
    eh = std::clamp<long long>(eh, 0, B_ - T_ + 1);
    rounded_ = ew >= 2 && eh >= 2;
    if (!rounded_) return;
    // Coordinates come from ints plus an origin, far inside the range a double holds exactly.
    const double halfWidth = static_cast<double>(ew - 1) / 2.0;
    const double halfHeight = static_cast<double>(eh - 1) / 2.0;
    a_ = halfWidth + 0.25;
    b_ = halfHeight + 0.25;
    cxL_ = static_cast<double>(L_) + halfWidth;
    cxR_ = static_cast<double>(R_) - halfWidth;
    cyT_ = static_cast<double>(T_) + halfHeight;
    cyB_ = static_cast<double>(B_) - halfHeight;
    topCornerEnd_ = static_cast<long long>(std::ceil(cyT_));     // rows T .. this - 1 are cut
    bottomCornerStart_ = static_cast<long long>(std::floor(cyB_)) + 1;  // rows this .. B are cut
  }

  bool Empty() const { return L_ > R_ || T_ > B_; }
  long long Top() const { return T_; }
  long long Bottom() const { return B_; }

  // The inclusive span of row y; false when the row is outside the shape.
  bool Span(long long y, long long& xl, long long& xr) const {
    if (y < T_ || y > B_) return false;
    xl = L_;
    xr = R_;
    if (!rounded_) return true;
    const double row = static_cast<double>(y);
    double dy = 0;
    if (row < cyT_) dy = cyT_ - row;
    else if (row > cyB_) dy = row - cyB_;
    if (dy == 0) return true;
    const double t = dy / b_;
    const double dx = a_ * std::sqrt(std::max(0.0, 1.0 - t * t));
    xl = std::max(L_, static_cast<long long>(std::ceil(cxL_ - dx - 1e-9)));
    xr = std::min(R_, static_cast<long long>(std::floor(cxR_ + dx + 1e-9)));
    return xl <= xr;
  }

  // The inclusive span of row y left after eroding the shape by a pen of width p (a pixel
  // stays when every pixel within p steps, counted along rows and columns, is in the shape).
  bool InteriorSpan(long long y, long long p, long long& il, long long& ir) const {
    if (y - p < T_ || y + p > B_) return false;
    il = L_ + p;
    ir = R_ - p;
    if (!rounded_) return il <= ir;
    // Full rows narrow the result no further than row y's own bound; only the cut rows do.
    bool missing = false;
    auto consider = [&](long long row) {
      const long long reach = p - std::llabs(row - y);
      long long xl = 0;
      long long xr = 0;
      if (!Span(row, xl, xr)) {
        missing = true;
        return;
      }
      il = std::max(il, xl + reach);
      ir = std::min(ir, xr - reach);
    };
    for (long long row = std::max(y - p, T_); row <= std::min(y + p, topCornerEnd_ - 1); ++row) consider(row);
    for (long long row = std::max(y - p, bottomCornerStart_); row <= std::min(y + p, B_); ++row) consider(row);
    return !missing && il <= ir;
  }

 private:
  long long L_, T_, R_, B_;
  bool rounded_ = false;
  double a_ = 0, b_ = 0, cxL_ = 0, cxR_ = 0, cyT_ = 0, cyB_ = 0;
  long long topCornerEnd_ = 0, bottomCornerStart_ = 0;
};

// Fills the shape's interior with the brush and its outline with the pen, row by row over the
// rows the bitmap shows.
void DrawShape(Bitmap& bitmap, const RoundedShape& shape, const Pen& pen, const Brush& brush) {
  if (shape.Empty()) return;
  const long long y0 = std::max<long long>(shape.Top(), 0);
  const long long y1 = std::min<long long>(shape.Bottom(), bitmap.Height() - 1);
  const bool outline = !pen.IsNull();
  const long long p = std::min<long long>(pen.Width(), kMaxPenWidth);
  for (long long y = y0; y <= y1; ++y) {
    long long xl = 0;
    long long xr = 0;
    if (!shape.Span(y, xl, xr)) continue;
    if (!outline) {
      if (!brush.IsNull()) FillSpanClipped(bitmap, y, xl, xr + 1, brush.Color());
      continue;
    }
    long long il = 0;
    long long ir = 0;
    if (shape.InteriorSpan(y, p, il, ir)) {
      if (!brush.IsNull()) FillSpanClipped(bitmap, y, il, ir + 1, brush.Color());
      FillSpanClipped(bitmap, y, xl, il, pen.Color());
      FillSpanClipped(bitmap, y, ir + 1, xr + 1, pen.Color());
    } else {
      FillSpanClipped(bitmap, y, xl, xr + 1, pen.Color());
    }
  }
}

// Rectangle and RoundRect: normalise, then the null pen's one-pixel-smaller rule.
void DrawBoxShape(DeviceContext& dc, long long left, long long top, long long right, long long bottom,
                  long long ew, long long eh) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const Pen& pen = *dc.SelectedPen();
  const long long shrink = pen.IsNull() ? 1 : 0;
  RoundedShape shape(left, top, right - 1 - shrink, bottom - 1 - shrink, ew, eh);
  DrawShape(dc.Surface(), shape, pen, *dc.SelectedBrush());
}

// Sets the pen's square of pixels centred on (x, y).
void Stamp(Bitmap& bitmap, long long x, long long y, long long width, COLORREF color) {
  if (width <= 1) {
    if (x >= 0 && y >= 0 && x < bitmap.Width() && y < bitmap.Height())
      gdi_detail::StorePixel(bitmap.Row(static_cast<int>(y)) + x * 3, color);
    return;
  }
  const long long x0 = x - (width - 1) / 2;
  const long long y0 = y - (width - 1) / 2;
  for (long long row = std::max<long long>(y0, 0); row < std::min<long long>(y0 + width, bitmap.Height()); ++row)
    FillSpanClipped(bitmap, row, x0, x0 + width, color);
}

// The Bresenham line from (x0, y0) towards (x1, y1) without its end pixel. Pixel i along the
// major axis sits at the minor offset i × minor / major rounded to nearest (halves away from
// the start), so only the steps that can reach the bitmap are walked.
void DrawLine(Bitmap& bitmap, long long x0, long long y0, long long x1, long long y1, const Pen& pen) {
  if (pen.IsNull()) return;
  const long long width = std::min<long long>(pen.Width(), kMaxPenWidth);
  const long long dx = x1 - x0;
  const long long dy = y1 - y0;
  const long long adx = std::llabs(dx);
  const long long ady = std::llabs(dy);
  const int sx = dx < 0 ? -1 : 1;
  const int sy = dy < 0 ? -1 : 1;
  const bool xMajor = adx >= ady;
  const long long major = xMajor ? adx : ady;
  const long long minor = xMajor ? ady : adx;
  if (major == 0) return;

  // The steps whose major coordinate can touch the bitmap, pen width included.
  const long long pad = width;
  const long long start = xMajor ? x0 : y0;
  const long long step = xMajor ? sx : sy;
  const long long limit = xMajor ? bitmap.Width() : bitmap.Height();
  long long first = 0;
  long long last = major - 1;
  if (step > 0) {
    first = std::max(first, -pad - start);
    last = std::min(last, limit + pad - start);
  } else {
    first = std::max(first, start - limit - pad);
    last = std::min(last, start + pad);
  }
  for (long long i = first; i <= last; ++i) {
    // Coordinates are 32-bit, so i × minor needs more than 64 bits in the worst case.
    const long long offset = static_cast<long long>(
        (static_cast<__int128>(2) * i * minor + major) / (static_cast<__int128>(2) * major));
    const long long x = xMajor ? x0 + sx * i : x0 + sx * offset;
    const long long y = xMajor ? y0 + sy * offset : y0 + sy * i;
    Stamp(bitmap, x, y, width, pen.Color());
  }
}

std::string PointsJson(std::span<const POINT> points) {
  std::string json = "[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) json += ',';
    json += '[' + std::to_string(points[i].x) + ',' + std::to_string(points[i].y) + ']';
  }
  return json + "]";
}

// Fills the polygon's pixels whose centres lie inside it by the fill mode. Pixel centres sit
// on whole coordinates, as the line rasteriser's do; a centre on a left or top edge is
// inside, one on a right or bottom edge outside, so a square (0, 0)-(10, 10) fills 0 .. 9
// and its outline's right and bottom sides fall on column and row 10.
void FillPolygon(Bitmap& bitmap, std::span<const POINT> points, int fillMode, COLORREF color) {
  long long minY = points[0].y;
  long long maxY = points[0].y;
  for (const POINT& p : points) {
    minY = std::min<long long>(minY, p.y);
    maxY = std::max<long long>(maxY, p.y);
  }
  const long long y0 = std::max<long long>(minY, 0);
  const long long y1 = std::min<long long>(maxY, bitmap.Height());
  struct Crossing {
    double x;
    int direction;
  };
  std::vector<Crossing> crossings;
  for (long long y = y0; y < y1; ++y) {
    const double yc = static_cast<double>(y);
    crossings.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const POINT& a = points[i];
      const POINT& b = points[(i + 1) % points.size()];
      if (a.y == b.y) continue;
      const double ya = a.y;
      const double yb = b.y;
      if (yc < std::min(ya, yb) || yc >= std::max(ya, yb)) continue;
      const double x = a.x + (yc - ya) * (static_cast<double>(b.x) - a.x) / (yb - ya);
      crossings.push_back({x, b.y > a.y ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].direction;
      const bool inside = fillMode == WINDING ? winding != 0 : (i % 2) == 0;
      if (!inside) continue;
      const long long xa = static_cast<long long>(std::ceil(crossings[i].x));
      const long long xb = static_cast<long long>(std::ceil(crossings[i + 1].x));
      FillSpanClipped(bitmap, y, xa, xb, color);
    }
  }
}

}  // namespace

bool FillRect(DeviceContext& dc, const RECT& rect, const HBRUSH& brush) {
  if (!brush) return false;
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("fill");
    record.Rect("rect", rect);
    gdi_detail::TraceBrush(record, "color", brush.get());
    trace->Append(record);
  }
  if (brush->IsNull()) return true;
  Bitmap& bitmap = dc.Surface();
  gdi_detail::FillClipped(bitmap, rect, Bounds(bitmap), brush->Color());
  return true;
}

bool Rectangle(DeviceContext& dc, int left, int top, int right, int bottom) {
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("rect");
    record.Rect("rect", RECT{left, top, right, bottom});
    gdi_detail::TracePen(record, *dc.SelectedPen());
    gdi_detail::TraceBrush(record, "brush", dc.SelectedBrush().get());
    trace->Append(record);
  }
  DrawBoxShape(dc, left, top, right, bottom, 0, 0);
  return true;
}

bool RoundRect(DeviceContext& dc, int left, int top, int right, int bottom, int width, int height) {
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("roundrect");
    record.Rect("rect", RECT{left, top, right, bottom});
    record.Ints("ellipse", {width, height});
    gdi_detail::TracePen(record, *dc.SelectedPen());
    gdi_detail::TraceBrush(record, "brush", dc.SelectedBrush().get());
    trace->Append(record);
  }
  DrawBoxShape(dc, left, top, right, bottom, std::llabs(width), std::llabs(height));
  return true;
}

bool Polygon(DeviceContext& dc, std::span<const POINT> points) {
  if (points.size() < 2) return false;
  const Pen& pen = *dc.SelectedPen();
  const Brush& brush = *dc.SelectedBrush();
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("polygon");
    record.Raw("points", PointsJson(points));
    gdi_detail::TracePen(record, pen);
    gdi_detail::TraceBrush(record, "brush", &brush);
    trace->Append(record);
  }
  Bitmap& bitmap = dc.Surface();
  if (!brush.IsNull()) FillPolygon(bitmap, points, dc.polyFillMode, brush.Color());
  // The outline is closed: each edge stops short of its end, which the next edge starts on.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const POINT& a = points[i];
    const POINT& b = points[(i + 1) % points.size()];
    DrawLine(bitmap, a.x, a.y, b.x, b.y, pen);
  }
  return true;
}

bool MoveToEx(DeviceContext& dc, int x, int y, POINT* previous) {
  if (previous != nullptr) *previous = dc.position;
  dc.position = POINT{x, y};
  return true;
}

bool LineTo(DeviceContext& dc, int x, int y) {
  const POINT from = dc.position;
  const Pen& pen = *dc.SelectedPen();
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("line");
    record.Ints("from", {from.x, from.y});
    record.Ints("to", {x, y});
    if (pen.IsNull()) {
      record.Null("color");
    } else {
      record.Color("color", pen.Color());
    }
    record.Int("width", pen.IsNull() ? 0 : pen.Width());
    trace->Append(record);
  }
  DrawLine(dc.Surface(), from.x, from.y, x, y, pen);
  dc.position = POINT{x, y};
  return true;
}

COLORREF SetPixel(DeviceContext& dc, int x, int y, COLORREF color) {
  color &= 0xFFFFFF;
  if (DrawTrace* trace = dc.Trace()) {
    TraceRecord record("pixel");
    record.Int("x", x).Int("y", y).Color("color", color);
    trace->Append(record);
  }
  Bitmap& bitmap = dc.Surface();
  if (!bitmap.Contains(x, y)) return CLR_INVALID;
  bitmap.SetPixel(x, y, color);
  return color;
}

COLORREF GetPixel(const DeviceContext& dc, int x, int y) { return dc.Surface().Pixel(x, y); }

}  // namespace bl
