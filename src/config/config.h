// The configuration store: every setting and statistic lives in the registry under
// HKEY_CURRENT_USER SOFTWARE\Quillon\Brightleaf, divided into sections (subkeys). Every read
// asks the store at the moment it is needed whether anything changed (its change mark), so
// another program's change is seen at once; a value read since the last change is answered
// from memory, anything else is queried.
//
// Results are 1 for success and 0 for failure, as every caller expects.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/thread.h"

namespace bl {

inline constexpr std::size_t kConfigStringChars = 500;
inline constexpr std::size_t kBasePathChars = 100;

// A write the store could not take when it was made, kept to be made later.
struct PendingConfigWrite {
  std::wstring section;
  std::wstring name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// Writes held back while the store cannot take them (another program holds its lock, or it
// is read-only). A write that fails is kept (one entry per value, the newest data) and so are
// the writes after it until the next sample, which tries them again in order. A failure that
// outlasts a sample, or a read-only store, is reported once on standard error; a store that
// takes the writes again may be reported again later. Guarded by its own mutex.
struct ConfigWriteQueue {
  std::mutex mutex;
  std::vector<PendingConfigWrite> pending;
  bool holding = false;      // a write of this sample failed: the rest are kept unmade
  int failedSamples = 0;     // samples in a row at which the kept writes failed again
  bool reported = false;
};

// At most this many kept writes; more are dropped (and reported).
inline constexpr std::size_t kMaxPendingConfigWrites = 256;

// One read kept: what querying value `name` of key `path` through a buffer of `bufferSize`
// bytes found, and the bytes it copied.
struct CachedConfigRead {
  Hive hive = Hive::CurrentUser;
  std::wstring path;
  std::wstring name;
  std::size_t bufferSize = 0;
  bool keyFound = false;
  QueryStatus status = QueryStatus::Missing;
  std::size_t size = 0;
  std::vector<std::uint8_t> bytes;  // the value when status is Found
};

// The reads made since the store's change mark last moved. Any change, through this
// connection or another, empties it at the next read. Guarded by its own mutex.
//
// A thread that holds the reads (ConfigReadHold, as a render does) has the mark taken once, at
// its first read in the hold: its reads then see every change made through this connection at once and
// those of other programs at its next hold, without asking the database file at every read. The
// values it does not have kept are queried in one read transaction of the store (see
// RegistryStore::HoldReads), not one each.
struct ConfigReadCache {
  std::mutex mutex;
  std::optional<RegistryChangeMark> mark;
  std::vector<CachedConfigRead> reads;
  ThreadHoldCount hold;  // the thread holding the reads
  bool holdMarkTaken = false;  // the hold's first read has taken the mark
  bool holdsStoreReads = false;  // the hold holds the store's reads too
};

// At most this many reads are kept; one more empties the cache first.
inline constexpr std::size_t kMaxCachedConfigReads = 256;

// The store handle, the base-path cache, the kept reads and the writes held back; lives in
// the engine state.
struct ConfigStore {
  RegistryStore* registry = nullptr;  // not owned; null reads as an empty store
  std::array<wchar_t, kBasePathChars> basePathCache{};  // "" = no lookup has succeeded yet
  ConfigWriteQueue writes;
  // How long a write waits for another program's lock. The item's writes come from its renders
  // and timers, which must not be held up: it sets Brief.
  LockWait writeWait = LockWait::Patient;
  ConfigReadCache reads;
};

// Reads string value `name` of `section` ("" = the root key) into out (500 characters, always
// set to "" first). A stored string of more than 499 characters counts as missing.
int ReadConfigString(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                     std::span<wchar_t, kConfigStringChars> out);

// Reads DWORD value `name` of `section`. A missing section leaves `value` untouched; a missing
// value (or one of more than 4 bytes) sets it to 0. Both return 0.
int ReadConfigDword(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                    std::uint32_t& value);

// Writes `value` as DWORD value `name` of `section`, creating the section's key. Returns 0
// only when the key cannot be created or opened. A write waits only briefly for another
// program's lock; one the store cannot take is kept and made at the next sample.
int WriteConfigDword(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                     const std::uint32_t& value);

// Reads and writes an eight-byte binary value (the battery statistics' running average). A
// missing value, or one that is not exactly 8 bytes, reads as failure and leaves `value`
// untouched.
int ReadConfigBinary8(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                      std::array<std::uint8_t, 8>& value);
int WriteConfigBinary8(ConfigStore& config, std::wstring_view section, std::wstring_view name,
                       const std::array<std::uint8_t, 8>& value);

// Copies the base path into out (100 characters): the cache, else root value "BasePath", else
// the installation folder. Returns 0, leaving out and the cache as they were, when neither
// exists.
int GetBasePath(ConfigStore& config, std::span<wchar_t, kBasePathChars> out);

// Copies HKEY_LOCAL_MACHINE SOFTWARE\Microsoft\Today\Items\Brightleaf "InstlDir" into out
// (100 characters, read through a 200-byte buffer).
int GetInstallDir(ConfigStore& config, std::span<wchar_t, kBasePathChars> out);

// Reports, once as for a kept write, a write the caller made to the store directly and could
// not make (the reason names why).
void ReportUnsavedWrite(ConfigStore& config, const std::string& reason);

// The start of a statistics sample: makes the writes kept since the last one, in order.
// Returns the number still kept.
std::size_t BeginConfigSample(ConfigStore& config);

// Empties the base-path cache (the options loader does this at each window creation).
void ClearBasePathCache(ConfigStore& config);

// Holds the store's reads for the calling thread for its lifetime (see ConfigReadCache): the
// change mark is read once, at the first read, the thread's reads of values it read before cost
// no query, and those it did not read before share one transaction. Holds nest; a hold while
// another thread holds the reads changes nothing.
class ConfigReadHold {
 public:
  explicit ConfigReadHold(ConfigStore& config);
  ~ConfigReadHold();
  ConfigReadHold(const ConfigReadHold&) = delete;
  ConfigReadHold& operator=(const ConfigReadHold&) = delete;

 private:
  ConfigStore& config_;
  bool holding_ = false;
};

}  // namespace bl
