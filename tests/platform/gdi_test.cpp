/*
 * Checks the drawing layer pixel by pixel: bitmap memory, object selection and state, shapes,
 * lines, block copies, icons, PNG files and text layout. A typical case makes a Canvas, selects
 * pens, brushes or fonts into its device context, draws, and reads the result back from the
 * bitmap. Drawing uses whatever the context holds at that moment, so selection and mode changes
 * have to come before the call they are meant for. Shape cases draw with a red pen and a blue
 * brush on white, so that outline, filling and untouched ground can be told apart. Several text
 * cases compare two whole canvases instead, because glyph shapes depend on the font.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <png.h>

#include <filesystem>

#include "font_fixture.h"
#include "platform/png_write.h"

namespace bl {
namespace {

using testing::Canvas;
using testing::Describe;
using testing::TestFonts;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kPen = RGB(255, 0, 0);
constexpr COLORREF kBrush = RGB(0, 0, 255);

struct NamedPixel {
  int x;
  int y;
  COLORREF expected;
};

// The width and height serve only the picture that a failure prints; they do not limit which
// pixels are checked.
void ExpectPixels(const Canvas& canvas, std::initializer_list<NamedPixel> pixels, int w, int h) {
  for (const NamedPixel& p : pixels)
    EXPECT_EQ(canvas.At(p.x, p.y), p.expected) << "pixel (" << p.x << ", " << p.y << ")\n" << canvas.Picture(w, h);
}

// A canvas with the red pen and blue brush selected.
Canvas PenAndBrushCanvas(int w, int h, int penWidth = 1) {
  Canvas canvas(w, h);
  // The handles made here are kept nowhere else, so the context's selection is what holds the pen
  // and the brush once this function returns.
  SelectObject(*canvas.dc, CreatePen(PS_SOLID, penWidth, kPen));
  SelectObject(*canvas.dc, CreateSolidBrush(kBrush));
  return canvas;
}

// ---- Bitmaps ---------------------------------------------------------------------------

TEST(Bitmaps, SectionRowsArePaddedAndOrderedAsHeadersSay) {
  BITMAPINFO info;
  info.bmiHeader.biWidth = 5;
  info.bmiHeader.biHeight = -3;  // top-down
  std::span<std::uint8_t> bits;
  // On success the span is pointed at the section's own memory, so what is written through the
  // bitmap can be read through it without another call.
  HBITMAP topDown = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits);
  ASSERT_TRUE(topDown);
  EXPECT_EQ(topDown->RowBytes(), 16);  // 15 bytes rounded up to 4
  EXPECT_EQ(bits.size(), 48u);
  // Pixel (1, 0) begins at byte 1 * 3 = 3, since a negative height puts the top row first.
  topDown->SetPixel(1, 0, RGB(10, 20, 30));
  EXPECT_EQ(bits[3], 30);  // blue, green, red
  EXPECT_EQ(bits[4], 20);
  EXPECT_EQ(bits[5], 10);

  // The pixel surface's section: header width = stride (8 for width 5), bottom row first.
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = 3;
  // The same span is used again and now views the second section; the first one's bytes are no
  // longer reachable through it.
  HBITMAP bottomUp = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits);
  ASSERT_TRUE(bottomUp);
  EXPECT_EQ(bottomUp->RowBytes(), 24);
  bottomUp->SetPixel(1, 0, RGB(1, 2, 3));
  // This gives (2 * 8 + 1) * 3 = 51, where blue is stored, with red two bytes on. No padding
  // enters the formula because 8 * 3 = 24 is already a multiple of 4.
  const std::size_t at = ((3 - 1 - 0) * 8 + 1) * 3;  // pixel (0, 0) lies in the last stored row
  EXPECT_EQ(bits[at], 3);
  EXPECT_EQ(bits[at + 2], 1);

  BITMAP described;
  ASSERT_EQ(GetObject(bottomUp, &described), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(described.bmWidth, 8);
  EXPECT_EQ(described.bmHeight, 3);
  EXPECT_EQ(described.bmWidthBytes, 24);
  // The description must point at the same memory as the section's span, not at a copy of the
  // pixels.
  EXPECT_EQ(described.bmBits.data(), bits.data());
}

TEST(Bitmaps, UnsupportedHeadersAndSizesAreRefused) {
  struct Case {
    int width, height, bitCount;
    std::uint32_t compression;
  };
  // In order: a depth other than 24 bits, a compression other than BI_RGB, no width, no height, a
  // negative width, and a size that would need 300,000 * 100,000 = 30,000,000,000 bytes, far
  // beyond a 32-bit count. Only the height may be negative, where it stands for top-down rows.
  const Case cases[] = {{4, 4, 32, BI_RGB}, {4, 4, 24, 3}, {0, 4, 24, BI_RGB}, {4, 0, 24, BI_RGB},
                        {-4, 4, 24, BI_RGB}, {100000, 100000, 24, BI_RGB}};
  for (const Case& c : cases) {
    BITMAPINFO info;
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = c.height;
    info.bmiHeader.biBitCount = static_cast<std::uint16_t>(c.bitCount);
    info.bmiHeader.biCompression = c.compression;
    std::span<std::uint8_t> bits;
    EXPECT_FALSE(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits)) << c.width << "x" << c.height;
    // A refusal must leave the caller's span empty, so that nobody writes through it.
    EXPECT_TRUE(bits.empty());
  }

  // A compatible bitmap of no size is an empty surface that every primitive clips away.
  auto dc = CreateMemoryDC(nullptr);
  // Zero width is refused for a section but accepted here, so the drawing calls have to cope with
  // a surface that has no pixels.
  HBITMAP empty = CreateCompatibleBitmap(*dc, 0, 5);
  ASSERT_TRUE(empty);
  SelectObject(*dc, empty);
  // Shapes report success even though nothing of them is visible. The pixel calls below differ:
  // they address one point, and a point outside the surface is answered with CLR_INVALID.
  EXPECT_TRUE(FillRect(*dc, RECT{0, 0, 10, 10}, CreateSolidBrush(kPen)));
  EXPECT_TRUE(Rectangle(*dc, 0, 0, 10, 10));
  EXPECT_EQ(GetPixel(*dc, 0, 0), CLR_INVALID);
  EXPECT_EQ(SetPixel(*dc, 0, 0, kPen), CLR_INVALID);
  BITMAP described;
  GetObject(empty, &described);
  EXPECT_TRUE(described.bmBits.empty());  // compatible bitmaps do not expose their pixels
}

// ---- Selection and state ---------------------------------------------------------------

TEST(DeviceContexts, StartWithThePlatformDefaults) {
  auto dc = CreateMemoryDC(nullptr);
  // A new memory context already holds a bitmap one pixel wide; a larger one must be selected
  // before drawing can show.
  EXPECT_EQ(dc->Surface().Width(), 1);
  EXPECT_EQ(dc->SelectedPen()->Color(), RGB(0, 0, 0));
  EXPECT_EQ(dc->SelectedPen()->Width(), 1);
  EXPECT_FALSE(dc->SelectedBrush()->IsNull());
  EXPECT_EQ(dc->SelectedBrush()->Color(), kWhite);
  EXPECT_EQ(GetTextColor(*dc), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(*dc), kWhite);
  EXPECT_EQ(GetBkMode(*dc), OPAQUE);
  LOGFONT font;
  // GetObject returns the number of bytes described and 0 on failure, so this stops the test
  // before an unfilled description is read.
  ASSERT_GT(GetObject(GetCurrentFont(*dc), &font), 0);
  EXPECT_EQ(font.lfHeight, -12);
  EXPECT_EQ(std::wstring(TextOf(font.lfFaceName)), L"Liberation Sans");
}

TEST(DeviceContexts, SelectObjectHandsBackWhatItReplaced) {
  auto dc = CreateMemoryDC(nullptr);
  HPEN red = CreatePen(PS_SOLID, 3, kPen);
  // The handle returned here is the default pen; selecting it again must hand back the red one,
  // the same object and not a copy.
  HPEN first = SelectObject(*dc, red);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Color(), RGB(0, 0, 0));
  EXPECT_EQ(SelectObject(*dc, first), red);

  HBITMAP bitmap = CreateCompatibleBitmap(*dc, 4, 4);
  HBITMAP original = SelectObject(*dc, bitmap);
  EXPECT_EQ(original->Width(), 1);
  // Putting the first bitmap back releases the new one from the context, and its handle is
  // returned for further use.
  EXPECT_EQ(SelectObject(*dc, original), bitmap);

  // A null handle is refused and changes nothing.
  EXPECT_FALSE(SelectObject(*dc, HBRUSH()));
  EXPECT_FALSE(dc->SelectedBrush()->IsNull());

  // Stock objects through the generic handle.
  HGDIOBJ previous = SelectObject(*dc, GetStockObject(NULL_BRUSH));
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->Type(), GdiObjectType::Brush);
  EXPECT_TRUE(dc->SelectedBrush()->IsNull());
  // An index with no stock object behind it gives a null handle instead of some default.
  EXPECT_FALSE(GetStockObject(9));
  EXPECT_TRUE(GetStockPen(NULL_PEN)->IsNull());

  // A window's context has no selectable bitmap.
  HBITMAP surface = CreateCompatibleBitmap(*dc, 8, 8);
  auto window = CreateWindowDC(nullptr, surface);
  // The refused bitmap must not replace the window's surface, which the next check confirms.
  EXPECT_FALSE(SelectObject(*window, CreateCompatibleBitmap(*dc, 2, 2)));
  EXPECT_EQ(window->SelectedBitmap(), surface);
}

TEST(DeviceContexts, FontDescriptionReadsBackWithItsFaceNameCut) {
  LOGFONT description = Describe(L"", -15, FW_BOLD, true);
  description.lfUnderline = 1;
  description.lfQuality = CLEARTYPE_QUALITY;
  const std::wstring longName(40, L'x');
  // Fills the whole array and so leaves no terminator. The description read back must be cut to 31
  // characters, which leaves the last element for the terminator.
  for (std::size_t i = 0; i < description.lfFaceName.size(); ++i) description.lfFaceName[i] = L'x';
  HFONT font = CreateFontIndirect(description);
  LOGFONT back;
  ASSERT_EQ(GetObject(font, &back), static_cast<int>(sizeof(LOGFONT)));
  EXPECT_EQ(back.lfHeight, -15);
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  EXPECT_EQ(back.lfItalic, 1);
  EXPECT_EQ(back.lfUnderline, 1);
  EXPECT_EQ(back.lfQuality, CLEARTYPE_QUALITY);
  EXPECT_EQ(std::wstring(TextOf(back.lfFaceName)), longName.substr(0, 31));
  // For a null font the result is 0.
  EXPECT_EQ(GetObject(HFONT(), &back), 0);
}

TEST(DeviceContexts, StateSettersReturnThePreviousValue) {
  auto dc = CreateMemoryDC(nullptr);
  EXPECT_EQ(SetTextColor(*dc, kPen), RGB(0, 0, 0));
  // Getting the red back shows that the first call took effect and did not just report the old
  // value.
  EXPECT_EQ(SetTextColor(*dc, kBrush), kPen);
  EXPECT_EQ(SetBkColor(*dc, kPen), kWhite);
  EXPECT_EQ(SetBkMode(*dc, TRANSPARENT), OPAQUE);
  // Because 0 is the answer to an unknown mode, it cannot be mistaken for a previous mode; the
  // mode set one line earlier must survive.
  EXPECT_EQ(SetBkMode(*dc, 7), 0);  // refused
  EXPECT_EQ(GetBkMode(*dc), TRANSPARENT);
  EXPECT_EQ(SetPolyFillMode(*dc, WINDING), ALTERNATE);
  POINT previous;
  // The previous position is optional, so a null pointer is accepted.
  MoveToEx(*dc, 3, 4, nullptr);
  MoveToEx(*dc, 5, 6, &previous);
  EXPECT_EQ(previous.x, 3);
  EXPECT_EQ(previous.y, 4);
}

// ---- Rectangles ------------------------------------------------------------------------

TEST(Shapes, FillRectExcludesRightAndBottom) {
  Canvas canvas(8, 8);
  // The filled pixels are columns 2 to 4 and rows 3 to 5: left and top belong to the rectangle,
  // right and bottom do not.
  FillRect(*canvas.dc, RECT{2, 3, 5, 6}, CreateSolidBrush(kBrush));
  ExpectPixels(canvas, {{2, 3, kBrush}, {4, 5, kBrush}, {5, 3, kWhite}, {2, 6, kWhite}, {1, 3, kWhite}}, 8, 8);
  // Inverted rectangles are empty; the null brush fills nothing.
  FillRect(*canvas.dc, RECT{5, 5, 2, 2}, CreateSolidBrush(kPen));
  FillRect(*canvas.dc, RECT{0, 0, 8, 8}, GetStockBrush(NULL_BRUSH));
  // Had the inverted rectangle been put in order and filled, this pixel would be red, since
  // columns 2 to 4 and rows 2 to 4 include it.
  EXPECT_EQ(canvas.At(3, 4), kBrush);
  EXPECT_EQ(canvas.At(0, 0), kWhite);
}

// Colour fills of every width around the 16-pixel steps they are laid down in, from several
// starting columns, reach exactly their span, on a grey and on a coloured background.
TEST(Shapes, ColourFillsCoverExactlyTheirSpan) {
  constexpr int kWidth = 60;
  // One colour has three different channel values, the other three equal ones.
  for (const COLORREF fill : {RGB(40, 70, 140), RGB(9, 9, 9)}) {
    for (const int left : {0, 1, 7}) {
      // Widths start at 0, which must change nothing, and run up to the canvas's right edge, so
      // that whole 16-pixel steps, remainders and fills shorter than one step all occur.
      for (int width = 0; left + width <= kWidth; ++width) {
        Canvas canvas(kWidth, 3, RGB(200, 200, 200));
        // Only the middle one of three rows is filled, so a fill that ran on into a neighbouring
        // row would show.
        FillRect(*canvas.dc, RECT{left, 1, left + width, 2}, CreateSolidBrush(fill));
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < kWidth; ++x) {
            // With left 7 and width 16, for example, exactly columns 7 to 22 of row 1 must have
            // changed.
            const bool inside = y == 1 && x >= left && x < left + width;
            ASSERT_EQ(canvas.At(x, y), inside ? fill : RGB(200, 200, 200))
                << "left " << left << " width " << width << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST(Shapes, RectangleOutlinesInsideWithExclusiveEdges) {
  Canvas canvas = PenAndBrushCanvas(8, 7);
  // Covers columns 1 to 5 and rows 1 to 4, with the pen's pixels inside these limits: column 6 and
  // row 5 stay white.
  Rectangle(*canvas.dc, 1, 1, 6, 5);
  ExpectPixels(canvas,
               {{1, 1, kPen}, {5, 1, kPen}, {1, 4, kPen}, {5, 4, kPen}, {3, 1, kPen}, {1, 2, kPen},
                {2, 2, kBrush}, {4, 3, kBrush},
                {6, 1, kWhite}, {1, 5, kWhite}, {0, 0, kWhite}, {6, 5, kWhite}},
               8, 7);

  // A 2-pixel pen: a band of two pixels inside the rectangle.
  Canvas wide = PenAndBrushCanvas(8, 7, 2);
  // The band takes columns 0, 1, 6 and 7 and rows 0, 1, 5 and 6, which leaves columns 2 to 5 and
  // rows 2 to 4 for the brush.
  Rectangle(*wide.dc, 0, 0, 8, 7);
  ExpectPixels(wide, {{0, 0, kPen}, {1, 1, kPen}, {6, 5, kPen}, {7, 6, kPen}, {2, 1, kPen}, {2, 2, kBrush}, {5, 4, kBrush}},
               8, 7);

  // The null pen: filled area one pixel narrower and shorter. Reversed corners are normalised.
  Canvas noPen = PenAndBrushCanvas(8, 7);
  SelectObject(*noPen.dc, GetStockPen(NULL_PEN));
  // The corners are put in order as (1, 1) to (6, 5). Without a pen the brush then fills columns 1
  // to 4 and rows 1 to 3, not the column and row where the outline would have been.
  Rectangle(*noPen.dc, 6, 5, 1, 1);
  ExpectPixels(noPen, {{1, 1, kBrush}, {4, 3, kBrush}, {5, 1, kWhite}, {1, 4, kWhite}}, 8, 7);

  // The null brush: the outline only.
  Canvas hollow = PenAndBrushCanvas(8, 7);
  SelectObject(*hollow.dc, GetStockBrush(NULL_BRUSH));
  Rectangle(*hollow.dc, 1, 1, 6, 5);
  ExpectPixels(hollow, {{1, 1, kPen}, {2, 2, kWhite}, {5, 4, kPen}}, 8, 7);
}

// The skin's rounded rectangles: corner ellipse 4 × 4 below height 7, 6 × 6 from 7 on.
TEST(Shapes, RoundRectCornersAtHeightsSixAndSeven) {
  Canvas six = PenAndBrushCanvas(14, 9);
  // The rectangle covers columns 0 to 11 and rows 0 to 5. Corners two pixels high above and below
  // leave rows 2 and 3 straight.
  RoundRect(*six.dc, 0, 0, 12, 6, 4, 4);
  ExpectPixels(six,
               {// top-left: only the corner pixel is cut
                {0, 0, kWhite}, {1, 0, kPen}, {0, 1, kPen}, {1, 1, kBrush},
                // the other corners likewise
                {11, 0, kWhite}, {10, 0, kPen}, {11, 1, kPen},
                {0, 5, kWhite}, {1, 5, kPen}, {0, 4, kPen},
                {11, 5, kWhite}, {10, 5, kPen}, {11, 4, kPen}, {10, 4, kBrush},
                // right and bottom exclusive
                {12, 2, kWhite}, {5, 6, kWhite}},
               14, 9);

  Canvas seven = PenAndBrushCanvas(14, 9);
  // Two corners of three rows each take 6 of the 7 rows, so only row 3 has straight sides.
  RoundRect(*seven.dc, 0, 0, 12, 7, 6, 6);
  ExpectPixels(seven,
               {// top-left: the corner pixel and its two neighbours are cut
                {0, 0, kWhite}, {1, 0, kWhite}, {0, 1, kWhite},
                {2, 0, kPen}, {1, 1, kPen}, {0, 2, kPen}, {2, 1, kBrush}, {1, 2, kBrush},
                // the single straight row in the middle
                {0, 3, kPen}, {1, 3, kBrush}, {11, 3, kPen},
                // bottom-right
                {11, 6, kWhite}, {10, 6, kWhite}, {11, 5, kWhite},
                {9, 6, kPen}, {10, 5, kPen}, {11, 4, kPen}, {9, 5, kBrush}, {10, 4, kBrush},
                {12, 3, kWhite}, {5, 7, kWhite}},
               14, 9);
}

TEST(Shapes, RoundRectEllipseIsLimitedToTheRectangle) {
  // An ellipse larger than the rectangle makes it an ellipse of the rectangle's size.
  Canvas big = PenAndBrushCanvas(10, 10);
  // Both ellipse sizes are cut from 100 to 6, so the picture must equal the one drawn with 6 and 6
  // below.
  RoundRect(*big.dc, 0, 0, 6, 6, 100, 100);
  Canvas exact = PenAndBrushCanvas(10, 10);
  RoundRect(*exact.dc, 0, 0, 6, 6, 6, 6);
  EXPECT_TRUE(big.SamePixels(exact)) << big.Picture(10, 10) << exact.Picture(10, 10);
  ExpectPixels(big, {{2, 0, kPen}, {1, 0, kWhite}, {0, 2, kPen}, {2, 2, kBrush}}, 10, 10);
}

// ---- Lines and pixels -----------------------------------------------------------------

TEST(Lines, EndPixelIsNotSet) {
  struct Case {
    POINT from, to;
  };
  // Horizontal lines in both directions, a vertical one, an exact diagonal and two slopes, one
  // mostly horizontal and one mostly vertical, so that either axis takes its turn as the longer
  // one.
  const Case cases[] = {
      {{1, 1}, {6, 1}}, {{6, 2}, {1, 2}}, {{2, 1}, {2, 6}}, {{1, 1}, {5, 5}}, {{6, 6}, {1, 3}}, {{1, 6}, {3, 1}},
  };
  for (const Case& c : cases) {
    Canvas canvas(8, 8);
    SelectObject(*canvas.dc, CreatePen(PS_SOLID, 1, kPen));
    MoveToEx(*canvas.dc, c.from.x, c.from.y, nullptr);
    LineTo(*canvas.dc, c.to.x, c.to.y);
    const std::string where = std::to_string(c.from.x) + "," + std::to_string(c.from.y) + " -> " +
                              std::to_string(c.to.x) + "," + std::to_string(c.to.y) + "\n" + canvas.Picture(8, 8);
    EXPECT_EQ(canvas.At(c.from.x, c.from.y), kPen) << where;
    EXPECT_EQ(canvas.At(c.to.x, c.to.y), kWhite) << where;
    int set = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) set += canvas.At(x, y) == kPen;
    // One pixel is set for each step along the longer axis, without the end. From (6, 6) to (1, 3)
    // the distances are 5 and 3, so 5 pixels are expected.
    EXPECT_EQ(set, std::max(std::abs(c.to.x - c.from.x), std::abs(c.to.y - c.from.y))) << where;
    // The position moves to the end point although that pixel is not set. A following LineTo
    // starts there and sets it, so joined lines draw their common point once.
    EXPECT_EQ(canvas.dc->position.x, c.to.x);
    EXPECT_EQ(canvas.dc->position.y, c.to.y);
  }
}

TEST(Lines, FarEndsAreClippedWithoutWalkingThem) {
  Canvas canvas(10, 6);
  SelectObject(*canvas.dc, CreatePen(PS_SOLID, 1, kPen));
  MoveToEx(*canvas.dc, INT_MIN, 3, nullptr);
  // The distance between the ends is 4,294,967,295, which does not fit an int, and stepping
  // through it pixel by pixel would take far too long. Clipping has to come first and use wider
  // arithmetic.
  LineTo(*canvas.dc, INT_MAX, 3);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(canvas.At(x, 3), kPen) << x;
  EXPECT_EQ(canvas.At(0, 2), kWhite);
  // A steep line from far above to far below crosses the bitmap in one column.
  MoveToEx(*canvas.dc, 4, INT_MIN, nullptr);
  LineTo(*canvas.dc, 4, INT_MAX);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(canvas.At(4, y), kPen) << y;
}

TEST(Pixels, SetAndGetInsideTheBitmapOnly) {
  Canvas canvas(4, 4);
  EXPECT_EQ(SetPixel(*canvas.dc, 3, 3, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(*canvas.dc, 3, 3), RGB(1, 2, 3));
  // Column 4 is the first one outside a bitmap of width 4. The answer is CLR_INVALID, while a
  // successful call returns the colour that was set.
  EXPECT_EQ(SetPixel(*canvas.dc, 4, 0, kPen), CLR_INVALID);
  EXPECT_EQ(SetPixel(*canvas.dc, -1, 0, kPen), CLR_INVALID);
  EXPECT_EQ(GetPixel(*canvas.dc, 0, 4), CLR_INVALID);
}

// ---- Polygons --------------------------------------------------------------------------

TEST(Shapes, PolygonFillsInsideAndOutlinesThroughVertices) {
  const POINT square[] = {{1, 1}, {8, 1}, {8, 8}, {1, 8}};
  Canvas fillOnly = PenAndBrushCanvas(10, 10);
  SelectObject(*fillOnly.dc, GetStockPen(NULL_PEN));
  // The filling alone covers columns and rows 1 to 7. Like a rectangle, it leaves out the right
  // and bottom edges, so column 8 and row 8 stay white.
  Polygon(*fillOnly.dc, square);
  ExpectPixels(fillOnly, {{1, 1, kBrush}, {7, 7, kBrush}, {8, 1, kWhite}, {1, 8, kWhite}, {0, 0, kWhite}}, 10, 10);

  Canvas outlined = PenAndBrushCanvas(10, 10);
  // The pen runs through the vertices themselves, so with an outline the figure reaches column 8
  // and row 8, one pixel beyond what the brush alone fills.
  Polygon(*outlined.dc, square);
  ExpectPixels(outlined, {{1, 1, kPen}, {8, 1, kPen}, {8, 8, kPen}, {1, 8, kPen}, {4, 8, kPen}, {2, 2, kBrush},
                          {7, 7, kBrush}, {9, 9, kWhite}},
               10, 10);

  // Fewer than two points is not a polygon.
  EXPECT_FALSE(Polygon(*outlined.dc, std::span<const POINT>(square, 1)));
}

TEST(Shapes, PolygonFillModeDecidesOverlaps) {
  // A five-pointed star: its centre is wound twice.
  const POINT star[] = {{20, 2}, {31, 36}, {2, 14}, {38, 14}, {9, 36}};
  // The fill mode is not set here: a new context starts with ALTERNATE.
  Canvas alternate = PenAndBrushCanvas(40, 40);
  SelectObject(*alternate.dc, GetStockPen(NULL_PEN));
  Polygon(*alternate.dc, star);
  Canvas winding = PenAndBrushCanvas(40, 40);
  SelectObject(*winding.dc, GetStockPen(NULL_PEN));
  SetPolyFillMode(*winding.dc, WINDING);
  Polygon(*winding.dc, star);
  // A ray from the centre crosses two edges. That is an even number, so ALTERNATE leaves the
  // centre open, while WINDING adds both crossings up in the same direction to 2, which is not
  // zero, and fills it.
  EXPECT_EQ(alternate.At(20, 22), kWhite);
  EXPECT_EQ(winding.At(20, 22), kBrush);
  // A tip is enclosed only once, so both modes fill it.
  EXPECT_EQ(alternate.At(20, 8), kBrush);  // a tip
  EXPECT_EQ(winding.At(20, 8), kBrush);
}

TEST(Shapes, DegenerateRectanglesDrawAtMostTheirOutline) {
  struct Case {
    int left, top, right, bottom;
    bool nullPen;
    int expectedPixels;  // pixels changed
  };
  // With a pen, a 1 by 1 rectangle is a single outline pixel and a 4 by 1 rectangle is four.
  // Without one the area loses a column and a row first, so 1 by 1 becomes nothing and 2 by 2
  // becomes a single brush pixel.
  const Case cases[] = {
      {3, 3, 3, 3, false, 0}, {3, 3, 3, 3, true, 0}, {3, 3, 4, 4, false, 1},
      {3, 3, 4, 4, true, 0},  {3, 3, 5, 5, true, 1}, {2, 3, 6, 4, false, 4},
  };
  for (const Case& c : cases) {
    // An ellipse of 4 is larger than these shapes are high and has to be limited to them, so
    // rounding must not change the number of pixels.
    for (int ellipse : {0, 4}) {
      Canvas canvas = PenAndBrushCanvas(8, 8);
      if (c.nullPen) SelectObject(*canvas.dc, GetStockPen(NULL_PEN));
      RoundRect(*canvas.dc, c.left, c.top, c.right, c.bottom, ellipse, ellipse);
      int changed = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) changed += canvas.At(x, y) != kWhite;
      EXPECT_EQ(changed, c.expectedPixels) << c.left << "," << c.top << "," << c.right << "," << c.bottom
                                           << " ellipse " << ellipse << "\n" << canvas.Picture(8, 8);
    }
  }
}

TEST(Shapes, EveryPrimitiveClipsToTheSurface) {
  Canvas canvas = PenAndBrushCanvas(6, 5, 3);
  // The differences between these corners exceed the range of int, so edge arithmetic done in
  // plain int would overflow.
  const POINT far[] = {{INT_MIN, INT_MIN}, {INT_MAX, 0}, {0, INT_MAX}};
  EXPECT_TRUE(FillRect(*canvas.dc, RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, CreateSolidBrush(kPen)));
  EXPECT_TRUE(Rectangle(*canvas.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX));
  EXPECT_TRUE(RoundRect(*canvas.dc, -3, -3, 9, 8, 50, 50));
  // The ellipse sizes are as extreme as the rectangle's edges, and one of them is negative.
  EXPECT_TRUE(RoundRect(*canvas.dc, INT_MIN, -2, INT_MAX, 7, INT_MAX, INT_MIN));
  EXPECT_TRUE(Polygon(*canvas.dc, far));
  SelectObject(*canvas.dc, CreatePen(PS_SOLID, 1, kPen));
  // After the extreme calls an ordinary rectangle must still come out right. Its right and bottom
  // edges lie at 39, outside the 6 by 5 canvas, so the last visible pixel (5, 4) shows the brush
  // and not the pen.
  EXPECT_TRUE(Rectangle(*canvas.dc, 2, 2, 40, 40));
  EXPECT_EQ(canvas.At(2, 2), kPen);
  EXPECT_EQ(canvas.At(5, 4), kBrush);
}

// ---- Block copies ----------------------------------------------------------------------

// A w × h canvas whose pixel (x, y) is RGB(x, y, 7).
Canvas PatternCanvas(int w, int h) {
  Canvas canvas(w, h);
  // With the coordinates kept in red and green, a copied pixel tells which source position it came
  // from.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) canvas.bitmap->SetPixel(x, y, RGB(x, y, 7));
  return canvas;
}

TEST(Blits, BitBltCopiesTheOverlapOfBothBitmaps) {
  Canvas source = PatternCanvas(4, 4);
  Canvas target(8, 8);
  EXPECT_TRUE(BitBlt(*target.dc, 2, 3, 4, 4, *source.dc, 0, 0, SRCCOPY));
  ExpectPixels(target, {{2, 3, RGB(0, 0, 7)}, {5, 6, RGB(3, 3, 7)}, {6, 3, kWhite}, {1, 3, kWhite}}, 8, 8);

  // Source beyond its bitmap: those destination pixels stay.
  Canvas partial(8, 8);
  // Only source pixels (2, 2) to (3, 3) exist, so two columns and two rows are copied. Destination
  // (2, 2) would need source (4, 4) and keeps its white.
  BitBlt(*partial.dc, 0, 0, 4, 4, *source.dc, 2, 2, SRCCOPY);
  ExpectPixels(partial, {{0, 0, RGB(2, 2, 7)}, {1, 1, RGB(3, 3, 7)}, {2, 2, kWhite}, {0, 2, kWhite}}, 8, 8);

  // Destination before the bitmap's origin.
  Canvas shifted(8, 8);
  // Destination (0, 0) takes source (1, 2), as the first column and the first two rows fall
  // outside. Of the three source rows only the last one lands on the canvas.
  BitBlt(*shifted.dc, -1, -2, 3, 3, *source.dc, 0, 0, SRCCOPY);
  ExpectPixels(shifted, {{0, 0, RGB(1, 2, 7)}, {1, 0, RGB(2, 2, 7)}, {2, 0, kWhite}, {0, 1, kWhite}}, 8, 8);

  EXPECT_FALSE(BitBlt(*target.dc, 0, 0, 4, 4, *source.dc, 0, 0, 0x00EE0086));  // only SRCCOPY
}

TEST(Blits, BitBltWithinOneBitmapCopiesAsIfThroughABuffer) {
  struct Case {
    int dx, dy, sx, sy;
  };
  // Shifts down, up, right, left and diagonally. Each overlaps its own source, so a copy that
  // always ran in one direction would read pixels it had already overwritten; moving down by one
  // from the top would repeat row 0 all the way.
  for (const Case c : {Case{0, 1, 0, 0}, Case{0, 0, 0, 1}, Case{1, 0, 0, 0}, Case{0, 0, 1, 0}, Case{2, 2, 1, 1}}) {
    Canvas canvas = PatternCanvas(6, 6);
    BitBlt(*canvas.dc, c.dx, c.dy, 5, 5, *canvas.dc, c.sx, c.sy, SRCCOPY);
    // The limits keep both the source and the destination inside the 6 by 6 bitmap. For the copy
    // from (1, 1) to (2, 2) this leaves four rows and four columns to check.
    for (int y = 0; y < 5 && y + std::max(c.dy, c.sy) < 6; ++y)
      for (int x = 0; x < 5 && x + std::max(c.dx, c.sx) < 6; ++x)
        EXPECT_EQ(canvas.At(c.dx + x, c.dy + y), RGB(c.sx + x, c.sy + y, 7))
            << "copy to " << c.dx << "," << c.dy << " pixel " << x << "," << y;
  }
}

// Copies of whole rows, as a region restored from the background, in both row orders and
// within one bitmap in both directions, match a copy pixel by pixel.
TEST(Blits, WholeRowCopiesMatchAPixelByPixelCopy) {
  struct Case {
    int y, h, sy;  // rows y .. y + h - 1 from rows sy ..
    bool within;   // source and destination are one bitmap
  };
  // The separate bitmaps cover a full copy, an inner region, one running past the bottom and one
  // starting above the top. Within one bitmap, rows move up by one, down by two, and onto
  // themselves.
  const Case cases[] = {{0, 8, 0, false}, {2, 3, 4, false}, {5, 6, 0, false}, {1, 4, 2, true},
                        {3, 4, 1, true},  {0, 8, 0, true},  {-2, 5, 0, false}};
  for (const RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
    for (const Case& c : cases) {
      // The salt goes into the blue channel: 1 marks the target's pixels and 2 the source's, so a
      // wrong row and a wrong bitmap can be told apart.
      auto pattern = [&](int salt) {
        auto dc = CreateMemoryDC(nullptr);
        HBITMAP bitmap = std::make_shared<Bitmap>(8, 8, order, true);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) bitmap->SetPixel(x, y, RGB(x, y, salt));
        SelectObject(*dc, bitmap);
        return std::pair(std::move(dc), bitmap);
      };
      auto [target, targetBits] = pattern(1);
      auto [source, sourceBits] = pattern(2);
      const Bitmap& from = c.within ? *targetBits : *sourceBits;
      // The expected picture is worked out before the copy. In the cases within one bitmap the
      // source is the target itself, whose old pixels are gone afterwards.
      std::vector<COLORREF> expected;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          // Maps a destination row back to its source row. For y = 2 and sy = 4, row 3 comes from
          // 3 - 2 + 4 = 5; for y = -2 and sy = 0, row 0 comes from row 2.
          const int row = y - c.y + c.sy;
          // A row outside the copied range, or one whose source row does not exist, keeps what the
          // target held.
          const bool copied = y >= c.y && y < c.y + c.h && row >= 0 && row < 8;
          expected.push_back(copied ? from.Pixel(x, row) : targetBits->Pixel(x, y));
        }
      BitBlt(*target, 0, c.y, 8, c.h, c.within ? *target : *source, 0, c.sy, SRCCOPY);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(targetBits->Pixel(x, y), expected[static_cast<std::size_t>(y * 8 + x)])
              << (order == RowOrder::TopDown ? "top down" : "bottom up") << " rows " << c.y << "+" << c.h
              << " from " << c.sy << (c.within ? " within" : "") << " at " << x << "," << y;
    }
  }
}

TEST(Blits, TransparentCopyLeavesKeyedPixelsAlone) {
  constexpr COLORREF kKey = RGB(255, 0, 255);
  Canvas source(4, 1);
  source.bitmap->SetPixel(0, 0, kKey);
  source.bitmap->SetPixel(1, 0, kPen);
  source.bitmap->SetPixel(2, 0, kKey);
  source.bitmap->SetPixel(3, 0, kBrush);

  Canvas fromDc(6, 2, RGB(0, 255, 0));
  // The green ground shows through wherever the source holds the key colour: source pixels 0 and 2
  // land on columns 1 and 3, which stay green.
  EXPECT_TRUE(TransparentBlt(*fromDc.dc, 1, 1, 4, 1, *source.dc, 0, 0, 4, 1, kKey));
  ExpectPixels(fromDc, {{1, 1, RGB(0, 255, 0)}, {2, 1, kPen}, {3, 1, RGB(0, 255, 0)}, {4, 1, kBrush}}, 6, 2);

  // From a bitmap handle, stretched to twice the size.
  Canvas stretched(8, 2, RGB(0, 255, 0));
  // Each source column covers two destination columns, so column x reads source x / 2. Columns 2
  // and 3 show the pen colour, 6 and 7 the brush colour, and the keyed ones in between stay green.
  EXPECT_TRUE(TransparentBlt(*stretched.dc, 0, 0, 8, 2, *source.bitmap, 0, 0, 4, 1, kKey));
  ExpectPixels(stretched, {{0, 0, RGB(0, 255, 0)}, {1, 1, RGB(0, 255, 0)}, {2, 0, kPen}, {3, 1, kPen},
                           {4, 0, RGB(0, 255, 0)}, {6, 1, kBrush}, {7, 0, kBrush}},
               8, 2);

  // A destination without width and a source of negative height are both refused.
  EXPECT_FALSE(TransparentBlt(*stretched.dc, 0, 0, 0, 2, *source.bitmap, 0, 0, 4, 1, kKey));
  EXPECT_FALSE(TransparentBlt(*stretched.dc, 0, 0, 2, 2, *source.bitmap, 0, 0, 4, -1, kKey));
}

TEST(Icons, ColourShowsWhereTheMaskIsBlack) {
  auto dc = CreateMemoryDC(nullptr);
  HBITMAP color = CreateCompatibleBitmap(*dc, 2, 1);
  // Mask pixel 0 is never written below, so the test relies on a new compatible bitmap starting
  // out black.
  HBITMAP mask = CreateCompatibleBitmap(*dc, 2, 1);
  color->SetPixel(0, 0, kPen);
  mask->SetPixel(1, 0, kWhite);  // pixel 0 black: opaque; pixel 1 white: see-through
  HICON icon = CreateIconIndirect(ICONINFO{mask, color});
  ASSERT_TRUE(icon);
  Canvas canvas(4, 2, RGB(0, 255, 0));
  EXPECT_TRUE(DrawIcon(*canvas.dc, 1, 1, icon));
  ExpectPixels(canvas, {{1, 1, kPen}, {2, 1, RGB(0, 255, 0)}, {0, 1, RGB(0, 255, 0)}}, 4, 2);
  // The mask is three pixels wide and the colour bitmap two; an icon needs both in the same size.
  EXPECT_FALSE(CreateIconIndirect(ICONINFO{CreateCompatibleBitmap(*dc, 3, 1), color}));
}

// ---- Snapshots ------------------------------------------------------------------------

TEST(Snapshots, PngHoldsTheBitmapsPixelsTopRowFirst) {
  const std::filesystem::path folder = std::filesystem::path(BRIGHTLEAF_BINARY_DIR) / "gdi_test_png";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "pattern.png";
  // Both memory layouts must give the same file content, since a PNG stores its top row first
  // however the bitmap is kept. The second round writes over the file of the first.
  for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
    Bitmap bitmap(3, 2, order, true);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) bitmap.SetPixel(x, y, RGB(10 * x, 100 + y, 200));
    const PngWriteResult result = WritePng(bitmap, path);
    ASSERT_TRUE(result.ok) << result.error;

    png_image image{};
    // libpng's simplified interface requires the version field to be set before the first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // Set between the two read calls: the format chosen here decides how the pixels are delivered
    // and, through PNG_IMAGE_SIZE, how large the buffer must be.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        // Rows are packed without padding, three bytes per pixel, so pixel (2, 1) starts at (1 * 3
        // + 2) * 3 = 15.
        const png_byte* p = &pixels[(y * 3 + x) * 3];
        EXPECT_EQ(RGB(p[0], p[1], p[2]), RGB(10 * x, 100 + y, 200)) << x << "," << y;
      }
  }
  // No file with the added suffix may remain beside the finished picture.
  EXPECT_FALSE(std::filesystem::exists(folder / "pattern.png.part"));

  // A folder that does not exist: a reason, and nothing written.
  const PngWriteResult failed = WritePng(Bitmap(2, 2, RowOrder::TopDown, true), folder / "missing" / "x.png");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("missing"), std::string::npos) << failed.error;
  // A bitmap without pixels cannot be written as a PNG and must be refused, even though the path
  // is a good one.
  EXPECT_FALSE(WritePng(Bitmap(0, 0, RowOrder::TopDown, true), path).ok);
}

// ---- Text ------------------------------------------------------------------------------

class TextDrawing : public ::testing::Test {
 protected:
  // A white canvas with black 14-pixel Liberation Sans, transparent background.
  static Canvas TextCanvas(int w, int h, const wchar_t* face = L"Liberation Sans", int height = -14) {
    // The font library is handed over here; without it the context can neither measure nor draw
    // text.
    Canvas canvas(w, h, kWhite, &TestFonts());
    SelectObject(*canvas.dc, CreateFontIndirect(Describe(face, height)));
    SetBkMode(*canvas.dc, TRANSPARENT);
    return canvas;
  }

  // Measures with the font selected at the time of the call, so expected positions follow the font
  // in use and need no fixed pixel numbers.
  static int Width(Canvas& canvas, std::wstring_view text) {
    SIZE size;
    EXPECT_TRUE(GetTextExtentPoint32(*canvas.dc, text, &size));
    return size.cx;
  }

  static int LineHeight(Canvas& canvas) {
    TEXTMETRIC tm;
    EXPECT_TRUE(GetTextMetrics(*canvas.dc, &tm));
    return tm.tmHeight;
  }

  // Right and bottom are exclusive in both rectangles, so equal edges still count as inside.
  static bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  }
};

TEST_F(TextDrawing, CalculatedRectangleIsWhatTheLeftAlignedDrawFills) {
  for (const wchar_t* text : {L"Hello, world", L"Wij", L"Quilted 42%"}) {
    Canvas canvas = TextCanvas(200, 60);
    // Starts without any size, so the width and height found afterwards come from the measurement
    // alone; the top left corner must stay where it is.
    RECT rect{10, 20, 10, 20};
    const int height = DrawText(*canvas.dc, text, rect, DT_CALCRECT | DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    // A right edge of 0 is how InkBounds() shows that nothing was drawn.
    EXPECT_EQ(canvas.InkBounds().right, 0) << "measuring draws nothing";
    EXPECT_EQ(rect.right - rect.left, Width(canvas, text));
    EXPECT_EQ(rect.bottom - rect.top, LineHeight(canvas));
    EXPECT_EQ(height, LineHeight(canvas));

    RECT draw = rect;
    // Clipping is switched off so that ink outside the measured rectangle would be visible to the
    // check and not cut away.
    DrawText(*canvas.dc, text, draw, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    const RECT ink = canvas.InkBounds();
    EXPECT_TRUE(Inside(ink, rect)) << "ink " << ink.left << "," << ink.top << "," << ink.right << "," << ink.bottom;
    // Glyphs may keep a little space at their sides, so the ink may stop up to two pixels short of
    // either edge.
    EXPECT_LE(ink.left - rect.left, 2);
    EXPECT_LE(rect.right - ink.right, 2);
  }
}

TEST_F(TextDrawing, CentredTextStartsAtHalfTheSpareWidth) {
  Canvas canvas = TextCanvas(200, 40);
  // Find a text whose measured width is 41.
  std::wstring text;
  // Wide and narrow letters are combined until the font gives exactly 41. The width has to be odd:
  // only then does halving it drop a pixel, which is the case under test.
  for (int wide = 1; wide < 12 && text.empty(); ++wide)
    for (int narrow = 0; narrow < 20 && text.empty(); ++narrow) {
      const std::wstring candidate = std::wstring(wide, L'x') + std::wstring(narrow, L'i');
      if (Width(canvas, candidate) == 41) text = candidate;
    }
  ASSERT_FALSE(text.empty());

  // Centred on x = 100 by halves of the width: the rectangle runs from 80 to 120.
  const int left = 100 - 41 / 2;
  const int right = 100 + 41 / 2;
  ASSERT_EQ(left, 80);
  ASSERT_EQ(right, 120);
  // At 40 pixels the rectangle is one narrower than the text, so the clipped drawing has to stay
  // between 80 and 120.
  RECT rect{left, 5, right, 5 + LineHeight(canvas)};
  DrawText(*canvas.dc, text, rect, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
  const RECT ink = canvas.InkBounds();
  EXPECT_GE(ink.left, 80);
  EXPECT_LE(ink.right, 120);
  EXPECT_GE(ink.right - ink.left, 36);

  // Unclipped, the line starts at (80 + 120 - 41) / 2 = 79: the same pixels as a left-aligned
  // draw from 79.
  Canvas centred = TextCanvas(200, 40);
  RECT centredRect = rect;
  DrawText(*centred.dc, text, centredRect, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  Canvas fromLeft = TextCanvas(200, 40);
  RECT leftRect{79, 5, 120, 5 + LineHeight(fromLeft)};
  DrawText(*fromLeft.dc, text, leftRect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  EXPECT_TRUE(centred.SamePixels(fromLeft));
}

TEST_F(TextDrawing, RightAndVerticalCentrePlacement) {
  const std::wstring text = L"Right";
  Canvas right = TextCanvas(200, 60);
  const int width = Width(right, text);
  const int lineHeight = LineHeight(right);
  RECT rect{0, 0, 150, 50};
  // The result is the distance from the rectangle's top to the bottom of the text, not the line
  // height alone. With a line height of 16 it is 25 - 8 + 16 = 33.
  EXPECT_EQ(DrawText(*right.dc, text, rect, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX),
            50 / 2 - lineHeight / 2 + lineHeight);

  Canvas expected = TextCanvas(200, 60);
  // The two heights are halved separately before subtracting. For a line height of 17 that gives
  // 25 - 8 = 17, where halving the difference, (50 - 17) / 2, would give 16.
  RECT at{150 - width, 50 / 2 - lineHeight / 2, 150, 60};
  DrawText(*expected.dc, text, at, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_TRUE(right.SamePixels(expected));
}

TEST_F(TextDrawing, WordBreakWrapsAtBlanksAndKeepsLongWordsWhole) {
  Canvas canvas = TextCanvas(300, 200);
  const int lineHeight = LineHeight(canvas);
  const unsigned flags = DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX;
  struct Case {
    std::wstring text;
    std::wstring fitsOnFirstLine;  // sets the rectangle's width
    int lines;
    std::wstring widest;
  };
  // The second case is one letter too narrow for the whole text, so the last word moves down, and
  // the blank at the break does not count towards the width. In the mixed line ends, \r\n is one
  // break and a lone \r or \n is one too, with an empty line between the two \n. A line end at the
  // very end adds no line.
  const std::vector<Case> cases = {
      {L"one two three", L"one two", 2, L"one two"},
      {L"one two three", L"one two thre", 2, L"one two"},
      {L"aa aa aa aa", L"aa", 4, L"aa"},
      {L"tiny enormousword x", L"tiny", 3, L"enormousword"},  // the long word stays whole
      {L"first\nsecond line", L"second line", 2, L"second line"},
      {L"a\r\na\ra\n\na", L"abcdef", 5, L"a"},
      {L"trailing\n", L"trailing", 1, L"trailing"},
  };
  for (const Case& c : cases) {
    RECT rect{0, 0, Width(canvas, c.fitsOnFirstLine), 0};
    const int height = DrawText(*canvas.dc, c.text, rect, flags);
    EXPECT_EQ(height, c.lines * lineHeight) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(rect.bottom, c.lines * lineHeight);
    // The right edge moves to the widest line, whichever way that is: it shrinks from "abcdef" to
    // "a" and grows from "tiny" to the long word.
    EXPECT_EQ(rect.right, Width(canvas, c.widest)) << std::string(c.text.begin(), c.text.end());
  }

  // Without DT_WORDBREAK only line ends break; with DT_SINGLELINE nothing does.
  RECT narrow{0, 0, 5, 0};
  EXPECT_EQ(DrawText(*canvas.dc, L"one two\nthree", narrow, DT_CALCRECT | DT_NOPREFIX), 2 * lineHeight);
  // The call above wrote its result into the rectangle, so it has to be reset before the next
  // measurement.
  narrow = RECT{0, 0, 5, 0};
  EXPECT_EQ(DrawText(*canvas.dc, L"one two\nthree", narrow, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX), lineHeight);
  EXPECT_EQ(narrow.right, Width(canvas, L"one twothree"));  // the line end measures nothing
}

TEST_F(TextDrawing, WrappedLinesAreDrawnOneBelowTheOther) {
  Canvas wrapped = TextCanvas(120, 80);
  const int lineHeight = LineHeight(wrapped);
  // Exactly wide enough for the first two words, which forces the third onto a second line.
  RECT rect{0, 0, Width(wrapped, L"one two"), 80};
  DrawText(*wrapped.dc, L"one two three", rect, DT_WORDBREAK | DT_NOPREFIX);

  Canvas byLines = TextCanvas(120, 80);
  RECT first{0, 0, 120, lineHeight};
  // The second line begins one line height below the first, with no extra space between them.
  RECT second{0, lineHeight, 120, 2 * lineHeight};
  DrawText(*byLines.dc, L"one two", first, DT_SINGLELINE | DT_NOPREFIX);
  DrawText(*byLines.dc, L"three", second, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_TRUE(wrapped.SamePixels(byLines));
}

TEST_F(TextDrawing, PrefixUnderlinesTheNextCharacter) {
  Canvas canvas = TextCanvas(120, 40);
  RECT measured{0, 0, 0, 0};
  DrawText(*canvas.dc, L"&File", measured, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(measured.right, Width(canvas, L"File"));
  measured = RECT{};
  // A doubled ampersand stands for one visible ampersand; with DT_NOPREFIX both are ordinary
  // characters.
  DrawText(*canvas.dc, L"A&&B", measured, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(measured.right, Width(canvas, L"A&B"));
  measured = RECT{};
  DrawText(*canvas.dc, L"A&&B", measured, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(measured.right, Width(canvas, L"A&&B"));

  // "&File" draws "File" plus a line under the F only.
  Canvas prefixed = TextCanvas(120, 40);
  RECT rect{5, 5, 115, 35};
  DrawText(*prefixed.dc, L"&File", rect, DT_SINGLELINE);
  Canvas plain = TextCanvas(120, 40);
  DrawText(*plain.dc, L"File", rect, DT_SINGLELINE | DT_NOPREFIX);
  const int fWidth = Width(plain, L"F");
  int differing = 0;
  // The two canvases hold the same letters, so whatever differs between them is the underline. It
  // must lie within the width of the F and in the lower half of the cell.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      if (prefixed.At(x, y) != plain.At(x, y)) {
        ++differing;
        EXPECT_GE(x, 5);
        EXPECT_LT(x, 5 + fWidth);
        EXPECT_GE(y, 5 + LineHeight(plain) / 2);  // below the middle of the cell
      }
  // If no line were drawn at all, the checks in the loop would never run, so the difference itself
  // has to be asserted.
  EXPECT_GT(differing, 0);
}

TEST_F(TextDrawing, OpaqueModeFillsTheCellWithTheBackgroundColour) {
  Canvas canvas = TextCanvas(100, 40);
  SetBkMode(*canvas.dc, OPAQUE);
  SetBkColor(*canvas.dc, RGB(0, 255, 0));
  RECT rect{10, 10, 90, 40};
  DrawText(*canvas.dc, L"ab", rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  const int width = Width(canvas, L"ab");
  const int height = LineHeight(canvas);
  EXPECT_EQ(canvas.At(10, 10), RGB(0, 255, 0));
  // The last pixel of the cell: the background reaches the measured width and the line height but
  // not the column or row after them, which stay white although the rectangle goes on.
  EXPECT_EQ(canvas.At(10 + width - 1, 10 + height - 1), RGB(0, 255, 0));
  EXPECT_EQ(canvas.At(10 + width, 10), kWhite);
  EXPECT_EQ(canvas.At(10, 10 + height), kWhite);
  EXPECT_EQ(canvas.At(9, 10), kWhite);
  // Inside the cell a pixel is background, text or a blend of both; white would be a spot that was
  // not filled.
  for (int y = 10; y < 10 + height; ++y)
    for (int x = 10; x < 10 + width; ++x) EXPECT_NE(canvas.At(x, y), kWhite);
}

TEST_F(TextDrawing, TextIsClippedToItsRectangleUnlessNoClip) {
  Canvas clipped = TextCanvas(100, 40);
  RECT rect{10, 5, 20, 30};
  // The rectangle is only 10 pixels wide, too narrow for four wide letters, so clipping has to
  // take effect.
  DrawText(*clipped.dc, L"WWWW", rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  const RECT ink = clipped.InkBounds();
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 20);

  Canvas free = TextCanvas(100, 40);
  DrawText(*free.dc, L"WWWW", rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  EXPECT_GT(free.InkBounds().right, 30);

  // Text that runs off the bitmap is cut at its edge.
  Canvas edge = TextCanvas(30, 10);
  RECT off{-5, -6, 400, 400};
  // The text starts beyond the left and top edges, yet the call still returns a positive height,
  // because layout does not depend on what is visible.
  EXPECT_GT(DrawText(*edge.dc, L"WWWWWWWWWW", off, DT_LEFT | DT_NOPREFIX), 0);
  EXPECT_TRUE(TextOut(*edge.dc, 25, 5, L"WWW"));
}

// A font dropped after its replacement is selected may leave its memory to the next font
// made; the context must measure with the font now selected, never with the one realised for
// whatever object once lived at the same address.
TEST_F(TextDrawing, ANewFontIsRealisedEvenWhereAnOldOneLived) {
  Canvas canvas = TextCanvas(40, 40, L"DejaVu Sans", -30);
  // Whether a freed address is used again is up to the allocator, so the sequence is repeated to
  // give it several chances.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int big = LineHeight(canvas);  // realised for the -30 font
    // Two selections without drawing in between; each drops the font it replaces, so the
    // third font is made where the first one was freed.
    SelectObject(*canvas.dc, CreateFontIndirect(Describe(L"DejaVu Sans", -16)));
    SelectObject(*canvas.dc, CreateFontIndirect(Describe(L"DejaVu Sans", -8)));
    const int small = LineHeight(canvas);
    // The sizes differ by far more than a factor of two, so metrics left over from the -30 font
    // cannot pass.
    EXPECT_LT(small, big / 2);
    // Returns to the large font, so that the next round starts by realising it again.
    SelectObject(*canvas.dc, CreateFontIndirect(Describe(L"DejaVu Sans", -30)));
  }
}

TEST_F(TextDrawing, EmptyTextAndMissingFontLibrary) {
  Canvas canvas = TextCanvas(40, 40);
  RECT rect{3, 4, 30, 30};
  // An empty text has no lines: the height is 0 and the rectangle shrinks to its own top left
  // corner at (3, 4).
  EXPECT_EQ(DrawText(*canvas.dc, L"", rect, DT_CALCRECT), 0);
  EXPECT_EQ(rect.right, 3);
  EXPECT_EQ(rect.bottom, 4);

  // This canvas is made without a font library. Drawing then returns 0 and leaves the bitmap
  // alone, and measuring reports failure.
  Canvas noFonts(40, 40);
  RECT other{0, 0, 40, 40};
  EXPECT_EQ(DrawText(*noFonts.dc, L"abc", other, DT_LEFT), 0);
  EXPECT_EQ(noFonts.InkBounds().right, 0);
  SIZE size;
  EXPECT_FALSE(GetTextExtentPoint32(*noFonts.dc, L"abc", &size));
}

}  // namespace
}  // namespace bl
