// fontconfig's answers kept between processes. Loading fontconfig's system configuration
// (parsing some dozens of configuration files, then mapping its caches) costs a few
// milliseconds in every process, while a panel asks it the same handful of questions each
// time. The answers are kept in a small file with everything they depend on: the
// configuration files and folders fontconfig read, the optional includes it looked for and
// did not find, its font and cache folders, the environment that steers its paths and
// matching, its version, and each chosen font file's own stamp. A process whose stamps all
// still match takes the answers from the file and never loads fontconfig.
//
// Ownership: plain records; the caller (the font library) owns them. Reading and writing
// report failure by value and never throw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// fontconfig's configuration object, declared here so that users of these records need not
// include fontconfig.
struct _FcConfig;

namespace bl {

inline constexpr std::size_t kMaxFontAnswersBytes = 1 << 20;  // a larger file is ignored
inline constexpr std::size_t kMaxFontAnswers = 256;           // questions kept
inline constexpr std::size_t kMaxFontAnswerSources = 4096;    // stamped files and folders
inline constexpr std::size_t kMaxFontAnswerEnvironment = 32;  // environment variables
inline constexpr std::size_t kMaxFontAnswerField = 4096;      // bytes of one path or name

// What fontconfig chose for a question: the file and face index, the chosen face's family,
// and its weight and slant on fontconfig's scales.
struct FaceChoice {
  std::string path;
  int index = 0;
  std::string family;
  int weight = 80;  // FC_WEIGHT_REGULAR
  int slant = 0;    // FC_SLANT_ROMAN

  friend bool operator==(const FaceChoice&, const FaceChoice&) = default;
};

// A question to fontconfig: a family as the skin named it, a weight on the platform's 1..1000
// scale and italic or not.
struct FontQuestion {
  std::string family;
  int weight = 400;
  bool italic = false;

  auto Tie() const { return std::tie(family, weight, italic); }
  bool operator<(const FontQuestion& other) const { return Tie() < other.Tie(); }
  friend bool operator==(const FontQuestion&, const FontQuestion&) = default;
};

// What a file or folder looked like: whether it exists, its size and its modification and
// status-change times (nanoseconds since the epoch). The change time moves on every
// rename into place or metadata change, even when a tool restores the modification time.
struct PathStamp {
  std::string path;
  bool exists = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  friend bool operator==(const PathStamp&, const PathStamp&) = default;
};

// One stat call; a path that cannot be stat'ed is stamped as missing.
PathStamp StampOf(const std::string& path);

struct KeptFontAnswer {
  FontQuestion question;
  FaceChoice choice;
  PathStamp fontFile;  // the chosen file's stamp when fontconfig chose it
};

// An environment variable's value; nullopt when it is not set.
struct EnvironmentValue {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const EnvironmentValue&, const EnvironmentValue&) = default;
};

// The kept answers and what they depend on.
struct FontAnswers {
  int fontconfigVersion = 0;
  std::vector<EnvironmentValue> environment;
  std::vector<PathStamp> sources;  // what fontconfig reads: configuration and font folders
  std::vector<PathStamp> caches;   // what it writes as it loads: its cache folders
  std::vector<KeptFontAnswer> answers;
};

// The file's text: one record a line, strings percent-encoded so that no field holds a space
// or line break.
std::string FormatFontAnswers(const FontAnswers& answers);

// Strict reading of FormatFontAnswers's text: a header, the records in their order, an end
// line, every count within its cap. Anything else (a damaged or cut-off file) is nullopt.
std::optional<FontAnswers> ParseFontAnswers(std::string_view text);

// Reads the file: nullopt when it is missing, not a regular file, larger than
// kMaxFontAnswersBytes or does not parse.
std::optional<FontAnswers> ReadFontAnswers(const std::filesystem::path& file);

// Writes the file atomically (a private temporary file renamed over it), making its folder
// (private) when missing. False when any of it fails; nothing half-written is left behind.
bool WriteFontAnswers(const std::filesystem::path& file, const FontAnswers& answers);

// $XDG_CACHE_HOME/brightleaf/font-answers, or ~/.cache/... when that is not set to an
// absolute path; empty when neither gives a folder.
std::filesystem::path DefaultFontAnswersFile();

// The environment variables that change where fontconfig looks and how it matches, as the
// process has them now, with the program name its rules may test.
std::vector<EnvironmentValue> FontconfigEnvironment();

// What a loaded configuration's answers depend on, stamped now: the version, the
// environment, the sources (configuration files and folders, optional includes, font
// folders) and the cache folders. Answers are left empty. nullopt when there are more sources than can be kept.
std::optional<FontAnswers> FontAnswersBasis(_FcConfig* config);

// Whether the version, the environment and every source's and cache folder's stamp are as
// they were recorded.
bool BasisUnchanged(const FontAnswers& kept);

// Whether the basis describes the same version, environment and sources with the same stamps.
bool SameBasis(const FontAnswers& a, const FontAnswers& b);

// Whether a source was modified at or after `since` (nanoseconds since the epoch): a change
// made while fontconfig was reading may not be in its answers although the stamp shows it.
// The cache folders are not asked: fontconfig itself writes them while it loads.
bool ChangedSince(const FontAnswers& basis, std::int64_t since);

// Drops the answers whose chosen font file no longer has the stamp it was chosen with.
void DropChangedAnswers(FontAnswers& answers);

}  // namespace bl
