#include "device/power.h"

#include <bit>
#include <cmath>
#include <limits>

#include "config/config.h"
#include "device/device_state.h"
#include "platform/time.h"

namespace bl {
namespace {

constexpr const wchar_t* kBatterySection = L"battery";
constexpr int kRechargeJump = 20;

// 100 − |trunc(100 × (a − rate) ÷ a)|, held to the signed 32-bit range: a tiny average
// against a long stored count makes the deviation larger than any int. An average of 0 has
// no deviation to speak of, and gives 0.
std::int32_t EstimateConfidence(double average, double rate) {
  if (average == 0.0 || !std::isfinite(average)) return 0;
  const double deviation = std::trunc(100.0 * (average - rate) / average);
  const double confidence = 100.0 - std::fabs(deviation);
  if (!(confidence >= std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(confidence);
}

// A drop from lastPercent to p: the first drop starts the timing, each
// later one closes a measurement and opens the next.
void TimeBatteryDrop(DeviceState& device, ConfigStore& config, std::int32_t p) {
  BatteryDrainStatistics& drain = device.power.drain;
  const std::uint64_t now = device.uptime.lastSampleTime;
  // Not timing yet: the drop is timed from now on.
  if (drain.dropStartTime == 0) {
    drain.dropStartTime = now;
    return;
  }
  // Seconds per point since the level began.
  const double elapsed = static_cast<double>(now - drain.dropStartTime);
  const double rate = elapsed / (drain.lastPercent - p) / static_cast<double>(kTicksPerSecond);
  // The stored average and count, and the new average.
  const double average = ReadBatteryAverage(config);
  std::uint32_t count = 0;
  ReadConfigDword(config, kBatterySection, L"batCount", count);
  const double n = static_cast<double>(count);
  double a = (n * average + rate) / (n + 1.0);
  // A stored average so large that the sum overflows is damaged: this measurement replaces it.
  if (!std::isfinite(a)) a = rate;
  // How far this measurement lies from the new average.
  drain.estimateConfidence = EstimateConfidence(a, rate);
  // Store both (the count stops at its largest value rather than wrapping to 0),
  // and time the next point from now.
  WriteBatteryAverage(config, a);
  const std::uint32_t next = count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
  WriteConfigDword(config, kBatterySection, L"batCount", next);
  drain.secondsPerPercent = a;
  drain.dropStartTime = now;
}

}  // namespace

std::array<std::uint8_t, 8> EncodeBatteryAverage(double average) {
  const auto bits = std::bit_cast<std::uint64_t>(average);
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

double DecodeBatteryAverage(const std::array<std::uint8_t, 8>& bytes) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  const auto average = std::bit_cast<double>(bits);
  return std::isfinite(average) ? average : 0.0;
}

double ReadBatteryAverage(ConfigStore& config) {
  std::array<std::uint8_t, 8> bytes{};
  if (ReadConfigBinary8(config, kBatterySection, L"batTotal", bytes) == 0) return 0.0;
  return DecodeBatteryAverage(bytes);
}

void WriteBatteryAverage(ConfigStore& config, double average) {
  WriteConfigBinary8(config, kBatterySection, L"batTotal", EncodeBatteryAverage(average));
}

void LoadBatteryAverage(DeviceState& device, ConfigStore& config) {
  const double average = ReadBatteryAverage(config);
  SamplingGuard held(device.samplingLock);
  device.power.drain.secondsPerPercent = average;
}

void SamplePowerStatus(DeviceState& device, ConfigStore& config, const Clock& clock,
                       const SamplingGuard& /*held*/) {
  SYSTEM_POWER_STATUS_EX2& record = device.power.record;
  BatteryDrainStatistics& drain = device.power.drain;
  // The platform's figures; a failed call leaves only ACLineStatus cleared.
  record.ACLineStatus = 0;
  if (device.power.source == nullptr || !device.power.source->GetSystemPowerStatusEx2(record)) return;
  // On external power the battery scope keeps restarting and nothing is timed.
  if (record.ACLineStatus == kAcLineOnline) {
    ResetUptimeStatistics(config, clock, kUptimeScopeBattery, device.uptime.statistics);
    drain.dropStartTime = 0;
    drain.lastPercent = 0;
  }
  // An unknown percentage changes nothing else.
  const std::int32_t p = record.BatteryLifePercent;
  if (p == kBatteryUnknown) return;
  // The first known percentage only sets the level.
  if (drain.firstSample) {
    drain.firstSample = false;
    drain.lastPercent = p;
    return;
  }
  // A jump of more than 20 points means a recharge while nobody watched.
  if (p > drain.lastPercent + kRechargeJump) {
    ResetUptimeStatistics(config, clock, kUptimeScopeBattery, device.uptime.statistics);
    drain.dropStartTime = 0;
  }
  // Charging: no drop is being timed.
  if (p > drain.lastPercent) drain.dropStartTime = 0;
  // A drop.
  if (p < drain.lastPercent) TimeBatteryDrop(device, config, p);
  // The level for the next sample.
  drain.lastPercent = p;
}

void SampleUptimeAndPowerStatus(DeviceState& device, ConfigStore& config, const Clock& clock) {
  SamplingGuard held(device.samplingLock);
  // What the store could not take at the last sample goes in first.
  BeginConfigSample(config);
  SampleUptime(device, config, clock, held);
  SamplePowerStatus(device, config, clock, held);
}

PowerSnapshot PowerStatusSnapshot(DeviceState& device) {
  SamplingGuard held(device.samplingLock);
  return {device.power.record, device.power.drain.secondsPerPercent,
          device.power.drain.estimateConfidence};
}

}  // namespace bl
