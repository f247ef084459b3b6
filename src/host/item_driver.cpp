#include "host/item_driver.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "pim/pim_state.h"
#include "platform/ipc.h"
#include "skin/state_json.h"

namespace bl {
namespace {

// How long the window thread sleeps at a time while a render or a query runs; a posted
// render-done or a send from the render thread wakes it at once.
constexpr std::chrono::milliseconds kWaitSlice{50};

constexpr std::string_view kRenderRecordStart = "{\"op\":\"render\"";

}  // namespace

ItemDriver::ItemDriver(ItemState& state, ItemEnvironment& environment, ItemDriverOptions options)
    : state_(state), environment_(environment), options_(options) {
  std::function<bool()> homeScreen = std::move(environment_.isForeground);
  environment_.isForeground = [this, homeScreen] {
    return foreground_.load() && (!homeScreen || homeScreen());
  };
  if (environment_.trace == nullptr) environment_.trace = &ownTrace_;
}

ItemDriver::~ItemDriver() {
  Stop();
  if (environment_.trace == &ownTrace_) environment_.trace = nullptr;
}

bool ItemDriver::Start(TODAYLISTITEM& record, HWND parent) {
  record.hinstDLL = &environment_;
  window_ = InitializeCustomItem(state_, &record, parent);
  record.hwndCustom = window_;
  return window_ != kNoWindow;
}

void ItemDriver::Stop() {
  if (window_ == kNoWindow) return;
  environment_.windows->DestroyWindow(window_);
  window_ = kNoWindow;
}

const ItemWindow* ItemDriver::Objects() const {
  const ItemWindow* objects = state_.itemWindowObjects.get();
  return objects != nullptr && objects->Window() == window_ ? objects : nullptr;
}

// Dispatches everything there is; true when the item is idle, false when the deadline passed.
bool ItemDriver::Pump(std::chrono::steady_clock::time_point deadline) {
  WindowSystem& windows = *environment_.windows;
  for (;;) {
    windows.PumpUntilIdle();
    const RenderCycleState& cycle = state_.cycle;
    const bool busy = cycle.renderRunning == 1 || OutlookQueriesActive(state_.outlook) ||
                      (window_ != kNoWindow && windows.IsInvalid(window_));
    if (!busy && !(idleHook_ && idleHook_())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!busy) continue;
    // Query threads that have all posted their done message are only returning: no message
    // will say when they have, so they are waited for here, not for a whole slice. Only a
    // render starts new ones, and none runs.
    if (cycle.renderRunning != 1 && state_.outlook.queryThreadCount == 0 &&
        OutlookQueriesActive(state_.outlook)) {
      WaitForOutlookQueries(state_.outlook);
      continue;
    }
    windows.WaitMessage(kWaitSlice);
  }
}

bool ItemDriver::RunUntilIdle() {
  return Pump(std::chrono::steady_clock::now() + options_.idleTimeout);
}

bool ItemDriver::Down(int x, int y) {
  if (window_ == kNoWindow) return false;
  environment_.windows->PostPointer(window_, WM_LBUTTONDOWN, x, y);
  return RunUntilIdle();
}

bool ItemDriver::Up(int x, int y) {
  if (window_ == kNoWindow) return false;
  environment_.windows->PostPointer(window_, WM_LBUTTONUP, x, y);
  return RunUntilIdle();
}

bool ItemDriver::Tap(int x, int y) { return Down(x, y) && Up(x, y); }

bool ItemDriver::Wait(std::chrono::milliseconds duration) {
  WindowSystem& windows = *environment_.windows;
  if (options_.timerClock == TimerClock::Steady) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      windows.PumpUntilIdle();
      windows.WaitMessage(std::min(kWaitSlice, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   end - std::chrono::steady_clock::now())));
    }
    return RunUntilIdle();
  }
  const std::chrono::milliseconds step = std::max(options_.step, std::chrono::milliseconds(1));
  for (std::chrono::milliseconds left = duration; left.count() > 0; left -= step) {
    const std::chrono::milliseconds now = std::min(step, left);
    if (environment_.clock != nullptr) environment_.clock->Advance(now.count());
    windows.AdvanceClock(now);
    if (!RunUntilIdle()) return false;
  }
  return RunUntilIdle();
}

bool ItemDriver::Background(std::chrono::milliseconds duration) {
  foreground_ = false;
  const bool idle = Wait(duration);
  foreground_ = true;
  return idle;
}

bool ItemDriver::Message(UINT message) {
  if (window_ == kNoWindow || !IsExternalMessage(message)) return false;
  environment_.windows->PostMessage(window_, message, 0, 0);
  return RunUntilIdle();
}

HBITMAP ItemDriver::Picture() const {
  const ItemWindow* objects = Objects();
  if (objects == nullptr) return nullptr;
  // The item's height of the back buffer (all of it when the height is not known), in one copy.
  const int height = state_.host.itemHeight;
  return objects->CopyPicture(std::max(height, 0));
}

std::string ItemDriver::TraceText() const {
  return environment_.trace != nullptr ? environment_.trace->Text() : std::string();
}

std::string ItemDriver::LastRenderTrace() const {
  if (environment_.trace == nullptr) return {};
  const std::vector<std::string> lines = environment_.trace->Lines();
  std::size_t start = lines.size();
  for (std::size_t i = lines.size(); i > 0; --i) {
    if (lines[i - 1].starts_with(kRenderRecordStart)) {
      start = i - 1;
      break;
    }
  }
  std::string text;
  for (std::size_t i = start; i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

std::string ItemDriver::StateJson() const { return WriteStateJson(state_); }

int ItemDriver::RendersFinished() const {
  const ItemWindow* objects = Objects();
  return objects != nullptr ? objects->RendersFinished() : 0;
}

}  // namespace bl
