// GDI objects and device contexts: bitmaps, pens, brushes, fonts, icons, stock objects,
// selection and the context's state.
#include <algorithm>
#include <new>
#include <utility>

#include "platform/draw_trace.h"
#include "platform/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/text.h"

namespace bl {
namespace {

// Bitmaps larger than this are refused, as the platform refuses what it cannot allocate.
constexpr int kMaxBitmapSide = 32768;
// The side limit alone would still let through 32768 × 32768 pixels, about 3 GiB, so the total is
// capped as well: at full width, where a row takes 98304 bytes, at most 2730 rows pass.
constexpr long long kMaxBitmapBytes = 256LL * 1024 * 1024;

// Rows of 24-bit pixels are padded to a multiple of four bytes: a width of 5 needs 120 bits, which
// round up to four 32-bit words, so 16 bytes hold 15 of pixels. A width of 0 gives 0.
int RowBytesFor(int width) { return ((width * 24 + 31) / 32) * 4; }

bool SizeAllowed(int width, int height) {
  // The sides are checked first, which keeps width * 24 in RowBytesFor within an int.
  if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return false;
  // Multiplied in 64 bits, since two sides that each pass the check above can still give a product
  // beyond 32 bits.
  return static_cast<long long>(RowBytesFor(width)) * height <= kMaxBitmapBytes;
}

// A size over the limits and a failed allocation look the same to the caller: both give null. Zero
// sides are allowed and give an empty bitmap.
HBITMAP MakeBitmap(int width, int height, RowOrder order, bool deviceIndependent) {
  if (!SizeAllowed(width, height)) return nullptr;
  try {
    return std::make_shared<Bitmap>(width, height, order, deviceIndependent);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

LOGFONT SystemFontDescription() {
  LOGFONT font;
  // A negative height asks for the height of the characters, a positive one for that of the whole
  // cell.
  font.lfHeight = -12;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  CopyText(font.lfFaceName, L"Liberation Sans");
  return font;
}

}  // namespace

// ---- Bitmap ----------------------------------------------------------------------------

Bitmap::Bitmap(int width, int height, RowOrder order, bool deviceIndependent)
    : GdiObject(GdiObjectType::Bitmap),
      width_(std::max(0, width)),
      height_(std::max(0, height)),
      rowBytes_(RowBytesFor(std::max(0, width))),
      order_(order),
      deviceIndependent_(deviceIndependent),
      bits_(static_cast<std::size_t>(rowBytes_) * static_cast<std::size_t>(height_), 0) {
  // A bitmap without pixels has both sides zero, so that 5 × 0 does not report a width it has no
  // rows for.
  if (width_ == 0 || height_ == 0) {
    width_ = 0;
    height_ = 0;
    bits_.clear();
  }
}

// Pixels lie in memory as blue, green, red, hence the reversed indices. A position outside gives
// CLR_INVALID.
COLORREF Bitmap::Pixel(int x, int y) const {
  if (!Contains(x, y)) return CLR_INVALID;
  const std::uint8_t* p = Row(y) + static_cast<std::size_t>(x) * 3;
  return RGB(p[2], p[1], p[0]);
}

void Bitmap::SetPixel(int x, int y, COLORREF color) {
  if (!Contains(x, y)) return;
  gdi_detail::StorePixel(Row(y) + static_cast<std::size_t>(x) * 3, color);
}

// ---- Surface damage --------------------------------------------------------------------

void LimitAreas(std::vector<RECT>& areas, std::size_t most) {
  // Past this check there is at least one rectangle, even when most is 0, so front() has something
  // to return.
  if (areas.size() <= most) return;
  RECT around = areas.front();
  for (const RECT& r : areas) {
    around = RECT{std::min(around.left, r.left), std::min(around.top, r.top), std::max(around.right, r.right),
                  std::max(around.bottom, r.bottom)};
  }
  // One bounding rectangle replaces the list. It covers every area but may take in unchanged
  // pixels: {0, 0, 2, 2} and {8, 8, 10, 10} become {0, 0, 10, 10}.
  areas.assign(1, around);
}

// Appends under the lock, then merges if the list has grown past kMaxAreas, so the list stays
// bounded however long nobody takes it.
void SurfaceDamage::Add(std::span<const RECT> areas) {
  if (areas.empty()) return;
  std::lock_guard lock(mutex_);
  areas_.insert(areas_.end(), areas.begin(), areas.end());
  LimitAreas(areas_, kMaxAreas);
}

// Hands the recorded areas to the caller and starts a new record. The result must be read with the
// list: true and empty means nothing was recorded, while false always comes with an empty list and
// means the areas cannot be relied on.
bool SurfaceDamage::Take(std::vector<RECT>& areas) {
  std::lock_guard lock(mutex_);
  // Read and reset in one step, as a false stored between a separate load and store would be lost.
  const bool exact = exact_.exchange(true, std::memory_order_relaxed);
  // The caller's old vector becomes the new record, and clearing it keeps its capacity for later
  // additions.
  areas.swap(areas_);
  areas_.clear();
  if (!exact) areas.clear();
  return exact;
}

// ---- Device context --------------------------------------------------------------------

DeviceContext::DeviceContext(FontLibrary* fonts, DeviceContextKind kind, HBITMAP surface)
    : fonts_(fonts),
      kind_(kind),
      bitmap_(surface ? std::move(surface) : std::make_shared<Bitmap>(1, 1, RowOrder::TopDown, false)),
      pen_(GetStockPen(BLACK_PEN)),
      brush_(GetStockBrush(WHITE_BRUSH)),
      font_(GetStockFont(SYSTEM_FONT)) {}

// Returns the bitmap that was selected before, for the caller to put back later. Null means the
// selection was refused: a window context keeps the surface it was created with.
HBITMAP DeviceContext::Select(HBITMAP bitmap) {
  if (!bitmap || kind_ == DeviceContextKind::Window) return nullptr;
  std::swap(bitmap_, bitmap);
  return bitmap;
}

HPEN DeviceContext::Select(HPEN pen) {
  if (!pen) return nullptr;
  std::swap(pen_, pen);
  return pen;
}

HBRUSH DeviceContext::Select(HBRUSH brush) {
  if (!brush) return nullptr;
  std::swap(brush_, brush);
  return brush;
}

HFONT DeviceContext::Select(HFONT font) {
  if (!font) return nullptr;
  std::swap(font_, font);
  // The realisation belongs to the font just replaced. Once that font is dropped a new one
  // may be made at its address, so the address alone cannot tell the two apart.
  realized_.reset();
  // Cleared together with realized_, so the next CurrentRealizedFont realises the new font.
  realizedFor_ = nullptr;
  return font;
}

// Realises the selected font on first use and keeps the result until another font is selected.
// Without a font library the result is null. A realisation that came out null is tried again on
// the next call.
RealizedFont* DeviceContext::CurrentRealizedFont() {
  if (fonts_ == nullptr) return nullptr;
  if (realizedFor_ != font_.get() || !realized_) {
    realized_ = fonts_->Realize(font_->Description());
    realizedFor_ = font_.get();
  }
  return realized_.get();
}

// Only the font library is taken over from dc, not its colours or selected objects. The null
// surface makes the constructor supply a 1 × 1 bitmap, so a real one has to be selected before
// drawing.
std::unique_ptr<DeviceContext> CreateCompatibleDC(const DeviceContext* dc) {
  return std::make_unique<DeviceContext>(dc != nullptr ? dc->Fonts() : nullptr,
                                         DeviceContextKind::Memory, nullptr);
}

std::unique_ptr<DeviceContext> CreateMemoryDC(FontLibrary* fonts) {
  return std::make_unique<DeviceContext>(fonts, DeviceContextKind::Memory, nullptr);
}

std::unique_ptr<DeviceContext> CreateWindowDC(FontLibrary* fonts, HBITMAP backSurface) {
  return std::make_unique<DeviceContext>(fonts, DeviceContextKind::Window, std::move(backSurface));
}

void SetDrawTrace(DeviceContext& dc, DrawTrace* trace) { dc.SetTrace(trace); }

// ---- Creation --------------------------------------------------------------------------

HBITMAP CreateDIBSection(const DeviceContext* /*dc*/, const BITMAPINFO& info, unsigned /*usage*/,
                         std::span<std::uint8_t>* bits) {
  const BITMAPINFOHEADER& h = info.bmiHeader;
  // Emptied before the checks, so a refused call leaves no stale span behind.
  if (bits != nullptr) *bits = {};
  if (h.biBitCount != 24 || h.biCompression != BI_RGB || h.biPlanes != 1) return nullptr;
  // INT32_MIN is refused because its negation does not fit an int.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  // The sign of the height gives the row order: -480 means 480 rows from the top down, 480 the
  // same number from the bottom up.
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  HBITMAP bitmap = MakeBitmap(h.biWidth, height, h.biHeight < 0 ? RowOrder::TopDown : RowOrder::BottomUp, true);
  // The span points into the bitmap's own pixels and does not keep the bitmap alive.
  if (bitmap && bits != nullptr) *bits = bitmap->Bits();
  return bitmap;
}

HBITMAP CreateCompatibleBitmap(const DeviceContext& /*dc*/, int width, int height) {
  // Sides of zero or less give an empty bitmap, not null.
  if (width <= 0 || height <= 0) return MakeBitmap(0, 0, RowOrder::TopDown, false);
  return MakeBitmap(width, height, RowOrder::TopDown, false);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  // The mask keeps the 24 colour bits: 0x010000FF is stored as 0x0000FF.
  return std::make_shared<Pen>(style, width, color & 0xFFFFFF);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return std::make_shared<Brush>(Brush::Kind::Solid, color & 0xFFFFFF);
}

HFONT CreateFontIndirect(const LOGFONT& description) { return std::make_shared<Font>(description); }

HICON CreateIconIndirect(const ICONINFO& info) {
  if (!info.hbmColor || !info.hbmMask) return nullptr;
  if (info.hbmColor->Width() != info.hbmMask->Width() || info.hbmColor->Height() != info.hbmMask->Height())
    return nullptr;
  // The icon shares both bitmaps rather than copying them, so drawing into one later changes the
  // icon. DrawIcon relies on the two having equal sizes.
  return std::make_shared<const Icon>(Icon{info.hbmMask, info.hbmColor});
}

// Each call makes a new object, so two handles to the same stock brush do not compare equal.
HBRUSH GetStockBrush(int object) {
  switch (object) {
    case WHITE_BRUSH: return std::make_shared<Brush>(Brush::Kind::Solid, RGB(255, 255, 255));
    case LTGRAY_BRUSH: return std::make_shared<Brush>(Brush::Kind::Solid, RGB(192, 192, 192));
    case GRAY_BRUSH: return std::make_shared<Brush>(Brush::Kind::Solid, RGB(128, 128, 128));
    case DKGRAY_BRUSH: return std::make_shared<Brush>(Brush::Kind::Solid, RGB(64, 64, 64));
    case BLACK_BRUSH: return std::make_shared<Brush>(Brush::Kind::Solid, RGB(0, 0, 0));
    case NULL_BRUSH: return std::make_shared<Brush>(Brush::Kind::Null, RGB(0, 0, 0));
    default: return nullptr;
  }
}

HPEN GetStockPen(int object) {
  switch (object) {
    case WHITE_PEN: return std::make_shared<Pen>(PS_SOLID, 1, RGB(255, 255, 255));
    case BLACK_PEN: return std::make_shared<Pen>(PS_SOLID, 1, RGB(0, 0, 0));
    case NULL_PEN: return std::make_shared<Pen>(PS_NULL, 1, RGB(0, 0, 0));
    default: return nullptr;
  }
}

HFONT GetStockFont(int object) {
  if (object != SYSTEM_FONT && object != DEFAULT_GUI_FONT) return nullptr;
  return std::make_shared<Font>(SystemFontDescription());
}

HGDIOBJ GetStockObject(int object) {
  // Brushes, pens and fonts use separate number ranges, so at most one of these lookups succeeds.
  if (HBRUSH brush = GetStockBrush(object)) return brush;
  if (HPEN pen = GetStockPen(object)) return pen;
  if (HFONT font = GetStockFont(object)) return font;
  return nullptr;
}

HGDIOBJ SelectObject(DeviceContext& dc, const HGDIOBJ& object) {
  if (!object) return nullptr;
  // The casts are unchecked and rely on Type() matching the object's real class.
  switch (object->Type()) {
    case GdiObjectType::Pen: return dc.Select(std::static_pointer_cast<Pen>(object));
    case GdiObjectType::Brush: return dc.Select(std::static_pointer_cast<Brush>(object));
    case GdiObjectType::Font: return dc.Select(std::static_pointer_cast<Font>(object));
    case GdiObjectType::Bitmap: return dc.Select(std::static_pointer_cast<Bitmap>(object));
  }
  return nullptr;
}

int GetObject(const HFONT& font, LOGFONT* out) {
  if (!font || out == nullptr) return 0;
  *out = font->Description();
  return static_cast<int>(sizeof(LOGFONT));
}

int GetObject(const HBITMAP& bitmap, BITMAP* out) {
  if (!bitmap || out == nullptr) return 0;
  BITMAP info;
  info.bmWidth = bitmap->Width();
  info.bmHeight = bitmap->Height();
  info.bmWidthBytes = bitmap->RowBytes();
  // Pixels are handed out only for device-independent bitmaps; others report just their sizes.
  if (bitmap->DeviceIndependent()) info.bmBits = bitmap->Bits();
  *out = info;
  return static_cast<int>(sizeof(BITMAP));
}

// ---- State -----------------------------------------------------------------------------

COLORREF SetTextColor(DeviceContext& dc, COLORREF color) {
  // Returns the previous colour, so a caller can restore it afterwards.
  return std::exchange(dc.textColor, color & 0xFFFFFF);
}

COLORREF SetBkColor(DeviceContext& dc, COLORREF color) {
  return std::exchange(dc.bkColor, color & 0xFFFFFF);
}

int SetBkMode(DeviceContext& dc, int mode) {
  // An unknown mode changes nothing and returns 0 instead of the previous mode.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return std::exchange(dc.bkMode, mode);
}

int SetPolyFillMode(DeviceContext& dc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) return 0;
  return std::exchange(dc.polyFillMode, mode);
}

}  // namespace bl
