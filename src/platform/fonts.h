// Fonts: the platform's font description (LOGFONT) matched to an installed face through
// fontconfig and rasterised with FreeType.
//
// A description is matched by face name; fontconfig substitutes a face that is missing, and
// DejaVu Sans is the last fall-back. The height follows the platform's sign rule: negative,
// the character height (the em size) in pixels; positive, the cell height (ascent + descent);
// 0, the default of 12 pixels em. Weight 600 and above is bold, synthesised when the matched
// face has no bold; italic is likewise synthesised as an oblique shear. Quality 5 (ClearType)
// gives LCD-filtered sub-pixel glyphs, anything else grey-scale anti-aliased glyphs.
//
// Ownership: the caller owns the FontLibrary (normally the item's state) and hands a pointer
// to the device contexts that draw text. Realised fonts are shared_ptr-held; they keep what
// they need of the library alive, so a realised font may outlive the library object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bl {

inline constexpr int LF_FACESIZE = 32;

inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;

inline constexpr std::uint8_t ANSI_CHARSET = 0;
inline constexpr std::uint8_t DEFAULT_CHARSET = 1;

inline constexpr std::uint8_t DEFAULT_QUALITY = 0;
inline constexpr std::uint8_t ANTIALIASED_QUALITY = 4;
inline constexpr std::uint8_t CLEARTYPE_QUALITY = 5;

// The platform's logical font description. Escapement and orientation are kept but text is
// always drawn horizontally.
struct LOGFONT {
  std::int32_t lfHeight = 0;
  std::int32_t lfWidth = 0;
  std::int32_t lfEscapement = 0;
  std::int32_t lfOrientation = 0;
  std::int32_t lfWeight = 0;
  std::uint8_t lfItalic = 0;
  std::uint8_t lfUnderline = 0;
  std::uint8_t lfStrikeOut = 0;
  std::uint8_t lfCharSet = 0;
  std::uint8_t lfOutPrecision = 0;
  std::uint8_t lfClipPrecision = 0;
  std::uint8_t lfQuality = 0;
  std::uint8_t lfPitchAndFamily = 0;
  std::array<wchar_t, LF_FACESIZE> lfFaceName{};  // zero-terminated, at most 31 characters
};

// One rasterised glyph. Coverage rows run top to bottom: rows × width × channels bytes, where
// channels is 1 (grey coverage) or 3 (red, green, blue sub-pixel coverage).
struct Glyph {
  int advance = 0;  // whole pixels the pen moves right
  int left = 0;     // left edge of the bitmap relative to the pen
  int top = 0;      // top edge of the bitmap above the baseline
  int width = 0;
  int rows = 0;
  int channels = 1;
  std::vector<std::uint8_t> coverage;
};

// Pixel metrics of a realised font, in the platform's TEXTMETRIC sense.
struct FontMetrics {
  int ascent = 0;              // baseline below the cell top
  int descent = 0;             // cell bottom below the baseline
  int height = 0;              // ascent + descent: the line height DrawText uses
  int internalLeading = 0;     // height - em size
  int averageWidth = 0;
  int maxWidth = 0;
  int underlineOffset = 0;     // top of the underline, pixels below the baseline
  int underlineThickness = 1;
  int strikeOutOffset = 0;     // top of the strike-out bar, pixels above the baseline
  int strikeOutThickness = 1;
};

// A face opened at one size and style, with its glyph cache. Made by FontLibrary::Realize.
// Thread-safe: glyph loads are serialised per font; cached glyphs are never evicted, so a
// reference returned by GlyphFor stays valid as long as the font lives.
class RealizedFont {
 public:
  struct Impl;
  explicit RealizedFont(std::unique_ptr<Impl> impl);
  RealizedFont(const RealizedFont&) = delete;
  RealizedFont& operator=(const RealizedFont&) = delete;
  ~RealizedFont();

  const FontMetrics& Metrics() const;

  // The glyph of a character (its metrics and coverage bitmap). Control characters (below
  // U+0020, and U+007F) are empty and advance 0; characters the face lacks get its missing
  // glyph.
  const Glyph& GlyphFor(char32_t ch);

  // The sum of the characters' advances: the platform's text width.
  int TextWidth(std::wstring_view text);

  // What the description was matched to, for reports and tests.
  const std::string& FamilyName() const;
  const std::string& FilePath() const;
  bool SyntheticBold() const;
  bool SyntheticItalic() const;
  bool SubPixel() const;  // LCD (ClearType) glyphs
  int PixelsPerEm() const;

 private:
  std::unique_ptr<Impl> impl_;
  // Latin-1 glyphs are looked up without a lock; each entry is set once under the lock.
  std::array<std::atomic<const Glyph*>, 256> latin_{};
};

// How a FontLibrary finds its faces.
struct FontLibraryOptions {
  // Empty: the system's fontconfig configuration. Otherwise only these font files are known
  // (no configuration file is read), for tests and previews that must not depend on the fonts
  // a machine happens to have.
  std::vector<std::filesystem::path> fontFiles;

  // With the system configuration: the file where fontconfig's answers are kept between
  // processes, so that a process whose questions were all answered before does not load
  // fontconfig at all. Empty: $XDG_CACHE_HOME/brightleaf/font-answers (~/.cache without
  // it). A file that cannot be read or written leaves everything working as without one.
  std::filesystem::path answersFile;
};

// The caller-owned font service: the FreeType library, the fontconfig configuration
// (loaded at most once per object, and only when the kept answers cannot answer a
// question) and the cache of realised fonts.
class FontLibrary {
 public:
  struct Impl;

  // Initialises FreeType (and fontconfig, unless the kept answers make it unnecessary) and
  // checks that the fall-back face opens. On failure returns null and, when error is given,
  // a one-line reason.
  static std::unique_ptr<FontLibrary> Create(std::string* error = nullptr,
                                             const FontLibraryOptions& options = {});

  explicit FontLibrary(std::unique_ptr<Impl> impl);
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;
  ~FontLibrary();

  // The realised font for a description, made on first use and cached. Descriptions that
  // differ only in underline, strike-out, charset or precision share one realised font.
  // Returns null only when no face at all can be opened.
  std::shared_ptr<RealizedFont> Realize(const LOGFONT& description);

  // Whether FreeType accepted the LCD filter (ClearType text is drawn either way).
  bool LcdFilterAvailable() const;

  // How often this object loaded fontconfig's system configuration: 0 while the kept
  // answers answered everything, else 1.
  int FontconfigLoads() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bl
