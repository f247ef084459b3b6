// Taps and actions. Action types handled here (the table at the end maps each to its handler):
//   0 open          1 next state      2 previous state   3 back           4 set state
//   5 pick a day    6 set variable    7 refresh data     8 next month     9 previous month
//   10 this month   11 first of month 13 add to variable 14 play sound    22 clear date
//   20 appointment  21 task           23 list stale      24 skip query    25 date of a variable
//   30 online       31 offline
// and the actions of the command families (40 backlight: skin/device_commands.cpp)
//   50 pressed image (drawn by HitTest only)
#include "host/taps.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "graphics/calendar_dates.h"
#include "pim/item_actions.h"
#include "platform/text.h"

namespace bl {
namespace {

bool Contains(const RECT& rect, int x, int y) {
  return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

// Hit codes add up as 32-bit integers do on the device, wrapping instead of overflowing.
std::int32_t AddWrapping(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The cell size of a month grid of 7 columns and 6 rows over a button's rectangle.
struct GridCells {
  int width = 0;
  int height = 0;
};

GridCells CellsOf(const RECT& rect) {
  const double width = static_cast<double>(rect.right) - rect.left;
  const double height = static_cast<double>(rect.bottom) - rect.top;
  return {static_cast<int>(std::trunc(width * 0.14285714285714285)),
          static_cast<int>(std::trunc(height * 0.16666666666666666))};
}

// Column and row (both from 0) of (x, y) in the grid; false when the cells have no size.
bool GridCell(const RECT& rect, int x, int y, int& column, int& row) {
  const GridCells cells = CellsOf(rect);
  if (cells.width <= 0 || cells.height <= 0) return false;
  column = static_cast<int>(std::trunc((static_cast<double>(x) - rect.left) / cells.width));
  row = static_cast<int>(std::trunc((static_cast<double>(y) - rect.top) / cells.height));
  return true;
}

// The hit test for a pressed image shows its bitmap copied over the button.
void DrawPressedImage(DeviceContext& dc, const ButtonRecord& button, const HBITMAP& pressedBitmap) {
  if (!pressedBitmap) return;
  std::unique_ptr<DeviceContext> source = CreateCompatibleDC(&dc);
  SelectObject(*source, pressedBitmap);
  BitBlt(dc, button.rect.left, button.rect.top, button.rect.right - button.rect.left,
         button.rect.bottom - button.rect.top, *source, 0, 0, SRCCOPY);
}

// ---- Month records and dates ---------------------------------------------------------------

// The month record n (0..3), or null outside the records.
SYSTEMTIME* MonthRecord(EngineState& state, std::wstring_view parameter) {
  const int n = ReadDecimalInt(parameter);
  if (n < 0 || n >= kMonthRecordCount) return nullptr;
  return &state.skin.dates.months[static_cast<std::size_t>(n)];
}

// A month record with year 0 stands for the clock's current month, as the calendar drawing
// reads it.
SYSTEMTIME ResolvedMonth(const EngineState& state, const SYSTEMTIME& record) {
  if (record.wYear != 0) return record;
  return state.clock.NowLocal();
}

// The date of day `day` of the record's month at 00:00:00.000, its weekday filled in; false
// when that names no calendar date.
bool DayOfMonth(const SYSTEMTIME& month, int day, SYSTEMTIME& out) {
  SYSTEMTIME date{};
  date.wYear = month.wYear;
  date.wMonth = month.wMonth;
  date.wDay = static_cast<std::uint16_t>(day);
  FILETIME time;
  if (!SystemTimeToFileTime(date, time)) return false;
  return FileTimeToSystemTime(time, out);
}

// ---- Set and add a variable ----------------------------------------------------------------

// A variable number and value as read with the pattern "var%i<separator>%i": each number that
// the text reaches is stored, reading stops at the first character that does not match, and a
// number not reached stays 0. The numbers are decimal, as every number of a skin is.
struct VariablePattern {
  int number = 0;
  int value = 0;
};

bool IsScanBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// One "%i" field at `at`: blanks, an optional sign, at least one digit. Moves `at` past it.
bool ScanNumber(std::wstring_view text, std::size_t& at, int& out) {
  std::size_t end = at;
  while (end < text.size() && IsScanBlank(text[end])) ++end;
  const std::size_t start = end;
  if (end < text.size() && (text[end] == L'+' || text[end] == L'-')) ++end;
  const std::size_t digits = end;
  while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
  if (end == digits) return false;
  out = ReadDecimalInt(text.substr(start, end - start));
  at = end;
  return true;
}

VariablePattern ReadVariablePattern(std::wstring_view text, wchar_t separator) {
  VariablePattern read;
  text = text.substr(0, text.find(L'\0'));
  if (!text.starts_with(L"var")) return read;
  std::size_t at = 3;
  if (!ScanNumber(text, at, read.number)) return read;
  if (at >= text.size() || text[at] != separator) return read;
  ++at;
  ScanNumber(text, at, read.value);
  return read;
}

// ---- The actions ---------------------------------------------------------------------------

RegionRecord* TargetRegion(TapAction& action) {
  const int n = action.button.targetRegion;
  return IsRegionNumber(n) ? &action.state.skin.regions[static_cast<std::size_t>(n)] : nullptr;
}

// 0: the parameter opened through the shell.
void Open(TapAction& action) { ShellOpen(action.processes, action.parameter); }

// 1: the target's next variant; after the last comes variant 0.
void NextState(TapAction& action) {
  RegionRecord* region = TargetRegion(action);
  if (region == nullptr) return;
  const std::int32_t state = region->state;
  region->previousState = state;
  // A state already past the count (set by "initregion") also wraps to 0.
  region->state = state + 1 >= region->stateCount ? 0 : state + 1;
}

// 2: the target's previous variant; before variant 0 comes the last.
void PreviousState(TapAction& action) {
  RegionRecord* region = TargetRegion(action);
  if (region == nullptr) return;
  const std::int32_t state = region->state;
  region->previousState = state;
  region->state = state - 1 < 0 ? region->stateCount - 1 : state - 1;
}

// 3: the target's variant before the last change.
void BackState(TapAction& action) {
  RegionRecord* region = TargetRegion(action);
  if (region == nullptr) return;
  region->state = region->previousState.load();
}

// 4: the target's variant given by the parameter.
void SetState(TapAction& action) {
  RegionRecord* region = TargetRegion(action);
  if (region == nullptr) return;
  region->previousState = region->state.load();
  region->state = ReadDecimalInt(action.parameter);
}

// 5: the day of the month grid under the point becomes the selected date.
void PickDay(TapAction& action) {
  EngineState& state = action.state;
  SYSTEMTIME* record = MonthRecord(state, action.parameter);
  if (record == nullptr) return;
  const RECT& rect = action.button.rect;

  // Column (from 1) and row (from 0) of the point.
  const GridCells cells = CellsOf(rect);
  if (cells.width <= 0 || cells.height <= 0) return;
  const int column = static_cast<int>(
      std::trunc((static_cast<double>(action.x) - rect.left) / cells.width + 1.0));
  const int row =
      static_cast<int>(std::trunc((static_cast<double>(action.y) - rect.top) / cells.height));

  // The column of the 1st, as the calendar drawing places it.
  const SYSTEMTIME month = ResolvedMonth(state, *record);
  SYSTEMTIME first;
  if (!DayOfMonth(month, 1, first)) return;
  int firstColumn = first.wDayOfWeek;
  if (state.skin.options.calendarMondayStart != 0) firstColumn = firstColumn == 0 ? 6 : firstColumn - 1;

  // The day under the point.
  const std::int64_t day = 7LL * row + column - firstColumn;

  // A day of the month becomes the selected date.
  if (day < 1 || day > DaysInMonth(month.wMonth, month.wYear, state.clock)) return;
  SYSTEMTIME selected;
  if (DayOfMonth(month, static_cast<int>(day), selected)) state.skin.dates.selectedDate = selected;
}

// 6: "var N = V": variable N becomes V.
void SetVariable(TapAction& action) {
  const VariablePattern read = ReadVariablePattern(action.parameter, L'=');
  if (!IsVariableNumber(read.number)) return;
  action.state.skin.variables[static_cast<std::size_t>(read.number)] = read.value;
}

// 13: "var N _ V": V is added to variable N.
void AddToVariable(TapAction& action) {
  const VariablePattern read = ReadVariablePattern(action.parameter, L'_');
  if (!IsVariableNumber(read.number)) return;
  std::atomic<std::int32_t>& variable = action.state.skin.variables[static_cast<std::size_t>(read.number)];
  variable = AddWrapping(variable.load(), read.value);
}

// 7: the companion program's buffer update, not waited for.
void RefreshData(TapAction& action) {
  const std::array<std::wstring, 1> arguments{std::wstring(kCompanionUpdateArgument)};
  StartProgram(action.processes, CompanionProgramPath(action.state), arguments);
}

// 8: the record's next month.
void NextMonth(TapAction& action) {
  SYSTEMTIME* record = MonthRecord(action.state, action.parameter);
  if (record == nullptr) return;
  SYSTEMTIME month = ResolvedMonth(action.state, *record);
  if (month.wMonth >= 12) {
    month.wMonth = 1;
    ++month.wYear;
  } else {
    ++month.wMonth;
  }
  *record = month;
}

// 9: the record's previous month.
void PreviousMonth(TapAction& action) {
  SYSTEMTIME* record = MonthRecord(action.state, action.parameter);
  if (record == nullptr) return;
  SYSTEMTIME month = ResolvedMonth(action.state, *record);
  if (month.wMonth <= 1) {
    month.wMonth = 12;
    --month.wYear;
  } else {
    --month.wMonth;
  }
  *record = month;
}

// 10: the record shows the current month again.
void CurrentMonth(TapAction& action) {
  if (SYSTEMTIME* record = MonthRecord(action.state, action.parameter)) record->wYear = 0;
}

// 11: the 1st of the record's month becomes the selected date.
void SelectFirstOfMonth(TapAction& action) {
  SYSTEMTIME* record = MonthRecord(action.state, action.parameter);
  if (record == nullptr) return;
  SYSTEMTIME first;
  if (DayOfMonth(ResolvedMonth(action.state, *record), 1, first)) {
    action.state.skin.dates.selectedDate = first;
  }
}

// 14: the sound file played, not waited for.
void PlaySoundFile(TapAction& action) { PlaySound(action.processes, action.parameter); }

// ---- Appointments and tasks -----------------------------------------------------------------

// 20: the appointment (or the occurrence) of the line, shown by whoever the PIM mode names:
// the external library, the external program, or the desktop's program for its .ics file.
void OpenAppointment(TapAction& action) {
  EngineState& state = action.state;
  const std::optional<ItemToOpen> item = FindAppointmentToOpen(state.outlook, action.parameter);
  if (!item) return;
  const OptionsState& options = state.skin.options;
  if (options.pimMode == kPimModeLibrary && options.displayAppointment != nullptr) {
    options.displayAppointment(static_cast<std::int32_t>(item->oid), item->start, 0, 0);
    return;
  }
  if (options.pimMode == kPimModeProgram) {
    // The start as minutes of the platform's file time (the local time it names).
    SYSTEMTIME start;
    FILETIME time{};
    if (!VariantTimeToSystemTime(item->start, start) || !SystemTimeToFileTime(start, time)) return;
    const std::uint64_t minutes = FileTimeToCount(time) / 600000000ULL;
    const std::array<std::wstring, 2> arguments{L"[" + std::to_wstring(item->oid) + L"]",
                                                L"(" + std::to_wstring(minutes) + L"i)"};
    StartProgram(action.processes, TextOf(options.pimProgramPath), arguments);
    return;
  }
  ShellOpen(action.processes, item->file.wstring());
}

// 21: a tap in the task's check box toggles its completion; elsewhere the task is shown.
void TapTaskLine(TapAction& action) {
  EngineState& state = action.state;
  const std::optional<ItemToOpen> item =
      TapTask(state.outlook, action.parameter, action.x, action.y, state.clock.NowUtc());
  if (!item) return;
  const OptionsState& options = state.skin.options;
  if (options.pimMode == kPimModeLibrary && options.displayTask != nullptr) {
    options.displayTask(static_cast<std::int32_t>(item->oid), 0, 0);
    return;
  }
  if (options.pimMode == kPimModeProgram) {
    const std::array<std::wstring, 1> arguments{L"[" + std::to_wstring(item->oid) + L"]"};
    StartProgram(action.processes, TextOf(options.pimProgramPath), arguments);
    return;
  }
  ShellOpen(action.processes, item->file.wstring());
}

// 23: list N is queried again at its next render.
void MarkListStale(TapAction& action) {
  MarkOutlookListStale(action.state.outlook, ReadDecimalInt(action.parameter));
}

// 24: the next render draws the lists from the cache.
void SkipOutlookQuery(TapAction& action) { action.state.outlook.skipOutlookQuery = 1; }

// 25: the selected date is the day count that variable N holds (days since 1899-12-30).
void SelectVariableDate(TapAction& action) {
  const std::wstring_view parameter = action.parameter;
  const int n = parameter.size() > 3 ? ReadDecimalInt(parameter.substr(3)) : 0;
  if (!IsVariableNumber(n)) return;
  SYSTEMTIME date;
  const double days = action.state.skin.variables[static_cast<std::size_t>(n)].load();
  if (VariantTimeToSystemTime(days, date)) action.state.skin.dates.selectedDate = date;
}

// 22: no date is selected.
void ClearSelectedDate(TapAction& action) { action.state.skin.dates.selectedDate.wYear = 0; }

// 30, 31: links open on the network, or the cached copies.
void Online(TapAction& action) { action.state.host.onlineMode = 1; }
void Offline(TapAction& action) { action.state.host.onlineMode = 0; }

constexpr std::array<ActionEntry, 22> kActions = {{
    {kActionOpen, &Open},
    {kActionNextState, &NextState},
    {kActionPreviousState, &PreviousState},
    {kActionBackState, &BackState},
    {kActionSetState, &SetState},
    {kActionPickDay, &PickDay},
    {kActionSetVariable, &SetVariable},
    {kActionRefreshData, &RefreshData},
    {kActionNextMonth, &NextMonth},
    {kActionPreviousMonth, &PreviousMonth},
    {kActionCurrentMonth, &CurrentMonth},
    {kActionSelectFirstOfMonth, &SelectFirstOfMonth},
    {kActionAddToVariable, &AddToVariable},
    {kActionPlaySound, &PlaySoundFile},
    {kActionOpenAppointment, &OpenAppointment},
    {kActionTask, &TapTaskLine},
    {kActionClearSelectedDate, &ClearSelectedDate},
    {kActionOutlookListStale, &MarkListStale},
    {kActionSkipOutlookQuery, &SkipOutlookQuery},
    {kActionSelectVariableDate, &SelectVariableDate},
    {kActionOnline, &Online},
    {kActionOffline, &Offline},
}};

ActionHandler FindAction(int type) {
  for (const ActionEntry& entry : kActions) {
    if (entry.type == type) return entry.handler;
  }
  return FindFamilyAction(type);
}

}  // namespace

std::span<const ActionEntry> ActionTable() { return kActions; }

std::wstring CompanionProgramPath(EngineState& state) {
  std::array<wchar_t, kBasePathChars> installDir{};
  GetInstallDir(state.config, installDir);
  return std::wstring(TextOf(installDir)) + std::wstring(kCompanionProgram);
}

int HitTest(EngineState& state, DeviceContext* dc, int x, int y) {
  // The feedback draws outlines in the context's text colour.
  HBRUSH oldBrush;
  HPEN oldPen;
  if (dc != nullptr) {
    oldBrush = SelectObject(*dc, GetStockBrush(NULL_BRUSH));
    oldPen = SelectObject(*dc, CreatePen(PS_SOLID, 1, GetTextColor(*dc)));
  }

  // Every active button under the point adds to the code.
  std::int32_t code = 0;
  bool full = false;
  for (int i = 0; i < kRegionCount; ++i) {
    const RegionRecord& region = state.skin.regions[static_cast<std::size_t>(i)];
    if (region.buttonsActive == 0) continue;
    for (const ButtonRecord& button : region.buttons) {
      if (!Contains(button.rect, x, y)) continue;
      if (button.type == kPressedImageButton) {
        if (dc != nullptr) DrawPressedImage(*dc, button, region.buttons.PressedBitmap(button));
        continue;
      }
      if (button.fullRedraw != 0) full = true;
      code = AddWrapping(code, i + 1);
      RECT frame = button.rect;
      int column = 0;
      int row = 0;
      if (button.type == kActionPickDay && GridCell(button.rect, x, y, column, row)) {
        const GridCells cells = CellsOf(button.rect);
        frame = RECT{button.rect.left + column * cells.width, button.rect.top + row * cells.height,
                     button.rect.left + (column + 1) * cells.width,
                     button.rect.top + (row + 1) * cells.height};
        code = AddWrapping(code, 100LL * column + row);
      } else if (button.type == kActionRefreshData) {
        code = AddWrapping(code, kRefreshHitCode);
      }
      if (button.frameOnPress != 0 && dc != nullptr) {
        Rectangle(*dc, frame.left, frame.top, frame.right, frame.bottom);
      }
    }
  }

  // A full render is asked for by the sign.
  if (full) code = static_cast<std::int32_t>(0U - static_cast<std::uint32_t>(code));

  // The context gets its brush and pen back; the feedback pen goes with the handle.
  if (dc != nullptr) {
    SelectObject(*dc, oldBrush);
    SelectObject(*dc, oldPen);
  }
  return code;
}

void PerformTapActions(EngineState& state, const ProcessContext& processes, int x, int y) {
  for (int i = 0; i < kRegionCount; ++i) {
    const RegionRecord& region = state.skin.regions[static_cast<std::size_t>(i)];
    if (region.buttonsActive == 0) continue;
    // No action changes a button list, so the list can be walked as it stands.
    for (const ButtonRecord& button : region.buttons) {
      if (!Contains(button.rect, x, y)) continue;
      // The target region is drawn by the next update, and not by its timer before that.
      if (IsRegionNumber(button.targetRegion)) {
        RegionRecord& target = state.skin.regions[static_cast<std::size_t>(button.targetRegion)];
        target.pending = 1;
        target.refreshSeconds = -99;
      }
      // So is every region the button marks.
      for (int n = 0; n < kRegionCount; ++n) {
        if (button.regionMarks[static_cast<std::size_t>(n)] != 0) {
          state.skin.regions[static_cast<std::size_t>(n)].pending = 1;
        }
      }
      // The action of its type.
      if (const ActionHandler handler = FindAction(button.type)) {
        TapAction action{state, button, region.buttons.Parameter(button), processes, x, y};
        handler(action);
      }
    }
  }
}

}  // namespace bl
