/*
 * Checks how sampled battery percentages become an average discharge time per point, a confidence
 * figure and the battery part of the uptime statistics. Samples go through a fake power source and
 * a hand-moved clock, and results are read back from the live drain state, the stored "battery"
 * section and the snapshot. StartUptimeSampling comes before the first sample so that gaps are
 * measured from a known moment. Long spans use Hold or Reach, because a bare Wait of more than ten
 * whole seconds counts as a suspension and discards the running timing.
 */
#include "device/power.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "device_fixture.h"

namespace bl {
namespace {

using PowerTest = DeviceStatusTest;

// The first percentage seen may have been reached at an unknown earlier moment, so the 80 to 79
// drop only marks a start, and the drop to 78 gives the first full measurement.
TEST_F(PowerTest, EightyToSeventyNineToSeventyEightGivesTwelveHundredSecondsPerPoint) {
  StartUptimeSampling(state_->device, state_->clock);
  Sample(80);
  EXPECT_EQ(Drain().lastPercent, 80);
  EXPECT_FALSE(Drain().firstSample);

  Reach(79, 600);  // the first drop only starts the timing
  EXPECT_EQ(Drain().dropStartTime, Now());
  EXPECT_FALSE(SectionExists(L"battery"));

  Reach(78, 1200);  // twenty minutes later
  EXPECT_DOUBLE_EQ(ReadBatteryAverage(state_->config), 1200.0);
  EXPECT_EQ(BatCount(), 1u);
  EXPECT_EQ(Drain().estimateConfidence, 100);
  EXPECT_DOUBLE_EQ(Drain().secondsPerPercent, 1200.0);
  EXPECT_EQ(Drain().dropStartTime, Now());  // the next point is timed from here

  // A second measurement, 600 s per point: average 900, confidence 100 − |trunc(33.3)| = 67.
  Reach(77, 600);
  EXPECT_DOUBLE_EQ(ReadBatteryAverage(state_->config), 900.0);
  EXPECT_EQ(BatCount(), 2u);
  EXPECT_EQ(Drain().estimateConfidence, 67);

  const PowerSnapshot snapshot = PowerStatusSnapshot(state_->device);
  EXPECT_EQ(snapshot.record.BatteryLifePercent, 77);
  EXPECT_DOUBLE_EQ(snapshot.secondsPerPercent, 900.0);
  EXPECT_EQ(snapshot.estimateConfidence, 67);
}

// The elapsed time is divided by the points lost: 59 to 56 in 900 s gives 900 / 3 = 300 s per
// point.
TEST_F(PowerTest, DropOfSeveralPointsIsAveragedPerPoint) {
  StartUptimeSampling(state_->device, state_->clock);
  Sample(60);
  Reach(59, 5);
  Reach(56, 900);  // three points in 900 s
  EXPECT_DOUBLE_EQ(ReadBatteryAverage(state_->config), 300.0);
}

// A large rise on battery power means the device was charged between samples. The battery scope
// then restarts at the current sample, while the soft-reset scope keeps its start.
TEST_F(PowerTest, RechargeFromThirtyToSixtyRestartsTheBatteryScopeAndStopsTiming) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  Sample(31);
  Reach(30, 60);
  ASSERT_NE(Drain().dropStartTime, 0u);
  Hold(600);
  EXPECT_EQ(Stats().batteryResetTime, start_);

  Reach(60, 5);  // on battery, 30 points up between two samples
  UptimeStatistics s = Stats();
  EXPECT_EQ(s.batteryResetTime, Now());
  EXPECT_EQ(s.batteryPeriodStart, Now());
  EXPECT_EQ(s.batteryOffset, 0u);
  EXPECT_EQ(s.softresetResetTime, start_);
  EXPECT_EQ(Drain().dropStartTime, 0u);

  Reach(59, 300);  // a new timing, not a measurement across the recharge
  EXPECT_EQ(BatCount(), std::nullopt);
  Reach(58, 300);
  EXPECT_DOUBLE_EQ(ReadBatteryAverage(state_->config), 300.0);
}

// A rise of 6 points cancels the timing but leaves the battery scope alone. The later drop to 54
// therefore starts a timing again, and no count is stored.
TEST_F(PowerTest, SmallRiseStopsTimingWithoutAReset) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  Sample(50);
  Reach(49, 60);
  Reach(55, 60);  // 6 points up: charging briefly, no recharge
  EXPECT_EQ(Drain().dropStartTime, 0u);
  EXPECT_EQ(Stats().batteryResetTime, start_);
  Reach(54, 60);
  EXPECT_EQ(BatCount(), std::nullopt);
}

// The gap clears the old start before the new percentage is handled. Otherwise the drop to 78
// would be measured as 100 + 1800 = 1900 s, mostly time asleep.
TEST_F(PowerTest, SuspensionDuringADropStartsANewTiming) {
  StartUptimeSampling(state_->device, state_->clock);
  Sample(80);
  Reach(79, 600);
  Hold(100);
  Wait(30 * 60 * 1000);  // suspended while the level falls
  Sample(78);
  EXPECT_EQ(BatCount(), std::nullopt);  // the suspended time is not measured
  EXPECT_EQ(Drain().dropStartTime, Now());
  Reach(77, 600);
  EXPECT_DOUBLE_EQ(ReadBatteryAverage(state_->config), 600.0);
  EXPECT_EQ(BatCount(), 1u);
}

// With an unknown percentage firstSample stays true, so the first real reading later is still
// treated as the first. The raw record is published all the same, voltage included.
TEST_F(PowerTest, UnknownPercentageChangesNothingButTheRecord) {
  StartUptimeSampling(state_->device, state_->clock);
  source_.record.BatteryVoltage = 3900;
  Hold(600);
  Sample(kBatteryUnknown);
  EXPECT_TRUE(Drain().firstSample);
  EXPECT_EQ(Drain().lastPercent, 0);
  EXPECT_EQ(Drain().estimateConfidence, 0);
  EXPECT_FALSE(SectionExists(L"battery"));
  EXPECT_EQ(PowerStatusSnapshot(state_->device).record.BatteryVoltage, 3900u);
  EXPECT_EQ(PowerStatusSnapshot(state_->device).record.BatteryLifePercent, kBatteryUnknown);
}

// Each sample on external power moves the battery scope's start forward, so its running time stays
// 0 while plugged in. The 5 s waits are below the suspension limit, so no fold interferes with the
// values checked.
TEST_F(PowerTest, ExternalPowerRestartsTheBatteryScopeAtEverySample) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  Sample(40);
  Reach(39, 60);
  for (int i = 0; i < 4; ++i) {
    Wait(5000);
    Sample(45, 1);
    const UptimeStatistics s = Stats();
    EXPECT_EQ(s.batteryResetTime, Now());
    EXPECT_EQ(UptimeRunningTime(s.batteryOffset, s.batteryPeriodStart, Now()), 0u);
    EXPECT_EQ(s.softresetResetTime, start_);
    EXPECT_EQ(Drain().dropStartTime, 0u);
  }
  EXPECT_EQ(Drain().lastPercent, 45);
  // Unplugged: the battery scope runs from the last sample on external power.
  Wait(5000);
  Sample(45);
  const UptimeStatistics s = Stats();
  EXPECT_EQ(s.batteryResetTime, Now() - 5 * kSecond);
  EXPECT_EQ(UptimeRunningTime(s.batteryOffset, s.batteryPeriodStart, Now()), 5 * kSecond);
}

// After a failed call the source's new 10 % must not leak into the record or the drain state. The
// last good 70 % stays, and the line status drops to 0.
TEST_F(PowerTest, FailedPlatformCallClearsOnlyTheLineStatus) {
  StartUptimeSampling(state_->device, state_->clock);
  Reach(70, 5, 1);
  source_.fail = true;
  source_.record.BatteryLifePercent = 10;
  Reach(10, 5);
  const PowerSnapshot snapshot = PowerStatusSnapshot(state_->device);
  EXPECT_EQ(snapshot.record.ACLineStatus, 0);
  EXPECT_EQ(snapshot.record.BatteryLifePercent, 70);
  EXPECT_EQ(Drain().lastPercent, 70);

  state_->device.power.source = nullptr;  // no platform at all behaves the same
  // Set back to 1 by hand, because the failure above already cleared it and the check below would
  // otherwise pass without the null source doing anything.
  state_->device.power.record.ACLineStatus = 1;
  Reach(10, 5);
  EXPECT_EQ(PowerStatusSnapshot(state_->device).record.ACLineStatus, 0);
}

// Confidence relates the deviation to the average, which cannot be divided by when it is 0. The
// measurement still counts, but the confidence is 0.
TEST_F(PowerTest, ZeroAverageGivesZeroConfidence) {
  StartUptimeSampling(state_->device, state_->clock);
  Sample(80);
  Sample(79);  // the clock has not moved: the next drop measures 0 s per point
  Sample(78);
  EXPECT_EQ(BatCount(), 1u);
  EXPECT_EQ(ReadBatteryAverage(state_->config), 0.0);
  EXPECT_EQ(Drain().estimateConfidence, 0);
}

// One 1200-s measurement spread over about 2^32 counts gives an average near 2.8e-7 s. The
// deviation is then some 4e11 percent, so the confidence has to be clamped to the smallest 32-bit
// value.
TEST_F(PowerTest, ConfidenceAndCountStayInTheirRanges) {
  // A tiny average against the largest count puts the deviation far beyond 32 bits.
  WriteConfigDword(state_->config, L"battery", L"batCount", 0xFFFFFFFFu);
  WriteBatteryAverage(state_->config, 0.0);
  StartUptimeSampling(state_->device, state_->clock);
  Sample(80);
  Reach(79, 5);
  Reach(78, 1200);
  EXPECT_EQ(Drain().estimateConfidence, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(BatCount(), 0xFFFFFFFFu);  // saturates instead of wrapping to 0
  EXPECT_GT(ReadBatteryAverage(state_->config), 0.0);
}

// A NaN or infinite average reads as 0 but keeps its count: (0 × 1 + 1200) / 2 = 600. When the
// weighted sum overflows, the history is dropped and the new measurement stands alone, giving 1200
// rather than 1200 / 3 = 400. The last case is the ordinary one: (1000 + 1200) / 2 = 1100.
TEST_F(PowerTest, DamagedStoredAverageReadsAsZero) {
  struct Case {
    double stored;
    std::uint32_t count;
    double expected;  // after one 1200-s measurement
  };
  const Case cases[] = {
      {std::nan(""), 1, 600.0},
      {std::numeric_limits<double>::infinity(), 1, 600.0},
      {std::numeric_limits<double>::max(), 2, 1200.0},  // finite, but the sum overflows
      {1000.0, 1, 1100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteConfigDword(state_->config, L"battery", L"batCount", c.count);
    WriteBatteryAverage(state_->config, c.stored);
    // Forgets the previous case's last percentage and timing; otherwise going from 78 back to 80
    // would be seen as a rise instead of a first sample.
    state_->device.power.drain = {};
    StartUptimeSampling(state_->device, state_->clock);
    Sample(80);
    Reach(79, 5);
    Reach(78, 1200);
    EXPECT_DOUBLE_EQ(ReadBatteryAverage(state_->config), c.expected);
    EXPECT_TRUE(std::isfinite(Drain().secondsPerPercent));
  }
}

TEST(BatteryAverageFormTest, StoredAsLittleEndianIeeeDouble) {
  const std::array<std::uint8_t, 8> bytes = EncodeBatteryAverage(1200.0);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x92, 0x40}));
  for (double value : {0.0, 1200.0, 900.0, 1234.5678, -3.0, 1e300}) {
    EXPECT_EQ(DecodeBatteryAverage(EncodeBatteryAverage(value)), value);
  }
  EXPECT_EQ(DecodeBatteryAverage(EncodeBatteryAverage(std::nan(""))), 0.0);
}

// Loading overwrites the figure in memory even when nothing usable is stored: the 900 loaded
// before goes back to 0 once the value is a 4-byte number instead of the 8-byte form.
TEST_F(PowerTest, LoadBatteryAverageReadsTheStoredAverage) {
  LoadBatteryAverage(state_->device, state_->config);
  EXPECT_EQ(Drain().secondsPerPercent, 0.0);
  WriteBatteryAverage(state_->config, 900.0);
  LoadBatteryAverage(state_->device, state_->config);
  EXPECT_EQ(Drain().secondsPerPercent, 900.0);
  // A value of another size is not the average.
  WriteConfigDword(state_->config, L"battery", L"batTotal", 5);
  LoadBatteryAverage(state_->device, state_->config);
  EXPECT_EQ(Drain().secondsPerPercent, 0.0);
}

// Both threads sample the same device while the main thread takes snapshots. The source is set up
// before they start, and the totals are checked after both joins. The last sample time can equal
// the final clock only if reading the clock and storing the time cannot interleave with the other
// thread's sample.
TEST_F(PowerTest, TwoSamplersAndAReaderShareTheRecord) {
  ResetUptimeStatistics(state_->config, state_->clock, kUptimeScopeAll);
  StartUptimeSampling(state_->device, state_->clock);
  source_.record.BatteryLifePercent = 50;
  source_.record.ACLineStatus = 1;  // every sample writes the registry
  auto sampler = [&] {
    for (int i = 0; i < 20; ++i) {
      state_->clock.Advance(1000);
      SampleUptimeAndPowerStatus(state_->device, state_->config, state_->clock);
    }
  };
  std::thread timer(sampler);
  std::thread render(sampler);
  int torn = 0;  // a snapshot is the record before the first sample or after one, never between
  for (int i = 0; i < 200; ++i) {
    const PowerSnapshot snapshot = PowerStatusSnapshot(state_->device);
    const bool before = snapshot.record.BatteryLifePercent == 0 && snapshot.record.ACLineStatus == 0;
    const bool after = snapshot.record.BatteryLifePercent == 50 && snapshot.record.ACLineStatus == 1;
    if (!before && !after) ++torn;
  }
  timer.join();
  render.join();
  EXPECT_EQ(source_.calls, 40);
  EXPECT_EQ(PowerStatusSnapshot(state_->device).record.ACLineStatus, 1);
  EXPECT_EQ(state_->device.uptime.lastSampleTime, Now());
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace bl
