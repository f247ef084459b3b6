// The power status from the Linux power supply class, and device.ini's overrides. The
// mapping of the supply class's attributes to the record is documented in platform/power.h.
#include "platform/power.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/device_ini.h"
#include "platform/files.h"
#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMicroPerMilli = 1000;
constexpr std::int64_t kMicroPerUnit = 1000000;
constexpr std::int64_t kSecondsPerHour = 3600;

// One supply's folder and what it is.
struct Supply {
  fs::path folder;
  std::wstring type;
};

// An attribute's text without its line end; nullopt when it is missing, unreadable (a driver
// may refuse a read with an error) or empty.
std::optional<std::wstring> ReadAttribute(const fs::path& folder, const char* name) {
  std::optional<std::string> bytes = ReadFileBytes(folder / name);
  if (!bytes) return std::nullopt;
  std::wstring text = Utf8ToWide(*bytes);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> ReadNumber(const fs::path& folder, const char* name) {
  std::optional<std::wstring> text = ReadAttribute(folder, name);
  if (!text) return std::nullopt;
  return ReadDecimalInt(*text);
}

template <typename T>
T Clamp(std::int64_t value) {
  return static_cast<T>(std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(),
                                                 std::numeric_limits<T>::max()));
}

bool IsExternalSupplyType(std::wstring_view type) {
  return type == L"Mains" || type.starts_with(L"USB") || type == L"Wireless";
}

// More supplies than any machine has; the rest of a listing is left out.
constexpr std::size_t kMaxSupplies = 64;

// The folders below the supply root, in name order.
std::vector<fs::path> ListSupplyFolders(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    std::error_code ignored;
    if (!entry.is_directory(ignored)) continue;
    folders.push_back(entry.path());
    if (folders.size() == kMaxSupplies) break;
  }
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return folders;
}

// The folders' supplies that belong to the device itself, in the folders' order: a
// peripheral's battery ("scope" Device) or an absent battery ("present" 0) is not the
// device's power, nor is a folder that no longer tells its type.
std::vector<Supply> DeviceSupplies(const std::vector<fs::path>& folders) {
  std::vector<Supply> supplies;
  for (const fs::path& folder : folders) {
    std::optional<std::wstring> type = ReadAttribute(folder, "type");
    if (!type) continue;
    if (ReadAttribute(folder, "scope") == L"Device") continue;
    if (ReadAttribute(folder, "present") == L"0") continue;
    supplies.push_back({folder, *type});
  }
  return supplies;
}

// BatteryFlag from the status and the percentage (255 = unknown).
std::uint8_t BatteryFlagOf(const std::optional<std::wstring>& status, std::uint8_t percent) {
  if (status == L"Charging") return kBatteryFlagCharging;
  if (percent == kBatteryUnknown) return kBatteryUnknown;
  if (percent > 66) return 1;
  if (percent < 5) return 4;
  if (percent < 33) return 2;
  return 0;
}

std::uint8_t PercentOf(const fs::path& battery) {
  std::optional<std::int64_t> capacity = ReadNumber(battery, "capacity");
  if (!capacity) return kBatteryUnknown;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*capacity, 0, 100));
}

// A current in µA, with the platform's sign (negative while discharging). Batteries that
// report power instead give power ÷ voltage.
std::optional<std::int64_t> CurrentOf(const fs::path& battery, const char* currentName,
                                      const char* powerName, std::optional<std::int64_t> voltage,
                                      bool discharging) {
  std::optional<std::int64_t> current = ReadNumber(battery, currentName);
  if (!current) {
    std::optional<std::int64_t> power = ReadNumber(battery, powerName);
    if (power && voltage && *voltage > 0) current = *power * kMicroPerUnit / *voltage;
  }
  if (current && discharging && *current > 0) current = -*current;
  return current;
}

// A charge in µAh, from the charge attribute or the energy one at the present voltage.
std::optional<std::int64_t> ChargeOf(const fs::path& battery, const char* chargeName,
                                     const char* energyName, std::optional<std::int64_t> voltage) {
  if (std::optional<std::int64_t> charge = ReadNumber(battery, chargeName)) return charge;
  std::optional<std::int64_t> energy = ReadNumber(battery, energyName);
  if (energy && voltage && *voltage > 0) return *energy * kMicroPerUnit / *voltage;
  return std::nullopt;
}

// The remaining seconds while discharging: the driver's own estimate, else charge ÷ current.
std::uint32_t LifeTimeOf(const fs::path& battery, bool discharging, std::optional<std::int64_t> charge,
                         std::optional<std::int64_t> current) {
  if (!discharging) return kBatteryLifeUnknown;
  if (std::optional<std::int64_t> seconds = ReadNumber(battery, "time_to_empty_now")) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*seconds, 0, kBatteryLifeUnknown - 1));
  }
  if (!charge || !current || *current == 0) return kBatteryLifeUnknown;
  const std::int64_t seconds = *charge * kSecondsPerHour / std::abs(*current);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, kBatteryLifeUnknown - 1));
}

// The main battery's figures into the record.
void ReadMainBattery(const fs::path& battery, SYSTEM_POWER_STATUS_EX2& status) {
  const std::optional<std::wstring> state = ReadAttribute(battery, "status");
  const bool discharging = state == L"Discharging";
  status.BatteryLifePercent = PercentOf(battery);
  status.BatteryFlag = BatteryFlagOf(state, status.BatteryLifePercent);

  const std::optional<std::int64_t> voltage = ReadNumber(battery, "voltage_now");
  if (voltage) status.BatteryVoltage = Clamp<std::uint32_t>(*voltage / kMicroPerMilli);

  const std::optional<std::int64_t> current =
      CurrentOf(battery, "current_now", "power_now", voltage, discharging);
  std::optional<std::int64_t> average =
      CurrentOf(battery, "current_avg", "power_avg", voltage, discharging);
  if (!average) average = current;
  if (current) status.BatteryCurrent = Clamp<std::int32_t>(*current / kMicroPerMilli);
  if (average) status.BatteryAverageCurrent = Clamp<std::int32_t>(*average / kMicroPerMilli);

  const std::optional<std::int64_t> charge = ChargeOf(battery, "charge_now", "energy_now", voltage);
  const std::optional<std::int64_t> full = ChargeOf(battery, "charge_full", "energy_full", voltage);
  if (charge && full) {
    const std::int64_t taken = std::max<std::int64_t>(*full - *charge, 0);
    status.BatterymAHourConsumed = Clamp<std::int32_t>(-(taken / kMicroPerMilli));
  }

  if (std::optional<std::int64_t> temperature = ReadNumber(battery, "temperature")) {
    status.BatteryTemperature = Clamp<std::int32_t>(*temperature);
  }
  status.BatteryLifeTime = LifeTimeOf(battery, discharging, charge, current);
}

// The platform's values for a machine that reports nothing.
SYSTEM_POWER_STATUS_EX2 UnknownPowerStatus() {
  SYSTEM_POWER_STATUS_EX2 status;
  status.ACLineStatus = kBatteryUnknown;
  status.BatteryFlag = kBatteryUnknown;
  status.BatteryLifePercent = kBatteryUnknown;
  status.BatteryLifeTime = kBatteryLifeUnknown;
  status.BatteryFullLifeTime = kBatteryLifeUnknown;
  status.Reserved2 = kBatteryUnknown;
  status.BackupBatteryFlag = kBatteryUnknown;
  status.BackupBatteryLifePercent = kBatteryUnknown;
  status.Reserved3 = kBatteryUnknown;
  status.BackupBatteryLifeTime = kBatteryLifeUnknown;
  status.BackupBatteryFullLifeTime = kBatteryLifeUnknown;
  status.BatteryChemistry = kBatteryUnknown;
  return status;
}

// The record's fields by name, for device.ini.
using PowerField = std::variant<std::uint8_t SYSTEM_POWER_STATUS_EX2::*, std::uint32_t SYSTEM_POWER_STATUS_EX2::*,
                                std::int32_t SYSTEM_POWER_STATUS_EX2::*>;
struct NamedPowerField {
  std::wstring_view name;
  PowerField field;
};
using S = SYSTEM_POWER_STATUS_EX2;
constexpr NamedPowerField kPowerFields[] = {
    {L"ACLineStatus", &S::ACLineStatus},
    {L"BatteryFlag", &S::BatteryFlag},
    {L"BatteryLifePercent", &S::BatteryLifePercent},
    {L"Reserved1", &S::Reserved1},
    {L"BatteryLifeTime", &S::BatteryLifeTime},
    {L"BatteryFullLifeTime", &S::BatteryFullLifeTime},
    {L"Reserved2", &S::Reserved2},
    {L"BackupBatteryFlag", &S::BackupBatteryFlag},
    {L"BackupBatteryLifePercent", &S::BackupBatteryLifePercent},
    {L"Reserved3", &S::Reserved3},
    {L"BackupBatteryLifeTime", &S::BackupBatteryLifeTime},
    {L"BackupBatteryFullLifeTime", &S::BackupBatteryFullLifeTime},
    {L"BatteryVoltage", &S::BatteryVoltage},
    {L"BatteryCurrent", &S::BatteryCurrent},
    {L"BatteryAverageCurrent", &S::BatteryAverageCurrent},
    {L"BatteryAverageInterval", &S::BatteryAverageInterval},
    {L"BatterymAHourConsumed", &S::BatterymAHourConsumed},
    {L"BatteryTemperature", &S::BatteryTemperature},
    {L"BackupBatteryVoltage", &S::BackupBatteryVoltage},
    {L"BatteryChemistry", &S::BatteryChemistry},
};

void SetField(std::uint8_t& field, std::wstring_view text) {
  field = static_cast<std::uint8_t>(std::clamp(ReadDecimalInt(text), 0, 255));
}
// The decimal-integer reader stops at the signed 32-bit range, so the unsigned fields go
// through the real-number reader, exact for every 32-bit integer, cut to a whole number.
void SetField(std::uint32_t& field, std::wstring_view text) {
  const double value = std::trunc(ReadReal(text));
  field = static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}
void SetField(std::int32_t& field, std::wstring_view text) { field = ReadDecimalInt(text); }

// The record that the supplies in these folders describe.
SYSTEM_POWER_STATUS_EX2 ReadSupplyFolders(const std::vector<fs::path>& folders) {
  SYSTEM_POWER_STATUS_EX2 status = UnknownPowerStatus();
  bool externalSupplies = false;
  bool online = false;
  int batteries = 0;
  for (const Supply& supply : DeviceSupplies(folders)) {
    if (IsExternalSupplyType(supply.type)) {
      externalSupplies = true;
      online = online || ReadAttribute(supply.folder, "online") == L"1";
    } else if (supply.type == L"Battery") {
      if (batteries == 0) {
        ReadMainBattery(supply.folder, status);
      } else if (batteries == 1) {
        status.Reserved2 = PercentOf(supply.folder);
        status.Reserved3 = BatteryFlagOf(ReadAttribute(supply.folder, "status"), status.Reserved2);
      }
      ++batteries;
    }
  }
  if (externalSupplies) status.ACLineStatus = online ? kAcLineOnline : 0;
  return status;
}

}  // namespace

SYSTEM_POWER_STATUS_EX2 ReadPowerSupplies(const fs::path& root) {
  return ReadSupplyFolders(ListSupplyFolders(root));
}

void ApplyPowerOverrides(const DeviceIniSection& power, SYSTEM_POWER_STATUS_EX2& status) {
  for (const NamedPowerField& named : kPowerFields) {
    const std::wstring* text = FindIniValue(power, named.name);
    if (text == nullptr) continue;
    std::visit([&](auto member) { SetField(status.*member, *text); }, named.field);
  }
}

DevicePowerSource::DevicePowerSource(fs::path deviceRoot, fs::path supplyRoot,
                                     std::chrono::steady_clock::duration listingLifetime,
                                     DeviceIniCache* sharedIni)
    : deviceRoot_(std::move(deviceRoot)),
      supplyRoot_(std::move(supplyRoot)),
      listingLifetime_(listingLifetime),
      iniCache_(sharedIni != nullptr ? *sharedIni : ownIni_) {}

Status DevicePowerSource::GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2& status) {
  Expected<std::shared_ptr<const DeviceIni>> ini = iniCache_.Read(deviceRoot_);
  if (!ini) return Failure{ini.error()};
  std::vector<fs::path> folders;
  {
    const std::lock_guard<std::mutex> held(listingMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!listedAt_ || now - *listedAt_ >= listingLifetime_) {
      supplyFolders_ = ListSupplyFolders(supplyRoot_);
      listedAt_ = now;
    }
    folders = supplyFolders_;
  }
  SYSTEM_POWER_STATUS_EX2 fresh = ReadSupplyFolders(folders);
  if (const DeviceIniSection* power = FindIniSection(**ini, L"power")) {
    ApplyPowerOverrides(*power, fresh);
  }
  status = fresh;
  return {};
}

}  // namespace bl
