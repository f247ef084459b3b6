// Text: DrawText with the platform's layout flags, TextOut, and measuring. Glyphs come from
// the device context's realised font and are blended onto the 24-bit surface in the text
// colour, grey coverage or sub-pixel (LCD) coverage per channel.
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <memory_resource>
#include <span>
#include <vector>

#include "platform/draw_trace.h"
#include "platform/gdi.h"
#include "platform/gdi/gdi_internal.h"

namespace bl {
namespace {

// One character to lay out, after prefix processing.
struct TextCell {
  char32_t ch;
  bool underline;  // marked by a prefix "&"
  const Glyph* glyph;
};

// A laid-out line: cells begin .. end - 1, width in pixels.
struct TextLine {
  std::size_t begin;
  std::size_t end;
  int width;
};

int ClampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }
bool IsLineBreak(char32_t c) { return c == U'\n' || c == U'\r'; }

// Without DT_NOPREFIX an "&" marks the next character as underlined and "&&" is one "&"; a
// lone "&" at the end is dropped.
// The cells and lines of one call live in a buffer on the stack while they fit (a panel's texts
// do), so that laying out a text allocates nothing.
constexpr std::size_t kLayoutBufferBytes = 4096;
using CellList = std::pmr::vector<TextCell>;
using LineList = std::pmr::vector<TextLine>;

CellList PrepareCells(RealizedFont& font, std::wstring_view text, bool prefixes,
                      std::pmr::memory_resource& memory) {
  CellList cells(&memory);
  cells.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
    bool underline = false;
    if (prefixes && c == U'&') {
      if (i + 1 >= text.size()) break;
      c = static_cast<char32_t>(static_cast<std::uint32_t>(text[++i]));
      underline = c != U'&';
    }
    cells.push_back(TextCell{c, underline, &font.GlyphFor(c)});
  }
  return cells;
}

int WidthOf(std::span<const TextCell> cells) {
  long long width = 0;
  for (const TextCell& cell : cells) width += cell.glyph->advance;
  return ClampToInt(width);
}

// Word break within one hard line: words (runs of non-blanks) are added while they fit; a
// word that does not fit starts the next line, and the blanks before it are dropped; a word
// wider than the line stays whole on a line of its own. Trailing blanks are not part of a
// wrapped line.
void WrapLine(const CellList& cells, std::size_t begin, std::size_t end, long long maxWidth,
              LineList& lines) {
  std::size_t start = begin;
  while (true) {
    std::size_t pos = start;
    std::size_t lineEnd = start;
    long long width = 0;
    bool any = false;
    while (true) {
      std::size_t k = pos;
      long long blanks = 0;
      while (k < end && IsBlank(cells[k].ch)) blanks += cells[k++].glyph->advance;
      if (k == end) {
        pos = end;
        break;
      }
      std::size_t m = k;
      long long word = 0;
      while (m < end && !IsBlank(cells[m].ch)) word += cells[m++].glyph->advance;
      if (any && width + blanks + word > maxWidth) {
        pos = k;
        break;
      }
      width += blanks + word;
      lineEnd = m;
      pos = m;
      any = true;
      if (width > maxWidth) break;
    }
    lines.push_back(TextLine{start, lineEnd, ClampToInt(width)});
    while (pos < end && IsBlank(cells[pos].ch)) ++pos;
    if (pos >= end) return;
    start = pos;
  }
}

// Splits the cells into lines: one line with DT_SINGLELINE; otherwise at CR, LF and CR LF,
// and with DT_WORDBREAK also where words no longer fit the rectangle's width. A line end at
// the very end of the text opens no further line.
LineList BreakLines(const CellList& cells, unsigned format, long long maxWidth,
                    std::pmr::memory_resource& memory) {
  LineList lines(&memory);
  if (cells.empty()) return lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(TextLine{0, cells.size(), WidthOf(cells)});
    return lines;
  }
  std::size_t i = 0;
  while (i < cells.size()) {
    std::size_t e = i;
    while (e < cells.size() && !IsLineBreak(cells[e].ch)) ++e;
    if (format & DT_WORDBREAK) {
      WrapLine(cells, i, e, maxWidth, lines);
    } else {
      lines.push_back(TextLine{i, e, WidthOf(std::span(cells).subspan(i, e - i))});
    }
    if (e < cells.size()) e += (cells[e].ch == U'\r' && e + 1 < cells.size() && cells[e + 1].ch == U'\n') ? 2u : 1u;
    i = e;
  }
  return lines;
}

std::uint8_t Blend(unsigned source, unsigned background, unsigned alpha) {
  const unsigned t = source * alpha + background * (255 - alpha) + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Blends a glyph's coverage with its bitmap's top-left corner at (gx, gy), inside clip.
void BlendGlyph(Bitmap& bitmap, const Glyph& glyph, long long gx, long long gy, COLORREF color, const RECT& clip) {
  if (glyph.rows == 0 || glyph.width == 0) return;
  const long long r0 = std::max<long long>(0, clip.top - gy);
  const long long r1 = std::min<long long>(glyph.rows, clip.bottom - gy);
  const long long c0 = std::max<long long>(0, clip.left - gx);
  const long long c1 = std::min<long long>(glyph.width, clip.right - gx);
  if (r0 >= r1 || c0 >= c1) return;
  const unsigned red = static_cast<unsigned>(GetRValue(color));
  const unsigned green = static_cast<unsigned>(GetGValue(color));
  const unsigned blue = static_cast<unsigned>(GetBValue(color));
  const auto width = static_cast<std::size_t>(glyph.width);
  const auto first = static_cast<std::size_t>(c0);
  const auto count = static_cast<std::size_t>(c1 - c0);
  // Grey coverage and sub-pixel coverage each have their own loop, so that no pixel asks
  // which kind it is.
  if (glyph.channels == 1) {
    for (long long r = r0; r < r1; ++r) {
      std::uint8_t* out = bitmap.Row(static_cast<int>(gy + r)) + (gx + c0) * 3;
      const std::uint8_t* cov = glyph.coverage.data() + static_cast<std::size_t>(r) * width + first;
      for (std::size_t c = 0; c < count; ++c, out += 3) {
        const unsigned a = cov[c];
        if (a == 0) continue;
        if (a == 255) {
          out[0] = static_cast<std::uint8_t>(blue);
          out[1] = static_cast<std::uint8_t>(green);
          out[2] = static_cast<std::uint8_t>(red);
          continue;
        }
        out[0] = Blend(blue, out[0], a);
        out[1] = Blend(green, out[1], a);
        out[2] = Blend(red, out[2], a);
      }
    }
    return;
  }
  const auto channels = static_cast<std::size_t>(glyph.channels);
  for (long long r = r0; r < r1; ++r) {
    std::uint8_t* out = bitmap.Row(static_cast<int>(gy + r)) + (gx + c0) * 3;
    const std::uint8_t* cov = glyph.coverage.data() + (static_cast<std::size_t>(r) * width + first) * channels;
    for (std::size_t c = 0; c < count; ++c, out += 3, cov += channels) {
      // Sub-pixel coverage runs red, green, blue from left to right.
      if ((cov[0] | cov[1] | cov[2]) == 0) continue;
      out[2] = Blend(red, out[2], cov[0]);
      out[1] = Blend(green, out[1], cov[1]);
      out[0] = Blend(blue, out[0], cov[2]);
    }
  }
}

void FillBox(Bitmap& bitmap, long long left, long long top, long long right, long long bottom, const RECT& clip,
             COLORREF color) {
  const RECT box{ClampToInt(left), ClampToInt(top), ClampToInt(right), ClampToInt(bottom)};
  gdi_detail::FillClipped(bitmap, box, clip, color);
}

// Draws one line of cells with its cell's top-left corner at (x, y): the opaque background,
// the glyphs, prefix underlines, and the font's underline and strike-out.
void DrawCells(DeviceContext& dc, RealizedFont& font, std::span<const TextCell> cells, int width, long long x,
               long long y, const RECT& clip) {
  Bitmap& bitmap = dc.Surface();
  const FontMetrics& m = font.Metrics();
  const LOGFONT& description = dc.SelectedFont()->Description();
  const COLORREF color = dc.textColor;
  if (dc.bkMode == OPAQUE) FillBox(bitmap, x, y, x + width, y + m.height, clip, dc.bkColor);
  const long long baseline = y + m.ascent;
  const long long underlineTop = baseline + m.underlineOffset;
  long long pen = x;
  for (const TextCell& cell : cells) {
    const Glyph& glyph = *cell.glyph;
    BlendGlyph(bitmap, glyph, pen + glyph.left, baseline - glyph.top, color, clip);
    if (cell.underline)
      FillBox(bitmap, pen, underlineTop, pen + glyph.advance, underlineTop + m.underlineThickness, clip, color);
    pen += glyph.advance;
  }
  if (description.lfUnderline)
    FillBox(bitmap, x, underlineTop, x + width, underlineTop + m.underlineThickness, clip, color);
  if (description.lfStrikeOut) {
    const long long top = baseline - m.strikeOutOffset;
    FillBox(bitmap, x, top, x + width, top + m.strikeOutThickness, clip, color);
  }
}

void TraceText(DeviceContext& dc, const RECT& rect, std::wstring_view text) {
  DrawTrace* trace = dc.Trace();
  if (trace == nullptr) return;
  TraceRecord record("text");
  record.Rect("rect", rect).Text("text", text).Color("color", dc.textColor);
  trace->Append(record);
}

}  // namespace

int DrawText(DeviceContext& dc, std::wstring_view text, RECT& rect, unsigned format) {
  RealizedFont* font = dc.CurrentRealizedFont();
  if (font == nullptr) return 0;

  // Lay out: prefixes, then lines.
  std::array<std::byte, kLayoutBufferBytes> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  const CellList cells = PrepareCells(*font, text, (format & DT_NOPREFIX) == 0, memory);
  const long long rectWidth = static_cast<long long>(rect.right) - rect.left;
  const LineList lines = BreakLines(cells, format, rectWidth, memory);
  const int lineHeight = font->Metrics().height;
  int widest = 0;
  for (const TextLine& line : lines) widest = std::max(widest, line.width);
  const long long total = static_cast<long long>(lines.size()) * lineHeight;

  // Measuring: the extent, nothing drawn.
  if (format & DT_CALCRECT) {
    rect.right = ClampToInt(static_cast<long long>(rect.left) + widest);
    rect.bottom = ClampToInt(rect.top + total);
    return ClampToInt(total);
  }

  TraceText(dc, rect, text);
  const RECT bounds = gdi_detail::Bounds(dc.Surface());
  const RECT clip = (format & DT_NOCLIP) ? bounds : gdi_detail::Intersect(rect, bounds);

  // Vertical placement: only a single line is centred or bottom-aligned.
  const bool single = (format & DT_SINGLELINE) != 0;
  long long y = rect.top;
  if (single && (format & DT_VCENTER)) {
    y = rect.top + (static_cast<long long>(rect.bottom) - rect.top) / 2 - lineHeight / 2;
  } else if (single && (format & DT_BOTTOM)) {
    y = static_cast<long long>(rect.bottom) - lineHeight;
  }
  const long long firstY = y;

  for (const TextLine& line : lines) {
    long long x = rect.left;
    if (format & DT_CENTER) {
      x = (static_cast<long long>(rect.left) + rect.right - line.width) / 2;
    } else if (format & DT_RIGHT) {
      x = static_cast<long long>(rect.right) - line.width;
    }
    if (!gdi_detail::IsEmpty(clip))
      DrawCells(dc, *font, std::span(cells).subspan(line.begin, line.end - line.begin), line.width, x, y, clip);
    y += lineHeight;
  }
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return ClampToInt(firstY + total - rect.top);
  return ClampToInt(total);
}

bool TextOut(DeviceContext& dc, int x, int y, std::wstring_view text) {
  RealizedFont* font = dc.CurrentRealizedFont();
  if (font == nullptr) return false;
  std::array<std::byte, kLayoutBufferBytes> buffer;
  std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
  const CellList cells = PrepareCells(*font, text, false, memory);
  const int width = WidthOf(cells);
  TraceText(dc, RECT{x, y, ClampToInt(static_cast<long long>(x) + width),
                     ClampToInt(static_cast<long long>(y) + font->Metrics().height)},
            text);
  DrawCells(dc, *font, cells, width, x, y, gdi_detail::Bounds(dc.Surface()));
  return true;
}

bool GetTextExtentPoint32(DeviceContext& dc, std::wstring_view text, SIZE* size) {
  RealizedFont* font = dc.CurrentRealizedFont();
  if (font == nullptr || size == nullptr) return false;
  size->cx = font->TextWidth(text);
  size->cy = font->Metrics().height;
  return true;
}

bool GetTextMetrics(DeviceContext& dc, TEXTMETRIC* metrics) {
  RealizedFont* font = dc.CurrentRealizedFont();
  if (font == nullptr || metrics == nullptr) return false;
  const FontMetrics& m = font->Metrics();
  const LOGFONT& d = dc.SelectedFont()->Description();
  TEXTMETRIC tm;
  tm.tmHeight = m.height;
  tm.tmAscent = m.ascent;
  tm.tmDescent = m.descent;
  tm.tmInternalLeading = m.internalLeading;
  tm.tmAveCharWidth = m.averageWidth;
  tm.tmMaxCharWidth = m.maxWidth;
  tm.tmWeight = d.lfWeight <= 0 ? FW_NORMAL : d.lfWeight;
  tm.tmItalic = d.lfItalic ? 1 : 0;
  tm.tmUnderlined = d.lfUnderline ? 1 : 0;
  tm.tmStruckOut = d.lfStrikeOut ? 1 : 0;
  *metrics = tm;
  return true;
}

}  // namespace bl
