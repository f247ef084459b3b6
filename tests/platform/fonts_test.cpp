/*
 * Tests how a LOGFONT description becomes a usable font: matching to a font file, sizing, made-up
 * bold and italic, grey or sub-pixel glyphs, and the sharing of fonts and glyphs through caches.
 * Ordinary cases realise a description through the common TestFonts() library and inspect the font
 * that comes back. Cases that depend on which font files are known create a FontLibrary of their
 * own. Where the look matters, the font is selected into a Canvas's device context, text is drawn,
 * and the pixels are read back. The last case writes a picture for viewing and checks only that
 * the file was produced.
 */
#include "platform/fonts.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "font_fixture.h"
#include "platform/gdi.h"
#include "platform/png_write.h"

namespace bl {
namespace {

using testing::Canvas;
using testing::Describe;
using testing::TestFonts;

constexpr COLORREF kWhite = RGB(255, 255, 255);

// A failed lookup is recorded as a test failure, but the null pointer is still returned: EXPECT
// does not leave the function, and ASSERT cannot be used in a function that returns a value. A
// caller that wants to stop at that point asserts on the result itself.
std::shared_ptr<RealizedFont> Realize(const LOGFONT& description) {
  auto font = TestFonts().Realize(description);
  EXPECT_TRUE(font);
  return font;
}

TEST(FontMatching, FaceNamesFindTheirFamilies) {
  struct Case {
    const wchar_t* face;
    const char* family;  // null: any face, as long as one opens
  };
  // The lower-case request must come back under the family's own spelling, so matching ignores
  // case and FamilyName() reports the matched family, not the requested text. An unknown or empty
  // name must still open some existing file.
  const Case cases[] = {
      {L"Liberation Sans", "Liberation Sans"},
      {L"liberation serif", "Liberation Serif"},
      {L"DejaVu Sans Mono", "DejaVu Sans Mono"},
      {L"DejaVu Sans", "DejaVu Sans"},
      {L"No Such Face", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    auto font = Realize(Describe(c.face, -12));
    ASSERT_TRUE(font);
    EXPECT_TRUE(std::filesystem::exists(font->FilePath())) << font->FilePath();
    if (c.family != nullptr) {
      EXPECT_EQ(font->FamilyName(), c.family);
    }
  }
}

TEST(FontMatching, SystemConfigurationSubstitutesMissingFaces) {
  std::string error;
  // No options are passed here, unlike in the cases below that list their font files, so the
  // substitution comes from the system's configuration.
  auto library = FontLibrary::Create(&error);
  ASSERT_TRUE(library) << error;
  // fontconfig's metric aliases stand Liberation in for the platform's Arial.
  auto arial = library->Realize(Describe(L"Arial", -12));
  ASSERT_TRUE(arial);
  EXPECT_EQ(arial->FamilyName(), "Liberation Sans");
  auto missing = library->Realize(Describe(L"Tahoma Nonexistent", -12));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->FamilyName().empty());
}

TEST(FontMatching, UnreadableFontFilesAreReported) {
  std::string error;
  FontLibraryOptions options;
  options.fontFiles = {"/nonexistent/font.ttf"};
  EXPECT_FALSE(FontLibrary::Create(&error, options));
  // The message has to name the file that could not be read, since the null library alone does not
  // tell which entry of the list failed.
  EXPECT_NE(error.find("/nonexistent/font.ttf"), std::string::npos) << error;
}

TEST(FontSizes, HeightFollowsThePlatformSignRule) {
  struct Case {
    int height;
    int pixelsPerEm;  // 0: not checked
    int cellHeight;   // 0: not checked
  };
  // Negative heights set the pixels per em (-20 gives 20), positive ones the height of the whole
  // cell (20 gives ascent + descent = 20), and 0 falls back to 12 pixels per em. Extreme values in
  // both directions are limited to 1024; INT_MIN is among them because its negation does not fit
  // an int.
  const Case cases[] = {
      {-12, 12, 0}, {-20, 20, 0}, {0, 12, 0}, {20, 0, 20}, {37, 0, 37}, {9, 0, 9},
      {-5000, 1024, 0}, {INT_MIN, 1024, 0}, {INT_MAX, 1024, 0},
  };
  for (const Case& c : cases) {
    auto font = Realize(Describe(L"DejaVu Sans", c.height));
    ASSERT_TRUE(font);
    const FontMetrics& m = font->Metrics();
    EXPECT_EQ(m.height, m.ascent + m.descent) << c.height;
    if (c.pixelsPerEm != 0) {
      EXPECT_EQ(font->PixelsPerEm(), c.pixelsPerEm) << c.height;
    }
    if (c.cellHeight != 0) {
      EXPECT_EQ(m.height, c.cellHeight) << c.height;
    }
    // A negative height is the character height: the cell is taller by the internal leading.
    if (c.height < 0 && c.height > -1000) {
      // For -20, the cell height less the internal leading must be 20 again. The guard leaves out
      // -5000 and INT_MIN: their size is limited, so the equation does not hold for them, and
      // negating INT_MIN would overflow.
      EXPECT_EQ(m.height - m.internalLeading, -c.height);
    }
  }
}

TEST(FontStyles, BoldAndItalicAreSynthesisedOnlyWhenTheFaceLacksThem) {
  // A library that knows only the regular DejaVu Sans: both styles must be made up.
  std::string error;
  FontLibraryOptions options;
  // Naming the files keeps the real bold and oblique faces out of this library, whatever else is
  // installed.
  options.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  auto regularOnly = FontLibrary::Create(&error, options);
  ASSERT_TRUE(regularOnly) << error;
  auto bold = regularOnly->Realize(Describe(L"DejaVu Sans", -14, FW_BOLD));
  auto italic = regularOnly->Realize(Describe(L"DejaVu Sans", -14, FW_NORMAL, true));
  auto regular = regularOnly->Realize(Describe(L"DejaVu Sans", -14, FW_DONTCARE));
  EXPECT_TRUE(bold->SyntheticBold());
  EXPECT_FALSE(bold->SyntheticItalic());
  EXPECT_TRUE(italic->SyntheticItalic());
  EXPECT_FALSE(regular->SyntheticBold());
  EXPECT_FALSE(regular->SyntheticItalic());
  // Emboldening widens the advance.
  EXPECT_GT(bold->TextWidth(L"mmmm"), regular->TextWidth(L"mmmm"));

  // Faces that have the style are used as they are.
  auto realBold = Realize(Describe(L"DejaVu Sans", -14, FW_BOLD));
  EXPECT_FALSE(realBold->SyntheticBold());
  // The flag alone could be false with a regular face in use; the path shows that a bold file was
  // really picked.
  EXPECT_NE(realBold->FilePath().find("Bold"), std::string::npos);
  auto realItalic = Realize(Describe(L"Liberation Sans", -14, FW_NORMAL, true));
  EXPECT_FALSE(realItalic->SyntheticItalic());
  // A weight between normal and bold, 600 here, is served by the bold file and not by a face of
  // its own.
  EXPECT_EQ(Realize(Describe(L"Liberation Sans", -14, 600))->FilePath(), Realize(Describe(L"Liberation Sans", -14, FW_BOLD))->FilePath());
}

// Counts the inked pixels of a text and the mean x of the ink in its top and bottom rows.
struct InkShape {
  int pixels = 0;
  double topX = 0;
  double bottomX = 0;
};

// Draws the text once at a fixed place and reduces the picture to three numbers that can be
// compared between styles. The library is a parameter because the canvas must draw with the
// restricted one, not with the shared fonts that have real bold and italic faces.
InkShape DrawAndMeasure(FontLibrary& library, const LOGFONT& description, const wchar_t* text) {
  Canvas canvas(120, 50, kWhite, &library);
  SelectObject(*canvas.dc, CreateFontIndirect(description));
  SetBkMode(*canvas.dc, TRANSPARENT);
  RECT rect{10, 5, 110, 45};
  DrawText(*canvas.dc, text, rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  const RECT ink = canvas.InkBounds();
  InkShape shape;
  double topSum = 0, bottomSum = 0;
  int top = 0, bottom = 0;
  for (int y = ink.top; y < ink.bottom; ++y)
    for (int x = ink.left; x < ink.right; ++x) {
      // Black text on white gives equal channels in grey drawing, so red alone tells the darkness.
      // Pixels lighter than the middle are skipped, which keeps faint smoothed edges out of the
      // count and the means.
      if (GetRValue(canvas.At(x, y)) > 128) continue;
      ++shape.pixels;
      // Three rows at each end are averaged. With ink in rows 10 to 29, rows 10 to 12 feed the top
      // mean and rows 27 to 29 the bottom one.
      if (y < ink.top + 3) topSum += x, ++top;
      if (y >= ink.bottom - 3) bottomSum += x, ++bottom;
    }
  // If no pixel in these rows was dark enough, the count is zero and the mean stays 0 instead of
  // dividing by it.
  shape.topX = top ? topSum / top : 0;
  shape.bottomX = bottom ? bottomSum / bottom : 0;
  return shape;
}

TEST(FontStyles, SynthesisedStylesLookBoldAndSlanted) {
  std::string error;
  FontLibraryOptions options;
  options.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  auto library = FontLibrary::Create(&error, options);
  ASSERT_TRUE(library) << error;
  // The letter l is an upright bar in this face, so its top and bottom means agree when regular
  // and move apart when slanted.
  const InkShape regular = DrawAndMeasure(*library, Describe(L"DejaVu Sans", -24), L"lll");
  const InkShape bold = DrawAndMeasure(*library, Describe(L"DejaVu Sans", -24, FW_BOLD), L"lll");
  const InkShape italic = DrawAndMeasure(*library, Describe(L"DejaVu Sans", -24, FW_NORMAL, true), L"lll");
  // In whole numbers: with 100 regular pixels the bold text needs more than 125.
  EXPECT_GT(bold.pixels, regular.pixels * 5 / 4);
  EXPECT_NEAR(regular.topX, regular.bottomX, 1.0);
  EXPECT_GT(italic.topX, italic.bottomX + 2.0);  // leaning right
}

TEST(FontStyles, UnderlineAndStrikeOutSpanTheText) {
  for (bool strike : {false, true}) {
    LOGFONT description = Describe(L"Liberation Sans", -20);
    (strike ? description.lfStrikeOut : description.lfUnderline) = 1;
    Canvas canvas(200, 40, kWhite, &TestFonts());
    SelectObject(*canvas.dc, CreateFontIndirect(description));
    SetBkMode(*canvas.dc, TRANSPARENT);
    const RealizedFont& font = *canvas.dc->CurrentRealizedFont();
    const FontMetrics& m = font.Metrics();
    SIZE size;
    GetTextExtentPoint32(*canvas.dc, L"a b c", &size);
    TextOut(*canvas.dc, 10, 5, L"a b c");
    // The baseline lies at the drawing position plus the ascent. The strike-out offset counts
    // upwards from it and the underline offset downwards, hence the opposite signs: with an ascent
    // of 18 and a strike-out offset of 5 the row is 5 + 18 - 5 = 18.
    const int row = 5 + m.ascent + (strike ? -m.strikeOutOffset : m.underlineOffset);
    // The text contains blanks, so this also proves that the line runs through the gaps between
    // the letters. It ends with the measured width; the next column must still be white.
    for (int x = 10; x < 10 + size.cx; ++x) EXPECT_EQ(canvas.At(x, row), RGB(0, 0, 0)) << x << (strike ? " strike" : " under");
    EXPECT_EQ(canvas.At(10 + size.cx, row), kWhite);
  }
}

TEST(FontQuality, ClearTypeDrawsSubPixelColourAndOtherQualitiesGrey) {
  auto clear = Realize(Describe(L"DejaVu Sans", -14, FW_NORMAL, false, CLEARTYPE_QUALITY));
  auto grey = Realize(Describe(L"DejaVu Sans", -14, FW_NORMAL, false, ANTIALIASED_QUALITY));
  EXPECT_TRUE(clear->SubPixel());
  EXPECT_FALSE(grey->SubPixel());
  EXPECT_EQ(clear->GlyphFor(U'a').channels, 3);
  EXPECT_EQ(grey->GlyphFor(U'a').channels, 1);

  // The default quality has to draw grey, the same as the explicitly smoothed one above.
  for (std::uint8_t quality : {CLEARTYPE_QUALITY, DEFAULT_QUALITY}) {
    Canvas canvas(120, 30, kWhite, &TestFonts());
    SelectObject(*canvas.dc, CreateFontIndirect(Describe(L"DejaVu Sans", -14, FW_NORMAL, false, quality)));
    SetBkMode(*canvas.dc, TRANSPARENT);
    TextOut(*canvas.dc, 4, 4, L"Wave lines");
    int coloured = 0, inked = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 120; ++x) {
        const COLORREF c = canvas.At(x, y);
        inked += c != kWhite;
        // A grey pixel has equal red and blue. Sub-pixel drawing covers the three channels
        // separately, so letter edges come out with red and blue apart.
        coloured += GetRValue(c) != GetBValue(c);
      }
    // Without this check a drawing that left the canvas white would pass the grey case, where the
    // number of coloured pixels must be 0.
    EXPECT_GT(inked, 50);
    if (quality == CLEARTYPE_QUALITY) {
      EXPECT_GT(coloured, 10);
    } else {
      EXPECT_EQ(coloured, 0);
    }
  }
}

TEST(FontCaches, RealisedFontsAndGlyphsAreShared) {
  LOGFONT description = Describe(L"Liberation Sans", -13);
  // Handles are compared as pointers throughout this test: equal means the very same font object,
  // not merely an equal one.
  auto first = Realize(description);
  description.lfUnderline = 1;
  description.lfStrikeOut = 1;
  EXPECT_EQ(Realize(description), first);  // drawn decorations, same glyphs
  description.lfHeight = -14;
  EXPECT_NE(Realize(description), first);

  // Each part of the description that changes the glyphs gives another font, also when it is
  // asked right after the base description; the base then gives its own font again.
  const LOGFONT base = Describe(L"Liberation Sans", -13);
  // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
  struct Change {
    const char* what;
    void (*apply)(LOGFONT&);
  };
  // The last entry begins with the whole base name, so a comparison that stopped at the end of the
  // shorter name would take the two faces for one.
  const Change changes[] = {
      {"height", [](LOGFONT& d) { d.lfHeight = -12; }},
      {"width", [](LOGFONT& d) { d.lfWidth = 9; }},
      {"weight", [](LOGFONT& d) { d.lfWeight = FW_BOLD; }},
      {"italic", [](LOGFONT& d) { d.lfItalic = 1; }},
      {"sub-pixel quality", [](LOGFONT& d) { d.lfQuality = CLEARTYPE_QUALITY; }},
      {"face", [](LOGFONT& d) { CopyText(d.lfFaceName, L"Liberation Serif"); }},
      {"longer face", [](LOGFONT& d) { CopyText(d.lfFaceName, L"Liberation Sans Narrow"); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // The base is asked for immediately before and after the changed description. A lookup that
    // remembers its last answer would be caught in both directions: by returning the base for the
    // change, or the change for the base.
    ASSERT_EQ(Realize(base), first);
    LOGFONT changed = base;
    change.apply(changed);
    EXPECT_NE(Realize(changed), first);
    EXPECT_EQ(Realize(base), first);
  }
  // The face name's case and a weight of "don't care" change nothing.
  LOGFONT same = base;
  CopyText(same.lfFaceName, L"liberation sans");
  EXPECT_EQ(Realize(same), first);
  same.lfWeight = FW_DONTCARE;
  EXPECT_EQ(Realize(same), first);

  // Comparing addresses shows that the second call finds the stored glyph and does not build
  // another.
  EXPECT_EQ(&first->GlyphFor(U'a'), &first->GlyphFor(U'a'));
  EXPECT_EQ(&first->GlyphFor(U'\u4e2d'), &first->GlyphFor(U'\u4e2d'));
  // Characters the face lacks share its missing glyph, cached once by glyph index.
  EXPECT_EQ(&first->GlyphFor(U'\ue000'), &first->GlyphFor(U'\ue001'));
  EXPECT_GT(first->GlyphFor(U'\ue000').advance, 0);
  // Control characters take no room.
  EXPECT_EQ(first->GlyphFor(U'\n').advance, 0);
  EXPECT_EQ(first->GlyphFor(U'\t').rows, 0);
  // The width of a text is the plain sum of its glyph advances.
  EXPECT_EQ(first->TextWidth(L"ab"), first->GlyphFor(U'a').advance + first->GlyphFor(U'b').advance);
}

TEST(FontCaches, ConcurrentUseGivesOneGlyphPerCharacter) {
  auto font = Realize(Describe(L"DejaVu Serif", -15));
  // Sized before the threads start, and each thread appends only to its own inner vector, so the
  // recording itself needs no lock.
  std::vector<std::vector<const Glyph*>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([&, t] {
      // All threads ask for the same 352 characters (0x20 to 0x17f) in the same order, so they
      // meet on glyphs that are not cached yet.
      for (char32_t c = 0x20; c < 0x180; ++c) seen[t].push_back(&font->GlyphFor(c));
      // Sizes -16 to -19, one for each thread, make the library add new fonts while other threads
      // are using it.
      TestFonts().Realize(Describe(L"DejaVu Serif", -16 - t));
    });
  }
  for (auto& thread : threads) thread.join();
  // Equal pointers at each position mean that the threads got one shared glyph per character,
  // whichever thread built it.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// A sample of faces, sizes and styles, grey and ClearType, for a person to look at.
TEST(FontSample, WritesTheSamplePicture) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 420;
  Canvas canvas(kWidth, kHeight, kWhite, &TestFonts());
  SetBkMode(*canvas.dc, TRANSPARENT);
  int y = 6;
  // Draws at the current y, which it sees by reference, and returns the line's height. It does not
  // move y itself, so two calls can share a row.
  auto line = [&](LOGFONT description, int x, const std::wstring& text, COLORREF color = RGB(0, 0, 0)) {
    SelectObject(*canvas.dc, CreateFontIndirect(description));
    SetTextColor(*canvas.dc, color);
    RECT rect{x, y, kWidth, kHeight};
    return DrawText(*canvas.dc, text, rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  };
  // Three faces at three sizes (two character heights and one cell height).
  for (const wchar_t* face : {L"DejaVu Sans", L"Liberation Serif", L"Liberation Mono"}) {
    for (int height : {-11, -14, 20}) {
      y += line(Describe(face, height), 8,
                std::wstring(face) + L" " + std::to_wstring(height) + L": The quick brown fox jumps 0123 \u00e4\u00df\u20ac") + 2;
    }
  }
  // Styles: grey on the left, ClearType on the right.
  y += 8;
  FillRect(*canvas.dc, RECT{0, y - 4, kWidth, y - 3}, CreateSolidBrush(RGB(200, 200, 200)));
  struct Style {
    const wchar_t* name;
    int weight;
    bool italic, underline, strike;
  };
  const Style styles[] = {{L"Regular", FW_NORMAL, false, false, false}, {L"Bold", FW_BOLD, false, false, false},
                          {L"Italic", FW_NORMAL, true, false, false},   {L"Bold italic", FW_BOLD, true, false, false},
                          {L"Underline", FW_NORMAL, false, true, false}, {L"Strike-out", FW_NORMAL, false, false, true}};
  for (const Style& style : styles) {
    // Both qualities are drawn at the same y; only after the second does y move on, by the height
    // the last call returned.
    int advance = 0;
    for (std::uint8_t quality : {DEFAULT_QUALITY, CLEARTYPE_QUALITY}) {
      LOGFONT description = Describe(L"DejaVu Sans", -14, style.weight, style.italic, quality);
      description.lfUnderline = style.underline;
      description.lfStrikeOut = style.strike;
      advance = line(description, quality == DEFAULT_QUALITY ? 8 : 330,
                     std::wstring(style.name) + (quality == DEFAULT_QUALITY ? L" grey" : L" ClearType") + L" Hamburgefonstiv");
    }
    y += advance + 3;
  }
  // Coloured text on a dark band, ClearType and grey.
  FillRect(*canvas.dc, RECT{0, y, kWidth, y + 26}, CreateSolidBrush(RGB(20, 40, 90)));
  // Moves the text 5 pixels down into the 26-pixel band filled just before; the band has to be
  // filled first or it would cover the text.
  y += 5;
  line(Describe(L"Liberation Sans", -14, FW_BOLD), 8, L"Light on dark, grey", RGB(255, 220, 120));
  line(Describe(L"Liberation Sans", -14, FW_BOLD, false, CLEARTYPE_QUALITY), 330, L"Light on dark, ClearType",
       RGB(255, 220, 120));

  // BRIGHTLEAF_BINARY_DIR is a macro that must be defined when compiling; the picture goes
  // directly into that folder.
  const std::filesystem::path path = std::filesystem::path(BRIGHTLEAF_BINARY_DIR) / "font_sample.png";
  const PngWriteResult result = WritePng(*canvas.bitmap, path);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

}  // namespace
}  // namespace bl
