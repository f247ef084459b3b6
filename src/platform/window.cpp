/*
 * Keeps a tree of windows with in-memory surfaces and gives each thread its own message queue, so
 * window procedures run on the thread that created the window. A send runs the procedure directly
 * on the owner's thread, or is queued there while the sender sleeps; posted messages, timer ticks,
 * the quit flag and update areas wait in the queue until a retrieval picks them up and dispatch
 * calls the procedure. The window table is guarded by `mutex_` and each queue by its own mutex;
 * where both are needed, `mutex_` is taken first. Procedures are called with neither held, because
 * they call back in here. Painting marks areas invalid, hands out a context and clears the mark
 * when painting begins.
 */
#include "platform/window.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <new>

#include "platform/thread.h"

namespace bl {

namespace {

// Window sizes stay within the signed 16-bit range the pointer coordinates can carry.
constexpr int kMaxWindowSide = 32767;

// Negative sides become 0 and 40000 becomes 32767, so an odd size never fails by itself; a window
// may have no area at all.
int ClampSide(int side) { return std::clamp(side, 0, kMaxWindowSide); }

// Inverted rectangles count as empty too, which Intersect relies on to recognise areas that do not
// meet.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// {0,0,10,10} with {20,0,30,10} gives left 20 and right 10, which is inverted, so the result is
// the plain empty rectangle and not a negative-width one.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECT{} : r;
}

// The bounding box of both, so it can cover pixels that neither had: {0,0,10,10} and {50,50,60,60}
// give {0,0,60,60}. An empty side is left out, or its zero corner would stretch every first area
// back to the origin.
RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// A window surface of the given size, keeping the pixels of `old` that still fit. Null when the
// memory cannot be had.
HBITMAP MakeSurface(int width, int height, const Bitmap* old) {
  HBITMAP surface;
  try {
    surface = std::make_shared<Bitmap>(width, height, RowOrder::TopDown, false);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (old != nullptr) {
    const int rows = std::min(height, old->Height());
    // Three bytes for each pixel; only the part common to both sizes is copied, row by row, since
    // the two bitmaps differ in row length.
    const int bytes = std::min(width, old->Width()) * 3;
    for (int y = 0; y < rows && bytes > 0; ++y) {
      std::memcpy(surface->Row(y), old->Row(y), static_cast<std::size_t>(bytes));
    }
  }
  return surface;
}

struct Timer {
  HWND hwnd{};
  UINT_PTR id = 0;
  UINT period = 0;
  // In GetTickCount milliseconds, so it follows whichever clock the system was built with.
  std::uint64_t due = 0;
  std::uint64_t order = 0;  // when it was first set, to break ties
};

struct PaintState {
  // One bounding box for all areas invalidated since the last paint; `erase` stays set once any of
  // them asked for it.
  RECT update;
  bool erase = false;
};

}  // namespace

// A call made by SendMessage to a window of another thread. `done` and `result` are guarded by
// the sender's queue mutex, since the sender waits on its own queue.
struct WindowSystem::SentMessage {
  // Held by shared pointer on both sides, so the record outlives whichever thread lets go first.
  // Pointers carried in `wParam` or `lParam` may point into the sender's stack, because the sender
  // does not return until it is answered.
  HWND hwnd{};
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;
  bool done = false;
};

// One thread's messages. Everything here is guarded by `mutex`; `wake` is signalled whenever
// something arrives for the thread (or a send it waits for is answered).
struct WindowSystem::ThreadQueue {
  // Code that holds this mutex must let it go before anything that takes `mutex_`, such as Find or
  // ProcedureFor; the opposite order is the one used everywhere else and mixing them can deadlock.
  std::mutex mutex;
  WakeCondition wake;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  std::map<HWND, PaintState> invalid;  // windows with an update area, in handle order
  bool quit = false;
  int exitCode = 0;
  // Lets ReleaseQueueIfUnused tell whether any window still delivers to this queue.
  int windowCount = 0;  // guarded by the system's mutex_, not by `mutex`
};

// One window. The fields are guarded by the system's mutex_; the procedure is shared out so
// that it can be called with no lock held.
struct WindowSystem::Window {
  HWND hwnd{};
  HWND parent{};
  std::vector<HWND> children;
  std::thread::id thread;
  std::shared_ptr<ThreadQueue> queue;
  std::shared_ptr<const WNDPROC> procedure;
  std::wstring className;
  std::wstring windowName;
  std::uint32_t style = 0;
  RECT rect;  // in the parent's client coordinates
  HBITMAP surface;
  // Taken from the system-wide change counter, so a later change to any window has a higher
  // number.
  std::uint64_t surfaceVersion = 0;
  // What drawing through the window's contexts changed since TakeSurfaceDamage last looked.
  std::shared_ptr<SurfaceDamage> damage = std::make_shared<SurfaceDamage>();
  HBRUSH background;
  // Set for a whole family before the first WM_DESTROY, so a procedure that calls DestroyWindow
  // again from there gets false and does not start a second teardown.
  bool destroying = false;
};

namespace {

// Answers a waiting send and wakes its sender. The sender is woken after the lock is let go,
// so that it does not wake only to wait for the lock.
template <typename Sent>
void Reply(Sent& sent, LRESULT result) {
  {
    std::lock_guard lock(sent.sender->mutex);
    sent.result = result;
    sent.done = true;
  }
  // Once `done` is set the sender may return and drop its reference, so the caller of Reply must
  // hold its own shared pointer to the record across this line.
  sent.sender->wake.NotifyAll();
}

}  // namespace

WindowSystem::WindowSystem(const WindowSystemOptions& options)
    : clock_(options.clock), fonts_(options.fonts), start_(std::chrono::steady_clock::now()) {}

WindowSystem::~WindowSystem() {
  std::vector<std::shared_ptr<SentMessage>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, queue] : queues_) {
      std::lock_guard queueLock(queue->mutex);
      waiting.insert(waiting.end(), queue->sent.begin(), queue->sent.end());
      queue->sent.clear();
    }
  }
  for (auto& sent : waiting) Reply(*sent, 0);
}

// ---- Lookups ---------------------------------------------------------------------------

std::shared_ptr<WindowSystem::ThreadQueue> WindowSystem::QueueOfCurrentThread() {
  // Creates the queue on a thread's first use. Callers keep the shared pointer while they wait, so
  // the queue stays alive even when its entry leaves the map.
  std::lock_guard lock(mutex_);
  auto& queue = queues_[std::this_thread::get_id()];
  if (!queue) queue = std::make_shared<ThreadQueue>();
  return queue;
}

// The record stays valid through the shared pointer after the window is removed, but the lock ends
// with this call. Fields that change, such as `rect` and `surface`, have to be read under `mutex_`
// with a fresh lookup.
std::shared_ptr<WindowSystem::Window> WindowSystem::Find(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<const WNDPROC> WindowSystem::ProcedureFor(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second->procedure;
}

// ---- Windows ---------------------------------------------------------------------------

HWND WindowSystem::CreateWindow(const CREATESTRUCT& create) {
  if (!create.windowProc) return kNoWindow;
  std::shared_ptr<ThreadQueue> queue = QueueOfCurrentThread();
  const int width = ClampSide(create.cx);
  const int height = ClampSide(create.cy);
  // Allocated before the lock is taken, so a large surface does not hold up other threads, and a
  // failure leaves nothing to undo.
  HBITMAP surface = MakeSurface(width, height, nullptr);
  if (!surface) return kNoWindow;

  HWND hwnd;
  {
    std::lock_guard lock(mutex_);
    // The parent is checked under the same lock that adds the child, so it cannot disappear in
    // between.
    if (create.parent != kNoWindow && windows_.count(create.parent) == 0) return kNoWindow;
    auto window = std::make_shared<Window>();
    hwnd = HWND{nextHandle_++};
    window->hwnd = hwnd;
    window->parent = create.parent;
    window->thread = std::this_thread::get_id();
    window->queue = std::move(queue);
    window->procedure = std::make_shared<const WNDPROC>(create.windowProc);
    window->className = create.className;
    window->windowName = create.windowName;
    window->style = create.style;
    window->rect = RECT{create.x, create.y, create.x + width, create.y + height};
    window->surface = std::move(surface);
    window->background = create.background;
    // Goes through the window's field because the local `queue` was moved from above.
    ++window->queue->windowCount;
    window->surfaceVersion = ++surfaceChanges_;
    windows_[hwnd] = std::move(window);
    if (create.parent != kNoWindow) windows_[create.parent]->children.push_back(hwnd);
  }

  // The window is already in the table here, so its procedure can use the handle during WM_CREATE.
  // An answer of -1 refuses the creation, and the window is torn down again with the usual
  // WM_DESTROY.
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return kNoWindow;
  }
  if ((create.style & WS_VISIBLE) != 0) InvalidateRect(hwnd, nullptr, true);
  return hwnd;
}

// Preorder: the window, then each child's family.
void WindowSystem::CollectFamily(HWND window, std::vector<HWND>& out) const {
  // The caller must hold `mutex_`. With window 1 holding 2 and 3, and 2 holding 4, the order is 1,
  // 2, 4, 3.
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  out.push_back(window);
  for (HWND child : it->second->children) CollectFamily(child, out);
}

bool WindowSystem::DestroyWindow(HWND window) {
  std::vector<HWND> family;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second->destroying) return false;
    // Only the creating thread may destroy a window; from any other thread the call changes
    // nothing and returns false.
    if (it->second->thread != std::this_thread::get_id()) return false;
    CollectFamily(window, family);
    for (HWND member : family) windows_[member]->destroying = true;
  }
  // Parents hear of it first, while the whole family is still in the table and can be used by the
  // procedures. Removal then runs backwards, so children leave before their parents.
  for (HWND member : family) SendMessage(member, WM_DESTROY, 0, 0);
  for (auto it = family.rbegin(); it != family.rend(); ++it) RemoveWindow(*it);
  return true;
}

// Takes the window out of the table and out of everything its queue holds for it, in one step
// under both locks. Posts and sends look the window up under `mutex_` as well, so none can slip in
// after the cleanup.
void WindowSystem::RemoveWindow(HWND window) {
  std::vector<std::shared_ptr<SentMessage>> orphans;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    std::shared_ptr<Window> record = it->second;
    windows_.erase(it);
    ++surfaceChanges_;
    --record->queue->windowCount;
    if (auto parent = windows_.find(record->parent); parent != windows_.end()) {
      std::erase(parent->second->children, window);
    }

    ThreadQueue& queue = *record->queue;
    std::lock_guard queueLock(queue.mutex);
    std::erase_if(queue.timers, [&](const Timer& t) { return t.hwnd == window; });
    std::erase_if(queue.posted, [&](const MSG& m) { return m.hwnd == window; });
    // An entry left here would be retrieved as WM_PAINT again and again, since dispatch finds no
    // window whose procedure could validate it.
    queue.invalid.erase(window);
    for (auto sent = queue.sent.begin(); sent != queue.sent.end();) {
      if ((*sent)->hwnd == window) {
        orphans.push_back(*sent);
        sent = queue.sent.erase(sent);
      } else {
        ++sent;
      }
    }
  }
  // Senders still waiting on this window get 0, or they would sleep for good. This comes after the
  // locks are released because Reply takes the sender's queue mutex.
  for (auto& sent : orphans) Reply(*sent, 0);
}

bool WindowSystem::IsWindow(HWND window) const { return Find(window) != nullptr; }

HWND WindowSystem::GetParent(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? kNoWindow : it->second->parent;
}

bool WindowSystem::MoveWindow(HWND window, int x, int y, int width, int height, bool repaint) {
  width = ClampSide(width);
  height = ClampSide(height);
  bool moved = false;
  bool sized = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    Window& w = *it->second;
    moved = w.rect.left != x || w.rect.top != y;
    sized = w.rect.right - w.rect.left != width || w.rect.bottom - w.rect.top != height;
    if (sized) {
      HBITMAP surface = MakeSurface(width, height, w.surface.get());
      // Nothing has been stored yet, so a failed allocation leaves the window with its old
      // position, size and surface.
      if (!surface) return false;
      w.surface = std::move(surface);
      // The surface is a new bitmap, so the whole of it counts as changed. The damage record
      // itself is kept, since contexts handed out earlier share it.
      w.damage->MarkAll();
    }
    w.rect = RECT{x, y, x + width, y + height};
    if (moved || sized) ++surfaceChanges_;
    // A mere move raises the system's counter but leaves the window's own version alone, because
    // its pixels are the same.
    if (sized) w.surfaceVersion = surfaceChanges_.load();
  }
  // Unchanged geometry is a success without WM_WINDOWPOSCHANGED and without a repaint, even when
  // `repaint` is set.
  if (!moved && !sized) return true;
  WINDOWPOS position{window, x, y, width, height};
  // `position` lives on this stack frame; that is enough because SendMessage comes back only after
  // the procedure has answered or the window is gone.
  SendMessage(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
  if (sized || repaint) InvalidateRect(window, nullptr, true);
  return true;
}

bool WindowSystem::GetClientRect(HWND window, RECT& out) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  // Moved to the origin: a window at {10,20,110,70} has the client area {0,0,100,50}.
  const RECT& r = it->second->rect;
  out = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return true;
}

bool WindowSystem::GetWindowRect(HWND window, RECT& out) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  RECT r = it->second->rect;
  // Each ancestor's left and top shift both edges, so the size is kept. A child at {5,5,15,15} in
  // a parent placed at 100,50 comes out as {105,55,115,65}. The walk ends at the first parent
  // handle that is not in the table.
  for (auto parent = windows_.find(it->second->parent); parent != windows_.end();
       parent = windows_.find(parent->second->parent)) {
    r.left += parent->second->rect.left;
    r.right += parent->second->rect.left;
    r.top += parent->second->rect.top;
    r.bottom += parent->second->rect.top;
  }
  out = r;
  return true;
}

HBITMAP WindowSystem::GetWindowSurface(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second->surface;
}

std::uint64_t WindowSystem::SurfaceVersion(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second->surfaceVersion;
}

std::unique_ptr<DeviceContext> WindowSystem::GetDC(HWND window) const {
  HBITMAP surface;
  std::shared_ptr<SurfaceDamage> damage;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second->surface) return nullptr;
    surface = it->second->surface;
    damage = it->second->damage;
    // The version rises when the context is handed out, before anything is drawn, so asking for a
    // context counts as a change even if it goes unused.
    it->second->surfaceVersion = ++surfaceChanges_;
  }
  std::unique_ptr<DeviceContext> dc = CreateWindowDC(fonts_, std::move(surface));
  // The context reports what it draws to the record that TakeSurfaceDamage reads, which is how
  // drawing done outside these locks becomes known.
  dc->RecordDamage(std::move(damage));
  return dc;
}

bool WindowSystem::TakeSurfaceDamage(HWND window, std::vector<RECT>& areas) const {
  std::shared_ptr<SurfaceDamage> damage;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it != windows_.end()) damage = it->second->damage;
  }
  if (!damage) {
    // Clears the caller's list, so areas left from an earlier window are not mistaken for this
    // one's.
    areas.clear();
    return false;
  }
  return damage->Take(areas);
}

// ---- Messages --------------------------------------------------------------------------

// The owner is woken once the locks are let go: woken under them, it would at once wait for
// them.
bool WindowSystem::PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    target = it->second->queue;
    // Queued while `mutex_` is still held, so the window cannot be removed between the lookup and
    // the push and leave a message for a dead handle.
    std::lock_guard queueLock(target->mutex);
    target->posted.push_back(MSG{window, message, wParam, lParam, GetTickCount()});
  }
  target->wake.NotifyAll();
  return true;
}

// Callers must hold no lock, since the procedure may call any method here. An unknown window gives
// 0, which cannot be told apart from a procedure's own 0.
LRESULT WindowSystem::SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Window> target = Find(window);
  if (!target) return 0;
  if (target->thread == std::this_thread::get_id()) {
    // `target` keeps the procedure alive during the call, even when the procedure destroys its own
    // window.
    return (*target->procedure)(window, message, wParam, lParam);
  }

  // Another thread's window: queue the call there, then wait on our own queue, handling the
  // sends made to our windows meanwhile.
  std::shared_ptr<ThreadQueue> own = QueueOfCurrentThread();
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->sender = own;
  {
    // Under mutex_ so that the window cannot be removed between the check and the queuing
    // (removal answers what it finds queued).
    std::lock_guard lock(mutex_);
    if (windows_.count(window) == 0) return 0;
    std::lock_guard queueLock(target->queue->mutex);
    target->queue->sent.push_back(sent);
  }
  target->queue->wake.NotifyAll();
  {
    std::unique_lock lock(own->mutex);
    // If thread A sends to B and B's procedure sends back to A, A answers from this loop;
    // otherwise both would wait for each other. Posted messages, timers and paints are left alone
    // until the thread retrieves them.
    while (!sent->done) {
      if (!own->sent.empty()) {
        HandleSentMessages(*own, lock);
        // The lock was released while the sends were handled, so the answer may have come with its
        // wake-up already spent; `done` is checked again before sleeping.
        continue;
      }
      own->wake.Wait(lock);
    }
  }
  ReleaseQueueIfUnused(own);
  // Read without the lock: a record leaves the receiver's queue before it is answered, so it is
  // answered once, and `result` was written before `done` was seen.
  return sent->result;
}

// A thread that only sends (a render thread asking the home screen for its background) keeps
// no queue after its send, so short-lived threads leave nothing behind.
void WindowSystem::ReleaseQueueIfUnused(const std::shared_ptr<ThreadQueue>& queue) {
  std::lock_guard lock(mutex_);
  // Timers and update areas belong to windows and go with them, so a count of 0 covers those as
  // well.
  if (queue->windowCount != 0) return;
  {
    std::lock_guard queueLock(queue->mutex);
    // Undelivered messages or a pending quit keep the queue, or they would be lost with it.
    if (!queue->posted.empty() || !queue->sent.empty() || queue->quit) return;
  }
  auto it = queues_.find(std::this_thread::get_id());
  if (it != queues_.end() && it->second == queue) queues_.erase(it);
}

// Handles every queued send; the lock is released around each procedure call.
void WindowSystem::HandleSentMessages(ThreadQueue& queue, std::unique_lock<std::mutex>& lock) {
  // Called with the queue's lock held and returns with it held. The front is read anew on each
  // pass because the queue can change while the lock is released.
  while (!queue.sent.empty()) {
    std::shared_ptr<SentMessage> sent = std::move(queue.sent.front());
    // Taken off before the procedure runs, so a nested send that handles this same queue does not
    // run the message twice.
    queue.sent.pop_front();
    lock.unlock();
    // Looked up only now, as an earlier procedure may have destroyed the window; the send is then
    // answered with 0.
    std::shared_ptr<const WNDPROC> procedure = ProcedureFor(sent->hwnd);
    const LRESULT result =
        procedure ? (*procedure)(sent->hwnd, sent->message, sent->wParam, sent->lParam) : 0;
    Reply(*sent, result);
    lock.lock();
  }
}

// Posts WM_TIMER for every timer of the queue that is due on the steady clock. A late timer
// fires once and is rescheduled one period from now, as on the platform.
void WindowSystem::CollectDueTimers(ThreadQueue& queue) {
  // The caller holds the queue's mutex. On the manual clock AdvanceClock posts the ticks, so
  // nothing is done here.
  if (clock_ != TimerClock::Steady || queue.timers.empty()) return;
  const std::uint64_t now = GetTickCount();
  std::vector<Timer*> due;
  for (Timer& t : queue.timers) {
    if (t.due <= now) due.push_back(&t);
  }
  // Sorted through pointers, so several late timers fire by due time while the list itself keeps
  // its order.
  std::sort(due.begin(), due.end(), [](const Timer* a, const Timer* b) {
    return a->due != b->due ? a->due < b->due : a->order < b->order;
  });
  for (Timer* t : due) {
    queue.posted.push_back(MSG{t->hwnd, WM_TIMER, t->id, 0, now});
    // With a period of 100, due at 1000 and collected at 1350, one message is posted and the next
    // is due at 1450; the missed ticks are not made up.
    t->due = now + t->period;
  }
}

bool WindowSystem::HasWork(const ThreadQueue& queue) const {
  // Has to cover everything Retrieve acts on. A queued send counts too, although Retrieve handles
  // it without returning it, so a peek after a successful wait can still find no message.
  if (!queue.sent.empty() || !queue.posted.empty() || queue.quit || !queue.invalid.empty()) {
    return true;
  }
  if (clock_ != TimerClock::Steady) return false;
  const std::uint64_t now = GetTickCount();
  return std::any_of(queue.timers.begin(), queue.timers.end(),
                     [&](const Timer& t) { return t.due <= now; });
}

// When a waiting thread must look at its timers again: the earliest due time on the steady
// clock, or never on the manual clock (AdvanceClock wakes it).
std::chrono::steady_clock::time_point WindowSystem::WakeTime(const ThreadQueue& queue) const {
  if (clock_ != TimerClock::Steady || queue.timers.empty()) {
    return std::chrono::steady_clock::time_point::max();
  }
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  for (const Timer& t : queue.timers) earliest = std::min(earliest, t.due);
  // Due times count milliseconds from `start_`, so adding them to it gives back the point on the
  // steady clock.
  return start_ + std::chrono::milliseconds(earliest);
}

// Sleeps until the queue is signalled, its next timer is due or the deadline passes.
void WindowSystem::WaitForWork(ThreadQueue& queue, std::unique_lock<std::mutex>& lock,
                               std::chrono::steady_clock::time_point deadline) {
  const auto until = std::min(deadline, WakeTime(queue));
  // The maximum stands for no limit and gets the untimed wait. Either wait may end with nothing to
  // do, so callers check again in a loop.
  if (until == std::chrono::steady_clock::time_point::max()) {
    queue.wake.Wait(lock);
  } else {
    queue.wake.WaitUntil(lock, until);
  }
}

// One retrieval in the platform's order: sends (handled here), posted messages (due timers
// join them first), the quit message, then a paint.
bool WindowSystem::Retrieve(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, MSG& out,
                            PeekRemove remove) {
  HandleSentMessages(queue, lock);
  // Comes after the sends, because their procedures may set or kill timers while the lock is
  // released. New ticks go behind messages already posted.
  CollectDueTimers(queue);
  if (!queue.posted.empty()) {
    out = queue.posted.front();
    if (remove == PeekRemove::Yes) queue.posted.pop_front();
    return true;
  }
  // Quit is reported only when no posted message is left, so work posted before PostQuitMessage is
  // still delivered.
  if (queue.quit) {
    out = MSG{kNoWindow, WM_QUIT, static_cast<WPARAM>(queue.exitCode), 0, GetTickCount()};
    if (remove == PeekRemove::Yes) queue.quit = false;
    return true;
  }
  // The lowest handle comes first. A parent must exist before its child and so has the lower
  // handle, which makes it paint before the child draws over it.
  if (!queue.invalid.empty()) {
    // Paint stays "queued" until the window is validated.
    out = MSG{queue.invalid.begin()->first, WM_PAINT, 0, 0, GetTickCount()};
    return true;
  }
  return false;
}

bool WindowSystem::GetMessage(MSG& out) {
  std::shared_ptr<ThreadQueue> queue = QueueOfCurrentThread();
  std::unique_lock lock(queue->mutex);
  while (!Retrieve(*queue, lock, out, PeekRemove::Yes)) {
    WaitForWork(*queue, lock, std::chrono::steady_clock::time_point::max());
  }
  // WM_QUIT is still written to `out`, so the caller can read the exit code from `wParam`.
  return out.message != WM_QUIT;
}

bool WindowSystem::PeekMessage(MSG& out, PeekRemove remove) {
  std::shared_ptr<ThreadQueue> queue = QueueOfCurrentThread();
  std::unique_lock lock(queue->mutex);
  return Retrieve(*queue, lock, out, remove);
}

LRESULT WindowSystem::DispatchMessage(const MSG& message) {
  std::shared_ptr<Window> target = Find(message.hwnd);
  // A window that was removed since retrieval, or that belongs to another thread, is skipped with
  // 0, so procedures run on their own thread only.
  if (!target || target->thread != std::this_thread::get_id()) return 0;
  return (*target->procedure)(message.hwnd, message.message, message.wParam, message.lParam);
}

void WindowSystem::PostQuitMessage(int exitCode) {
  std::shared_ptr<ThreadQueue> queue = QueueOfCurrentThread();
  std::lock_guard lock(queue->mutex);
  // A flag and not a queue entry: two calls before retrieval give one WM_QUIT with the later exit
  // code.
  queue->quit = true;
  queue->exitCode = exitCode;
  queue->wake.NotifyAll();
}

bool WindowSystem::WaitMessage(std::chrono::milliseconds timeout) {
  std::shared_ptr<ThreadQueue> queue = QueueOfCurrentThread();
  // Fixed once, so wake-ups that bring no work do not lengthen the wait. A timeout of 0 just asks
  // whether there is work.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(queue->mutex);
  while (!HasWork(*queue)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WaitForWork(*queue, lock, deadline);
  }
  return true;
}

int WindowSystem::RunMessageLoop() {
  MSG message;
  while (GetMessage(message)) DispatchMessage(message);
  // The loop ends only on WM_QUIT, whose `wParam` carries the exit code.
  return static_cast<int>(message.wParam);
}

PumpResult WindowSystem::PumpUntilIdle() {
  PumpResult result;
  MSG message;
  // The calling thread's queue is looked up once, not at every message.
  const std::shared_ptr<ThreadQueue> queue = QueueOfCurrentThread();
  // The lock covers the retrieval alone; it must be free again before dispatch, as a procedure
  // that posts to its own thread takes the same mutex.
  const auto next = [&] {
    std::unique_lock lock(queue->mutex);
    return Retrieve(*queue, lock, message, PeekRemove::Yes);
  };
  // A window's paint comes back until the window is validated, so a procedure that handles
  // WM_PAINT must call BeginPaint or ValidateRect for this loop to finish.
  while (next()) {
    if (message.message == WM_QUIT) {
      result.quit = true;
      result.exitCode = static_cast<int>(message.wParam);
      // The quit flag was consumed by the retrieval, so it reaches the caller only through
      // `result`.
      break;
    }
    DispatchMessage(message);
    ++result.dispatched;
  }
  return result;
}

LRESULT WindowSystem::DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Draws nothing beyond the erase; its purpose is to clear the update area so that the paint
      // is not retrieved again.
      BeginPaint(window, paint);
      EndPaint(window, paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      auto* dc = reinterpret_cast<DeviceContext*>(wParam);
      std::shared_ptr<Window> target = Find(window);
      // Without a background brush the answer is 0, which BeginPaint passes on as `fErase` to say
      // that the erasing is still to be done.
      if (dc == nullptr || !target || !target->background) return 0;
      RECT client;
      if (!GetClientRect(window, client)) return 0;
      FillRect(*dc, client, target->background);
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

// ---- Timers ----------------------------------------------------------------------------

UINT_PTR WindowSystem::SetTimer(HWND window, UINT_PTR id, UINT elapse) {
  // 0 is the failure result, so it cannot also serve as a timer's id.
  if (id == 0) return 0;
  elapse = std::max(elapse, USER_TIMER_MINIMUM);
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return 0;
  ThreadQueue& queue = *it->second->queue;
  std::lock_guard queueLock(queue.mutex);
  const std::uint64_t due = GetTickCount() + elapse;
  auto existing = std::find_if(queue.timers.begin(), queue.timers.end(),
                               [&](const Timer& t) { return t.hwnd == window && t.id == id; });
  if (existing != queue.timers.end()) {
    // Setting a timer again restarts its period but keeps its original `order`, so its place among
    // ticks due at the same time does not change.
    existing->period = elapse;
    existing->due = due;
  } else {
    queue.timers.push_back(Timer{window, id, elapse, due, nextTimerOrder_++});
  }
  queue.wake.NotifyAll();  // a waiting thread must pick up the new due time
  return id;
}

bool WindowSystem::KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  ThreadQueue& queue = *it->second->queue;
  std::lock_guard queueLock(queue.mutex);
  const auto removed = std::erase_if(
      queue.timers, [&](const Timer& t) { return t.hwnd == window && t.id == id; });
  // Ticks already posted go too, so the procedure gets no WM_TIMER retrieved after the kill. They
  // do not affect the result, which tells whether the timer itself existed.
  std::erase_if(queue.posted, [&](const MSG& m) {
    return m.hwnd == window && m.message == WM_TIMER && m.wParam == id;
  });
  return removed > 0;
}

std::uint64_t WindowSystem::GetTickCount() const {
  // The manual clock stands still between AdvanceClock calls; the steady one counts milliseconds
  // since this system was constructed.
  if (clock_ == TimerClock::Manual) return manualNow_.load();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start_)
                                        .count());
}

// Posts the ticks one moment at a time and runs no procedure itself; the messages wait until their
// threads retrieve them. Holding `mutex_` throughout keeps timers from being set or killed midway.
void WindowSystem::AdvanceClock(std::chrono::milliseconds milliseconds) {
  if (clock_ != TimerClock::Manual || milliseconds.count() <= 0) return;
  std::lock_guard lock(mutex_);
  const std::uint64_t target = manualNow_.load() + static_cast<std::uint64_t>(milliseconds.count());
  for (;;) {
    // The earliest tick due by the target time, over every thread's timers.
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (auto& [thread, queue] : queues_) {
      std::lock_guard queueLock(queue->mutex);
      for (const Timer& t : queue->timers) {
        if (t.due <= target) next = std::min(next, t.due);
      }
    }
    // No timer is due by the target any more. With periods of 30 and 50 set at 0, advancing by 100
    // stops at 30, 50, 60, 90 and 100 before it gets here.
    if (next == std::numeric_limits<std::uint64_t>::max()) break;

    // The clock stands at that tick; every timer due then fires, in the order set.
    manualNow_.store(next);
    for (auto& [thread, queue] : queues_) {
      std::lock_guard queueLock(queue->mutex);
      std::vector<Timer*> due;
      for (Timer& t : queue->timers) {
        if (t.due == next) due.push_back(&t);
      }
      std::sort(due.begin(), due.end(),
                [](const Timer* a, const Timer* b) { return a->order < b->order; });
      for (Timer* t : due) {
        queue->posted.push_back(MSG{t->hwnd, WM_TIMER, t->id, 0, next});
        // Counted from the due time and not from the target, so every tick in the span is posted
        // and the timer keeps its rhythm, unlike on the steady clock.
        t->due += t->period;
      }
      if (!due.empty()) queue->wake.NotifyAll();
    }
  }
  // Covers the remainder after the last tick, or the whole step when no timer was due.
  manualNow_.store(target);
}

// ---- Painting --------------------------------------------------------------------------

bool WindowSystem::InvalidateRect(HWND window, const RECT* rect, bool erase) {
  std::unique_lock lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  const RECT& r = it->second->rect;
  const RECT client{0, 0, r.right - r.left, r.bottom - r.top};
  const RECT area = rect != nullptr ? Intersect(*rect, client) : client;
  // An area outside the client area, or a window without any size, is a success that queues no
  // paint.
  if (IsEmpty(area)) return true;
  const std::shared_ptr<ThreadQueue> queue = it->second->queue;
  {
    std::lock_guard queueLock(queue->mutex);
    PaintState& state = queue->invalid[window];
    // Grows the pending area, so several calls before a paint lead to a single WM_PAINT.
    state.update = Union(state.update, area);
    state.erase = state.erase || erase;
  }
  lock.unlock();
  queue->wake.NotifyAll();
  return true;
}

// The rectangle is not used: the window's whole update area is dropped, together with a pending
// erase.
bool WindowSystem::ValidateRect(HWND window, const RECT* /*rect*/) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  ThreadQueue& queue = *it->second->queue;
  std::lock_guard queueLock(queue.mutex);
  queue.invalid.erase(window);
  return true;
}

bool WindowSystem::IsInvalid(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  ThreadQueue& queue = *it->second->queue;
  std::lock_guard queueLock(queue.mutex);
  return queue.invalid.count(window) != 0;
}

// The returned pointer is owned by `paint` and is valid until EndPaint or the end of `paint`. The
// result is null when the window or its surface is gone.
DeviceContext* WindowSystem::BeginPaint(HWND window, PAINTSTRUCT& paint) {
  PaintState state;
  bool wasInvalid = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return nullptr;
    ThreadQueue& queue = *it->second->queue;
    std::lock_guard queueLock(queue.mutex);
    if (auto found = queue.invalid.find(window); found != queue.invalid.end()) {
      state = found->second;
      wasInvalid = true;
      // Removed before any drawing, so an InvalidateRect made during the paint starts a new area
      // and brings another WM_PAINT.
      queue.invalid.erase(found);
    }
  }
  paint.hdc = GetDC(window);
  // A call outside an invalid state still gives a context, but with an empty rectangle to paint.
  paint.rcPaint = wasInvalid ? state.update : RECT{};
  paint.fErase = false;
  if (!paint.hdc) return nullptr;
  if (wasInvalid && state.erase) {
    // Sent after the locks are released, with the context's address in `wParam` for the procedure
    // to fill through.
    const LRESULT erased =
        SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint.hdc.get()), 0);
    paint.fErase = erased == 0;
  }
  return paint.hdc.get();
}

bool WindowSystem::EndPaint(HWND /*window*/, PAINTSTRUCT& paint) {
  // Only the context is released; the update area was already cleared by BeginPaint.
  paint.hdc.reset();
  return true;
}

// ---- Pointer ---------------------------------------------------------------------------

bool WindowSystem::PostPointer(HWND window, UINT message, int x, int y) {
  if (message != WM_LBUTTONDOWN && message != WM_LBUTTONUP) return false;
  // The flags describe the state after the event, so a release carries none.
  const WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : 0;
  return PostMessage(window, message, keys, MAKELPARAM(x, y));
}

}  // namespace bl
