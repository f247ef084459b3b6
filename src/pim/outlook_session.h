// The Outlook session: the appointment and task list of the skin's "outlook" line, fetched by
// a query thread into one of four cache slots and drawn from there (the states are drawn in
// pim_state.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pim/calendar_options.h"
#include "pim/pim_environment.h"
#include "pim/pim_state.h"
#include "platform/gdi.h"

namespace bl {

// How long a cached list is drawn without a new query: 300 s in 100-ns units.
inline constexpr std::uint64_t kOutlookCacheTicks = 3000000000ULL;
// The placeholder a render draws while a list's query runs.
inline constexpr std::wstring_view kUpdatingText = L"Updating.......";

// What DrawOutlookList reports back besides its result.
struct OutlookListResult {
  int usedHeight = 0;  // pixels from top y; -1 when the placeholder was drawn
  int lastDay = 0;     // integer part of the OLE date of the day shown last
  std::vector<ItemButton> buttons;  // in the order the lines defined them
};

// One "outlook" line: draws slot `slot`'s cached list with DrawItemList when it is younger
// than 300 seconds, or new data waits (outlookDataReady), or skipOutlookQuery is set; else
// starts a query thread and draws "Updating......." at (x, y). maxHeight below 1 means the
// height. Returns 1 when it drew (a list or the placeholder), 0 when a query thread runs and
// nothing was drawn, and for a slot outside 0..3.
int DrawOutlookList(DeviceContext& dc, const PimEnvironment& env, OutlookState& outlook, int x,
                    int y, int width, int height, const CalendarOptions& options, int slot,
                    int maxHeight, bool outlookDataReady, OutlookListResult& result);

// A folder's items as the query starts from them: the session and the folder number (9
// calendar, 13 tasks); nullopt when the session is logged off or the number is neither.
struct PimFolderItems {
  PimSession* session = nullptr;
  int folder = 0;
};
std::optional<PimFolderItems> OpenDefaultItems(PimSession& session, int folder);

// Empties a list.
void FreeItemList(OutlookList& list);

// What one query thread works from: the render's values, copied.
struct QueryRequest {
  int leftX = 0;
  int topY = 0;
  int maxHeight = 0;
  int slot = 0;
  CalendarOptions options;
  LocaleInfo locale;
  SYSTEMTIME selectedDate{};  // year 0: none
  PimEnvironment env;         // env.locale points at locale above
};

// The query itself (the body of the query thread): both collections restricted and sorted,
// merged into the slot's list, the last query time recorded. Waits while another query works.
// Posts the done message and takes itself off queryThreadCount (added by the starter). Then,
// unless another query waits to run, lets go of the parsed calendars (and libical).
void OutlookQueryThread(OutlookState& outlook, QueryRequest& request);

// The restriction texts of a query (for tests and the query thread). The look-ahead starts at
// `lookAhead` and is replaced by each filter found (the calendar filter, then the task filter).
struct QueryTexts {
  std::wstring appointments;
  std::wstring tasks;
  std::wstring taskSort = L"[DueDate]";
  bool taskSortDescending = false;
};
QueryTexts BuildQueryTexts(const PimEnvironment& env, const CalendarOptions& options,
                           const SYSTEMTIME& selectedDate, int& lookAhead);

// The query moment: the selected date as stored (year not 0), else the clock's local time, as
// an OLE date.
double QueryMoment(const PimEnvironment& env, const SYSTEMTIME& selectedDate);

// The merge of the two sorted collections into a list (at most 20 items, within the height
// budget; see the algorithm in outlook_session.cpp). Either collection may be absent.
std::vector<OutlookItem> MergeItems(const PimItems* appointments, const PimItems* tasks,
                                    double queryMoment, int topY, int maxHeight, int headerHeight,
                                    int appointmentHeight, int taskHeight);

// DrawItemList: the day headers, the blank block, the appointment and task lines of a list
// and their buttons (item_list.cpp). `slot` names the list in the task buttons' references.
void DrawItemList(DeviceContext& dc, const PimEnvironment& env, OutlookState& outlook, int leftX,
                  int topY, int width, int height, const CalendarOptions& options,
                  const std::vector<OutlookItem>& items, int slot, OutlookListResult& result);

// The reference a task button carries to its drawn entry, and back.
std::uint32_t TaskEntryReference(int slot, int index);
bool TaskEntryFromReference(std::uint32_t reference, int& slot, int& index);

}  // namespace bl
