// The software drawing layer: the platform's GDI over 24-bit blue-green-red bitmaps.
//
// Vocabulary and pixel rules are the platform's, because the engine and the skins rely on
// them: right and bottom edges are exclusive; a line does not set its end pixel; a
// rectangle's pen outline lies inside it; colours are COLORREF values with red in the low
// byte; 24-bit pixels in memory are blue, green, red, rows padded to a multiple of 4 bytes.
// Every primitive clips to the selected bitmap, so nothing is ever written past its end.
//
// Ownership: drawing objects (bitmaps, pens, brushes, fonts) are shared_ptr-held handles.
// Selecting an object into a device context shares it; SelectObject hands back the object
// it replaced. An object lives as long as anyone holds it, so "deleting" one that is still
// selected (dropping the handle) is harmless. Device contexts are unique_ptr-owned.
//
// Threads: one device context is used by one thread at a time; objects may be shared between
// threads once made (they are immutable, except a bitmap's pixels).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/fonts.h"
#include "platform/rect.h"

namespace bl {

class DrawTrace;

// ---- Colours ---------------------------------------------------------------------------

using COLORREF = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// ---- Constants -------------------------------------------------------------------------

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Polygon fill modes.
inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;

// Pen styles (anything else draws solid).
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
inline constexpr int PS_INSIDEFRAME = 6;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Raster operation of BitBlt (only the plain copy is supported).
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;

// DrawText flags.
inline constexpr unsigned DT_TOP = 0x0000;
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;
inline constexpr unsigned DT_BOTTOM = 0x0008;
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_NOCLIP = 0x0100;
inline constexpr unsigned DT_CALCRECT = 0x0400;
inline constexpr unsigned DT_NOPREFIX = 0x0800;

// Device-independent bitmap header values.
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr unsigned DIB_RGB_COLORS = 0;

// ---- Drawing objects -------------------------------------------------------------------

enum class GdiObjectType { Pen, Brush, Font, Bitmap };

// Base of every drawing object, so that stock objects and selections can travel as one
// handle type (HGDIOBJ) as on the platform.
class GdiObject {
 public:
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  virtual ~GdiObject() = default;
  GdiObjectType Type() const { return type_; }

 protected:
  explicit GdiObject(GdiObjectType type) : type_(type) {}

 private:
  GdiObjectType type_;
};

// A cosmetic pen. Width 0 draws 1 pixel wide; PS_NULL draws nothing.
class Pen final : public GdiObject {
 public:
  Pen(int style, int width, COLORREF color)
      : GdiObject(GdiObjectType::Pen), style_(style), width_(width < 1 ? 1 : width), color_(color) {}
  int Style() const { return style_; }
  int Width() const { return width_; }
  COLORREF Color() const { return color_; }
  bool IsNull() const { return style_ == PS_NULL; }

 private:
  int style_;
  int width_;
  COLORREF color_;
};

// A solid brush, or the null (hollow) brush that fills nothing.
class Brush final : public GdiObject {
 public:
  enum class Kind { Solid, Null };
  Brush(Kind kind, COLORREF color) : GdiObject(GdiObjectType::Brush), kind_(kind), color_(color) {}
  bool IsNull() const { return kind_ == Kind::Null; }
  COLORREF Color() const { return color_; }

 private:
  Kind kind_;
  COLORREF color_;
};

// A logical font: the description as given. It is realised (matched and sized) by the
// device context's FontLibrary when text is drawn.
class Font final : public GdiObject {
 public:
  explicit Font(const LOGFONT& description) : GdiObject(GdiObjectType::Font), description_(description) {
    description_.lfFaceName.back() = L'\0';
  }
  const LOGFONT& Description() const { return description_; }

 private:
  LOGFONT description_;
};

enum class RowOrder { TopDown, BottomUp };

// A 24-bit blue-green-red bitmap. Rows are padded to a multiple of 4 bytes (RowBytes). A
// top-down bitmap stores the top row first, a bottom-up one the bottom row first, as the
// platform's device-independent sections do; Row() hides the difference.
class Bitmap final : public GdiObject {
 public:
  // Zero-filled (black). A width or height of 0 makes an empty bitmap that every primitive
  // clips away entirely.
  Bitmap(int width, int height, RowOrder order, bool deviceIndependent);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int RowBytes() const { return rowBytes_; }
  RowOrder Order() const { return order_; }
  bool DeviceIndependent() const { return deviceIndependent_; }

  // The pixel memory in storage order (what a section's bits pointer sees).
  std::span<std::uint8_t> Bits() {
    ++writes_;
    return bits_;
  }
  std::span<const std::uint8_t> Bits() const { return bits_; }

  // Row y counted from the top, RowBytes() long; y must lie in 0 .. Height() - 1.
  std::uint8_t* Row(int y) {
    ++writes_;
    return bits_.data() + RowOffset(y);
  }
  const std::uint8_t* Row(int y) const { return bits_.data() + RowOffset(y); }

  // Counts every handing out of the pixels for writing (Bits and Row on a bitmap that is not
  // const, SetPixel through them). While it stands still, nothing has drawn on a bitmap whose
  // memory nobody else holds (a compatible bitmap: a section's bits pointer may be written
  // through at any time). Like the pixels, it belongs to the thread drawing on the bitmap.
  std::uint64_t Writes() const { return writes_; }

  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // CLR_INVALID outside the bitmap.
  COLORREF Pixel(int x, int y) const;
  // Ignored outside the bitmap.
  void SetPixel(int x, int y, COLORREF color);

 private:
  std::size_t RowOffset(int y) const {
    const int stored = order_ == RowOrder::TopDown ? y : height_ - 1 - y;
    return static_cast<std::size_t>(stored) * static_cast<std::size_t>(rowBytes_);
  }

  int width_;
  int height_;
  int rowBytes_;
  RowOrder order_;
  bool deviceIndependent_;
  std::vector<std::uint8_t> bits_;
  std::uint64_t writes_ = 0;
};

using HGDIOBJ = std::shared_ptr<GdiObject>;
using HPEN = std::shared_ptr<Pen>;
using HBRUSH = std::shared_ptr<Brush>;
using HFONT = std::shared_ptr<Font>;
using HBITMAP = std::shared_ptr<Bitmap>;

// An icon: a colour bitmap drawn through a mask of the same size. Where the mask is black the
// colour shows; where it is white the destination stays (AND with the mask, then XOR with the
// colour, as the platform draws icons).
struct ICONINFO {
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
struct Icon {
  HBITMAP mask;
  HBITMAP color;
};
using HICON = std::shared_ptr<const Icon>;

// ---- Bitmap headers and object descriptions --------------------------------------------

struct BITMAPINFOHEADER {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;  // negative: top row first
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 24;
  std::uint32_t biCompression = BI_RGB;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
};

// GetObject on a bitmap. bmBits is the pixel memory of a device-independent section, empty
// for a compatible bitmap (whose pixels the platform does not expose).
struct BITMAP {
  std::int32_t bmType = 0;
  std::int32_t bmWidth = 0;
  std::int32_t bmHeight = 0;
  std::int32_t bmWidthBytes = 0;
  std::uint16_t bmPlanes = 1;
  std::uint16_t bmBitsPixel = 24;
  std::span<std::uint8_t> bmBits;
};

struct TEXTMETRIC {
  std::int32_t tmHeight = 0;
  std::int32_t tmAscent = 0;
  std::int32_t tmDescent = 0;
  std::int32_t tmInternalLeading = 0;
  std::int32_t tmExternalLeading = 0;
  std::int32_t tmAveCharWidth = 0;
  std::int32_t tmMaxCharWidth = 0;
  std::int32_t tmWeight = 0;
  std::uint8_t tmItalic = 0;
  std::uint8_t tmUnderlined = 0;
  std::uint8_t tmStruckOut = 0;
};

// ---- Device contexts -------------------------------------------------------------------

enum class DeviceContextKind { Memory, Window };

// Past `most` rectangles in `areas`, the one rectangle around them all in their place.
void LimitAreas(std::vector<RECT>& areas, std::size_t most);

// Where drawing through a window's device contexts changed the window's surface, kept for
// whoever shows the surface, so that it need not compare the whole surface again: BitBlt's
// plain copies add the runs of rows they changed; every other drawing marks the record as
// having changed anything. Any thread.
class SurfaceDamage {
 public:
  // Past this many runs, the one rectangle around them.
  static constexpr std::size_t kMaxAreas = 64;

  // Anything may have changed.
  void MarkAll() { exact_.store(false, std::memory_order_relaxed); }
  // The runs of rows in `areas` changed.
  void Add(std::span<const RECT> areas);
  // What changed since the last Take: false when anything may have; the record starts anew,
  // empty.
  bool Take(std::vector<RECT>& areas);

 private:
  std::atomic<bool> exact_{false};  // a record starts unknown: nobody has seen the surface
  std::mutex mutex_;
  std::vector<RECT> areas_;  // guarded by mutex_
};

// The drawing state of one surface: the selected bitmap, pen, brush and font, text and
// background colours, background mode, polygon fill mode and current position. A new context
// holds the platform's defaults: a 1 × 1 black bitmap, the black pen, the white brush, the
// system font, black text on an opaque white background, ALTERNATE filling, position (0, 0).
//
// The font library (not owned) must outlive the context; without one, text is neither drawn
// nor measured. The draw trace (not owned) must outlive the context or be cleared from it.
class DeviceContext {
 public:
  DeviceContext(FontLibrary* fonts, DeviceContextKind kind, HBITMAP surface);
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  DeviceContextKind Kind() const { return kind_; }
  FontLibrary* Fonts() const { return fonts_; }

  // Selection: each returns the object it replaced, or null (and changes nothing) for a null
  // handle, or for a bitmap on a window context, which has no selectable bitmap.
  HBITMAP Select(HBITMAP bitmap);
  HPEN Select(HPEN pen);
  HBRUSH Select(HBRUSH brush);
  HFONT Select(HFONT font);

  const HBITMAP& SelectedBitmap() const { return bitmap_; }
  const HPEN& SelectedPen() const { return pen_; }
  const HBRUSH& SelectedBrush() const { return brush_; }
  const HFONT& SelectedFont() const { return font_; }

  // The surface drawn on (never null). On a window's context that records its changes, the
  // record counts it as changed anywhere: whoever asks for the surface may draw on it.
  Bitmap& Surface() const {
    if (damage_) damage_->MarkAll();
    return *bitmap_;
  }
  // Window contexts: the record BitBlt's copies add their changed rows to (null: none).
  SurfaceDamage* Damage() const { return damage_.get(); }
  void RecordDamage(std::shared_ptr<SurfaceDamage> damage) { damage_ = std::move(damage); }
  // The surface for a copy that records what it changes itself (BitBlt), without marking the
  // record.
  Bitmap& CopyTarget() const { return *bitmap_; }

  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int polyFillMode = ALTERNATE;
  POINT position;

  // The selected font realised by the library; null without a library. Cached until another
  // font is selected.
  RealizedFont* CurrentRealizedFont();

  DrawTrace* Trace() const { return trace_; }
  void SetTrace(DrawTrace* trace) { trace_ = trace; }

 private:
  FontLibrary* fonts_;
  DeviceContextKind kind_;
  HBITMAP bitmap_;
  HPEN pen_;
  HBRUSH brush_;
  HFONT font_;
  std::shared_ptr<RealizedFont> realized_;
  const Font* realizedFor_ = nullptr;
  DrawTrace* trace_ = nullptr;
  std::shared_ptr<SurfaceDamage> damage_;
};

// A memory context compatible with dc (same font library), or with the screen when dc is null
// (no font library then). The caller owns it.
std::unique_ptr<DeviceContext> CreateCompatibleDC(const DeviceContext* dc);

// A memory context for a given font library, for owners that start from nothing (the host,
// tests). The caller owns it; fonts may be null.
std::unique_ptr<DeviceContext> CreateMemoryDC(FontLibrary* fonts);

// The window's context. Until the window system exists it draws straight into the window's
// back surface, which the window owns; it refuses to select other bitmaps.
std::unique_ptr<DeviceContext> CreateWindowDC(FontLibrary* fonts, HBITMAP backSurface);

// Marks a context traced: every drawing call appends one JSON line to trace (null: stop).
void SetDrawTrace(DeviceContext& dc, DrawTrace* trace);

// ---- Object creation -------------------------------------------------------------------
// Each returns a new object held by the returned handle; it lives while any handle or
// selection still refers to it. Dropping the last handle is DeleteObject.

// A section from a 24-bit uncompressed header (biHeight negative: top-down). bits, when given,
// receives the pixel memory. Returns null for other formats or non-positive sizes. The dc is
// not used (all sections are 24-bit here).
HBITMAP CreateDIBSection(const DeviceContext* dc, const BITMAPINFO& info, unsigned usage,
                         std::span<std::uint8_t>* bits);

// A bitmap to draw on with dc: 24-bit, top-down, black. Non-positive sizes give an empty
// bitmap. Returns null only when the memory cannot be had.
HBITMAP CreateCompatibleBitmap(const DeviceContext& dc, int width, int height);

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// The face name is cut to 31 characters.
HFONT CreateFontIndirect(const LOGFONT& description);
// The colour bitmap and mask must be present and of one size; else null.
HICON CreateIconIndirect(const ICONINFO& info);

// Stock objects: the white, light grey, grey, dark grey, black and null brushes, the white,
// black and null pens, and the system font (12-pixel Liberation Sans; DEFAULT_GUI_FONT is the
// same). Null for other numbers. Each call returns a fresh handle to an equal object.
HGDIOBJ GetStockObject(int object);
HBRUSH GetStockBrush(int object);
HPEN GetStockPen(int object);
HFONT GetStockFont(int object);

// SelectObject: returns the replaced object (see DeviceContext::Select).
inline HBITMAP SelectObject(DeviceContext& dc, HBITMAP bitmap) { return dc.Select(std::move(bitmap)); }
inline HPEN SelectObject(DeviceContext& dc, HPEN pen) { return dc.Select(std::move(pen)); }
inline HBRUSH SelectObject(DeviceContext& dc, HBRUSH brush) { return dc.Select(std::move(brush)); }
inline HFONT SelectObject(DeviceContext& dc, HFONT font) { return dc.Select(std::move(font)); }
HGDIOBJ SelectObject(DeviceContext& dc, const HGDIOBJ& object);

inline HFONT GetCurrentFont(const DeviceContext& dc) { return dc.SelectedFont(); }
inline HBITMAP GetCurrentBitmap(const DeviceContext& dc) { return dc.SelectedBitmap(); }
inline HPEN GetCurrentPen(const DeviceContext& dc) { return dc.SelectedPen(); }
inline HBRUSH GetCurrentBrush(const DeviceContext& dc) { return dc.SelectedBrush(); }

// GetObject: fills the description and returns its size in bytes, or 0 for a null handle.
int GetObject(const HFONT& font, LOGFONT* out);
int GetObject(const HBITMAP& bitmap, BITMAP* out);

// ---- State -----------------------------------------------------------------------------

// Each returns the previous value.
COLORREF SetTextColor(DeviceContext& dc, COLORREF color);
COLORREF SetBkColor(DeviceContext& dc, COLORREF color);
// TRANSPARENT or OPAQUE; anything else is refused and returns 0.
int SetBkMode(DeviceContext& dc, int mode);
// ALTERNATE or WINDING; anything else is refused and returns 0.
int SetPolyFillMode(DeviceContext& dc, int mode);
inline COLORREF GetTextColor(const DeviceContext& dc) { return dc.textColor; }
inline COLORREF GetBkColor(const DeviceContext& dc) { return dc.bkColor; }
inline int GetBkMode(const DeviceContext& dc) { return dc.bkMode; }

// ---- Drawing ---------------------------------------------------------------------------
// All return false only for invalid arguments; clipped-away drawing still succeeds.

// Copies the w × h block at (sx, sy) of src to (x, y) of dst. Only SRCCOPY is supported.
// Pixels whose source or destination lies outside its bitmap are left alone. src may be dst.
bool BitBlt(DeviceContext& dst, int x, int y, int w, int h, const DeviceContext& src, int sx,
            int sy, std::uint32_t rop);

// Copies the sw × sh block at (sx, sy) of the source into the w × h block at (x, y), stretched
// by nearest pixel when the sizes differ, except the source pixels of colour key. The source
// is a device context or a bitmap.
bool TransparentBlt(DeviceContext& dst, int x, int y, int w, int h, const DeviceContext& src,
                    int sx, int sy, int sw, int sh, COLORREF key);
bool TransparentBlt(DeviceContext& dst, int x, int y, int w, int h, const Bitmap& src, int sx,
                    int sy, int sw, int sh, COLORREF key);

// Fills the rectangle (right and bottom exclusive) with the brush; the null brush fills
// nothing.
bool FillRect(DeviceContext& dc, const RECT& rect, const HBRUSH& brush);

// Outlines with the pen (inside the rectangle) and fills with the brush, right and bottom
// exclusive. With the null pen the filled area is one pixel narrower and shorter.
bool Rectangle(DeviceContext& dc, int left, int top, int right, int bottom);

// As Rectangle with corners cut by an ellipse of width × height pixels (each at most the
// rectangle's size). The corner ellipse's outline passes through the centres of the corner
// box's outer pixels; a pixel belongs to the shape when its centre lies inside the ellipse
// grown by a quarter pixel. So 4 × 4 corners drop one pixel at each corner, 6 × 6 three.
bool RoundRect(DeviceContext& dc, int left, int top, int right, int bottom, int width, int height);

// Fills the closed polygon with the brush (pixel centres inside by the fill mode, ALTERNATE
// by default), then outlines it with the pen through every vertex. Needs 2 points or more.
bool Polygon(DeviceContext& dc, std::span<const POINT> points);

// Moves the current position; previous receives the old one.
bool MoveToEx(DeviceContext& dc, int x, int y, POINT* previous);
// A Bresenham line from the current position to (x, y) with the pen, not setting the end
// pixel; the current position becomes (x, y).
bool LineTo(DeviceContext& dc, int x, int y);

// Returns the colour set, or CLR_INVALID outside the bitmap.
COLORREF SetPixel(DeviceContext& dc, int x, int y, COLORREF color);
COLORREF GetPixel(const DeviceContext& dc, int x, int y);

// Draws the icon at its own size with (x, y) its top-left corner. False for an icon whose
// mask and colour bitmaps are missing or differ in size.
bool DrawIcon(DeviceContext& dc, int x, int y, const HICON& icon);

// ---- Text ------------------------------------------------------------------------------

// Draws or measures wide text in a rectangle with the platform's DT_ flags: DT_LEFT,
// DT_CENTER, DT_RIGHT; DT_VCENTER and DT_BOTTOM (single line only); DT_SINGLELINE (CR and LF
// do not break); DT_WORDBREAK (wraps at blanks; a word wider than the line stays whole);
// DT_NOPREFIX (otherwise "&x" underlines x and "&&" is one "&"); DT_NOCLIP (otherwise the
// text is clipped to the rectangle); DT_CALCRECT (nothing is drawn; right and bottom are set
// to the text's extent). Lines are the font's cell height apart; a centred line starts at
// (left + right − width) / 2, a vertically centred one at top + (bottom − top) / 2 − height / 2
// (halves rounded toward zero). In OPAQUE mode each line's cell is filled with the background
// colour first. Returns the text's height, or with DT_VCENTER/DT_BOTTOM the offset from the
// rectangle's top to the bottom of the text; 0 when there is no font library.
int DrawText(DeviceContext& dc, std::wstring_view text, RECT& rect, unsigned format);

// Draws one line with its cell's top-left corner at (x, y), clipped only by the bitmap's
// edges; no prefix processing.
bool TextOut(DeviceContext& dc, int x, int y, std::wstring_view text);

// The text's width (sum of advances) and the font's cell height.
bool GetTextExtentPoint32(DeviceContext& dc, std::wstring_view text, SIZE* size);
bool GetTextMetrics(DeviceContext& dc, TEXTMETRIC* metrics);

}  // namespace bl
