/*
 * Checks `DrawMonthCalendar` by the trace lines and pixels it leaves on a memory canvas. The
 * fixture fixes the clock at 15 September 2024 and fills a table of four months, which the tests
 * pick from by index. A test draws one record into a fresh canvas, then compares the result with
 * cell positions worked out from the grid constants below. Changes to the clock or the table have
 * to come before the draw they are meant to affect.
 */
#include "graphics/month_calendar.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../platform/font_fixture.h"
#include "image_test_fixtures.h"

namespace bl {
namespace {

using testing::ImageDeviceTest;
using testing::TracedCanvas;

constexpr COLORREF kGrey = RGB(50, 50, 50);
constexpr int kLeft = 5;
constexpr int kTop = 7;
constexpr int kCellWidth = 20;
constexpr int kCellHeight = 16;
constexpr const wchar_t* kCellImage = L"\\images\\cell.bmp";

SYSTEMTIME Month(int year, int month) {
  SYSTEMTIME record;
  record.wYear = static_cast<std::uint16_t>(year);
  record.wMonth = static_cast<std::uint16_t>(month);
  return record;
}

// The trace record of a day's number in the cell at (column, row).
std::string DayRecord(int day, int column, int row) {
  // Day 8 at column 0, row 1 gives left 5 + 0 * 20 = 5 and top 7 + 1 * 16 = 23, so the rect is
  // [5,23,25,39]. The tests compare whole strings, so the field order and spacing must match the
  // trace writer exactly.
  const int left = kLeft + column * kCellWidth;
  const int top = kTop + row * kCellHeight;
  return "{\"op\":\"text\",\"rect\":[" + std::to_string(left) + "," + std::to_string(top) + "," +
         std::to_string(left + kCellWidth) + "," + std::to_string(top + kCellHeight) + "],\"text\":\"" +
         std::to_string(day) + "\",\"color\":\"ffffff\"}";
}

class MonthCalendarTest : public ImageDeviceTest {
 protected:
  void SetUp() override {
    ImageDeviceTest::SetUp();
    Today("2024-09-15T12:00:00");
    // Tests refer to these records by index, so their order matters: 0 is year zero, 1 starts on a
    // Sunday, 2 on a Wednesday, and 3 is a leap February.
    months_ = {SYSTEMTIME{}, Month(2024, 9), Month(2025, 1), Month(2024, 2)};
  }

  void Today(const char* timestamp) {
    const std::optional<FILETIME> now = ParseLocalTimestamp(timestamp);
    ASSERT_TRUE(now);
    clock_.Fix(*now);
  }

  // A traced target with the test fonts, white text on grey.
  std::unique_ptr<TracedCanvas> Target() {
    // Six rows of seven cells end at x = 5 + 7 * 20 = 145 and y = 7 + 6 * 16 = 103, so the largest
    // month fits inside the canvas.
    auto target = std::make_unique<TracedCanvas>(160, 120, kGrey, &testing::TestFonts());
    SetBkMode(*target->dc, TRANSPARENT);
    SetTextColor(*target->dc, RGB(255, 255, 255));
    return target;
  }

  int Draw(TracedCanvas& target, int month, WeekStart start, const wchar_t* cellImage = kCellImage) {
    return DrawMonthCalendar(*target.dc, env_, clock_, months_, start, month, kLeft, kTop, kCellWidth,
                             kCellHeight, cellImage, PlainStyle());
  }

  Clock clock_;
  std::array<SYSTEMTIME, 4> months_;
};

TEST_F(MonthCalendarTest, TheFirstSitsInTheColumnOfItsWeekday) {
  struct Case {
    int month;  // record index
    WeekStart start;
    int column;
  };
  // 1 September 2024 is a Sunday, 1 January 2025 a Wednesday.
  for (const Case& c : {Case{1, WeekStart::Sunday, 0}, Case{1, WeekStart::Monday, 6}, Case{2, WeekStart::Sunday, 3},
                        Case{2, WeekStart::Monday, 2}}) {
    SCOPED_TRACE(std::to_string(c.month) + (c.start == WeekStart::Monday ? " from Monday" : " from Sunday"));
    auto target = Target();
    ASSERT_EQ(Draw(*target, c.month, c.start), 1);
    const std::vector<std::string> days = target->Records("text");
    ASSERT_FALSE(days.empty());
    // Days are traced in drawing order, so the first text record belongs to the 1st.
    EXPECT_EQ(days.front(), DayRecord(1, c.column, 0));
    // The cell image lies under the number, at the cell's top-left corner.
    const std::string image = "{\"op\":\"image\",\"path\":\"\\\\images\\\\cell.bmp\",\"x\":" +
                              std::to_string(kLeft + c.column * kCellWidth) + ",\"y\":" + std::to_string(kTop) +
                              ",\"w\":10,\"h\":10,\"angle\":0}";
    EXPECT_EQ(target->Records("image").front(), image);
  }
}

TEST_F(MonthCalendarTest, WeeksRunInRowsOfSeven) {
  auto target = Target();
  ASSERT_EQ(Draw(*target, 1, WeekStart::Sunday), 1);
  const std::vector<std::string> days = target->Records("text");
  ASSERT_EQ(days.size(), 30u);
  // Since the 1st is in column 0, index i falls in column i % 7 and row i / 7: index 29, the 30th,
  // gives column 1, row 4.
  EXPECT_EQ(days[6], DayRecord(7, 6, 0));
  EXPECT_EQ(days[7], DayRecord(8, 0, 1));
  EXPECT_EQ(days[29], DayRecord(30, 1, 4));
  EXPECT_EQ(target->Records("image").size(), 30u);
  // Numbers are drawn centred in their cells.
  const RECT ink = target->InkBounds(kGrey);
  // Ink covers the cell images as well as the numbers. Its right edge is exclusive, so 145 is
  // still within the grid.
  EXPECT_GE(ink.left, kLeft);
  EXPECT_LE(ink.right, kLeft + 7 * kCellWidth);
}

TEST_F(MonthCalendarTest, YearZeroShowsTheCurrentMonth) {
  struct Case {
    int month;
    std::size_t days;
  };
  // Record 0 is year 0: September 2024, today's month. Record 3 is February of a leap year.
  for (const Case& c : {Case{0, 30}, Case{3, 29}}) {
    auto target = Target();
    ASSERT_EQ(Draw(*target, c.month, WeekStart::Sunday), 1);
    EXPECT_EQ(target->Records("text").size(), c.days) << c.month;
  }
  // Equal traces show that year zero also gets the same weekday offset, not just the same number
  // of days.
  auto current = Target();
  auto september = Target();
  Draw(*current, 0, WeekStart::Monday);
  Draw(*september, 1, WeekStart::Monday);
  EXPECT_EQ(current->trace.Lines(), september->trace.Lines());
}

TEST_F(MonthCalendarTest, TodayIsBoldAndTheFontIsRegularAfterwards) {
  auto withToday = Target();
  ASSERT_EQ(Draw(*withToday, 1, WeekStart::Sunday), 1);
  LOGFONT after;
  ASSERT_NE(GetObject(GetCurrentFont(*withToday->dc), &after), 0);
  EXPECT_EQ(after.lfWeight, FW_NORMAL);

  // Moving today into October leaves record 1 unchanged, so the two canvases can differ only in
  // how the 15th is marked.
  Today("2024-10-15T12:00:00");
  auto withoutToday = Target();
  ASSERT_EQ(Draw(*withoutToday, 1, WeekStart::Sunday), 1);

  // 15 September 2024 lies in column 0 of row 2; the 14th in column 6 of row 1.
  auto cellDiffers = [&](int column, int row) {
    for (int y = kTop + row * kCellHeight; y < kTop + (row + 1) * kCellHeight; ++y)
      for (int x = kLeft + column * kCellWidth; x < kLeft + (column + 1) * kCellWidth; ++x)
        if (withToday->At(x, y) != withoutToday->At(x, y)) return true;
    return false;
  };
  EXPECT_TRUE(cellDiffers(0, 2));
  EXPECT_FALSE(cellDiffers(6, 1));
  // The 16th is drawn right after the bold day, so equal pixels here show that the weight is reset
  // at once.
  EXPECT_FALSE(cellDiffers(1, 2));
}

TEST_F(MonthCalendarTest, MissingCellImageLeavesTheNumbers) {
  auto target = Target();
  ASSERT_EQ(Draw(*target, 1, WeekStart::Sunday, L"\\images\\none.bmp"), 1);
  EXPECT_EQ(target->Records("text").size(), 30u);
  EXPECT_TRUE(target->Records("image").empty());
}

TEST_F(MonthCalendarTest, RecordsOutsideTheTableOrTheCalendarDrawNothing) {
  // Index 2 is inside the table but holds month 13, while -1 and 4 lie just outside the valid
  // indices 0 to 3.
  months_[2] = Month(2024, 13);
  for (int month : {-1, 4, 2}) {
    auto target = Target();
    EXPECT_EQ(Draw(*target, month, WeekStart::Sunday), 0) << month;
    // The canvas attaches its trace after filling the background, so an empty trace means the call
    // itself drew nothing.
    EXPECT_TRUE(target->trace.Lines().empty()) << month;
  }
}

}  // namespace
}  // namespace bl
