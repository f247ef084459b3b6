/*
 * Checks the conversions between calendar fields, FILETIME counts and OLE dates, then the local
 * time zone and a clock that can be pinned. Most tables are run in both directions, so an error in
 * one conversion cannot hide behind the other. Refused input must return false and leave the
 * output as it was, which the tests see by filling the output beforehand. Zone tests change the TZ
 * variable of the whole process, so they share a fixture that puts it back. The clock is tested
 * last, pinned, moved, released and finally read from a second thread.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace bl {
namespace {

// The day of the week is given by hand, as an expected result. Inputs may leave it at 0:
// Make(2004, 6, 21, 12) is a Monday and still converts, since the conversion to a count goes by
// the date alone.
SYSTEMTIME Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int milliseconds = 0, int dayOfWeek = 0) {
  SYSTEMTIME t = MakeSystemTime(year, month, day, hour, minute, second, milliseconds);
  t.wDayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
  return t;
}

// Puts every field into one text, so a single comparison covers them all and a failure prints both
// times in readable form.
std::string Show(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                t.wDayOfWeek);
  return text;
}

// Sets TZ for one test and puts the previous zone back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the text, because the pointer from getenv may no longer be valid after the next
    // setenv.
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was not set is removed again, since an empty TZ is not the same as none.
      unsetenv("TZ");
    }
    tzset();
  }
  // tzset makes the C library read the variable again; without it, conversions could go on using
  // the zone of an earlier case.
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_;
};

TEST(FileTimeRecords, ConvertBothWaysWithDayOfWeek) {
  struct Case {
    std::uint64_t count;
    SYSTEMTIME time;  // the day of the week is what FileTimeToSystemTime must fill in
  };
  // Counts are steps of 100 ns since 1601, 10000000 to the second. For the Unix epoch
  // 116444736000000000 makes 11644473600 seconds, or 134774 days; that is 3 more than a multiple
  // of 7, so Monday moves on to Thursday.
  const Case cases[] = {
      {0, Make(1601, 1, 1, 0, 0, 0, 0, 1)},                           // epoch, a Monday
      {116444736000000000, Make(1970, 1, 1, 0, 0, 0, 0, 4)},          // Unix epoch, Thursday
      {125963012967890000, Make(2000, 2, 29, 12, 34, 56, 789, 2)},    // leap day of 2000
      {94405823990000000, Make(1900, 2, 28, 23, 59, 59, 0, 3)},       // 1900 is not leap:
      {94405824000000000, Make(1900, 3, 1, 0, 0, 0, 0, 4)},           // March follows
      {127795428000000000, Make(2005, 12, 20, 9, 0, 0, 0, 2)},
      {0x7FFFFFFFFFFFFFFF, Make(30828, 9, 14, 2, 48, 5, 477, 4)},     // last valid count
  };
  for (const auto& c : cases) {
    SYSTEMTIME time;
    ASSERT_TRUE(FileTimeToSystemTime(CountToFileTime(c.count), time)) << c.count;
    EXPECT_EQ(Show(time), Show(c.time)) << c.count;
    FILETIME back;
    // The way back accepts years up to 30827 only, so the last case, in 30828, is checked in one
    // direction.
    if (c.time.wYear <= 30827) {
      ASSERT_TRUE(SystemTimeToFileTime(c.time, back)) << Show(c.time);
      EXPECT_EQ(FileTimeToCount(back), c.count) << Show(c.time);
    }
  }
  SYSTEMTIME untouched = Make(2001, 1, 1);
  // This count is one past the last valid one. It is refused and the earlier 2001 date stays in
  // the output.
  EXPECT_FALSE(FileTimeToSystemTime(CountToFileTime(0x8000000000000000), untouched));
  EXPECT_EQ(untouched.wYear, 2001);
}

TEST(FileTimeRecords, RejectsFieldsOutOfRange) {
  // Each entry breaks one rule: a field out of range, a day its month does not have, or a year
  // outside 1601 to 30827. 1900 and 2001 have no 29 February.
  const SYSTEMTIME bad[] = {
      Make(1900, 2, 29),  Make(2001, 2, 29),           Make(2000, 13, 1),
      Make(2000, 0, 1),   Make(2000, 4, 31),           Make(2000, 1, 0),
      Make(2000, 1, 1, 24), Make(2000, 1, 1, 0, 60),   Make(2000, 1, 1, 0, 0, 60),
      Make(2000, 1, 1, 0, 0, 0, 1000), Make(1600, 12, 31, 23, 59, 59), Make(30828, 1, 1),
  };
  for (const auto& t : bad) {
    // 7 is an arbitrary mark; finding it again afterwards shows that a refused conversion wrote
    // nothing.
    FILETIME out = CountToFileTime(7);
    EXPECT_FALSE(SystemTimeToFileTime(t, out)) << Show(t);
    EXPECT_EQ(FileTimeToCount(out), 7u) << Show(t);
  }
  FILETIME out;
  // The accepted neighbours of the refused values: 2000 is a leap year because 400 divides it, and
  // the last millisecond of 30827 is still in range.
  EXPECT_TRUE(SystemTimeToFileTime(Make(2000, 2, 29), out));
  EXPECT_TRUE(SystemTimeToFileTime(Make(30827, 12, 31, 23, 59, 59, 999), out));
}

TEST(OleDates, ConvertBothWays) {
  struct Case {
    double date;
    SYSTEMTIME time;
  };
  // The whole part counts days from 30 December 1899 and the fraction is the time of day, so
  // 38706.375 is 09:00. Below zero the sign belongs to the day only: -1.25 is day -1, 29 December,
  // plus 0.25 of a day, 06:00.
  const Case cases[] = {
      {38706.375, Make(2005, 12, 20, 9, 0, 0, 0, 2)},
      {949998.0, Make(4501, 1, 1, 0, 0, 0, 0, 6)},  // the store's "no date"
      {0.0, Make(1899, 12, 30, 0, 0, 0, 0, 6)},
      {2.5, Make(1900, 1, 1, 12, 0, 0, 0, 1)},
      {60.0, Make(1900, 2, 28, 0, 0, 0, 0, 3)},  // no 29 February 1900 here
      {61.0, Make(1900, 3, 1, 0, 0, 0, 0, 4)},
      {36585.0, Make(2000, 2, 29, 0, 0, 0, 0, 2)},
      {-1.0, Make(1899, 12, 29, 0, 0, 0, 0, 5)},
      {-1.25, Make(1899, 12, 29, 6, 0, 0, 0, 5)},  // fraction counts forward before the epoch
      {-2.75, Make(1899, 12, 28, 18, 0, 0, 0, 4)},
      {-657434.0, Make(100, 1, 1, 0, 0, 0, 0, 5)},
      {2958465.0 + 86399.0 / 86400.0, Make(9999, 12, 31, 23, 59, 59, 0, 5)},
  };
  for (const auto& c : cases) {
    SYSTEMTIME time;
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, time)) << c.date;
    EXPECT_EQ(Show(time), Show(c.time)) << c.date;
    double back = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(c.time, back)) << Show(c.time);
    // Compared with a tolerance because fractions such as 86399/86400 have no exact double. 1e-9
    // of a day is under 0.1 ms, far less than the second that these dates resolve.
    EXPECT_NEAR(back, c.date, 1e-9) << Show(c.time);
  }
}

TEST(OleDates, RoundsToTheSecondAndRejectsTheOutside) {
  struct Case {
    double date;
    SYSTEMTIME time;
  };
  // Converted in one direction only, since several dates lead to the same time: -0.25 and 0.25
  // both mean 06:00 on day 0. In -1.9999999 the fraction rounds up to a full day, which carries
  // day -1 into day 0.
  const Case rounding[] = {
      {38706.375 + 0.4 / 86400.0, Make(2005, 12, 20, 9, 0, 0, 0, 2)},
      {38706.375 + 0.6 / 86400.0, Make(2005, 12, 20, 9, 0, 1, 0, 2)},
      {1.9999999, Make(1900, 1, 1, 0, 0, 0, 0, 1)},     // 23:59:59.99 rounds into the next day
      {-1.9999999, Make(1899, 12, 30, 0, 0, 0, 0, 6)},  // the same before the epoch
      {-0.25, Make(1899, 12, 30, 6, 0, 0, 0, 6)},       // the same instant as 0.25
  };
  for (const auto& c : rounding) {
    SYSTEMTIME time;
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, time)) << c.date;
    EXPECT_EQ(Show(time), Show(c.time)) << c.date;
  }
  // The finite bounds are the days next to the valid range, -657434 to 2958465. The last value
  // lies inside its final day, but rounding to the second would carry it into the year 10000, so
  // it is refused too.
  const double outside[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), -657435.0, 2958466.0,
                            1e300, 2958465.9999999};
  for (const double date : outside) {
    SYSTEMTIME time = Make(2001, 1, 1);
    EXPECT_FALSE(VariantTimeToSystemTime(date, time)) << date;
    EXPECT_EQ(time.wYear, 2001) << date;
  }
  double out = 5.0;
  EXPECT_FALSE(SystemTimeToVariantTime(Make(99, 12, 31), out));
  EXPECT_FALSE(SystemTimeToVariantTime(Make(10000, 1, 1), out));
  EXPECT_FALSE(SystemTimeToVariantTime(Make(2001, 2, 29), out));
  EXPECT_EQ(out, 5.0);
  // Milliseconds are not part of an OLE date, as on the platform.
  ASSERT_TRUE(SystemTimeToVariantTime(Make(2005, 12, 20, 9, 0, 0, 999), out));
  // An exact comparison works because 0.375 has an exact double. The 999 ms are dropped, not
  // rounded up to 09:00:01.
  EXPECT_EQ(out, 38706.375);
}

// Universal 2004-06-21 12:00 and 2004-01-15 12:00 seen from two zones, by name and by rule.
TEST_F(ZoneTest, LocalTimePinnedInBerlinAndNewYork) {
  struct Case {
    const char* zone;
    SYSTEMTIME universal;
    SYSTEMTIME local;
  };
  const Case cases[] = {
      {"Europe/Berlin", Make(2004, 6, 21, 12), Make(2004, 6, 21, 14, 0, 0, 0, 1)},
      {"Europe/Berlin", Make(2004, 1, 15, 12), Make(2004, 1, 15, 13, 0, 0, 0, 4)},
      {"America/New_York", Make(2004, 6, 21, 12), Make(2004, 6, 21, 8, 0, 0, 0, 1)},
      {"America/New_York", Make(2004, 1, 15, 3, 30), Make(2004, 1, 14, 22, 30, 0, 0, 3)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Make(2004, 6, 21, 12), Make(2004, 6, 21, 14, 0, 0, 0, 1)},
      {"EST5EDT,M4.1.0,M10.5.0", Make(2004, 1, 15, 12), Make(2004, 1, 15, 7, 0, 0, 0, 4)},
      {"UTC0", Make(2004, 6, 21, 12, 0, 0, 250), Make(2004, 6, 21, 12, 0, 0, 250, 1)},
  };
  for (const auto& c : cases) {
    // Zone names need tzdata; the rule strings beside them do not.
    const bool named = std::string(c.zone).find(',') == std::string::npos && c.zone[0] != 'U';
    // For a zone name it cannot find, the C library may quietly use UTC. A missing file is
    // therefore reported as such, and the remaining zones are still checked.
    if (named && !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / c.zone)) {
      ADD_FAILURE() << "tzdata is not installed: " << c.zone;
      continue;
    }
    UseZone(c.zone);
    FILETIME universal;
    FILETIME local;
    FILETIME back;
    SYSTEMTIME fields;
    ASSERT_TRUE(SystemTimeToFileTime(c.universal, universal));
    ASSERT_TRUE(FileTimeToLocalFileTime(universal, local)) << c.zone;
    ASSERT_TRUE(FileTimeToSystemTime(local, fields));
    EXPECT_EQ(Show(fields), Show(c.local)) << c.zone;
    // The way back has one answer here because no case lies near a clock change, where a local
    // hour can occur twice or not at all.
    ASSERT_TRUE(LocalFileTimeToFileTime(local, back)) << c.zone;
    EXPECT_EQ(FileTimeToCount(back), FileTimeToCount(universal)) << c.zone;
  }
}

TEST_F(ZoneTest, ParsesLocalTimestamps) {
  // One hour ahead of UTC in winter and two in summer: 14:00 on 21 June is 12:00 UTC, and 00:30:15
  // on 15 January is 23:30:15 UTC on the day before.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const char* text;
    // Empty for a text that must be refused.
    std::optional<SYSTEMTIME> universal;
  };
  // The accepted form is exact: two digits per field, a "T" between date and time, and nothing
  // after the seconds. A date that does not exist or lies before 1601 is refused even in the right
  // form.
  const Case cases[] = {
      {"2004-06-21T14:00:00", Make(2004, 6, 21, 12)},
      {"2004-01-15T00:30:15", Make(2004, 1, 14, 23, 30, 15)},
      {"2000-02-29T23:59:59", Make(2000, 2, 29, 22, 59, 59)},
      {"2004-02-30T00:00:00", std::nullopt},
      {"2004-06-21T24:00:00", std::nullopt},
      {"2004-06-21 14:00:00", std::nullopt},
      {"2004-6-21T14:00:00", std::nullopt},
      {"2004-06-21T14:00:00Z", std::nullopt},
      {"2004-06-21T14:0a:00", std::nullopt},
      {"1600-12-31T23:59:59", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseLocalTimestamp(c.text);
    // After this line parsed and expected either both hold a time or both hold none, so the
    // dereferences below need only one check.
    ASSERT_EQ(parsed.has_value(), c.universal.has_value()) << c.text;
    if (!parsed) continue;
    FILETIME expected;
    ASSERT_TRUE(SystemTimeToFileTime(*c.universal, expected));
    EXPECT_EQ(FileTimeToCount(*parsed), FileTimeToCount(expected)) << c.text;
  }
}

TEST_F(ZoneTest, FixedClockAdvancesAndReleases) {
  UseZone("EST5EDT,M4.1.0,M10.5.0");
  Clock clock;
  EXPECT_FALSE(clock.IsFixed());
  const auto fixed = ParseLocalTimestamp("2004-06-21T14:00:00");
  ASSERT_TRUE(fixed);
  clock.Fix(*fixed);
  EXPECT_TRUE(clock.IsFixed());
  // The pinned instant is stored as universal time. Under this rule June is four hours behind UTC,
  // so 14:00 local is 18:00 UTC.
  EXPECT_EQ(Show(clock.NowLocal()), Show(Make(2004, 6, 21, 14, 0, 0, 0, 1)));
  EXPECT_EQ(Show(clock.NowUtcSystemTime()), Show(Make(2004, 6, 21, 18, 0, 0, 0, 1)));

  // Takes milliseconds. 18:00 UTC plus 6 hours and 1.5 seconds is 00:00:01.500 UTC on 22 June,
  // while the local date is still the 21st at 20:00:01.500.
  clock.Advance(6 * 3600 * 1000 + 1500);  // past local midnight
  EXPECT_EQ(Show(clock.NowLocal()), Show(Make(2004, 6, 21, 20, 0, 1, 500, 1)));
  // A negative step moves the pinned clock back, here to exactly midnight UTC.
  clock.Advance(-1500);
  FILETIME expected;
  ASSERT_TRUE(SystemTimeToFileTime(Make(2004, 6, 22, 0), expected));
  EXPECT_EQ(FileTimeToCount(clock.NowUtc()), FileTimeToCount(expected));
  FILETIME local = clock.NowLocalFileTime();
  ASSERT_TRUE(SystemTimeToFileTime(Make(2004, 6, 21, 20), expected));
  EXPECT_EQ(FileTimeToCount(local), FileTimeToCount(expected));

  // A pinned clock never leaves the FILETIME range.
  clock.Fix(CountToFileTime(10));
  // One millisecond is 10000 counts, more than the 10 left, so the clock stops at 0 instead of
  // wrapping round to a huge unsigned count.
  clock.Advance(-1);
  EXPECT_EQ(FileTimeToCount(clock.NowUtc()), 0u);

  clock.Release();
  EXPECT_FALSE(clock.IsFixed());
  const FILETIME before = clock.NowUtc();
  // Had the day been added, the comparison with the system clock below would be out by 86400
  // seconds.
  clock.Advance(24 * 3600 * 1000);  // ignored by the real clock
  const auto systemNow = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Subtracts the count of the Unix epoch and divides by 10000000 to get Unix seconds.
  const auto clockNow =
      static_cast<std::int64_t>((FileTimeToCount(clock.NowUtc()) - 116444736000000000) / 10000000);
  EXPECT_LE(FileTimeToCount(before), FileTimeToCount(clock.NowUtc()));
  // The two clocks are read one after the other, so a few seconds of delay on a busy machine are
  // allowed.
  EXPECT_NEAR(static_cast<double>(clockNow), static_cast<double>(systemNow), 5.0);
}

// The render thread reads the clock while the window thread moves it on.
TEST(FixedClock, AdvancesWhileAnotherThreadReads) {
  Clock clock;
  clock.Fix(CountToFileTime(116444736000000000));
  std::thread reader([&clock] {
    std::uint64_t last = 0;
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t now = FileTimeToCount(clock.NowUtc());
      // Equal values are fine, as the reader may look several times between two steps; a smaller
      // one would mean a torn or reordered read.
      EXPECT_GE(now, last);
      last = now;
    }
  });
  for (int i = 0; i < 20000; ++i) clock.Advance(1);
  // The join comes before the last check and before clock goes out of scope, since the reader uses
  // it by reference.
  reader.join();
  // 20000 steps of 1 ms at 10000 counts each make 20 seconds exactly, so a single lost step would
  // show.
  EXPECT_EQ(FileTimeToCount(clock.NowUtc()), 116444736000000000u + 20000u * 10000u);
}

}  // namespace
}  // namespace bl
