#include "device/uptime.h"

#include <string>

#include "config/config.h"
#include "device/device_state.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/time.h"

namespace bl {
namespace {

constexpr const wchar_t* kUptimeSection = L"uptime";
constexpr std::uint64_t kSuspensionGapSeconds = 10;

std::uint64_t NowCount(const Clock& clock) { return FileTimeToCount(clock.NowUtc()); }

}  // namespace

std::uint64_t ReadConfigQword(ConfigStore& config, const wchar_t* section, const wchar_t* name) {
  // A missing section leaves the caller's variable alone, so both halves start at 0.
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  ReadConfigDword(config, section, std::wstring(name) + L"Low", low);
  ReadConfigDword(config, section, std::wstring(name) + L"High", high);
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

void WriteConfigQword(ConfigStore& config, const wchar_t* section, const wchar_t* name,
                      std::uint64_t value) {
  WriteConfigDword(config, section, std::wstring(name) + L"Low", static_cast<std::uint32_t>(value));
  WriteConfigDword(config, section, std::wstring(name) + L"High",
                   static_cast<std::uint32_t>(value >> 32));
}

UptimeStatistics ReadUptimeStatistics(ConfigStore& config) {
  UptimeStatistics s;
  s.batteryOffset = ReadConfigQword(config, kUptimeSection, L"batteryOffsetUi");
  s.softresetOffset = ReadConfigQword(config, kUptimeSection, L"softresetOffsetUi");
  s.batteryPeriodStart = ReadConfigQword(config, kUptimeSection, L"oldUiBattery");
  s.softresetPeriodStart = ReadConfigQword(config, kUptimeSection, L"oldUiSoftreset");
  s.batteryResetTime = ReadConfigQword(config, kUptimeSection, L"batteryTimeUi");
  s.softresetResetTime = ReadConfigQword(config, kUptimeSection, L"softresetTimeUi");
  return s;
}

namespace {

std::optional<RegistryChangeMark> ChangeMarkOf(ConfigStore& config) {
  if (config.registry == nullptr) return std::nullopt;
  return config.registry->ChangeMark();
}

// Each of the twelve values written changes at least one row.
constexpr std::int64_t kUptimeValueCount = 12;

}  // namespace

UptimeStatistics ReadUptimeStatistics(ConfigStore& config, UptimeStatisticsCache& cache) {
  // The mark is taken before the values: a change made while they are read moves the mark
  // again, so the next call reads once more.
  const std::optional<RegistryChangeMark> mark = ChangeMarkOf(config);
  if (mark && cache.values && cache.mark == mark) return *cache.values;
  const UptimeStatistics s = ReadUptimeStatistics(config);
  cache.mark = mark;
  cache.values = mark ? std::optional<UptimeStatistics>(s) : std::nullopt;
  return s;
}

void WriteUptimeStatistics(ConfigStore& config, const UptimeStatistics& s) {
  WriteConfigQword(config, kUptimeSection, L"batteryOffsetUi", s.batteryOffset);
  WriteConfigQword(config, kUptimeSection, L"softresetOffsetUi", s.softresetOffset);
  WriteConfigQword(config, kUptimeSection, L"oldUiBattery", s.batteryPeriodStart);
  WriteConfigQword(config, kUptimeSection, L"oldUiSoftreset", s.softresetPeriodStart);
  WriteConfigQword(config, kUptimeSection, L"batteryTimeUi", s.batteryResetTime);
  WriteConfigQword(config, kUptimeSection, L"softresetTimeUi", s.softresetResetTime);
}

std::uint64_t UptimeRunningTime(std::uint64_t offset, std::uint64_t periodStart, std::uint64_t now) {
  if (periodStart == 0) periodStart = now;
  return offset + (now - periodStart);
}

void StartUptimeSampling(DeviceState& device, const Clock& clock) {
  SamplingGuard held(device.samplingLock);
  device.uptime.lastSampleTime = NowCount(clock);
}

void SampleUptime(DeviceState& device, ConfigStore& config, const Clock& clock,
                  const SamplingGuard& /*held*/) {
  // Now, as a file time count.
  const std::uint64_t now = NowCount(clock);
  const std::uint64_t previous = device.uptime.lastSampleTime;
  // The gap in whole seconds, counted unsigned.
  const auto gap = static_cast<std::uint64_t>(static_cast<double>(now - previous) /
                                              static_cast<double>(kTicksPerSecond));
  // A suspension ends the awake period, and a drop is never timed across it. Without
  // a previous sample there is no period to fold.
  if (gap > kSuspensionGapSeconds && previous != 0) {
    FoldAwakePeriod(config, previous, now);
    device.power.drain.dropStartTime = 0;
  }
  // This sample is the previous one of the next.
  device.uptime.lastSampleTime = now;
}

void FoldAwakePeriod(ConfigStore& config, std::uint64_t previous, std::uint64_t now) {
  // The offsets and the period starts.
  std::uint64_t batteryOffset = ReadConfigQword(config, kUptimeSection, L"batteryOffsetUi");
  std::uint64_t softresetOffset = ReadConfigQword(config, kUptimeSection, L"softresetOffsetUi");
  std::uint64_t batteryStart = ReadConfigQword(config, kUptimeSection, L"oldUiBattery");
  std::uint64_t softresetStart = ReadConfigQword(config, kUptimeSection, L"oldUiSoftreset");
  // A period that never started (0) ran for no time, not since 1601.
  if (batteryStart == 0) batteryStart = previous;
  if (softresetStart == 0) softresetStart = previous;
  // The finished period into each offset (wrapping 64-bit arithmetic).
  batteryOffset = batteryOffset - batteryStart + previous;
  softresetOffset = softresetOffset - softresetStart + previous;
  // The offsets, then the new periods starting now.
  WriteConfigQword(config, kUptimeSection, L"batteryOffsetUi", batteryOffset);
  WriteConfigQword(config, kUptimeSection, L"softresetOffsetUi", softresetOffset);
  WriteConfigQword(config, kUptimeSection, L"oldUiBattery", now);
  WriteConfigQword(config, kUptimeSection, L"oldUiSoftreset", now);
}

namespace {

// The restarted values of a scope, from the values before.
UptimeStatistics RestartedScope(UptimeStatistics s, std::uint64_t now, int scope) {
  // The scope's period starts now, with nothing accumulated.
  if (scope == kUptimeScopeAll || scope == kUptimeScopeBattery) {
    s.batteryPeriodStart = now;
    s.batteryOffset = 0;
    s.batteryResetTime = now;
  }
  if (scope == kUptimeScopeAll || scope == kUptimeScopeSoftReset) {
    s.softresetPeriodStart = now;
    s.softresetOffset = 0;
    s.softresetResetTime = now;
  }
  return s;
}

}  // namespace

int ResetUptimeStatistics(ConfigStore& config, const Clock& clock, int scope) {
  // Now, and all twelve values.
  const std::uint64_t now = NowCount(clock);
  const UptimeStatistics s = RestartedScope(ReadUptimeStatistics(config), now, scope);
  // All twelve back, in table order.
  WriteUptimeStatistics(config, s);
  return 1;
}

int ResetUptimeStatistics(ConfigStore& config, const Clock& clock, int scope, UptimeStatisticsCache& cache) {
  const std::uint64_t now = NowCount(clock);
  const UptimeStatistics s = RestartedScope(ReadUptimeStatistics(config, cache), now, scope);
  const std::optional<RegistryChangeMark> before = ChangeMarkOf(config);
  WriteUptimeStatistics(config, s);
  const std::optional<RegistryChangeMark> after = ChangeMarkOf(config);
  // The written values are what the store holds when every write went through and no other
  // process wrote meanwhile; otherwise the next read goes to the store.
  const bool kept = before && after && after->dataVersion == before->dataVersion &&
                    after->ownChanges - before->ownChanges >= kUptimeValueCount;
  cache.mark = kept ? after : std::nullopt;
  cache.values = kept ? std::optional<UptimeStatistics>(s) : std::nullopt;
  return 1;
}

}  // namespace bl
