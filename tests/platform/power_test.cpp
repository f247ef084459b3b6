#include "platform/power.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/device_ini.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

const fs::path kTrees = fs::path(BRIGHTLEAF_TEST_DATA) / "power";

// The fields the system reads, as one comparable record.
struct Figures {
  int ac, flag, percent;
  std::uint32_t lifeTime;
  int extPercent, extFlag;
  std::uint32_t voltage;
  std::int32_t current, averageCurrent, consumed, temperature;
  bool operator==(const Figures&) const = default;
};

Figures FiguresOf(const SYSTEM_POWER_STATUS_EX2& s) {
  return {s.ACLineStatus,   s.BatteryFlag,    s.BatteryLifePercent,    s.BatteryLifeTime,
          s.Reserved2,      s.Reserved3,      s.BatteryVoltage,        s.BatteryCurrent,
          s.BatteryAverageCurrent, s.BatterymAHourConsumed, s.BatteryTemperature};
}

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << "{ac " << f.ac << ", flag " << f.flag << ", percent " << f.percent << ", life "
             << f.lifeTime << ", ext " << f.extPercent << "/" << f.extFlag << ", " << f.voltage
             << " mV, " << f.current << "/" << f.averageCurrent << " mA, " << f.consumed
             << " mAh, " << f.temperature << "}";
}

constexpr std::uint32_t kUnknownLife = 0xFFFFFFFF;

TEST(PowerSupplyTest, MapsSupplyTreesToTheRecord) {
  struct Case {
    const char* tree;
    Figures expected;
  };
  const Case cases[] = {
      // ACPI magnitudes: the discharge current is turned negative; 3420 mAh at 1250 mA lasts
      // 9849 s; a mouse's battery (scope Device) is not the device's.
      {"laptop", {0, 1, 76, 9849, 255, 255, 11850, -1250, -1250, -1080, 296}},
      // Charging: flag 8 alone, no life time, the current stays positive.
      {"charging", {1, 8, 40, kUnknownLife, 255, 255, 12100, 2000, 2000, -2700, 310}},
      // Power and energy figures converted at 3.7 V; the driver's own estimate wins; a second
      // battery is the extension battery.
      {"phone", {0, 4, 3, 1800, 55, 8, 3700, -200, -200, -900, -52}},
      // An absent battery is no battery.
      {"mains-only", {1, 255, 255, kUnknownLife, 255, 255, 0, 0, 0, 0, 0}},
      {"no-capacity", {255, 255, 255, kUnknownLife, 255, 255, 3900, 0, 0, 0, 0}},
      // This machine's case: nothing at all.
      {"does-not-exist", {255, 255, 255, kUnknownLife, 255, 255, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    EXPECT_EQ(FiguresOf(ReadPowerSupplies(kTrees / c.tree)), c.expected);
  }
}

TEST(PowerSupplyTest, UnreportedFiguresAreThePlatformsUnknownValues) {
  const SYSTEM_POWER_STATUS_EX2 s = ReadPowerSupplies(kTrees / "laptop");
  EXPECT_EQ(s.BatteryFullLifeTime, kUnknownLife);
  EXPECT_EQ(s.BackupBatteryFlag, 255);
  EXPECT_EQ(s.BackupBatteryLifePercent, 255);
  EXPECT_EQ(s.BackupBatteryLifeTime, kUnknownLife);
  EXPECT_EQ(s.BackupBatteryFullLifeTime, kUnknownLife);
  EXPECT_EQ(s.BatteryChemistry, 255);
  EXPECT_EQ(s.BatteryAverageInterval, 0u);
}

class PowerTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
  }
  void Write(const fs::path& relative, const std::string& text) {
    ASSERT_FALSE(device_.Write(relative.string(), text).empty()) << device_.Error();
  }
  TempDevice device_{"power"};
  const fs::path root_ = device_.Root();
};

TEST_F(PowerTreeTest, BatteryFlagFollowsStatusAndLevel) {
  struct Case {
    const char* capacity;  // null: no capacity file
    const char* status;
    int percent, flag;
  };
  const Case cases[] = {
      {"100", "Full", 100, 1},     {"67", "Discharging", 67, 1}, {"66", "Discharging", 66, 0},
      {"33", "Discharging", 33, 0}, {"32", "Discharging", 32, 2}, {"5", "Discharging", 5, 2},
      {"4", "Discharging", 4, 4},   {"0", "Discharging", 0, 4},   {"120", "Unknown", 100, 1},
      {"-3", "Discharging", 0, 4},  {"90", "Charging", 90, 8},    {nullptr, "Charging", 255, 8},
      {nullptr, "Discharging", 255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.capacity ? c.capacity : "none") + " " + c.status);
    fs::remove_all(root_ / "BAT0");
    Write("BAT0/type", "Battery\n");
    Write("BAT0/status", std::string(c.status) + "\n");
    if (c.capacity) Write("BAT0/capacity", std::string(c.capacity) + "\n");
    const SYSTEM_POWER_STATUS_EX2 s = ReadPowerSupplies(root_);
    EXPECT_EQ(s.BatteryLifePercent, c.percent);
    EXPECT_EQ(s.BatteryFlag, c.flag);
  }
}

TEST_F(PowerTreeTest, AnyOnlineExternalSupplyMeansExternalPower) {
  Write("usb-c0/type", "USB\n");
  Write("usb-c0/online", "0\n");
  Write("AC/type", "Mains\n");
  Write("AC/online", "0\n");
  EXPECT_EQ(ReadPowerSupplies(root_).ACLineStatus, 0);
  Write("usb-c0/online", "1\n");
  EXPECT_EQ(ReadPowerSupplies(root_).ACLineStatus, 1);
}

TEST(PowerOverrideTest, EachKeySetsItsFieldInTheFieldsRange) {
  struct Case {
    const char* line;
    std::uint32_t SYSTEM_POWER_STATUS_EX2::*unsignedField;
    std::int32_t SYSTEM_POWER_STATUS_EX2::*signedField;
    std::uint8_t SYSTEM_POWER_STATUS_EX2::*byteField;
    std::int64_t expected;
  };
  using S = SYSTEM_POWER_STATUS_EX2;
  const Case cases[] = {
      {"ACLineStatus=1", nullptr, nullptr, &S::ACLineStatus, 1},
      {"BatteryFlag=8", nullptr, nullptr, &S::BatteryFlag, 8},
      {"BatteryLifePercent=300", nullptr, nullptr, &S::BatteryLifePercent, 255},
      {"BatteryLifePercent=-4", nullptr, nullptr, &S::BatteryLifePercent, 0},
      {"Reserved2=42", nullptr, nullptr, &S::Reserved2, 42},
      {"Reserved3=255", nullptr, nullptr, &S::Reserved3, 255},
      {"BatteryLifeTime=4294967295", &S::BatteryLifeTime, nullptr, nullptr, 4294967295},
      {"BatteryLifeTime=5400 seconds", &S::BatteryLifeTime, nullptr, nullptr, 5400},
      {"BatteryLifeTime=99999999999", &S::BatteryLifeTime, nullptr, nullptr, 4294967295},
      {"BatteryVoltage=-5", &S::BatteryVoltage, nullptr, nullptr, 0},
      {"BatteryVoltage=4012", &S::BatteryVoltage, nullptr, nullptr, 4012},
      {"BatteryAverageCurrent=-250", nullptr, &S::BatteryAverageCurrent, nullptr, -250},
      {"BatterymAHourConsumed=-1200", nullptr, &S::BatterymAHourConsumed, nullptr, -1200},
      {"BatteryTemperature=-15", nullptr, &S::BatteryTemperature, nullptr, -15},
      {"BatteryTemperature=junk", nullptr, &S::BatteryTemperature, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const DeviceIni ini = ParseDeviceIni(std::string("[power]\n") + c.line + "\nNotAField=7\n");
    // A record where every overridden field differs from what the line sets.
    const SYSTEM_POWER_STATUS_EX2 before = ReadPowerSupplies(kTrees / "phone");
    SYSTEM_POWER_STATUS_EX2 after = before;
    ApplyPowerOverrides(*FindIniSection(ini, L"power"), after);
    std::int64_t value = 0;
    if (c.unsignedField) {
      value = after.*c.unsignedField;
      after.*c.unsignedField = before.*c.unsignedField;
    } else if (c.signedField) {
      value = after.*c.signedField;
      after.*c.signedField = before.*c.signedField;
    } else {
      value = after.*c.byteField;
      after.*c.byteField = before.*c.byteField;
    }
    EXPECT_EQ(value, c.expected);
    EXPECT_TRUE(after == before) << "another field moved";
  }
}

TEST_F(PowerTreeTest, DeviceIniOverridesOnlyTheFieldsItNames) {
  DevicePowerSource source(root_, kTrees / "laptop");
  SYSTEM_POWER_STATUS_EX2 status;
  ASSERT_TRUE(source.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(FiguresOf(status), FiguresOf(ReadPowerSupplies(kTrees / "laptop")));

  // Without a [power] section the machine's figures stand.
  Write("device.ini", "[memory]\nTotalPhys=1\n");
  ASSERT_TRUE(source.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(status.BatteryLifePercent, 76);

  // Read anew at each call: an edit shows at the next sample.
  Write("device.ini", "[power]\nACLineStatus=1\nBatteryLifePercent=42\nBatteryFlag=8\n");
  ASSERT_TRUE(source.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(FiguresOf(status),
            (Figures{1, 8, 42, 9849, 255, 255, 11850, -1250, -1250, -1080, 296}));
}

// The supplies' attributes are read at every sample; the list of their folders is kept for
// the listing's lifetime, so a supply that appears shows once the list is listed again.
TEST_F(PowerTreeTest, SupplyFoldersAreListedAgainOnlyOnceTheirListIsOld) {
  const fs::path supplies = root_ / "supplies";
  fs::copy(kTrees / "laptop", supplies, fs::copy_options::recursive);
  DevicePowerSource kept(root_, supplies, std::chrono::hours(1));
  DevicePowerSource fresh(root_, supplies, std::chrono::seconds(0));
  SYSTEM_POWER_STATUS_EX2 status;
  ASSERT_TRUE(kept.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(status.BatteryLifePercent, 76);
  ASSERT_TRUE(fresh.GetSystemPowerStatusEx2(status));

  // A changed attribute and a charger plugged in show at the next sample of either.
  Write("supplies/BAT0/capacity", "55\n");
  Write("supplies/AC/online", "1\n");
  for (DevicePowerSource* source : {&kept, &fresh}) {
    ASSERT_TRUE(source->GetSystemPowerStatusEx2(status));
    EXPECT_EQ(status.BatteryLifePercent, 55);
    EXPECT_EQ(status.ACLineStatus, 1);
  }

  // A second battery that appears: the kept list does not know it yet, a new list does.
  Write("supplies/BAT1/type", "Battery\n");
  Write("supplies/BAT1/capacity", "30\n");
  ASSERT_TRUE(kept.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(status.Reserved2, 255);
  ASSERT_TRUE(fresh.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(status.Reserved2, 30);

  // A supply that goes is no longer read, even from a kept list.
  fs::remove_all(supplies / "BAT0");
  ASSERT_TRUE(kept.GetSystemPowerStatusEx2(status));
  EXPECT_EQ(status.BatteryLifePercent, 255);
  EXPECT_EQ(FiguresOf(status).extPercent, 255);
}

TEST_F(PowerTreeTest, UnreadableDeviceIniFailsAndLeavesTheRecord) {
  fs::create_directory(root_ / "device.ini");
  DevicePowerSource source(root_, kTrees / "laptop");
  SYSTEM_POWER_STATUS_EX2 status;
  status.BatteryLifePercent = 17;
  const Status result = source.GetSystemPowerStatusEx2(status);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("device.ini"), std::string::npos) << result.error();
  EXPECT_EQ(status.BatteryLifePercent, 17);
}

}  // namespace
}  // namespace bl
