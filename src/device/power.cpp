#include "device/power.h"

#include <bit>
#include <cmath>
#include <limits>

#include "config/config.h"
#include "skin/library_state.h"

namespace bl {
namespace {

constexpr const wchar_t* kBatterySection = L"battery";
constexpr double kFileTimeUnitsPerSecond = 10000000.0;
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

// Step 7 of a sample, a drop from lastPercent to p: the first drop starts the timing, each
// later one closes a measurement and opens the next.
void TimeBatteryDrop(LibraryState& state, std::int32_t p) {
  BatteryDrainStatistics& drain = state.power.drain;
  const std::uint64_t now = state.uptime.lastSampleTime;
  // Step 7.1: not timing yet: the drop is timed from now on.
  if (drain.dropStartTime == 0) {
    drain.dropStartTime = now;
    return;
  }
  // Step 7.2: seconds per point since the level began.
  const double elapsed = static_cast<double>(now - drain.dropStartTime);
  const double rate = elapsed / (drain.lastPercent - p) / kFileTimeUnitsPerSecond;
  // Step 7.3: the stored average and count, and the new average.
  const double average = ReadBatteryAverage(state.config);
  std::uint32_t count = 0;
  ReadConfigDword(state.config, kBatterySection, L"batCount", count);
  const double n = static_cast<double>(count);
  double a = (n * average + rate) / (n + 1.0);
  // A stored average so large that the sum overflows is damaged: this measurement replaces it.
  if (!std::isfinite(a)) a = rate;
  // Step 7.4: how far this measurement lies from the new average.
  drain.estimateConfidence = EstimateConfidence(a, rate);
  // Step 7.5: store both (the count stops at its largest value rather than wrapping to 0),
  // and time the next point from now.
  WriteBatteryAverage(state.config, a);
  const std::uint32_t next = count == std::numeric_limits<std::uint32_t>::max() ? count : count + 1;
  WriteConfigDword(state.config, kBatterySection, L"batCount", next);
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

void LoadBatteryAverage(LibraryState& state) {
  const double average = ReadBatteryAverage(state.config);
  SamplingGuard held(state.samplingLock);
  state.power.drain.secondsPerPercent = average;
}

void SamplePowerStatus(LibraryState& state, const SamplingGuard& /*held*/) {
  SYSTEM_POWER_STATUS_EX2& record = state.power.record;
  BatteryDrainStatistics& drain = state.power.drain;
  // Step 1: the platform's figures; a failed call leaves only ACLineStatus cleared.
  record.ACLineStatus = 0;
  if (state.power.source == nullptr || !state.power.source->GetSystemPowerStatusEx2(record)) return;
  // Step 2: on external power the battery scope keeps restarting and nothing is timed.
  if (record.ACLineStatus == kAcLineOnline) {
    ResetUptimeStatistics(state.config, state.clock, kUptimeScopeBattery);
    drain.dropStartTime = 0;
    drain.lastPercent = 0;
  }
  // Step 3: an unknown percentage changes nothing else.
  const std::int32_t p = record.BatteryLifePercent;
  if (p == kBatteryUnknown) return;
  // Step 4: the first known percentage only sets the level.
  if (drain.firstSample) {
    drain.firstSample = false;
    drain.lastPercent = p;
    return;
  }
  // Step 5: a jump of more than 20 points means a recharge while nobody watched.
  if (p > drain.lastPercent + kRechargeJump) {
    ResetUptimeStatistics(state.config, state.clock, kUptimeScopeBattery);
    drain.dropStartTime = 0;
  }
  // Step 6: charging: no drop is being timed.
  if (p > drain.lastPercent) drain.dropStartTime = 0;
  // Step 7: a drop.
  if (p < drain.lastPercent) TimeBatteryDrop(state, p);
  // Step 8: the level for the next sample.
  drain.lastPercent = p;
}

void SampleUptimeAndPowerStatus(LibraryState& state) {
  SamplingGuard held(state.samplingLock);
  SampleUptime(state, held);
  SamplePowerStatus(state, held);
}

PowerSnapshot PowerStatusSnapshot(LibraryState& state) {
  SamplingGuard held(state.samplingLock);
  return {state.power.record, state.power.drain.secondsPerPercent,
          state.power.drain.estimateConfidence};
}

}  // namespace bl
