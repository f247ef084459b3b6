// Feeds one input to the device.ini reader as the file's text, then applies whatever [power]
// section it holds to a power status record, as every sample does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/device_ini.h"
#include "platform/power.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bl::DeviceIni ini =
      bl::ParseDeviceIni(std::string_view(reinterpret_cast<const char*>(data), size));
  bl::SYSTEM_POWER_STATUS_EX2 status;
  for (const bl::DeviceIniSection& section : ini.sections) {
    bl::ApplyPowerOverrides(section, status);
    for (const bl::DeviceIniEntry& entry : section.entries) (void)bl::FindIniValue(section, entry.key);
  }
  (void)bl::FindIniSection(ini, L"power");
  return 0;
}
