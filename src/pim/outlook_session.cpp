#include "pim/outlook_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cwchar>
#include <memory>

#include "graphics/text.h"
#include "pim/item_templates.h"
#include "platform/text.h"
#include "platform/time.h"

namespace bl {
namespace {

// The merge walks at most this many days, so that heights of 0 (or less) cannot keep it going.
constexpr int kMaxMergeDays = 1000;

// The short date of the user's locale for an OLE date, as the query texts write it.
std::wstring ShortDate(const PimEnvironment& env, double date) {
  std::array<wchar_t, 100> text{};
  if (env.locale == nullptr) return {};
  GetDateFormat(*env.locale, DATE_SHORTDATE, SystemTimeOfOleDate(date), nullptr, text);
  return std::wstring(TextOf(text));
}

// A filter value of a configuration section cut into its fields; empty fields when the name is
// empty or has no value. Returns whether the value was found.
bool ReadFilter(const PimEnvironment& env, std::wstring_view section, std::wstring_view name,
                std::array<std::wstring, 3>& fields) {
  if (name.empty() || env.config == nullptr) return false;
  std::array<wchar_t, kConfigStringChars> value{};
  if (ReadConfigString(*env.config, section, name, value) == 0) return false;
  wchar_t* const end = value.data() + value.size();
  wchar_t* rest = value.data();
  for (std::wstring& field : fields) {
    wchar_t* const token = rest;
    rest = env.nextToken(token, end);
    field = token;
  }
  return true;
}

// The task's day for the merge: its due date, 0 when it has none.
double DueOf(const PimItem& task) {
  const double due = task.dueDate.value_or(0);
  return due == kNoPimDate ? 0 : due;
}

OutlookItem RecordFor(const PimItem& item) {
  OutlookItem record;
  record.subject = item.subject;
  record.categories = item.categories;
  record.objectId = item.oid;
  record.recurring = item.recurring ? 1 : 0;
  record.reminder = item.reminderSet ? 1 : 0;
  record.sensitivity = item.sensitivity;
  if (item.kind == PimItemKind::Appointment) {
    record.kind = 0;
    record.location = item.location.value_or(L"");
    record.start = SystemTimeOfOleDate(item.start.value_or(0));
    record.end = SystemTimeOfOleDate(item.end.value_or(item.start.value_or(0)));
    record.flag = item.allDay ? 1 : 0;
  } else {
    record.kind = 1;
    record.start = SystemTimeOfOleDate(item.startDate.value_or(kNoPimDate));
    record.end = SystemTimeOfOleDate(DueOf(item));
    record.flag = 0;  // set only by a tap
    record.importance = item.importance.value_or(1);
  }
  return record;
}

// The query's collection of one kind: restricted, sorted; nullopt when Restrict gives none.
std::optional<PimItems> RunQuery(OutlookState& outlook, int folder, const std::wstring& text,
                                 const std::wstring& sortKey, bool descending,
                                 const PimEnvironment& env) {
  const std::optional<PimFolderItems> items = OpenDefaultItems(outlook.session, folder);
  if (!items || env.locale == nullptr) return std::nullopt;
  std::optional<PimItems> restricted =
      items->session->Restrict(items->folder, text, env.locale->shortDateFormat);
  if (!restricted) return std::nullopt;
  restricted->Sort(sortKey, descending);
  return restricted;
}

void ReapEndedThreads(OutlookState& outlook) {
  std::vector<std::unique_ptr<SuspendedThread>> ended;
  {
    const std::lock_guard held(outlook.threadsLock);
    auto& threads = outlook.threads;
    for (auto it = threads.begin(); it != threads.end();) {
      if ((*it)->ExitCode().has_value()) {
        ended.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Dropped outside the lock: each waits for its thread's very end.
}

// A query thread for the slot, with the render's values.
bool StartOutlookQuery(const PimEnvironment& env, OutlookState& outlook, int x, int y,
                       int maxHeight, const CalendarOptions& options, int slot) {
  ReapEndedThreads(outlook);
  auto request = std::make_shared<QueryRequest>();
  request->leftX = x;
  request->topY = y;
  request->maxHeight = maxHeight;
  request->slot = slot;
  request->options = options;
  request->selectedDate = env.selectedDate;
  request->env = env;
  if (env.locale != nullptr) request->locale = *env.locale;
  request->env.locale = &request->locale;
  // The query thread reads no drawing state.
  request->env.style = nullptr;

  outlook.queryRunning[static_cast<std::size_t>(slot)] = 1;
  ++outlook.queryThreadCount;
  Expected<std::unique_ptr<SuspendedThread>> thread =
      SuspendedThread::Create([&outlook, request]() -> std::uint32_t {
        OutlookQueryThread(outlook, *request);
        return 0;
      });
  if (!thread) {
    outlook.queryRunning[static_cast<std::size_t>(slot)] = 0;
    --outlook.queryThreadCount;
    return false;
  }
  (*thread)->SetPriority(env.renderPriority);
  (*thread)->Resume();
  const std::lock_guard held(outlook.threadsLock);
  outlook.threads.push_back(std::move(*thread));
  return true;
}

}  // namespace

CalendarOptions DefaultCalendarOptions() {
  constexpr std::wstring_view kLineFormat = L"0,12,12,";
  CalendarOptions options;
  CopyText(options.apptformat, kLineFormat);
  CopyText(options.dateformat, kLineFormat);
  CopyText(options.blanktext, kLineFormat);
  CopyText(options.taskformat, kLineFormat);
  CopyText(options.taskoverdue, kLineFormat);
  CopyText(options.apptallday, kLineFormat);
  CopyText(options.taskcomplete, kLineFormat);
  return options;
}

bool OutlookQueriesActive(OutlookState& outlook) {
  if (outlook.queryThreadCount > 0) return true;
  const std::lock_guard held(outlook.threadsLock);
  for (const auto& thread : outlook.threads) {
    if (!thread->ExitCode().has_value()) return true;
  }
  return false;
}

void WaitForOutlookQueries(OutlookState& outlook) {
  std::vector<std::unique_ptr<SuspendedThread>> threads;
  {
    const std::lock_guard held(outlook.threadsLock);
    threads = std::move(outlook.threads);
    outlook.threads.clear();
  }
  for (auto& thread : threads) thread->Wait();
}

void ResetOutlookLists(OutlookState& outlook) {
  const std::lock_guard held(outlook.listsLock);
  for (OutlookList& list : outlook.lists) {
    FreeItemList(list);
    list.lastQueryTime = SYSTEMTIME{.wYear = 1};
  }
}

std::optional<PimFolderItems> OpenDefaultItems(PimSession& session, int folder) {
  if (folder != kCalendarFolder && folder != kTasksFolder) return std::nullopt;
  if (!session.IsLoggedOn()) return std::nullopt;
  return PimFolderItems{&session, folder};
}

void FreeItemList(OutlookList& list) { list.items.clear(); }

std::uint32_t TaskEntryReference(int slot, int index) {
  return static_cast<std::uint32_t>(slot) * 100u + static_cast<std::uint32_t>(index);
}

bool TaskEntryFromReference(std::uint32_t reference, int& slot, int& index) {
  slot = static_cast<int>(reference / 100);
  index = static_cast<int>(reference % 100);
  return slot >= 0 && slot < kOutlookListCount && index < kMaxListedItems;
}

int DrawOutlookList(DeviceContext& dc, const PimEnvironment& env, OutlookState& outlook, int x,
                    int y, int width, int height, const CalendarOptions& options, int slot,
                    int maxHeight, bool outlookDataReady, OutlookListResult& result) {
  if (slot < 0 || slot >= kOutlookListCount || env.clock == nullptr) return 0;
  if (maxHeight < 1) maxHeight = height;

  // The slot's age; a last query time that names no date (year 1: never queried, or
  // marked stale) is as old as can be.
  SYSTEMTIME last;
  {
    const std::lock_guard held(outlook.listsLock);
    last = outlook.lists[static_cast<std::size_t>(slot)].lastQueryTime;
  }
  FILETIME lastTime{};
  SystemTimeToFileTime(last, lastTime);
  const std::uint64_t age = FileTimeToCount(env.clock->NowUtc()) - FileTimeToCount(lastTime);

  // The cache.
  if (age < kOutlookCacheTicks || outlookDataReady || outlook.skipOutlookQuery == 1) {
    if (outlook.queryThreadCount > 0) return 0;
    outlook.skipOutlookQuery = 0;
    std::vector<OutlookItem> items;
    {
      const std::lock_guard held(outlook.listsLock);
      items = outlook.lists[static_cast<std::size_t>(slot)].items;
    }
    DrawItemList(dc, env, outlook, x, y, width, height, options, items, slot, result);
    return 1;
  }

  // A slot whose query is still running waits for it rather than starting another.
  if (outlook.queryRunning[static_cast<std::size_t>(slot)] == 1) return 0;

  // A query, and the placeholder meanwhile.
  StartOutlookQuery(env, outlook, x, y, maxHeight, options, slot);
  DrawingStyle style = env.style != nullptr ? *env.style : DrawingStyle{};
  DrawAlignedText(dc, x, y, kUpdatingText, L"l", style);
  result.usedHeight = -1;
  return 1;
}

double QueryMoment(const PimEnvironment& env, const SYSTEMTIME& selectedDate) {
  if (selectedDate.wYear != 0) return OleDateOf(selectedDate);
  return env.clock != nullptr ? OleDateOf(env.clock->NowLocal()) : 0;
}

QueryTexts BuildQueryTexts(const PimEnvironment& env, const CalendarOptions& options,
                           const SYSTEMTIME& selectedDate, int& lookAhead) {
  QueryTexts texts;
  const double moment = QueryMoment(env, selectedDate);
  const std::wstring day = ShortDate(env, std::floor(moment));

  // Appointments: ending on or after the query day, starting before the look-ahead's end.
  texts.appointments = L"[End] >= \"" + day + L"\"";
  std::array<std::wstring, 3> calendar;
  if (ReadFilter(env, L"calendarfilter", TextOf(options.calendarfilter), calendar)) {
    lookAhead = ReadDecimalInt(calendar[0]);
    if (!calendar[1].empty()) texts.appointments += L" AND (" + calendar[1] + L")";
  }
  texts.appointments += L" AND [Start] < \"" + ShortDate(env, moment + lookAhead) + L"\"";

  // Tasks: unfinished and due from the query day on (and overdue ones when asked for).
  texts.tasks = L"(([DueDate] >= " + day + L" " + L"AND [Complete] = FALSE)";
  std::array<std::wstring, 3> filter;
  if (ReadFilter(env, L"taskfilter", TextOf(options.taskfilter), filter)) {
    lookAhead = ReadDecimalInt(filter[0]);
    const std::wstring& flags = filter[1];
    const bool today = selectedDate.wYear == 0;
    if (flags.find(L"[overdue]") != std::wstring::npos && today) {
      texts.tasks += L" OR ([DueDate] < " + day + L" AND [Complete] = FALSE))";
    } else {
      texts.tasks += L")";
    }
    if (!filter[2].empty()) texts.tasks += L" AND (" + filter[2] + L")";
    // The first sort marker of the order due, priority, start, subject wins.
    struct Marker {
      const wchar_t* marker;
      const wchar_t* key;
    };
    constexpr std::array<Marker, 4> kSorts = {{{L"[sort-due]", L"[DueDate]"},
                                               {L"[sort-priority]", L"[Importance]"},
                                               {L"[sort-start]", L"[StartDate]"},
                                               {L"[sort-subject]", L"[Subject]"}}};
    for (const Marker& sort : kSorts) {
      if (flags.find(sort.marker) != std::wstring::npos) {
        texts.taskSort = sort.key;
        break;
      }
    }
    texts.taskSortDescending = flags.find(L"[decending]") != std::wstring::npos;
  } else {
    texts.tasks += L")";
  }
  texts.tasks += L" AND [DueDate] < " + ShortDate(env, moment + lookAhead);
  return texts;
}

// The merge: both collections walked once, day by day, within the height budget.
std::vector<OutlookItem> MergeItems(const PimItems* appointments, const PimItems* tasks,
                                    double queryMoment, int topY, int maxHeight, int headerHeight,
                                    int appointmentHeight, int taskHeight) {
  std::vector<OutlookItem> list;
  const double queryDay = std::floor(queryMoment);
  int appointmentIndex = 1;
  int taskIndex = 1;
  const PimItem* appointment = appointments != nullptr ? appointments->Item(1) : nullptr;
  const PimItem* task = tasks != nullptr ? tasks->Item(1) : nullptr;
  const auto nextAppointment = [&] { appointment = appointments->Item(++appointmentIndex); };
  const auto nextTask = [&] { task = tasks->Item(++taskIndex); };

  // Budget: y runs from top y; the limit allows one header more than the height.
  long long y = topY;
  const long long limit = static_cast<long long>(topY) + maxHeight + headerHeight;
  int count = 0;

  // The first boundary: the day after the earlier item's day, or after the query day.
  const auto dayOf = [](const PimItem* a, const PimItem* t) {
    if (a != nullptr && t != nullptr) return std::min(std::floor(a->start.value_or(0)), std::floor(DueOf(*t)));
    return a != nullptr ? std::floor(a->start.value_or(0)) : std::floor(DueOf(*t));
  };
  if (appointment == nullptr && task == nullptr) return list;
  double boundary = std::floor(std::max(dayOf(appointment, task), queryDay)) + 1;

  // Day by day.
  for (int days = 0; (appointment != nullptr || task != nullptr) && days < kMaxMergeDays; ++days) {
    // The day's header.
    y += headerHeight;
    if (y > limit) break;

    // The day's appointments.
    while (appointment != nullptr && appointment->start.value_or(0) < boundary) {
      // Ended before the query moment and not all-day: skipped.
      if (appointment->end.value_or(0) < queryMoment && !appointment->allDay) {
        nextAppointment();
        continue;
      }
      y += appointmentHeight;
      if (y > limit || count >= kMaxListedItems) break;
      list.push_back(RecordFor(*appointment));
      const std::uint32_t oid = appointment->oid;
      // Occurrences of the same item that follow directly are listed once.
      do {
        nextAppointment();
      } while (appointment != nullptr && appointment->oid == oid);
      ++count;
    }

    // The day's tasks.
    while (task != nullptr && DueOf(*task) < boundary) {
      y += taskHeight;
      if (y > limit || count >= kMaxListedItems) break;
      list.push_back(RecordFor(*task));
      ++count;
      nextTask();
    }

    // Nothing more fits in the list.
    if (count >= kMaxListedItems) break;

    // The next boundary.
    if (appointment == nullptr && task == nullptr) break;
    boundary = dayOf(appointment, task) + 1;
  }
  return list;
}

void OutlookQueryThread(OutlookState& outlook, QueryRequest& request) {
  // One query at a time.
  const std::unique_lock busy(outlook.queryLock);
  outlook.queryBusy = 1;
  const std::size_t slot = static_cast<std::size_t>(request.slot);

  // The slot's list goes.
  {
    const std::lock_guard held(outlook.listsLock);
    FreeItemList(outlook.lists[slot]);
  }

  // The look-ahead, the query day and moment, and the restriction texts.
  const PimEnvironment& env = request.env;
  int lookAhead = request.options.lookAheadDays;
  const QueryTexts texts = BuildQueryTexts(env, request.options, request.selectedDate, lookAhead);
  const double moment = QueryMoment(env, request.selectedDate);

  // The line heights of the budget.
  const int headerHeight = ParseLineFormat(env, TextOf(request.options.dateformat)).lineHeight;
  const int appointmentHeight = ParseLineFormat(env, TextOf(request.options.apptformat)).lineHeight;
  const int taskHeight = ParseLineFormat(env, TextOf(request.options.taskformat)).lineHeight;

  // The collections the list mode asks for.
  std::optional<PimItems> appointments;
  std::optional<PimItems> tasks;
  if (request.options.listMode != 2) {
    appointments = RunQuery(outlook, kCalendarFolder, texts.appointments, L"[Start]", false, env);
  }
  if (request.options.listMode != 1) {
    tasks = RunQuery(outlook, kTasksFolder, texts.tasks, texts.taskSort, texts.taskSortDescending, env);
  }

  // The merge.
  std::vector<OutlookItem> list =
      MergeItems(appointments ? &*appointments : nullptr, tasks ? &*tasks : nullptr, moment,
                 request.topY, request.maxHeight, headerHeight, appointmentHeight, taskHeight);

  // The slot holds the new list; the window hears of it.
  {
    const std::lock_guard held(outlook.listsLock);
    outlook.lists[slot].items = std::move(list);
    outlook.lists[slot].lastQueryTime = env.clock != nullptr ? env.clock->NowUtcSystemTime() : SYSTEMTIME{};
  }
  // Whether another query is started and waits for this one (it reads the calendars too).
  const bool lastQuery = outlook.queryThreadCount <= 1;
  outlook.queryRunning[slot] = 0;
  outlook.queryBusy = 0;
  --outlook.queryThreadCount;
  if (env.window != nullptr) env.window->PostOutlookDone();
  // The read is done and shown: libical goes until the next one. A query started meanwhile
  // waits for queryLock, held until this returns, so it reads after this.
  if (lastQuery) outlook.session.ReleaseCalendars();
}

}  // namespace bl
