#include "config/config.h"

#include <algorithm>
#include <cstdio>

#include "platform/registry.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr std::wstring_view kConfigRootKey = L"SOFTWARE\\Quillon\\Brightleaf";
constexpr std::wstring_view kTodayItemKey = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";

constexpr std::size_t kKeyPathChars = 200;     // key paths are built in 200 characters
constexpr std::size_t kStringReadBytes = 1000; // 500 characters with the terminator
constexpr std::size_t kFolderReadBytes = 200;  // base path and installation folder

using KeyPath = std::array<wchar_t, kKeyPathChars>;

// The section's key path: the root path, then "\" and the section name unless it is empty.
// False when the path would not stay below 200 characters.
bool BuildSectionPath(std::wstring_view section, KeyPath& path) {
  std::wstring text(kConfigRootKey);
  if (!section.empty()) {
    text += L'\\';
    text += section;
  }
  if (text.size() >= kKeyPathChars) return false;
  CopyText(path, text);
  return true;
}

// What opening a key and querying one value found. Each read opens the key, does its one
// access and closes it again; the store does the three as one short transaction.
enum class Lookup { NoKey, NoValue, Found };

Lookup LookupOf(bool keyFound, QueryStatus status) {
  if (!keyFound) return Lookup::NoKey;
  return status == QueryStatus::Found ? Lookup::Found : Lookup::NoValue;
}

// The store's change mark as the calling thread sees it, with the cache's mutex held: for the
// thread holding the reads, the other programs' part as its hold found it and this
// connection's own changes as they are now; for any other, the whole mark read afresh.
std::optional<RegistryChangeMark> CurrentMark(ConfigStore& config) {
  ConfigReadCache& cache = config.reads;
  const bool held = cache.hold.HeldHere();
  if (held && cache.holdMarkTaken && cache.mark) {
    return RegistryChangeMark{cache.mark->dataVersion, config.registry->OwnChanges()};
  }
  // The first read of a hold takes the whole mark; a hold without reads costs nothing.
  if (held) cache.holdMarkTaken = true;
  return config.registry->ChangeMark();
}

// The kept read of this value through a buffer of this size, or null.
const CachedConfigRead* FindCachedRead(const ConfigReadCache& cache, Hive hive, std::wstring_view path,
                                       std::wstring_view name, std::size_t bufferSize) {
  for (const CachedConfigRead& read : cache.reads) {
    if (read.hive == hive && read.bufferSize == bufferSize && read.name == name && read.path == path) {
      return &read;
    }
  }
  return nullptr;
}

// Opens `path` of `hive` and queries value `name` into buffer. NoValue also covers a value
// larger than buffer; a store that cannot be read counts as a key that cannot be opened.
// While the store's change mark stands still, a value read before is copied from the cache
// exactly as the query would have copied it.
Lookup OpenAndQuery(ConfigStore& config, Hive hive, std::wstring_view path, std::wstring_view name,
                    std::span<std::uint8_t> buffer, std::size_t* size = nullptr) {
  if (config.registry == nullptr) return Lookup::NoKey;
  ConfigReadCache& cache = config.reads;
  std::lock_guard lock(cache.mutex);
  const std::optional<RegistryChangeMark> mark = CurrentMark(config);
  if (!mark || mark != cache.mark) cache.reads.clear();
  cache.mark = mark;
  if (mark) {
    if (const CachedConfigRead* read = FindCachedRead(cache, hive, path, name, buffer.size())) {
      const Lookup found = LookupOf(read->keyFound, read->status);
      if (found == Lookup::Found) {
        std::copy(read->bytes.begin(), read->bytes.end(), buffer.begin());
        if (size != nullptr) *size = read->size;
      }
      return found;
    }
  }

  auto result = config.registry->QueryKeyValue(hive, path, name, buffer);
  if (!result) return Lookup::NoKey;
  const Lookup found = LookupOf(result->keyFound, result->value.status);
  // A failed read is never kept, so it is tried again; so is everything when the store
  // cannot tell whether it changed.
  if (mark) {
    if (cache.reads.size() >= kMaxCachedConfigReads) cache.reads.clear();
    CachedConfigRead& read = cache.reads.emplace_back();
    read.hive = hive;
    read.path = path;
    read.name = name;
    read.bufferSize = buffer.size();
    read.keyFound = result->keyFound;
    read.status = result->value.status;
    read.size = result->value.size;
    if (found == Lookup::Found) read.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.size));
  }
  if (found == Lookup::Found && size != nullptr) *size = result->value.size;
  return found;
}

// Copies stored string bytes into a caller's character buffer; a string stored without its
// terminator is cut so that the buffer always ends in one.
void CopyStoredString(std::span<const std::uint8_t> bytes, std::span<wchar_t> out) {
  CopyText(out, RegistryStringText(bytes));
}

// Reports a failed write on standard error, once until the store takes writes again.
void ReportWriteFailure(ConfigWriteQueue& queue, const std::string& reason) {
  if (queue.reported) return;
  queue.reported = true;
  std::fprintf(stderr, "brightleaf: settings and statistics are kept unsaved: %s\n", reason.c_str());
}

// Keeps a write for later: it replaces a kept write of the same value.
void KeepWrite(ConfigWriteQueue& queue, PendingConfigWrite write) {
  for (PendingConfigWrite& kept : queue.pending) {
    if (kept.section == write.section && kept.name == write.name) {
      kept = std::move(write);
      return;
    }
  }
  if (queue.pending.size() >= kMaxPendingConfigWrites) {
    ReportWriteFailure(queue, "too many writes are waiting; the newest are dropped");
    return;
  }
  queue.pending.push_back(std::move(write));
}

// One write into the store, waiting for a lock as long as the configuration says. 0 when the key cannot be
// created, -1 when the key is there but the value was not set, 1 when it was.
int MakeWrite(RegistryStore& store, const PendingConfigWrite& write, LockWait wait, std::string& reason) {
  KeyPath path{};
  if (!BuildSectionPath(write.section, path)) return 0;
  Expected<RegKey> key = store.CreateKey(Hive::CurrentUser, TextOf(path), wait);
  if (!key) {
    reason = key.error();
    return 0;
  }
  Status set = store.SetValue(*key, write.name, write.type, write.data, wait);
  if (!set) {
    reason = set.error();
    return -1;
  }
  return 1;
}

// WriteConfigDword and WriteConfigBinary8: made now, or kept when the store cannot take it.
int WriteConfigValue(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                     std::uint32_t type, std::span<const std::uint8_t> data) {
  KeyPath path{};
  if (!BuildSectionPath(section, path) || config.registry == nullptr) return 0;
  PendingConfigWrite write{std::wstring(section), std::wstring(name), type, {data.begin(), data.end()}};
  ConfigWriteQueue& queue = config.writes;
  std::lock_guard lock(queue.mutex);
  if (queue.holding) {
    KeepWrite(queue, std::move(write));
    return 1;
  }
  std::string reason;
  const int made = MakeWrite(*config.registry, write, config.writeWait, reason);
  if (made == 1) return 1;
  queue.holding = true;
  KeepWrite(queue, std::move(write));
  if (config.registry->IsReadOnly()) ReportWriteFailure(queue, reason);
  return made == 0 ? 0 : 1;
}

}  // namespace

void ReportUnsavedWrite(ConfigStore& config, const std::string& reason) {
  std::lock_guard lock(config.writes.mutex);
  ReportWriteFailure(config.writes, reason);
}

std::size_t BeginConfigSample(ConfigStore& config) {
  ConfigWriteQueue& queue = config.writes;
  std::lock_guard lock(queue.mutex);
  queue.holding = false;
  if (queue.pending.empty() || config.registry == nullptr) return queue.pending.size();
  std::size_t made = 0;
  std::string reason;
  while (made < queue.pending.size() && MakeWrite(*config.registry, queue.pending[made], config.writeWait, reason) == 1) ++made;
  queue.pending.erase(queue.pending.begin(), queue.pending.begin() + static_cast<std::ptrdiff_t>(made));
  if (queue.pending.empty()) {
    queue.failedSamples = 0;
    queue.reported = false;
    return 0;
  }
  // Still refused: this sample's writes wait behind the kept ones.
  queue.holding = true;
  ++queue.failedSamples;
  ReportWriteFailure(queue, reason);
  return queue.pending.size();
}

int ReadConfigString(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                     std::span<wchar_t, kConfigStringChars> out) {
  // Out is "" whatever happens next.
  CopyText(out, L"");
  // The section's key path.
  KeyPath path{};
  if (!BuildSectionPath(section, path)) return 0;
  // Open the key for reading and query the value through a zero-filled 1000-byte
  // buffer; a missing key, a missing value and a longer one all fail.
  std::array<std::uint8_t, kStringReadBytes> buffer{};
  if (OpenAndQuery(config, Hive::CurrentUser, TextOf(path), name, buffer) != Lookup::Found) {
    return 0;
  }
  // The text into out.
  CopyStoredString(buffer, out);
  return 1;
}

int ReadConfigDword(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                    std::uint32_t& value) {
  // Build the path and open the key; a missing section leaves the caller's variable
  // as it was.
  KeyPath path{};
  if (!BuildSectionPath(section, path)) return 0;
  std::array<std::uint8_t, 4> bytes{};
  const Lookup found = OpenAndQuery(config, Hive::CurrentUser, TextOf(path), name, bytes);
  if (found == Lookup::NoKey) return 0;
  // The value with a size of 4 bytes; a missing or larger one sets the variable to 0.
  if (found == Lookup::NoValue) {
    value = 0;
    return 0;
  }
  // The bytes as they are stored (little-endian), whatever their type; a shorter value
  // reads zero-extended.
  value = RegistryDwordValue(bytes);
  return 1;
}

int WriteConfigDword(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                     const std::uint32_t& value) {
  // Four little-endian bytes, type DWORD, under the section's key.
  return WriteConfigValue(config, section, name, REG_DWORD, RegistryDwordBytes(value));
}

int ReadConfigBinary8(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                      std::array<std::uint8_t, 8>& value) {
  KeyPath path{};
  if (!BuildSectionPath(section, path)) return 0;
  // Only a value of exactly eight bytes is the running average; anything else leaves the
  // caller's value alone.
  std::array<std::uint8_t, 8> bytes{};
  std::size_t size = 0;
  if (OpenAndQuery(config, Hive::CurrentUser, TextOf(path), name, bytes, &size) != Lookup::Found ||
      size != bytes.size()) {
    return 0;
  }
  value = bytes;
  return 1;
}

int WriteConfigBinary8(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                       const std::array<std::uint8_t, 8>& value) {
  return WriteConfigValue(config, section, name, REG_BINARY, value);
}

int GetBasePath(ConfigStore& config, std::span<wchar_t, kBasePathChars> out) {
  // A cached base path wins.
  if (config.basePathCache[0] != L'\0') {
    CopyText(out, TextOf(config.basePathCache));
    return 1;
  }
  // Open the configuration's root key (without it nothing is cached) and
  // Query root value "BasePath" (a 200-byte read). Found, even empty, is the answer;
  // an empty one leaves the cache empty, so the next call looks again.
  std::array<std::uint8_t, kFolderReadBytes> buffer{};
  const Lookup found = OpenAndQuery(config, Hive::CurrentUser, kConfigRootKey, L"BasePath", buffer);
  if (found == Lookup::NoKey) return 0;
  if (found == Lookup::Found) {
    CopyStoredString(buffer, out);
    CopyText(config.basePathCache, TextOf(out));
    return 1;
  }
  // Otherwise the installation folder, cached when found.
  if (GetInstallDir(config, out) == 0) return 0;
  CopyText(config.basePathCache, TextOf(out));
  return 1;
}

int GetInstallDir(ConfigStore& config, std::span<wchar_t, kBasePathChars> out) {
  // Open the item's registration key and query "InstlDir" through a 200-byte buffer.
  std::array<std::uint8_t, kFolderReadBytes> buffer{};
  if (OpenAndQuery(config, Hive::LocalMachine, kTodayItemKey, L"InstlDir", buffer) != Lookup::Found) {
    return 0;
  }
  CopyStoredString(buffer, out);
  return 1;
}

void ClearBasePathCache(ConfigStore& config) { config.basePathCache.fill(L'\0'); }

ConfigReadHold::ConfigReadHold(ConfigStore& config) : config_(config) {
  if (config_.registry == nullptr) return;
  ConfigReadCache& cache = config_.reads;
  std::lock_guard lock(cache.mutex);
  bool first = false;
  holding_ = cache.hold.Enter(first);
  if (!holding_ || !first) return;
  // The hold's first read takes the mark as it is then, and the hold's queries share one read
  // transaction of the store.
  cache.holdMarkTaken = false;
  cache.holdsStoreReads = config_.registry->HoldReads();
}

ConfigReadHold::~ConfigReadHold() {
  if (!holding_) return;
  ConfigReadCache& cache = config_.reads;
  std::lock_guard lock(cache.mutex);
  if (cache.hold.Leave() && cache.holdsStoreReads) {
    config_.registry->ReleaseReads();
    cache.holdsStoreReads = false;
  }
}

}  // namespace bl
