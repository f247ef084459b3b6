// The calendar commands through skins: "outlook" with its variables and its new-data button,
// "calendarheader" and "calendar" with its month records.
#include "skin/calendar_commands.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "render_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;

class CalendarCommandsTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    fs::create_directories(root_ / "Outlook");
    std::ofstream(root_ / "Outlook" / "a.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:e\r\n"
           "DTSTAMP:20040101T000000Z\r\nDTSTART;TZID=Europe/Berlin:20040622T090000\r\n"
           "DTEND;TZID=Europe/Berlin:20040622T103000\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n";
    ASSERT_TRUE(state_->outlook.session.Open(state_->files, L"\\Outlook"));
  }
  void TearDown() override {
    WaitForOutlookQueries(state_->outlook);
    RenderTest::TearDown();
  }
  // The first render starts the query; its end brings the list, as the window would.
  void RenderAndQuery(const std::string& skin) {
    WriteSkin(skin);
    state_->host.outlookDataReady = 0;
    FullRender();
    WaitForOutlookQueries(state_->outlook);
    state_->host.outlookDataReady = 1;
  }
  const ButtonRecord* ButtonAt(int region, int type) {
    for (const ButtonRecord& b : Region(region).buttons) {
      if (b.type == type) return &b;
    }
    return nullptr;
  }
};

constexpr const char* kListSkin =
    "options,dateformat,0,14,14,%date,ddd d%\n"
    "options,apptformat,0,14,14,%starttime,HH:mm% %subject% %duration,H:mm%\n"
    "options,blanktext,0,14,14,Free\n"
    "defregion,3,0,0,240,100,1\n"
    "region,3,0,0\n"
    "outlook,4,10,200,100,0,1,,var2,var3,3,-1\n"
    "endregion,3,0\n";

TEST_F(CalendarCommandsTest, OutlookDrawsTheListAndSetsItsVariables) {
  RenderAndQuery(kListSkin);
  EXPECT_THAT(Texts(), ElementsAre("Updating......."));
  EXPECT_EQ(Var(2), -1);
  EXPECT_EQ(window_.outlookDone, 1);
  // The new-data button at (-20, -20) redraws region 3 and asks for a full render.
  const ButtonRecord* done = ButtonAt(3, -1);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->rect.left, -20);
  EXPECT_EQ(done->rect.bottom, -19);
  EXPECT_EQ(done->regionMarks[3], 1);
  EXPECT_EQ(done->fullRedraw, 1);

  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("Mon 21", "Free", "Tue 22", "09:00 Dentist 1:30"));
  EXPECT_EQ(Var(2), 56);
  EXPECT_EQ(Var(3), 38160);  // the last day listed
  // The appointment's button, in the region of the line.
  const ButtonRecord* appointment = ButtonAt(3, 20);
  ASSERT_NE(appointment, nullptr);
  EXPECT_EQ(appointment->rect.left, 4);
  EXPECT_EQ(appointment->rect.top, 52);
  EXPECT_EQ(appointment->frameOnPress, 1);
}

TEST_F(CalendarCommandsTest, AnEmptyMaximumHeightIsTheHeight) {
  std::ofstream(root_ / "Outlook" / "b.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:f\r\n"
         "DTSTAMP:20040101T000000Z\r\nDTSTART;TZID=Europe/Berlin:20040622T110000\r\n"
         "SUMMARY:Lunch\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // The query's budget is the maximum height and one header: with the height (14) one
  // appointment fits it, with a maximum height of 100 both do.
  const std::string formats = "options,dateformat,0,14,14,%date,ddd d%\noptions,apptformat,0,14,14,%subject%\n";
  RenderAndQuery(formats + "outlook,0,0,200,14,0,0,,,var5\n");
  EXPECT_EQ(state_->outlook.lists[0].items.size(), 1u);
  RenderAndQuery(formats + "outlook,0,0,200,14,0,1,100,,var5\n");
  EXPECT_EQ(state_->outlook.lists[1].items.size(), 2u);
}

TEST_F(CalendarCommandsTest, CalendarHeaderStartsOnSundayOrMonday) {
  const std::array<const wchar_t*, 7> names = {L"Su", L"Mo", L"Tu", L"We", L"Th", L"Fr", L"Sa"};
  for (std::size_t i = 0; i < names.size(); ++i) CopyText(state_->skin.options.dayNames[i], names[i]);
  WriteSkin("calendarheader,10,0,20\n");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"));
  state_->skin.options.calendarMondayStart = 1;
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"));
}

TEST_F(CalendarCommandsTest, CalendarSetsAYearZeroRecordOnceByTheOffset) {
  struct Case {
    const char* now;
    int offset;
    int year;
    int month;
  };
  const std::vector<Case> cases = {
      {"2004-12-15T10:00:00", 1, 2005, 1},
      {"2004-01-15T10:00:00", -1, 2003, 12},
      {"2004-06-21T10:00:00", 0, 2004, 6},
      {"2004-06-21T10:00:00", 30, 2006, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    FixClock(c.now);
    state_->skin.dates.months[1] = SYSTEMTIME{};
    WriteSkin("calendar,1," + std::to_string(c.offset) + ",0,0,20,14,,\n");
    FullRender();
    EXPECT_EQ(state_->skin.dates.months[1].wYear, c.year);
    EXPECT_EQ(state_->skin.dates.months[1].wMonth, c.month);
    // A set record is drawn as it is.
    FullRender();
    EXPECT_EQ(state_->skin.dates.months[1].wMonth, c.month);
  }
  // 31 days of December 2006 drawn.
  EXPECT_EQ(Texts().size(), 31u);
}

}  // namespace
}  // namespace bl::testing
