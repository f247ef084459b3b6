// The calendar options block: the line formats, filters and day texts the skin's "options"
// line sets and the "outlook" line hands to the appointment and task list.
#pragma once

#include <array>
#include <cstdint>

namespace bl {

// The texts with their capacities (terminator included), then the list mode and the
// look-ahead the query starts from.
struct CalendarOptions {
  std::array<wchar_t, 500> apptformat{};
  std::array<wchar_t, 500> dateformat{};
  std::array<wchar_t, 200> blanktext{};
  std::array<wchar_t, 500> taskformat{};
  std::array<wchar_t, 500> taskoverdue{};
  std::array<wchar_t, 500> apptallday{};
  std::array<wchar_t, 500> taskcomplete{};
  std::array<wchar_t, 20> calendarfilter{};
  std::array<wchar_t, 20> taskfilter{};
  std::array<wchar_t, 100> todayText{};
  std::array<wchar_t, 100> tomorrowText{};
  std::int32_t listMode = 0;        // 0 appointments and tasks, 1 appointments, 2 tasks
  std::int32_t lookAheadDays = 30;  // never changed by a skin
};

// The defaults of each render: "0,12,12," for the seven line formats, the rest empty.
CalendarOptions DefaultCalendarOptions();

}  // namespace bl
