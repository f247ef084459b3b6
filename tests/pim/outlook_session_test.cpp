// The Outlook session: the query texts, the merge, the cache and its query thread, and the
// check-box tap, over a real store.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "list_fixture.h"
#include "pim/item_actions.h"

namespace bl {
namespace {
using testing::Calendar;
using testing::Ole;
using Lines = std::vector<std::string>;

// The subject is "A" plus the id, so an expected list such as "A1 A3 " names the items by id.
// Start and end are OLE dates, in which a day is 1.0: monday + 0.7 is 16:48 on Monday.
PimItem Appointment(std::uint32_t oid, double start, double end, bool allDay = false) {
  PimItem item;
  item.kind = PimItemKind::Appointment;
  item.oid = oid;
  item.subject = L"A" + std::to_wstring(oid);
  item.start = start;
  item.end = end;
  item.allDay = allDay;
  return item;
}

// Sets a due date but no start date, and the same importance for each task, so only the due day
// tells the tasks of a case apart.
PimItem Task(std::uint32_t oid, double due) {
  PimItem item;
  item.kind = PimItemKind::Task;
  item.oid = oid;
  item.subject = L"T" + std::to_wstring(oid);
  item.dueDate = due;
  item.importance = 1;
  return item;
}

// Each subject is followed by a blank, the last one too, so expected texts end in a blank and an
// empty list gives an empty text.
std::wstring Subjects(const std::vector<OutlookItem>& list) {
  std::wstring text;
  for (const OutlookItem& item : list) text += item.subject + L" ";
  return text;
}

TEST(MergeItems, MergesDayByDayWithinTheBudget) {
  const double monday = Ole(2004, 6, 21);
  // 14:00 on Monday. An appointment that ended at monday + 0.4 (09:36) is over by then; one that
  // starts at monday + 0.625 (15:00) is still to come.
  const double now = monday + 14.0 / 24;
  struct Case {
    const char* name;
    std::vector<PimItem> appointments;
    std::vector<PimItem> tasks;
    double moment;
    int maxHeight;
    std::wstring subjects;
  };
  std::vector<PimItem> many;
  // All 25 fall on one day and end after 14:00. At 12 per row they need far less than the 100000
  // allowed, so only the limit of 20 items can end the list.
  for (std::uint32_t n = 1; n <= 25; ++n) many.push_back(Appointment(n, monday + 0.7, monday + 0.8));
  const std::vector<Case> cases = {
      {"a recurring appointment's occurrences in a row are listed once",
       {Appointment(7, monday + 0.7, monday + 0.8), Appointment(7, monday + 1.7, monday + 1.8),
        Appointment(7, monday + 2.7, monday + 2.8), Appointment(8, monday + 3.7, monday + 3.8),
        Appointment(7, monday + 4.7, monday + 4.8)},
       {}, now, 1000, L"A7 A8 A7 "},
      {"ended today: skipped unless all-day",
       {Appointment(1, monday, monday + 1, true), Appointment(2, monday + 0.375, monday + 0.4),
        Appointment(3, monday + 0.625, monday + 0.7)},
       {}, now, 1000, L"A1 A3 "},
      {"a selected day at midnight skips nothing",
       {Appointment(2, monday + 0.375, monday + 0.4), Appointment(3, monday + 0.625, monday + 0.7)},
       {}, monday, 1000, L"A2 A3 "},
      {"25 items that fit: 20 listed", many, {}, now, 100000,
       L"A1 A2 A3 A4 A5 A6 A7 A8 A9 A10 A11 A12 A13 A14 A15 A16 A17 A18 A19 A20 "},
      {"tasks after the day's appointments, days in order",
       {Appointment(1, monday + 0.7, monday + 0.8), Appointment(2, monday + 2.5, monday + 2.6)},
       {Task(10, monday), Task(11, monday + 1), Task(12, monday + 2)}, now, 1000,
       L"A1 T10 T11 A2 T12 "},
      // Header 12 + A1 12 = 24; the next day's header reaches 36 > 24 + 12.
      {"the budget", {Appointment(1, monday + 0.7, monday + 0.8), Appointment(2, monday + 1.7, monday + 1.8)},
       {}, now, 12, L"A1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PimItems appointments(c.appointments);
    const PimItems tasks(c.tasks);
    // Every row height is 12 here, which lets the budget case be added up by hand.
    EXPECT_EQ(Subjects(MergeItems(&appointments, &tasks, c.moment, 0, c.maxHeight, 12, 12, 12)), c.subjects);
  }
  // Heights of 0 cannot keep the merge going.
  const PimItems none;
  const PimItems one({Appointment(1, monday + 0.7, monday + 0.8)});
  // With no height and no budget the height sum never grows, so the merge has to end by running
  // out of items: the single appointment is listed and the call returns.
  EXPECT_EQ(MergeItems(&one, &none, now, 0, 0, 0, 0, 0).size(), 1u);
  // A null list counts as an empty one, so either kind of item can be left out by the caller.
  EXPECT_TRUE(MergeItems(nullptr, nullptr, now, 0, 100, 12, 12, 12).empty());
}

// Runs the draw and query cycle over a small store whose today is Monday 21 June 2004. The first
// render of a slot draws a placeholder and starts a query thread; a later render draws what that
// query cached. Tests therefore wait for the query before they look at a list. Each template
// writes its own word (Task, Late, Done, Nothing), so the drawn texts also show which template was
// picked.
class OutlookSessionTest : public testing::ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    Set(options_.dateformat, L"0,14,14,%date,ddd d%");
    Set(options_.apptformat, L"0,14,14,%subject%");
    Set(options_.blanktext, L"0,14,14,Nothing");
    Set(options_.taskformat, L"0,14,14,%checkbox,0,0,10,10,box.bmp,tick.bmp,%Task %subject%");
    Set(options_.taskoverdue, L"0,14,14,Late %subject%");
    Set(options_.taskcomplete, L"0,14,14,Done %subject%");
    // Occurs twice, on 21 and 22 June at 15:00. The second start, 38160.625 as an OLE date, is
    // what the appointment tap test looks up.
    Write("work.ics", Calendar({"BEGIN:VEVENT", "UID:m@test", "DTSTAMP:20040101T000000Z",
                                "DTSTART;TZID=Europe/Berlin:20040621T150000",
                                "DTEND;TZID=Europe/Berlin:20040621T160000", "SUMMARY:Meeting",
                                "RRULE:FREQ=DAILY;COUNT=2", "END:VEVENT"}));
    // In iCalendar 1 is the highest priority and 9 the lowest, so Budget ranks above Old, which
    // has none, and Report comes last. Old was due the day before today, which makes it the
    // overdue one.
    Write("tasks.ics", Calendar({"BEGIN:VTODO", "UID:r@test", "DTSTAMP:20040101T000000Z",
                                 "DUE;VALUE=DATE:20040622", "SUMMARY:Report", "PRIORITY:9",
                                 "END:VTODO", "BEGIN:VTODO", "UID:b@test",
                                 "DTSTAMP:20040101T000000Z", "DUE;VALUE=DATE:20040623",
                                 "SUMMARY:Budget", "PRIORITY:1", "END:VTODO", "BEGIN:VTODO",
                                 "UID:o@test", "DTSTAMP:20040101T000000Z",
                                 "DUE;VALUE=DATE:20040620", "SUMMARY:Old", "END:VTODO"}));
  }

  // One "outlook" line at (0, 0), 240 × 300.
  int Draw(int slot, bool dataReady, OutlookListResult* out = nullptr) {
    OutlookListResult result;
    // dataReady is true for the render that follows the done message. An ordinary render passes
    // false and may start a query if the slot has no fresh cache.
    const int drawn = DrawOutlookList(*dc_, env_, outlook_, 0, 0, 240, 300, options_, slot, 0,
                                      dataReady, result);
    if (out != nullptr) *out = result;
    return drawn;
  }
  // The first render of a slot and the query it starts, run to its end.
  void Query(int slot) {
    ASSERT_EQ(Draw(slot, false), 1);
    // The query fills the cache on its own thread; without the wait the next Draw could come while
    // it still runs and draw nothing.
    WaitForOutlookQueries(outlook_);
    // Reading the texts also clears them. This drops the placeholder, so the next Texts() holds
    // only what later renders draw.
    Texts();
  }
};

// A calendar filter's value is a day count and a condition; a task filter has its flags between
// the two. The day count sets the upper bound: 6/21 plus 7 days gives 6/28, and plus 14 gives 7/5.
TEST_F(OutlookSessionTest, QueryTextsFollowTheFilters) {
  SetConfig(L"calendarfilter", L"work", L"7,[Categories] = \"Business\"");
  SetConfig(L"taskfilter", L"mine", L"14,[overdue][sort-priority][decending],[Importance] = 2");
  struct Case {
    const char* name;
    const wchar_t* calendar;
    const wchar_t* tasks;
    // All zeros means that no date is selected, and the texts then start from today, 6/21/2004.
    SYSTEMTIME selected;
    std::wstring appointmentText;
    std::wstring taskText;
  };
  const std::vector<Case> cases = {
      {"no filters", L"", L"", {},
       L"[End] >= \"6/21/2004\" AND [Start] < \"7/21/2004\"",
       L"(([DueDate] >= 6/21/2004 AND [Complete] = FALSE)) AND [DueDate] < 7/21/2004"},
      {"both filters", L"work", L"mine", {},
       L"[End] >= \"6/21/2004\" AND ([Categories] = \"Business\") AND [Start] < \"6/28/2004\"",
       L"(([DueDate] >= 6/21/2004 AND [Complete] = FALSE) OR ([DueDate] < 6/21/2004 AND "
       L"[Complete] = FALSE)) AND ([Importance] = 2) AND [DueDate] < 7/5/2004"},
      {"a selected date drops the overdue part", L"", L"mine", MakeSystemTime(2004, 7, 1),
       L"[End] >= \"7/1/2004\" AND [Start] < \"7/31/2004\"",
       L"(([DueDate] >= 7/1/2004 AND [Complete] = FALSE)) AND ([Importance] = 2) AND [DueDate] < 7/15/2004"},
      {"a filter name without a value", L"none", L"none", {},
       L"[End] >= \"6/21/2004\" AND [Start] < \"7/21/2004\"",
       L"(([DueDate] >= 6/21/2004 AND [Complete] = FALSE)) AND [DueDate] < 7/21/2004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(options_.calendarfilter, c.calendar);
    Set(options_.taskfilter, c.tasks);
    // The range used when no filter supplies a day count: 6/21 plus 30 days is 7/21, and from a
    // selected 7/1 it is 7/31. It starts at 30 again for each case, so no case depends on the one
    // before.
    int lookAhead = 30;
    const QueryTexts texts = BuildQueryTexts(env_, options_, c.selected, lookAhead);
    EXPECT_EQ(texts.appointments, c.appointmentText);
    EXPECT_EQ(texts.tasks, c.taskText);
    // Both texts parse in the store's language.
    EXPECT_TRUE(PimRestriction::Parse(texts.appointments, locale_.shortDateFormat));
    EXPECT_TRUE(PimRestriction::Parse(texts.tasks, locale_.shortDateFormat));
  }
}

TEST_F(OutlookSessionTest, FirstRenderShowsUpdatingThenTheList) {
  OutlookListResult result;
  ASSERT_EQ(Draw(0, false, &result), 1);
  // -1 tells the placeholder from a drawn list, which has a real height.
  EXPECT_EQ(result.usedHeight, -1);
  EXPECT_EQ(Texts(), Lines{"Updating......."});
  WaitForOutlookQueries(outlook_);
  EXPECT_EQ(done_.posted, 1);
  EXPECT_EQ(outlook_.queryThreadCount, 0);

  // The render that the done message asks for draws the list.
  ASSERT_EQ(Draw(0, true, &result), 1);
  // The daily meeting's second occurrence follows its first directly: listed once.
  EXPECT_EQ(Texts(), (Lines{"Mon 21", "Meeting", "Tue 22", "Task Report", "Wed 23", "Task Budget"}));
  // The whole OLE day number of the last day listed, 38161 for 23 June, without a time of day.
  EXPECT_EQ(result.lastDay, static_cast<int>(Ole(2004, 6, 23)));
  // Within 300 seconds the cache is drawn; after them the slot queries again.
  ASSERT_EQ(Draw(0, false), 1);
  // Three day headers and three items, the same six texts as before, now without a new query.
  EXPECT_EQ(Texts().size(), 6u);
  clock_.Advance(301 * 1000);
  ASSERT_EQ(Draw(0, false), 1);
  EXPECT_EQ(Texts(), Lines{"Updating......."});
}

TEST_F(OutlookSessionTest, ARenderDuringARunningQueryDrawsNothing) {
  // Fills slot 1 before the lock is taken, because this helper waits for its query and that query
  // needs the lock.
  Query(1);
  {
    // The next query waits for the one "working" here.
    const std::lock_guard busy(outlook_.queryLock);
    ASSERT_EQ(Draw(0, false), 1);  // placeholder; its thread waits
    EXPECT_EQ(Texts(), Lines{"Updating......."});
    EXPECT_EQ(Draw(1, true), 0);   // a cached slot is not drawn while a query runs
    EXPECT_EQ(Draw(0, false), 0);  // nor does the running slot start another
    EXPECT_TRUE(Texts().empty());
  }
  // Must stay outside the block above: the waiting query can finish only once the lock is
  // released, so waiting while holding it would never end.
  WaitForOutlookQueries(outlook_);
  EXPECT_EQ(Draw(1, true), 1);
  EXPECT_FALSE(Texts().empty());
}

// Staleness belongs to one slot. Slot 0 still draws its cached list, while slot 2 goes back to the
// placeholder although its cache is just as young.
TEST_F(OutlookSessionTest, AStaleSlotQueriesAlone) {
  Query(0);
  Query(2);
  MarkOutlookListStale(outlook_, 2);
  MarkOutlookListStale(outlook_, 7);  // no such list: nothing
  ASSERT_EQ(Draw(0, false), 1);
  EXPECT_EQ(Texts().front(), "Mon 21");
  ASSERT_EQ(Draw(2, false), 1);
  EXPECT_EQ(Texts(), Lines{"Updating......."});
}

TEST_F(OutlookSessionTest, SkipOutlookQueryDrawsTheCacheOnce) {
  // The flag works for one render: that render draws whatever the slot has cached and sets the
  // flag back to 0, so the next one starts the query as usual.
  outlook_.skipOutlookQuery = 1;
  ASSERT_EQ(Draw(3, false), 1);
  EXPECT_EQ(Texts(), (Lines{"Mon 21", "Nothing"}));  // never queried: an empty list
  EXPECT_EQ(outlook_.skipOutlookQuery, 0);
  ASSERT_EQ(Draw(3, false), 1);
  EXPECT_EQ(Texts(), Lines{"Updating......."});
}

TEST_F(OutlookSessionTest, SortFlagsAndOverdueTasks) {
  SetConfig(L"taskfilter", L"mine", L"30,[overdue][sort-priority][decending],");
  Set(options_.taskfilter, L"mine");
  // In this mode the list holds tasks only; the meeting of 21 and 22 June does not appear in the
  // expected texts.
  options_.listMode = 2;
  Query(0);
  ASSERT_EQ(Draw(0, true), 1);
  // High importance first; the overdue task under today's header with its own template.
  EXPECT_EQ(Texts(), (Lines{"Wed 23", "Task Budget", "Mon 21", "Late Old", "Tue 22", "Task Report"}));

  // A selected date leaves the overdue task out.
  env_.selectedDate = MakeSystemTime(2004, 6, 22);
  // The clock has not moved, so the cached list is under 300 seconds old. Marking it stale makes
  // the next render query again with the selected date.
  MarkOutlookListStale(outlook_, 0);
  Query(0);
  ASSERT_EQ(Draw(0, true), 1);
  EXPECT_EQ(Texts(), (Lines{"Wed 23", "Task Budget", "Tue 22", "Task Report"}));
}

TEST_F(OutlookSessionTest, ACheckBoxTapCompletesTheTaskAndTheCacheShowsIt) {
  options_.listMode = 2;
  Query(0);
  OutlookListResult result;
  ASSERT_EQ(Draw(0, true, &result), 1);
  // One button for each listed task, Report and then Budget. Old is not listed, since no filter
  // asks for overdue tasks.
  ASSERT_EQ(result.buttons.size(), 2u);
  // Refers into result.buttons, so result must not be drawn into again while report is in use. The
  // later Draw calls leave out the result argument for that reason.
  const ItemButton& report = result.buttons[0];
  ASSERT_EQ(report.type, 21);
  // The id is worked out from the file name and the UID, so the test can compute it without asking
  // the session.
  const std::uint32_t oid = PimObjectId("tasks.ics", "r@test");
  ASSERT_EQ(report.parameter.substr(0, report.parameter.find(L',')), std::to_wstring(oid));
  Texts();

  // A tap beside the box would open the task; inside it completes it.
  const std::optional<ItemToOpen> open = TapTask(outlook_, report.parameter, 100, 20, clock_.NowUtc());
  ASSERT_TRUE(open);
  EXPECT_EQ(open->file, Store() / "tasks.ics");
  // An empty return means the tap was handled in place: x = 5 lies within the box, which is 10
  // wide, while x = 100 above lies beside it.
  EXPECT_FALSE(TapTask(outlook_, report.parameter, 5, 19, clock_.NowUtc()));
  EXPECT_EQ(outlook_.session.TaskComplete(oid), true);
  // The new state is written to the calendar file as well, not just kept in the session.
  EXPECT_NE(ReadFileBytes(Store() / "tasks.ics")->find("STATUS:COMPLETED"), std::string::npos);

  // The cache draws it complete, though a query would no longer select it.
  ASSERT_EQ(Draw(0, false), 1);
  // (A task without a start date never opens the blank block.)
  EXPECT_EQ(Texts(), (Lines{"Tue 22", "Done Report", "Wed 23", "Task Budget"}));
  // A second tap reopens it.
  EXPECT_FALSE(TapTask(outlook_, report.parameter, 5, 19, clock_.NowUtc()));
  EXPECT_EQ(outlook_.session.TaskComplete(oid), false);
}

TEST_F(OutlookSessionTest, AnAppointmentTapFindsTheOccurrence) {
  const std::uint32_t oid = PimObjectId("work.ics", "m@test");
  // The parameter is the id, a bar and the start as an OLE date. 15:00 is 0.625 of a day, which
  // the six decimals of to_wstring hold exactly.
  std::wstring parameter = std::to_wstring(oid) + L"|" + std::to_wstring(Ole(2004, 6, 22, 15));
  const std::optional<ItemToOpen> second = FindAppointmentToOpen(outlook_, parameter);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->oid, oid);
  EXPECT_EQ(second->file, Store() / "work.ics");
  // No occurrence starts then; no item has that id.
  EXPECT_FALSE(FindAppointmentToOpen(outlook_, std::to_wstring(oid) + L"|38160.1"));
  // 38159.625 is the true start of the first occurrence, so here only the id fails to match.
  EXPECT_FALSE(FindAppointmentToOpen(outlook_, L"12|38159.625"));
  EXPECT_FALSE(FindAppointmentToOpen(outlook_, L"garbage"));
}

}  // namespace
}  // namespace bl
