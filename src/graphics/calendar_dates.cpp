/*
 * Finds a month's length through MonthDays, reading the clock only for year 0.
 */
#include "graphics/calendar_dates.h"

#include "platform/time.h"

namespace bl {

int DaysInMonth(int month, int year, const Clock& clock) {
  // Runs before the unsigned cast, which would turn -1 into a huge month.
  if (month < 1 || month > 12) return 0;
  if (year == 0) year = clock.NowLocal().wYear;
  return static_cast<int>(MonthDays(year, static_cast<unsigned>(month)));
}

}  // namespace bl
