// The simulated device: a folder (the device root) holding the device's files and its
// registry store, registry.db.
//
// A new device root's registry is seeded by importing every *.reg file of a seed folder (the
// repository's skins/demo) in name order; then HKEY_LOCAL_MACHINE
// SOFTWARE\Microsoft\Today\Items\Brightleaf "InstlDir" is set to the folder holding the
// program files, unless the seed set it. The seeding happens in a temporary store that takes
// the name registry.db only when it is complete, so an interrupted or failed seeding leaves no
// half-made registry behind and is simply tried again next time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// Where the default device root lives: $XDG_DATA_HOME/brightleaf/device, or, when that is
// unset or not absolute, $HOME/.local/share/brightleaf/device. The two values are passed in
// (normally from the environment; null = unset).
Expected<std::filesystem::path> DefaultDeviceRootPath(const char* xdgDataHome, const char* home);

// Opens the default device root, making it first, when it does not exist, as a copy of the
// seed folder (copied to a temporary folder beside it, then renamed into place).
Expected<DeviceRoot> OpenDefaultDeviceRoot(const std::filesystem::path& root,
                                           const DeviceRootOptions& options);

}  // namespace bl
