// The device's power supply, as the platform's extended power status record.
//
// On Linux the figures come from the power supply class (/sys/class/power_supply), and the
// [power] section of device.ini in the device root overrides any of them (previews, tests).
//
// Mapping of the supply class to the record (sysfs units: µV, µA, µAh, µW, µWh, 0.1 °C):
//
// - Supplies are taken in name order. A supply whose "scope" is "Device" (a mouse's or a
//   headset's battery) or whose "present" is 0 is left out.
// - ACLineStatus: 1 when any supply of type "Mains", "USB..." or "Wireless" has "online" 1,
//   0 when there are such supplies and none is online, 255 (unknown) when there are none.
// - The first battery (type "Battery") is the main battery:
//   - BatteryLifePercent: "capacity", limited to 0..100; 255 when it is missing.
//   - BatteryFlag: 8 when "status" is "Charging" (8 alone, since the skin tests it for
//     equality); otherwise from the percentage: 1 high (above 66), 2 low (below 33),
//     4 critical (below 5, in place of low), 0 between; 255 when the percentage is unknown.
//   - BatteryVoltage: "voltage_now" in mV.
//   - BatteryCurrent: "current_now" in mA; without it "power_now" ÷ "voltage_now". The
//     platform counts discharge as negative, so a positive reading while "status" is
//     "Discharging" (the ACPI driver reports magnitudes) is negated.
//     BatteryAverageCurrent: "current_avg" the same way, else BatteryCurrent.
//   - BatterymAHourConsumed: the charge taken out since full, in mAh, negative as the
//     platform reports discharge: -("charge_full" − "charge_now"); batteries that report
//     energy instead ("energy_full", "energy_now") are converted at "voltage_now". 0 when
//     the figures are missing.
//   - BatteryTemperature: "temperature" as it is (tenths of a degree Celsius, as the
//     platform's field).
//   - BatteryLifeTime: while discharging, "time_to_empty_now" in seconds, else the
//     remaining charge ÷ the current; 0xFFFFFFFF (unknown) otherwise.
// - A second battery stands for the extension battery: its percentage in Reserved2 and its
//   flag in Reserved3 (both 255 without one).
// - Everything the supply class has no figure for reads as the platform's "unknown":
//   BatteryFullLifeTime, the backup battery's times 0xFFFFFFFF, its flag and percentage 255,
//   BatteryChemistry 255; BatteryAverageInterval and BackupBatteryVoltage 0.
// - No battery at all (this machine's case) gives BatteryFlag 255, BatteryLifePercent 255,
//   BatteryLifeTime 0xFFFFFFFF, ACLineStatus from the mains or 255.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/device_ini.h"
#include "platform/result.h"

namespace bl {

struct DeviceIniSection;

// SYSTEM_POWER_STATUS_EX2: 56 bytes in the platform's layout. Fields the platform documents
// as signed (currents, charge consumed, temperature) are signed here.
struct SYSTEM_POWER_STATUS_EX2 {
  std::uint8_t ACLineStatus = 0;               // 0 off line, 1 external power, 255 unknown
  std::uint8_t BatteryFlag = 0;                // 1 high, 2 low, 4 critical, 8 charging, 255 unknown
  std::uint8_t BatteryLifePercent = 0;         // 0..100, 255 unknown
  std::uint8_t Reserved1 = 0;
  std::uint32_t BatteryLifeTime = 0;           // seconds, 0xFFFFFFFF unknown
  std::uint32_t BatteryFullLifeTime = 0;       // seconds, 0xFFFFFFFF unknown
  std::uint8_t Reserved2 = 0;                  // the extension battery's percentage
  std::uint8_t BackupBatteryFlag = 0;
  std::uint8_t BackupBatteryLifePercent = 0;
  std::uint8_t Reserved3 = 0;                  // the extension battery's flag
  std::uint32_t BackupBatteryLifeTime = 0;
  std::uint32_t BackupBatteryFullLifeTime = 0;
  std::uint32_t BatteryVoltage = 0;            // mV
  std::int32_t BatteryCurrent = 0;             // mA, negative while discharging
  std::int32_t BatteryAverageCurrent = 0;      // mA, negative while discharging
  std::uint32_t BatteryAverageInterval = 0;    // ms
  std::int32_t BatterymAHourConsumed = 0;      // mAh, negative for discharge
  std::int32_t BatteryTemperature = 0;         // tenths of a degree Celsius
  std::uint32_t BackupBatteryVoltage = 0;      // mV
  std::uint8_t BatteryChemistry = 0;

  bool operator==(const SYSTEM_POWER_STATUS_EX2&) const = default;
};

static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatteryLifeTime) == 4);
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, Reserved2) == 12);
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, Reserved3) == 15);
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatteryVoltage) == 24);
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatteryAverageCurrent) == 32);
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatterymAHourConsumed) == 40);
static_assert(offsetof(SYSTEM_POWER_STATUS_EX2, BatteryTemperature) == 44);
static_assert(sizeof(SYSTEM_POWER_STATUS_EX2) == 56);

inline constexpr std::uint8_t kAcLineOnline = 1;
inline constexpr std::uint8_t kBatteryFlagCharging = 8;
inline constexpr std::uint8_t kBatteryUnknown = 255;          // flag and percentage
inline constexpr std::uint32_t kBatteryLifeUnknown = 0xFFFFFFFF;

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// Where the power status comes from.
class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // The platform's GetSystemPowerStatusEx2 with the request to refresh: fills every field of
  // `status`. On failure returns the reason and leaves `status` as it was.
  virtual Status GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2& status) = 0;
};

// How long the source keeps the list of supply folders before it lists them again. Listing
// the supply class costs more than reading every attribute of its supplies, and supplies come
// and go far less often than the panel samples (twice every five seconds).
inline constexpr std::chrono::seconds kSupplyListingLifetime{30};

// The device's own source: the supplies below `supplyRoot`, then the [power] section of
// `deviceRoot`/device.ini. The supplies' attributes and device.ini are read anew at every call,
// so a plugged charger or an edited device.ini shows at the next sample; the folders of the
// supplies are listed again once their list is kSupplyListingLifetime old, so a supply that
// appears shows within that time. Fails only when device.ini exists but cannot be read. Safe
// to call from several threads. device.ini goes through `sharedIni` when given (which must
// outlive the source), so that the source and the memory figures share one cache and one
// render's hold of it; otherwise through a cache of the source's own.
class DevicePowerSource final : public PowerSource {
 public:
  explicit DevicePowerSource(std::filesystem::path deviceRoot,
                             std::filesystem::path supplyRoot = kPowerSupplyRoot,
                             std::chrono::steady_clock::duration listingLifetime = kSupplyListingLifetime,
                             DeviceIniCache* sharedIni = nullptr);
  Status GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2& status) override;

 private:
  std::filesystem::path deviceRoot_;
  std::filesystem::path supplyRoot_;
  const std::chrono::steady_clock::duration listingLifetime_;
  DeviceIniCache ownIni_;  // device.ini, read again only when it changes
  DeviceIniCache& iniCache_;  // ownIni_ or the shared cache
  std::mutex listingMutex_;
  std::vector<std::filesystem::path> supplyFolders_;                // guarded by listingMutex_
  std::optional<std::chrono::steady_clock::time_point> listedAt_;  // guarded by listingMutex_
};

// The record that the supplies below `root` describe (mapping above). A missing or
// unreadable root is a machine without supplies, so this never fails.
SYSTEM_POWER_STATUS_EX2 ReadPowerSupplies(const std::filesystem::path& root);

// Overrides each field whose name is a key of `power` (any field of the record, by its
// name). Values are decimal: byte fields are limited to 0..255, unsigned 32-bit fields to
// 0..4294967295 (so 4294967295 is the unknown life time), signed fields read with their sign.
void ApplyPowerOverrides(const DeviceIniSection& power, SYSTEM_POWER_STATUS_EX2& status);

}  // namespace bl
