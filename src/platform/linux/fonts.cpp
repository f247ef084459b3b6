// Fonts over FreeType and fontconfig: matching a LOGFONT to a face, sizing it by the
// platform's height rule, synthesising bold and italic, and caching rasterised glyphs.
#include "platform/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "platform/linux/font_answers.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr int kDefaultEmPixels = 12;     // height 0
constexpr double kMaxEmPixels = 1024.0;  // larger requests are drawn at this size
constexpr const char* kDefaultFamily = "sans-serif";
constexpr const char* kFallbackFamily = "DejaVu Sans";
constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::size_t kRealizedCacheLimit = 64;
constexpr std::size_t kMatchCacheLimit = 256;  // skins name faces freely: the choices start over

// A font file mapped into memory once, however many faces (one per size and style) read it:
// the faces share its pages instead of mapping the file each.
class MappedFontFile {
 public:
  // Null when the file cannot be opened or mapped.
  static std::shared_ptr<MappedFontFile> Map(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (data == MAP_FAILED) return nullptr;
    return std::shared_ptr<MappedFontFile>(
        new MappedFontFile(static_cast<const FT_Byte*>(data), static_cast<std::size_t>(info.st_size)));
  }
  MappedFontFile(const MappedFontFile&) = delete;
  MappedFontFile& operator=(const MappedFontFile&) = delete;
  ~MappedFontFile() { ::munmap(const_cast<FT_Byte*>(data_), size_); }

  const FT_Byte* Data() const { return data_; }
  FT_Long Size() const { return static_cast<FT_Long>(size_); }

 private:
  MappedFontFile(const FT_Byte* data, std::size_t size) : data_(data), size_(size) {}
  const FT_Byte* data_;
  std::size_t size_;
};

// The FreeType library shared by the library object and every realised font. FreeType asks
// that faces of a library used by several threads be opened and closed under one lock.
struct FreeTypeCore {
  FT_Library library = nullptr;
  std::mutex faceMutex;
  // The mapped files by path, while some face uses them (guarded by faceMutex).
  std::map<std::string, std::weak_ptr<MappedFontFile>> files;

  FreeTypeCore() = default;
  FreeTypeCore(const FreeTypeCore&) = delete;
  FreeTypeCore& operator=(const FreeTypeCore&) = delete;
  ~FreeTypeCore() {
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // The mapping of a file, made at its first use. Called with faceMutex held.
  std::shared_ptr<MappedFontFile> FileLocked(const std::string& path) {
    if (std::shared_ptr<MappedFontFile> file = files[path].lock()) return file;
    std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<MappedFontFile> file = MappedFontFile::Map(path);
    if (file) files[path] = file;
    return file;
  }
};

// One open face; closes it (under the library's lock) on destruction, before its file goes.
class FaceHolder {
 public:
  FaceHolder(std::shared_ptr<FreeTypeCore> core, std::shared_ptr<MappedFontFile> file, FT_Face face)
      : core_(std::move(core)), file_(std::move(file)), face_(face) {}
  FaceHolder(const FaceHolder&) = delete;
  FaceHolder& operator=(const FaceHolder&) = delete;
  ~FaceHolder() {
    std::lock_guard lock(core_->faceMutex);
    FT_Done_Face(face_);
  }
  FT_Face get() const { return face_; }

 private:
  std::shared_ptr<FreeTypeCore> core_;
  std::shared_ptr<MappedFontFile> file_;
  FT_Face face_;
};

// Opens a scalable face; null when FreeType cannot open it or it is a bitmap-only font.
std::unique_ptr<FaceHolder> OpenFace(const std::shared_ptr<FreeTypeCore>& core,
                                     const std::string& path, int index) {
  FT_Face face = nullptr;
  std::shared_ptr<MappedFontFile> file;
  {
    std::lock_guard lock(core->faceMutex);
    file = core->FileLocked(path);
    if (!file) return nullptr;
    if (FT_New_Memory_Face(core->library, file->Data(), file->Size(), index, &face) != 0) return nullptr;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
      FT_Done_Face(face);
      return nullptr;
    }
  }
  return std::make_unique<FaceHolder>(core, std::move(file), face);
}

struct FcConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct FcPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigDeleter>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

// Asks fontconfig for the best installed face for a family, weight (the platform's 1..1000
// scale) and slant. fontconfig substitutes a face for a missing family.
std::optional<FaceChoice> MatchFace(FcConfig* config, const std::string& family, int weight,
                                    bool italic) {
  FcPatternPtr pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return std::nullopt;
  FcDefaultSubstitute(pattern.get());

  FcResult result = FcResultNoMatch;
  FcPatternPtr match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return std::nullopt;

  FaceChoice choice;
  FcChar8* text = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &text) != FcResultMatch) return std::nullopt;
  choice.path = reinterpret_cast<const char*>(text);
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &text) == FcResultMatch)
    choice.family = reinterpret_cast<const char*>(text);
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &choice.index);
  FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &choice.weight);
  FcPatternGetInteger(match.get(), FC_SLANT, 0, &choice.slant);
  return choice;
}

// The cache key: the parts of a description that change the glyphs.
struct RealizeKey {
  std::wstring face;  // lower case
  int height = 0;
  int width = 0;
  int weight = 0;
  bool italic = false;
  bool subPixel = false;

  auto Tie() const { return std::tie(face, height, width, weight, italic, subPixel); }
  bool operator<(const RealizeKey& other) const { return Tie() < other.Tie(); }
};

int EffectiveWeight(const LOGFONT& d) {
  if (d.lfWeight <= 0) return FW_NORMAL;
  return std::min(d.lfWeight, 1000);
}

RealizeKey KeyOf(const LOGFONT& d) {
  RealizeKey key;
  for (wchar_t c : TextOf(std::span<const wchar_t>(d.lfFaceName)))
    key.face += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  key.height = d.lfHeight;
  key.width = d.lfWidth;
  key.weight = EffectiveWeight(d);
  key.italic = d.lfItalic != 0;
  key.subPixel = d.lfQuality == CLEARTYPE_QUALITY;
  return key;
}

// The vertical extent the platform scales a positive height to: the OS/2 table's Windows
// ascent and descent, else the horizontal header's.
void CellExtent(FT_Face face, double& ascent, double& descent) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    descent = os2->usWinDescent;
    return;
  }
  ascent = face->ascender;
  descent = -face->descender;
  if (ascent + descent <= 0) {
    ascent = face->units_per_EM * 0.8;
    descent = face->units_per_EM * 0.2;
  }
}

// Sets the face's pixel size by the platform's height rule and works out the metrics.
// Returns the em size in pixels, or 0 when FreeType refuses the size.
double SizeFace(FT_Face face, const LOGFONT& d, FontMetrics& m) {
  const double upem = face->units_per_EM;
  double winAscent = 0;
  double winDescent = 0;
  CellExtent(face, winAscent, winDescent);
  const double cellUnits = winAscent + winDescent;

  // The em size. Negative: the character height; positive: the cell height.
  double em = 0;
  double cell = 0;
  const double height = d.lfHeight == 0 ? -kDefaultEmPixels : static_cast<double>(d.lfHeight);
  if (height < 0) {
    em = std::clamp(-height, 1.0, kMaxEmPixels);
    cell = em * cellUnits / upem;
  } else {
    cell = height;
    em = cell * upem / cellUnits;
    if (em > kMaxEmPixels || em < 1.0) {
      em = std::clamp(em, 1.0, kMaxEmPixels);
      cell = em * cellUnits / upem;
    }
  }

  // The horizontal size; a width asks for that average character width.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const double averageUnits =
      (os2 != nullptr && os2->version != 0xFFFF && os2->xAvgCharWidth > 0) ? os2->xAvgCharWidth
                                                                          : upem * 0.5;
  double emX = em;
  if (d.lfWidth != 0) {
    emX = std::clamp(std::fabs(static_cast<double>(d.lfWidth)) * upem / averageUnits, 1.0,
                     kMaxEmPixels);
  }
  if (FT_Set_Char_Size(face, std::lround(emX * 64), std::lround(em * 64), 72, 72) != 0) return 0;

  // The cell. For a positive height it is exactly that height.
  m.ascent = static_cast<int>(std::lround(cell * winAscent / cellUnits));
  m.descent = static_cast<int>(std::lround(cell)) - m.ascent;
  m.height = m.ascent + m.descent;
  m.internalLeading = std::max(0, m.height - static_cast<int>(std::lround(em)));
  m.averageWidth = static_cast<int>(std::lround(averageUnits * emX / upem));
  m.maxWidth = static_cast<int>(std::lround(face->max_advance_width * emX / upem));

  // Underline (the post table gives its centre) and strike-out, inside the cell.
  const double scale = em / upem;
  m.underlineThickness = std::max(1, static_cast<int>(std::lround(face->underline_thickness * scale)));
  const double underlineCentre = -face->underline_position * scale;
  m.underlineOffset =
      static_cast<int>(std::lround(underlineCentre - m.underlineThickness / 2.0));
  m.underlineOffset = std::clamp(m.underlineOffset, 0, std::max(0, m.descent - m.underlineThickness));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    m.strikeOutThickness = std::max(1, static_cast<int>(std::lround(os2->yStrikeoutSize * scale)));
    m.strikeOutOffset = static_cast<int>(std::lround(os2->yStrikeoutPosition * scale));
  } else {
    m.strikeOutThickness = m.underlineThickness;
    m.strikeOutOffset = static_cast<int>(std::lround(em * 0.3));
  }
  m.strikeOutOffset = std::clamp(m.strikeOutOffset, m.strikeOutThickness, std::max(m.strikeOutThickness, m.ascent));
  return em;
}

}  // namespace

// ---- RealizedFont ----------------------------------------------------------------------

struct RealizedFont::Impl {
  std::unique_ptr<FaceHolder> face;
  FontMetrics metrics;
  std::string family;
  std::string path;
  bool syntheticBold = false;
  bool syntheticItalic = false;
  bool subPixel = false;
  int pixelsPerEm = 0;
  FT_Int32 loadFlags = 0;
  FT_Render_Mode renderMode = FT_RENDER_MODE_NORMAL;

  std::mutex mutex;  // guards the face and the maps below
  std::deque<Glyph> glyphs;  // stable addresses
  std::unordered_map<FT_UInt, const Glyph*> byIndex;
  std::unordered_map<char32_t, const Glyph*> byChar;
  Glyph empty;

  const Glyph& Load(char32_t ch);
  Glyph Rasterize(FT_UInt index);
};

namespace {

bool IsControl(char32_t ch) { return ch < 0x20 || ch == 0x7F; }

// Copies a rendered FreeType bitmap into a glyph's coverage rows (top row first).
void CopyCoverage(const FT_Bitmap& bitmap, Glyph& glyph) {
  const int rows = static_cast<int>(bitmap.rows);
  const int pitch = bitmap.pitch;
  const int bytesPerRow = std::abs(pitch);
  int width = 0;
  int channels = 1;
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY: width = static_cast<int>(bitmap.width); break;
    case FT_PIXEL_MODE_LCD: width = static_cast<int>(bitmap.width) / 3; channels = 3; break;
    case FT_PIXEL_MODE_MONO: width = static_cast<int>(bitmap.width); break;
    default: return;
  }
  if (rows <= 0 || width <= 0 || bitmap.buffer == nullptr) return;
  glyph.width = width;
  glyph.rows = rows;
  glyph.channels = channels;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  glyph.coverage.assign(static_cast<std::size_t>(rows) * rowBytes, 0);
  for (int r = 0; r < rows; ++r) {
    const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(pitch >= 0 ? r : rows - 1 - r) * bytesPerRow;
    std::uint8_t* dst = glyph.coverage.data() + static_cast<std::size_t>(r) * rowBytes;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int x = 0; x < width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else {
      std::copy(src, src + width * channels, dst);
    }
  }
}

}  // namespace

Glyph RealizedFont::Impl::Rasterize(FT_UInt index) {
  Glyph glyph;
  FT_Face ft = face->get();
  if (FT_Load_Glyph(ft, index, loadFlags) != 0) return glyph;
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (syntheticItalic) FT_GlyphSlot_Oblique(slot);
    if (syntheticBold) FT_GlyphSlot_Embolden(slot);
  }
  glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  if (FT_Render_Glyph(slot, renderMode) != 0) return glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  CopyCoverage(slot->bitmap, glyph);
  return glyph;
}

const Glyph& RealizedFont::Impl::Load(char32_t ch) {
  if (auto it = byChar.find(ch); it != byChar.end()) return *it->second;
  const Glyph* glyph = &empty;
  if (!IsControl(ch)) {
    const FT_UInt index = FT_Get_Char_Index(face->get(), ch);
    if (auto it = byIndex.find(index); it != byIndex.end()) {
      glyph = it->second;
    } else {
      glyph = &glyphs.emplace_back(Rasterize(index));
      byIndex.emplace(index, glyph);
    }
  }
  byChar.emplace(ch, glyph);
  return *glyph;
}

RealizedFont::RealizedFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RealizedFont::~RealizedFont() = default;

const FontMetrics& RealizedFont::Metrics() const { return impl_->metrics; }

const Glyph& RealizedFont::GlyphFor(char32_t ch) {
  if (ch < latin_.size()) {
    if (const Glyph* glyph = latin_[ch].load(std::memory_order_acquire)) return *glyph;
  }
  std::lock_guard lock(impl_->mutex);
  const Glyph& glyph = impl_->Load(ch);
  if (ch < latin_.size()) latin_[ch].store(&glyph, std::memory_order_release);
  return glyph;
}

int RealizedFont::TextWidth(std::wstring_view text) {
  int width = 0;
  for (wchar_t c : text) width += GlyphFor(static_cast<char32_t>(c)).advance;
  return width;
}

const std::string& RealizedFont::FamilyName() const { return impl_->family; }
const std::string& RealizedFont::FilePath() const { return impl_->path; }
bool RealizedFont::SyntheticBold() const { return impl_->syntheticBold; }
bool RealizedFont::SyntheticItalic() const { return impl_->syntheticItalic; }
bool RealizedFont::SubPixel() const { return impl_->subPixel; }
int RealizedFont::PixelsPerEm() const { return impl_->pixelsPerEm; }

// ---- FontLibrary -----------------------------------------------------------------------

// The system configuration is loaded lazily: a question the kept answers hold is answered
// from them, and fontconfig is loaded at the first question they do not hold. Its answer
// is then added to the kept file, unless what the answers depend on changed while
// fontconfig was loading (the stamps could not tell that change apart from an old state).
struct FontLibrary::Impl {
  std::shared_ptr<FreeTypeCore> core;
  FcConfigPtr config;  // null until the system configuration is needed
  bool systemConfiguration = false;
  bool loadFailed = false;
  int fontconfigLoads = 0;
  bool lcdFilter = false;
  std::string fallbackPath;  // a face known to open
  int fallbackIndex = 0;

  // The kept answers, valid for this process; with fontconfig loaded, its basis.
  std::filesystem::path answersFile;  // empty: answers are not kept
  FontAnswers kept;
  bool keepNew = false;  // whether new answers may be written to answersFile
  std::int64_t loadStarted = 0;  // when fontconfig started loading, real time in nanoseconds

  std::mutex mutex;  // guards fontconfig and the caches
  std::map<RealizeKey, std::shared_ptr<RealizedFont>> cache;
  // What fontconfig chose for a family, weight and slant: the choice does not depend on the
  // size, and every size of a face would otherwise ask fontconfig again.
  std::map<std::tuple<std::string, int, bool>, std::optional<FaceChoice>> matches;

  std::shared_ptr<RealizedFont> Make(const LOGFONT& d);
  std::optional<FaceChoice> Match(const std::string& family, int weight, bool italic);
  std::optional<FaceChoice> Ask(const FontQuestion& question);
  bool LoadSystemConfiguration();
  void Keep(const FontQuestion& question, const FaceChoice& choice);
};

namespace {

std::int64_t RealTimeNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// File systems keep modification times as coarsely as whole seconds (two on some): a change
// this close before fontconfig started loading may carry a time from before it.
constexpr std::int64_t kStampGranularity = 2'000'000'000;

}  // namespace

bool FontLibrary::Impl::LoadSystemConfiguration() {
  if (config) return true;
  if (!systemConfiguration || loadFailed) return false;
  loadStarted = RealTimeNanoseconds();
  config.reset(FcInitLoadConfigAndFonts());
  ++fontconfigLoads;
  if (!config) {
    loadFailed = true;
    return false;
  }
  if (answersFile.empty()) return true;
  std::optional<FontAnswers> basis = FontAnswersBasis(config.get());
  if (!basis) {
    answersFile.clear();
    return true;
  }
  // The answers read at start stay when fontconfig read exactly what they were kept from.
  if (SameBasis(*basis, kept)) basis->answers = std::move(kept.answers);
  kept = std::move(*basis);
  keepNew = !ChangedSince(kept, loadStarted - kStampGranularity);
  return true;
}

void FontLibrary::Impl::Keep(const FontQuestion& question, const FaceChoice& choice) {
  if (!keepNew || answersFile.empty() || kept.answers.size() >= kMaxFontAnswers) return;
  if (choice.path.empty() || choice.path.size() > kMaxFontAnswerField ||
      question.family.size() > kMaxFontAnswerField || choice.family.size() > kMaxFontAnswerField) {
    return;
  }
  KeptFontAnswer answer{question, choice, StampOf(choice.path)};
  if (!answer.fontFile.exists || answer.fontFile.modified >= loadStarted - kStampGranularity) return;
  kept.answers.push_back(std::move(answer));
  // A cache folder that cannot be written leaves the panel working as without one.
  if (!WriteFontAnswers(answersFile, kept)) answersFile.clear();
}

std::optional<FaceChoice> FontLibrary::Impl::Ask(const FontQuestion& question) {
  for (const KeptFontAnswer& answer : kept.answers) {
    if (answer.question == question) return answer.choice;
  }
  if (!LoadSystemConfiguration()) return std::nullopt;
  std::optional<FaceChoice> choice = MatchFace(config.get(), question.family, question.weight, question.italic);
  if (choice && systemConfiguration) Keep(question, *choice);
  return choice;
}

std::optional<FaceChoice> FontLibrary::Impl::Match(const std::string& family, int weight, bool italic) {
  auto key = std::make_tuple(family, weight, italic);
  if (auto found = matches.find(key); found != matches.end()) return found->second;
  std::optional<FaceChoice> choice = Ask(FontQuestion{family, weight, italic});
  if (matches.size() >= kMatchCacheLimit) matches.clear();
  matches.emplace(std::move(key), choice);
  return choice;
}

std::shared_ptr<RealizedFont> FontLibrary::Impl::Make(const LOGFONT& d) {
  const int weight = EffectiveWeight(d);
  const bool wantBold = weight >= FW_SEMIBOLD;
  const bool wantItalic = d.lfItalic != 0;

  // Match the face name; fontconfig substitutes, DejaVu Sans is the last resort.
  std::string family = WideToUtf8(TextOf(std::span<const wchar_t>(d.lfFaceName)));
  if (family.empty()) family = kDefaultFamily;
  std::optional<FaceChoice> choice = Match(family, weight, wantItalic);
  std::unique_ptr<FaceHolder> face;
  if (choice) face = OpenFace(core, choice->path, choice->index);
  if (!face) {
    choice = Match(kFallbackFamily, weight, wantItalic);
    if (choice) face = OpenFace(core, choice->path, choice->index);
  }
  if (!face) {
    choice.reset();
    face = OpenFace(core, fallbackPath, fallbackIndex);
  }
  if (!face) return nullptr;

  auto impl = std::make_unique<RealizedFont::Impl>();
  FT_Face ft = face->get();
  impl->path = choice ? choice->path : fallbackPath;
  impl->family = choice && !choice->family.empty()
                     ? choice->family
                     : std::string(ft->family_name != nullptr ? ft->family_name : "");

  // Synthesise what the face lacks.
  const bool faceBold = choice ? choice->weight >= FC_WEIGHT_DEMIBOLD
                               : (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  const bool faceItalic = choice ? choice->slant != FC_SLANT_ROMAN
                                 : (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  impl->syntheticBold = wantBold && !faceBold;
  impl->syntheticItalic = wantItalic && !faceItalic;

  // Size and metrics.
  const double em = SizeFace(ft, d, impl->metrics);
  if (em <= 0) return nullptr;
  impl->pixelsPerEm = static_cast<int>(std::lround(em));

  // Rendering mode.
  impl->subPixel = d.lfQuality == CLEARTYPE_QUALITY;
  impl->loadFlags = FT_LOAD_NO_BITMAP | (impl->subPixel ? FT_LOAD_TARGET_LCD : FT_LOAD_TARGET_LIGHT);
  impl->renderMode = impl->subPixel ? FT_RENDER_MODE_LCD : FT_RENDER_MODE_NORMAL;
  impl->face = std::move(face);
  return std::make_shared<RealizedFont>(std::move(impl));
}

FontLibrary::FontLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontLibrary::~FontLibrary() = default;

namespace {

// An empty configuration that knows only the given files.
FcConfig* ConfigurationOf(const std::vector<std::filesystem::path>& files, std::string& failure) {
  FcConfigPtr config(FcConfigCreate());
  if (!config) return nullptr;
  for (const auto& file : files) {
    if (!FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(file.c_str()))) {
      failure = "font file " + file.string() + " cannot be read";
      return nullptr;
    }
  }
  return config.release();
}

}  // namespace

std::unique_ptr<FontLibrary> FontLibrary::Create(std::string* error, const FontLibraryOptions& options) {
  auto fail = [error](const std::string& reason) -> std::unique_ptr<FontLibrary> {
    if (error != nullptr) *error = reason;
    return nullptr;
  };
  auto impl = std::make_unique<Impl>();
  impl->core = std::make_shared<FreeTypeCore>();
  if (FT_Init_FreeType(&impl->core->library) != 0) {
    impl->core->library = nullptr;
    return fail("FreeType could not be initialised");
  }
  impl->lcdFilter = FT_Library_SetLcdFilter(impl->core->library, FT_LCD_FILTER_DEFAULT) == 0;

  if (options.fontFiles.empty()) {
    // The system configuration, loaded at the first question the kept answers cannot answer.
    impl->systemConfiguration = true;
    impl->answersFile = options.answersFile.empty() ? DefaultFontAnswersFile() : options.answersFile;
    if (!impl->answersFile.empty()) {
      if (std::optional<FontAnswers> read = ReadFontAnswers(impl->answersFile); read && BasisUnchanged(*read)) {
        DropChangedAnswers(*read);
        impl->kept = std::move(*read);
      }
    }
  } else {
    std::string failure = "fontconfig could not make a configuration";
    impl->config.reset(ConfigurationOf(options.fontFiles, failure));
    if (!impl->config) return fail(failure);
  }

  // The fall-back face must open, or no text could ever be drawn.
  std::optional<FaceChoice> fallback = impl->Match(kFallbackFamily, FW_NORMAL, false);
  if (impl->loadFailed) return fail("fontconfig could not load its configuration");
  if (fallback && OpenFace(impl->core, fallback->path, fallback->index)) {
    impl->fallbackPath = fallback->path;
    impl->fallbackIndex = fallback->index;
  } else if (OpenFace(impl->core, kFallbackFile, 0)) {
    impl->fallbackPath = kFallbackFile;
  } else {
    return fail("no font can be opened (install fonts-dejavu-core)");
  }
  return std::make_unique<FontLibrary>(std::move(impl));
}

std::shared_ptr<RealizedFont> FontLibrary::Realize(const LOGFONT& description) {
  RealizeKey key = KeyOf(description);
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->cache.find(key); it != impl_->cache.end()) return it->second;

  std::shared_ptr<RealizedFont> font = impl_->Make(description);
  if (!font) return nullptr;
  // Fonts nobody holds any more make room once the cache is full.
  if (impl_->cache.size() >= kRealizedCacheLimit) {
    std::erase_if(impl_->cache, [](const auto& entry) { return entry.second.use_count() == 1; });
  }
  impl_->cache.emplace(std::move(key), font);
  return font;
}

bool FontLibrary::LcdFilterAvailable() const { return impl_->lcdFilter; }

int FontLibrary::FontconfigLoads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fontconfigLoads;
}

}  // namespace bl
