// Arbitrary bytes as a tzdata zone file: the TZif reader derives the zone's record for a few
// years (the first two bytes pick one more) and converts a few moments both ways. The file sits in a private zoneinfo folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/timezones.h"
#include "../tests/common/temp_device.h"

namespace {

struct Harness {
  bl::testing::TempDevice device{"fuzz-tzif"};
  const std::filesystem::path folder = device.Root();
  Harness() {
    if (!device.Made()) std::abort();
    device.MakeFolder("Fuzz");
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
  // Conversions both ways, at the far ends and at a moment the bytes pick.
  if (bl::Expected<bl::ZoneRules> rules = bl::LoadZoneRules("Fuzz/Zone", harness.folder)) {
    const std::int64_t chosen = static_cast<std::int64_t>(picked - 1970) * 31'556'952;
    for (const std::int64_t moment : {INT64_MIN, std::int64_t{-1} << 59, std::int64_t{0}, chosen,
                                      std::int64_t{1} << 59, INT64_MAX}) {
      (void)rules->AtUniversal(moment);
      (void)rules->AtLocal(moment, false);
      (void)rules->AtLocal(moment, true);
    }
  }
  return 0;
}
