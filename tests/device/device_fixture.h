// The device records on a pinned clock, over a fresh device root with its registry store, and a
// power source whose figures the test sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "device/device_state.h"
#include "device/power.h"
#include "device/uptime.h"
#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/files.h"

#include "../common/temp_device.h"

namespace bl {

// Reports the record it holds, or fails when told to.
class FakePowerSource final : public PowerSource {
 public:
  Status GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2& status) override {
    ++calls;
    if (fail) return Failure{"no power driver"};
    status = record;
    return {};
  }
  SYSTEM_POWER_STATUS_EX2 record;
  bool fail = false;
  int calls = 0;
};

// What the device layer works with: the device's files, its settings, its clock and the
// device record.
struct DeviceRecords {
  DeviceFiles files;
  ConfigStore config;
  Clock clock;
  DeviceState device;
};

class DeviceStatusTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSecond = 10000000;  // file time units

  void SetUp() override {
    ASSERT_TRUE(temp_.Made()) << temp_.Error();
    ASSERT_FALSE(temp_.MakeFolder("seed").empty()) << temp_.Error();
    Expected<DeviceRoot> device = OpenDeviceRoot(folder_ / "device", RootCreation::CreateIfMissing,
                                                 {folder_ / "seed", folder_});
    ASSERT_TRUE(device) << device.error();
    device_ = std::move(*device);
    state_ = std::make_unique<DeviceRecords>();
    state_->files.root = device_.root;
    state_->config.registry = device_.registry.get();
    // 2004-06-21 12:00:00 UTC.
    FILETIME start;
    ASSERT_TRUE(SystemTimeToFileTime({2004, 6, 1, 21, 12, 0, 0, 0}, start));
    state_->clock.Fix(start);
    start_ = FileTimeToCount(start);
    source_.record.ACLineStatus = 0;
    source_.record.BatteryLifePercent = kBatteryUnknown;
    state_->device.power.source = &source_;
  }
  void TearDown() override {
    state_.reset();
    device_.registry.reset();
  }

  std::uint64_t Now() const { return FileTimeToCount(state_->clock.NowUtc()); }
  void Wait(std::int64_t milliseconds) { state_->clock.Advance(milliseconds); }

  // One sample pair with the platform reporting `percent` (and external power when ac is 1).
  void Sample(int percent, int ac = 0) {
    source_.record.BatteryLifePercent = static_cast<std::uint8_t>(percent);
    source_.record.ACLineStatus = static_cast<std::uint8_t>(ac);
    SampleUptimeAndPowerStatus(state_->device, state_->config, state_->clock);
  }
  // The timer's 5-second samples for `seconds`, the level unchanged until the last sample,
  // which shows `percent`.
  void Reach(int percent, int seconds, int ac = 0) {
    const int level = source_.record.BatteryLifePercent;
    for (int t = 5; t <= seconds; t += 5) {
      Wait(5000);
      Sample(t + 5 > seconds ? percent : level, ac);
    }
  }
  // 5-second samples for `seconds` at the present level.
  void Hold(int seconds, int ac = 0) { Reach(source_.record.BatteryLifePercent, seconds, ac); }

  UptimeStatistics Stats() { return ReadUptimeStatistics(state_->config); }
  // "batCount", or nullopt when it was never written.
  std::optional<std::uint32_t> BatCount() {
    std::uint32_t count = 0;
    if (ReadConfigDword(state_->config, L"battery", L"batCount", count) == 0) return std::nullopt;
    return count;
  }
  bool SectionExists(std::wstring_view section) {
    return static_cast<bool>(device_.registry->OpenKey(
        Hive::CurrentUser, std::wstring(L"SOFTWARE\\Quillon\\Brightleaf\\") + std::wstring(section)));
  }
  const BatteryDrainStatistics& Drain() const { return state_->device.power.drain; }

  testing::TempDevice temp_{"devstatus"};
  const std::filesystem::path folder_ = temp_.Root();
  DeviceRoot device_;
  std::unique_ptr<DeviceRecords> state_;
  FakePowerSource source_;
  std::uint64_t start_ = 0;
};

}  // namespace bl
