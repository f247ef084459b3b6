// The personal-information subsystem's own state: the store's session, the four cached lists,
// the query threads and the values the line templates keep between lines.
//
// Cache slot states (per slot):
//
//   never queried --DrawOutlookList: StartOutlookQuery--> query running
//   query running --OutlookQueryThread ends (list and last query time written)--> cached
//   cached --300 s pass, or MarkOutlookListStale (tap type 23)--> stale
//   stale --DrawOutlookList: StartOutlookQuery--> query running
//
// A cached slot is drawn by DrawOutlookList while it is younger than 300 seconds, or while new
// data waits to be drawn (outlookDataReady) or a tap asked to skip the query
// (skipOutlookQuery). Nothing is drawn from the cache while any query thread runs, and a slot
// whose query is running does not start another one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/pim.h"
#include "platform/thread.h"

namespace bl {

inline constexpr int kOutlookListCount = 4;
// Most items one list holds.
inline constexpr int kMaxListedItems = 20;

// One listed appointment or task, owned by its list and freed with it. Dates are local time.
struct OutlookItem {
  std::wstring subject;
  std::optional<std::wstring> location;  // appointments only
  std::wstring categories;               // names separated by ", "
  SYSTEMTIME start{};                    // appointment start, task start date
  SYSTEMTIME end{};                      // appointment end, task due date
  std::int32_t flag = 0;                 // appointment: all-day; task: completed by a tap
  std::uint8_t kind = 0;                 // 0 appointment, 1 task
  std::uint32_t objectId = 0;
  std::uint8_t recurring = 0;
  std::uint8_t reminder = 0;
  std::int32_t importance = 0;           // tasks: 0 low, 1 normal, 2 high
  std::int32_t sensitivity = 0;          // 0 normal, 2 private
};

// One of the four cached lists. A last query time with year 1 means "never queried" or
// "stale"; the options loader and the tap that marks a list stale write it.
struct OutlookList {
  SYSTEMTIME lastQueryTime{.wYear = 1};  // UTC
  std::vector<OutlookItem> items;        // in list order
};

// The item window as the query thread sees it: the one message it posts.
class OutlookDonePort {
 public:
  virtual ~OutlookDonePort() = default;
  // WM_ITEM_OUTLOOK_DONE; called on the query thread, posts and returns at once.
  virtual void PostOutlookDone() = 0;
};

// The store's session, the lists drawn from it and the query threads that fill them.
//
// The lists are guarded by listsLock: the query thread writes a slot, the render thread reads
// it, and a check-box tap on the window thread changes an item's completion mark. The session
// has a lock of its own. The icon cursor and the remembered text colour belong to the render
// thread.
struct OutlookState {
  PimSession session;

  std::mutex listsLock;
  std::array<OutlookList, kOutlookListCount> lists;  // guarded by listsLock
  // 1 while a slot's query thread is started and not ended.
  std::array<std::atomic<std::uint8_t>, kOutlookListCount> queryRunning{};

  // Query threads started and not yet ended. Each thread takes itself off before it posts
  // WM_ITEM_OUTLOOK_DONE; the window acts on that message only once the count is 0.
  std::atomic<std::int32_t> queryThreadCount{0};
  // 1 while a query thread works; the next one waits for queryLock.
  std::atomic<std::uint8_t> queryBusy{0};
  std::mutex queryLock;
  // 1 = the next render draws the lists from the cache without querying (tap type 24).
  std::atomic<std::uint8_t> skipOutlookQuery{0};

  // The threads, ended ones dropped when the next starts and all waited for at shutdown.
  std::mutex threadsLock;
  std::vector<std::unique_ptr<SuspendedThread>> threads;  // guarded by threadsLock

  // Line template state that lasts across lines, lists and renders (render thread only).
  std::int32_t iconCursor = 0;
  COLORREF rememberedTextColor = 0;
};

// True while a query thread is started and has not ended, its done message included (the
// count goes to 0 just before the message is posted; a driver waiting for the item to be idle
// needs both).
bool OutlookQueriesActive(OutlookState& outlook);

// Waits for every query thread and drops it. Runs on the window thread at shutdown (and in
// tests), when no render starts new ones.
void WaitForOutlookQueries(OutlookState& outlook);

// Empties the four lists and marks them never queried (the options loader, at each window).
void ResetOutlookLists(OutlookState& outlook);

}  // namespace bl
