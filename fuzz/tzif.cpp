// Arbitrary bytes as a tzdata zone file: the TZif reader derives the zone's record for a few
// years (the first two bytes pick one more). The file sits in a private zoneinfo folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/timezones.h"

namespace {

struct Harness {
  std::filesystem::path folder;
  Harness() {
    std::string name = (std::filesystem::temp_directory_path() / "bl-fuzz-tzif-XXXXXX").string();
    folder = ::mkdtemp(name.data());
    std::filesystem::create_directories(folder / "Fuzz");
  }
  ~Harness() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  std::ofstream(harness.folder / "Fuzz" / "Zone", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const int picked = size >= 2 ? 1601 + (data[0] << 8 | data[1]) % (30827 - 1601 + 1) : 2004;
  for (const int year : {1601, 1970, 2004, 2038, 30827, picked}) {
    (void)bl::TimeZoneInformationForName("Fuzz/Zone", year, harness.folder);
  }
  return 0;
}
