#include "platform/timezones.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/calendar_dates.h"
#include "platform/files.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {

// A yearly rule: month, day of the week, week (5 = last), hour, minute.
SYSTEMTIME Rule(int month, int dayOfWeek, int week, int hour, int minute = 0) {
  SYSTEMTIME rule;
  rule.wMonth = static_cast<std::uint16_t>(month);
  rule.wDayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
  rule.wDay = static_cast<std::uint16_t>(week);
  rule.wHour = static_cast<std::uint16_t>(hour);
  rule.wMinute = static_cast<std::uint16_t>(minute);
  return rule;
}

void ExpectRule(const SYSTEMTIME& actual, const SYSTEMTIME& expected, const std::string& what) {
  EXPECT_EQ(actual.wYear, 0) << what;
  EXPECT_EQ(actual.wMonth, expected.wMonth) << what;
  EXPECT_EQ(actual.wDayOfWeek, expected.wDayOfWeek) << what;
  EXPECT_EQ(actual.wDay, expected.wDay) << what;
  EXPECT_EQ(actual.wHour, expected.wHour) << what;
  EXPECT_EQ(actual.wMinute, expected.wMinute) << what;
  EXPECT_EQ(actual.wSecond, 0) << what;
}

SYSTEMTIME Date(int year, int month, int day, int hour) {
  SYSTEMTIME date;
  date.wYear = static_cast<std::uint16_t>(year);
  date.wMonth = static_cast<std::uint16_t>(month);
  date.wDay = static_cast<std::uint16_t>(day);
  date.wHour = static_cast<std::uint16_t>(hour);
  return date;
}

std::uint64_t Count(const SYSTEMTIME& date) {
  FILETIME time;
  EXPECT_TRUE(SystemTimeToFileTime(date, time));
  return FileTimeToCount(time);
}

constexpr SYSTEMTIME kNoRule{};

struct ZoneCase {
  const char* zone;
  int year;
  std::int32_t bias;
  std::int32_t daylightBias;
  SYSTEMTIME daylightDate;  // month 0: no daylight time
  SYSTEMTIME standardDate;
};

// Zones on both hemispheres, years inside the files' transitions and after them (the TZ
// footer), rules that changed over the years, a negative saving and zones without daylight.
const ZoneCase kZoneCases[] = {
    {"Europe/Berlin", 2004, -60, -60, Rule(3, 0, 5, 2), Rule(10, 0, 5, 3)},
    {"Europe/Berlin", 2024, -60, -60, Rule(3, 0, 5, 2), Rule(10, 0, 5, 3)},
    {"Europe/Berlin", 2050, -60, -60, Rule(3, 0, 5, 2), Rule(10, 0, 5, 3)},
    // The United States moved their change dates in 2007.
    {"America/New_York", 2005, 300, -60, Rule(4, 0, 1, 2), Rule(10, 0, 5, 2)},
    {"America/New_York", 2024, 300, -60, Rule(3, 0, 2, 2), Rule(11, 0, 1, 2)},
    {"America/St_Johns", 2024, 210, -60, Rule(3, 0, 2, 2), Rule(11, 0, 1, 2)},
    // Daylight time across the year end: the standard month comes first.
    {"Australia/Sydney", 2024, -600, -60, Rule(10, 0, 1, 2), Rule(4, 0, 1, 3)},
    {"Pacific/Auckland", 2050, -720, -60, Rule(9, 0, 5, 2), Rule(4, 0, 1, 3)},
    // tzdata files Irish winter time as a negative saving; the record has summer as daylight.
    {"Europe/Dublin", 2024, 0, -60, Rule(3, 0, 5, 1), Rule(10, 0, 5, 2)},
    {"Europe/Dublin", 2050, 0, -60, Rule(3, 0, 5, 1), Rule(10, 0, 5, 2)},
    // "M9.1.6/24" (first Saturday, 24:00) is the Sunday after it at 0:00 in 2050.
    {"America/Santiago", 2050, 240, -60, Rule(9, 0, 1, 0), Rule(4, 0, 1, 0)},
    {"Asia/Kolkata", 2024, -330, 0, kNoRule, kNoRule},
    {"Europe/Moscow", 2024, -180, 0, kNoRule, kNoRule},
    {"America/Phoenix", 2024, 420, 0, kNoRule, kNoRule},
    {"Etc/GMT+12", 2024, 720, 0, kNoRule, kNoRule},
};

TEST(TimeZones, RecordsOfZonesAndYears) {
  for (const ZoneCase& c : kZoneCases) {
    const std::string what = std::string(c.zone) + " " + std::to_string(c.year);
    Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationForName(c.zone, c.year);
    ASSERT_TRUE(record) << what << ": " << record.error();
    EXPECT_EQ(record->Bias, c.bias) << what;
    EXPECT_EQ(record->StandardBias, 0) << what;
    EXPECT_EQ(record->DaylightBias, c.daylightBias) << what;
    ExpectRule(record->DaylightDate, c.daylightDate, what + " daylight");
    ExpectRule(record->StandardDate, c.standardDate, what + " standard");
  }
}

TEST(TimeZones, IndexOfBerlinGivesTheLastSundaysOfMarchAndOctober) {
  const TimeZoneEntry* entry = FindTimeZoneEntry(110);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->ianaName, "Europe/Berlin");

  Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationFromIndex(110, 2024);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->Bias, -60);
  EXPECT_EQ(record->DaylightBias, -60);
  EXPECT_EQ(TextOf(record->StandardName), L"CET");
  EXPECT_EQ(TextOf(record->DaylightName), L"CEST");
  // The rules land on the days the clocks changed, in the local time before each change.
  EXPECT_EQ(FileTimeToCount(TransitionDate(2024, record->DaylightDate)),
            Count(Date(2024, 3, 31, 2)));
  EXPECT_EQ(FileTimeToCount(TransitionDate(2024, record->StandardDate)),
            Count(Date(2024, 10, 27, 3)));
  EXPECT_EQ(FileTimeToCount(TransitionDate(2025, record->DaylightDate)),
            Count(Date(2025, 3, 30, 2)));
}

TEST(TimeZones, IndexOfAZoneWithoutDaylightTime) {
  Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationFromIndex(235, 2024);  // Tokyo
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->Bias, -540);
  EXPECT_EQ(record->DaylightBias, 0);
  EXPECT_EQ(record->StandardDate.wMonth, 0);
  EXPECT_EQ(record->DaylightDate.wMonth, 0);
  EXPECT_EQ(TextOf(record->StandardName), L"JST");
}

TEST(TimeZones, UnknownIndexesAreReported) {
  for (int index : {-1, 7, 111, 301, 100000}) {
    EXPECT_EQ(FindTimeZoneEntry(index), nullptr) << index;
    Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationFromIndex(index, 2024);
    ASSERT_FALSE(record) << index;
    EXPECT_EQ(record.error(), "unknown time zone index " + std::to_string(index));
  }
}

TEST(TimeZones, EveryTableZoneHasARecord) {
  int previous = -1;
  for (const TimeZoneEntry& entry : TimeZoneTable()) {
    EXPECT_GT(entry.index, previous) << "table not ordered at " << entry.index;
    previous = entry.index;
    Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationFromIndex(entry.index, 2024);
    ASSERT_TRUE(record) << entry.ianaName << ": " << record.error();
    EXPECT_LE(record->Bias, 12 * 60) << entry.ianaName;
    EXPECT_GE(record->Bias, -14 * 60) << entry.ianaName;
    EXPECT_EQ(record->StandardDate.wMonth == 0, record->DaylightDate.wMonth == 0) << entry.ianaName;
  }
}

TEST(TimeZones, NamesThatLeaveTheTimeZoneFilesAreRefused) {
  for (const char* name :
       {"", "/etc/localtime", "../../etc/passwd", "Europe/../../etc/passwd", "Europe//Berlin",
        "Europe/Berlin/", "./Europe/Berlin", "Europe/Berlin\n", "Europe\\Berlin"}) {
    Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationForName(name, 2024);
    ASSERT_FALSE(record) << name;
    EXPECT_NE(record.error().find("not a time zone name"), std::string::npos) << record.error();
  }
  EXPECT_FALSE(TimeZoneInformationForName("Europe/Nowhere", 2024));
  EXPECT_FALSE(TimeZoneInformationForName("Europe/Berlin", 1600));
}

// A zoneinfo folder of the test's own, removed afterwards.
class TimeZoneFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  testing::TempDevice device_{"zones"};
  const std::filesystem::path folder_ = device_.Root();
};

void PutBigEndian(std::string& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A version 1 TZif file: two types (standard +1 h "XST", daylight +2 h "XDT") and the given
// transitions, alternating into daylight and back.
std::string VersionOneFile(const std::vector<std::int64_t>& moments) {
  std::string out = "TZif";
  out.push_back('\0');
  out.append(15, '\0');
  const std::string abbreviations("XST\0XDT\0", 8);
  for (std::uint64_t count : {0ULL, 0ULL, 0ULL, static_cast<unsigned long long>(moments.size()),
                              2ULL, static_cast<unsigned long long>(abbreviations.size())}) {
    PutBigEndian(out, count, 4);
  }
  for (std::int64_t moment : moments) PutBigEndian(out, static_cast<std::uint32_t>(moment), 4);
  for (std::size_t i = 0; i < moments.size(); ++i)
    out.push_back(static_cast<char>(i % 2 == 0 ? 1 : 0));
  PutBigEndian(out, 3600, 4);
  out.push_back('\0');
  out.push_back('\0');
  PutBigEndian(out, 7200, 4);
  out.push_back('\1');
  out.push_back('\4');
  return out + abbreviations;
}

TEST_F(TimeZoneFiles, VersionOneFilesAreRead) {
  // Up at 2021-04-04 01:00 UTC (02:00 standard time), down at 2021-09-12 00:00 UTC (02:00
  // daylight time); both Sundays.
  Write("Test_Zone", VersionOneFile({1617498000, 1631404800}));
  Expected<TIME_ZONE_INFORMATION> record = TimeZoneInformationForName("Test_Zone", 2021, folder_);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->Bias, -60);
  EXPECT_EQ(record->DaylightBias, -60);
  ExpectRule(record->DaylightDate, Rule(4, 0, 1, 2), "daylight");  // in standard time, 02:00
  ExpectRule(record->StandardDate, Rule(9, 0, 2, 2), "standard");
  EXPECT_EQ(TextOf(record->DaylightName), L"XDT");

  // After the last transition a version 1 file has no rule: daylight time stays off.
  Expected<TIME_ZONE_INFORMATION> later = TimeZoneInformationForName("Test_Zone", 2030, folder_);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->Bias, -60);
  EXPECT_EQ(later->DaylightDate.wMonth, 0);
}

TEST_F(TimeZoneFiles, DamagedFilesFailWithoutReadingPastTheirEnd) {
  Expected<std::string> berlin = ReadFileContents(DefaultZoneInfoFolder() / "Europe/Berlin");
  ASSERT_TRUE(berlin) << berlin.error();
  const std::string& bytes = *berlin;
  // Every cut short of the whole file loses the footer or more.
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{44}, std::size_t{60},
                             bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
    Write("Cut", bytes.substr(0, length));
    EXPECT_FALSE(TimeZoneInformationForName("Cut", 2024, folder_)) << length;
  }
  Write("Garbage", std::string(100, 'x'));
  EXPECT_FALSE(TimeZoneInformationForName("Garbage", 2024, folder_));

  // A type index beyond the types, and an abbreviation index beyond the characters.
  std::string badIndex = VersionOneFile({1617498000});
  badIndex[44 + 4] = 9;
  Write("BadIndex", badIndex);
  EXPECT_FALSE(TimeZoneInformationForName("BadIndex", 2021, folder_));
  std::string badName = VersionOneFile({1617498000});
  badName[44 + 4 + 1 + 5] = 100;
  Write("BadName", badName);
  EXPECT_FALSE(TimeZoneInformationForName("BadName", 2021, folder_));

  Write("Whole", bytes);
  EXPECT_TRUE(TimeZoneInformationForName("Whole", 2024, folder_));
}

}  // namespace
}  // namespace bl
