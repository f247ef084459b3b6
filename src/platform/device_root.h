// The simulated device: a folder (the device root) holding the device's files and its
// registry store, registry.db.
//
// A new device root's registry is seeded by importing, in name order, the root's own settings
// files (*.reg directly in it) when it has any, else every *.reg file of a seed folder (the
// repository's skins/demo); then HKEY_LOCAL_MACHINE SOFTWARE\Microsoft\Today\Items\Brightleaf
// "InstlDir" is set to the folder holding the program files, unless the seed set it. The
// seeding happens in a temporary store that takes the name registry.db only when it is
// complete, so an interrupted or failed seeding leaves no half-made registry behind and is
// simply tried again next time.
//
// The store remembers what it imported from each of the root's settings files (its size,
// modification time and a hash of its contents). A file whose contents differ from its last
// import, or that was never imported, is imported again by ImportChangedRegFiles, which
// every start of the panel runs: it sets the values the file names and keeps the rest, so
// the statistics the panel wrote stay. A file whose size and modification time are the
// recorded ones, and whose last change lies well before the import, is not read at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/result.h"

namespace bl {

inline constexpr const char* kRegistryFileName = "registry.db";

struct DeviceRootOptions {
  std::filesystem::path seedFolder;  // its *.reg files seed a new registry
  std::filesystem::path installDir;  // the native folder of the program files ("InstlDir")
};

enum class RootCreation { MustExist, CreateIfMissing };

// An open device: its folder and its registry store. Owns the store.
struct DeviceRoot {
  std::filesystem::path root;
  std::unique_ptr<RegistryStore> registry;
};

// Opens the device root at `root`, making registry.db (seeded) when it has none. With
// MustExist a missing folder is a failure, with CreateIfMissing it is made. The seed folder
// itself is refused as a device root, since nothing may write into it.
Expected<DeviceRoot> OpenDeviceRoot(const std::filesystem::path& root, RootCreation creation,
                                    const DeviceRootOptions& options);

// Imports every *.reg of the seed folder (name order, all in one transaction) and sets
// "InstlDir" unless a seed file set it.
Status SeedRegistry(RegistryStore& store, const DeviceRootOptions& options);

// Settings files at most listed in one folder, and the largest one read; more or larger ones
// are refused with a reason.
inline constexpr std::size_t kMaxRegFiles = 256;
inline constexpr std::uintmax_t kMaxRegFileBytes = 4u << 20;

// The root's settings files, *.reg (any case) directly in it, in name order.
Expected<std::vector<std::filesystem::path>> ListRegFiles(const std::filesystem::path& folder);

// What ImportChangedRegFiles did: the names of the files it imported, and one line for each
// file it could not ("settings.reg: line 7: unknown value type"); those keep their old
// record, so they are tried again next time.
struct RegImportOutcome {
  std::vector<std::string> imported;
  std::vector<std::string> failures;
};

// Imports each settings file of `root` whose contents changed since its last import (or that
// was never imported), each in one transaction with its new record.
RegImportOutcome ImportChangedRegFiles(const std::filesystem::path& root, RegistryStore& store);

// Where the default device root lives: $XDG_DATA_HOME/brightleaf/device, or, when that is
// unset or not absolute, $HOME/.local/share/brightleaf/device. The two values are passed in
// (normally from the environment; null = unset).
Expected<std::filesystem::path> DefaultDeviceRootPath(const char* xdgDataHome, const char* home);

// Opens the default device root, making it first, when it does not exist, as a copy of the
// seed folder (copied to a temporary folder beside it, then renamed into place).
Expected<DeviceRoot> OpenDefaultDeviceRoot(const std::filesystem::path& root,
                                           const DeviceRootOptions& options);

}  // namespace bl
