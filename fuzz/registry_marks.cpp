// Plays each input as a sequence of steps on one store file through two connections, the
// panel's (read through the configuration store, in holds or not) and another program's, and
// checks every read against what was written: outside a hold a read always finds the last
// write, and inside one it does while the other connection has not written since the hold
// began or since the panel's own last write. Any other answer is a change the mark missed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "platform/registry.h"

#include "../tests/common/temp_device.h"

namespace {

constexpr std::size_t kMaxSteps = 200;
constexpr int kNames = 4;

const std::filesystem::path& Folder() {
  static const bl::testing::TempDevice device{"fuzz-marks"};
  if (!device.Made()) std::abort();
  return device.Root();
}

std::unique_ptr<bl::RegistryStore> Open(const std::filesystem::path& file) {
  auto store = bl::RegistryStore::Open(file, bl::StoreCreation::CreateIfMissing);
  if (!store) std::abort();
  return std::move(*store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = Folder() / "registry.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  std::unique_ptr<bl::RegistryStore> panel = Open(file);
  std::unique_ptr<bl::RegistryStore> other = Open(file);
  bl::ConfigStore config;
  config.registry = panel.get();
  std::optional<std::uint32_t> model[kNames];
  std::optional<bl::ConfigReadHold> hold;
  bool stale = false;  // the other connection wrote since the hold's picture was taken

  for (std::size_t i = 0; i + 1 < size && i / 2 < kMaxSteps; i += 2) {
    const int name = data[i + 1] % kNames;
    const std::wstring value = L"v" + std::to_wstring(name);
    const std::uint32_t number = data[i + 1];
    switch (data[i] % 8) {
      case 0:
      case 1: {  // the other program writes
        auto key = other->CreateKey(bl::Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\f");
        if (key && other->SetValue(*key, value, bl::REG_DWORD, bl::RegistryDwordBytes(number))) model[name] = number;
        stale = hold.has_value();
        break;
      }
      case 2: {  // ... or deletes
        auto key = other->OpenKey(bl::Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\f");
        if (key && other->DeleteValue(*key, value)) model[name].reset();
        stale = hold.has_value();
        break;
      }
      case 3:  // the panel writes
        if (bl::WriteConfigDword(config, L"f", value, number) == 1) model[name] = number;
        stale = false;
        break;
      case 4:  // a log copied and emptied, by either side (the other only outside a hold, since
               // it would wait for the hold's read to end)
        (void)(data[i + 1] % 2 == 0 && !hold ? other : panel)->Checkpoint();
        break;
      case 5:  // a hold begins or ends
        if (hold) {
          hold.reset();
        } else {
          hold.emplace(config);
        }
        stale = false;
        break;
      case 6:  // the other program's connection is replaced
        other = Open(file);
        break;
      default: {  // the panel reads
        std::uint32_t read = 0;
        const bool found = bl::ReadConfigDword(config, L"f", value, read) == 1;
        if (!stale && (found != model[name].has_value() || (found && read != *model[name]))) std::abort();
        break;
      }
    }
  }
  return 0;
}
