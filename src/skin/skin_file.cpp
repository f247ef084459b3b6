#include "skin/skin_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/config.h"
#include "platform/text.h"
#include "skin/skin_diagnostics.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr std::wstring_view kHeightPrefix = L"height,";
constexpr std::wstring_view kMaxHeightPrefix = L"maxheight,";

// The skin file of the configuration, opened; null when there is none.
std::unique_ptr<TextFileReader> OpenConfiguredSkin(EngineState& state) {
  std::array<wchar_t, kSkinPathChars> path{};
  SkinFilePath(state, path);
  return OpenSkinFile(state, TextOf(path));
}

// ReadSkinHeight and ReadSkinMaxHeight: the number after `prefix` on the first line that
// starts with it, or `fallback` without such a line or without a skin file. With `missing`,
// a listening sink hears why the fallback was taken.
int ReadPrefixedNumber(EngineState& state, std::wstring_view prefix, int fallback,
                       std::wstring_view missing = {}) {
  std::array<wchar_t, kSkinPathChars> path{};
  SkinFilePath(state, path);
  const std::unique_ptr<TextFileReader> skin = OpenSkinFile(state, TextOf(path));
  DiagnosticScope scope;
  if (!missing.empty()) scope.sink = state.diagnostics;
  if (scope.Active()) {
    scope.file = SkinDisplayName(TextOf(path));
    ReportSkinFileRead(state, TextOf(path), skin != nullptr, scope);
  }
  if (!skin) return fallback;
  std::array<wchar_t, kHeightLineChars> line{};
  while (skin->ReadLine(line)) {
    const std::wstring_view text = TextOf(line);
    if (text.starts_with(prefix)) return ReadDecimalInt(text.substr(prefix.size()));
  }
  if (scope.Active()) ReportDiagnostic(scope, missing);
  return fallback;
}

bool IsBlankOrTab(wchar_t c) { return c == L' ' || c == L'\t'; }

// The variable number an "initvar" name carries: the number after its first three characters
// (normally "var"). A shorter name keeps its last character, so "x5" still names 5 and the
// number is never read past the name.
int InitVarNumber(std::wstring_view name) {
  const std::size_t skip = std::min<std::size_t>(3, name.empty() ? 0 : name.size() - 1);
  return ReadDecimalInt(name.substr(skip));
}

// One line of ApplySkinInitialValues, already in its 500-character buffer.
void ApplyInitialValueLine(EngineState& state, std::span<wchar_t, kSkipLineChars> line) {
  wchar_t* const end = line.data() + line.size();
  wchar_t* text = line.data();
  while (IsBlankOrTab(*text)) ++text;

  TokenNotes notes;
  wchar_t* const keyword = text;
  wchar_t* rest = NextToken(state.skin.variables, keyword, end, &notes);
  if (notes.unknownVariable) return;
  const std::wstring_view name(keyword);
  if (name != L"initregion" && name != L"initvar") return;

  wchar_t* const first = rest;
  rest = NextToken(state.skin.variables, first, end, &notes);
  wchar_t* const second = rest;
  NextToken(state.skin.variables, second, end, &notes);
  if (notes.unknownVariable) return;

  const int value = ReadDecimalInt(second);
  if (name == L"initregion") {
    const int region = ReadDecimalInt(first);
    if (IsRegionNumber(region)) state.skin.regions[static_cast<std::size_t>(region)].state = value;
  } else {
    const int variable = InitVarNumber(first);
    if (IsVariableNumber(variable)) state.skin.variables[static_cast<std::size_t>(variable)] = value;
  }
}

}  // namespace

void SkinFilePath(EngineState& state, std::span<wchar_t, kSkinPathChars> out) {
  std::array<wchar_t, kBasePathChars> basePath{};
  GetBasePath(state.config, basePath);
  std::array<wchar_t, kConfigStringChars> skin{};
  ReadConfigString(state.config, L"", L"skin", skin);

  std::wstring path(TextOf(basePath));
  path += L'\\';
  path += TextOf(skin);
  CopyText(out, path);
}

std::unique_ptr<TextFileReader> OpenSkinFile(const EngineState& state,
                                             std::wstring_view devicePath) {
  const std::optional<std::filesystem::path> hostPath = state.files.MapPath(devicePath);
  if (!hostPath) return nullptr;
  // A folder opens for reading on Linux but is no skin (the path of a missing "skin" value
  // ends in "\").
  std::error_code error;
  if (std::filesystem::is_directory(*hostPath, error)) return nullptr;
  auto reader = std::make_unique<TextFileReader>(*hostPath);
  if (!reader->IsOpen()) return nullptr;
  return reader;
}

std::unique_ptr<LineSource> OpenSkinLines(EngineState& state, std::wstring_view devicePath,
                                          std::optional<std::filesystem::path>* mapped) {
  // The version is read before the bytes (by the mapping, when it examined the file): a change
  // while they are read shows at the next render.
  std::optional<FileVersion> version;
  const std::optional<std::filesystem::path> hostPath = state.files.MapPath(devicePath, version);
  if (mapped != nullptr) *mapped = hostPath;
  if (!hostPath) return nullptr;
  if (!version) version = ReadFileVersion(*hostPath);
  if (!version) return nullptr;
  // Anything but a plain file of a modest size (a folder, a pipe, a huge file) goes the way of
  // the pre-passes.
  if (!version->regular || version->size > kMaxKeptSkinBytes) return OpenSkinFile(state, devicePath);

  SkinFileBytes& kept = state.skin.skinFile;
  std::lock_guard lock(kept.mutex);
  // The host paths are compared as strings: the mapping writes the same path the same way,
  // and two spellings of one file at worst read it again.
  if (kept.version != version || kept.host.native() != hostPath->native()) {
    Expected<std::string> bytes = ReadFileContents(*hostPath);
    if (!bytes) {
      kept.version.reset();
      return nullptr;
    }
    kept.host = *hostPath;
    kept.version = version;
    kept.bytes = std::make_shared<const std::string>(std::move(*bytes));
    // A file that grew past the limit while it was read is not kept.
    if (kept.bytes->size() > kMaxKeptSkinBytes) kept.version.reset();
  }
  return std::make_unique<TextLineSource>(kept.bytes);
}

void ReportSkinFileRead(const EngineState& state, std::wstring_view devicePath, bool opened,
                        const DiagnosticScope& scope, const std::optional<std::filesystem::path>* mapped) {
  if (!scope.Active()) return;
  const std::optional<std::filesystem::path> host = mapped != nullptr ? *mapped : state.files.MapPath(devicePath);
  if (opened && host) {
    NoteFileRead(&scope, *host);
    return;
  }
  if (devicePath.empty() || devicePath.back() == L'\\') {
    ReportDiagnostic(scope, L"no skin file: the configuration value \"skin\" is empty");
  } else if (!host) {
    ReportDiagnostic(scope, L"cannot open the skin file " + Quoted(devicePath) +
                                L": the path leaves the device root");
  } else {
    // Watched all the same, so that a skin that appears is seen.
    NoteFileRead(&scope, *host);
    ReportDiagnostic(scope, L"cannot open the skin file " + Quoted(devicePath) + L" (" +
                                Utf8ToWide(host->string()) + L")");
  }
}

int ReadSkinHeight(EngineState& state) {
  return ReadPrefixedNumber(state, kHeightPrefix, 0,
                            L"no \"height,\" line at the start of a line: the panel starts 0 pixels high");
}

int ReadSkinMaxHeight(EngineState& state) {
  return ReadPrefixedNumber(state, kMaxHeightPrefix, -1);
}

void ApplySkinInitialValues(EngineState& state) {
  const std::unique_ptr<TextFileReader> skin = OpenConfiguredSkin(state);
  if (!skin) return;
  std::array<wchar_t, kSkipLineChars> line{};
  while (skin->ReadLine(line)) ApplyInitialValueLine(state, line);
}

}  // namespace bl
