// The configuration store: every setting and statistic lives in the registry under
// HKEY_CURRENT_USER SOFTWARE\Quillon\Brightleaf, divided into sections (subkeys). Every read
// asks the store at the moment it is needed, so another program's change is seen at once; the
// base path is the only value held in memory.
//
// Results are 1 for success and 0 for failure, as every caller expects.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace bl {

class RegistryStore;

inline constexpr std::size_t kConfigStringChars = 500;
inline constexpr std::size_t kBasePathChars = 100;

// The store handle and the base-path cache; lives in the engine state.
struct ConfigStore {
  RegistryStore* registry = nullptr;  // not owned; null reads as an empty store
  std::array<wchar_t, kBasePathChars> basePathCache{};  // "" = no lookup has succeeded yet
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
// only when the key cannot be created or opened.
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

// Empties the base-path cache (the options loader does this at each window creation).
void ClearBasePathCache(ConfigStore& config);

}  // namespace bl
