// Arbitrary bytes as a freedesktop launcher on the device: its icon is looked up and made at
// both icon sizes. The icon theme folders are an empty private folder, so only the file's own
// "Icon" value (a path or a name) is followed.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/shell.h"
#include "../tests/common/temp_device.h"

namespace {

struct Harness {
  bl::testing::TempDevice device{"fuzz-launcher"};
  const std::filesystem::path root = device.Root();
  bl::DeviceFiles files;
  Harness() {
    if (!device.Made()) std::abort();
    device.MakeFolder("themes");
    ::setenv("XDG_DATA_HOME", (root / "themes").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "themes").c_str(), 1);
    files.root = root;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  std::ofstream(harness.root / "app.desktop", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (const bl::IconSize side : {bl::IconSize::Small, bl::IconSize::Large}) {
    (void)bl::GetFileIcon(harness.files, L"\\app.desktop", side);
  }
  return 0;
}
