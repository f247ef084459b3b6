// The appointment store over iCalendar files: recurrence as RFC 5545 defines it, zones,
// exported files, damaged files, object ids and task completion.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../common/pim_fixture.h"
#include "platform/linux/libical_functions.h"
#include "platform/pim.h"
#include "platform/text.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using testing::Calendar;
using testing::DateText;
using testing::Ole;

// An Eastern time zone as calendar programs embed it, under a TZID tzdata does not know, with
// the rules of 2004 (daylight time from the first Sunday in April to the last in October).
const std::vector<std::string> kEasternZone = {
    "BEGIN:VTIMEZONE", "TZID:Eastern Standard Time",
    "BEGIN:STANDARD",  "DTSTART:16011028T020000", "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10",
    "TZOFFSETFROM:-0400", "TZOFFSETTO:-0500", "END:STANDARD",
    "BEGIN:DAYLIGHT", "DTSTART:16010401T020000", "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=4",
    "TZOFFSETFROM:-0500", "TZOFFSETTO:-0400", "END:DAYLIGHT", "END:VTIMEZONE"};

// Builds one VEVENT with the fixed UID e@test, so a test can work out its id with PimObjectId from
// the file name and that UID. The given lines must bring the DTSTART; Calendar then puts the frame
// around the result.
std::vector<std::string> Event(const std::vector<std::string>& lines) {
  std::vector<std::string> event = {"BEGIN:VEVENT", "UID:e@test", "DTSTAMP:20040101T000000Z",
                                    "SUMMARY:Event"};
  event.insert(event.end(), lines.begin(), lines.end());
  event.push_back("END:VEVENT");
  return event;
}

using PimStoreTest = testing::PimStoreTest;

// Asks for overlap with June, not for a start in June: an event from 30 May to 2 June matches by
// its end, one that ended on 31 May does not. The dates are written for the M/d/yyyy picture.
constexpr const wchar_t* kJune = L"[End] >= \"6/1/2004\" AND [Start] < \"7/1/2004\"";

// Each case is compared with the full list of starts, so an occurrence too many fails as well as
// one missing. Expected times are local time in Berlin: 12:00 UTC on 21 June shows as 14:00.
TEST_F(PimStoreTest, RecurrenceGivesTheOccurrencesTheRulesDefine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // of the calendar
    std::wstring window;
    std::vector<std::string> starts;
  };
  // In the INTERVAL=2 case the week of 14 June is skipped. Its UNTIL of 23 June 00:00 UTC is 02:00
  // in Berlin, before that day's 08:00 start, so the list ends on 21 June.
  const std::vector<Case> cases = {
      {"daily, COUNT",
       Event({"DTSTART;TZID=Europe/Berlin:20040621T090000", "DTEND;TZID=Europe/Berlin:20040621T100000",
              "RRULE:FREQ=DAILY;COUNT=3"}),
       kJune, {"2004-06-21 09:00", "2004-06-22 09:00", "2004-06-23 09:00"}},
      {"weekly, INTERVAL, BYDAY, UNTIL",
       Event({"DTSTART;TZID=Europe/Berlin:20040607T080000", "DURATION:PT30M",
              "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20040623T000000Z"}),
       kJune, {"2004-06-07 08:00", "2004-06-09 08:00", "2004-06-21 08:00"}},
      {"monthly, last Friday",
       Event({"DTSTART;TZID=Europe/Berlin:20040130T120000", "RRULE:FREQ=MONTHLY;BYDAY=-1FR"}),
       kJune, {"2004-06-25 12:00"}},
      {"monthly, BYMONTHDAY 31 skips short months",
       Event({"DTSTART;TZID=Europe/Berlin:20040131T120000", "RRULE:FREQ=MONTHLY;BYMONTHDAY=31"}),
       L"[End] >= \"5/1/2004\" AND [Start] < \"8/1/2004\"", {"2004-05-31 12:00", "2004-07-31 12:00"}},
      {"monthly, last working day by BYSETPOS",
       Event({"DTSTART;TZID=Europe/Berlin:20040105T170000",
              "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"}),
       kJune, {"2004-06-30 17:00"}},
      {"yearly, third Monday of June",
       Event({"DTSTART;TZID=Europe/Berlin:20000619T100000", "RRULE:FREQ=YEARLY;BYMONTH=6;BYDAY=3MO"}),
       kJune, {"2004-06-21 10:00"}},
      {"EXDATE takes one away",
       Event({"DTSTART;TZID=Europe/Berlin:20040621T090000", "RRULE:FREQ=DAILY;COUNT=4",
              "EXDATE;TZID=Europe/Berlin:20040622T090000"}),
       kJune, {"2004-06-21 09:00", "2004-06-23 09:00", "2004-06-24 09:00"}},
      {"RDATE adds one",
       Event({"DTSTART;TZID=Europe/Berlin:20040621T090000", "RRULE:FREQ=WEEKLY;COUNT=2",
              "RDATE;TZID=Europe/Berlin:20040624T150000"}),
       kJune, {"2004-06-21 09:00", "2004-06-24 15:00", "2004-06-28 09:00"}},
      {"RECURRENCE-ID moves one",
       [] {
         std::vector<std::string> lines = Event({"DTSTART;TZID=Europe/Berlin:20040621T090000",
                                                 "RRULE:FREQ=DAILY;COUNT=3"});
         // The second VEVENT shares the UID of the first. Its RECURRENCE-ID names the start it
         // replaces, 22 June 09:00, and its DTSTART the new one, so 11:30 appears in the list in
         // place of 09:00.
         const std::vector<std::string> moved = {
             "BEGIN:VEVENT", "UID:e@test", "DTSTAMP:20040101T000000Z", "SUMMARY:Moved",
             "RECURRENCE-ID;TZID=Europe/Berlin:20040622T090000",
             "DTSTART;TZID=Europe/Berlin:20040622T113000", "END:VEVENT"};
         lines.insert(lines.end(), moved.begin(), moved.end());
         return lines;
       }(),
       kJune, {"2004-06-21 09:00", "2004-06-22 11:30", "2004-06-23 09:00"}},
      {"weekly across the change to daylight time keeps the wall time",
       Event({"DTSTART;TZID=Europe/Berlin:20040322T090000", "RRULE:FREQ=WEEKLY"}),
       L"[End] >= \"3/20/2004\" AND [Start] < \"4/10/2004\"",
       {"2004-03-22 09:00", "2004-03-29 09:00", "2004-04-05 09:00"}},
      {"another zone whose daylight time starts a week later",
       [] {
         // 09:00 Eastern is 14:00 UTC on 22 and 29 March and 13:00 UTC on 5 April. Berlin moves
         // from UTC+1 to UTC+2 on 28 March, which makes the local starts 15:00, 16:00 and 15:00.
         std::vector<std::string> lines = kEasternZone;
         const std::vector<std::string> event =
             Event({"DTSTART;TZID=Eastern Standard Time:20040322T090000", "RRULE:FREQ=WEEKLY;COUNT=3"});
         lines.insert(lines.end(), event.begin(), event.end());
         return lines;
       }(),
       L"[End] >= \"3/1/2004\" AND [Start] < \"5/1/2004\"",
       {"2004-03-22 15:00", "2004-03-29 16:00", "2004-04-05 15:00"}},
      {"a tzdata zone by name",
       Event({"DTSTART;TZID=America/New_York:20040621T090000"}), kJune, {"2004-06-21 15:00"}},
      {"UTC", Event({"DTSTART:20040621T120000Z"}), kJune, {"2004-06-21 14:00"}},
      {"floating", Event({"DTSTART:20040621T120000"}), kJune, {"2004-06-21 12:00"}},
      {"all-day, weekly",
       Event({"DTSTART;VALUE=DATE:20040601", "DTEND;VALUE=DATE:20040602", "RRULE:FREQ=WEEKLY;COUNT=3"}),
       kJune, {"2004-06-01 00:00", "2004-06-08 00:00", "2004-06-15 00:00"}},
      {"multi-day event from the month before",
       Event({"DTSTART;TZID=Europe/Berlin:20040530T180000", "DTEND;TZID=Europe/Berlin:20040602T120000"}),
       kJune, {"2004-05-30 18:00"}},
      {"ended the day before the window", Event({"DTSTART:20040531T100000", "DTEND:20040531T110000"}),
       kJune, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("case.ics", Calendar(c.lines));
    EXPECT_EQ(Starts(c.window), c.starts);
    // Every case uses the same file name, so the session is logged off to have the next case read
    // from scratch, without depending on the rewritten file being noticed.
    Session().Logoff();
    fs::remove(Store() / "case.ics");
  }
}

TEST_F(PimStoreTest, EndsFollowDurationsAcrossZonesAndDaylightTime) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* start;
    const char* end;
  };
  // A DURATION in hours is elapsed time, not wall time. The case across the change starts at 22:00
  // at UTC+1, which is 21:00 UTC; four hours later is 01:00 UTC, the moment Berlin goes to UTC+2,
  // hence 03:00 and not 02:00.
  const std::vector<Case> cases = {
      {"DTEND in the zone", Event({"DTSTART;TZID=Europe/Berlin:20040621T150000",
                                   "DTEND;TZID=Europe/Berlin:20040621T163000"}),
       "2004-06-21 15:00", "2004-06-21 16:30"},
      {"DTEND in another zone", Event({"DTSTART;TZID=America/New_York:20040621T090000",
                                       "DTEND;TZID=America/New_York:20040621T093000"}),
       "2004-06-21 15:00", "2004-06-21 15:30"},
      {"DURATION across the change to daylight time",
       Event({"DTSTART;TZID=Europe/Berlin:20040327T220000", "DURATION:PT4H"}), "2004-03-27 22:00",
       "2004-03-28 03:00"},
      {"a recurring occurrence keeps its length",
       Event({"DTSTART;TZID=Europe/Berlin:20040614T150000", "DTEND;TZID=Europe/Berlin:20040614T163000",
              "RRULE:FREQ=WEEKLY;COUNT=2"}),
       "2004-06-21 15:00", "2004-06-21 16:30"},
      {"no end: a time lasts nothing", Event({"DTSTART:20040621T120000Z"}), "2004-06-21 14:00",
       "2004-06-21 14:00"},
      {"no end: a date lasts a day", Event({"DTSTART;VALUE=DATE:20040621"}), "2004-06-21 00:00",
       "2004-06-22 00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("case.ics", Calendar(c.lines));
    // One query serves all the cases. The first side keeps items ending after 20 June, which drops
    // the weekly case's occurrence of 14 June and leaves that of 21 June. The side after OR lets
    // in the March case, which the first side would refuse.
    const std::optional<PimItems> items = Session().Restrict(
        kCalendarFolder, L"[Start] >= \"3/1/2004\" AND [Start] < \"7/1/2004\" AND [End] > \"6/20/2004\" OR [Start] < \"3/29/2004\"", L"M/d/yyyy");
    ASSERT_TRUE(items);
    // Items count from 1, so Item(Count()) below is the last one and needs at least one item to be
    // there.
    ASSERT_GE(items->Count(), 1);
    const PimItem& last = *items->Item(items->Count());
    EXPECT_EQ(DateText(last.start), c.start);
    EXPECT_EQ(DateText(last.end), c.end);
    Session().Logoff();
  }
}

// Wall times in tzdata zones read as libical reads them: in a gap in the offset after the
// change, in an overlap in standard time; an UNTIL in UTC ends the rule at its instant, the
// occurrence at that instant included, a floating or date UNTIL at the start's own wall time.
TEST_F(PimStoreTest, TzdataZonesReadGapsOverlapsAndUntilAsLibicalDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> starts;  // local time of the process (Europe/Berlin)
  };
  // In Berlin's spring gap 02:30 is read at UTC+2, giving 00:30 UTC, which is before the change
  // and shows as 01:30. New York's 02:30 at UTC-4 is 06:30 UTC, so 07:30 in Berlin. For the Tehran
  // rule (UTC+3:30) the floating UNTIL of 01:30 falls before the 02:30 start of 25 October and
  // leaves one occurrence; read as UTC it would be 05:00 there and let in a second.
  const std::vector<Case> cases = {
      {"a start in the spring gap", Event({"DTSTART;TZID=Europe/Berlin:20260329T023000"}),
       {"2026-03-29 01:30"}},
      {"a start in the autumn overlap", Event({"DTSTART;TZID=Europe/Berlin:20261025T023000"}),
       {"2026-10-25 02:30"}},
      {"a start in New York's gap", Event({"DTSTART;TZID=America/New_York:20260308T023000"}),
       {"2026-03-08 07:30"}},
      {"a weekly rule through the gap (libical's iterator moves the gap's wall time past it)",
       Event({"DTSTART;TZID=Europe/Berlin:20260322T023000", "RRULE:FREQ=WEEKLY;COUNT=3"}),
       {"2026-03-22 02:30", "2026-03-29 03:30", "2026-04-05 03:30"}},
      {"UNTIL at an occurrence's instant",
       Event({"DTSTART;TZID=Europe/Berlin:20260105T161500",
              "RRULE:FREQ=WEEKLY;UNTIL=20260119T151500Z"}),
       {"2026-01-05 16:15", "2026-01-12 16:15", "2026-01-19 16:15"}},
      {"UNTIL a second before it",
       Event({"DTSTART;TZID=Europe/Berlin:20260105T161500",
              "RRULE:FREQ=WEEKLY;UNTIL=20260119T151459Z"}),
       {"2026-01-05 16:15", "2026-01-12 16:15"}},
      {"a floating UNTIL is a wall time of the start's zone",
       Event({"DTSTART;TZID=Asia/Tehran:20261018T023000",
              "RRULE:FREQ=WEEKLY;UNTIL=20261025T013000"}),
       {"2026-10-18 01:00"}},
      {"a date UNTIL ends after the start's own date",
       Event({"DTSTART;TZID=America/New_York:20261018T213000", "RRULE:FREQ=WEEKLY;UNTIL=20261026"}),
       {"2026-10-19 03:30", "2026-10-26 02:30"}},
      {"a weekly rule since 2004 in another zone, in 2026's autumn week",
       Event({"DTSTART;TZID=America/New_York:20040623T090000", "RRULE:FREQ=WEEKLY"}),
       {"2026-10-21 15:00", "2026-10-28 14:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("case.ics", Calendar(c.lines));
    // The texts begin with year, month and day, so comparing them as strings compares the dates.
    // The narrow window is needed for the rule that runs weekly since 2004 without an end: over
    // the whole of 2026 it would give far more than the two starts listed.
    const std::wstring window = c.starts.front() < "2026-10-20"
                                    ? L"[Start] >= \"1/1/2026\" AND [Start] < \"12/31/2026\""
                                    : L"[Start] >= \"10/20/2026\" AND [Start] < \"10/30/2026\"";
    EXPECT_EQ(Starts(window), c.starts);
    Session().Logoff();
  }
}

TEST_F(PimStoreTest, ItemsCarryTheirFields) {
  Write("a.ics", Calendar({"BEGIN:VEVENT", "UID:x@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART;VALUE=DATE:20040621", "DTEND;VALUE=DATE:20040624", "SUMMARY:Trip",
                           "LOCATION:Lyon", "CATEGORIES:Holiday,Travel", "CATEGORIES:Family",
                           "CLASS:PRIVATE", "BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT15M",
                           "DESCRIPTION:x", "END:VALARM", "END:VEVENT",
                           "BEGIN:VTODO", "UID:t@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART;VALUE=DATE:20040620", "DUE:20040622T170000", "SUMMARY:Pack",
                           "PRIORITY:1", "STATUS:NEEDS-ACTION", "END:VTODO"}));
  const std::optional<PimItems> events = Session().Restrict(kCalendarFolder, kJune, L"M/d/yyyy");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->Count(), 1);
  const PimItem& trip = *events->Item(1);
  EXPECT_EQ(trip.subject, L"Trip");
  EXPECT_EQ(trip.location, L"Lyon");
  EXPECT_EQ(trip.categories, L"Holiday, Travel, Family");
  EXPECT_TRUE(trip.allDay);
  EXPECT_TRUE(trip.reminderSet);
  EXPECT_FALSE(trip.recurring);
  EXPECT_EQ(trip.sensitivity, 2);
  // A DTEND that is a date names the first day after the event, so a trip through 23 June ends at
  // midnight on 24 June.
  EXPECT_EQ(DateText(trip.end), "2004-06-24 00:00");

  const std::optional<PimItems> tasks =
      Session().Restrict(kTasksFolder, L"[DueDate] >= 6/21/2004 AND [Complete] = FALSE", L"M/d/yyyy");
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->Count(), 1);
  const PimItem& pack = *tasks->Item(1);
  EXPECT_EQ(pack.kind, PimItemKind::Task);
  // PRIORITY:1, the highest in iCalendar, comes out as importance 2; the number is mapped to
  // another scale, not copied.
  EXPECT_EQ(pack.importance, 2);
  EXPECT_EQ(DateText(pack.startDate), "2004-06-20 00:00");
  EXPECT_EQ(DateText(pack.dueDate), "2004-06-22 17:00");
  // Without a LOCATION line the field has no value at all, which matters to queries: a comparison
  // on [Location] then fails, even <>.
  EXPECT_FALSE(pack.location.has_value());
}

// As calendar programs and servers export them: CRLF, folded lines, X- properties and
// components, two calendars in one file; and a damaged file beside them costs only itself.
TEST_F(PimStoreTest, ExportedFilesAreReadAndADamagedOneCostsOnlyItself) {
  // The folded SUMMARY continues on a line with two leading spaces. Unfolding takes away the line
  // break and one space; the second space remains as the gap between "export" and "folds".
  Write("export.ics",
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp.//Calendar 7.1//EN\r\n"
        "X-WR-CALNAME:Work\r\nBEGIN:VEVENT\r\nUID:long@example.com\r\nDTSTAMP:20040101T000000Z\r\n"
        "DTSTART:20040621T070000Z\r\nSUMMARY:A meeting whose title is long enough that the export\r\n"
        "  folds it onto a second line\r\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\nEND:VEVENT\r\n"
        "BEGIN:X-CUSTOM\r\nX-THING:1\r\nEND:X-CUSTOM\r\nEND:VCALENDAR\r\n"
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VEVENT\r\n"
        "UID:second@example.com\r\nDTSTAMP:20040101T000000Z\r\nDTSTART:20040622T070000Z\r\n"
        "SUMMARY:From the second calendar\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // Stops before END:VEVENT and END:VCALENDAR. Its event lies inside the window, so a half-read
  // item would raise the count below to 3.
  Write("broken.ics", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:cut\nDTSTART:20040621T120000Z\n");
  Write("empty.ics", "");
  const std::optional<PimItems> items = Session().Restrict(kCalendarFolder, kJune, L"M/d/yyyy");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Item(1)->subject,
            L"A meeting whose title is long enough that the export folds it onto a second line");
  EXPECT_EQ(items->Item(2)->subject, L"From the second calendar");
  // The query succeeds all the same, and broken.ics and empty.ics are reported here: an empty file
  // counts as unreadable, not as a calendar without events.
  EXPECT_EQ(Session().UnreadableFiles().size(), 2u);
}

TEST_F(PimStoreTest, AChangeOnDiskIsSeenAtTheNextQuery) {
  // Nothing logs off between the steps, so the queries themselves have to notice first the
  // rewritten and then the removed file.
  Write("a.ics", Calendar(Event({"DTSTART:20040621T120000Z"})));
  EXPECT_EQ(Starts(kJune), std::vector<std::string>{"2004-06-21 14:00"});
  Write("a.ics", Calendar(Event({"DTSTART:20040622T120000Z", "X-PADDING:makes the size differ"})));
  EXPECT_EQ(Starts(kJune), std::vector<std::string>{"2004-06-22 14:00"});
  fs::remove(Store() / "a.ics");
  EXPECT_TRUE(Starts(kJune).empty());
}

TEST_F(PimStoreTest, HostileRulesAreCutShort) {
  // A rule that never matches, stepping by seconds, and one with a huge count.
  Write("a.ics", Calendar(Event({"DTSTART:20040621T120000Z", "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"})));
  // At one start a minute, 100000000 of them would reach about 190 years past 2004, still inside
  // the window queried below, so neither COUNT nor the window keeps the expansion short; the cap
  // has to.
  Write("b.ics", Calendar({"BEGIN:VEVENT", "UID:b@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART:20040101T000000Z", "RRULE:FREQ=MINUTELY;COUNT=100000000",
                           "END:VEVENT"}));
  // Times in far years through a zone (libical would work out every change of the zone up
  // to them): such times are not read.
  Write("c.ics", Calendar({"BEGIN:VEVENT", "UID:c@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART;TZID=Europe/Berlin:20040621T090000",
                           "DTEND;TZID=Europe/Berlin:40081006T170000", "RRULE:FREQ=WEEKLY",
                           "RDATE;TZID=America/New_York:39990101T000000", "END:VEVENT",
                           "BEGIN:VEVENT", "UID:d@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART;TZID=Europe/Berlin:90000101T000000", "END:VEVENT"}));
  // The window reaches to 9999 so that d@test in the year 9000 lies inside it. Its absence below
  // then comes from its time not being read and not from the query.
  const std::optional<PimItems> items =
      Session().Restrict(kCalendarFolder, L"[Start] >= \"1/1/2004\" AND [Start] < \"1/1/9999\"", L"M/d/yyyy");
  ASSERT_TRUE(items);
  // The cap holds for each item, and two items have rules that go on finding dates: the one in
  // b.ics and c@test. The check after it makes sure that cutting rules short does not empty the
  // whole answer.
  EXPECT_LE(static_cast<std::size_t>(items->Count()), 2 * kMaxOccurrencesPerItem);
  EXPECT_GT(items->Count(), 0);
  for (const PimItem& item : items->All()) {
    EXPECT_NE(item.oid, PimObjectId("c.ics", "d@test"));
    // The end that cannot be read counts as missing: the appointment lasts nothing.
    if (item.oid == PimObjectId("c.ics", "c@test")) {
      EXPECT_EQ(item.end, item.start);
    }
  }
}

TEST_F(PimStoreTest, ObjectIdsAreStableSharedByOccurrencesAndDistinct) {
  // Three occurrences of one event and a single second event give four items but two ids. The
  // second event has no SUMMARY, so the grouping by subject below keeps it apart from the first.
  Write("a.ics", Calendar([] {
          std::vector<std::string> lines = Event({"DTSTART:20040621T120000Z", "RRULE:FREQ=DAILY;COUNT=3"});
          const std::vector<std::string> other = {"BEGIN:VEVENT", "UID:other@test",
                                                  "DTSTAMP:20040101T000000Z",
                                                  "DTSTART:20040621T150000Z", "END:VEVENT"};
          lines.insert(lines.end(), other.begin(), other.end());
          return lines;
        }()));
  std::optional<PimItems> items = Session().Restrict(kCalendarFolder, kJune, L"M/d/yyyy");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->Count(), 4);
  std::map<std::wstring, std::set<std::uint32_t>> ids;
  // Collects the ids by subject, so that a set of size 1 shows the three occurrences to have the
  // same id.
  for (const PimItem& item : items->All()) ids[item.subject].insert(item.oid);
  ASSERT_EQ(ids[L"Event"].size(), 1u);
  EXPECT_EQ(*ids[L"Event"].begin(), PimObjectId("a.ics", "e@test"));
  EXPECT_EQ(*ids[L""].begin(), PimObjectId("a.ics", "other@test"));

  // The same ids after a restart.
  PimSession again;
  ASSERT_TRUE(again.Open(files_, kDefaultPimFolder));
  items = again.Restrict(kCalendarFolder, kJune, L"M/d/yyyy");
  ASSERT_TRUE(items);
  // Item(1) has the earliest start, 12:00 UTC for e@test against 15:00 UTC for the other event.
  EXPECT_EQ(items->Item(1)->oid, PimObjectId("a.ics", "e@test"));
}

TEST_F(PimStoreTest, CollidingIdsAreResolvedInNameOrder) {
  // Two UIDs whose hashes collide in a file of this name (found once by trying).
  const std::string first = "u412789";
  const std::string second = "u649192";
  // The rest of the test rests on this collision. A change to the hash, to the file name or to
  // either UID can undo it, and the check then fails here with a clear cause.
  ASSERT_EQ(PimObjectId("c.ics", first), PimObjectId("c.ics", second));
  const auto task = [](const std::string& uid) {
    return std::vector<std::string>{"BEGIN:VTODO", "UID:" + uid, "DTSTAMP:20040101T000000Z",
                                    "SUMMARY:" + uid, "DUE;VALUE=DATE:20040621", "END:VTODO"};
  };
  // The UID that sorts later is written first in the file. Ids given in file order would come out
  // swapped, so the expectations below hold only when the UIDs are taken in name order.
  std::vector<std::string> lines = task(second);
  const std::vector<std::string> other = task(first);
  lines.insert(lines.end(), other.begin(), other.end());
  Write("c.ics", Calendar(lines));
  // Uses a new session each time, as nothing but the files may decide which task gets the plain
  // hash: u412789 gets it and u649192 the next number up.
  for (int run = 0; run < 2; ++run) {
    PimSession session;
    ASSERT_TRUE(session.Open(files_, kDefaultPimFolder));
    const std::optional<PimItems> tasks = session.Restrict(kTasksFolder, L"[Complete] = FALSE", L"M/d/yyyy");
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->Count(), 2);
    std::map<std::wstring, std::uint32_t> ids;
    for (const PimItem& item : tasks->All()) ids[item.subject] = item.oid;
    const std::uint32_t hash = PimObjectId("c.ics", first);
    EXPECT_EQ(ids[std::wstring(first.begin(), first.end())], hash);
    EXPECT_EQ(ids[std::wstring(second.begin(), second.end())], hash + 1);
  }
}

TEST_F(PimStoreTest, FindItemAndOccurrenceAt) {
  Write("a.ics", Calendar(Event({"DTSTART:20040621T120000Z", "DTEND:20040621T130000Z",
                                 "RRULE:FREQ=WEEKLY;COUNT=3"})));
  const std::uint32_t oid = PimObjectId("a.ics", "e@test");
  const std::optional<PimItem> item = Session().FindItem(oid);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->recurring);
  // All three occurrences share the id, so one is picked by its exact local start: 12:00 UTC is
  // 14:00 here. 29 June has no occurrence, and the same id then gives an empty result.
  const std::optional<PimItem> second = Session().OccurrenceAt(oid, Ole(2004, 6, 28, 14));
  ASSERT_TRUE(second);
  EXPECT_EQ(DateText(second->end), "2004-06-28 15:00");
  EXPECT_FALSE(Session().OccurrenceAt(oid, Ole(2004, 6, 29, 14)));
  EXPECT_FALSE(Session().FindItem(oid + 1));
  EXPECT_EQ(Session().ItemFile(oid), Store() / "a.ics");
}

// Holds things a rewrite could lose: a calendar-level X- property, an X- property on the task
// itself and an event beside it. Several tests share it and rely on the task starting out not
// completed.
const std::vector<std::string> kTaskFile = {
    "X-WR-CALNAME:Tasks", "BEGIN:VTODO", "UID:t@test", "DTSTAMP:20040101T000000Z",
    "SUMMARY:Write report", "DUE;VALUE=DATE:20040621", "X-CUSTOM-FLAG:keep me",
    "STATUS:NEEDS-ACTION", "END:VTODO", "BEGIN:VEVENT", "UID:e@test", "DTSTAMP:20040101T000000Z",
    "DTSTART:20040621T120000Z", "SUMMARY:Untouched", "END:VEVENT"};

TEST_F(PimStoreTest, CompletingATaskRewritesItsFileKeepingEverythingElse) {
  Write("tasks.ics", Calendar(kTaskFile));
  const std::uint32_t oid = PimObjectId("tasks.ics", "t@test");
  ASSERT_EQ(Session().TaskComplete(oid), false);
  const FILETIME now = CountToFileTime(0x01C4579A12345678);
  ASSERT_TRUE(Session().SetTaskComplete(oid, true, now));
  EXPECT_EQ(Session().TaskComplete(oid), true);
  // Looks at the text on disk and not at the store's own view, which the check above already
  // covers. Searching for substrings leaves the order of the lines open.
  const std::string text = *ReadFileBytes(Store() / "tasks.ics");
  EXPECT_NE(text.find("STATUS:COMPLETED"), std::string::npos);
  EXPECT_NE(text.find("PERCENT-COMPLETE:100"), std::string::npos);
  EXPECT_NE(text.find("X-CUSTOM-FLAG:keep me"), std::string::npos);
  EXPECT_NE(text.find("X-WR-CALNAME:Tasks"), std::string::npos);
  EXPECT_NE(text.find("SUMMARY:Untouched"), std::string::npos);
  // No temporary file is left behind.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(Store())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(Session().SetTaskComplete(oid, false, now));
  EXPECT_EQ(Session().TaskComplete(oid), false);
  // With the colon this finds the COMPLETED property, which holds the completion time, and not a
  // STATUS:COMPLETED line, where the word ends the line.
  EXPECT_EQ(ReadFileBytes(Store() / "tasks.ics")->find("COMPLETED:"), std::string::npos);
}

// Another program rewrites the file after the store read it: the completion is made on the
// new version, so its change stays as well.
TEST_F(PimStoreTest, CompletingATaskKeepsAnotherProgramsChange) {
  Write("tasks.ics", Calendar(kTaskFile));
  const std::uint32_t oid = PimObjectId("tasks.ics", "t@test");
  ASSERT_EQ(Session().TaskComplete(oid), false);  // read now
  std::vector<std::string> changed = kTaskFile;
  changed.insert(changed.end(), {"BEGIN:VEVENT", "UID:new@test", "DTSTAMP:20040101T000000Z",
                                 "DTSTART:20040622T120000Z", "SUMMARY:Added elsewhere", "END:VEVENT"});
  // There is no logoff before this, so the session still has the earlier read behind it when it is
  // asked to complete the task.
  Write("tasks.ics", Calendar(changed));
  ASSERT_TRUE(Session().SetTaskComplete(oid, true, CountToFileTime(0x01C4579A12345678)));
  const std::string text = *ReadFileBytes(Store() / "tasks.ics");
  EXPECT_NE(text.find("SUMMARY:Added elsewhere"), std::string::npos);
  EXPECT_NE(text.find("STATUS:COMPLETED"), std::string::npos);
}

TEST_F(PimStoreTest, SessionServesTwoThreadsAtOnce) {
  Write("tasks.ics", Calendar(kTaskFile));
  const std::uint32_t oid = PimObjectId("tasks.ics", "t@test");
  // Taken once before the thread starts, so that both threads work on one session and do not call
  // the fixture's accessor at the same time.
  PimSession& session = Session();
  std::thread reader([&session] {
    for (int i = 0; i < 20; ++i) session.Restrict(kCalendarFolder, kJune, L"M/d/yyyy");
  });
  // Switches between completed and open while the other thread queries. The last round has i = 9,
  // which is odd, so the task ends up open, as checked after the join.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(session.SetTaskComplete(oid, i % 2 == 0, CountToFileTime(0x01C4579A12345678)));
  }
  reader.join();
  EXPECT_EQ(session.TaskComplete(oid), false);
}

// ---- Loading and unloading libical ---------------------------------------------------------

// True when libical and ICU are mapped into the process at all, whoever loaded them.
bool LibicalMapped() {
  // These are the libraries' file names with their major versions. They have to follow the
  // installed ones, or the check would report nothing mapped whatever the store does.
  for (const char* name : {"libical.so.3", "libicuuc.so.72", "libicui18n.so.72"}) {
    // RTLD_NOLOAD gives a handle only for a library already in the process, but that handle still
    // counts as a use. Without the dlclose the probe would itself keep the library from being
    // unloaded.
    if (void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
      ::dlclose(handle);
      return true;
    }
  }
  return false;
}

// Every answer of the store to one read, as text: appointments in two zones (tzdata's and an
// embedded one), recurring and moved, a task, an item by id and an occurrence by its start.
std::string OneRead(PimSession& session) {
  // One text line for each item makes a whole read comparable with == and a mismatch readable in
  // the failure output. The lambda prints start, end and due date alike for appointments and
  // tasks, so both kinds can share it.
  std::string shown;
  const auto add = [&shown](const PimItem& item) {
    shown += std::to_string(item.oid) + " " + WideToUtf8(item.subject) + " " + DateText(item.start) +
             ".." + DateText(item.end) + " " + DateText(item.dueDate) + "\n";
  };
  const std::optional<PimItems> appointments = session.Restrict(kCalendarFolder, kJune, L"M/d/yyyy");
  const std::optional<PimItems> tasks = session.Restrict(kTasksFolder, L"[Complete] = False", L"M/d/yyyy");
  // A text of its own, so that a failed query differs from a read that found nothing.
  if (!appointments || !tasks) return "no collection";
  for (const PimItem& item : appointments->All()) add(item);
  for (const PimItem& item : tasks->All()) add(item);
  const std::uint32_t weekly = PimObjectId("a.ics", "weekly@test");
  if (const std::optional<PimItem> item = session.FindItem(weekly)) add(*item);
  if (const std::optional<PimItem> item = session.OccurrenceAt(weekly, Ole(2004, 6, 14, 9))) add(*item);
  return shown;
}

// Fixture for tests that watch libical come and go. It begins with libical out of the process and
// a store of two files: a.ics with a weekly event, one moved occurrence of it and an event in the
// embedded Eastern zone, and tasks.ics with the shared task. Each test has to let libical go
// again, or the check in SetUp stops the next one.
class LibicalUnloadTest : public PimStoreTest {
 protected:
  void SetUp() override {
    PimStoreTest::SetUp();
    ASSERT_FALSE(LibicalLoaded()) << "another test still holds libical";
    std::vector<std::string> a = kEasternZone;
    // The Moved entry shares the weekly event's UID and replaces the start of 21 June, the third
    // of four, by 22 June 15:00 to 17:00. The Eastern one at 08:00, UTC-4 in June, shows as 14:00
    // in Berlin.
    for (const auto& lines :
         {std::vector<std::string>{"BEGIN:VEVENT", "UID:weekly@test", "DTSTAMP:20040101T000000Z",
                                   "SUMMARY:Weekly", "DTSTART;TZID=Europe/Berlin:20040607T090000",
                                   "DTEND;TZID=Europe/Berlin:20040607T100000",
                                   "RRULE:FREQ=WEEKLY;COUNT=4", "END:VEVENT"},
          {"BEGIN:VEVENT", "UID:weekly@test", "DTSTAMP:20040101T000000Z", "SUMMARY:Moved",
           "RECURRENCE-ID;TZID=Europe/Berlin:20040621T090000",
           "DTSTART;TZID=Europe/Berlin:20040622T150000", "DURATION:PT2H", "END:VEVENT"},
          {"BEGIN:VEVENT", "UID:eastern@test", "DTSTAMP:20040101T000000Z", "SUMMARY:Eastern",
           "DTSTART;TZID=Eastern Standard Time:20040615T080000", "DURATION:PT1H", "END:VEVENT"}}) {
      a.insert(a.end(), lines.begin(), lines.end());
    }
    Write("a.ics", Calendar(a));
    Write("tasks.ics", Calendar(kTaskFile));
  }
};

// Each read loads libical and ICU and the release unloads them for real; the second and third
// cycle answer exactly as the first, and a task completed between them stays so.
TEST_F(LibicalUnloadTest, EachReadLoadsAndItsReleaseUnloadsWithTheSameAnswers) {
  // The counter may already have been moved by earlier tests in the process, so only the
  // difference is compared at the end.
  const std::uint64_t loadsBefore = LibicalLoadCount();
  PimSession& session = Session();  // the logon reads the files
  const std::string first = OneRead(session);
  // The later cycles are only compared with this first answer, so it is checked for real content
  // here; two empty answers would be equal too.
  EXPECT_NE(first.find("Moved 2004-06-22 15:00..2004-06-22 17:00"), std::string::npos) << first;
  EXPECT_NE(first.find("Eastern 2004-06-15 14:00"), std::string::npos) << first;
  EXPECT_NE(first.find("Write report"), std::string::npos) << first;
  session.ReleaseCalendars();
  // The first check asks the loader code, the second the dynamic linker, which would also show a
  // library kept mapped by a handle left open.
  EXPECT_FALSE(LibicalLoaded());
  EXPECT_FALSE(LibicalMapped());
  EXPECT_EQ(session.CalendarFiles().size(), 2u);

  for (int cycle = 2; cycle <= 3; ++cycle) {
    EXPECT_EQ(OneRead(session), first) << "cycle " << cycle;
    EXPECT_TRUE(LibicalMapped());
    session.ReleaseCalendars();
    EXPECT_FALSE(LibicalMapped()) << "cycle " << cycle;
  }
  // Three loads for three reads: the several queries inside one OneRead share a single load, as
  // the library stays until the release.
  EXPECT_EQ(LibicalLoadCount() - loadsBefore, 3u);

  // A write (which has libical print the file) in a cycle of its own.
  const std::uint32_t task = PimObjectId("tasks.ics", "t@test");
  ASSERT_TRUE(session.SetTaskComplete(task, true, CountToFileTime(0x01C4579A12345678)));
  session.ReleaseCalendars();
  // The release before this forces the answer to come from the rewritten file and not from
  // calendars still in memory.
  EXPECT_EQ(session.TaskComplete(task), true);
  session.ReleaseCalendars();
  EXPECT_FALSE(LibicalMapped());
  // Needs libical too but is called on no session, so no release follows it: the library has to be
  // gone again when it returns.
  EXPECT_TRUE(IsICalendarText(Calendar(kTaskFile)));
  EXPECT_FALSE(LibicalMapped());
}

// A store too big to read again cheaply stays parsed, with libical, when a read is done; the
// answers are the same, and the logoff still lets libical go.
TEST_F(LibicalUnloadTest, ALargeStoreStaysParsedAtTheRelease) {
  std::vector<std::string> big = kEasternZone;
  // Two hundred events with 120 characters of description each make over 24000 bytes, meant to
  // exceed the size up to which a store is dropped at the release. They lie in June 2003, outside
  // the window, so they add bulk and no answers.
  for (int n = 0; n < 200; ++n) {
    const std::vector<std::string> event = {
        "BEGIN:VEVENT", "UID:filler" + std::to_string(n) + "@test", "DTSTAMP:20040101T000000Z",
        "SUMMARY:Filler " + std::to_string(n), "DESCRIPTION:" + std::string(120, 'x'),
        "DTSTART;TZID=Europe/Berlin:20030607T090000", "DURATION:PT1H", "END:VEVENT"};
    big.insert(big.end(), event.begin(), event.end());
  }
  Write("big.ics", Calendar(big));
  PimSession& session = Session();
  const std::string first = OneRead(session);
  session.ReleaseCalendars();
  EXPECT_TRUE(LibicalMapped());
  // Taken after the release, so an unchanged count after the next read shows that the kept
  // calendars were used.
  const std::uint64_t loads = LibicalLoadCount();
  EXPECT_EQ(OneRead(session), first);
  EXPECT_EQ(LibicalLoadCount(), loads) << "the kept calendars were read again";
  session.Logoff();
  EXPECT_FALSE(LibicalMapped());
}

// libical that another part of the process loaded first is left loaded and untouched: its
// zones and thread values are not the store's to free. (In a child process, since it stays.)
TEST_F(LibicalUnloadTest, LibicalLoadedByAnotherPartOfTheProcessStays) {
  const std::string expected = OneRead(Session());
  Session().ReleaseCalendars();
  // The child loads libical through its own handle before the store does, then reads and releases.
  // It exits with 0 only if the read gave the same answer as in the parent, libical is still
  // loaded and the lookup of Berlin still returns the same pointer.
  EXPECT_EXIT(
      {
        void* other = ::dlopen("libical.so.3", RTLD_NOW | RTLD_LOCAL);
        using ZoneOf = icaltimezone* (*)(const char*);
        const auto zoneOf = reinterpret_cast<ZoneOf>(::dlsym(other, "icaltimezone_get_builtin_timezone"));
        icaltimezone* berlin = zoneOf != nullptr ? zoneOf("Europe/Berlin") : nullptr;
        const bool same = OneRead(Session()) == expected;
        Session().ReleaseCalendars();
        // The other user's zone is still the one libical hands out.
        const bool kept = LibicalLoaded() && berlin != nullptr && zoneOf("Europe/Berlin") == berlin;
        std::exit(same && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Sessions on several threads read and let go at will: libical is unloaded only when the last
// of them lets go, never under a reader, and a thread that used libical ends cleanly after the
// unload.
TEST_F(LibicalUnloadTest, ReadersOnSeveralThreadsNeverLoseLibicalUnderThem) {
  const std::string expected = OneRead(Session());
  Session().ReleaseCalendars();
  constexpr int kThreads = 3;
  constexpr int kReads = 15;
  // One slot for each thread, made before they start, so the threads write without a lock and the
  // main thread reads after the joins. An empty slot means nothing went wrong.
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([this, t, &expected, &wrong] {
      PimSession own;
      if (!own.Open(files_, kDefaultPimFolder)) {
        wrong[static_cast<std::size_t>(t)] = "no logon";
        return;
      }
      for (int i = 0; i < kReads; ++i) {
        const std::string read = OneRead(own);
        if (read != expected) wrong[static_cast<std::size_t>(t)] = read;
        if (!IsICalendarText(Calendar(kTaskFile))) wrong[static_cast<std::size_t>(t)] = "not a calendar";
        // Staggers the releases: threads 0 and 2 let go after even rounds, thread 1 after odd
        // ones, so one can read while another lets go. Thread 1 does not release after its last
        // round, i = 14, and leaves that to the end of its session.
        if ((i + t) % 2 == 0) own.ReleaseCalendars();
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (const std::string& w : wrong) EXPECT_EQ(w, "");
  // Holds only if the end of a session lets go as a release does, since thread 1 finished without
  // one. The fixture's own session released before the threads started.
  EXPECT_FALSE(LibicalMapped());

  // A thread reads through the shared session, the main thread lets go (the unload), and only
  // then the reader's thread ends.
  PimSession& session = Session();
  // The two promises fix the order: the reader finishes its read, the main thread releases, and
  // the reader ends after that. Both outlive the thread, which is joined before they go out of
  // scope.
  std::promise<void> read;
  std::promise<void> released;
  std::thread reader([&session, &read, &released, &expected] {
    EXPECT_EQ(OneRead(session), expected);
    read.set_value();
    // Keeps the thread alive, with whatever libical and ICU stored for it, while the libraries are
    // unloaded. What runs at the thread's end must then not call into code that is gone.
    released.get_future().wait();
  });
  read.get_future().wait();
  session.ReleaseCalendars();
  EXPECT_FALSE(LibicalMapped());
  released.set_value();
  reader.join();
}

}  // namespace
}  // namespace bl
