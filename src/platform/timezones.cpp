// Time-zone records from tzdata: a TZif reader (RFC 8536, versions 1 to 4), a reader for the
// POSIX TZ text at the end of a version 2+ file, and the derivation of a year's rules that
// timezones.h describes.
//
// Times below are seconds since 1970-01-01 00:00 UTC; "local seconds" are the same count
// taken on the local clock (UTC seconds plus the offset in force). Offsets are seconds east
// of Greenwich, as TZif stores them.
#include "platform/timezones.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/time.h"

namespace bl {
namespace {

constexpr std::int64_t kSecondsPerHour = 3'600;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

// The platform's classic zone indices, each with the tzdata zone of its main city.
constexpr std::array<TimeZoneEntry, 75> kTimeZones = {{
    {0, "Etc/GMT+12", "Dateline Standard Time"},
    {1, "Pacific/Pago_Pago", "Samoa Standard Time"},
    {2, "Pacific/Honolulu", "Hawaiian Standard Time"},
    {3, "America/Anchorage", "Alaskan Standard Time"},
    {4, "America/Los_Angeles", "Pacific Standard Time"},
    {10, "America/Denver", "Mountain Standard Time"},
    {13, "America/Mazatlan", "Mexico Standard Time 2"},
    {15, "America/Phoenix", "US Mountain Standard Time"},
    {20, "America/Chicago", "Central Standard Time"},
    {25, "America/Regina", "Canada Central Standard Time"},
    {30, "America/Mexico_City", "Mexico Standard Time"},
    {33, "America/Guatemala", "Central America Standard Time"},
    {35, "America/New_York", "Eastern Standard Time"},
    {40, "America/Indiana/Indianapolis", "US Eastern Standard Time"},
    {45, "America/Bogota", "SA Pacific Standard Time"},
    {50, "America/Halifax", "Atlantic Standard Time"},
    {55, "America/La_Paz", "SA Western Standard Time"},
    {56, "America/Santiago", "Pacific SA Standard Time"},
    {60, "America/St_Johns", "Newfoundland Standard Time"},
    {65, "America/Sao_Paulo", "E. South America Standard Time"},
    {70, "America/Argentina/Buenos_Aires", "SA Eastern Standard Time"},
    {73, "America/Nuuk", "Greenland Standard Time"},
    {75, "Atlantic/South_Georgia", "Mid-Atlantic Standard Time"},
    {80, "Atlantic/Azores", "Azores Standard Time"},
    {83, "Atlantic/Cape_Verde", "Cape Verde Standard Time"},
    {85, "Europe/London", "GMT Standard Time"},
    {90, "Atlantic/Reykjavik", "Greenwich Standard Time"},
    {95, "Europe/Budapest", "Central Europe Standard Time"},
    {100, "Europe/Warsaw", "Central European Standard Time"},
    {105, "Europe/Paris", "Romance Standard Time"},
    {110, "Europe/Berlin", "W. Europe Standard Time"},
    {113, "Africa/Lagos", "W. Central Africa Standard Time"},
    {115, "Europe/Bucharest", "E. Europe Standard Time"},
    {120, "Africa/Cairo", "Egypt Standard Time"},
    {125, "Europe/Helsinki", "FLE Standard Time"},
    {130, "Europe/Athens", "GTB Standard Time"},
    {135, "Asia/Jerusalem", "Israel Standard Time"},
    {140, "Africa/Johannesburg", "South Africa Standard Time"},
    {145, "Europe/Moscow", "Russian Standard Time"},
    {150, "Asia/Riyadh", "Arab Standard Time"},
    {155, "Africa/Nairobi", "E. Africa Standard Time"},
    {158, "Asia/Baghdad", "Arabic Standard Time"},
    {160, "Asia/Tehran", "Iran Standard Time"},
    {165, "Asia/Dubai", "Arabian Standard Time"},
    {170, "Asia/Yerevan", "Caucasus Standard Time"},
    {175, "Asia/Kabul", "Afghanistan Standard Time"},
    {180, "Asia/Yekaterinburg", "Ekaterinburg Standard Time"},
    {185, "Asia/Karachi", "West Asia Standard Time"},
    {190, "Asia/Kolkata", "India Standard Time"},
    {193, "Asia/Kathmandu", "Nepal Standard Time"},
    {195, "Asia/Dhaka", "Central Asia Standard Time"},
    {200, "Asia/Colombo", "Sri Lanka Standard Time"},
    {201, "Asia/Novosibirsk", "N. Central Asia Standard Time"},
    {203, "Asia/Yangon", "Myanmar Standard Time"},
    {205, "Asia/Bangkok", "SE Asia Standard Time"},
    {207, "Asia/Krasnoyarsk", "North Asia Standard Time"},
    {210, "Asia/Shanghai", "China Standard Time"},
    {211, "Asia/Irkutsk", "North Asia East Standard Time"},
    {215, "Asia/Singapore", "Singapore Standard Time"},
    {220, "Asia/Taipei", "Taipei Standard Time"},
    {225, "Australia/Perth", "W. Australia Standard Time"},
    {230, "Asia/Seoul", "Korea Standard Time"},
    {235, "Asia/Tokyo", "Tokyo Standard Time"},
    {240, "Asia/Yakutsk", "Yakutsk Standard Time"},
    {245, "Australia/Darwin", "AUS Central Standard Time"},
    {250, "Australia/Adelaide", "Cen. Australia Standard Time"},
    {255, "Australia/Sydney", "AUS Eastern Standard Time"},
    {260, "Australia/Brisbane", "E. Australia Standard Time"},
    {265, "Australia/Hobart", "Tasmania Standard Time"},
    {270, "Asia/Vladivostok", "Vladivostok Standard Time"},
    {275, "Pacific/Port_Moresby", "West Pacific Standard Time"},
    {280, "Pacific/Guadalcanal", "Central Pacific Standard Time"},
    {285, "Pacific/Fiji", "Fiji Standard Time"},
    {290, "Pacific/Auckland", "New Zealand Standard Time"},
    {300, "Pacific/Tongatapu", "Tonga Standard Time"},
}};

// ---- Calendar arithmetic --------------------------------------------------------------

// The civil arithmetic is platform/time's; day numbers count from 1970-01-01.
std::int64_t YearStartSeconds(int year) { return DaysFromCivil(year, 1, 1) * kSecondsPerDay; }

int YearOfLocalSeconds(std::int64_t localSeconds) {
  return static_cast<int>(CivilFromDays(FloorDiv(localSeconds, kSecondsPerDay)).year);
}

// The yearly rule that names the local date and time of one change: weekday of week N of the
// month, the week being 5 when the day lies in the month's last seven days.
SYSTEMTIME RuleOfLocalTime(std::int64_t localSeconds) {
  const std::int64_t dayNumber = FloorDiv(localSeconds, kSecondsPerDay);
  const std::int64_t secondOfDay = localSeconds - dayNumber * kSecondsPerDay;
  const CivilDate date = CivilFromDays(dayNumber);
  const std::int64_t year = date.year;
  const unsigned month = date.month;
  const unsigned dayOfMonth = date.day;

  SYSTEMTIME rule;
  rule.wYear = 0;
  rule.wMonth = static_cast<std::uint16_t>(month);
  rule.wDayOfWeek = static_cast<std::uint16_t>(WeekdayOfDays(dayNumber));
  rule.wDay = static_cast<std::uint16_t>(
      dayOfMonth + 7 > MonthDays(year, month) ? 5 : (dayOfMonth - 1) / 7 + 1);
  rule.wHour = static_cast<std::uint16_t>(secondOfDay / kSecondsPerHour);
  rule.wMinute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
  rule.wSecond = static_cast<std::uint16_t>(secondOfDay % 60);
  return rule;
}

// ---- TZif -------------------------------------------------------------------------------

struct LocalTimeType {
  std::int32_t offset = 0;  // seconds east of Greenwich
  bool isDaylight = false;
  std::string abbreviation;
};

struct TzifData {
  std::vector<std::int64_t> times;        // transition moments, ascending
  std::vector<std::uint8_t> typeIndices;  // the type that starts at each transition
  std::vector<LocalTimeType> types;       // at least one
  std::string footer;                     // the POSIX TZ text; "" for version 1
};

// Big-endian reads over a byte view that never step past its end.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  bool Has(std::uint64_t count) const { return count <= bytes_.size() - pos_; }
  std::size_t Position() const { return pos_; }
  std::string_view Rest() const { return bytes_.substr(pos_); }

  bool Skip(std::uint64_t count) {
    if (!Has(count)) return false;
    pos_ += static_cast<std::size_t>(count);
    return true;
  }
  bool Bytes(std::size_t count, std::string_view& out) {
    if (!Has(count)) return false;
    out = bytes_.substr(pos_, count);
    pos_ += count;
    return true;
  }
  bool Unsigned(int width, std::uint64_t& out) {
    if (!Has(static_cast<std::uint64_t>(width))) return false;
    out = 0;
    for (int i = 0; i < width; ++i) {
      out = out << 8 | static_cast<std::uint8_t>(bytes_[pos_++]);
    }
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

struct TzifCounts {
  std::uint64_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

bool ReadTzifHeader(ByteReader& reader, char& version, TzifCounts& counts) {
  std::string_view magic;
  std::string_view versionByte;
  if (!reader.Bytes(4, magic) || magic != "TZif") return false;
  if (!reader.Bytes(1, versionByte) || !reader.Skip(15)) return false;
  version = versionByte[0];
  std::uint64_t* fields[] = {&counts.isutcnt, &counts.isstdcnt, &counts.leapcnt,
                             &counts.timecnt, &counts.typecnt,  &counts.charcnt};
  for (std::uint64_t* field : fields) {
    if (!reader.Unsigned(4, *field)) return false;
  }
  // A file must name at least one type and one abbreviation character; the flag arrays are
  // either absent or one entry per type; a type index is one byte.
  return counts.typecnt >= 1 && counts.typecnt <= 256 && counts.charcnt >= 1 &&
         (counts.isutcnt == 0 || counts.isutcnt == counts.typecnt) &&
         (counts.isstdcnt == 0 || counts.isstdcnt == counts.typecnt);
}

std::uint64_t DataBlockSize(const TzifCounts& c, int timeSize) {
  const auto t = static_cast<std::uint64_t>(timeSize);
  return c.timecnt * t + c.timecnt + c.typecnt * 6 + c.charcnt + c.leapcnt * (t + 4) + c.isstdcnt +
         c.isutcnt;
}

bool ReadTzifDataBlock(ByteReader& reader, const TzifCounts& counts, int timeSize, TzifData& out) {
  if (!reader.Has(DataBlockSize(counts, timeSize))) return false;
  out.times.clear();
  for (std::uint64_t i = 0; i < counts.timecnt; ++i) {
    std::uint64_t raw = 0;
    reader.Unsigned(timeSize, raw);
    const std::int64_t time = timeSize == 4
                                  ? static_cast<std::int32_t>(static_cast<std::uint32_t>(raw))
                                  : static_cast<std::int64_t>(raw);
    if (!out.times.empty() && time <= out.times.back()) return false;
    out.times.push_back(time);
  }
  out.typeIndices.clear();
  for (std::uint64_t i = 0; i < counts.timecnt; ++i) {
    std::uint64_t index = 0;
    reader.Unsigned(1, index);
    if (index >= counts.typecnt) return false;
    out.typeIndices.push_back(static_cast<std::uint8_t>(index));
  }
  struct RawType {
    std::int32_t offset;
    bool isDaylight;
    std::uint64_t abbreviationIndex;
  };
  std::vector<RawType> rawTypes;
  for (std::uint64_t i = 0; i < counts.typecnt; ++i) {
    std::uint64_t offset = 0, isDaylight = 0, abbreviation = 0;
    reader.Unsigned(4, offset);
    reader.Unsigned(1, isDaylight);
    reader.Unsigned(1, abbreviation);
    const auto signedOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(offset));
    // Offsets lie within a day either way; anything else is a damaged file.
    if (signedOffset <= -kSecondsPerDay || signedOffset >= kSecondsPerDay || isDaylight > 1 ||
        abbreviation >= counts.charcnt) {
      return false;
    }
    rawTypes.push_back({signedOffset, isDaylight == 1, abbreviation});
  }
  std::string_view characters;
  reader.Bytes(static_cast<std::size_t>(counts.charcnt), characters);
  out.types.clear();
  for (const RawType& raw : rawTypes) {
    std::string_view name = characters.substr(static_cast<std::size_t>(raw.abbreviationIndex));
    name = name.substr(0, name.find('\0'));
    out.types.push_back({raw.offset, raw.isDaylight, std::string(name)});
  }
  // Leap seconds and the standard/UT indicators are not needed for civil rules.
  reader.Skip(counts.leapcnt * (static_cast<std::uint64_t>(timeSize) + 4) + counts.isstdcnt +
              counts.isutcnt);
  return true;
}

Expected<TzifData> ParseTzif(std::string_view bytes) {
  ByteReader reader(bytes);
  TzifData data;
  char version = 0;
  TzifCounts counts;
  if (!ReadTzifHeader(reader, version, counts)) return Failure{"not a TZif file"};
  if (version == '\0') {
    if (!ReadTzifDataBlock(reader, counts, 4, data))
      return Failure{"TZif data cut short or damaged"};
    return data;
  }
  // Version 2 and later: skip the 32-bit block and read the 64-bit one and the footer.
  if (!reader.Skip(DataBlockSize(counts, 4))) return Failure{"TZif data cut short"};
  if (!ReadTzifHeader(reader, version, counts)) return Failure{"TZif second header damaged"};
  if (!ReadTzifDataBlock(reader, counts, 8, data)) return Failure{"TZif data cut short or damaged"};
  const std::string_view rest = reader.Rest();
  if (rest.size() < 2 || rest[0] != '\n') return Failure{"TZif footer missing"};
  const std::size_t end = rest.find('\n', 1);
  if (end == std::string_view::npos) return Failure{"TZif footer cut short"};
  data.footer = std::string(rest.substr(1, end - 1));
  return data;
}

// ---- POSIX TZ text ------------------------------------------------------------------

struct PosixRule {
  enum class Form { JulianNoLeap, ZeroBasedDay, MonthWeekDay };
  Form form = Form::MonthWeekDay;
  int day = 0;  // Jn: 1..365; n: 0..365
  int month = 0, week = 0, weekday = 0;
  std::int64_t time = 2 * kSecondsPerHour;  // local time of the change, may leave the day
};

struct PosixZone {
  std::string standardName;
  std::int32_t standardOffset = 0;  // seconds east
  bool hasDaylight = false;
  std::string daylightName;
  std::int32_t daylightOffset = 0;
  bool hasRules = false;
  PosixRule start;  // into daylight time, in local standard time
  PosixRule end;    // back to standard time, in local daylight time
};

class PosixReader {
 public:
  explicit PosixReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  // A zone name: three or more letters, or "<...>" of letters, digits, "+" and "-".
  bool Name(std::string& out) {
    out.clear();
    if (Accept('<')) {
      while (!AtEnd() && Peek() != '>') {
        const char c = text_[pos_++];
        if (!IsAlnum(c) && c != '+' && c != '-') return false;
        out.push_back(c);
      }
      return Accept('>') && out.size() >= 3;
    }
    while (!AtEnd() && IsAlpha(Peek())) out.push_back(text_[pos_++]);
    return out.size() >= 3;
  }

  // [+-]hh[:mm[:ss]] with at most `maxHours` hours, as seconds.
  bool Duration(int maxHours, std::int64_t& out) {
    const bool negative = Accept('-');
    if (!negative) Accept('+');
    std::int64_t hours = 0, minutes = 0, seconds = 0;
    if (!Number(3, hours) || hours > maxHours) return false;
    if (Accept(':')) {
      if (!Number(2, minutes) || minutes > 59) return false;
      if (Accept(':') && (!Number(2, seconds) || seconds > 59)) return false;
    }
    out = (hours * 60 + minutes) * 60 + seconds;
    if (negative) out = -out;
    return true;
  }

  bool Rule(PosixRule& rule) {
    std::int64_t value = 0;
    if (Accept('J')) {
      if (!Number(3, value) || value < 1 || value > 365) return false;
      rule.form = PosixRule::Form::JulianNoLeap;
      rule.day = static_cast<int>(value);
    } else if (Accept('M')) {
      std::int64_t month = 0, week = 0, weekday = 0;
      if (!Number(2, month) || month < 1 || month > 12 || !Accept('.')) return false;
      if (!Number(1, week) || week < 1 || week > 5 || !Accept('.')) return false;
      if (!Number(1, weekday) || weekday > 6) return false;
      rule.form = PosixRule::Form::MonthWeekDay;
      rule.month = static_cast<int>(month);
      rule.week = static_cast<int>(week);
      rule.weekday = static_cast<int>(weekday);
    } else {
      if (!Number(3, value) || value > 365) return false;
      rule.form = PosixRule::Form::ZeroBasedDay;
      rule.day = static_cast<int>(value);
    }
    // RFC 8536 widens the time of day to -167..167 hours.
    if (Accept('/') && !Duration(167, rule.time)) return false;
    return true;
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }

  // One to maxDigits decimal digits.
  bool Number(int maxDigits, std::int64_t& out) {
    out = 0;
    int digits = 0;
    while (digits < maxDigits && Peek() >= '0' && Peek() <= '9') {
      out = out * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    return digits > 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<PosixZone> ParsePosixZone(std::string_view text) {
  PosixReader reader(text);
  PosixZone zone;
  std::int64_t offset = 0;
  // POSIX offsets count hours west of Greenwich; TZif's count seconds east.
  if (!reader.Name(zone.standardName) || !reader.Duration(24, offset)) return std::nullopt;
  zone.standardOffset = static_cast<std::int32_t>(-offset);
  if (reader.AtEnd()) return zone;
  if (!reader.Name(zone.daylightName)) return std::nullopt;
  zone.hasDaylight = true;
  zone.daylightOffset = zone.standardOffset + static_cast<std::int32_t>(kSecondsPerHour);
  if (!reader.AtEnd() && reader.Peek() != ',') {
    if (!reader.Duration(24, offset)) return std::nullopt;
    zone.daylightOffset = static_cast<std::int32_t>(-offset);
  }
  if (reader.Accept(',')) {
    if (!reader.Rule(zone.start) || !reader.Accept(',') || !reader.Rule(zone.end)) {
      return std::nullopt;
    }
    zone.hasRules = true;
  }
  if (!reader.AtEnd()) return std::nullopt;
  return zone;
}

// Local seconds at which a POSIX rule falls in a year.
std::int64_t RuleLocalSeconds(const PosixRule& rule, int year) {
  std::int64_t dayOfYear = 0;  // 0-based
  switch (rule.form) {
    case PosixRule::Form::JulianNoLeap:
      dayOfYear = rule.day - 1 + (IsLeapYear(year) && rule.day >= 60 ? 1 : 0);
      break;
    case PosixRule::Form::ZeroBasedDay: dayOfYear = rule.day; break;
    case PosixRule::Form::MonthWeekDay: {
      const auto month = static_cast<unsigned>(rule.month);
      const int firstWeekday = static_cast<int>(WeekdayOfDays(DaysFromCivil(year, month, 1)));
      int day = 1 + (rule.weekday - firstWeekday + 7) % 7 + 7 * (rule.week - 1);
      while (day > static_cast<int>(MonthDays(year, month))) day -= 7;
      dayOfYear = DaysFromCivil(year, month, static_cast<unsigned>(day)) - DaysFromCivil(year, 1, 1);
      break;
    }
  }
  return (DaysFromCivil(year, 1, 1) + dayOfYear) * kSecondsPerDay + rule.time;
}

// The platform's form of a POSIX rule, when it has one: "Mm.w.d" at a time inside the day.
std::optional<SYSTEMTIME> PlatformRuleOf(const PosixRule& rule) {
  if (rule.form != PosixRule::Form::MonthWeekDay || rule.time < 0 || rule.time >= kSecondsPerDay) {
    return std::nullopt;
  }
  SYSTEMTIME out;
  out.wMonth = static_cast<std::uint16_t>(rule.month);
  out.wDayOfWeek = static_cast<std::uint16_t>(rule.weekday);
  out.wDay = static_cast<std::uint16_t>(rule.week);
  out.wHour = static_cast<std::uint16_t>(rule.time / kSecondsPerHour);
  out.wMinute = static_cast<std::uint16_t>(rule.time / 60 % 60);
  out.wSecond = static_cast<std::uint16_t>(rule.time % 60);
  return out;
}

// ---- A year's changes -----------------------------------------------------------------

struct Change {
  std::int64_t moment = 0;  // UTC seconds
  std::int32_t before = 0;  // offset in force until the change
  std::int32_t after = 0;   // offset from the change on
  std::string abbreviationAfter;

  std::int64_t LocalBefore() const { return moment + before; }
};

struct Zone {
  TzifData data;
  std::optional<PosixZone> posix;  // the footer, when there is one that parses
};

// Offset and abbreviation in force at a moment.
std::pair<std::int32_t, std::string> TypeAt(const Zone& zone, std::int64_t moment) {
  const TzifData& data = zone.data;
  const bool afterData = data.times.empty() || moment >= data.times.back();
  if (afterData && zone.posix) {
    const PosixZone& posix = *zone.posix;
    if (!posix.hasDaylight || !posix.hasRules) return {posix.standardOffset, posix.standardName};
    const int year = YearOfLocalSeconds(moment + posix.standardOffset);
    const std::int64_t start = RuleLocalSeconds(posix.start, year) - posix.standardOffset;
    const std::int64_t end = RuleLocalSeconds(posix.end, year) - posix.daylightOffset;
    const bool daylight =
        start < end ? (moment >= start && moment < end) : !(moment >= end && moment < start);
    return daylight ? std::pair{posix.daylightOffset, posix.daylightName}
                    : std::pair{posix.standardOffset, posix.standardName};
  }
  // Before the first transition type 0 is in force.
  const auto next = std::upper_bound(data.times.begin(), data.times.end(), moment);
  if (next == data.times.begin()) return {data.types[0].offset, data.types[0].abbreviation};
  const LocalTimeType& type =
      data.types[data.typeIndices[static_cast<std::size_t>(next - data.times.begin() - 1)]];
  return {type.offset, type.abbreviation};
}

// The changes whose local time before the change falls in the year, in order.
std::vector<Change> ChangesInYear(const Zone& zone, int year) {
  const std::int64_t yearStart = YearStartSeconds(year);
  const std::int64_t yearEnd = YearStartSeconds(year + 1);
  const TzifData& data = zone.data;
  std::vector<Change> changes;
  for (std::size_t i = 0; i < data.times.size(); ++i) {
    const std::int32_t before =
        i == 0 ? data.types[0].offset : data.types[data.typeIndices[i - 1]].offset;
    const LocalTimeType& after = data.types[data.typeIndices[i]];
    Change change{data.times[i], before, after.offset, after.abbreviation};
    if (change.before == change.after) continue;  // a change of name or flag only
    if (change.LocalBefore() >= yearStart && change.LocalBefore() < yearEnd)
      changes.push_back(change);
  }
  // After the file's last transition the footer's rule runs on.
  if (zone.posix && zone.posix->hasDaylight && zone.posix->hasRules) {
    const PosixZone& posix = *zone.posix;
    for (int y = year - 1; y <= year + 1; ++y) {
      const Change start{RuleLocalSeconds(posix.start, y) - posix.standardOffset,
                         posix.standardOffset, posix.daylightOffset, posix.daylightName};
      const Change end{RuleLocalSeconds(posix.end, y) - posix.daylightOffset, posix.daylightOffset,
                       posix.standardOffset, posix.standardName};
      for (const Change& change : {start, end}) {
        const bool afterData = data.times.empty() || change.moment > data.times.back();
        if (afterData && change.LocalBefore() >= yearStart && change.LocalBefore() < yearEnd) {
          changes.push_back(change);
        }
      }
    }
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.moment < b.moment; });
  return changes;
}

TIME_ZONE_INFORMATION DeriveRecord(const Zone& zone, int year) {
  TIME_ZONE_INFORMATION record;
  const std::vector<Change> changes = ChangesInYear(zone, year);

  // The first change up and the last change back down between the same two offsets.
  const auto up = std::find_if(changes.begin(), changes.end(),
                               [](const Change& c) { return c.after > c.before; });
  const auto down = std::find_if(changes.rbegin(), changes.rend(),
                                 [](const Change& c) { return c.after < c.before; });
  if (up != changes.end() && down != changes.rend() && up->before == down->after &&
      up->after == down->before) {
    const std::int32_t standard = up->before;
    const std::int32_t daylight = up->after;
    record.Bias = -standard / 60;
    record.StandardBias = 0;
    record.DaylightBias = -(daylight - standard) / 60;
    record.DaylightDate = RuleOfLocalTime(up->LocalBefore());
    record.StandardDate = RuleOfLocalTime(down->LocalBefore());
    CopyText(record.StandardName, Utf8ToWide(down->abbreviationAfter));
    CopyText(record.DaylightName, Utf8ToWide(up->abbreviationAfter));

    // A year wholly after the file's transitions keeps the footer's own yearly rules.
    const TzifData& data = zone.data;
    const bool wholeYearAfterData =
        data.times.empty() || data.times.back() < YearStartSeconds(year) - kSecondsPerDay;
    if (wholeYearAfterData && zone.posix && zone.posix->hasRules) {
      const PosixZone& posix = *zone.posix;
      const bool positiveSaving = posix.daylightOffset > posix.standardOffset;
      const std::optional<SYSTEMTIME> intoHigher =
          PlatformRuleOf(positiveSaving ? posix.start : posix.end);
      const std::optional<SYSTEMTIME> intoLower =
          PlatformRuleOf(positiveSaving ? posix.end : posix.start);
      if (intoHigher && intoLower) {
        record.DaylightDate = *intoHigher;
        record.StandardDate = *intoLower;
      }
    }
    return record;
  }

  // No daylight time this year.
  const auto [offset, abbreviation] = TypeAt(zone, YearStartSeconds(year + 1) - 1);
  record.Bias = -offset / 60;
  CopyText(record.StandardName, Utf8ToWide(abbreviation));
  CopyText(record.DaylightName, Utf8ToWide(abbreviation));
  return record;
}

// A zone name is a relative path of plain parts, so it can only name a file below zoneinfo.
bool IsPlainZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t partStart = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(partStart, i - partStart);
      if (part.empty() || part == "." || part == "..") return false;
      partStart = i + 1;
      continue;
    }
    const char c = name[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return true;
}

// ---- Local time of a zone record -------------------------------------------------------

// Universal times up to 2^62 (beyond the year 16000) leave room for any bias in minutes, so
// the zone arithmetic never overflows.
constexpr std::uint64_t kLatestUniversalTime = std::uint64_t{1} << 62;

std::int64_t TransitionTicks(int year, const SYSTEMTIME& rule) {
  return static_cast<std::int64_t>(FileTimeToCount(TransitionDate(year, rule)));
}

// True when the zone keeps daylight time at standard time S and daylight time D (local ticks)
// in `year`.
bool DaylightTimeApplies(const TIME_ZONE_INFORMATION& zone, int year, std::int64_t S,
                         std::int64_t D) {
  const std::int64_t daylightStart = TransitionTicks(year, zone.DaylightDate);
  const std::int64_t standardStart = TransitionTicks(year, zone.StandardDate);
  // Daylight time across the year end (the southern summer).
  if (zone.StandardDate.wMonth < zone.DaylightDate.wMonth) {
    const std::int64_t lastDaylightStart = TransitionTicks(year - 1, zone.DaylightDate);
    const std::int64_t nextStandardStart = TransitionTicks(year + 1, zone.StandardDate);
    return (S >= lastDaylightStart && D < standardStart) ||
           (S >= daylightStart && D < nextStandardStart);
  }
  // Daylight time within one year.
  return S >= daylightStart && D < standardStart;
}


// ---- Conversions both ways ------------------------------------------------------------

// The Gregorian calendar repeats every 400 years, to the weekday.
constexpr std::int64_t kCycleSeconds = 146'097 * kSecondsPerDay;
// Conversions take moments within ±2^61 seconds (more are read as that bound), and files
// with transitions beyond ±2^62 are refused, so no sum of a moment and an offset overflows.
// The rule runs on only after a last transition within ±2^45 seconds (a million years).
constexpr std::int64_t kLatestMoment = std::int64_t{1} << 61;
constexpr std::int64_t kLatestTransition = std::int64_t{1} << 62;
constexpr std::int64_t kLatestRuleStart = std::int64_t{1} << 45;

// The changes a POSIX rule makes in a year, in order; none for a rule without daylight time.
std::vector<ZoneChange> RuleChangesInYear(const PosixZone& posix, int year) {
  if (!posix.hasDaylight || !posix.hasRules) return {};
  const ZoneTime standard{posix.standardOffset, false};
  const ZoneTime daylight{posix.daylightOffset, true};
  std::vector<ZoneChange> changes = {
      {RuleLocalSeconds(posix.start, year) - posix.standardOffset, standard, daylight},
      {RuleLocalSeconds(posix.end, year) - posix.daylightOffset, daylight, standard}};
  if (changes[1].moment < changes[0].moment) std::swap(changes[0], changes[1]);
  return changes;
}

}  // namespace

std::span<const TimeZoneEntry> TimeZoneTable() { return kTimeZones; }

const TimeZoneEntry* FindTimeZoneEntry(int index) {
  const auto found = std::lower_bound(kTimeZones.begin(), kTimeZones.end(), index,
                                      [](const TimeZoneEntry& e, int i) { return e.index < i; });
  return found != kTimeZones.end() && found->index == index ? &*found : nullptr;
}

std::filesystem::path DefaultZoneInfoFolder() {
  const char* folder = std::getenv("TZDIR");
  if (folder != nullptr && folder[0] == '/') return folder;
  return "/usr/share/zoneinfo";
}

Expected<TIME_ZONE_INFORMATION> TimeZoneInformationForName(std::string_view ianaName, int year,
                                                           const std::filesystem::path& zoneinfo) {
  const std::string name(ianaName);
  if (!IsPlainZoneName(ianaName)) return Failure{"not a time zone name: \"" + name + "\""};
  if (year < kFirstYear || year > kLastYear)
    return Failure{"year out of range: " + std::to_string(year)};
  Expected<std::string> bytes = ReadFileContents(zoneinfo / name);
  if (!bytes) return Failure{name + ": " + bytes.error()};
  Expected<TzifData> data = ParseTzif(*bytes);
  if (!data) return Failure{name + ": " + data.error()};
  Zone zone{std::move(*data), std::nullopt};
  if (!zone.data.footer.empty()) zone.posix = ParsePosixZone(zone.data.footer);
  return DeriveRecord(zone, year);
}

Expected<TIME_ZONE_INFORMATION> TimeZoneInformationFromIndex(
    int index, int year, const std::filesystem::path& zoneinfo) {
  const TimeZoneEntry* entry = FindTimeZoneEntry(index);
  if (entry == nullptr) return Failure{"unknown time zone index " + std::to_string(index)};
  return TimeZoneInformationForName(entry->ianaName, year, zoneinfo);
}

std::optional<FILETIME> ZoneLocalTime(const TIME_ZONE_INFORMATION& zone,
                                      const FILETIME& universal) {
  const std::uint64_t U = FileTimeToCount(universal);
  SYSTEMTIME universalTime;
  if (U > kLatestUniversalTime || !FileTimeToSystemTime(universal, universalTime)) {
    return std::nullopt;
  }
  // Standard local time S and daylight local time D.
  const std::int64_t S = static_cast<std::int64_t>(U) - std::int64_t{zone.Bias} * kTicksPerMinute;
  const std::int64_t D = S - std::int64_t{zone.DaylightBias} * kTicksPerMinute;
  const bool hasRules = zone.DaylightDate.wMonth != 0 && zone.StandardDate.wMonth != 0;
  const std::int64_t local =
      hasRules && DaylightTimeApplies(zone, universalTime.wYear, S, D)
          ? D
          : S - std::int64_t{zone.StandardBias} * kTicksPerMinute;
  if (local < 0) return std::nullopt;
  return CountToFileTime(static_cast<std::uint64_t>(local));
}

Expected<ZoneRules> LoadZoneRules(std::string_view ianaName, const std::filesystem::path& zoneinfo) {
  const std::string name(ianaName);
  if (!IsPlainZoneName(ianaName)) return Failure{"not a time zone name: \"" + name + "\""};
  Expected<std::string> bytes = ReadFileContents(zoneinfo / name);
  if (!bytes) return Failure{name + ": " + bytes.error()};
  Expected<TzifData> data = ParseTzif(*bytes);
  if (!data) return Failure{name + ": " + data.error()};
  if (!data->times.empty() &&
      (data->times.front() < -kLatestTransition || data->times.back() > kLatestTransition)) {
    return Failure{name + ": TZif transition out of range"};
  }
  const std::optional<PosixZone> posix =
      data->footer.empty() ? std::nullopt : ParsePosixZone(data->footer);

  ZoneRules rules;
  const auto typeAt = [&data](std::size_t index) {
    const LocalTimeType& type = data->types[index];
    return ZoneTime{type.offset, type.isDaylight};
  };
  rules.first_ = typeAt(0);
  ZoneTime current = rules.first_;
  for (std::size_t i = 0; i < data->times.size(); ++i) {
    // Every transition counts, a change of name only as well: libical's zones keep them.
    const ZoneTime next = typeAt(data->typeIndices[i]);
    rules.changes_.push_back({data->times[i], current, next});
    current = next;
  }
  // After the file's last transition the rule runs on: 400 years of it are listed, and
  // moments past them are moved back by whole cycles. A file of the rule alone repeats it
  // both ways from 1970.
  const bool ruleStartsInRange = data->times.empty() || (data->times.back() > -kLatestRuleStart &&
                                                         data->times.back() < kLatestRuleStart);
  if (posix && posix->hasDaylight && posix->hasRules && ruleStartsInRange) {
    const bool ruleOnly = data->times.empty();
    const int lastYear =
        ruleOnly ? 1969 : YearOfLocalSeconds(data->times.back() + current.offset);
    for (int year = lastYear; year <= lastYear + 400; ++year) {
      for (const ZoneChange& change : RuleChangesInYear(*posix, year)) {
        if (!ruleOnly && change.moment <= data->times.back()) continue;
        rules.changes_.push_back(change);
      }
    }
    rules.cycleStart_ = YearStartSeconds(lastYear + 1);
    rules.cycleEnd_ = YearStartSeconds(lastYear + 401);
    rules.ruleOnly_ = ruleOnly;
    if (ruleOnly && !rules.changes_.empty()) rules.first_ = rules.changes_.front().before;
  }
  return rules;
}

std::int64_t ZoneRules::IntoCycle(std::int64_t seconds) const {
  seconds = std::clamp(seconds, -kLatestMoment, kLatestMoment);
  if (cycleEnd_ == cycleStart_) return seconds;
  if (seconds >= cycleEnd_) return seconds - (seconds - cycleStart_) / kCycleSeconds * kCycleSeconds;
  if (ruleOnly_ && seconds < cycleStart_) {
    return seconds + (cycleStart_ - seconds + kCycleSeconds - 1) / kCycleSeconds * kCycleSeconds;
  }
  return seconds;
}

std::int32_t ZoneRules::LargestOffset() const {
  std::int32_t largest = first_.offset;
  for (const ZoneChange& change : changes_) largest = std::max(largest, change.after.offset);
  return largest;
}

ZoneTime ZoneRules::AtUniversal(std::int64_t seconds) const {
  const std::int64_t moment = IntoCycle(seconds);
  const auto next = std::partition_point(changes_.begin(), changes_.end(),
                                         [moment](const ZoneChange& c) { return c.moment <= moment; });
  return next == changes_.begin() ? first_ : std::prev(next)->after;
}

ZoneTime ZoneRules::AtLocal(std::int64_t localSeconds, bool wantDaylight) const {
  const std::int64_t local = IntoCycle(localSeconds);
  // A change's wall time in the lower of its offsets: the start of its gap or its overlap.
  const auto wallStart = [](const ZoneChange& c) {
    return c.moment + std::min(c.before.offset, c.after.offset);
  };
  const auto next = std::partition_point(
      changes_.begin(), changes_.end(),
      [local, &wallStart](const ZoneChange& c) { return wallStart(c) <= local; });
  if (next == changes_.begin()) return first_;
  const auto change = std::prev(next);
  // In an overlap the offset before wins only for the daylight flag asked for, and only
  // after the zone's first change.
  const bool inOverlap = change->after.offset < change->before.offset &&
                         local < change->moment + change->before.offset;
  if (inOverlap && change != changes_.begin() && change->after.isDaylight != wantDaylight &&
      change->before.isDaylight == wantDaylight) {
    return change->before;
  }
  return change->after;
}

}  // namespace bl
