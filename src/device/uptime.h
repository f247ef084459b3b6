// Uptime statistics: how long the device has actually been running (suspended time left
// out), in two scopes, the battery scope (since the battery was last charged) and the
// soft-reset scope (since the statistics were first started).
//
// Every quantity is a 64-bit count of 100-ns units, kept in configuration section "uptime"
// as two DWORD values, the low half under the name ending "Low" and the high half under the
// one ending "High"; a missing value reads as 0. A scope's running time at `now` is its
// offset (the finished awake periods) plus now − its period start (the current awake period).
//
// Suspension shows as a gap of more than 10 seconds between two samples; samples are taken
// at every timer tick and every redraw, always as the pair SampleUptime + SamplePowerStatus
// under the device record's samplingLock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/registry.h"

namespace bl {

struct ConfigStore;
class Clock;
struct DeviceState;

// Proof, passed to the sampling steps, that the caller holds DeviceState::samplingLock.
using SamplingGuard = std::lock_guard<std::mutex>;

// The twelve stored values of section "uptime", as six 64-bit quantities, in the order they
// are written.
struct UptimeStatistics {
  std::uint64_t batteryOffset = 0;         // "batteryOffsetUi"
  std::uint64_t softresetOffset = 0;       // "softresetOffsetUi"
  std::uint64_t batteryPeriodStart = 0;    // "oldUiBattery"
  std::uint64_t softresetPeriodStart = 0;  // "oldUiSoftreset"
  std::uint64_t batteryResetTime = 0;      // "batteryTimeUi"
  std::uint64_t softresetResetTime = 0;    // "softresetTimeUi"
};

// The twelve stored values as last read or written here, with the store's change mark at that
// moment: while the mark stays the same, nothing has changed them.
struct UptimeStatisticsCache {
  std::optional<RegistryChangeMark> mark;
  std::optional<UptimeStatistics> values;
};

// In memory: the UTC file time of the previous sample, and the statistics last seen.
struct UptimeState {
  std::uint64_t lastSampleTime = 0;  // 0 = no sample taken yet
  UptimeStatisticsCache statistics;
};

inline constexpr int kUptimeScopeAll = 0;
inline constexpr int kUptimeScopeBattery = 1;
inline constexpr int kUptimeScopeSoftReset = 2;

// One 64-bit quantity of a section: "<name>Low" and "<name>High"; missing halves read as 0.
std::uint64_t ReadConfigQword(ConfigStore& config, const wchar_t* section, const wchar_t* name);
// Writes the low half, then the high half; failures are ignored, as for every statistic.
void WriteConfigQword(ConfigStore& config, const wchar_t* section, const wchar_t* name,
                      std::uint64_t value);

UptimeStatistics ReadUptimeStatistics(ConfigStore& config);
// The same, read from the store only when it changed since the cache was filled (by this read
// or by ResetUptimeStatistics with the same cache). The caller holds samplingLock.
UptimeStatistics ReadUptimeStatistics(ConfigStore& config, UptimeStatisticsCache& cache);
// Writes all twelve values in the order of the record (Low before High).
void WriteUptimeStatistics(ConfigStore& config, const UptimeStatistics& statistics);

// A scope's running time at `now` (64-bit arithmetic, wrapping as the stored values do). A
// period start of 0 (never written) counts as `now`.
std::uint64_t UptimeRunningTime(std::uint64_t offset, std::uint64_t periodStart, std::uint64_t now);

// At the item's start: the previous sample is now, so the first sample measures no gap.
void StartUptimeSampling(DeviceState& device, const Clock& clock);

// One uptime sample: a gap of more than 10 whole seconds since the previous sample (counted
// unsigned, so a clock set backwards counts as a gap) folds the finished awake period in and
// stops the timing of a battery drop; then the previous sample becomes now.
void SampleUptime(DeviceState& device, ConfigStore& config, const Clock& clock,
                  const SamplingGuard& held);

// The device ran from the period starts until `previous` and was suspended from `previous`
// until `now`: adds the finished period to both offsets and starts new periods at `now`.
// A period start of 0 (never written) adds nothing rather than the whole file time.
void FoldAwakePeriod(ConfigStore& config, std::uint64_t previous, std::uint64_t now);

// Restarts a scope now: 0 = both, 1 = battery, 2 = soft-reset (anything else changes
// nothing). Reads all twelve values and writes them all back. Always returns 1.
int ResetUptimeStatistics(ConfigStore& config, const Clock& clock, int scope);
// The same, reading through the cache and leaving the written values in it; every value is
// still written at every call. The caller holds samplingLock.
int ResetUptimeStatistics(ConfigStore& config, const Clock& clock, int scope, UptimeStatisticsCache& cache);

}  // namespace bl
