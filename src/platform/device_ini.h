// device.ini: the simulated device's hardware figures, kept in the device root.
//
// An INI text of sections and keys that overrides what the machine reports, for previews and
// tests: [power] names fields of the extended power status record, [memory] the memory and
// object-store figures, [storage] one line per card ("<device path>=<total>,<free>").
//
//   ; a comment (also "#")
//   [power]
//   BatteryLifePercent = 80
//
// The reader is general: section -> key -> value, all kept as text in file order. Lines are
// UTF-8 (a byte-order mark is skipped), a line that is not valid UTF-8 is read as
// Windows-1252; CR LF and LF both end a line. Names and values are trimmed of blanks; a key
// is everything before the first "=", so a value may hold "=" itself. Lines before the first
// section header belong to section "", and a repeated header continues the section it names.
// A line that is neither a header, a comment nor "key=value" is skipped. Section and key
// names compare without regard to ASCII case; where a key repeats within a section the first
// occurrence wins, as the platform's profile reader does.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/thread.h"

namespace bl {

inline constexpr const char* kDeviceIniFileName = "device.ini";

struct DeviceIniEntry {
  std::wstring key;
  std::wstring value;
};

struct DeviceIniSection {
  std::wstring name;  // "" for the lines before the first header
  std::vector<DeviceIniEntry> entries;  // in file order, repeats included
};

// A parsed file. Plain value; sections in the order they first appear, each name once.
struct DeviceIni {
  std::vector<DeviceIniSection> sections;
};

// Parses INI text. Never fails: what cannot be read is skipped.
DeviceIni ParseDeviceIni(std::string_view bytes);

// Reads `device.ini` of a device root. A missing file is an empty result, not a failure; a
// file that exists but cannot be read fails with the reason.
Expected<DeviceIni> ReadDeviceIni(const std::filesystem::path& deviceRoot);

// device.ini of a device root, parsed once and parsed again only when the file's version
// (ReadFileVersion) changes: what ReadDeviceIni returns, for the cost of one examination of the
// file while it stays as it is. Safe to use from several threads.
//
// A thread that holds the cache (DeviceIniHold, as a render does) has the file examined once,
// at its first read in the hold: its later reads of the same file return what that read found,
// so the samples of one render cost one look at the file, and an edit shows at the next render.
class DeviceIniCache {
 public:
  Expected<std::shared_ptr<const DeviceIni>> Read(const std::filesystem::path& deviceRoot);

 private:
  friend class DeviceIniHold;
  Expected<std::shared_ptr<const DeviceIni>> ReadFile(const std::filesystem::path& deviceRoot,
                                                      const std::filesystem::path& path);

  std::mutex mutex_;
  std::filesystem::path path_;          // guarded by mutex_
  std::optional<FileVersion> version_;  // guarded by mutex_; none: nothing kept
  std::shared_ptr<const DeviceIni> ini_;  // guarded by mutex_
  // The hold: its thread, its depth, and what its first read found (none before it).
  ThreadHoldCount hold_;                      // guarded by mutex_
  std::filesystem::path heldPath_;            // guarded by mutex_
  std::shared_ptr<const DeviceIni> heldIni_;  // guarded by mutex_
};

// Holds a cache's reads for the calling thread for its lifetime (see DeviceIniCache). Holds
// nest; a hold while another thread holds the cache changes nothing.
class DeviceIniHold {
 public:
  explicit DeviceIniHold(DeviceIniCache& cache);
  ~DeviceIniHold();
  DeviceIniHold(const DeviceIniHold&) = delete;
  DeviceIniHold& operator=(const DeviceIniHold&) = delete;

 private:
  DeviceIniCache& cache_;
  bool holding_ = false;
};

// ReadDeviceIni through a cache when there is one (null reads the file).
Expected<std::shared_ptr<const DeviceIni>> ReadDeviceIniThrough(DeviceIniCache* cache,
                                                                const std::filesystem::path& deviceRoot);

// The section of that name, or null. The pointer lives as long as `ini`.
const DeviceIniSection* FindIniSection(const DeviceIni& ini, std::wstring_view name);

// The value of the first entry of `key` in `section`, or null. The pointer lives as long as
// the section.
const std::wstring* FindIniValue(const DeviceIniSection& section, std::wstring_view key);

}  // namespace bl
