#include "device/uptime.h"

#include <cwchar>

#include "device_fixture.h"

namespace bl {
namespace {

using UptimeTest = DeviceStatusTest;

TEST_F(UptimeTest, QuantitiesAreStoredAsLowAndHighDwords) {
  WriteConfigQword(state_->config, L"uptime", L"batteryOffsetUi", 0x0123456789ABCDEFull);
  std::uint32_t low = 0, high = 0;
  EXPECT_EQ(ReadConfigDword(state_->config, L"uptime", L"batteryOffsetUiLow", low), 1);
  EXPECT_EQ(ReadConfigDword(state_->config, L"uptime", L"batteryOffsetUiHigh", high), 1);
  EXPECT_EQ(low, 0x89ABCDEFu);
  EXPECT_EQ(high, 0x01234567u);
  EXPECT_EQ(ReadConfigQword(state_->config, L"uptime", L"batteryOffsetUi"), 0x0123456789ABCDEFull);
  // A missing half reads as 0, a missing section too.
  WriteConfigDword(state_->config, L"uptime", L"oldUiBatteryLow", 7);
  EXPECT_EQ(ReadConfigQword(state_->config, L"uptime", L"oldUiBattery"), 7u);
  EXPECT_EQ(ReadConfigQword(state_->config, L"nosection", L"oldUiBattery"), 0u);
}

TEST_F(UptimeTest, ResetRestartsTheScopeItNames) {
  const UptimeStatistics stored = {11, 12, 13, 14, 15, 16};
  struct Case {
    int scope;
    bool battery, softreset;
  };
  const Case cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {7, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    WriteUptimeStatistics(state_->config, stored);
    EXPECT_EQ(ResetUptimeStatistics(state_->config, state_->clock, c.scope), 1);
    const UptimeStatistics s = Stats();
    const std::uint64_t now = Now();
    EXPECT_EQ(s.batteryOffset, c.battery ? 0 : stored.batteryOffset);
    EXPECT_EQ(s.batteryPeriodStart, c.battery ? now : stored.batteryPeriodStart);
    EXPECT_EQ(s.batteryResetTime, c.battery ? now : stored.batteryResetTime);
    EXPECT_EQ(s.softresetOffset, c.softreset ? 0 : stored.softresetOffset);
    EXPECT_EQ(s.softresetPeriodStart, c.softreset ? now : stored.softresetPeriodStart);
    EXPECT_EQ(s.softresetResetTime, c.softreset ? now : stored.softresetResetTime);
  }
}

TEST_F(UptimeTest, FirstStartInitialisesAllTwelveValues) {
  ASSERT_FALSE(SectionExists(L"uptime"));
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  for (const wchar_t* name : {L"batteryOffsetUi", L"softresetOffsetUi", L"oldUiBattery",
                              L"oldUiSoftreset", L"batteryTimeUi", L"softresetTimeUi"}) {
    for (const wchar_t* half : {L"Low", L"High"}) {
      std::uint32_t value = 0;
      EXPECT_EQ(ReadConfigDword(state_->config, L"uptime", std::wstring(name) + half, value), 1)
          << "missing " << std::string(name, name + wcslen(name));
    }
  }
  const UptimeStatistics s = Stats();
  EXPECT_EQ(s.batteryOffset, 0u);
  EXPECT_EQ(s.softresetOffset, 0u);
  for (std::uint64_t moment : {s.batteryPeriodStart, s.softresetPeriodStart, s.batteryResetTime,
                               s.softresetResetTime}) {
    EXPECT_EQ(moment, start_);
  }
}

TEST_F(UptimeTest, SamplesFiveSecondsApartForAnHourFoldNothing) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  const UptimeStatistics before = Stats();
  Hold(3600);
  const UptimeStatistics after = Stats();
  EXPECT_EQ(after.batteryPeriodStart, before.batteryPeriodStart);
  EXPECT_EQ(after.batteryOffset, 0u);
  EXPECT_EQ(UptimeRunningTime(after.batteryOffset, after.batteryPeriodStart, Now()), 3600 * kSecond);
  EXPECT_EQ(UptimeRunningTime(after.softresetOffset, after.softresetPeriodStart, Now()),
            3600 * kSecond);
}

TEST_F(UptimeTest, ThirtyMinuteSuspensionIsLeftOut) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  Hold(600);                     // awake for 10 minutes, the last sample at +600 s
  Wait(30 * 60 * 1000);          // suspended for 30 minutes
  Sample(kBatteryUnknown);       // the first sample after waking
  const std::uint64_t woke = Now();
  UptimeStatistics s = Stats();
  EXPECT_EQ(s.batteryOffset, 600 * kSecond);
  EXPECT_EQ(s.softresetOffset, 600 * kSecond);
  EXPECT_EQ(s.batteryPeriodStart, woke);
  EXPECT_EQ(s.softresetPeriodStart, woke);
  EXPECT_EQ(s.batteryResetTime, start_);  // a fold is no reset

  Hold(300);
  s = Stats();
  EXPECT_EQ(UptimeRunningTime(s.batteryOffset, s.batteryPeriodStart, Now()), 900 * kSecond);
  EXPECT_EQ(UptimeRunningTime(s.softresetOffset, s.softresetPeriodStart, Now()), 900 * kSecond);
}

TEST_F(UptimeTest, OnlyAGapOfMoreThanTenWholeSecondsIsASuspension) {
  struct Case {
    std::int64_t gapMilliseconds;
    bool folded;
  };
  const Case cases[] = {
      {5000, false},  {10000, false}, {10999, false},  // 10.999 s is 10 whole seconds
      {11000, true},  {600000, true},
      {-1000, true},  // a clock set back: the unsigned count is huge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapMilliseconds);
    ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
    StartUptimeSampling(state_->device, state_->clock);
    const std::uint64_t previous = Now();
    state_->device.power.drain.dropStartTime = previous;
    Wait(c.gapMilliseconds);
    Sample(kBatteryUnknown);
    const UptimeStatistics s = Stats();
    EXPECT_EQ(s.batteryPeriodStart, c.folded ? Now() : previous);
    EXPECT_EQ(s.softresetPeriodStart, c.folded ? Now() : previous);
    EXPECT_EQ(Drain().dropStartTime, c.folded ? 0u : previous);
    EXPECT_EQ(state_->device.uptime.lastSampleTime, Now());
  }
}

TEST_F(UptimeTest, ClockSetBackwardsKeepsTheTimeRunBeforeIt) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  Hold(120);
  Wait(-3600 * 1000);  // the user sets the clock an hour back
  Sample(kBatteryUnknown);
  Hold(60);
  const UptimeStatistics s = Stats();
  EXPECT_EQ(UptimeRunningTime(s.batteryOffset, s.batteryPeriodStart, Now()), 180 * kSecond);
}

TEST_F(UptimeTest, APeriodThatNeverStartedAddsNothing) {
  // No statistics stored: the period starts read 0, which must not add 400 years.
  FoldAwakePeriod(state_->config, start_, start_ + 60 * kSecond);
  const UptimeStatistics s = Stats();
  EXPECT_EQ(s.batteryOffset, 0u);
  EXPECT_EQ(s.softresetOffset, 0u);
  EXPECT_EQ(s.batteryPeriodStart, start_ + 60 * kSecond);
  // The running time of a period start of 0 counts from now.
  EXPECT_EQ(UptimeRunningTime(5, 0, start_), 5u);
}

TEST_F(UptimeTest, FirstSampleWithoutAStartMeasuresNoGap) {
  ASSERT_EQ(state_->device.uptime.lastSampleTime, 0u);
  Sample(kBatteryUnknown);
  EXPECT_FALSE(SectionExists(L"uptime"));
  EXPECT_EQ(state_->device.uptime.lastSampleTime, start_);
}

// The statistics as the skin and the power sampling see them through their cache: every
// change reaches them, whether another process made it, this one wrote a value, or a reset
// wrote all twelve; and the reset's values equal what the store holds.
TEST_F(UptimeTest, CachedStatisticsFollowEveryChangeOfTheStore) {
  UptimeStatisticsCache& cache = state_->device.uptime.statistics;
  WriteUptimeStatistics(state_->config, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ReadUptimeStatistics(state_->config, cache).softresetResetTime, 6u);
  EXPECT_EQ(ReadUptimeStatistics(state_->config, cache).batteryOffset, 1u);

  // Another process: its own connection to the same store.
  Expected<std::unique_ptr<RegistryStore>> other =
      RegistryStore::Open(device_.registry->Path(), StoreCreation::OpenExisting);
  ASSERT_TRUE(other) << other.error();
  ConfigStore otherConfig;
  otherConfig.registry = other->get();
  WriteConfigQword(otherConfig, L"uptime", L"batteryOffsetUi", 41);
  EXPECT_EQ(ReadUptimeStatistics(state_->config, cache).batteryOffset, 41u);

  // This process, through the same connection.
  WriteConfigQword(state_->config, L"uptime", L"oldUiSoftreset", 42);
  EXPECT_EQ(ReadUptimeStatistics(state_->config, cache).softresetPeriodStart, 42u);

  // A reset through the cache leaves in it exactly what the store holds.
  Wait(60000);
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeBattery, cache);
  const UptimeStatistics cached = ReadUptimeStatistics(state_->config, cache);
  const UptimeStatistics stored = Stats();
  EXPECT_EQ(cached.batteryPeriodStart, Now());
  EXPECT_EQ(cached.batteryOffset, stored.batteryOffset);
  EXPECT_EQ(cached.batteryPeriodStart, stored.batteryPeriodStart);
  EXPECT_EQ(cached.batteryResetTime, stored.batteryResetTime);
  EXPECT_EQ(cached.softresetPeriodStart, stored.softresetPeriodStart);
  EXPECT_EQ(cached.softresetPeriodStart, 42u);

  // After the reset, another process's change is seen again.
  WriteConfigQword(otherConfig, L"uptime", L"softresetTimeUi", 43);
  EXPECT_EQ(ReadUptimeStatistics(state_->config, cache).softresetResetTime, 43u);
}

// The store's change mark: reads leave it, every write moves it, from either connection.
TEST_F(UptimeTest, StoreChangeMarkMovesOnlyWithWrites) {
  RegistryStore& store = *device_.registry;
  WriteConfigQword(state_->config, L"uptime", L"batteryOffsetUi", 1);
  const std::optional<RegistryChangeMark> first = store.ChangeMark();
  ASSERT_TRUE(first);
  Stats();
  EXPECT_EQ(store.ChangeMark(), first);
  WriteConfigQword(state_->config, L"uptime", L"batteryOffsetUi", 2);
  const std::optional<RegistryChangeMark> second = store.ChangeMark();
  EXPECT_NE(second, first);
  Expected<std::unique_ptr<RegistryStore>> other = RegistryStore::Open(store.Path(), StoreCreation::OpenExisting);
  ASSERT_TRUE(other) << other.error();
  ConfigStore otherConfig;
  otherConfig.registry = other->get();
  WriteConfigQword(otherConfig, L"uptime", L"batteryOffsetUi", 3);
  EXPECT_NE(store.ChangeMark(), second);
}

}  // namespace
}  // namespace bl
