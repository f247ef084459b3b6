// ZoneRules against libical's own conversion of its tzdata zones: the appointment store uses
// ZoneRules in libical's place, so both must give the same instants, daylight flags included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/libical_functions.h"
#include "platform/time.h"
#include "platform/timezones.h"

namespace bl {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr const char* kZoneInfo = "/usr/share/zoneinfo";
// The store reads times from 1800 to 2199.
const std::int64_t kFirst = DaysFromCivil(1800, 1, 1) * kDay;
const std::int64_t kLast = DaysFromCivil(2200, 1, 1) * kDay - 1;

icaltimetype WallTime(const LibicalFunctions& ical, std::int64_t seconds) {
  const std::int64_t days = FloorDiv(seconds, kDay);
  const std::int64_t second = seconds - days * kDay;
  const CivilDate date = CivilFromDays(days);
  icaltimetype t = ical.icaltime_null_time();
  t.year = static_cast<int>(date.year);
  t.month = static_cast<int>(date.month);
  t.day = static_cast<int>(date.day);
  t.hour = static_cast<int>(second / 3600);
  t.minute = static_cast<int>(second / 60 % 60);
  t.second = static_cast<int>(second % 60);
  return t;
}

std::int64_t WallSeconds(const icaltimetype& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * kDay +
         t.hour * 3600 + t.minute * 60 + t.second;
}

std::string Shown(std::int64_t seconds) {
  // Only the fields are written; no libical call is needed.
  const icaltimetype t = WallTime(LibicalFunctions{.icaltime_null_time = [] { return icaltimetype{}; }}, seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The moments a zone is checked at: every change and the minutes around it, and a moment
// every 9 days and 7 hours in between, from 1800 to 2199.
std::vector<std::int64_t> MomentsOf(const ZoneRules& rules) {
  std::vector<std::int64_t> moments;
  for (std::int64_t s = kFirst; s < kLast; s += 9 * kDay + 7 * 3600) moments.push_back(s);
  for (const ZoneChange& change : rules.Changes()) {
    if (change.moment < kFirst || change.moment > kLast) continue;
    for (const std::int64_t step : {-7200, -3600, -1800, -60, -1, 0, 1, 60, 1800, 3600, 7200}) {
      moments.push_back(change.moment + step);
    }
  }
  return moments;
}

// The wall times a zone is checked at: around every change, each minute from two hours before
// its earlier wall time to two hours after its later one (every gap and overlap minute, and
// their edges to the second), and a wall time every 9 days and 7 hours.
std::vector<std::int64_t> WallTimesOf(const ZoneRules& rules) {
  std::vector<std::int64_t> walls;
  for (std::int64_t s = kFirst; s < kLast; s += 9 * kDay + 7 * 3600) walls.push_back(s);
  for (const ZoneChange& change : rules.Changes()) {
    const std::int64_t low = change.moment + std::min(change.before.offset, change.after.offset);
    const std::int64_t high = change.moment + std::max(change.before.offset, change.after.offset);
    if (low < kFirst || high > kLast) continue;
    for (std::int64_t s = low - 7200; s <= high + 7200; s += 60) walls.push_back(s);
    for (const std::int64_t edge : {low - 1, low + 1, high - 1, high + 1}) walls.push_back(edge);
  }
  return walls;
}

struct YearSpan {
  int first;
  int last;
};

struct ZoneCase {
  const char* name;
  // Years in which libical's own zone departs from tzdata (its translation of the TZif file
  // into a VTIMEZONE loses changes there; tzdata's offsets are checked in
  // ZoneRules.KeepsTzdataWhereLibicalLosesChanges): not compared.
  std::vector<YearSpan> libicalFaults;
};

// Zones of every kind: the two of the demo, a 30-minute daylight shift, a "daylight" time in
// winter with a negative saving, no daylight time since 1945, and zones whose standard time and
// rules changed (Moscow's permanent summer time of 2011 to 2014, Sao Paulo's end of daylight
// time in 2019).
const ZoneCase kZones[] = {
    {"Europe/Berlin", {}},
    {"America/New_York", {}},
    {"Australia/Lord_Howe", {{2038, 2199}}},
    {"Europe/Dublin", {{1930, 1931}, {1951, 1953}, {1962, 1965}, {1977, 1978}}},
    {"Asia/Kolkata", {}},
    {"Europe/Moscow", {{1982, 1983}}},
    {"America/Sao_Paulo", {{2014, 2014}}},
};

int YearOf(std::int64_t seconds) {
  return static_cast<int>(CivilFromDays(FloorDiv(seconds, kDay)).year);
}

class ZoneRulesAgainstLibical : public ::testing::TestWithParam<ZoneCase> {
 protected:
  void SetUp() override {
    std::string failure;
    hold_ = LibicalHold::Acquire(&failure);
    ASSERT_TRUE(hold_) << failure;
    ical_ = &hold_.Functions();
    zone_ = ical_->icaltimezone_get_builtin_timezone(GetParam().name);
    ASSERT_NE(zone_, nullptr);
    Expected<ZoneRules> rules = LoadZoneRules(GetParam().name, kZoneInfo);
    ASSERT_TRUE(rules) << rules.error();
    rules_ = std::move(*rules);
    ASSERT_FALSE(rules_.Changes().empty());
  }

  // A moment (universal or wall) near a year libical gets wrong is not compared.
  bool Compared(std::int64_t seconds) const {
    for (const YearSpan& span : GetParam().libicalFaults) {
      if (YearOf(seconds + kDay) >= span.first && YearOf(seconds - kDay) <= span.last) return false;
    }
    return true;
  }

  LibicalHold hold_;
  const LibicalFunctions* ical_ = nullptr;
  icaltimezone* zone_ = nullptr;
  ZoneRules rules_;
};

TEST_P(ZoneRulesAgainstLibical, UniversalToLocalGivesLibicalsWallTimeAndDaylightFlag) {
  int mismatches = 0;
  for (const std::int64_t moment : MomentsOf(rules_)) {
    if (!Compared(moment)) continue;
    const icaltimetype expected = ical_->icaltime_from_timet_with_zone(moment, 0, zone_);
    ZoneTime actual = rules_.AtUniversal(moment);
    // As the store marks them (libical's flag): times before the first change are daylight time.
    if (moment < rules_.Changes().front().moment) actual.isDaylight = true;
    const bool same = WallSeconds(expected) - moment == actual.offset &&
                      (expected.is_daylight == 1) == actual.isDaylight;
    if (!same && (++mismatches <= 5)) {
      ADD_FAILURE() << GetParam().name << " at " << Shown(moment) << "Z: libical "
                    << WallSeconds(expected) - moment << (expected.is_daylight ? " daylight" : "")
                    << ", ours " << actual.offset << (actual.isDaylight ? " daylight" : "");
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(ZoneRulesAgainstLibical, LocalToUniversalGivesLibicalsInstantInGapsAndOverlaps) {
  int mismatches = 0;
  for (const std::int64_t wall : WallTimesOf(rules_)) {
    if (!Compared(wall)) continue;
    for (const int daylight : {0, 1}) {
      icaltimetype t = WallTime(*ical_, wall);
      t.is_daylight = daylight;
      t.zone = zone_;
      const std::int64_t expected = ical_->icaltime_as_timet_with_zone(t, zone_);
      const std::int64_t actual = wall - rules_.AtLocal(wall, daylight == 1).offset;
      if (expected != actual && (++mismatches <= 5)) {
        ADD_FAILURE() << GetParam().name << " at " << Shown(wall) << (daylight ? " (daylight)" : "")
                      << ": libical " << Shown(expected) << "Z, ours " << Shown(actual) << "Z";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Where libical's zone lost a change, tzdata's offsets hold (as zoneinfo gives them).
TEST(ZoneRules, KeepsTzdataWhereLibicalLosesChanges) {
  struct Case {
    const char* zone;
    int year, month, day, hour, minute;  // universal time
    std::int32_t offset;                 // tzdata's; libical's differs
  };
  const Case cases[] = {
      {"America/Sao_Paulo", 2014, 3, 6, 13, 0, -3 * 3600},  // libical: -2
      {"Europe/Moscow", 1982, 10, 5, 8, 0, 3 * 3600},       // libical: +4
      {"Europe/Dublin", 1930, 10, 6, 4, 0, 0},              // libical: +1
      {"Australia/Lord_Howe", 2069, 10, 5, 20, 0, 11 * 3600},  // libical: +10:30
  };
  for (const Case& c : cases) {
    Expected<ZoneRules> rules = LoadZoneRules(c.zone, kZoneInfo);
    ASSERT_TRUE(rules) << rules.error();
    const std::int64_t moment =
        DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) * kDay +
        c.hour * 3600 + c.minute * 60;
    EXPECT_EQ(rules->AtUniversal(moment).offset, c.offset) << c.zone << " " << c.year;
    // The wall time of that moment reads back to it.
    EXPECT_EQ(rules->AtLocal(moment + c.offset, false).offset, c.offset) << c.zone << " " << c.year;
  }
}

// The rule of the file's end goes on in its 400-year cycle: Berlin's last Sundays of March
// and October in 2026 and in 2826, and the wall times of the changes read as libical reads
// them (in a gap the offset after; in an overlap the standard offset, or the daylight one
// when asked).
TEST(ZoneRules, FarYearsFollowTheRuleAndGapsAndOverlapsReadAsLibical) {
  Expected<ZoneRules> rules = LoadZoneRules("Europe/Berlin", kZoneInfo);
  ASSERT_TRUE(rules) << rules.error();
  for (const int year : {2026, 2826}) {
    const std::int64_t spring = DaysFromCivil(year, 3, 29) * kDay + 3600;
    const std::int64_t autumn = DaysFromCivil(year, 10, 25) * kDay + 3600;
    EXPECT_EQ(rules->AtUniversal(spring - 1).offset, 3600) << year;
    EXPECT_EQ(rules->AtUniversal(spring).offset, 7200) << year;
    EXPECT_TRUE(rules->AtUniversal(spring).isDaylight) << year;
    EXPECT_EQ(rules->AtUniversal(autumn - 1).offset, 7200) << year;
    EXPECT_EQ(rules->AtUniversal(autumn).offset, 3600) << year;
    // 02:30 on the spring day does not exist: read in summer time.
    EXPECT_EQ(rules->AtLocal(spring + 3600 + 1800, false).offset, 7200) << year;
    // 02:30 on the autumn day exists twice: winter time, or summer time when asked.
    EXPECT_EQ(rules->AtLocal(autumn + 3600 + 1800, false).offset, 3600) << year;
    EXPECT_EQ(rules->AtLocal(autumn + 3600 + 1800, true).offset, 7200) << year;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneRulesAgainstLibical, ::testing::ValuesIn(kZones),
                         [](const auto& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace bl
