/*
 * Parses an INI-style text file under the device root into sections of key and value entries, and
 * lets callers share one parsed copy. Bytes go from ReadDeviceIni through ParseDeviceIni, which
 * decodes and files them line by line. DeviceIniCache keeps two references under one mutex: a
 * parse that is reused while the file's version and path match, and a held one that Read returns
 * without looking at the file while a DeviceIniHold is in effect. Lookups take the parsed result
 * and ignore ASCII case.
 */
#include "platform/device_ini.h"

#include <system_error>

#include "platform/files.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Carriage return counts as blank, so trimming also removes the one that a CRLF file leaves after
// the split at '\n'.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Folds A to Z only; other letters must match exactly, whatever the locale.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The index of section `name`, added when it is not there yet: a repeated header continues
// the section it names.
std::size_t SectionIndex(DeviceIni& ini, std::wstring_view name) {
  for (std::size_t i = 0; i < ini.sections.size(); ++i) {
    if (SameName(ini.sections[i].name, name)) return i;
  }
  ini.sections.push_back({std::wstring(name), {}});
  return ini.sections.size() - 1;
}

// Adds one decoded line to the sections read so far; `current` is the section that the
// latest header opened.
void ParseLine(std::wstring_view line, DeviceIni& ini, std::size_t& current) {
  line = Trim(line);
  if (line.empty() || line.front() == L';' || line.front() == L'#') return;
  if (line.front() == L'[') {
    const std::size_t close = line.find(L']');
    // A header without ']' is skipped and `current` stays, so the entries after it join the
    // section before it.
    if (close == std::wstring_view::npos) return;
    current = SectionIndex(ini, Trim(line.substr(1, close - 1)));
    return;
  }
  // The first '=' splits the line: "a = b=c" gives key "a" and value "b=c".
  const std::size_t equals = line.find(L'=');
  if (equals == std::wstring_view::npos) return;
  const std::wstring_view key = Trim(line.substr(0, equals));
  if (key.empty()) return;
  // Entries before any header go to a section with an empty name. The starting index is the
  // largest size_t, so this test holds until a section is opened; sections are never removed here,
  // so later indexes stay valid.
  if (current >= ini.sections.size()) current = SectionIndex(ini, L"");
  ini.sections[current].entries.push_back(
      {std::wstring(key), std::wstring(Trim(line.substr(equals + 1)))});
}

}  // namespace

DeviceIni ParseDeviceIni(std::string_view bytes) {
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  DeviceIni ini;
  std::size_t current = static_cast<std::size_t>(-1);  // no header seen yet
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    ParseLine(DecodeTextLine(line), ini, current);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return ini;
}

Expected<DeviceIni> ReadDeviceIni(const std::filesystem::path& deviceRoot) {
  const std::filesystem::path path = deviceRoot / kDeviceIniFileName;
  std::error_code error;
  // A missing file is an empty ini, not a failure; `error` is set only when its existence could
  // not be determined.
  if (!std::filesystem::exists(path, error)) {
    if (error) return Failure{path.string() + ": " + error.message()};
    return DeviceIni{};
  }
  Expected<std::string> bytes = ReadFileContents(path);
  if (!bytes) return Failure{bytes.error()};
  return ParseDeviceIni(*bytes);
}

Expected<std::shared_ptr<const DeviceIni>> DeviceIniCache::Read(const std::filesystem::path& deviceRoot) {
  std::filesystem::path path = deviceRoot / kDeviceIniFileName;
  {
    // The lock ends with this block because ReadFile takes the same mutex, which is not recursive.
    const std::lock_guard<std::mutex> held(mutex_);
    if (hold_.HeldHere() && heldIni_ && heldPath_ == path) return heldIni_;
  }
  Expected<std::shared_ptr<const DeviceIni>> ini = ReadFile(deviceRoot, path);
  // A failure is not held: the next read tries again.
  if (ini) {
    const std::lock_guard<std::mutex> held(mutex_);
    if (hold_.HeldHere()) {
      heldPath_ = std::move(path);
      heldIni_ = *ini;
    }
  }
  return ini;
}

Expected<std::shared_ptr<const DeviceIni>> DeviceIniCache::ReadFile(const std::filesystem::path& deviceRoot,
                                                                    const std::filesystem::path& path) {
  // The version is read before the bytes: a change while they are read shows at the next read.
  bool missing = false;
  const std::optional<FileVersion> version = ReadFileVersion(path, &missing);
  if (!version && missing) return std::make_shared<const DeviceIni>();
  const std::lock_guard<std::mutex> held(mutex_);
  if (version && version->regular && version_ == version && path_ == path) return ini_;
  // Forgotten before the read, so that a failed read cannot leave the old version vouching for a
  // later call.
  version_.reset();
  Expected<DeviceIni> ini = ReadDeviceIni(deviceRoot);
  if (!ini) return Failure{ini.error()};
  ini_ = std::make_shared<const DeviceIni>(std::move(*ini));
  // Only a plain file is kept; anything else is read at every use, as without a cache.
  if (version && version->regular) {
    version_ = version;
    path_ = path;
  }
  // A later parse replaces the pointer, not the object, so callers keep an unchanged snapshot.
  return ini_;
}

DeviceIniHold::DeviceIniHold(DeviceIniCache& cache) : cache_(cache) {
  const std::lock_guard<std::mutex> held(cache_.mutex_);
  bool first = false;
  holding_ = cache_.hold_.Enter(first);
  // A new holding finds the file afresh at its first read.
  if (holding_ && first) cache_.heldIni_.reset();
}

DeviceIniHold::~DeviceIniHold() {
  // Leave must pair with an Enter that succeeded.
  if (!holding_) return;
  const std::lock_guard<std::mutex> held(cache_.mutex_);
  if (cache_.hold_.Leave()) cache_.heldIni_.reset();
}

Expected<std::shared_ptr<const DeviceIni>> ReadDeviceIniThrough(DeviceIniCache* cache,
                                                                const std::filesystem::path& deviceRoot) {
  if (cache != nullptr) return cache->Read(deviceRoot);
  Expected<DeviceIni> ini = ReadDeviceIni(deviceRoot);
  if (!ini) return Failure{ini.error()};
  return std::make_shared<const DeviceIni>(std::move(*ini));
}

// The result points into `ini`, so the caller must keep that alive; null when no section matches.
const DeviceIniSection* FindIniSection(const DeviceIni& ini, std::wstring_view name) {
  for (const DeviceIniSection& section : ini.sections) {
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

// Repeated keys are all stored, and the first one wins here.
const std::wstring* FindIniValue(const DeviceIniSection& section, std::wstring_view key) {
  for (const DeviceIniEntry& entry : section.entries) {
    if (SameName(entry.key, key)) return &entry.value;
  }
  return nullptr;
}

}  // namespace bl
