// The device commands ("memory", "storage", "uptime", "battery" texts, "extbattery"), the power
// and storage conditions, the device operations of "calcvar" and the backlight tap, through
// fixture skins over a device whose figures come from its device.ini.
#include "skin/device_commands.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "device/uptime.h"
#include "device_render_fixture.h"
#include "host/taps.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "skin/command_table.h"
#include "skin/tokenizer.h"

namespace bl::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr std::uint64_t kMiB = 1048576;

// 32 MiB of program memory of which 8 are free; a store of 16 MiB of which 4 are free.
const std::string kMemoryIni =
    "[memory]\nTotalPhys=33554432\nAvailPhys=8388608\nStoreSize=16777216\nFreeSize=4194304\n";

class DeviceTest : public DeviceRenderTest {
 protected:
  // Renders `skin` through the condition word and reports which branch was taken.
  bool ConditionHolds(const std::string& condition) {
    SampleAndRender("if," + condition + "\ntext,0,0,yes,l\nelse\ntext,0,0,no,l\nendif\n");
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(texts.size(), 1u);
    return !texts.empty() && texts[0] == "yes";
  }

  // Calls a command's handler on a line in an existing render context.
  void RunLine(RenderContext& context, const wchar_t* keyword, const wchar_t* rest) {
    const CommandHandler handler = FindSkinCommand(keyword);
    ASSERT_NE(handler, nullptr);
    std::array<wchar_t, kSkinLineChars> line{};
    CopyText(line, rest);
    handler(context, line.data(), line.data() + line.size());
  }
};

// ---- "memory" -------------------------------------------------------------------------------

// Every kind of the memory table with the default format "%.2f", then number formats: a real
// format is used, an integer format is not valid for these values and falls back to "%.2f".
TEST_F(DeviceTest, MemoryKindsAsText) {
  WriteDeviceIni(kMemoryIni);
  UseFixture("meters_memory.skn");
  SampleUptimeAndPowerStatus(state_->device, state_->config, state_->clock);
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("24.00", "75.00", "8.00", "32.00", "25.00",    // program
                                   "12.00", "75.00", "4.00", "16.00", "25.00",    // store
                                   "48.00", "36.00", "12.00", "75.00", "25.00",   // total
                                   "used 24 MB", "24.00", "24.0 of RAM", "[]"));
}

// The sample is taken once per render: a second command in the same render shows the same
// figures although the device changed in between; the next render shows the new ones.
TEST_F(DeviceTest, OneMemorySamplePerRender) {
  WriteDeviceIni(kMemoryIni);
  {
    RenderContext context(*state_, *target_, *background_, RenderMode::Full, 0);
    RunLine(context, L"memory", L"programused,0,0,,,l,");
    WriteDeviceIni("[memory]\nTotalPhys=33554432\nAvailPhys=33554432\n");
    RunLine(context, L"memory", L"programused,0,20,,,l,");
    RunLine(context, L"calcvar", L"var4,programmemoryusedpercent");
  }
  EXPECT_THAT(Texts(), ElementsAre("24.00", "24.00"));
  EXPECT_EQ(Var(4), 75);

  SampleAndRender("memory,programused,0,0,,,l,\ncalcvar,var4,programmemoryusedpercent\n");
  EXPECT_THAT(Texts(), ElementsAre("0.00"));
  EXPECT_EQ(Var(4), 0);
}

// Two needles from one image: the store's at store used / total × 180 − 90, then program
// memory's at 90 − program used / total × 180.
TEST_F(DeviceTest, MemoryNeedles) {
  WriteDeviceIni(kMemoryIni);  // total 48 MiB: store used 12, program used 24
  SampleAndRender("memory,analog,120,100,needle.bmp\n");
  EXPECT_THAT(ImageAngles(), ElementsAre(-45, 0));
  // Without any figures there is nothing to divide by.
  WriteDeviceIni("[memory]\nTotalPhys=0\nAvailPhys=0\nStoreSize=0\nFreeSize=0\n");
  SampleAndRender("memory,analog,120,100,needle.bmp\nmemory,progusedbar,0,0,100,6,0_0_255\n"
                  "memory,barused,0,20,100,6,0_0_255\n");
  EXPECT_THAT(Ops("image"), IsEmpty());
  EXPECT_THAT(Ops("roundrect"), IsEmpty());
  EXPECT_THAT(Ops("rect"), IsEmpty());
}

// The program bar: min(length, used / total × length), a gradient at the same fraction.
TEST_F(DeviceTest, ProgramMemoryBar) {
  WriteDeviceIni(kMemoryIni);
  SampleAndRender("memory,progusedbar,10,20,100,6,0_0_255\n"
                  "memory,progusedbar,10,40,100,6,gradient_gradient.bmp\n");
  const auto rects = RoundRects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_THAT(rects[0], ElementsAre(10, 20, 85, 26));
  EXPECT_EQ(TraceString(Ops("roundrect")[0], "brush"), "0000ff");
  EXPECT_EQ(TraceString(Ops("roundrect")[1], "brush"), "960069");  // pixel 6 of 10
}

// The split bar: the store from the left end, program memory up to the right end, and a
// one-pixel separator where the store's whole ends (the middle when both wholes are equal).
TEST_F(DeviceTest, SplitBar) {
  struct Case {
    std::array<std::uint64_t, 4> mib;  // program total, program free, store size, store free
    const char* kind;
    std::vector<long long> separator, left, right;
  };
  const Case cases[] = {
      {{32, 8, 32, 16}, "barused", {60, 50, 61, 56}, {10, 50, 35, 56}, {73, 50, 110, 56}},
      {{32, 8, 32, 16}, "barfree", {60, 50, 61, 56}, {10, 50, 35, 56}, {98, 50, 110, 56}},
      {{48, 24, 16, 4}, "barused", {35, 50, 36, 56}, {10, 50, 28, 56}, {73, 50, 110, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::array<std::uint64_t, 4>& mib = c.mib;
    WriteDeviceIni("[memory]\nTotalPhys=" + std::to_string(mib[0] * kMiB) +
                   "\nAvailPhys=" + std::to_string(mib[1] * kMiB) +
                   "\nStoreSize=" + std::to_string(mib[2] * kMiB) +
                   "\nFreeSize=" + std::to_string(mib[3] * kMiB) + "\n");
    SampleAndRender(std::string("offset,5,10\nmemory,") + c.kind + ",5,40,100,6,0_128_0\n");
    std::vector<std::string> shapes;  // separator, left part, right part
    for (const std::string& line : TraceLines()) {
      if (TraceOp(line) == "rect" || TraceOp(line) == "roundrect") shapes.push_back(line);
    }
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(TraceOp(shapes[0]), "rect");
    EXPECT_EQ(TraceRect(shapes[0]), c.separator);
    EXPECT_EQ(TraceString(shapes[0], "pen"), "008000");
    EXPECT_EQ(TraceRect(shapes[1]), c.left);
    EXPECT_EQ(TraceRect(shapes[2]), c.right);
    EXPECT_EQ(TraceString(shapes[2], "brush"), "008000");
  }
}

// With a gradient colour the store's part takes its used share of the store, program memory's
// part its used share of program memory; the separator's pen is the text as a colour (not a
// colour text: magenta).
TEST_F(DeviceTest, SplitBarGradients) {
  WriteDeviceIni("[memory]\nTotalPhys=33554432\nAvailPhys=8388608\nStoreSize=33554432\n"
                 "FreeSize=16777216\n");
  SampleAndRender("memory,barfree,10,50,100,6,gradient_gradient.bmp\n");
  const std::vector<std::string> rects = Ops("roundrect");
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(TraceString(rects[0], "brush"), "64009b");  // 0.5: pixel 4
  EXPECT_EQ(TraceString(rects[1], "brush"), "960069");  // 0.75: pixel 6
  ASSERT_EQ(Ops("rect").size(), 1u);
  EXPECT_EQ(TraceString(Ops("rect")[0], "pen"), "ff00ff");
}

// ---- "storage" ------------------------------------------------------------------------------

class StorageTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // A card device.ini simulates (1 GiB, a quarter free), a real folder, and a card that is
    // not inserted.
    WriteDeviceIni("[storage]\n\\Storage Card=1073741824,268435456\n");
    std::filesystem::create_directories(root_ / "Real Card");
    SetConfig(L"storage", L"card", L"\\Storage Card,My Card");
    SetConfig(L"storage", L"real", L"\\Real Card,Real");
    SetConfig(L"storage", L"gone", L"\\Nowhere,Gone");
  }
};

TEST_F(StorageTest, CardFiguresAsText) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"storage,card,used,0,0,,,l,", "768.00"},
      {"storage,card,usedpercent,0,0,,,l,", "75.00"},
      {"storage,card,free,0,0,,,l,", "256.00"},
      {"storage,card,freepercent,0,0,,,l,", "25.00"},
      {"storage,card,total,0,0,, MB,l,%.0f", "1024 MB"},
      {"storage,card,size,0,0,[,],l,", "[]"},              // not a card kind: no number
      {"storage,gone,free,0,0,[,],l,", "[?]"},             // not inserted
      {"storage,nothing,free,0,0,[,],l,", "[?]"},          // no configuration value
      {"storage,gone,size,0,0,[,],l,", "[?]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SampleAndRender(std::string(c.line) + "\n");
    EXPECT_THAT(Texts(), ElementsAre(c.text));
  }
}

// A real folder's figures come from its file system; each line makes its card's display name
// the name text.
TEST_F(StorageTest, RealFolderAndNameText) {
  SampleAndRender("storage,real,freepercent,0,0,,,l,\ntext,0,10,[name],l\n"
                  "storage,card,free,0,20,,,l,\ntext,0,30,[name],l\n"
                  "storage,nothing,free,0,40,,,l,\ntext,0,50,[name],l\n");
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_NE(texts[0], "?");
  EXPECT_GE(std::stod(texts[0]), 0.0);
  EXPECT_LE(std::stod(texts[0]), 100.0);
  EXPECT_EQ(texts[1], "Real");
  EXPECT_EQ(texts[3], "My Card");
  EXPECT_EQ(texts[5], "");
}

// The needle at used / total × 180 − 90 and the bar at used / total of its length; a card
// without figures draws neither.
TEST_F(StorageTest, CardNeedleAndBar) {
  SampleAndRender("storage,card,analog,120,100,needle.bmp\nstorage,card,bar,10,20,100,6,0_0_255\n"
                  "storage,card,bar,10,40,100,6,gradient_gradient.bmp\n"
                  "storage,gone,analog,120,100,needle.bmp\nstorage,gone,bar,10,60,100,6,0_0_255\n");
  EXPECT_THAT(ImageAngles(), ElementsAre(45));
  const auto rects = RoundRects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_THAT(rects[0], ElementsAre(10, 20, 85, 26));
  EXPECT_EQ(TraceString(Ops("roundrect")[1], "brush"), "960069");
}

// "if storage": a configured card whose path exists, or that device.ini lists.
TEST_F(StorageTest, StorageCondition) {
  EXPECT_TRUE(ConditionHolds("storage,card"));
  EXPECT_TRUE(ConditionHolds("storage,real"));
  EXPECT_FALSE(ConditionHolds("storage,gone"));
  EXPECT_FALSE(ConditionHolds("storage,nothing"));
  SetConfig(L"storage", L"plain", L"\\Real Card");  // no display name
  EXPECT_TRUE(ConditionHolds("storage,plain"));
  SetConfig(L"storage", L"outside", L"\\..\\..,Outside");  // leaves the device root
  EXPECT_FALSE(ConditionHolds("storage,outside"));
}

// ---- "uptime" -------------------------------------------------------------------------------

// The running time of a scope is its offset plus the time since its period began, shown as
// hours and two-digit minutes; a period that never began counts from now.
TEST_F(DeviceTest, UptimeDurationAndResetTime) {
  constexpr std::uint64_t kMinute = 600000000;
  const std::uint64_t now = FileTimeToCount(state_->clock.NowUtc());
  WriteConfigQword(state_->config, L"uptime", L"batteryOffsetUi", 90 * kMinute);
  WriteConfigQword(state_->config, L"uptime", L"oldUiBattery", now - 35 * kMinute);
  WriteConfigQword(state_->config, L"uptime", L"softresetOffsetUi", 61 * kMinute);
  const auto reset = ParseLocalTimestamp("2004-06-20T08:30:00");
  ASSERT_TRUE(reset);
  WriteConfigQword(state_->config, L"uptime", L"batteryTimeUi", FileTimeToCount(*reset));

  // No power sample here: a first sample would fold the periods in.
  WriteSkin("uptime,0,0,battery,duration,up ,,l\n"
            "uptime,0,10,softreset,duration,,,l\n"
            "uptime,0,20,battery,time,yyyy'-'MM'-'dd' ',HH':'mm,since ,,l\n"
            "uptime,0,30,other,duration,,,l\n"
            "uptime,0,40,battery,other,,,l\n");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("up 2:05", "1:01", "since 2004-06-20 08:30"));
}

// ---- "battery" texts, "extbattery" ---------------------------------------------------------

struct BatteryCase {
  const char* name;
  const char* ini;
  std::vector<std::string> texts;
};

// On this kind of machine (no battery, no mains) the texts show the unknown state; with a
// device.ini they show its figures. The fixture's last line, a kind the command does not
// know, draws nothing.
TEST_F(DeviceTest, BatteryTexts) {
  const BatteryCase cases[] = {
      {"no battery", "",
       {"255", "0:00", "0", "--:--", "0.000", "0.00", "0.00", "0.00", "255"}},
      {"42 % discharging",
       "[power]\nACLineStatus=0\nBatteryFlag=0\nBatteryLifePercent=42\nBatteryLifeTime=7500\n"
       "BatteryVoltage=3900\nBatteryAverageCurrent=-250\nBatterymAHourConsumed=-1200\n"
       "BatteryTemperature=305\nReserved2=60\nReserved3=0\n",
       {"42", "1:03", "67", "2:5", "3.900", "-0.25", "-1.20", "305.00", "60"}},
      {"on external power",
       "[power]\nACLineStatus=1\nBatteryFlag=8\nBatteryLifePercent=80\n"
       "BatteryLifeTime=4294967295\n",
       {"80", "0:00", "0", "--:--", "0.000", "0.00", "0.00", "0.00", "255"}},
      {"three hours per point",
       "[power]\nACLineStatus=0\nBatteryLifePercent=100\nBatteryLifeTime=59\n",
       {"100", "300:00", "67", "0:0", "0.000", "0.00", "0.00", "0.00", "255"}},
  };
  for (const BatteryCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDeviceIni(c.ini);
    state_->device.power.drain.secondsPerPercent = std::string(c.name) == "three hours per point"
                                                ? 10800.0 : 90.0;
    state_->device.power.drain.estimateConfidence = 67;
    UseFixture("meters_battery.skn");
    SampleUptimeAndPowerStatus(state_->device, state_->config, state_->clock);
    FullRender();
    EXPECT_THAT(Texts(), ElementsAreArray(c.texts));
  }
}

// The power conditions read the record the last sample left.
TEST_F(DeviceTest, PowerConditions) {
  struct Case {
    const char* power;  // [power] lines
    const char* condition;
    bool holds;
  };
  const Case cases[] = {
      {"BatteryFlag=8", "charging", true},
      {"BatteryFlag=1", "charging", false},
      {"ACLineStatus=1", "externalpower", true},
      {"ACLineStatus=0", "externalpower", false},
      {"", "externalpower", false},  // no mains: unknown, 255
      {"", "batterystatusunknown", true},
      {"BatteryFlag=2", "batterystatusunknown", false},
      {"Reserved3=8", "extbatcharging", true},
      {"Reserved3=8", "extbatstatusunknown", false},
      {"", "extbatstatusunknown", true},
      {"Reserved3=0", "extbatcharging", false},
      {"Reserved3=0", "extbatstatusunknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " with " + c.power);
    WriteDeviceIni(std::string("[power]\n") + c.power + "\n");
    EXPECT_EQ(ConditionHolds(c.condition), c.holds);
  }
}

TEST_F(DeviceTest, PowerOperations) {
  struct Case {
    const char* ini;
    const char* line;
    std::int32_t value;
  };
  const Case cases[] = {
      {"[power]\nBatteryLifePercent=42\n", "calcvar,var2,battery", 42},
      {"", "calcvar,var2,battery", 255},
      {"[power]\nReserved2=60\n", "calcvar,var2,extbattery", 60},
      {"", "calcvar,var2,extbattery", 255},
      {"[memory]\nTotalPhys=3000\nAvailPhys=1000\n", "calcvar,var2,programmemoryusedpercent", 66},
      {"[memory]\nTotalPhys=0\n", "calcvar,var2,programmemoryusedpercent", 0},
      {"[memory]\nTotalPhys=1\nAvailPhys=1000000000000000000\n",  // free far above the total
       "calcvar,var2,programmemoryusedpercent", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteDeviceIni(c.ini);
    SetVar(2, -7);
    SampleAndRender(std::string(c.line) + "\n");
    EXPECT_EQ(Var(2), c.value);
  }
}

// ---- Backlight --------------------------------------------------------------------------------

constexpr const wchar_t* kBacklightKey = L"ControlPanel\\Backlight";

// The folder of the build's ppcutil.so, if it was built.
std::optional<std::filesystem::path> UtilityLibraryFolder() {
  const std::filesystem::path build(BRIGHTLEAF_BINARY_DIR);
  for (const std::filesystem::path& folder : {build / "bin", build}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / "ppcutil.so", error)) return folder;
  }
  return std::nullopt;
}

// A device whose installation folder holds the real ppcutil.so, the library working on this
// device's registry store, and a private runtime folder for the change event.
class BacklightTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    const std::optional<std::filesystem::path> folder = UtilityLibraryFolder();
    if (!folder) GTEST_SKIP() << "ppcutil.so is not built in " << BRIGHTLEAF_BINARY_DIR;
    SetInstallDir(folder->string());
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    Remember("BRIGHTLEAF_DEVICE", root_.string());
    Remember("XDG_RUNTIME_DIR", (root_ / "run").string());
    Expected<NamedEvent> listener = NamedEvent::Open(L"BackLightChangeEvent");
    ASSERT_TRUE(listener) << listener.error();
    listener_.emplace(std::move(*listener));
  }

  void TearDown() override {
    listener_.reset();
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    DeviceTest::TearDown();
  }

  void Remember(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

  void SetInstallDir(const std::string& folder) {
    auto key =
        registry_->CreateKey(Hive::LocalMachine, L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf");
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(registry_->SetValue(*key, L"InstlDir", REG_SZ,
                                    RegistryStringBytes(Utf8ToWide(folder))));
  }

  void SetBacklight(const wchar_t* name, std::optional<std::uint32_t> value) {
    auto key = registry_->CreateKey(Hive::CurrentUser, kBacklightKey);
    ASSERT_TRUE(key) << key.error();
    if (!value) {
      ASSERT_TRUE(registry_->DeleteValue(*key, name));
      return;
    }
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(*value), static_cast<std::uint8_t>(*value >> 8),
        static_cast<std::uint8_t>(*value >> 16), static_cast<std::uint8_t>(*value >> 24)};
    ASSERT_TRUE(registry_->SetValue(*key, name, REG_DWORD, bytes));
  }

  std::optional<std::uint32_t> Backlight(const wchar_t* name) {
    auto key = registry_->OpenKey(Hive::CurrentUser, kBacklightKey);
    if (!key) return std::nullopt;
    auto value = registry_->ReadValue(*key, name);
    if (!value || !*value || (*value)->data.size() != 4) return std::nullopt;
    const std::vector<std::uint8_t>& d = (*value)->data;
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24;
  }

  bool EventWasSet() { return listener_->Wait(0ms) == NamedEvent::WaitResult::Signalled; }

  std::optional<NamedEvent> listener_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

constexpr std::optional<std::uint32_t> kMissing = std::nullopt;

// "calcvar" "brightness": 0 while switched off, else the brightness; -1 when it cannot be read
// or the library is missing.
TEST_F(BacklightTest, BrightnessOperation) {
  struct Case {
    std::optional<std::uint32_t> onOff, brightness;
    std::int32_t level;
  };
  const Case cases[] = {
      {0, 3, 0}, {1, kMissing, -1}, {kMissing, 2, 2}, {1, 4, 4}, {kMissing, kMissing, -1},
  };
  for (const Case& c : cases) {
    SetBacklight(L"OnOff", c.onOff);
    SetBacklight(L"Brightness", c.brightness);
    SetVar(3, 99);
    SampleAndRender("calcvar,var3,brightness\n");
    EXPECT_EQ(Var(3), c.level);
  }
  SetBacklight(L"Brightness", 2);
  SetInstallDir((root_ / "run").string());  // a folder without the library
  SampleAndRender("calcvar,var3,brightness\n");
  EXPECT_EQ(Var(3), -1);
}

// Tap action 40 sets the brightness of its parameter (0 to 4; 0 also switches the backlight
// off) and tells the listeners; a level above 4 writes nothing.
TEST_F(BacklightTest, TapSetsTheBrightness) {
  SampleAndRender("button,0,0,40,20,-1,40,3\nbutton,50,0,40,20,-1,40,5\n"
                  "button,100,0,40,20,-1,40,0\nbutton,150,0,40,20,-1,40,-1\n");
  const ProcessContext processes{};
  struct Case {
    int x;
    std::optional<std::uint32_t> brightness, onOff;
    bool event;
  };
  const Case cases[] = {
      {10, 3, 1, true},
      {60, 3, 1, false},   // 5: refused, nothing changes
      {110, 0, 0, true},
      {160, 0, 0, false},  // -1 reads as a level far above 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    PerformTapActions(*state_, processes, c.x, 10);
    EXPECT_EQ(Backlight(L"Brightness"), c.brightness);
    EXPECT_EQ(Backlight(L"OnOff"), c.onOff);
    EXPECT_EQ(EventWasSet(), c.event);
  }
}

}  // namespace
}  // namespace bl::testing
