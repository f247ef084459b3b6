// ppcutil.so: ReadREGDW and WriteREGDW over the device's registry store; see ppcutil.h.
//
// The library carries its own copy of the engine's registry code with every symbol hidden,
// so only the two entry points are exported and nothing clashes with the program that loads
// it. No exception leaves an entry point.
#include "platform/backlight_util/ppcutil.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/device_root.h"
#include "platform/registry.h"

namespace bl {
namespace {

std::optional<Hive> HiveOfRootKey(std::uintptr_t rootKey) {
  if (rootKey == kPpcHkeyCurrentUser) return Hive::CurrentUser;
  if (rootKey == kPpcHkeyLocalMachine) return Hive::LocalMachine;
  return std::nullopt;
}

// The device root the environment names, else the default one.
std::optional<std::filesystem::path> DeviceRootOfEnvironment() {
  const char* named = std::getenv(kPpcDeviceVariable);
  if (named != nullptr && named[0] != '\0') return std::filesystem::path(named);
  Expected<std::filesystem::path> fallback =
      DefaultDeviceRootPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!fallback) return std::nullopt;
  return *fallback;
}

// The device's store, opened for this one call; null when there is none.
std::unique_ptr<RegistryStore> OpenDeviceStore() {
  const std::optional<std::filesystem::path> root = DeviceRootOfEnvironment();
  if (!root) return nullptr;
  Expected<std::unique_ptr<RegistryStore>> store =
      RegistryStore::Open(*root / kRegistryFileName, StoreCreation::OpenExisting);
  if (!store) return nullptr;
  return std::move(*store);
}

int ReadDword(std::uintptr_t rootKey, const wchar_t* subkey, const wchar_t* name,
              std::uint32_t* value) {
  const std::optional<Hive> hive = HiveOfRootKey(rootKey);
  if (!hive || subkey == nullptr || name == nullptr || value == nullptr) return 0;
  std::unique_ptr<RegistryStore> store = OpenDeviceStore();
  if (!store) return 0;
  std::array<std::uint8_t, 4> bytes{};
  Expected<RegistryStore::KeyQueryResult> found = store->QueryKeyValue(*hive, subkey, name, bytes);
  if (!found || !found->keyFound || found->value.status != QueryStatus::Found ||
      found->value.type != REG_DWORD || found->value.size != bytes.size()) {
    return 0;
  }
  *value = RegistryDwordValue(bytes);
  return 1;
}

int WriteDword(std::uintptr_t rootKey, const wchar_t* subkey, const wchar_t* name,
               std::uint32_t value) {
  const std::optional<Hive> hive = HiveOfRootKey(rootKey);
  if (!hive || subkey == nullptr || name == nullptr) return 0;
  std::unique_ptr<RegistryStore> store = OpenDeviceStore();
  if (!store) return 0;
  Expected<RegKey> key = store->CreateKey(*hive, subkey);
  if (!key) return 0;
  return store->SetValue(*key, name, REG_DWORD, RegistryDwordBytes(value)) ? 1 : 0;
}

}  // namespace
}  // namespace bl

extern "C" __attribute__((visibility("default"))) int ReadREGDW(std::uintptr_t rootKey,
                                                                const wchar_t* subkey,
                                                                const wchar_t* name,
                                                                std::uint32_t* value) {
  try {
    return bl::ReadDword(rootKey, subkey, name, value);
  } catch (...) {
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) int WriteREGDW(std::uintptr_t rootKey,
                                                                 const wchar_t* subkey,
                                                                 const wchar_t* name,
                                                                 std::uint32_t value) {
  try {
    return bl::WriteDword(rootKey, subkey, name, value);
  } catch (...) {
    return 0;
  }
}
