#include "platform/pim.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <type_traits>

#include "platform/files.h"
#include "platform/linux/libical_functions.h"
#include "platform/linux/pim_answers.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/timezones.h"

namespace bl {
namespace fs = std::filesystem;

// The tzdata zones whose times the store converts itself: libical's zone objects (which live
// while libical stays loaded, so they are forgotten with the session's trees) with the rules
// read from the same tzdata file, or none when that file could not be read, and libical
// converts. libical would work out every change of a zone from its first year through ICU
// before its first conversion.
struct PimZones {
  std::map<const icaltimezone*, std::optional<ZoneRules>> rules;
  // The zone names looked up in tzdata since this was last cleared: the files the answers
  // given meanwhile depend on.
  std::set<std::string> looked;
};

namespace {

// libical as this file uses it. Its process-wide state is not safe to share between threads
// (its table of tzdata zones fills in as zones are first used), and several sessions may live
// in one process (a contact sheet renders many panels at once), so every use holds `lock`.
// `functions` is the table of the libical loaded now, set whenever a hold is taken: every live
// hold shares that one table, and everything that calls Ical() holds libical (a session's
// trees come with its hold), so it is never read after the unload.
struct LibicalAccess {
  std::mutex lock;
  const LibicalFunctions* functions = nullptr;  // guarded by lock
};
static_assert(std::is_trivially_destructible_v<LibicalAccess>);

// Trivially destructible, so that sessions of static objects still find it as they go.
LibicalAccess& Access() {
  static LibicalAccess access;
  return access;
}

std::mutex& LibicalLock() { return Access().lock; }

const LibicalFunctions& Ical() { return *Access().functions; }

// Takes a hold on libical into `hold` when it has none. With LibicalLock held; false when
// libical cannot be loaded.
bool HoldLibical(LibicalHold& hold) {
  if (!hold) {
    hold = LibicalHold::Acquire();
    if (!hold) return false;
  }
  Access().functions = &hold.Functions();
  return true;
}

// Lets go of a hold after this thread's libical scratch buffers are freed. With LibicalLock
// held; everything made with libical under the hold must be gone.
void DropLibical(LibicalHold& hold) {
  FreeLibicalScratch(hold);
  hold.Release();
}

// Frees the thread's libical scratch buffers when a piece of work with libical ends, for the
// hold that is left then (the work may have let go of it).
class ScratchRelease {
 public:
  explicit ScratchRelease(const LibicalHold& hold) : hold_(hold) {}
  ScratchRelease(const ScratchRelease&) = delete;
  ScratchRelease& operator=(const ScratchRelease&) = delete;
  ~ScratchRelease() { FreeLibicalScratch(hold_); }

 private:
  const LibicalHold& hold_;
};

// A parsed component tree, freed with its children.
struct ComponentFree {
  void operator()(icalcomponent* component) const { Ical().icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// How far the recurrence search of one item may step (in the rule's own unit: seconds for
// SECONDLY, minutes for MINUTELY and so on) and of one query in all.
constexpr std::int64_t kMaxRecurrenceUnitsPerItem = 20000;
constexpr std::int64_t kMaxRecurrenceUnitsPerQuery = 200000;
// Times are read from 1800 to 2199 only: converting a time of a far year through a zone makes
// libical work out every change of the zone up to that year.
constexpr int kEarliestYear = 1800;
constexpr int kLatestYear = 2199;
constexpr std::int64_t kLatestInstant = 7258118400;  // 2200-01-01 00:00 UTC
constexpr double kEarliestOleDate = -36522.0;       // 1800-01-01
constexpr double kLatestOleDate = 109575.0;         // 2200-01-01

// libical reads tzdata from here (the first of its folders that exists on Debian).
constexpr const char* kZoneInfoFolder = "/usr/share/zoneinfo";
// Zones converted here per session; further zones are left to libical.
constexpr std::size_t kMaxOwnZones = 64;

// The search horizon of a rule when the restriction gives no latest start.
constexpr double kDefaultHorizonDays = 2 * 366;
// Calendars up to this many bytes in all are let go (with libical) after a read: reading them
// again costs about a millisecond. Larger stores stay parsed, as reading a few hundred items
// again would cost more than the query itself at every read.
constexpr std::uintmax_t kMaxReleasedCalendarBytes = 32 * 1024;

// True for a file name ending ".ics" in any case.
bool HasCalendarSuffix(const fs::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view kSuffix = ".ics";
  if (name.size() <= kSuffix.size()) return false;
  return std::equal(kSuffix.begin(), kSuffix.end(), name.end() - kSuffix.size(),
                    [](char a, char b) {
                      return a == std::tolower(static_cast<unsigned char>(b));
                    });
}

// Parses with libical, held by `hold` (taken when it holds nothing yet; a file that cannot be
// parsed without libical counts as unreadable). The tree must go before the hold.
ComponentPtr ParseCalendarText(LibicalHold& hold, const std::string& bytes) {
  if (!HoldLibical(hold)) return nullptr;
  // libical reads up to the first zero byte and gives no tree for text that is not a
  // component or whose calendar is never closed.
  ComponentPtr root(Ical().icalparser_parse_string(bytes.c_str()));
  if (!root) return nullptr;
  const icalcomponent_kind kind = Ical().icalcomponent_isa(root.get());
  if (kind == ICAL_VCALENDAR_COMPONENT) return root;
  // Several calendars in one file come back under an XROOT.
  if (kind == ICAL_XROOT_COMPONENT &&
      Ical().icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT) != nullptr) {
    return root;
  }
  return nullptr;
}

std::wstring CutText(const char* text) {
  if (text == nullptr) return {};
  std::wstring wide = Utf8ToWide(text);
  if (wide.size() > kMaxPimTextChars) wide.resize(kMaxPimTextChars);
  return wide;
}

// ---- Times ---------------------------------------------------------------------------------

// A local OLE date from a local FILETIME; nullopt outside the OLE range.
std::optional<double> LocalFileTimeToOle(const FILETIME& local) {
  SYSTEMTIME record;
  double date = 0;
  if (!FileTimeToSystemTime(local, record) || !SystemTimeToVariantTime(record, date)) {
    return std::nullopt;
  }
  return date;
}

// The rules of a zone the store converts itself, or null for libical's.
const ZoneRules* RulesOf(const PimZones& zones, const icaltimezone* zone) {
  if (zone == nullptr) return nullptr;
  const auto found = zones.rules.find(zone);
  return found != zones.rules.end() && found->second ? &*found->second : nullptr;
}

// True when a time's fields lie in their ranges. libical compares wall times field by field;
// only then does that agree with counting them as seconds.
bool FieldsInRange(const icaltimetype& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= static_cast<int>(MonthDays(t.year, static_cast<unsigned>(t.month))) &&
         t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

// A wall time's fields as seconds on its own clock, and back.
std::int64_t WallSeconds(const icaltimetype& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
             kSecondsPerDay +
         t.hour * 3600 + t.minute * 60 + t.second;
}

icaltimetype WallTime(std::int64_t seconds) {
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  icaltimetype t = Ical().icaltime_null_time();
  t.year = static_cast<int>(date.year);
  t.month = static_cast<int>(date.month);
  t.day = static_cast<int>(date.day);
  t.hour = static_cast<int>(secondOfDay / 3600);
  t.minute = static_cast<int>(secondOfDay / 60 % 60);
  t.second = static_cast<int>(secondOfDay % 60);
  return t;
}

// Seconds since the epoch of a wall time read in a zone, as icaltime_as_timet_with_zone
// gives them (in an overlap the time's daylight flag picks the offset).
std::int64_t ZonedInstant(const PimZones& zones, const icaltimetype& t, const icaltimezone* zone) {
  const ZoneRules* rules = RulesOf(zones, zone);
  if (rules == nullptr || t.is_date || !FieldsInRange(t)) {
    return Ical().icaltime_as_timet_with_zone(t, zone);
  }
  const std::int64_t wall = WallSeconds(t);
  return wall - rules->AtLocal(wall, t.is_daylight == 1).offset;
}

// Instants compared in seconds since the epoch (dates and floating times as UTC wall time).
std::int64_t InstantOf(PimZones& zones, icaltimetype t) {
  const icaltimezone* utc = Ical().icaltimezone_get_utc_timezone();
  if (t.is_date || (t.zone == nullptr && !Ical().icaltime_is_utc(t))) return Ical().icaltime_as_timet_with_zone(t, utc);
  return ZonedInstant(zones, t, Ical().icaltime_is_utc(t) ? utc : t.zone);
}

// The local OLE date of a libical time: zoned and UTC times through the process's zone,
// floating times and dates as the wall time they name.
std::optional<double> ToLocalOle(PimZones& zones, icaltimetype t) {
  if (Ical().icaltime_is_null_time(t) || !Ical().icaltime_is_valid_time(t)) return std::nullopt;
  if (t.year < kEarliestYear || t.year > kLatestYear) return std::nullopt;
  if (t.is_date || (t.zone == nullptr && !Ical().icaltime_is_utc(t))) {
    double date = 0;
    const SYSTEMTIME record = MakeSystemTime(t.year, t.month, t.day, t.is_date ? 0 : t.hour,
                                             t.is_date ? 0 : t.minute, t.is_date ? 0 : t.second);
    if (!SystemTimeToVariantTime(record, date)) return std::nullopt;
    return date;
  }
  const icaltimezone* zone = Ical().icaltime_is_utc(t) ? Ical().icaltimezone_get_utc_timezone() : t.zone;
  const std::int64_t seconds = ZonedInstant(zones, t, zone);
  // Fields out of their ranges (an hour of 142) can still carry the instant far away.
  if (seconds <= -kLatestInstant || seconds >= kLatestInstant) return std::nullopt;
  const std::int64_t ticks = seconds * kTicksPerSecond + kUnixEpochTicks;
  if (ticks < 0) return std::nullopt;
  FILETIME local;
  if (!FileTimeToLocalFileTime(CountToFileTime(static_cast<std::uint64_t>(ticks)), local)) {
    return std::nullopt;
  }
  return LocalFileTimeToOle(local);
}

// The wall time of an instant in a zone, carrying that zone and its daylight flag (libical's
// conversion leaves the fields in the zone but marks the result as UTC).
icaltimetype InZone(PimZones& zones, std::int64_t seconds, const icaltimezone* zone) {
  if (const ZoneRules* rules = RulesOf(zones, zone)) {
    const ZoneTime time = rules->AtUniversal(seconds);
    icaltimetype t = WallTime(seconds + time.offset);
    // libical marks the times before a zone's first change as daylight time.
    t.is_daylight = time.isDaylight || seconds < rules->Changes().front().moment ? 1 : 0;
    t.zone = zone;
    return t;
  }
  icaltimetype t = Ical().icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0,
                                                 const_cast<icaltimezone*>(zone));
  t.zone = zone;
  return t;
}

// A UTC time of libical at an instant.
icaltimetype UtcTime(std::int64_t seconds) {
  icaltimetype t = WallTime(seconds);
  t.zone = Ical().icaltimezone_get_utc_timezone();
  return t;
}

// The libical time at a local OLE date in the zone (and form) of `like`: a date, floating
// wall time, or the instant in like's zone.
icaltimetype FromLocalOle(PimZones& zones, double date, icaltimetype like) {
  date = std::clamp(date, kEarliestOleDate, kLatestOleDate - 1);
  SYSTEMTIME record;
  if (!VariantTimeToSystemTime(date, record)) return Ical().icaltime_null_time();
  icaltimetype t = Ical().icaltime_null_time();
  t.year = record.wYear;
  t.month = record.wMonth;
  t.day = record.wDay;
  t.hour = record.wHour;
  t.minute = record.wMinute;
  t.second = record.wSecond;
  if (like.is_date) {
    t.is_date = 1;
    t.hour = t.minute = t.second = 0;
    return t;
  }
  if (like.zone == nullptr && !Ical().icaltime_is_utc(like)) return t;
  // Local wall time to the instant, then into like's zone.
  FILETIME local;
  FILETIME universal;
  if (!SystemTimeToFileTime(record, local) || !LocalFileTimeToFileTime(local, universal)) {
    return Ical().icaltime_null_time();
  }
  const std::int64_t seconds =
      (static_cast<std::int64_t>(FileTimeToCount(universal)) - kUnixEpochTicks) / kTicksPerSecond;
  const icaltimezone* zone = Ical().icaltime_is_utc(like) ? Ical().icaltimezone_get_utc_timezone() : like.zone;
  return InZone(zones, seconds, zone);
}

// The zone a TZID parameter of the property names: a VTIMEZONE of the component's calendar,
// else tzdata's zone of that name; null when neither knows it.
icaltimezone* ZoneOf(PimZones& zones, icalcomponent* component, icalproperty* property) {
  icalparameter* parameter = Ical().icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (parameter == nullptr) return nullptr;
  const char* tzid = Ical().icalparameter_get_tzid(parameter);
  if (tzid == nullptr) return nullptr;
  for (icalcomponent* c = component; c != nullptr; c = Ical().icalcomponent_get_parent(c)) {
    if (icaltimezone* zone = Ical().icalcomponent_get_timezone(c, tzid)) return zone;
  }
  if (zones.looked.size() <= kMaxOwnZones) zones.looked.insert(tzid);
  icaltimezone* zone = Ical().icaltimezone_get_builtin_timezone(tzid);
  // A tzdata zone is converted here from its own file, read once per session.
  if (zone != nullptr && zone != Ical().icaltimezone_get_utc_timezone() &&
      zones.rules.count(zone) == 0 && zones.rules.size() < kMaxOwnZones) {
    // A zone without changes is left to libical, which costs nothing to work out and whose
    // first change of its own is not in the file.
    Expected<ZoneRules> rules = LoadZoneRules(tzid, kZoneInfoFolder);
    const bool own = rules && !rules->Changes().empty();
    zones.rules.emplace(zone, own ? std::optional<ZoneRules>(std::move(*rules)) : std::nullopt);
  }
  return zone;
}

icaltimetype WithZone(PimZones& zones, icaltimetype t, icalcomponent* component, icalproperty* property) {
  if (t.year < kEarliestYear || t.year > kLatestYear) return Ical().icaltime_null_time();
  if (t.is_date || Ical().icaltime_is_utc(t)) return t;
  if (icaltimezone* zone = ZoneOf(zones, component, property)) t.zone = zone;
  return t;
}

icaltimetype PropertyTime(PimZones& zones, icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = Ical().icalcomponent_get_first_property(component, kind);
  if (property == nullptr) return Ical().icaltime_null_time();
  icalvalue* value = Ical().icalproperty_get_value(property);
  if (value == nullptr) return Ical().icaltime_null_time();
  const icalvalue_kind valueKind = Ical().icalvalue_isa(value);
  if (valueKind != ICAL_DATETIME_VALUE && valueKind != ICAL_DATE_VALUE) {
    return Ical().icaltime_null_time();
  }
  return WithZone(zones, Ical().icalvalue_get_datetime(value), component, property);
}

// Seconds (or for two dates, days × 86400) from a to b, both libical times.
std::int64_t SecondsBetween(PimZones& zones, icaltimetype a, icaltimetype b) {
  return InstantOf(zones, b) - InstantOf(zones, a);
}

// A time moved on by seconds, keeping its zone and form.
icaltimetype AddSeconds(PimZones& zones, icaltimetype t, std::int64_t seconds) {
  if (t.is_date) {
    Ical().icaltime_adjust(&t, static_cast<int>(std::min<std::int64_t>(seconds / 86400, 365 * 400)), 0, 0, 0);
    if (t.year > kLatestYear) return Ical().icaltime_null_time();
    return t;
  }
  // Move the instant, so that a duration across a change of daylight time stays exact.
  if (t.zone != nullptr || Ical().icaltime_is_utc(t)) {
    const icaltimezone* zone = Ical().icaltime_is_utc(t) ? Ical().icaltimezone_get_utc_timezone() : t.zone;
    const std::int64_t at = ZonedInstant(zones, t, zone) + seconds;
    if (at >= kLatestInstant) return Ical().icaltime_null_time();
    return InZone(zones, at, zone);
  }
  const std::int64_t days = std::min<std::int64_t>(seconds / 86400, 365 * 400);
  Ical().icaltime_adjust(&t, static_cast<int>(days), 0, 0, static_cast<int>(seconds % 86400));
  if (t.year > kLatestYear) return Ical().icaltime_null_time();
  return t;
}

// ---- Item fields ---------------------------------------------------------------------------

std::wstring Categories(icalcomponent* component) {
  std::wstring joined;
  for (icalproperty* p = Ical().icalcomponent_get_first_property(component, ICAL_CATEGORIES_PROPERTY);
       p != nullptr; p = Ical().icalcomponent_get_next_property(component, ICAL_CATEGORIES_PROPERTY)) {
    const std::wstring names = CutText(Ical().icalproperty_get_categories(p));
    // A value may list several names with commas.
    std::size_t from = 0;
    while (from <= names.size()) {
      std::size_t comma = names.find(L',', from);
      if (comma == std::wstring::npos) comma = names.size();
      std::wstring name = names.substr(from, comma - from);
      while (!name.empty() && name.front() == L' ') name.erase(0, 1);
      if (!name.empty()) {
        if (!joined.empty()) joined += L", ";
        joined += name;
      }
      from = comma + 1;
    }
    if (joined.size() > kMaxPimTextChars) {
      joined.resize(kMaxPimTextChars);
      break;
    }
  }
  return joined;
}

bool IsComplete(icalcomponent* component) {
  if (Ical().icalcomponent_get_status(component) == ICAL_STATUS_COMPLETED) return true;
  if (Ical().icalcomponent_get_first_property(component, ICAL_COMPLETED_PROPERTY) != nullptr) return true;
  icalproperty* percent = Ical().icalcomponent_get_first_property(component, ICAL_PERCENTCOMPLETE_PROPERTY);
  return percent != nullptr && Ical().icalproperty_get_percentcomplete(percent) >= 100;
}

// iCalendar's PRIORITY 1 to 4 is high, 5 (or none) normal, 6 to 9 low.
std::int32_t Importance(icalcomponent* component) {
  icalproperty* priority = Ical().icalcomponent_get_first_property(component, ICAL_PRIORITY_PROPERTY);
  if (priority == nullptr) return 1;
  const int p = Ical().icalproperty_get_priority(priority);
  if (p >= 1 && p <= 4) return 2;
  if (p >= 6 && p <= 9) return 0;
  return 1;
}

std::int32_t Sensitivity(icalcomponent* component) {
  icalproperty* klass = Ical().icalcomponent_get_first_property(component, ICAL_CLASS_PROPERTY);
  if (klass == nullptr) return 0;
  const icalproperty_class value = Ical().icalproperty_get_class(klass);
  return value == ICAL_CLASS_PRIVATE || value == ICAL_CLASS_CONFIDENTIAL ? 2 : 0;
}

// The fields every occurrence of a component shares.
PimItem ItemFields(icalcomponent* component, PimItemKind kind, std::uint32_t oid) {
  PimItem item;
  item.kind = kind;
  item.oid = oid;
  item.subject = CutText(Ical().icalcomponent_get_summary(component));
  if (kind == PimItemKind::Appointment) {
    item.location = CutText(Ical().icalcomponent_get_location(component));
  }
  item.categories = Categories(component);
  item.recurring = Ical().icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY) != nullptr ||
                   Ical().icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY) != nullptr;
  item.reminderSet = Ical().icalcomponent_get_first_component(component, ICAL_VALARM_COMPONENT) != nullptr;
  item.sensitivity = Sensitivity(component);
  if (kind == PimItemKind::Task) {
    item.importance = Importance(component);
    item.complete = IsComplete(component);
  }
  return item;
}

// An appointment's start and how long it lasts: DTEND, else DURATION, else a day for a date
// and nothing for a time.
struct EventTimes {
  icaltimetype start = Ical().icaltime_null_time();
  std::int64_t seconds = 0;
};

EventTimes TimesOf(PimZones& zones, icalcomponent* component) {
  EventTimes times;
  times.start = PropertyTime(zones, component, ICAL_DTSTART_PROPERTY);
  const icaltimetype end = PropertyTime(zones, component, ICAL_DTEND_PROPERTY);
  if (!Ical().icaltime_is_null_time(end)) {
    times.seconds = std::max<std::int64_t>(0, SecondsBetween(zones, times.start, end));
  } else if (icalproperty* duration =
                 Ical().icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY)) {
    times.seconds = std::max(0, Ical().icaldurationtype_as_int(Ical().icalproperty_get_duration(duration)));
  } else if (times.start.is_date) {
    times.seconds = 86400;
  }
  return times;
}

}  // namespace

// ---- Files ---------------------------------------------------------------------------------

// One component that is an item of its own (no RECURRENCE-ID), with the overrides of its
// occurrences.
struct PimMaster {
  icalcomponent* component = nullptr;  // owned by the file's tree
  PimItemKind kind = PimItemKind::Appointment;
  std::string key;  // UID, or "#<n>" for a component without one
  std::uint32_t oid = 0;
  std::vector<icalcomponent*> overrides;  // same UID, with RECURRENCE-ID
};

struct PimStoreFile {
  fs::path path;
  PimFileStamp stamp;  // when it was read
  ComponentPtr root;
  std::vector<PimMaster> masters;
};

namespace {

// Size and modification time of a file, or false when it cannot be looked at.
bool FileStamp(const fs::path& path, std::uintmax_t& size, std::int64_t& modified) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  size = static_cast<std::uintmax_t>(info.st_size);
  modified = Nanoseconds(info.st_mtim);
  return true;
}

// The events and tasks of a parsed tree, components counted against the store's limit.
void CollectMasters(PimStoreFile& file, std::size_t& components) {
  std::vector<icalcomponent*> calendars;
  if (Ical().icalcomponent_isa(file.root.get()) == ICAL_VCALENDAR_COMPONENT) {
    calendars.push_back(file.root.get());
  } else {
    for (icalcomponent* c = Ical().icalcomponent_get_first_component(file.root.get(), ICAL_VCALENDAR_COMPONENT);
         c != nullptr; c = Ical().icalcomponent_get_next_component(file.root.get(), ICAL_VCALENDAR_COMPONENT)) {
      calendars.push_back(c);
    }
  }
  std::map<std::string, std::size_t> byUid;
  std::vector<std::pair<std::string, icalcomponent*>> overrides;
  std::size_t unnamed = 0;
  for (icalcomponent* calendar : calendars) {
    for (icalcomponent* c = Ical().icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
         c != nullptr; c = Ical().icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
      const icalcomponent_kind kind = Ical().icalcomponent_isa(c);
      if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTODO_COMPONENT) continue;
      if (++components > kMaxPimComponents) return;
      const char* uid = Ical().icalcomponent_get_uid(c);
      std::string key = uid != nullptr && *uid != '\0' ? uid : "#" + std::to_string(unnamed++);
      if (Ical().icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
        overrides.emplace_back(std::move(key), c);
        continue;
      }
      // A second item under one UID is an item of its own.
      if (byUid.count(key) != 0) key += "#" + std::to_string(unnamed++);
      byUid[key] = file.masters.size();
      PimMaster master;
      master.component = c;
      master.kind = kind == ICAL_VTODO_COMPONENT ? PimItemKind::Task : PimItemKind::Appointment;
      master.key = std::move(key);
      file.masters.push_back(std::move(master));
    }
  }
  for (auto& [key, component] : overrides) {
    const auto found = byUid.find(key);
    if (found != byUid.end()) file.masters[found->second].overrides.push_back(component);
  }
}

// FNV-1a over the file name and the key.
std::uint32_t HashId(const std::string& name, const std::string& key) {
  std::uint32_t hash = 2166136261u;
  const auto add = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 16777619u;
  };
  for (const char c : name) add(static_cast<unsigned char>(c));
  add('\n');
  for (const char c : key) add(static_cast<unsigned char>(c));
  return hash;
}

// Gives every master its id: the hash of (file name, key), in that order of all masters,
// the next free one on a collision; 0 is never used.
void AssignIds(std::vector<std::unique_ptr<PimStoreFile>>& files) {
  std::vector<std::pair<std::pair<std::string, std::string>, PimMaster*>> all;
  for (auto& file : files) {
    for (PimMaster& master : file->masters) {
      all.push_back({{file->path.filename().string(), master.key}, &master});
    }
  }
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::set<std::uint32_t> taken;
  for (auto& [name, master] : all) {
    std::uint32_t id = HashId(name.first, name.second);
    while (id == 0 || taken.count(id) != 0) ++id;
    taken.insert(id);
    master->oid = id;
  }
}

// ---- Occurrences ---------------------------------------------------------------------------

// The rule's unit in seconds, for counting the recurrence search's steps.
std::int64_t UnitSeconds(icalrecurrencetype_frequency frequency) {
  switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE: return 1;
    case ICAL_MINUTELY_RECURRENCE: return 60;
    case ICAL_HOURLY_RECURRENCE: return 3600;
    default: return 86400;
  }
}

// The starts of a recurring component's occurrences within [from, to] (instants of its own
// form), RRULE and RDATE less EXDATE, sorted; the search is cut by the budgets.
std::vector<icaltimetype> RecurrenceStarts(PimZones& zones, icalcomponent* component, icaltimetype dtstart,
                                           icaltimetype from, icaltimetype to,
                                           std::int64_t& queryBudget) {
  std::vector<icaltimetype> starts;
  const std::int64_t fromInstant = InstantOf(zones, from);
  const std::int64_t toInstant = InstantOf(zones, to);

  for (icalproperty* p = Ical().icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY);
       p != nullptr; p = Ical().icalcomponent_get_next_property(component, ICAL_RRULE_PROPERTY)) {
    struct icalrecurrencetype rule = Ical().icalproperty_get_rrule(p);
    if (rule.freq == ICAL_NO_RECURRENCE) continue;
    // Bound the search: libical steps through every unit of the rule's frequency until one
    // matches, so the rule is cut at the window's end and at the budgets' reach.
    const std::int64_t unit = UnitSeconds(rule.freq);
    const std::int64_t units = std::min(kMaxRecurrenceUnitsPerItem, queryBudget);
    if (units <= 0) break;
    std::int64_t searchFrom = InstantOf(zones, dtstart);
    if (rule.count == 0 && fromInstant > searchFrom) searchFrom = fromInstant;
    const std::int64_t reach = searchFrom + units * unit;
    const std::int64_t limit = std::min({reach, toInstant, kLatestInstant - 1});
    if (limit < InstantOf(zones, dtstart)) continue;
    icaltimetype until = AddSeconds(zones, dtstart, limit - InstantOf(zones, dtstart));
    if (Ical().icaltime_is_null_time(until)) continue;
    // In a zone converted here, nothing may make libical convert. It compares the rule's UNTIL
    // with each start as it stands when both are in one zone (a floating or date UNTIL counts
    // as a wall time of the start's zone, and is given as one), and in UTC otherwise. So a UTC
    // end (the window's, or the rule's UNTIL) becomes a wall time in the start's zone past it
    // by the zone's largest offset, which the iterator compares as it stands; every start
    // libical's comparison in UTC lets through comes before that, and that end is applied to
    // each start's instant below.
    const ZoneRules* rules = until.is_date ? nullptr : RulesOf(zones, dtstart.zone);
    const bool keepsRuleUntil =
        !Ical().icaltime_is_null_time(rule.until) && InstantOf(zones, rule.until) <= limit;
    std::optional<icaltimetype> utcUntil;  // the rule's own UTC end, when it is kept
    bool stopsAtLimit = false;
    if (rules != nullptr) {
      if (keepsRuleUntil && !Ical().icaltime_is_utc(rule.until)) {
        rule.until.zone = dtstart.zone;
      } else {
        if (keepsRuleUntil) utcUntil = rule.until;
        stopsAtLimit = !keepsRuleUntil;
        rule.until = WallTime(limit + rules->LargestOffset());
        rule.until.zone = dtstart.zone;
      }
    } else {
      if (!until.is_date && dtstart.zone != nullptr) {
        until = Ical().icaltime_convert_to_zone(until, Ical().icaltimezone_get_utc_timezone());
      }
      if (!keepsRuleUntil) rule.until = until;
    }
    icalrecur_iterator* iterator = Ical().icalrecur_iterator_new(rule, dtstart);
    if (iterator == nullptr) continue;
    if (rule.count == 0 && fromInstant > InstantOf(zones, dtstart)) {
      const icaltimetype resume = AddSeconds(zones, dtstart, searchFrom - InstantOf(zones, dtstart));
      if (!Ical().icaltime_is_null_time(resume)) Ical().icalrecur_iterator_set_start(iterator, resume);
    }
    std::size_t found = 0;
    for (icaltimetype t = Ical().icalrecur_iterator_next(iterator); !Ical().icaltime_is_null_time(t);
         t = Ical().icalrecur_iterator_next(iterator)) {
      t.zone = dtstart.zone;
      const std::int64_t at = InstantOf(zones, t);
      if (stopsAtLimit && at > limit) break;
      if (utcUntil && Ical().icaltime_compare(UtcTime(at), *utcUntil) > 0) break;
      if (at > toInstant) break;
      if (at >= fromInstant) starts.push_back(t);
      if (++found >= kMaxOccurrencesPerItem) break;
    }
    Ical().icalrecur_iterator_free(iterator);
    queryBudget -= std::max<std::int64_t>(1, (limit - searchFrom) / unit);
  }

  // RDATE adds starts, EXDATE takes them away.
  for (icalproperty* p = Ical().icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY);
       p != nullptr && starts.size() < 4 * kMaxOccurrencesPerItem;
       p = Ical().icalcomponent_get_next_property(component, ICAL_RDATE_PROPERTY)) {
    const struct icaldatetimeperiodtype rdate = Ical().icalproperty_get_rdate(p);
    icaltimetype t = Ical().icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
    if (Ical().icaltime_is_null_time(t)) continue;
    t = WithZone(zones, t, component, p);
    if (Ical().icaltime_is_null_time(t)) continue;
    const std::int64_t at = InstantOf(zones, t);
    if (at >= fromInstant && at <= toInstant) starts.push_back(t);
  }
  // EXDATE of the start's own form excludes that instant; a date excludes the whole day of a
  // timed occurrence (in the start's zone).
  std::set<std::int64_t> excluded;
  std::set<std::int64_t> excludedDays;  // year * 10000 + month * 100 + day
  for (icalproperty* p = Ical().icalcomponent_get_first_property(component, ICAL_EXDATE_PROPERTY);
       p != nullptr; p = Ical().icalcomponent_get_next_property(component, ICAL_EXDATE_PROPERTY)) {
    const icaltimetype t = WithZone(zones, Ical().icalproperty_get_exdate(p), component, p);
    if (Ical().icaltime_is_null_time(t)) continue;
    if (t.is_date == dtstart.is_date) excluded.insert(InstantOf(zones, t));
    if (t.is_date && !dtstart.is_date) excludedDays.insert(t.year * 10000LL + t.month * 100 + t.day);
  }
  std::sort(starts.begin(), starts.end(),
            [&zones](const icaltimetype& a, const icaltimetype& b) { return InstantOf(zones, a) < InstantOf(zones, b); });
  std::vector<icaltimetype> kept;
  std::int64_t last = 0;
  bool first = true;
  for (const icaltimetype& t : starts) {
    const std::int64_t at = InstantOf(zones, t);
    if (!first && at == last) continue;  // an RDATE that the rule gives as well
    first = false;
    last = at;
    if (excluded.count(at) != 0) continue;
    if (excludedDays.count(t.year * 10000LL + t.month * 100 + t.day) != 0) continue;
    kept.push_back(t);
    if (kept.size() >= kMaxOccurrencesPerItem) break;
  }
  return kept;
}

// An appointment occurrence as an item.
PimItem Occurrence(PimZones& zones, icalcomponent* component, std::uint32_t oid, icaltimetype start,
                   std::int64_t seconds, bool recurring) {
  PimItem item = ItemFields(component, PimItemKind::Appointment, oid);
  item.recurring = recurring;
  item.allDay = start.is_date != 0;
  item.start = ToLocalOle(zones, start);
  item.end = ToLocalOle(zones, AddSeconds(zones, start, seconds));
  return item;
}

// Every occurrence of an appointment within the window (local OLE dates), overrides applied.
void AppointmentOccurrences(PimZones& zones, const PimMaster& master, const PimRestriction::Window& window,
                            std::int64_t& queryBudget, std::vector<PimItem>& out) {
  const EventTimes times = TimesOf(zones, master.component);
  if (Ical().icaltime_is_null_time(times.start)) return;
  const bool recurring =
      Ical().icalcomponent_get_first_property(master.component, ICAL_RRULE_PROPERTY) != nullptr ||
      Ical().icalcomponent_get_first_property(master.component, ICAL_RDATE_PROPERTY) != nullptr;
  if (!recurring) {
    out.push_back(Occurrence(zones, master.component, master.oid, times.start, times.seconds, false));
    return;
  }

  // The window as times of the start's own form: starts from (earliest end − duration) to
  // the latest start, or a horizon past the first start when the restriction sets none.
  const std::optional<double> first = ToLocalOle(zones, times.start);
  if (!first) return;
  const double fromDate = window.earliestEnd ? *window.earliestEnd - static_cast<double>(times.seconds) / static_cast<double>(kSecondsPerDay) - 1.0
                                             : *first;
  const double toDate = window.latestStart ? *window.latestStart + 1.0
                                           : std::max(*first, fromDate) + kDefaultHorizonDays;
  icaltimetype from = FromLocalOle(zones, std::max(fromDate, *first - 1.0), times.start);
  icaltimetype to = FromLocalOle(zones, toDate, times.start);
  if (Ical().icaltime_is_null_time(from) || Ical().icaltime_is_null_time(to)) return;

  std::vector<icaltimetype> starts = RecurrenceStarts(zones, master.component, times.start, from, to, queryBudget);
  // RECURRENCE-ID overrides replace the occurrence they name, or add it when the rule no
  // longer gives it (it stays in the item's series).
  std::map<std::int64_t, std::size_t> byInstant;
  for (std::size_t i = 0; i < starts.size(); ++i) byInstant.emplace(InstantOf(zones, starts[i]), i);
  std::vector<bool> replaced(starts.size(), false);
  for (icalcomponent* override : master.overrides) {
    icalproperty* rid = Ical().icalcomponent_get_first_property(override, ICAL_RECURRENCEID_PROPERTY);
    const icaltimetype id = WithZone(zones, Ical().icalproperty_get_recurrenceid(rid), override, rid);
    const auto found = byInstant.find(InstantOf(zones, id));
    if (found != byInstant.end()) replaced[found->second] = true;
    const EventTimes own = TimesOf(zones, override);
    if (Ical().icaltime_is_null_time(own.start)) continue;
    if (Ical().icalcomponent_get_status(override) == ICAL_STATUS_CANCELLED) continue;
    out.push_back(Occurrence(zones, override, master.oid, own.start, own.seconds, true));
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (!replaced[i]) out.push_back(Occurrence(zones, master.component, master.oid, starts[i], times.seconds, true));
  }
}

PimItem TaskItem(PimZones& zones, const PimMaster& master) {
  PimItem item = ItemFields(master.component, PimItemKind::Task, master.oid);
  const icaltimetype start = PropertyTime(zones, master.component, ICAL_DTSTART_PROPERTY);
  const icaltimetype due = PropertyTime(zones, master.component, ICAL_DUE_PROPERTY);
  item.startDate = ToLocalOle(zones, start);
  item.dueDate = ToLocalOle(zones, due);
  return item;
}

// The starts of a component's occurrences compare by instant; sorting keeps the store's order
// (files by name, components in file order) for equal starts.
bool StartsBefore(const PimItem& a, const PimItem& b) {
  const double x = a.start.value_or(kNoPimDate);
  const double y = b.start.value_or(kNoPimDate);
  return x < y;
}

}  // namespace

// ---- The session ---------------------------------------------------------------------------

bool IsICalendarText(const std::string& bytes) {
  const std::lock_guard held(LibicalLock());
  LibicalHold hold;
  const bool calendar = ParseCalendarText(hold, bytes) != nullptr;
  DropLibical(hold);
  return calendar;
}

std::uint32_t PimObjectId(const std::string& fileName, const std::string& uid) {
  return HashId(fileName, uid);
}

PimSession::PimSession()
    : ical_(std::make_unique<LibicalHold>()), zones_(std::make_unique<PimZones>()) {}
PimSession::~PimSession() { Logoff(); }

Status PimSession::Open(const DeviceFiles& files, std::wstring_view folder) {
  Logoff();
  const std::string shown = WideToUtf8(folder);

  // The folder: a device path inside the root; when it exists, a folder that can be listed.
  const std::optional<fs::path> mapped = files.MapPath(folder);
  if (!mapped) return Failure{shown + ": not a path in the device"};
  struct stat info {};
  if (::lstat(mapped->c_str(), &info) != 0) {
    // A missing folder is an empty store; anything else that stops a look at it fails.
    if (errno != ENOENT) return Failure{shown + ": " + std::strerror(errno)};
  } else {
    std::error_code error;
    if (!fs::is_directory(*mapped, error)) return Failure{shown + ": not a folder"};
    fs::directory_iterator entries(*mapped, error);
    if (error) return Failure{shown + ": " + error.message()};
    if (::access(mapped->c_str(), R_OK | X_OK) != 0) {
      return Failure{shown + ": " + std::strerror(errno)};
    }
  }

  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  folder_ = *mapped;
  loggedOn_ = true;
  // With kept answers the files are read when a question finds none; else at once.
  if (answersFile_.empty()) Refresh();
  return {};
}

void PimSession::Logoff() {
  const std::scoped_lock held(lock_, LibicalLock());
  loggedOn_ = false;
  folder_.clear();
  files_.clear();
  unreadable_.clear();
  zones_->rules.clear();
  DropLibical(*ical_);
}

void PimSession::ReleaseCalendars() {
  const std::scoped_lock held(lock_, LibicalLock());
  std::uintmax_t bytes = 0;
  for (const auto& file : files_) bytes += static_cast<std::uintmax_t>(file->stamp.size);
  if (bytes > kMaxReleasedCalendarBytes) return;
  // The files stay listed; each is read again at the next look at the folder.
  for (auto& file : files_) {
    file->masters.clear();
    file->root.reset();
  }
  zones_->rules.clear();
  DropLibical(*ical_);
}

bool PimSession::IsLoggedOn() const {
  const std::scoped_lock held(lock_, LibicalLock());
  return loggedOn_;
}

fs::path PimSession::Folder() const {
  const std::scoped_lock held(lock_, LibicalLock());
  return folder_;
}

std::vector<fs::path> PimSession::CalendarFiles() const {
  const std::scoped_lock held(lock_, LibicalLock());
  std::vector<fs::path> paths;
  for (const auto& file : files_) paths.push_back(file->path);
  return paths;
}

std::vector<fs::path> PimSession::UnreadableFiles() const {
  const std::scoped_lock held(lock_, LibicalLock());
  return unreadable_;
}

std::vector<PimFileStamp> PimSession::SurveyCalendars() const {
  // The calendar files the folder holds now, by name.
  std::vector<fs::path> names;
  std::error_code error;
  fs::directory_iterator entries(folder_, error);
  if (!error) {
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error || names.size() >= kMaxPimFiles) break;
      if (!HasCalendarSuffix(entries->path())) continue;
      std::error_code kindError;
      if (!entries->is_regular_file(kindError)) continue;
      names.push_back(entries->path());
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<PimFileStamp> stamps;
  stamps.reserve(names.size());
  for (const fs::path& path : names) stamps.push_back(StampPimFile(path.string()));
  return stamps;
}

void PimSession::Refresh() {
  if (!loggedOn_) return;
  ReadCalendars(SurveyCalendars());
}

void PimSession::ReadCalendars(const std::vector<PimFileStamp>& survey) {
  // Files already read are kept while they are the same file, of the same size and times.
  std::map<fs::path, std::unique_ptr<PimStoreFile>> known;
  for (auto& file : files_) known[file->path] = std::move(file);
  files_.clear();
  unreadable_.clear();
  bool changed = false;
  std::size_t components = 0;
  for (const PimFileStamp& stamp : survey) {
    if (!stamp.exists) continue;
    const fs::path path = stamp.path;
    const std::uintmax_t size = static_cast<std::uintmax_t>(stamp.size);
    const auto found = known.find(path);
    if (found != known.end() && found->second->root && found->second->stamp == stamp) {
      components += found->second->masters.size();
      files_.push_back(std::move(found->second));
      continue;
    }
    changed = true;
    auto file = std::make_unique<PimStoreFile>();
    file->path = path;
    file->stamp = stamp;
    std::optional<std::string> bytes;
    if (size <= kMaxPimFileBytes) bytes = ReadFileBytes(path);
    if (bytes && bytes->size() <= kMaxPimFileBytes) file->root = ParseCalendarText(*ical_, *bytes);
    if (!file->root || components >= kMaxPimComponents) {
      unreadable_.push_back(path);
      continue;
    }
    CollectMasters(*file, components);
    files_.push_back(std::move(file));
  }
  if (changed || known.size() != files_.size()) {
    AssignIds(files_);
    // Zones are read again with the calendars that use them.
    zones_->rules.clear();
  }
}

void PimSession::KeepAnswers(std::filesystem::path file, std::int64_t settled) {
  const std::scoped_lock held(lock_, LibicalLock());
  answersFile_ = std::move(file);
  answersSettled_ = settled;
}

namespace {

// The object file holding this code (the program, or the library the engine is in).
std::string OwnObjectFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&PimObjectId), &info) != 0 && info.dli_fname != nullptr &&
      info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  return "/proc/self/exe";
}

}  // namespace

// What an answer worked out from the calendars read now depends on besides them; nullopt
// when it cannot be told (libical is not loaded though there are calendars, too many zones).
std::optional<PimAnswerState> PimSession::AnswerBasis(const std::vector<PimFileStamp>& calendars) const {
  PimAnswerState state;
  state.calendars = calendars;
  state.environment = PimZoneEnvironment();
  std::vector<std::string> sources = LocalZoneFiles();
  sources.push_back(OwnObjectFile());
  const bool anyCalendar = std::any_of(calendars.begin(), calendars.end(),
                                       [](const PimFileStamp& stamp) { return stamp.exists; });
  if (anyCalendar) {
    const std::vector<std::string> libical = LibicalObjectFiles();
    if (libical.empty() || zones_->looked.size() > kMaxOwnZones) return std::nullopt;
    sources.insert(sources.end(), libical.begin(), libical.end());
    sources.push_back(std::string(kZoneInfoFolder) + "/zone.tab");
    for (const std::string& tzid : zones_->looked) sources.push_back(std::string(kZoneInfoFolder) + "/" + tzid);
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t settled = Nanoseconds(now) - answersSettled_;
  const auto unsettled = [settled](const PimFileStamp& stamp) {
    return stamp.exists && (stamp.modified > settled || stamp.changed > settled);
  };
  if (std::any_of(calendars.begin(), calendars.end(), unsettled)) return std::nullopt;
  for (const std::string& source : sources) {
    PimFileStamp stamp = StampPimFile(source);
    if (unsettled(stamp)) return std::nullopt;
    state.sources.push_back(std::move(stamp));
  }
  return state;
}

std::optional<PimItems> PimSession::Restrict(int folder, std::wstring_view restriction,
                                             std::wstring_view shortDatePicture) {
  if (folder != kCalendarFolder && folder != kTasksFolder) return std::nullopt;
  const std::optional<PimRestriction> parsed = PimRestriction::Parse(restriction, shortDatePicture);
  if (!parsed) return std::nullopt;
  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  if (!loggedOn_) return std::nullopt;
  const std::vector<PimFileStamp> survey = SurveyCalendars();
  const PimQuestion question{folder, std::wstring(restriction), std::wstring(shortDatePicture)};
  std::optional<PimAnswers> kept;
  if (!answersFile_.empty()) {
    kept = ReadPimAnswers(answersFile_);
    if (kept) {
      if (std::optional<std::vector<PimItem>> answer = FindPimAnswer(*kept, survey, PimZoneEnvironment(), question)) {
        return PimItems(std::move(*answer));
      }
    }
  }
  ReadCalendars(survey);
  zones_->looked.clear();

  const PimItemKind kind = folder == kCalendarFolder ? PimItemKind::Appointment : PimItemKind::Task;
  const PimRestriction::Window window = parsed->Bounds();
  std::int64_t budget = kMaxRecurrenceUnitsPerQuery;
  std::vector<PimItem> candidates;
  for (const auto& file : files_) {
    for (const PimMaster& master : file->masters) {
      if (master.kind != kind) continue;
      if (kind == PimItemKind::Task) {
        candidates.push_back(TaskItem(*zones_, master));
      } else {
        AppointmentOccurrences(*zones_, master, window, budget, candidates);
      }
    }
  }
  std::vector<PimItem> matching;
  for (PimItem& item : candidates) {
    if (parsed->Matches(item)) matching.push_back(std::move(item));
  }
  if (kind == PimItemKind::Appointment) std::stable_sort(matching.begin(), matching.end(), StartsBefore);
  if (!answersFile_.empty()) {
    // The answer is kept for the next process, with what it depends on.
    if (std::optional<PimAnswerState> basis = AnswerBasis(survey)) {
      PimAnswers answers = kept ? std::move(*kept) : PimAnswers{};
      AddPimAnswer(answers, std::move(*basis), question, matching);
      WritePimAnswers(answersFile_, answers);
    }
  }
  return PimItems(std::move(matching));
}

const PimStoreFile* PimSession::FileOf(std::uint32_t oid, std::size_t& master) const {
  for (const auto& file : files_) {
    for (std::size_t i = 0; i < file->masters.size(); ++i) {
      if (file->masters[i].oid == oid) {
        master = i;
        return file.get();
      }
    }
  }
  return nullptr;
}

std::optional<PimItem> PimSession::FindItem(std::uint32_t oid) {
  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  if (!loggedOn_) return std::nullopt;
  Refresh();
  std::size_t index = 0;
  const PimStoreFile* file = FileOf(oid, index);
  if (file == nullptr) return std::nullopt;
  const PimMaster& master = file->masters[index];
  if (master.kind == PimItemKind::Task) return TaskItem(*zones_, master);
  const EventTimes times = TimesOf(*zones_, master.component);
  if (Ical().icaltime_is_null_time(times.start)) return std::nullopt;
  PimItem item = Occurrence(*zones_, master.component, oid, times.start, times.seconds, false);
  item.recurring = Ical().icalcomponent_get_first_property(master.component, ICAL_RRULE_PROPERTY) != nullptr ||
                   Ical().icalcomponent_get_first_property(master.component, ICAL_RDATE_PROPERTY) != nullptr;
  return item;
}

std::optional<PimItem> PimSession::OccurrenceAt(std::uint32_t oid, double start) {
  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  if (!loggedOn_) return std::nullopt;
  Refresh();
  std::size_t index = 0;
  const PimStoreFile* file = FileOf(oid, index);
  if (file == nullptr || file->masters[index].kind != PimItemKind::Appointment) return std::nullopt;
  PimRestriction::Window window;
  window.earliestEnd = start - 1.0 / 86400;
  window.latestStart = start + 1.0 / 86400;
  std::int64_t budget = kMaxRecurrenceUnitsPerQuery;
  std::vector<PimItem> occurrences;
  AppointmentOccurrences(*zones_, file->masters[index], window, budget, occurrences);
  for (PimItem& item : occurrences) {
    if (item.start && std::fabs(*item.start - start) <= 1.0 / 86400) return std::move(item);
  }
  return std::nullopt;
}

std::optional<fs::path> PimSession::ItemFile(std::uint32_t oid) {
  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  if (!loggedOn_) return std::nullopt;
  Refresh();
  std::size_t index = 0;
  const PimStoreFile* file = FileOf(oid, index);
  if (file == nullptr) return std::nullopt;
  return file->path;
}

std::optional<bool> PimSession::TaskComplete(std::uint32_t oid) {
  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  if (!loggedOn_) return std::nullopt;
  Refresh();
  std::size_t index = 0;
  const PimStoreFile* file = FileOf(oid, index);
  if (file == nullptr || file->masters[index].kind != PimItemKind::Task) return std::nullopt;
  return IsComplete(file->masters[index].component);
}

namespace {

// Sets or clears a task's completion on its component.
void MarkComplete(icalcomponent* task, bool complete, const FILETIME& nowUtc) {
  for (const icalproperty_kind kind :
       {ICAL_STATUS_PROPERTY, ICAL_COMPLETED_PROPERTY, ICAL_PERCENTCOMPLETE_PROPERTY}) {
    while (icalproperty* p = Ical().icalcomponent_get_first_property(task, kind)) {
      Ical().icalcomponent_remove_property(task, p);
      Ical().icalproperty_free(p);
    }
  }
  if (!complete) {
    Ical().icalcomponent_add_property(task, Ical().icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    return;
  }
  Ical().icalcomponent_add_property(task, Ical().icalproperty_new_status(ICAL_STATUS_COMPLETED));
  const std::int64_t seconds =
      (static_cast<std::int64_t>(FileTimeToCount(nowUtc)) - kUnixEpochTicks) / kTicksPerSecond;
  Ical().icalcomponent_add_property(task, Ical().icalproperty_new_completed(Ical().icaltime_from_timet_with_zone(
                                       static_cast<time_t>(seconds), 0, Ical().icaltimezone_get_utc_timezone())));
  Ical().icalcomponent_add_property(task, Ical().icalproperty_new_percentcomplete(100));
}

// The file's text again: each calendar of the tree in turn.
std::string SerializeTree(icalcomponent* root) {
  if (Ical().icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return Ical().icalcomponent_as_ical_string(root);
  std::string text;
  for (icalcomponent* c = Ical().icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
       c != nullptr; c = Ical().icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
    text += Ical().icalcomponent_as_ical_string(c);
  }
  return text;
}

}  // namespace

Status PimSession::SetTaskComplete(std::uint32_t oid, bool complete, const FILETIME& nowUtc) {
  const std::scoped_lock held(lock_, LibicalLock());
  const ScratchRelease scratch(*ical_);
  if (!loggedOn_) return Failure{"not logged on"};
  Refresh();
  std::size_t index = 0;
  const PimStoreFile* file = FileOf(oid, index);
  if (file == nullptr || file->masters[index].kind != PimItemKind::Task) {
    return Failure{"no task with that id"};
  }
  const fs::path path = file->path;
  const std::string key = file->masters[index].key;

  // The file as it is on disk now; when another program rewrites it between our read and our
  // rename, the change is made again on its version.
  constexpr int kAttempts = 5;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    if (!FileStamp(path, size, modified)) return Failure{path.string() + ": gone"};
    if (size > kMaxPimFileBytes) return Failure{path.string() + ": too large"};
    const std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes) return Failure{path.string() + ": cannot be read"};
    PimStoreFile fresh;
    fresh.path = path;
    fresh.root = ParseCalendarText(*ical_, *bytes);
    if (!fresh.root) return Failure{path.string() + ": no longer a calendar"};
    std::size_t components = 0;
    CollectMasters(fresh, components);
    // The task by its key.
    const PimMaster* task = nullptr;
    for (const PimMaster& m : fresh.masters) {
      if (m.key == key && m.kind == PimItemKind::Task) task = &m;
    }
    if (task == nullptr) return Failure{path.string() + ": the task is gone"};
    MarkComplete(task->component, complete, nowUtc);
    const std::string text = SerializeTree(fresh.root.get());

    std::uintmax_t sizeNow = 0;
    std::int64_t modifiedNow = 0;
    if (!FileStamp(path, sizeNow, modifiedNow) || sizeNow != size || modifiedNow != modified) {
      continue;  // changed while we worked: once more on the new version
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    const Status written = WriteFileContentsAtomically(path, text);
    if (!written) return written;
    Refresh();
    return {};
  }
  return Failure{path.string() + ": keeps changing"};
}

}  // namespace bl
