// fontconfig's kept answers: the file's format, reading and writing it, and the stamps of
// what the answers depend on.
#include "platform/linux/font_answers.h"

#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "platform/linux/cache_file.h"

namespace bl {
namespace {

// The first line. A build that asks fontconfig differently, or changes the records, changes
// the number, so that its answers are never mistaken for another build's.
constexpr std::string_view kHeader = "brightleaf font answers 1";

// What steers fontconfig's paths (configuration, fonts, caches, sysroot) and its matching
// (the default languages, the desktop its rules may test).
constexpr const char* kEnvironmentNames[] = {
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",   "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",   "XDG_DATA_DIRS",   "XDG_CACHE_HOME",     "FC_LANG", "LC_ALL",
    "LC_CTYPE",        "LANG",            "XDG_CURRENT_DESKTOP",
};
// The program name is recorded like a variable, as fontconfig's rules may test it.
constexpr std::string_view kProgramName = "program";

// Counts only the includes that IncludeCandidates passes on to NameCandidates; its scan of a file
// stops at the 64th, so later ones add no candidates.
constexpr std::size_t kMaxIncludesPerFile = 64;
constexpr std::size_t kMaxConfigFileBytes = 1 << 20;  // larger files are not searched for includes
// ---- the text format ----

// Bytes that could split a field or a line, and the escape itself, become %XX.
std::string Encode(std::string_view text) {
  // The digits are upper case because HexDigit, on the way back, accepts no others.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // below would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    // The space is 0x20 and so is escaped too, which lets a single space separate fields: "DejaVu
    // Sans" becomes "DejaVu%20Sans", and a UTF-8 letter of two bytes becomes two escapes.
    if (byte <= 0x20 || byte >= 0x7F || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of Encode; nullopt for anything Encode would not have written.
std::optional<std::string> Decode(std::string_view field) {
  // Encode writes at most three characters for a byte, so a longer field must decode to more than
  // the limit. This refuses it before any copying; the exact length is checked at the end.
  if (field.size() > kMaxFontAnswerField * 3) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (field[i] != '%') {
      if (byte <= 0x20 || byte >= 0x7F) return std::nullopt;
      out += field[i];
      continue;
    }
    // Both digits must lie inside the field: for "%4" the size is 2 and i is 0, so i + 2 reaches
    // the end and the field is refused.
    if (i + 2 >= field.size()) return std::nullopt;
    const int high = HexDigit(field[i + 1]);
    const int low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto decoded = static_cast<unsigned char>(high * 16 + low);
    // An escape for a byte that Encode leaves plain is refused, so each text has just one
    // spelling: "%41" decodes to 'A' and fails here, while "%20" passes.
    if (!(decoded <= 0x20 || decoded >= 0x7F || decoded == '%')) return std::nullopt;
    out += static_cast<char>(decoded);
    i += 2;
  }
  if (out.size() > kMaxFontAnswerField) return std::nullopt;
  return out;
}

// A whole field as a decimal integer within [low, high], written as std::to_string writes
// it (no sign but a minus, no leading zeros).
std::optional<std::int64_t> Integer(std::string_view field, std::int64_t low, std::int64_t high) {
  const std::string_view digits = field.starts_with('-') ? field.substr(1) : field;
  // A lone "0" passes because the field is one character long; "007" and "-0" both have a leading
  // zero digit in a longer field and are refused.
  if (digits.empty() || (digits[0] == '0' && field.size() > 1)) return std::nullopt;
  std::int64_t value = 0;
  const char* end = field.data() + field.size();
  const auto [stop, failure] = std::from_chars(field.data(), end, value);
  // A number too large for 64 bits comes back as a failure, and one with something after it, such
  // as "12x", stops before the end.
  if (failure != std::errc() || stop != end) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Splits at every single space and keeps empty fields, so "a  b" gives three and a doubled space
// upsets the field counts ParseFontAnswers checks. Even an empty line gives one field. The views
// point into the caller's text and must not outlive it.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fields;
}

// Writes five fields in the order ParseStamp reads them, with no space before or after, so the
// caller adds the separators. Encoding the path keeps a space in it from changing the field count.
void AppendStamp(std::string& out, const PathStamp& stamp) {
  out += stamp.exists ? '1' : '0';
  out += ' ' + std::to_string(stamp.size) + ' ' + std::to_string(stamp.modified) + ' ' +
         std::to_string(stamp.changed) + ' ' + Encode(stamp.path);
}

// Four stamp fields and the path, from fields[at] on.
std::optional<PathStamp> ParseStamp(const std::vector<std::string_view>& fields, std::size_t at) {
  constexpr std::int64_t kMax = INT64_MAX;
  // The caller must have checked that fields[at] to fields[at + 4] exist. A size cannot be
  // negative, but the times can, for files dated before 1970.
  const auto exists = Integer(fields[at], 0, 1);
  const auto size = Integer(fields[at + 1], 0, kMax);
  const auto modified = Integer(fields[at + 2], INT64_MIN, kMax);
  const auto changed = Integer(fields[at + 3], INT64_MIN, kMax);
  auto path = Decode(fields[at + 4]);
  if (!exists || !size || !modified || !changed || !path || path->empty()) return std::nullopt;
  return PathStamp{std::move(*path), *exists == 1, *size, *modified, *changed};
}

// Admits only characters that Encode would leave as they are, which is why FormatFontAnswers can
// write variable names without encoding them.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// ---- the sources ----

std::optional<std::string> Variable(const char* name) {
  // An unset variable gives nullopt and an empty one an empty string; the two are kept apart all
  // the way into the file. The value is copied, as getenv's pointer may not survive a later change
  // of the environment.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Takes over the list and ends it with FcStrListDone, so the caller must not use it again. The
// strings are copied first because they belong to fontconfig. A null list gives an empty result.
std::vector<std::string> Strings(FcStrList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  while (FcChar8* text = FcStrListNext(list)) out.emplace_back(reinterpret_cast<const char*>(text));
  FcStrListDone(list);
  return out;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The value of attribute `name` inside an element's opening tag, empty when absent.
std::string Attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    // The name must follow white space and be followed at once by '=' and a quote, so looking for
    // "prefix" does not stop at the end of a longer name such as "myprefix".
    const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
    std::size_t next = at + name.size();
    if (starts && next + 1 < tag.size() && tag[next] == '=' && (tag[next + 1] == '"' || tag[next + 1] == '\'')) {
      const char quote = tag[next + 1];
      // The value ends at the same kind of quote that opened it, so the other kind may appear
      // inside.
      const std::size_t end = tag.find(quote, next + 2);
      if (end == std::string_view::npos) return {};
      return std::string(tag.substr(next + 2, end - next - 2));
    }
    at = next;
  }
  return {};
}

std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A slash at the very start is kept: "/fonts.conf" gives "/", "/etc/fonts/fonts.conf" gives
  // "/etc/fonts", and a bare "fonts.conf" gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The places a configuration file name may stand for: fontconfig records only the files it
// found, so one that appears later at a place it looked (a user's own fonts.conf, a
// local.conf, the file FONTCONFIG_FILE names) would change its answers unseen. Relative names
// are tried wherever fontconfig resolves them (beside the including file, along
// FONTCONFIG_PATH, beside the main configuration, in its built-in folder); a candidate too
// many costs one stat.
void NameCandidates(const std::string& name, const std::string& prefix, const std::string& includingFolder,
                    const std::string& mainFolder, std::vector<std::string>& out) {
  const std::optional<std::string> home = Variable("HOME");
  const std::optional<std::string> configHome = Variable("XDG_CONFIG_HOME");
  const std::optional<std::string> searchPath = Variable("FONTCONFIG_PATH");
  const std::optional<std::string> sysroot = Variable("FONTCONFIG_SYSROOT");
  // With a sysroot of "/sys", "/etc/fonts/a.conf" is added both as it is and as
  // "/sys/etc/fonts/a.conf". A path that already starts with the sysroot is not prefixed again.
  auto add = [&](const std::string& path) {
    out.push_back(path);
    if (sysroot && !sysroot->empty() && !path.starts_with(*sysroot)) out.push_back(*sysroot + path);
  };
  if (name.empty()) return;
  if (name[0] == '~') {
    // Only "~" alone or "~/..." is expanded; substr(1) keeps the slash that joins the rest to
    // HOME. A name like "~other/x" adds nothing.
    if (home && (name.size() == 1 || name[1] == '/')) add(*home + name.substr(1));
  } else if (prefix == "xdg") {
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask, and the
    // default below HOME is used instead.
    if (configHome && !configHome->empty() && (*configHome)[0] == '/') {
      add(*configHome + "/" + name);
    } else if (home) {
      add(*home + "/.config/" + name);
    }
  } else if (name[0] == '/') {
    add(name);
  } else {
    add(includingFolder + "/" + name);
    add(mainFolder + "/" + name);
    add("/etc/fonts/" + name);
    if (searchPath) {
      std::size_t start = 0;
      while (start <= searchPath->size()) {
        // With no colon left, min turns npos into the size, so the last piece is taken and start
        // then passes the end. "/a::/b" gives "/a", skips the empty piece, gives "/b" and ends
        // with start at 7 for a size of 6.
        const std::size_t colon = std::min(searchPath->find(':', start), searchPath->size());
        if (colon > start) add(searchPath->substr(start, colon - start) + "/" + name);
        start = colon + 1;
      }
    }
  }
}

// The candidates of every <include> of a configuration file (see NameCandidates).
void IncludeCandidates(const std::string& configFile, const std::string& mainFolder,
                       std::vector<std::string>& out) {
  const int fd = ::open(configFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // The status is taken from the open descriptor, so the type and size checked belong to the very
  // file that is read. When the checks fail, text stays empty and the scan below finds nothing.
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) <= kMaxConfigFileBytes) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Should the file have shrunk since fstat, reading ends early and the unread rest of the
    // buffer is cut off.
    text.resize(got);
  }
  ::close(fd);

  std::size_t at = 0;
  std::size_t found = 0;
  // This searches plain text instead of parsing XML, so an include inside an XML comment is
  // followed too; that only adds candidates.
  while (found < kMaxIncludesPerFile && (at = text.find("<include", at)) != std::string::npos) {
    const std::size_t close = text.find('>', at);
    if (close == std::string::npos) break;
    const std::string_view tag(text.data() + at, close - at);
    at = close + 1;
    // The tag view starts at "<include", eight characters long, so the next one tells whether the
    // element's name ends there: "<includes" is passed over.
    if (tag.size() > 8 && tag[8] != ' ' && tag[8] != '\t' && tag[8] != '\n' && tag[8] != '/') continue;
    // A self-closing element has no text to name a file; searching on for its end tag would
    // swallow the next include.
    if (!tag.empty() && tag.back() == '/') continue;
    const std::size_t end = text.find("</include>", at);
    if (end == std::string::npos) break;
    const std::string name = Trim(std::string_view(text).substr(at, end - at));
    // Moving on before the name is checked lets the loop advance past an empty or overlong name
    // too.
    at = end;
    if (name.empty() || name.size() > kMaxFontAnswerField) continue;
    ++found;
    NameCandidates(name, Attribute(tag, "prefix"), Directory(configFile), mainFolder, out);
  }
}

}  // namespace

// Follows symbolic links, so the stamp is that of the target. A path that stat cannot reach for
// whatever reason is stamped just like a missing one.
PathStamp StampOf(const std::string& path) {
  PathStamp stamp;
  stamp.path = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.modified = Nanoseconds(info.st_mtim);
  stamp.changed = Nanoseconds(info.st_ctim);
  return stamp;
}

// The layout must match ParseFontAnswers field for field and section for section; changing either
// one alone makes written files unreadable.
std::string FormatFontAnswers(const FontAnswers& answers) {
  std::string out(kHeader);
  out += "\nfontconfig " + std::to_string(answers.fontconfigVersion) + '\n';
  for (const EnvironmentValue& variable : answers.environment) {
    // The '=' keeps three cases apart: an unset variable is "-", an empty one is "=", and one
    // whose value is a dash is "=-".
    out += "env " + variable.name + ' ' + (variable.value ? "=" + Encode(*variable.value) : "-") + '\n';
  }
  for (const PathStamp& source : answers.sources) {
    out += "source ";
    AppendStamp(out, source);
    out += '\n';
  }
  for (const PathStamp& cache : answers.caches) {
    out += "cache ";
    AppendStamp(out, cache);
    out += '\n';
  }
  for (const KeptFontAnswer& answer : answers.answers) {
    // An answer line has 13 fields: the word itself, three for the question, four for the choice
    // and five for the stamp. The chosen file's path appears only in the stamp, and the parser
    // copies it from there into the choice.
    out += "answer " + std::to_string(answer.question.weight) + ' ' + (answer.question.italic ? '1' : '0') +
           ' ' + Encode(answer.question.family) + ' ' + std::to_string(answer.choice.index) + ' ' +
           std::to_string(answer.choice.weight) + ' ' + std::to_string(answer.choice.slant) + ' ' +
           Encode(answer.choice.family) + ' ';
    AppendStamp(out, answer.fontFile);
    out += '\n';
  }
  // The closing record lets the parser notice a file that was cut off exactly between two lines.
  out += "end\n";
  return out;
}

// All or nothing: one malformed, misplaced or surplus line makes the whole text unusable, and no
// partial answers are returned.
std::optional<FontAnswers> ParseFontAnswers(std::string_view text) {
  if (text.size() > kMaxFontAnswersBytes) return std::nullopt;
  FontAnswers answers;
  // The records come in this order; each line may only stay in its section or move on.
  enum class Section { Header, Version, Environment, Sources, Caches, Answers, End } section = Section::Header;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) return std::nullopt;  // cut off
    const std::string_view line = text.substr(start, newline - start);
    start = newline + 1;
    if (section == Section::End) return std::nullopt;  // something after the end
    if (section == Section::Header) {
      if (line != kHeader) return std::nullopt;
      section = Section::Version;
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line);
    // Fields returns at least one field, so this index is valid for an empty line too; such a line
    // matches no record and is refused below.
    const std::string_view kind = fields[0];
    if (section == Section::Version) {
      if (kind != "fontconfig" || fields.size() != 2) return std::nullopt;
      const auto version = Integer(fields[1], 0, INT32_MAX);
      if (!version) return std::nullopt;
      answers.fontconfigVersion = static_cast<int>(*version);
      section = Section::Environment;
    } else if (kind == "env" && section == Section::Environment) {
      if (fields.size() != 3 || !ValidName(fields[1])) return std::nullopt;
      if (answers.environment.size() >= kMaxFontAnswerEnvironment) return std::nullopt;
      EnvironmentValue variable{std::string(fields[1]), std::nullopt};
      if (fields[2] != "-") {
        if (fields[2].empty() || fields[2][0] != '=') return std::nullopt;
        variable.value = Decode(fields[2].substr(1));
        if (!variable.value) return std::nullopt;
      }
      answers.environment.push_back(std::move(variable));
    } else if (kind == "source" && section <= Section::Sources) {
      // The tests rely on the order of the Section values: once a cache line has moved the section
      // on to Caches, a further source line no longer satisfies section <= Sources and is refused.
      // Sections without any lines may be skipped.
      section = Section::Sources;
      if (fields.size() != 6 || answers.sources.size() >= kMaxFontAnswerSources) return std::nullopt;
      auto stamp = ParseStamp(fields, 1);
      if (!stamp) return std::nullopt;
      answers.sources.push_back(std::move(*stamp));
    } else if (kind == "cache" && section <= Section::Caches) {
      section = Section::Caches;
      if (fields.size() != 6 || answers.caches.size() >= kMaxFontAnswerSources) return std::nullopt;
      auto stamp = ParseStamp(fields, 1);
      if (!stamp) return std::nullopt;
      answers.caches.push_back(std::move(*stamp));
    } else if (kind == "answer" && section <= Section::Answers) {
      section = Section::Answers;
      if (fields.size() != 13 || answers.answers.size() >= kMaxFontAnswers) return std::nullopt;
      KeptFontAnswer answer;
      const auto weight = Integer(fields[1], 1, 1000);
      const auto italic = Integer(fields[2], 0, 1);
      auto family = Decode(fields[3]);
      const auto index = Integer(fields[4], 0, INT32_MAX);
      const auto faceWeight = Integer(fields[5], INT32_MIN, INT32_MAX);
      const auto faceSlant = Integer(fields[6], INT32_MIN, INT32_MAX);
      auto faceFamily = Decode(fields[7]);
      auto stamp = ParseStamp(fields, 8);
      if (!weight || !italic || !family || family->empty() || !index || !faceWeight || !faceSlant ||
          !faceFamily || !stamp) {
        return std::nullopt;
      }
      answer.question = {std::move(*family), static_cast<int>(*weight), *italic == 1};
      // This must read the stamp's path before the stamp is moved into fontFile below.
      answer.choice = {stamp->path, static_cast<int>(*index), std::move(*faceFamily),
                       static_cast<int>(*faceWeight), static_cast<int>(*faceSlant)};
      answer.fontFile = std::move(*stamp);
      for (const KeptFontAnswer& other : answers.answers) {
        if (other.question == answer.question) return std::nullopt;  // one answer a question
      }
      answers.answers.push_back(std::move(answer));
    } else if (kind == "end" && fields.size() == 1 && section >= Section::Environment) {
      section = Section::End;
    } else {
      return std::nullopt;
    }
  }
  // Also catches an empty text, for which the loop never runs and the section is still Header.
  if (section != Section::End) return std::nullopt;
  return answers;
}

// A file that parses can still be out of date: BasisUnchanged tells whether its basis holds, and
// DropChangedAnswers removes answers whose font file differs.
std::optional<FontAnswers> ReadFontAnswers(const std::filesystem::path& file) {
  const std::optional<std::string> text = ReadCacheFile(file, kMaxFontAnswersBytes);
  if (!text) return std::nullopt;
  return ParseFontAnswers(*text);
}

bool WriteFontAnswers(const std::filesystem::path& file, const FontAnswers& answers) {
  const std::string text = FormatFontAnswers(answers);
  // ParseFontAnswers refuses anything above this size, so writing it would only leave a file that
  // cannot be used.
  if (text.size() > kMaxFontAnswersBytes) return false;
  return WriteCacheFile(file, text);
}

std::filesystem::path DefaultFontAnswersFile() { return DefaultCacheFile("font-answers"); }

std::vector<EnvironmentValue> FontconfigEnvironment() {
  std::vector<EnvironmentValue> environment;
  // Unset variables are recorded too, so that setting one later is noticed. The order is fixed by
  // the table, which matters because BasisUnchanged compares the lists element by element.
  for (const char* name : kEnvironmentNames) environment.push_back({name, Variable(name)});
  environment.push_back({std::string(kProgramName), std::string(program_invocation_short_name)});
  return environment;
}

// Collects everything the answers depend on and leaves the answers themselves empty. Gives nullopt
// when there are more paths than a file may hold.
std::optional<FontAnswers> FontAnswersBasis(FcConfig* config) {
  FontAnswers basis;
  basis.fontconfigVersion = FcGetVersion();
  basis.environment = FontconfigEnvironment();

  std::vector<std::string> paths = Strings(FcConfigGetConfigFiles(config));
  // Copied before candidates are added to paths, so that only files fontconfig reported are
  // searched for includes, not the places where a file might appear.
  const std::vector<std::string> configFiles = paths;
  // The first file reported is taken as the main configuration; its folder is one of the bases for
  // relative include names.
  const std::string mainFolder = configFiles.empty() ? std::string("/etc/fonts") : Directory(configFiles[0]);
  // The main configuration where fontconfig looks for it, in case it is missing now.
  const std::optional<std::string> mainFile = Variable("FONTCONFIG_FILE");
  NameCandidates(mainFile && !mainFile->empty() ? *mainFile : std::string("fonts.conf"), "", mainFolder,
                 mainFolder, paths);
  for (const std::string& file : configFiles) IncludeCandidates(file, mainFolder, paths);
  // A folder's modification time changes when an entry is added or removed, so stamping these
  // folders shows new and deleted files in them.
  for (std::vector<std::string> more : {Strings(FcConfigGetConfigDirs(config)), Strings(FcConfigGetFontDirs(config))}) {
    paths.insert(paths.end(), more.begin(), more.end());
  }

  // Shared by both calls below, so a path already stamped as a source is not stamped again as a
  // cache. It also drops the repeats that NameCandidates produces.
  std::set<std::string> seen;
  auto stamp = [&seen](const std::vector<std::string>& from, std::vector<PathStamp>& to) {
    for (const std::string& path : from) {
      // A path longer than the field limit would be refused by Decode and spoil the whole file, so
      // it is left out here.
      if (path.empty() || path.size() > kMaxFontAnswerField || !seen.insert(path).second) continue;
      // Gives up instead of cutting the list short, as a change to a path left out would go
      // unnoticed. The limit holds for each list separately and is the one the parser applies.
      if (to.size() >= kMaxFontAnswerSources) return false;
      to.push_back(StampOf(path));
    }
    return true;
  };
  if (!stamp(paths, basis.sources) || !stamp(Strings(FcConfigGetCacheDirs(config)), basis.caches)) {
    return std::nullopt;
  }
  return basis;
}

// Compares the version and the environment first, which needs no file access, and then stamps
// every kept path afresh. A candidate that was missing and now exists counts as a change.
bool BasisUnchanged(const FontAnswers& kept) {
  if (kept.fontconfigVersion != FcGetVersion()) return false;
  if (kept.environment != FontconfigEnvironment()) return false;
  auto unchanged = [](const PathStamp& stamp) { return StampOf(stamp.path) == stamp; };
  return std::all_of(kept.sources.begin(), kept.sources.end(), unchanged) &&
         std::all_of(kept.caches.begin(), kept.caches.end(), unchanged);
}

// Compares two bases as they are held in memory, without looking at the disk; their answers play
// no part.
bool SameBasis(const FontAnswers& a, const FontAnswers& b) {
  return a.fontconfigVersion == b.fontconfigVersion && a.environment == b.environment &&
         a.sources == b.sources && a.caches == b.caches;
}

// Here since is in nanoseconds since the epoch, like the stamps, and a modification at exactly
// that time counts. Only the recorded source stamps are tested: missing paths are passed over and
// the caches are not considered.
bool ChangedSince(const FontAnswers& basis, std::int64_t since) {
  return std::any_of(basis.sources.begin(), basis.sources.end(),
                     [since](const PathStamp& source) { return source.exists && source.modified >= since; });
}

// Stamps each answer's font file again and drops the answer if the file changed or vanished; the
// other answers and the basis stay as they are.
void DropChangedAnswers(FontAnswers& answers) {
  std::erase_if(answers.answers,
                [](const KeptFontAnswer& answer) { return StampOf(answer.fontFile.path) != answer.fontFile; });
}

}  // namespace bl
