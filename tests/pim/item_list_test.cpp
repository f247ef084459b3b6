// DrawItemList and the line templates: headers, the blank block, item lines, their buttons
// and the template commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_fixture.h"

namespace bl {
namespace {
using testing::Ole;
using testing::TraceString;
using Lines = std::vector<std::string>;

// Gives each kind of line a template whose output names its kind, so a test can read from the
// drawn text which template was picked. In "0,14,14,text" the numbers before the text are the
// line's geometry; the expected rectangles below use a 14-pixel step per line.
class ItemListTest : public testing::ListTest {
 protected:
  // The base SetUp must run first: it fills options_ with the defaults, which would otherwise
  // overwrite the templates set here.
  void SetUp() override {
    ListTest::SetUp();
    Set(options_.dateformat, L"0,14,14,%date,ddd d%");
    Set(options_.apptformat, L"0,14,14,%subject%");
    Set(options_.apptallday, L"0,14,14,All day: %subject%");
    Set(options_.blanktext, L"0,14,14,No appointments");
    Set(options_.taskformat, L"0,14,14,Task %subject%");
    Set(options_.taskoverdue, L"0,14,14,Late %subject%");
    Set(options_.taskcomplete, L"0,14,14,Done %subject%");
  }
};

// Each case compares the complete sequence of drawn texts, so an extra, missing or misplaced
// header fails as surely as a wrong item line.
TEST_F(ItemListTest, HeadersBlankBlockAndDays) {
  struct Case {
    const char* name;
    std::vector<OutlookItem> items;
    const wchar_t* blank;
    Lines texts;
  };
  // The clock stands at Monday 21 June 2004. If the first item lies on a later day, today's header
  // and the blank text come first; a blank template starting with -1 drops both. Items are drawn
  // in the order given, with a new header whenever the day changes. In the last case "Old", due on
  // the 20th, is filed under today, so the headers go from Tue 22 back to Mon 21 and then to Tue
  // 22 again.
  const std::vector<Case> cases = {
      {"the first appointment three days ahead",
       {Appointment(L"Dentist", Ole(2004, 6, 24, 9), Ole(2004, 6, 24, 10))},
       L"0,14,14,No appointments",
       {"Mon 21", "No appointments", "Thu 24", "Dentist"}},
      {"an empty list", {}, L"0,14,14,No appointments", {"Mon 21", "No appointments"}},
      {"the blank block switched off", {}, L"-1,14,14,No appointments", {}},
      {"switched off before a later day",
       {Appointment(L"Dentist", Ole(2004, 6, 24, 9), Ole(2004, 6, 24, 10))},
       L"-1,14,14,No appointments",
       {"Thu 24", "Dentist"}},
      {"an appointment that began yesterday is under today's header",
       {Appointment(L"Night shift", Ole(2004, 6, 20, 22), Ole(2004, 6, 21, 16)),
        Appointment(L"Lunch", Ole(2004, 6, 21, 12), Ole(2004, 6, 21, 15))},
       L"0,14,14,No appointments",
       {"Mon 21", "Night shift", "Lunch"}},
      {"all-day, and tasks under their due day",
       {Appointment(L"Holiday", Ole(2004, 6, 22), Ole(2004, 6, 23), true),
        TaskRecord(L"Report", Ole(2004, 6, 22)), TaskRecord(L"Old", Ole(2004, 6, 20)),
        TaskRecord(L"Filed", Ole(2004, 6, 22), true)},
       L"0,14,14,No appointments",
       {"Mon 21", "No appointments", "Tue 22", "All day: Holiday", "Task Report", "Mon 21",
        "Late Old", "Tue 22", "Done Filed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since the options outlive a drawing. The trace needs no reset,
    // because Texts() empties it after reading.
    Set(options_.blanktext, c.blank);
    DrawList(c.items);
    EXPECT_EQ(Texts(), c.texts);
  }
}

// The two texts are date pictures that replace the picture in the header's %date% command. Quoted
// parts are literal and the rest is formatted, so "'Tomorrow', d" gives "Tomorrow, 22". The day
// after that falls back to the header's own "ddd d".
TEST_F(ItemListTest, TodayAndTomorrowTexts) {
  Set(options_.todayText, L"'Today'");
  Set(options_.tomorrowText, L"'Tomorrow', d");
  DrawList({Appointment(L"A", Ole(2004, 6, 21, 15), Ole(2004, 6, 21, 16)),
            Appointment(L"B", Ole(2004, 6, 22, 15), Ole(2004, 6, 22, 16)),
            Appointment(L"C", Ole(2004, 6, 23, 15), Ole(2004, 6, 23, 16))});
  EXPECT_EQ(Texts(), (Lines{"Today", "A", "Tomorrow, 22", "B", "Wed 23", "C"}));
}

TEST_F(ItemListTest, AListThatDoesNotFitStopsBeforeAHeaderOrAfterALine) {
  struct Case {
    int height;
    Lines texts;
    int lastDay;
  };
  const std::vector<OutlookItem> items = {
      Appointment(L"One", Ole(2004, 6, 21, 15), Ole(2004, 6, 21, 16)),
      Appointment(L"Two", Ole(2004, 6, 22, 15), Ole(2004, 6, 22, 16)),
      Appointment(L"Three", Ole(2004, 6, 22, 17), Ole(2004, 6, 22, 18))};
  // A date's whole part is its day number and the fraction its time of day; lastDay is compared as
  // the whole day.
  const int monday = static_cast<int>(Ole(2004, 6, 21));
  // The last day depends on where the list stops. At height 55, One ends at 28 and another 14
  // pixels still fit, so Tuesday is reached before its header and line prove too tall, and lastDay
  // is already Tuesday. At 41 the check after One fails, since 28 + 14 is 42, and lastDay stays
  // Monday. A line ending exactly at the height fits, as 70 shows.
  const std::vector<Case> cases = {
      // Header 0-14, One 14-28; Two's header and line would need 28-56.
      {55, {"Mon 21", "One"}, monday + 1},
      // Two fits (to 56), but Three's line would end at 70.
      {69, {"Mon 21", "One", "Tue 22", "Two"}, monday + 1},
      {70, {"Mon 21", "One", "Tue 22", "Two", "Three"}, monday + 1},
      // After One the next line would not fit.
      {41, {"Mon 21", "One"}, monday},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const OutlookListResult result = DrawList(items, c.height);
    EXPECT_EQ(Texts(), c.texts);
    EXPECT_EQ(result.lastDay, c.lastDay);
  }
}

// Every line starts at the left edge again, headers too (whose font switches move x on).
TEST_F(ItemListTest, EveryLineStartsAtTheLeftEdge) {
  Set(options_.dateformat, L"0,14,14,%bold%%date,ddd d%%regularfont%");
  Set(options_.taskformat, L"0,14,14,%checkbox,2,1,10,10,box.png,ticked.png,t%%subject%");
  const OutlookListResult result = DrawList({TaskRecord(L"Report", Ole(2004, 6, 21))});
  ASSERT_EQ(result.buttons.size(), 1u);
  // The box offsets count from the line's corner at (0, 14): left 2, top 14 + 1 = 15, then 10 more
  // each way for 12 and 25. A left edge carried over from the header would shift the 2 and the 12.
  EXPECT_EQ(result.buttons[0].parameter, L"99,2,15,12,25,0");
  for (const std::string& line : TraceOf("text")) EXPECT_NE(line.find("\"rect\":[0,"), std::string::npos) << line;
}

TEST_F(ItemListTest, ItemButtonsCarryTheItemAndTheCheckBox) {
  Set(options_.taskformat, L"0,14,14,%checkbox,2,1,10,10,box.png,ticked.png,t%%tab,16%%subject%");
  OutlookItem meeting = Appointment(L"Meeting", Ole(2004, 6, 21, 15), Ole(2004, 6, 21, 16));
  OutlookItem task = TaskRecord(L"Report", Ole(2004, 6, 21));
  const OutlookListResult result = DrawList({meeting, task});
  ASSERT_EQ(result.buttons.size(), 2u);
  EXPECT_EQ(result.buttons[0].type, 20);
  // The object id, then the start as a day number: 15:00 is 15/24, or .625 of day 38159.
  EXPECT_EQ(result.buttons[0].parameter, L"1234|38159.625000");
  EXPECT_EQ(result.buttons[0].rect.top, 14);
  EXPECT_EQ(result.buttons[0].rect.bottom, 28);
  EXPECT_EQ(result.buttons[0].rect.right, 240);
  EXPECT_EQ(result.buttons[1].type, 21);
  // The task's line starts at 28, so its box runs from 29 to 39. The final number is the item's
  // position in the list: 1 here, 0 for the single task of the previous test, though neither task
  // is complete.
  EXPECT_EQ(result.buttons[1].parameter, L"99,2,29,12,39,1");
  const std::vector<std::string> images = TraceOf("image");
  EXPECT_TRUE(images.empty());  // no such image files: the box stays empty, the button holds it
  // One header and two item lines of 14 pixels each.
  EXPECT_EQ(result.usedHeight, 42);
}

TEST_F(ItemListTest, TemplateCommands) {
  const double monday = Ole(2004, 6, 21);
  struct Case {
    const char* name;
    const wchar_t* format;
    OutlookItem item;
    Lines texts;
  };
  OutlookItem located = Appointment(L"Review", monday + 15.0 / 24, monday + 16.5 / 24);
  located.location = L"Room 4";
  // Only the first three commas separate fields, so the literal text keeps its own. The countdown
  // runs from the pinned 14:00 to the start and chooses among its three arguments by size: days,
  // rounded to the nearest (2.6 gives 3, 2.4 gives 2), then hours, then minutes.
  const std::vector<Case> cases = {
      {"literal text only", L"0,14,14,Just words, and commas", located, {"Just words, and commas"}},
      {"times and dates", L"0,14,14,%starttime,HH:mm%-%endtime,HH:mm% %startdate,d.M.% %subject% (%location%)",
       located, {"15:00-16:30 21.6. Review (Room 4)"}},
      {"duration", L"0,14,14,%duration,H:mm%",
       Appointment(L"x", monday + 9.0 / 24, monday + 10.5 / 24), {"1:30"}},
      {"an unknown command does nothing", L"0,14,14,a%frobnicate,1%b", located, {"ab"}},
      {"an unclosed command ends the template", L"0,14,14,a%subject", located, {"a"}},
      {"countdown 2.6 days", L"0,14,14,%countdown, d,H:mm,m'm'%",
       Appointment(L"x", monday + 14.0 / 24 + 2.6, monday + 4), {"  3 d"}},
      {"countdown 2.4 days", L"0,14,14,%countdown, d,H:mm,m'm'%",
       Appointment(L"x", monday + 14.0 / 24 + 2.4, monday + 4), {"  2 d"}},
      {"countdown 3 hours", L"0,14,14,%countdown, d,H:mm,m'm'%",
       Appointment(L"x", monday + 17.0 / 24, monday + 18.0 / 24), {"3:00"}},
      {"countdown 40 minutes", L"0,14,14,%countdown, d,H:mm,m'm'%",
       Appointment(L"x", monday + 14.0 / 24 + 40.0 / 1440, monday + 18.0 / 24), {"40m"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set(options_.apptformat, c.format);
    // With the blank block off and an empty header text, the item's line is the only text left in
    // the trace.
    Set(options_.blanktext, L"-1,0,0,");
    Set(options_.dateformat, L"0,14,14,");
    DrawList({c.item});
    EXPECT_EQ(Texts(), c.texts);
  }
}

TEST_F(ItemListTest, NewlineMovesThisAndEveryLaterLine) {
  // The header's 0 keeps it from taking any height, so the first appointment starts at 0.
  Set(options_.dateformat, L"0,0,14,");
  Set(options_.apptformat, L"0,14,14,%subject%%newline,14%%starttime,HH:mm%");
  DrawList({Appointment(L"A", Ole(2004, 6, 21, 15), Ole(2004, 6, 21, 16)),
            Appointment(L"B", Ole(2004, 6, 21, 17), Ole(2004, 6, 21, 18))});
  std::vector<std::string> tops;
  for (const std::string& line : TraceOf("text")) {
    const std::size_t at = line.find("\"rect\":[");
    // The 8 skips the characters of "rect":[ and leaves the four coordinates up to the closing
    // bracket.
    tops.push_back(TraceString(line, "text") + "@" + line.substr(at + 8, line.find(']', at) - at - 8));
  }
  // The newline flushes "A" (50 pixels high, as every flush); the line's run is drawn in the
  // line height. B starts 14 pixels lower than it would without the newline.
  EXPECT_EQ(tops, (std::vector<std::string>{"A@0,0,240,50", "15:00@0,14,240,28", "B@0,28,240,78",
                                            "17:00@0,42,240,56"}));
}

TEST_F(ItemListTest, StatusIconsMoveTheIconCursor) {
  // r.bmp exists although it is never expected, so its absence from the trace comes from the item
  // having no recurrence or reminder, not from an image that could not be loaded.
  CopyImage("needle.bmp", "images/r.bmp");
  CopyImage("needle.bmp", "images/p.bmp");
  CopyImage("needle.bmp", "holiday.bmp");
  // Maps a category name to its picture, found here under the base path itself and not in the
  // images folder. "Business" has no entry, so it draws nothing and takes no step.
  SetConfig(L"icons", L"Holiday", L"holiday.bmp,anything");
  Set(options_.blanktext, L"-1,0,0,");
  Set(options_.dateformat, L"0,0,0,");
  Set(options_.apptformat,
      L"0,14,14,%iconstart,100%%recurrenceicon,10,0,r.bmp,%%remindericon,10,0,r.bmp,%"
      L"%sensitivityicon,10,0,p.bmp,p.bmp,%%categoryicons,10,0%%priorityicon,10,0,p.bmp,p.bmp,p.bmp,%"
      L"%sensitivityicon,10,0,p.bmp,p.bmp,%");
  OutlookItem plain = Appointment(L"x", Ole(2004, 6, 21, 15), Ole(2004, 6, 21, 16));
  plain.categories = L"Business, Holiday";
  DrawList({plain});
  // Not recurring, no reminder: the sensitivity icon takes their place at 100; one category
  // icon at 110; the priority icon (appointments have none) keeps its step; the last
  // sensitivity icon goes to 130.
  std::vector<std::string> drawn;
  for (const std::string& line : TraceOf("image")) {
    const std::string path = TraceString(line, "path");
    const std::size_t x = line.find("\"x\":");
    drawn.push_back(path.substr(path.rfind('\\') + 1) + "@" +
                    line.substr(x + 4, line.find(',', x) - x - 4));
  }
  EXPECT_EQ(drawn, (std::vector<std::string>{"p.bmp@100", "holiday.bmp@110", "p.bmp@130"}));
  // The cursor rests one step past the last icon, 130 + 10, and stays in the shared state after
  // the drawing.
  EXPECT_EQ(outlook_.iconCursor, 140);
}

// Coordinates and steps from the skin may be as large as a 32-bit number holds: the list's
// sums wrap around as the device's do instead of overflowing.
TEST_F(ItemListTest, CoordinatesAtTheLimitsWrapAround) {
  constexpr int kMax = 2147483647;
  Set(options_.dateformat, L"2147483647,14,2147483647,%date,ddd d%");
  Set(options_.blanktext, L"2147483647,14,2147483647,No appointments");
  Set(options_.apptformat, L"2147483647,14,2147483647,%tab,2147483647%%subject%%newline,2147483647%");
  Set(options_.taskformat,
      L"2147483647,14,2147483647,%checkbox,2147483647,2147483647,2147483647,2147483647,b,t,%"
      L"%iconstart,2147483647%%sensitivityicon,2147483647,2147483647,p,p,%%subject%");
  const std::vector<OutlookItem> items = {
      Appointment(L"Dentist", Ole(2004, 6, 24, 9), Ole(2004, 6, 24, 10)),
      TaskRecord(L"Report", Ole(2004, 6, 24))};
  // From the first top, 14 more pixels already pass the largest 32-bit value; the second starts
  // near the smallest.
  for (const int top : {kMax - 5, -kMax}) {
    SCOPED_TRACE(top);
    OutlookListResult result;
    // Called directly because DrawList fixes the origin at (0, 0) and the width at 240.
    DrawItemList(*dc_, env_, outlook_, kMax - 3, top, kMax, kMax, options_, items, 0, result);
    // Checks that the walk got as far as Thursday's items; the wrapped positions themselves are
    // not compared.
    EXPECT_EQ(result.lastDay, static_cast<int>(Ole(2004, 6, 24)));
  }
}

}  // namespace
}  // namespace bl
