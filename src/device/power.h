// Power sampling and the battery drain statistics.
//
// SamplePowerStatus refreshes the one shared power status record from the platform and
// keeps a running average of how many seconds the battery takes to lose one percentage
// point; from it the skin derives an estimated remaining time and a confidence figure. It
// also restarts the battery scope of the uptime statistics on external power and after a
// recharge.
//
// Persisted in configuration section "battery": "batCount" (DWORD, measurements averaged so
// far) and "batTotal" (the running average, eight bytes: an IEEE 754 binary64 in
// little-endian byte order, stored as a binary value).
//
// The record, the statistics and the uptime's lastSampleTime are one set of values guarded
// by DeviceState::samplingLock: the timer and the render thread run the pair
// SampleUptime + SamplePowerStatus under it (SampleUptimeAndPowerStatus), and readers on
// other threads take a copy with PowerStatusSnapshot.
#pragma once

#include <array>
#include <cstdint>

#include "device/uptime.h"
#include "platform/power.h"

namespace bl {

class Clock;
struct ConfigStore;
struct DeviceState;

struct BatteryDrainStatistics {
  std::int32_t lastPercent = 0;      // the percentage seen at the previous sample
  std::uint64_t dropStartTime = 0;   // UTC file time the current level began; 0 = not timing
  bool firstSample = true;           // cleared by the first sample with a known percentage
  double secondsPerPercent = 0.0;    // running average of seconds per one-point drop
  std::int32_t estimateConfidence = 0;  // 100 − the latest measurement's deviation in percent
};

struct PowerState {
  PowerSource* source = nullptr;  // not owned; null: the platform call fails
  SYSTEM_POWER_STATUS_EX2 record;
  BatteryDrainStatistics drain;
};

// What the skin reads: the record and the two statistics, taken together.
struct PowerSnapshot {
  SYSTEM_POWER_STATUS_EX2 record;
  double secondsPerPercent = 0.0;
  std::int32_t estimateConfidence = 0;
};

// The stored form of "batTotal" and back. A stored value that is not a finite number reads
// as 0, as a missing one does, so a damaged value cannot poison every later average.
std::array<std::uint8_t, 8> EncodeBatteryAverage(double average);
double DecodeBatteryAverage(const std::array<std::uint8_t, 8>& bytes);
// "batTotal" of section "battery"; 0 when missing. WriteBatteryAverage ignores failures.
double ReadBatteryAverage(ConfigStore& config);
void WriteBatteryAverage(ConfigStore& config, double average);

// At window creation: "batTotal" into secondsPerPercent (0 when missing).
void LoadBatteryAverage(DeviceState& device, ConfigStore& config);

// One power sample; the caller holds samplingLock and has just run SampleUptime.
void SamplePowerStatus(DeviceState& device, ConfigStore& config, const Clock& clock,
                       const SamplingGuard& held);

// The sampling pair under samplingLock: what the timer tick and each redraw run.
void SampleUptimeAndPowerStatus(DeviceState& device, ConfigStore& config, const Clock& clock);

// A copy of the record and the statistics, taken under samplingLock.
PowerSnapshot PowerStatusSnapshot(DeviceState& device);

}  // namespace bl
