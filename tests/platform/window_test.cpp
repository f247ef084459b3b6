/*
 * Exercises a window system that runs inside the process: windows with message queues, timers,
 * painting, and pixel surfaces that can be watched for changes. A window belongs to the thread
 * that created it, and its messages are handled there, whether that thread pumps its queue, runs a
 * loop or waits in a send of its own. The tests create windows with small procedures that log or
 * answer messages, cause some traffic, pump, and compare what arrived. Time stands still on the
 * fixture's manual clock until a test advances it. Windows of size 0 by 0 keep paint messages out
 * of tests that are about something else.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bl {
namespace {

using namespace std::chrono_literals;

// One logged message, with the thread that handled it so that tests can check that it ran on the
// window's owner.
struct Received {
  HWND hwnd{};
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::thread::id thread;
};

// Records every message a window procedure sees (from any thread) and answers with
// `answer(message)`; paint goes to the default procedure so that the window is validated.
class Recorder {
 public:
  explicit Recorder(WindowSystem& system) : system_(system) {}

  // The returned procedure points back to this Recorder and must not be called once the Recorder
  // is gone.
  WNDPROC Procedure() {
    return [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      {
        // The lock covers just the append and is released before the default procedure runs.
        // Painting there sends WM_ERASEBKGND back into this same procedure on the same thread, and
        // a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex_);
        log_.push_back(Received{hwnd, message, wParam, lParam, std::this_thread::get_id()});
      }
      if (message == WM_PAINT || message == WM_ERASEBKGND) {
        return system_.DefWindowProc(hwnd, message, wParam, lParam);
      }
      // The reply depends on the message, so a sender can tell that its own message was answered.
      // It also lets creation succeed, since WM_CREATE is refused only by -1.
      return static_cast<LRESULT>(message) + 1000;
    };
  }

  // The messages seen, without WM_CREATE and WM_ERASEBKGND unless asked for.
  std::vector<UINT> Messages(bool all = false) const {
    std::lock_guard lock(mutex_);
    std::vector<UINT> out;
    for (const Received& r : log_) {
      if (all || (r.message != WM_CREATE && r.message != WM_ERASEBKGND)) out.push_back(r.message);
    }
    return out;
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // logging.
  std::vector<Received> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

 private:
  WindowSystem& system_;
  mutable std::mutex mutex_;
  std::vector<Received> log_;
};

// Fills in a visible window at position 0, 0. Tests pass 0, 0 as the size when no paint should
// become due, and change further fields of the returned record before creating the window.
CREATESTRUCT Window(WNDPROC procedure, int width = 240, int height = 100, HWND parent = {}) {
  CREATESTRUCT create;
  create.className = L"TestClass";
  create.style = WS_CHILD | WS_VISIBLE;
  create.cx = width;
  create.cy = height;
  create.parent = parent;
  create.windowProc = std::move(procedure);
  return create;
}

// The message that makes a WindowThread's loop end.
constexpr UINT kStopLoop = WM_APP + 200;

// A thread that owns one window and runs its message loop until it is destroyed.
class WindowThread {
 public:
  // Returns only after the new thread has created its window, so hwnd() is valid from the start.
  WindowThread(WindowSystem& system, WNDPROC procedure) : system_(system) {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    // The lambda is mutable because setting the value changes the promise it owns.
    thread_ = std::thread([this, procedure = std::move(procedure), made = std::move(made)]() mutable {
      // The stop message has to be handled inside the window procedure, because PostQuitMessage
      // ends the loop of the thread that calls it. Other messages go on to the test's procedure.
      WNDPROC wrapped = [this, procedure](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == kStopLoop) {
          system_.PostQuitMessage(0);
          return 0;
        }
        return procedure(h, m, w, l);
      };
      // Created on this thread and not in the constructor's, since the creating thread becomes the
      // owner and is the one that may dispatch to the window and destroy it.
      const HWND hwnd = system_.CreateWindow(Window(wrapped, 0, 0));
      made.set_value(hwnd);
      system_.RunMessageLoop();
      system_.DestroyWindow(hwnd);
    });
    hwnd_ = window.get();
  }
  ~WindowThread() {
    // Posted and not sent, so messages already waiting in the queue are handled before the loop
    // ends. The join then guarantees that the procedure no longer runs when the test's local
    // variables go away.
    system_.PostMessage(hwnd_, kStopLoop, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  WindowSystem& system_;
  HWND hwnd_{};
  std::thread thread_;
};

class WindowSystemTest : public ::testing::Test {
 protected:
  // Must stay ahead of the recorder, whose constructor takes a reference to it.
  WindowSystem system_{WindowSystemOptions{TimerClock::Manual, nullptr}};
  Recorder recorder_{system_};
};

// ---- Creation, geometry, destruction ---------------------------------------------------

TEST_F(WindowSystemTest, CreationSendsCreateWithTheRecordAndMinusOneRefuses) {
  const CREATESTRUCT* seen = nullptr;
  // WM_CREATE hands over the address of the caller's own record and not of a copy, which is what
  // the comparison with &create checks.
  CREATESTRUCT create = Window([&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m == WM_CREATE) seen = reinterpret_cast<const CREATESTRUCT*>(l);
    return 0;
  });
  create.windowName = L"Brightleaf";
  const HWND hwnd = system_.CreateWindow(create);
  ASSERT_NE(hwnd, kNoWindow);
  EXPECT_EQ(seen, &create);
  EXPECT_TRUE(system_.IsWindow(hwnd));

  bool destroyed = false;
  // A window that refuses creation still gets WM_DESTROY, so its procedure can release what it set
  // up before the handle comes back as kNoWindow.
  const HWND refused = system_.CreateWindow(Window([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_DESTROY) destroyed = true;
    return m == WM_CREATE ? -1 : 0;
  }));
  EXPECT_EQ(refused, kNoWindow);
  EXPECT_TRUE(destroyed);

  // A missing procedure and a parent that does not exist are refused as well.
  EXPECT_EQ(system_.CreateWindow(Window(nullptr)), kNoWindow);
  EXPECT_EQ(system_.CreateWindow(Window(recorder_.Procedure(), 1, 1, HWND{999})), kNoWindow);
}

TEST_F(WindowSystemTest, ChildGeometryAndMoveWindow) {
  CREATESTRUCT parentCreate = Window(recorder_.Procedure(), 240, 320);
  parentCreate.y = 26;
  const HWND parent = system_.CreateWindow(parentCreate);

  std::vector<WINDOWPOS> moves;
  // Copies the WINDOWPOS, because lParam is just a pointer that belongs to the sender of the
  // message.
  CREATESTRUCT itemCreate = Window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_WINDOWPOSCHANGED) moves.push_back(*reinterpret_cast<const WINDOWPOS*>(l));
    return system_.DefWindowProc(h, m, w, l);
  }, 0, 0, parent);
  itemCreate.x = 65567;  // where the item makes its window; the home screen moves it
  itemCreate.y = 65567;
  const HWND item = system_.CreateWindow(itemCreate);
  ASSERT_NE(item, kNoWindow);
  EXPECT_EQ(system_.GetParent(item), parent);
  EXPECT_EQ(system_.GetParent(parent), kNoWindow);
  EXPECT_FALSE(system_.IsInvalid(item));  // no size, nothing to paint

  ASSERT_TRUE(system_.MoveWindow(item, 0, 40, 240, 150, false));
  // One entry also shows that creating the window sent no WM_WINDOWPOSCHANGED.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, item);
  EXPECT_EQ(moves[0].y, 40);
  EXPECT_EQ(moves[0].cx, 240);
  EXPECT_EQ(moves[0].cy, 150);
  // The move asked for no repaint, yet growing from 0 by 0 leaves pixels that have never been
  // painted.
  EXPECT_TRUE(system_.IsInvalid(item));  // a new size repaints

  RECT client, screen;
  ASSERT_TRUE(system_.GetClientRect(item, client));
  ASSERT_TRUE(system_.GetWindowRect(item, screen));
  // Client coordinates start at the window's own corner, while the window rectangle adds the
  // parent's offset: the bottom is 26 + 40 + 150 = 216.
  EXPECT_EQ(client.right, 240);
  EXPECT_EQ(client.bottom, 150);
  EXPECT_EQ(screen.top, 66);  // 26 + 40
  EXPECT_EQ(screen.bottom, 216);
  HBITMAP surface = system_.GetWindowSurface(item);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->Width(), 240);
  EXPECT_EQ(surface->Height(), 150);

  // The same place again changes nothing and sends nothing; a plain move without repaint
  // sends the change but leaves the window valid.
  system_.ValidateRect(item, nullptr);
  ASSERT_TRUE(system_.MoveWindow(item, 0, 40, 240, 150, false));
  EXPECT_EQ(moves.size(), 1u);
  ASSERT_TRUE(system_.MoveWindow(item, 0, 50, 240, 150, false));
  EXPECT_EQ(moves.size(), 2u);
  EXPECT_FALSE(system_.IsInvalid(item));
  ASSERT_TRUE(system_.MoveWindow(item, 0, 60, 240, 150, true));
  EXPECT_TRUE(system_.IsInvalid(item));
}

TEST_F(WindowSystemTest, ResizeKeepsTheOverlappingPixels) {
  const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure(), 4, 4));
  std::unique_ptr<DeviceContext> dc = system_.GetDC(hwnd);
  ASSERT_TRUE(dc);
  SetPixel(*dc, 2, 3, RGB(10, 20, 30));
  ASSERT_TRUE(system_.MoveWindow(hwnd, 0, 0, 8, 8, false));
  // The surface is fetched again after the resize. The pixel at 2, 3 lies in both sizes and
  // survives, and the added area starts out black.
  EXPECT_EQ(system_.GetWindowSurface(hwnd)->Pixel(2, 3), RGB(10, 20, 30));
  EXPECT_EQ(system_.GetWindowSurface(hwnd)->Pixel(6, 6), RGB(0, 0, 0));
}

TEST_F(WindowSystemTest, DestroySendsDestroyParentFirstAndDropsQueuedMessages) {
  std::vector<HWND> order;
  auto procedure = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY) order.push_back(h);
    return system_.DefWindowProc(h, m, w, l);
  };
  const HWND parent = system_.CreateWindow(Window(procedure));
  const HWND child = system_.CreateWindow(Window(procedure, 10, 10, parent));
  const HWND grandchild = system_.CreateWindow(Window(procedure, 5, 5, child));
  // The timer and the posted message give the child something pending that has to disappear with
  // it.
  system_.SetTimer(child, 1, 100);
  system_.PostMessage(child, WM_APP + 1, 0, 0);

  EXPECT_TRUE(system_.DestroyWindow(parent));
  EXPECT_EQ(order, (std::vector<HWND>{parent, child, grandchild}));
  for (HWND h : {parent, child, grandchild}) EXPECT_FALSE(system_.IsWindow(h));
  EXPECT_FALSE(system_.DestroyWindow(parent));
  EXPECT_FALSE(system_.PostMessage(child, WM_APP, 0, 0));
  // A send to a window that is gone returns 0 at once instead of waiting for an answer.
  EXPECT_EQ(system_.SendMessage(child, WM_APP, 0, 0), 0);

  system_.AdvanceClock(500ms);
  EXPECT_EQ(system_.PumpUntilIdle().dispatched, 0);  // no timer, no message, no paint left
}

TEST_F(WindowSystemTest, OnlyTheOwningThreadDestroysOrDispatches) {
  const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure()));
  // Both variables start with values the test does not expect, so the checks fail if the calls
  // leave them unchanged.
  bool destroyed = true;
  LRESULT dispatched = -1;
  std::thread other([&] {
    destroyed = system_.DestroyWindow(hwnd);
    dispatched = system_.DispatchMessage(MSG{hwnd, WM_APP, 0, 0, 0});
  });
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(dispatched, 0);
  EXPECT_TRUE(system_.IsWindow(hwnd));
  // The window's first paint is still due here, as nothing has been pumped, and WM_CREATE is
  // filtered out.
  EXPECT_TRUE(recorder_.Messages().empty());
}

// ---- Posting and sending within one thread ----------------------------------------------

TEST_F(WindowSystemTest, PostedMessagesArriveInOrderSendIsDirect) {
  const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
  system_.PostMessage(hwnd, WM_APP + 1, 11, 12);
  system_.PostMessage(hwnd, WM_APP + 2, 21, 22);

  // A send from the window's own thread runs before the posted messages, right away.
  EXPECT_EQ(system_.SendMessage(hwnd, WM_APP + 3, 0, 0), static_cast<LRESULT>(WM_APP + 3 + 1000));
  EXPECT_EQ(recorder_.Messages(), (std::vector<UINT>{WM_APP + 3}));

  MSG peeked;
  // Looking without removing leaves the message in the queue, so the pump below still dispatches
  // both posts.
  ASSERT_TRUE(system_.PeekMessage(peeked, PeekRemove::No));
  EXPECT_EQ(peeked.message, WM_APP + 1);
  const PumpResult pumped = system_.PumpUntilIdle();
  EXPECT_EQ(pumped.dispatched, 2);
  EXPECT_FALSE(pumped.quit);
  const std::vector<Received> log = recorder_.Log();
  ASSERT_EQ(log.size(), 4u);  // WM_CREATE, the send, the two posts
  EXPECT_EQ(log[2].message, WM_APP + 1);
  EXPECT_EQ(log[2].wParam, 11u);
  EXPECT_EQ(log[2].lParam, 12);
  EXPECT_EQ(log[3].message, WM_APP + 2);
  EXPECT_FALSE(system_.PeekMessage(peeked, PeekRemove::Yes));
}

TEST_F(WindowSystemTest, QuitComesAfterThePostedMessages) {
  const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
  system_.PostMessage(hwnd, WM_APP + 1, 0, 0);
  // The quit is requested between two posts, but the loop ends only when the queue is empty, so
  // the later post is still delivered. The 7 comes back as the loop's result.
  system_.PostQuitMessage(7);
  system_.PostMessage(hwnd, WM_APP + 2, 0, 0);
  EXPECT_EQ(system_.RunMessageLoop(), 7);
  EXPECT_EQ(recorder_.Messages(), (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
  MSG message;
  EXPECT_FALSE(system_.PeekMessage(message, PeekRemove::Yes));  // the quit was consumed
}

// ---- Across threads --------------------------------------------------------------------

TEST_F(WindowSystemTest, SendToAnotherThreadReturnsAfterThatThreadHandledIt) {
  std::atomic<bool> handled{false};
  WindowThread worker(system_, [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m != WM_APP + 5) return 0;
    std::this_thread::sleep_for(20ms);  // the sender must really wait
    handled = true;
    return static_cast<LRESULT>(w * 2);
  });
  // The answer is 21 * 2, worked out on the other thread. A send that did not wait could not
  // return it and would find the flag still false.
  EXPECT_EQ(system_.SendMessage(worker.hwnd(), WM_APP + 5, 21, 0), 42);
  EXPECT_TRUE(handled);
}

TEST_F(WindowSystemTest, WaitingSenderHandlesSendsToItsOwnWindows) {
  // The worker, while handling our send, sends back to our window: we must answer it while
  // we wait, or both threads would wait for ever.
  const HWND own = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
  WindowThread worker(system_, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m != WM_APP + 6) return 0;
    return system_.SendMessage(own, WM_APP + 7, 0, 0) + 1;
  });
  // The recorder answers the inner send with WM_APP + 7 + 1000, and the worker adds 1 before
  // answering the outer one.
  EXPECT_EQ(system_.SendMessage(worker.hwnd(), WM_APP + 6, 0, 0), WM_APP + 7 + 1000 + 1);
  const std::vector<Received> log = recorder_.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].message, WM_APP + 7);
  EXPECT_EQ(log[1].thread, std::this_thread::get_id());  // handled on the owning thread
}

TEST_F(WindowSystemTest, PostsCrossBetweenThreadsAndRunOnTheOwner) {
  const HWND own = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
  std::atomic<std::thread::id> handledOn;
  WindowThread worker(system_, [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_APP + 8) {
      handledOn = std::this_thread::get_id();
      system_.PostMessage(own, WM_APP + 9, w + 1, 0);
    }
    return 0;
  });
  ASSERT_TRUE(system_.PostMessage(worker.hwnd(), WM_APP + 8, 41, 0));
  // Waits until something is queued for this thread, for 10 seconds at most, but dispatches
  // nothing itself; the pump after it does that.
  ASSERT_TRUE(system_.WaitMessage(10s));
  system_.PumpUntilIdle();
  const std::vector<Received> log = recorder_.Log();
  ASSERT_EQ(log.size(), 2u);  // WM_CREATE and the answer
  EXPECT_EQ(log[1].message, WM_APP + 9);
  EXPECT_EQ(log[1].wParam, 42u);
  EXPECT_EQ(handledOn.load(), worker.id());
}

TEST_F(WindowSystemTest, ManyThreadsPostAndSendToOneWindow) {
  std::atomic<int> posted{0};
  std::atomic<int> sent{0};
  const HWND own = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
  WindowThread worker(system_, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_APP + 1) ++posted;
    if (m == WM_APP + 2) ++sent;
    // The answer is posted and not sent, so it lands in the test thread's queue and is handled
    // when that thread pumps.
    if (m == WM_APP + 3) system_.PostMessage(own, WM_APP + 4, 0, 0);
    return 1;
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        system_.PostMessage(worker.hwnd(), WM_APP + 1, 0, 0);
        EXPECT_EQ(system_.SendMessage(worker.hwnd(), WM_APP + 2, 0, 0), 1);
      }
    });
  }
  for (auto& s : senders) s.join();
  // A send returns only after it was handled, so once the senders are joined the 4 * 50 sends are
  // done. The posts carry no such promise and are checked further down.
  EXPECT_EQ(sent, 200);
  // Posts keep their order: once the worker answers a post made after all others, every
  // earlier post has been handled.
  system_.PostMessage(worker.hwnd(), WM_APP + 3, 0, 0);
  // Loops because a wait may end before the answer has been logged. WM_CREATE is filtered out, so
  // the list stays empty until WM_APP + 4 arrives.
  while (recorder_.Messages().empty()) {
    system_.WaitMessage(10s);
    system_.PumpUntilIdle();
  }
  EXPECT_EQ(recorder_.Messages(), (std::vector<UINT>{WM_APP + 4}));
  EXPECT_EQ(posted, 200);
}

TEST_F(WindowSystemTest, SendToAWindowDestroyedBeforeItsThreadAnsweredReturnsZero) {
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread owner([&] {
    const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
    made.set_value(hwnd);
    release.get_future().wait();  // not pumping: the send stays queued
    // Destroying the window has to release the sender that still waits for it, with a result of 0.
    system_.DestroyWindow(hwnd);
  });
  const HWND hwnd = made.get_future().get();
  std::atomic<bool> returned{false};
  LRESULT result = -1;
  std::thread sender([&] {
    result = system_.SendMessage(hwnd, WM_APP + 1, 0, 0);
    returned = true;
  });
  // Gives the sender time to queue its message, so that the next check sees it blocked and not
  // merely late in starting.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned);
  release.set_value();
  // The result is a plain variable, so it may be read only after this join.
  sender.join();
  owner.join();
  EXPECT_EQ(result, 0);
}

// ---- Timers on the manual clock ---------------------------------------------------------

struct TimerCase {
  const char* name;
  std::vector<std::pair<UINT_PTR, UINT>> timers;  // id, period
  std::vector<int> advances;                      // ms, one advance each
  std::vector<std::pair<UINT_PTR, std::uint64_t>> fired;  // id, tick count of the message
};

TEST_F(WindowSystemTest, TimersFireInOrderAndNotBeforeDue) {
  // With periods of 100 and 250, an advance of 500 brings both timers due at 500; timer 1 goes
  // first because it was set first. A period of 0 counts as 10 ms, so 25 ms hold the ticks at 10
  // and 20.
  const std::vector<TimerCase> cases = {
      {"not before due", {{1, 100}}, {99}, {}},
      {"exactly at due", {{1, 100}}, {99, 1}, {{1, 100}}},
      {"a long advance delivers each tick", {{1, 100}}, {350}, {{1, 100}, {1, 200}, {1, 300}}},
      {"two periods interleave in time order",
       {{1, 100}, {2, 250}},
       {500},
       {{1, 100}, {1, 200}, {2, 250}, {1, 300}, {1, 400}, {1, 500}, {2, 500}}},
      {"ties go in the order set", {{9, 50}, {3, 50}}, {50}, {{9, 50}, {3, 50}}},
      {"period 0 is raised to the minimum", {{1, 0}}, {25}, {{1, 10}, {1, 20}}},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A system of its own for each case, so the clock starts at 0 and the expected ticks can be
    // written as absolute times.
    WindowSystem system(WindowSystemOptions{TimerClock::Manual, nullptr});
    const HWND hwnd = system.CreateWindow(Window([](HWND, UINT, WPARAM, LPARAM) { return 0; }, 0, 0));
    for (auto [id, period] : c.timers) ASSERT_EQ(system.SetTimer(hwnd, id, period), id);
    for (int ms : c.advances) system.AdvanceClock(std::chrono::milliseconds(ms));
    // Each message carries the tick at which it fell due.
    std::vector<std::pair<UINT_PTR, std::uint64_t>> fired;
    MSG message;
    // The messages are taken out without being dispatched, because the test wants their time field
    // and not the procedure's view of them.
    while (system.PeekMessage(message, PeekRemove::Yes)) {
      if (message.message == WM_TIMER) fired.emplace_back(message.wParam, message.time);
    }
    EXPECT_EQ(fired, c.fired);
  }
}

TEST_F(WindowSystemTest, KillTimerStopsItAndRemovesItsQueuedTicks) {
  std::vector<UINT_PTR> fired;
  const HWND hwnd = system_.CreateWindow(Window([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_TIMER) fired.push_back(w);
    return 0;
  }, 0, 0));
  system_.SetTimer(hwnd, 1, 5000);
  system_.SetTimer(hwnd, 2, 5000);
  system_.AdvanceClock(10000ms);  // two ticks of each queued
  EXPECT_TRUE(system_.KillTimer(hwnd, 1));
  EXPECT_FALSE(system_.KillTimer(hwnd, 1));
  system_.AdvanceClock(5000ms);
  system_.PumpUntilIdle();
  // Two ticks of timer 2 were queued at 5000 and 10000, and the third came due at 15000. The two
  // queued ticks of timer 1 went away with the timer.
  EXPECT_EQ(fired, (std::vector<UINT_PTR>{2, 2, 2}));
  EXPECT_EQ(system_.GetTickCount(), 15000u);

  // Setting a timer again restarts its period from now.
  fired.clear();
  system_.SetTimer(hwnd, 2, 5000);  // due at 20000
  system_.AdvanceClock(3000ms);
  system_.SetTimer(hwnd, 2, 5000);  // now due at 23000
  system_.AdvanceClock(4000ms);
  system_.PumpUntilIdle();
  // The clock stands at 22000, past the first due time of 20000, so a tick here would mean that
  // the second SetTimer had not replaced it.
  EXPECT_TRUE(fired.empty());
  system_.AdvanceClock(1000ms);
  system_.PumpUntilIdle();
  EXPECT_EQ(fired, (std::vector<UINT_PTR>{2}));
  // Zero is the failure value of SetTimer, returned here for the id 0 and for a window that does
  // not exist.
  EXPECT_EQ(system_.SetTimer(hwnd, 0, 10), 0u);
  EXPECT_EQ(system_.SetTimer(HWND{12345}, 1, 10), 0u);
}

TEST(SteadyClockTimerTest, GetMessageWaitsForTheTimer) {
  WindowSystem system(WindowSystemOptions{TimerClock::Steady, nullptr});
  const HWND hwnd = system.CreateWindow(Window([](HWND, UINT, WPARAM, LPARAM) { return 0; }, 0, 0));
  system.SetTimer(hwnd, 4, 30);
  MSG message;
  // Nothing is queued yet, so GetMessage really has to sleep until the 30 ms have passed.
  ASSERT_TRUE(system.GetMessage(message));
  EXPECT_EQ(message.message, WM_TIMER);
  EXPECT_EQ(message.wParam, 4u);
  EXPECT_GE(system.GetTickCount(), 30u);
  system.AdvanceClock(1000ms);  // no effect on the steady clock
  // Had the advance counted, the clock would read at least 1030.
  EXPECT_LT(system.GetTickCount(), 1000u);
}

// ---- Invalidation and paint ------------------------------------------------------------

TEST_F(WindowSystemTest, InvalidationsCoalesceIntoOnePaintAfterPostedMessages) {
  std::vector<RECT> painted;
  std::vector<UINT> order;
  const HWND hwnd = system_.CreateWindow(Window([&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
    order.push_back(m);
    if (m == WM_PAINT) {
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint must come as a pair inside the paint: the first reports the area
      // to draw, and the pair leaves the window valid so that no further WM_PAINT follows.
      EXPECT_NE(system_.BeginPaint(h, paint), nullptr);
      painted.push_back(paint.rcPaint);
      system_.EndPaint(h, paint);
    }
    return 0;
  }, 240, 100));
  system_.PumpUntilIdle();  // the first paint of a new visible window
  order.clear();
  painted.clear();

  // The single paint covers the box around both areas: left is min(10, 50) = 10, top is min(10, 5)
  // = 5, and bottom is max(20, 30) = 30. The right edge of 300 is cut to the client width of 240.
  const RECT a{10, 10, 20, 20}, b{50, 5, 300, 30};
  system_.InvalidateRect(hwnd, &a, false);
  system_.PostMessage(hwnd, WM_APP + 1, 0, 0);
  system_.InvalidateRect(hwnd, &b, false);
  system_.PostMessage(hwnd, WM_APP + 2, 0, 0);
  system_.InvalidateRect(hwnd, &a, false);
  system_.PumpUntilIdle();

  // The first invalidation came before both posts, yet the paint comes last, because WM_PAINT is
  // produced only when no posted message is waiting.
  EXPECT_EQ(order, (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_PAINT}));
  ASSERT_EQ(painted.size(), 1u);
  EXPECT_EQ(painted[0].left, 10);
  EXPECT_EQ(painted[0].top, 5);
  EXPECT_EQ(painted[0].right, 240);  // clipped to the client area
  EXPECT_EQ(painted[0].bottom, 30);
  EXPECT_FALSE(system_.IsInvalid(hwnd));

  // Outside the client area nothing becomes invalid.
  const RECT outside{-30, -30, -10, -10};
  system_.InvalidateRect(hwnd, &outside, false);
  EXPECT_FALSE(system_.IsInvalid(hwnd));
}

TEST_F(WindowSystemTest, TimerTicksComeBeforeThePaint) {
  const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure(), 10, 10));
  system_.SetTimer(hwnd, 1, 5000);
  system_.AdvanceClock(5000ms);
  system_.PumpUntilIdle();
  // The window has been waiting for its paint since it was created, well before the timer came
  // due, and still the tick is delivered first.
  EXPECT_EQ(recorder_.Messages(), (std::vector<UINT>{WM_TIMER, WM_PAINT}));
}

TEST_F(WindowSystemTest, EraseOnlyWhenAskedAndDefaultEraseFillsTheBackground) {
  CREATESTRUCT create = Window(recorder_.Procedure(), 8, 8);
  create.background = CreateSolidBrush(RGB(1, 2, 3));
  const HWND hwnd = system_.CreateWindow(create);
  system_.PumpUntilIdle();
  // BeginPaint, inside the paint, asks for the erasing.
  EXPECT_EQ(recorder_.Messages(true), (std::vector<UINT>{WM_CREATE, WM_PAINT, WM_ERASEBKGND}));
  EXPECT_EQ(system_.GetWindowSurface(hwnd)->Pixel(7, 7), RGB(1, 2, 3));

  recorder_.Clear();
  // The last argument asks for no erasing, so the paint that follows comes without WM_ERASEBKGND.
  system_.InvalidateRect(hwnd, nullptr, false);
  system_.PumpUntilIdle();
  EXPECT_EQ(recorder_.Messages(true), (std::vector<UINT>{WM_PAINT}));

  // Without a background brush erasing is left to the painter (fErase).
  const HWND bare = system_.CreateWindow(Window([](HWND, UINT, WPARAM, LPARAM) { return 0; }, 4, 4));
  PAINTSTRUCT paint;
  // Called directly and without a WM_PAINT, which works because a new visible window with a size
  // starts out invalid.
  ASSERT_NE(system_.BeginPaint(bare, paint), nullptr);
  EXPECT_TRUE(paint.fErase);
  EXPECT_EQ(paint.rcPaint.right, 4);
  system_.EndPaint(bare, paint);
  // EndPaint empties the context in the record, so drawing has to happen between the two calls.
  EXPECT_FALSE(paint.hdc);
  EXPECT_FALSE(system_.IsInvalid(bare));
}

TEST_F(WindowSystemTest, PaintContextDrawsOnTheWindowSurface) {
  const HWND hwnd = system_.CreateWindow(Window([&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_PAINT) {
      PAINTSTRUCT paint;
      DeviceContext* dc = system_.BeginPaint(h, paint);
      const RECT all{0, 0, 6, 6};
      FillRect(*dc, all, CreateSolidBrush(RGB(200, 100, 50)));
      system_.EndPaint(h, paint);
    }
    return 0;
  }, 6, 6));
  system_.PumpUntilIdle();
  EXPECT_EQ(system_.GetWindowSurface(hwnd)->Pixel(5, 5), RGB(200, 100, 50));
}

// The surface count moves with every drawing context, paint or not, and with windows made,
// moved, sized and removed; messages that draw nothing leave it where it was.
TEST_F(WindowSystemTest, SurfaceChangesCountDrawingAndGeometryOnly) {
  const HWND hwnd = system_.CreateWindow(Window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_PAINT) return system_.DefWindowProc(h, m, w, l);
    return 0;
  }, 6, 6));
  system_.PumpUntilIdle();
  std::uint64_t count = system_.SurfaceChanges();
  // Compares with the count at the last look and then takes the new one as the base, so each check
  // covers just the steps since the check before it.
  const auto moved = [&] {
    const std::uint64_t now = system_.SurfaceChanges();
    const bool changed = now != count;
    count = now;
    return changed;
  };

  system_.PostMessage(hwnd, WM_APP + 1, 0, 0);
  system_.PumpUntilIdle();
  EXPECT_FALSE(moved()) << "a message that draws nothing";
  system_.InvalidateRect(hwnd, nullptr, false);
  system_.PumpUntilIdle();
  EXPECT_TRUE(moved()) << "a paint";
  // Handing out a context counts as a change by itself, even though nothing is drawn with it here.
  EXPECT_NE(system_.GetDC(hwnd), nullptr);
  EXPECT_TRUE(moved()) << "a context on the surface";
  EXPECT_TRUE(system_.MoveWindow(hwnd, 0, 0, 6, 6, false));
  EXPECT_FALSE(moved()) << "a move to where it is";
  EXPECT_TRUE(system_.MoveWindow(hwnd, 2, 0, 6, 6, false));
  EXPECT_TRUE(moved()) << "a move";
  EXPECT_TRUE(system_.MoveWindow(hwnd, 2, 0, 7, 6, false));
  EXPECT_TRUE(moved()) << "a new size";
  // The new size left a paint due. Running it now and discarding the change it caused keeps it
  // from being taken for an effect of the window created next.
  system_.PumpUntilIdle();
  moved();
  const HWND other = system_.CreateWindow(Window([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, 4, 4));
  EXPECT_TRUE(moved()) << "a new window";
  EXPECT_TRUE(system_.DestroyWindow(other));
  EXPECT_TRUE(moved()) << "a window removed";
}

// Each window's surface version moves only with its own drawing and size, so that whoever
// shows several surfaces copies only the one that changed.
TEST_F(WindowSystemTest, SurfaceVersionsMoveWithTheirOwnWindowOnly) {
  const auto procedure = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
  const HWND first = system_.CreateWindow(Window(procedure, 6, 6));
  const HWND second = system_.CreateWindow(Window(procedure, 6, 6));
  // Zero is the version of a window that does not exist, so a real one must start above it.
  EXPECT_NE(system_.SurfaceVersion(first), 0u);
  EXPECT_EQ(system_.SurfaceVersion(HWND{999}), 0u);
  const std::uint64_t firstBefore = system_.SurfaceVersion(first);
  const std::uint64_t secondBefore = system_.SurfaceVersion(second);

  EXPECT_NE(system_.GetDC(second), nullptr);
  EXPECT_EQ(system_.SurfaceVersion(first), firstBefore) << "another window's drawing";
  const std::uint64_t drawn = system_.SurfaceVersion(second);
  EXPECT_GT(drawn, secondBefore) << "a context on the surface";
  // The version agrees with the system-wide count after the latest change, so versions of
  // different windows come from one common sequence.
  EXPECT_EQ(drawn, system_.SurfaceChanges());

  EXPECT_TRUE(system_.MoveWindow(second, 3, 0, 6, 6, false));
  // SurfaceChanges does count a move, but the version stands for the pixels, and those stay the
  // same.
  EXPECT_EQ(system_.SurfaceVersion(second), drawn) << "a move keeps the pixels";
  EXPECT_TRUE(system_.MoveWindow(second, 3, 0, 7, 6, false));
  EXPECT_GT(system_.SurfaceVersion(second), drawn) << "a new size";
  EXPECT_EQ(system_.SurfaceVersion(first), firstBefore);
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A copy onto a window's context tells exactly which runs of rows it changed, and leaves the
// pixels as a plain copy does; any other drawing, or a new size, makes the change unknown.
TEST_F(WindowSystemTest, CopiesOntoAWindowRecordTheRowsTheyChanged) {
  const HWND hwnd = system_.CreateWindow(Window([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }, 8, 6));
  // Starts with an entry, so the check for an empty list proves that the call clears it even when
  // it returns false.
  std::vector<RECT> areas{RECT{1, 1, 2, 2}};
  // False means that the changed area is unknown and the whole surface has to be taken; true with
  // an empty list means that nothing changed.
  EXPECT_FALSE(system_.TakeSurfaceDamage(hwnd, areas)) << "nobody has seen the surface yet";
  EXPECT_TRUE(areas.empty());
  EXPECT_FALSE(system_.TakeSurfaceDamage(HWND{999}, areas));

  const std::unique_ptr<DeviceContext> picture = CreateMemoryDC(nullptr);
  SelectObject(*picture, CreateCompatibleBitmap(*picture, 8, 6));
  // Gets a context of its own for each copy and lets it go at the end, so none is left open when
  // the damage is read.
  const auto copy = [&] {
    const std::unique_ptr<DeviceContext> dc = system_.GetDC(hwnd);
    BitBlt(*dc, 0, 0, 8, 6, *picture, 0, 0, SRCCOPY);
  };
  copy();
  // Fetching the context raises the surface version, but it does not make the damage unknown; that
  // takes drawing other than a copy.
  EXPECT_TRUE(system_.TakeSurfaceDamage(hwnd, areas));
  EXPECT_TRUE(areas.empty()) << "black onto black changes nothing";

  // Two runs: rows 1-2 (columns 2..4 and 3) and row 4 (column 6).
  picture->Surface().SetPixel(2, 1, RGB(1, 2, 3));
  picture->Surface().SetPixel(4, 1, RGB(1, 2, 3));
  picture->Surface().SetPixel(3, 2, RGB(0, 0, 9));
  picture->Surface().SetPixel(6, 4, RGB(9, 0, 0));
  copy();
  EXPECT_TRUE(system_.TakeSurfaceDamage(hwnd, areas));
  // Right and bottom edges are exclusive. Rows 1 and 2 touch and form one run whose columns 2 to 4
  // give 2, 1, 5, 3. The unchanged row 3 separates them from row 4, where column 6 alone gives 6,
  // 4, 7, 5.
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_TRUE(Same(areas[0], RECT{2, 1, 5, 3}));
  EXPECT_TRUE(Same(areas[1], RECT{6, 4, 7, 5}));
  const HBITMAP surface = system_.GetWindowSurface(hwnd);
  EXPECT_TRUE(std::equal(surface->Bits().begin(), surface->Bits().end(), picture->Surface().Bits().begin()));
  EXPECT_TRUE(system_.TakeSurfaceDamage(hwnd, areas));
  EXPECT_TRUE(areas.empty()) << "taken once";

  // A copy that lies partly outside is clipped; the record holds only what it changed.
  picture->Surface().SetPixel(0, 0, RGB(5, 5, 5));
  {
    const std::unique_ptr<DeviceContext> dc = system_.GetDC(hwnd);
    // Of the 4 by 4 area placed at 7, 5 just one pixel falls inside the 8 by 6 surface. It
    // receives the picture's pixel at 0, 0, which was coloured above so that the copy changes
    // something.
    BitBlt(*dc, 7, 5, 4, 4, *picture, 0, 0, SRCCOPY);
  }
  EXPECT_TRUE(system_.TakeSurfaceDamage(hwnd, areas));
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_TRUE(Same(areas[0], RECT{7, 5, 8, 6}));

  {
    const std::unique_ptr<DeviceContext> dc = system_.GetDC(hwnd);
    // One fill is enough to make the damage unknown, even though the copy after it covers the
    // whole surface again.
    FillRect(*dc, RECT{0, 0, 1, 1}, CreateSolidBrush(RGB(7, 7, 7)));
    BitBlt(*dc, 0, 0, 8, 6, *picture, 0, 0, SRCCOPY);
  }
  EXPECT_FALSE(system_.TakeSurfaceDamage(hwnd, areas)) << "a fill";
  EXPECT_TRUE(areas.empty());
  // The failed look above starts a new record, so this copy can be described exactly.
  copy();
  EXPECT_TRUE(system_.TakeSurfaceDamage(hwnd, areas)) << "known again from the next look on";
  EXPECT_TRUE(system_.MoveWindow(hwnd, 0, 0, 9, 6, false));
  EXPECT_FALSE(system_.TakeSurfaceDamage(hwnd, areas)) << "a new size";
}

TEST_F(WindowSystemTest, InvalidateFromAnotherThreadWakesTheOwner) {
  std::atomic<int> paints{0};
  std::promise<HWND> made;
  std::thread owner([&] {
    const HWND hwnd = system_.CreateWindow(Window([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // The count goes up only for WM_PAINT, because && skips the right side for other messages.
      // The second paint ends the owner's loop.
      if (m == WM_PAINT && ++paints == 2) system_.PostQuitMessage(0);
      // The default procedure validates the window. Without it the paint would stay due and be
      // repeated, and the count would not depend on the invalidation from the other thread.
      return system_.DefWindowProc(h, m, w, l);
    }, 10, 10));
    made.set_value(hwnd);
    system_.RunMessageLoop();
    system_.DestroyWindow(hwnd);
  });
  const HWND hwnd = made.get_future().get();
  while (system_.IsInvalid(hwnd)) std::this_thread::yield();  // the first paint is done
  // Must come after the first paint, because an earlier invalidation would merge with it. There
  // would then be no second paint and the join below would never return.
  system_.InvalidateRect(hwnd, nullptr, false);
  // Returns only if the invalidation woke the owner, which by then may be asleep in its message
  // loop.
  owner.join();
  EXPECT_EQ(paints, 2);
}

// ---- Pointer ---------------------------------------------------------------------------

TEST_F(WindowSystemTest, PointerCoordinatesTravelAsSignedHalves) {
  const HWND hwnd = system_.CreateWindow(Window(recorder_.Procedure(), 0, 0));
  // The pair 32767, -32768 holds the limits of a signed 16-bit half. Negative values are the ones
  // that go wrong if a half is read as unsigned: -1 is stored as FFFF and would come back as
  // 65535.
  const std::vector<POINT> points = {{0, 0}, {239, 319}, {-10, -10}, {32767, -32768}, {-1, 5}};
  for (const POINT& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    const LPARAM packed = MAKELPARAM(p.x, p.y);
    EXPECT_EQ(GET_X_LPARAM(packed), p.x);
    EXPECT_EQ(GET_Y_LPARAM(packed), p.y);
  }
  // The x value takes the low half and y the high half.
  EXPECT_EQ(MAKELPARAM(0x1234, 0x0056), 0x00561234);

  ASSERT_TRUE(system_.PostPointer(hwnd, WM_LBUTTONDOWN, 45, 50));
  ASSERT_TRUE(system_.PostPointer(hwnd, WM_LBUTTONUP, 46, 51));
  // PostPointer refuses a message that is no pointer message, and the log below shows that nothing
  // was queued for it.
  EXPECT_FALSE(system_.PostPointer(hwnd, WM_APP, 1, 1));
  system_.PumpUntilIdle();
  const std::vector<Received> log = recorder_.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].message, WM_LBUTTONDOWN);
  // The wParam tells which buttons are down after the event, so the press carries MK_LBUTTON and
  // the release carries 0.
  EXPECT_EQ(log[1].wParam, MK_LBUTTON);
  EXPECT_EQ(GET_X_LPARAM(log[1].lParam), 45);
  EXPECT_EQ(GET_Y_LPARAM(log[1].lParam), 50);
  EXPECT_EQ(log[2].message, WM_LBUTTONUP);
  EXPECT_EQ(log[2].wParam, 0u);
  EXPECT_EQ(GET_X_LPARAM(log[2].lParam), 46);
  EXPECT_EQ(GET_Y_LPARAM(log[2].lParam), 51);
}

}  // namespace
}  // namespace bl
