#include "platform/device_ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <thread>

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

std::wstring ValueOf(const DeviceIni& ini, std::wstring_view section, std::wstring_view key) {
  const DeviceIniSection* found = FindIniSection(ini, section);
  if (found == nullptr) return L"<no section>";
  const std::wstring* value = FindIniValue(*found, key);
  return value == nullptr ? L"<no key>" : *value;
}

TEST(DeviceIniTest, ReadsSectionsKeysAndValues) {
  const DeviceIni ini = ParseDeviceIni(
      "\xEF\xBB\xBF"
      "orphan = before any header\r\n"
      "; a comment\n"
      "# another = not a key\n"
      "[power]\r\n"
      "  BatteryLifePercent =  80  \r\n"
      "ACLineStatus=1\n"
      "just text without an equals sign\n"
      "=no key\n"
      "BatteryLifePercent=12\n"
      "[ storage ]\n"
      "\\Storage Card=1000,250\n"
      "\\SD=a=b\n"
      "[memory]\n"
      "[power]\n"
      "BatteryTemperature=-15\n"
      "[broken\n"
      "Caf\xE9=latin-1 line\n"  // not UTF-8: read as Windows-1252, still in [power]
      "last=no line end");
  struct Case {
    std::wstring section, key, value;
  };
  const Case cases[] = {
      {L"", L"orphan", L"before any header"},
      {L"power", L"BatteryLifePercent", L"80"},  // blanks trimmed; the first of a repeat wins
      {L"POWER", L"aclinestatus", L"1"},         // names ignore ASCII case
      {L"power", L"BatteryTemperature", L"-15"}, // a repeated header continues the section
      {L"power", L"Caf\u00E9", L"latin-1 line"},
      {L"power", L"last", L"no line end"},
      {L"power", L"# another", L"<no key>"},
      {L"power", L"", L"<no key>"},
      {L"storage", L"\\Storage Card", L"1000,250"},
      {L"storage", L"\\sd", L"a=b"},             // the key ends at the first "="
      {L"memory", L"TotalPhys", L"<no key>"},
      {L"broken", L"Caf\u00E9", L"<no section>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section.begin(), c.section.end()) + "/" +
                 std::string(c.key.begin(), c.key.end()));
    EXPECT_EQ(ValueOf(ini, c.section, c.key), c.value);
  }
  // Each name once, in the order first seen; entries in file order.
  ASSERT_EQ(ini.sections.size(), 4u);
  EXPECT_EQ(ini.sections[0].name, L"");
  EXPECT_EQ(ini.sections[1].name, L"power");
  EXPECT_EQ(ini.sections[2].name, L"storage");
  EXPECT_EQ(ini.sections[3].name, L"memory");
  ASSERT_EQ(ini.sections[1].entries.size(), 6u);
  EXPECT_EQ(ini.sections[1].entries[2].value, L"12");
  EXPECT_TRUE(ini.sections[3].entries.empty());
}

class DeviceIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
  }
  // What the cache answers for the memory size; "<fails>" for a read that fails.
  std::wstring TotalPhysOf(DeviceIniCache& cache) {
    Expected<std::shared_ptr<const DeviceIni>> ini = cache.Read(root_);
    if (!ini) return L"<fails>";
    return ValueOf(**ini, L"memory", L"TotalPhys");
  }

  TempDevice device_{"deviceini"};
  const fs::path root_ = device_.Root();
};

TEST_F(DeviceIniFileTest, MissingFileIsEmptyAndUnreadableOneFails) {
  Expected<DeviceIni> missing = ReadDeviceIni(root_);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->sections.empty());

  std::ofstream(root_ / "device.ini") << "[memory]\nTotalPhys=33554432\n";
  Expected<DeviceIni> read = ReadDeviceIni(root_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(ValueOf(*read, L"memory", L"TotalPhys"), L"33554432");

  fs::remove(root_ / "device.ini");
  fs::create_directory(root_ / "device.ini");
  Expected<DeviceIni> directory = ReadDeviceIni(root_);
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().find("device.ini"), std::string::npos) << directory.error();
}

// The cache answers as ReadDeviceIni does after every kind of change: a file that appears, an
// edit that keeps size and times (the status-change time still moves), a file replaced by
// another of the same size and modification time, a folder in its place, and removal.
TEST_F(DeviceIniFileTest, CacheSeesEveryChangeAtTheNextRead) {
  DeviceIniCache cache;
  const fs::path file = root_ / "device.ini";
  const auto value = [&] { return TotalPhysOf(cache); };
  EXPECT_EQ(value(), L"<no section>");
  std::ofstream(file) << "[memory]\nTotalPhys=11111111\n";
  EXPECT_EQ(value(), L"11111111");
  EXPECT_EQ(value(), L"11111111");

  // Same size, modification time set back to what it was.
  const fs::file_time_type stamp = fs::last_write_time(file);
  std::ofstream(file) << "[memory]\nTotalPhys=22222222\n";
  fs::last_write_time(file, stamp);
  EXPECT_EQ(value(), L"22222222");

  // Another file of the same size and times put in its place.
  const fs::path other = root_ / "other.ini";
  std::ofstream(other) << "[memory]\nTotalPhys=33333333\n";
  fs::last_write_time(other, fs::last_write_time(file));
  fs::rename(other, file);
  EXPECT_EQ(value(), L"33333333");

  fs::remove(file);
  EXPECT_EQ(value(), L"<no section>");
  fs::create_directory(file);
  EXPECT_EQ(value(), L"<fails>");
  fs::remove(file);
  std::ofstream(file) << "[memory]\nTotalPhys=44444444\n";
  EXPECT_EQ(value(), L"44444444");
}

// While a thread holds the cache, its reads answer what its first read found; an edit shows
// once the hold ends. Another thread's reads meanwhile see the file as it is, a failure is
// never held, and holds nest.
TEST_F(DeviceIniFileTest, AHoldLooksAtTheFileOnceForItsThread) {
  DeviceIniCache cache;
  const fs::path file = root_ / "device.ini";
  const auto value = [&] { return TotalPhysOf(cache); };
  {
    const DeviceIniHold hold(cache);
    EXPECT_EQ(value(), L"<no section>");
    std::ofstream(file) << "[memory]\nTotalPhys=11111111\n";
    EXPECT_EQ(value(), L"<no section>");
    std::wstring elsewhere;
    std::thread([&] { elsewhere = value(); }).join();
    EXPECT_EQ(elsewhere, L"11111111");
    {
      const DeviceIniHold inner(cache);
      EXPECT_EQ(value(), L"<no section>");
    }
    EXPECT_EQ(value(), L"<no section>");
  }
  EXPECT_EQ(value(), L"11111111");

  fs::remove(file);
  fs::create_directory(file);
  {
    const DeviceIniHold hold(cache);
    EXPECT_EQ(value(), L"<fails>");
    fs::remove(file);
    std::ofstream(file) << "[memory]\nTotalPhys=22222222\n";
    EXPECT_EQ(value(), L"22222222");
  }
}

}  // namespace
}  // namespace bl
