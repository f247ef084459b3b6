// The month calendar grid.
#include "graphics/month_calendar.h"

#include <optional>
#include <string>

#include "graphics/calendar_dates.h"
#include "graphics/compositing.h"
#include "graphics/text.h"

namespace bl {
namespace {

constexpr int kColumns = 7;

// The weekday (0 = Sunday) of the 1st of the month; nullopt when the month names no date.
std::optional<int> WeekdayOfFirst(int year, int month) {
  SYSTEMTIME first;
  first.wYear = static_cast<std::uint16_t>(year);
  first.wMonth = static_cast<std::uint16_t>(month);
  first.wDay = 1;
  FILETIME time;
  SYSTEMTIME named;
  if (!SystemTimeToFileTime(first, time) || !FileTimeToSystemTime(time, named)) return std::nullopt;
  return named.wDayOfWeek;
}

}  // namespace

int DrawMonthCalendar(DeviceContext& target, const ImageEnvironment& env, const Clock& clock,
                      std::span<const SYSTEMTIME> months, WeekStart weekStart, int monthIndex, int x,
                      int y, int cellWidth, int cellHeight, std::wstring_view cellImage,
                      DrawingStyle style) {
  if (monthIndex < 0 || static_cast<std::size_t>(monthIndex) >= months.size()) return 0;

  // Today, and the month shown: the record's, or today's when its year is 0.
  const SYSTEMTIME today = clock.NowLocal();
  const SYSTEMTIME& record = months[static_cast<std::size_t>(monthIndex)];
  const int year = record.wYear != 0 ? record.wYear : today.wYear;
  const int month = record.wYear != 0 ? record.wMonth : today.wMonth;

  // The column of the 1st: its weekday, or with weeks from Monday one less (Sunday last).
  const std::optional<int> weekday = WeekdayOfFirst(year, month);
  if (!weekday) return 0;
  int column = *weekday;
  if (weekStart == WeekStart::Monday) column = *weekday == 0 ? 6 : *weekday - 1;

  // The days, row by row.
  const bool todaysMonth = year == today.wYear && month == today.wMonth;
  const int days = DaysInMonth(month, year, clock);
  int row = 0;
  for (int day = 1; day <= days; ++day) {
    if (column == kColumns) {
      column = 0;
      ++row;
    }
    const int left = WrapAdd(x, WrapMul(column, cellWidth));
    const int top = WrapAdd(y, WrapMul(row, cellHeight));
    DrawImage(target, env, cellImage, left, top, style);

    const bool isToday = todaysMonth && day == today.wDay;
    if (isToday) SetBoldFont(target);
    RECT cell{left, top, WrapAdd(left, cellWidth), WrapAdd(top, cellHeight)};
    DrawText(target, std::to_wstring(day), cell, DT_CENTER | DT_VCENTER);
    if (isToday) SetRegularFont(target);
    ++column;
  }
  return 1;
}

}  // namespace bl
