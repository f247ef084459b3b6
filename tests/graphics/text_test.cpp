/*
 * Checks aligned text drawing and font creation on small in-memory device contexts. Each test
 * starts from a fixture that makes a font library, a context with a black bitmap, and a trace
 * attached to that context. Results are read back in three ways: rectangles and colours from the
 * trace's text records, ink from the bitmap's pixels, and font fields from the selected font.
 * Expected rectangles are built from a measurement in the same font, so the measuring context must
 * hold the font that the drawing uses. Extra contexts made by a test are not traced and add no
 * records.
 */
#include "graphics/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/draw_trace.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr COLORREF kBackground = RGB(0, 0, 0);
constexpr COLORREF kFontColor = RGB(255, 255, 255);
constexpr COLORREF kShadowColor = RGB(0, 0, 255);

// A small black bitmap with transparent text, white by default, traced.
class TextTest : public ::testing::Test {
 protected:
  // The library comes first because the context is created with a pointer to it. A failed ASSERT
  // here makes GoogleTest skip the test body, so no test runs with a null context.
  void SetUp() override {
    std::string error;
    fonts_ = FontLibrary::Create(&error);
    ASSERT_NE(fonts_, nullptr) << error;
    dc_ = NewContext(160, 30);
    SetDrawTrace(*dc_, &trace_);
    style_.shadowColor = kShadowColor;
  }

  // Transparent mode leaves the pixels between the glyph strokes untouched, so whatever differs
  // from the black background counts as ink. The negative font height asks for a character height
  // of 12 rather than a cell height.
  std::unique_ptr<DeviceContext> NewContext(int width, int height) {
    auto dc = CreateMemoryDC(fonts_.get());
    SelectObject(*dc, CreateCompatibleBitmap(*dc, width, height));
    SetBkMode(*dc, TRANSPARENT);
    SetTextColor(*dc, kFontColor);
    CreateSkinFont(*dc, L"DejaVu Sans", -12, L"", DEFAULT_QUALITY);
    return dc;
  }

  // DT_CALCRECT sizes the rectangle without drawing. As it starts at (0, 0), right is the text's
  // width and bottom its height.
  RECT Measure(DeviceContext& dc, std::wstring_view text) {
    RECT r{0, 0, 0, 0};
    DrawText(dc, text, r, DT_CALCRECT | DT_NOPREFIX);
    return r;
  }

  // The trace lines of drawn text.
  std::vector<std::string> TextRecords() const {
    std::vector<std::string> out;
    for (const std::string& line : trace_.Lines())
      if (line.find("\"op\":\"text\"") != std::string::npos) out.push_back(line);
    return out;
  }

  // Compared as a substring of a trace line, so the spelling must match the trace's JSON exactly,
  // with no spaces.
  static std::string RectJson(const RECT& r) {
    return "\"rect\":[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
  }

  // The columns that hold anything but the background, as [first, last + 1); {0, 0} if none.
  static std::pair<int, int> InkColumns(const Bitmap& b) {
    // The start values are the reverse of a real range, so the first ink pixel sets both. Ink in
    // columns 80 to 140 gives {80, 141}; end stays 0 when there is no ink. Partly covered edge
    // pixels count too.
    int first = b.Width(), end = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if (b.Pixel(x, y) != kBackground) {
          first = std::min(first, x);
          end = std::max(end, x + 1);
        }
    return end == 0 ? std::pair{0, 0} : std::pair{first, end};
  }

  // Declared before the context so that it is destroyed after it.
  std::unique_ptr<FontLibrary> fonts_;
  std::unique_ptr<DeviceContext> dc_;
  DrawTrace trace_;
  DrawingStyle style_;
};

// Half of 41 is 20 in integer division, so the rectangle runs from 100 - 20 to 100 + 20 and is one
// pixel narrower than the text. An even width would not show this rounding.
TEST_F(TextTest, CentredTextOf41PixelsAtX100Uses80To120) {
  const std::wstring text = L"0000lll";
  const RECT m = Measure(*dc_, text);
  ASSERT_EQ(m.right, 41) << "the fixture needs a 41-pixel text in DejaVu Sans 12";
  EXPECT_EQ(DrawAlignedText(*dc_, 100, 5, text, L"c", style_), 1);
  const std::vector<std::string> records = TextRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find(RectJson(RECT{80, 5, 120, 5 + m.bottom})), std::string::npos)
      << records[0];
}

TEST_F(TextTest, AlignmentLettersPlaceTheRectangle) {
  const std::wstring text = L"Brightleaf";
  const RECT m = Measure(*dc_, text);
  const int w = m.right, h = m.bottom;
  ASSERT_GT(w, 0);
  struct Case {
    const wchar_t* flags;
    RECT rect;
  };
  // For a width of 61, "c" gives 50 to 110, "r" gives 19 to 80 and "l" gives 80 to 141. Letters
  // without a meaning, such as "x", are skipped.
  const std::vector<Case> cases = {
      {L"c", RECT{80 - w / 2, 3, 80 + w / 2, 3 + h}},
      {L"r", RECT{80 - w, 3, 80, 3 + h}},
      {L"l", RECT{80, 3, 80 + w, 3 + h}},
      {L"lrc", RECT{80 - w / 2, 3, 80 + w / 2, 3 + h}},  // "c" is tested first
      {L"lr", RECT{80 - w, 3, 80, 3 + h}},               // then "r"
      {L"xlx", RECT{80, 3, 80 + w, 3 + h}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.flags));
    // Keeps the count at one record per case. The bitmap is not cleared, which does no harm
    // because this test reads no pixels.
    trace_.Clear();
    DrawAlignedText(*dc_, 80, 3, text, c.flags, style_);
    const std::vector<std::string> records = TextRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(RectJson(c.rect)), std::string::npos) << records[0];
  }
}

TEST_F(TextTest, RightAndLeftTextStayOnTheirSideOfX) {
  auto right = NewContext(160, 30);
  DrawAlignedText(*right, 80, 3, L"Brightleaf", L"r", style_);
  const auto [rightFirst, rightEnd] = InkColumns(right->Surface());
  // The end is exclusive, so 80 means the last ink is in column 79. The few columns of slack allow
  // for blank space beside the outer glyphs.
  EXPECT_GT(rightEnd, 0);
  EXPECT_LE(rightEnd, 80);
  EXPECT_GE(rightEnd, 76);

  auto left = NewContext(160, 30);
  DrawAlignedText(*left, 80, 3, L"Brightleaf", L"l", style_);
  const auto [leftFirst, leftEnd] = InkColumns(left->Surface());
  EXPECT_GE(leftFirst, 80);
  EXPECT_LE(leftFirst, 83);
  EXPECT_GT(leftEnd, leftFirst);
}

TEST_F(TextTest, FlagsWithoutAlignmentDrawNothing) {
  // A shadow flag alone draws no shadow either, and capital letters are not alignment flags. The
  // cases share one bitmap, so ink from one would also fail those after it.
  for (const wchar_t* flags : {L"", L"s", L"b", L"xyz", L"CRL"}) {
    SCOPED_TRACE(WideToUtf8(flags));
    trace_.Clear();
    EXPECT_EQ(DrawAlignedText(*dc_, 80, 3, L"Brightleaf", flags, style_), 1);
    EXPECT_TRUE(TextRecords().empty());
    EXPECT_EQ(InkColumns(dc_->Surface()), (std::pair{0, 0}));
  }
  // A zero character ends the flags.
  EXPECT_EQ(DrawAlignedText(*dc_, 80, 3, L"Brightleaf", std::wstring_view(L"s\0l", 3), style_), 1);
  // The explicit length of 3 carries the "l" past the zero character; a plain literal would have
  // been cut off before the call. A record here would mean that "l" had been read.
  EXPECT_TRUE(TextRecords().empty());
}

TEST_F(TextTest, ShadowLiesOnePixelRightAndDownUnderTheText) {
  CreateSkinFont(*dc_, L"DejaVu Sans", -20, L"b", DEFAULT_QUALITY);
  const std::wstring text = L"HI";
  EXPECT_EQ(DrawAlignedText(*dc_, 10, 2, text, L"sl", style_), 1);
  EXPECT_EQ(GetTextColor(*dc_), kFontColor);  // restored after the shadow

  // The same picture drawn by hand: the shadow text, then the text.
  auto textOnly = NewContext(160, 30);
  // NewContext selects the regular 12-pixel font, so the bold one must be set again for the pixels
  // to line up.
  CreateSkinFont(*textOnly, L"DejaVu Sans", -20, L"b", DEFAULT_QUALITY);
  DrawAlignedText(*textOnly, 10, 2, text, L"l", style_);
  const Bitmap& plain = textOnly->Surface();

  // Partly covered pixels match none of the branches below and go unchecked. The counts make sure
  // the comparison did not pass merely for lack of solid pixels.
  int textPixels = 0, shadowPixels = 0;
  const Bitmap& drawn = dc_->Surface();
  for (int y = 0; y < drawn.Height(); ++y) {
    for (int x = 0; x < drawn.Width(); ++x) {
      const COLORREF here = plain.Pixel(x, y);
      // The text pixel whose shadow would fall here: the shadow at (11, 3) comes from the text at
      // (10, 2). The first row and column have no such pixel and count as background.
      const COLORREF upLeft = x > 0 && y > 0 ? plain.Pixel(x - 1, y - 1) : kBackground;
      if (here == kFontColor) {
        // Fully covered text pixels are the font colour, over any shadow.
        EXPECT_EQ(drawn.Pixel(x, y), kFontColor) << x << "," << y;
        ++textPixels;
      } else if (here == kBackground && upLeft == kFontColor) {
        // Where the text is not, the text shifted by (1, 1) shows in the shadow colour.
        EXPECT_EQ(drawn.Pixel(x, y), kShadowColor) << x << "," << y;
        ++shadowPixels;
      } else if (here == kBackground && upLeft == kBackground) {
        // Touched by neither the text nor its shadow.
        EXPECT_EQ(drawn.Pixel(x, y), kBackground) << x << "," << y;
      }
    }
  }
  EXPECT_GT(textPixels, 20);
  EXPECT_GT(shadowPixels, 10);

  // The trace shows the shadow first, in the shadow colour, then the text.
  const std::vector<std::string> records = TextRecords();
  ASSERT_EQ(records.size(), 2u);
  const RECT m = Measure(*dc_, text);
  EXPECT_NE(records[0].find(RectJson(RECT{11, 3, 11 + m.right, 3 + m.bottom})), std::string::npos);
  // The trace writes red, green, blue, whereas the COLORREF number holds blue in its highest byte.
  EXPECT_NE(records[0].find("\"color\":\"0000ff\""), std::string::npos) << records[0];
  EXPECT_NE(records[1].find(RectJson(RECT{10, 2, 10 + m.right, 2 + m.bottom})), std::string::npos);
  EXPECT_NE(records[1].find("\"color\":\"ffffff\""), std::string::npos) << records[1];
}

TEST_F(TextTest, CreateSkinFontFillsTheDescription) {
  struct Case {
    std::wstring face;
    int height;
    const wchar_t* flags;
    std::uint8_t quality;
    std::int32_t weight;
    std::uint8_t italic, underline, strikeOut;
    std::wstring expectedFace;
  };
  // A LOGFONT face name has room for 32 characters including the ending zero, so 31 of these 40
  // remain.
  const std::wstring longFace(40, L'F');
  // Here "s" means strike-out, not shadow as in the drawing flags. Letters work in any order but
  // only in lower case, and without "b" the weight stays FW_DONTCARE.
  const std::vector<Case> cases = {
      {L"Tahoma", 12, L"", DEFAULT_QUALITY, FW_DONTCARE, 0, 0, 0, L"Tahoma"},
      {L"Tahoma", -14, L"b", CLEARTYPE_QUALITY, FW_BOLD, 0, 0, 0, L"Tahoma"},
      {L"Tahoma", 0, L"i", DEFAULT_QUALITY, FW_DONTCARE, 1, 0, 0, L"Tahoma"},
      {L"Tahoma", 9, L"u", DEFAULT_QUALITY, FW_DONTCARE, 0, 1, 0, L"Tahoma"},
      {L"Tahoma", 9, L"s", DEFAULT_QUALITY, FW_DONTCARE, 0, 0, 1, L"Tahoma"},
      {L"Tahoma", 9, L"suib", CLEARTYPE_QUALITY, FW_BOLD, 1, 1, 1, L"Tahoma"},
      {L"Tahoma", 9, L"BIUS", DEFAULT_QUALITY, FW_DONTCARE, 0, 0, 0, L"Tahoma"},
      {longFace, 11, L"", DEFAULT_QUALITY, FW_DONTCARE, 0, 0, 0, longFace.substr(0, 31)},
      {L"", 11, L"", DEFAULT_QUALITY, FW_DONTCARE, 0, 0, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.face) + " " + WideToUtf8(c.flags));
    // Must be a weak pointer: a shared one would itself keep the old font alive and the expiry
    // check could not succeed.
    std::weak_ptr<Font> replaced = GetCurrentFont(*dc_);
    EXPECT_EQ(CreateSkinFont(*dc_, c.face, c.height, c.flags, c.quality), 1);
    EXPECT_TRUE(replaced.expired());  // the replaced font is released
    LOGFONT lf;
    ASSERT_GT(GetObject(GetCurrentFont(*dc_), &lf), 0);
    EXPECT_EQ(lf.lfHeight, c.height);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfEscapement, 0);
    EXPECT_EQ(lf.lfOrientation, 0);
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(lf.lfItalic, c.italic);
    EXPECT_EQ(lf.lfUnderline, c.underline);
    EXPECT_EQ(lf.lfStrikeOut, c.strikeOut);
    EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(lf.lfOutPrecision, 0);
    EXPECT_EQ(lf.lfClipPrecision, 0);
    EXPECT_EQ(lf.lfQuality, c.quality);
    EXPECT_EQ(lf.lfPitchAndFamily, 0);
    EXPECT_EQ(TextOf(lf.lfFaceName), c.expectedFace);
  }
}

TEST_F(TextTest, BoldAndRegularFontsChangeOnlyTheWeightAndStrikeOut) {
  // Italic, underline and strike-out are all set, so that a field lost in either switch shows up.
  CreateSkinFont(*dc_, L"DejaVu Serif", -15, L"isu", CLEARTYPE_QUALITY);
  std::weak_ptr<Font> skinFont = GetCurrentFont(*dc_);

  EXPECT_EQ(SetBoldFont(*dc_), 1);
  EXPECT_TRUE(skinFont.expired());
  LOGFONT bold;
  ASSERT_GT(GetObject(GetCurrentFont(*dc_), &bold), 0);
  EXPECT_EQ(bold.lfWeight, FW_BOLD);
  EXPECT_EQ(bold.lfStrikeOut, 1);  // bold keeps the strike-out
  EXPECT_EQ(bold.lfItalic, 1);
  EXPECT_EQ(bold.lfUnderline, 1);
  EXPECT_EQ(bold.lfHeight, -15);
  EXPECT_EQ(bold.lfQuality, CLEARTYPE_QUALITY);
  EXPECT_EQ(TextOf(bold.lfFaceName), L"DejaVu Serif");

  std::weak_ptr<Font> boldFont = GetCurrentFont(*dc_);
  EXPECT_EQ(SetRegularFont(*dc_), 1);
  EXPECT_TRUE(boldFont.expired());
  LOGFONT regular;
  ASSERT_GT(GetObject(GetCurrentFont(*dc_), &regular), 0);
  // Regular sets an explicit normal weight, not the FW_DONTCARE that a skin font without "b" gets.
  EXPECT_EQ(regular.lfWeight, FW_NORMAL);
  EXPECT_EQ(regular.lfStrikeOut, 0);
  EXPECT_EQ(regular.lfItalic, 1);
  EXPECT_EQ(regular.lfUnderline, 1);
  EXPECT_EQ(regular.lfHeight, -15);
  EXPECT_EQ(regular.lfQuality, CLEARTYPE_QUALITY);
  EXPECT_EQ(TextOf(regular.lfFaceName), L"DejaVu Serif");

  // The bold text really is wider than the regular one.
  const int regularWidth = Measure(*dc_, L"Brightleaf").right;
  // The width was taken from the regular font just before, so the order of these calls matters.
  SetBoldFont(*dc_);
  EXPECT_GT(Measure(*dc_, L"Brightleaf").right, regularWidth);
}

}  // namespace
}  // namespace bl
