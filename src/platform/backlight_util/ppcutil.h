// ppcutil.so, the device utility library: reads and writes DWORD values of the device's
// registry store for callers that load it at run time (the backlight settings).
//
// Which device: the library works on the registry store (registry.db) of the device root
// named by the environment variable BRIGHTLEAF_DEVICE, read at every call; when that is unset
// or empty, the default device root ($XDG_DATA_HOME/brightleaf/device, or
// $HOME/.local/share/brightleaf/device). The host sets BRIGHTLEAF_DEVICE for its device before
// it starts any thread, and programs it starts inherit it. The store is never created here: a
// device root without registry.db makes every call fail.
//
// Each call opens the store, does one short transaction and closes it again, so the values
// another process writes are seen at once. Nothing is kept between calls.
#pragma once

#include <cstdint>

namespace bl {

// The platform's predefined root keys, as callers pass them.
inline constexpr std::uintptr_t kPpcHkeyCurrentUser = 0x80000001u;
inline constexpr std::uintptr_t kPpcHkeyLocalMachine = 0x80000002u;

// The environment variable naming the device root.
inline constexpr const char* kPpcDeviceVariable = "BRIGHTLEAF_DEVICE";

// The entry points' types, for callers that look them up.
using ReadREGDWFunction = int (*)(std::uintptr_t, const wchar_t*, const wchar_t*, std::uint32_t*);
using WriteREGDWFunction = int (*)(std::uintptr_t, const wchar_t*, const wchar_t*, std::uint32_t);

}  // namespace bl

extern "C" {

// Reads DWORD value `name` of key `subkey` (backslash-separated, below `rootKey`) into
// *value. Non-zero when a DWORD was read; 0, leaving *value alone, for a missing key or
// value, a value of another type or size, a root key other than the two above, null
// arguments, or a store that cannot be opened.
int ReadREGDW(std::uintptr_t rootKey, const wchar_t* subkey, const wchar_t* name,
              std::uint32_t* value);

// Writes `value` as DWORD value `name` of key `subkey`, creating the key and its parents.
// Non-zero when the value was written.
int WriteREGDW(std::uintptr_t rootKey, const wchar_t* subkey, const wchar_t* name,
               std::uint32_t value);

}  // extern "C"
