#include "host/item_window.h"

#include <cstdio>

#include <array>
#include <thread>

#include "config/config.h"
#include "device/power.h"
#include "device/uptime.h"
#include "graphics/colors.h"
#include "host/options.h"
#include "host/taps.h"
#include "platform/run_at_event.h"
#include "platform/text.h"
#include "skin/skin_file.h"

namespace bl {
namespace {

constexpr std::wstring_view kThreadPriorityValue = L"ThreadPriority";
constexpr std::wstring_view kHighPriority = L"High";
constexpr std::wstring_view kRefreshOnActiveSyncValue = L"RefreshOnActiveSync";
constexpr std::wstring_view kSwitchOn = L"True";

// A configuration string compared as a whole.
bool ConfigEquals(EngineState& state, std::wstring_view section, std::wstring_view name,
                  std::wstring_view expected) {
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(state.config, section, name, value);
  return TextOf(value) == expected;
}

std::filesystem::path RuntimeFolder(const ItemEnvironment& env) {
  if (!env.runtimeFolder.empty()) return env.runtimeFolder;
  return UserRuntimeFolder();
}

}  // namespace

// ---- Entry ---------------------------------------------------------------------------------

HWND InitializeCustomItem(ItemState& state, TODAYLISTITEM* item, HWND parent) {
  // A disabled item makes nothing.
  if (item == nullptr || item->fEnabled == 0) return kNoWindow;
  // The environment stands for the library's instance handle.
  ItemEnvironment* const env = item->hinstDLL;
  if (env == nullptr || env->windows == nullptr) return kNoWindow;
  if (state.itemWindowObjects) return kNoWindow;

  // The device the item works on.
  state.files = env->files;
  state.config.registry = env->registry;
  // The item's writes come from its renders and timers: a store another program has locked
  // keeps them for the next sample instead of holding up a redraw.
  state.config.writeWait = LockWait::Brief;
  state.messageBox = env->messageBox;
  state.diagnostics = env->diagnostics;
  if (env->clock != nullptr && env->clock != &state.clock) {
    if (env->clock->IsFixed()) {
      state.clock.Fix(env->clock->NowUtc());
    } else {
      state.clock.Release();
    }
  }

  // The window system takes each window's procedure with the window, so the class is only
  // a name here; its background brush is the window colour.
  const HBRUSH background =
      CreateSolidBrush(SystemColor(std::to_wstring(kColorWindow), state.config.registry));

  // The height is news to the home screen; uptime is measured from now.
  state.cycle.heightChanged = 1;
  StartUptimeSampling(state.device, state.clock);

  // The window; its procedure finds the window's objects in the item state.
  WindowSystem& windows = *env->windows;
  CREATESTRUCT create;
  create.className = kItemClassName;
  create.windowName = kItemWindowTitle;
  create.style = WS_CHILD | WS_VISIBLE;
  create.x = kItemWindowPosition;
  create.y = kItemWindowPosition;
  create.cx = 0;
  create.cy = 0;
  create.parent = parent;
  create.background = background;
  create.windowProc = [&state, env, parent](HWND hwnd, UINT message, WPARAM wParam,
                                            LPARAM lParam) -> LRESULT {
    if (message == WM_CREATE && !state.itemWindowObjects) {
      state.itemWindowObjects = std::make_shared<ItemWindow>(state, *env, hwnd, parent);
    }
    // Held here, so that the objects outlive the handling of WM_DESTROY that drops them.
    const std::shared_ptr<ItemWindow> objects = state.itemWindowObjects;
    if (!objects || objects->Window() != hwnd) {
      return env->windows->DefWindowProc(hwnd, message, wParam, lParam);
    }
    const LRESULT result = objects->WindowProc(message, wParam, lParam);
    if (message == WM_DESTROY) state.itemWindowObjects.reset();
    return result;
  };
  return windows.CreateWindow(create);
}

int TickRegion(EngineState& state, int number, int elapsed, RECT& rect) {
  if (!IsRegionNumber(number)) return 0;
  RegionRecord& region = state.skin.regions[static_cast<std::size_t>(number)];
  // Pending regions are due at once.
  if (region.pending == 1) {
    rect = region.rect;
    return 1;
  }
  // Regions without an interval are never due.
  if (region.refreshSeconds < 1) return 0;
  // The countdown, in 32-bit steps as on the device.
  const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(region.refreshCountdown) -
                                              static_cast<std::uint32_t>(elapsed));
  region.refreshCountdown = left;
  if (left > 0) return 0;
  // One-shot: drawing the region block arms it again.
  region.refreshSeconds = -1;
  region.refreshCountdown = -1;
  region.pending = 1;
  rect = region.rect;
  return 1;
}

// ---- The window ----------------------------------------------------------------------------

ItemWindow::ItemWindow(ItemState& state, const ItemEnvironment& environment, HWND window,
                       HWND parent)
    : state_(state),
      env_(environment),
      windows_(*environment.windows),
      window_(window),
      parent_(parent) {}

ItemWindow::~ItemWindow() {
  // A render thread only outlives WM_DESTROY when the window was never destroyed; its end is
  // awaited so that it never draws into freed objects.
  if (renderThread_) renderThread_->Wait();
  if (state_.host.itemWindow.load() == this) state_.host.itemWindow = nullptr;
}

LRESULT ItemWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      return OnDestroy();
    case WM_TIMER:
      return OnTimer();
    case WM_ERASEBKGND:
      // Every paint covers the whole window from the back buffer.
      return 0;
    case WM_WINDOWPOSCHANGED:
      // A moved or resized window's surface may hold anything: the next paint copies again.
      shownVersion_.reset();
      return 0;
    case WM_TODAYCUSTOM_QUERYREFRESHCACHE:
      return OnQueryRefreshCache(reinterpret_cast<TODAYLISTITEM*>(lParam));
    case WM_TODAYCUSTOM_CLEARCACHE:
      // The files the picture came from changed: everything is drawn again.
      RequestRender(RenderRequest::Full);
      return 0;
    case WM_PAINT:
      return OnPaint();
    case WM_LBUTTONDOWN:
      return OnButtonDown(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    case WM_LBUTTONUP:
      return OnButtonUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    case WM_ITEM_REFRESH_ON:
      return OnRefresh(1);
    case WM_ITEM_REFRESH_OFF:
      return OnRefresh(0);
    case WM_ITEM_POWER_ON:
      return OnPowerOn();
    case WM_ITEM_OUTLOOK_DONE:
      return OnOutlookDone();
    case WM_ITEM_RENDER_DONE:
      return OnRenderDone();
    case WM_ITEM_SET_HEIGHT:
      return OnSetHeight(wParam);
    default:
      return windows_.DefWindowProc(window_, message, wParam, lParam);
  }
}

void ItemWindow::PostSetHeight(int height) {
  windows_.PostMessage(window_, WM_ITEM_SET_HEIGHT,
                       static_cast<WPARAM>(static_cast<std::uint32_t>(height)), 0);
}

void ItemWindow::PostOutlookDone() { windows_.PostMessage(window_, WM_ITEM_OUTLOOK_DONE, 0, 0); }

LRESULT ItemWindow::OnCreate() {
  HostValues& host = state_.host;
  RenderCycleState& cycle = state_.cycle;
  // The settings read here (options, paths, the skin's heights) are read together.
  const ConfigReadHold settings(state_.config);

  // "High" raises the render thread to normal priority; anything else keeps it.
  if (ConfigEquals(state_, L"", kThreadPriorityValue, kHighPriority)) {
    host.renderPriority = THREAD_PRIORITY_NORMAL;
  }

  // The work area and the window.
  const RECT& area = env_.workArea;
  host.workAreaWidth = area.right - area.left;
  cycle.workAreaHeight = area.bottom - area.top;
  host.itemWindow = this;

  // The options, then no tap is held.
  if (env_.power != nullptr) {
    std::lock_guard held(state_.device.samplingLock);
    state_.device.power.source = env_.power;
  } else {
    ownPower_ = std::make_unique<DevicePowerSource>(state_.files.root, kPowerSupplyRoot, kSupplyListingLifetime,
                                                    &state_.device.ini);
    std::lock_guard held(state_.device.samplingLock);
    state_.device.power.source = ownPower_.get();
  }
  LoadOptions(state_);
  cycle.pressedPointX = -1;

  // The window is published for the companion program. A failure leaves the external
  // messages without effect.
  if (!env_.publishWindow) {
    // Nothing can reach this session.
  } else if (auto block = SharedBlock::Create(RuntimeFolder(env_), windows_, window_)) {
    sharedBlock_ = std::move(*block);
  } else {
    // The user should know why the companion cannot reach the panel.
    std::fprintf(stderr, "brightleaf: messages from other programs are off: %s\n", block.error().c_str());
  }

  // The companion program's registrations: none left from before, the end of a
  // synchronisation when asked for, and always the wake-up. A session no other program can
  // reach registers nothing, and so leaves the registrations of a session that can as they are.
  if (env_.registry != nullptr && env_.publishWindow) {
    companionPath_ = CompanionProgramPath(state_);
    int registered = CeRunAppAtEvent(*env_.registry, companionPath_, NOTIFICATION_EVENT_NONE);
    if (ConfigEquals(state_, kOptionsSection, kRefreshOnActiveSyncValue, kSwitchOn)) {
      registered &= CeRunAppAtEvent(*env_.registry, companionPath_, NOTIFICATION_EVENT_SYNC_END);
    }
    registered &= CeRunAppAtEvent(*env_.registry, companionPath_, NOTIFICATION_EVENT_WAKEUP);
    // A store that cannot be changed is read as it is; the user hears once what is not saved.
    if (registered == 0 && env_.registry->IsReadOnly()) {
      ReportUnsavedWrite(state_.config, env_.registry->Path().filename().string() + " is read-only");
    }
  }

  // The back buffer: work-area width by the skin's maximum height. A skin that
  // declares none gets the work area's height.
  const std::unique_ptr<DeviceContext> windowDc = windows_.GetDC(window_);
  FontLibrary* fonts = env_.fonts != nullptr ? env_.fonts : windowDc ? windowDc->Fonts() : nullptr;
  backBuffer_ = CreateMemoryDC(fonts);
  host.itemHeight = ReadSkinHeight(state_);
  int maxHeight = ReadSkinMaxHeight(state_);
  if (maxHeight < 0) maxHeight = cycle.workAreaHeight;
  host.maxHeight = maxHeight;
  backBufferOriginal_ =
      SelectObject(*backBuffer_, CreateCompatibleBitmap(*backBuffer_, host.workAreaWidth, maxHeight));

  // Drawing defaults: transparent text, no fill, a thin black pen, the system font.
  SetBkMode(*backBuffer_, TRANSPARENT);
  replacedBrush_ = SelectObject(*backBuffer_, GetStockBrush(NULL_BRUSH));
  replacedPen_ = SelectObject(*backBuffer_, CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
  replacedFont_ = SelectObject(*backBuffer_, GetStockFont(SYSTEM_FONT));

  // Skins that set no colour draw in the home screen's text colour.
  const auto textColor =
      static_cast<COLORREF>(windows_.SendMessage(parent_, TODAYM_GETCOLOR, TODAYCOLOR_TEXT, 0));
  SetTextColor(*backBuffer_, textColor);

  // The timer, and the first paint draws the background and starts a full render.
  windows_.SetTimer(window_, kItemTimerId, kItemTimerPeriod);
  cycle.watermarkPending = 1;
  cycle.redrawRequested = 1;
  return 0;
}

LRESULT ItemWindow::OnDestroy() {
  HostValues& host = state_.host;
  // A render still running is awaited (answering what it sends meanwhile): it uses the back
  // buffer and the region table that go below.
  WaitForRender();

  // The snapshot and the timer.
  DeleteSnapshot();
  windows_.KillTimer(window_, kItemTimerId);

  // What the options loader set up.
  ReleaseOptions(state_);

  // The back buffer's defaults come back; the pen and the font that come out are dropped.
  if (backBuffer_) {
    SelectObject(*backBuffer_, replacedPen_);
    SelectObject(*backBuffer_, replacedBrush_);
    SelectObject(*backBuffer_, replacedFont_);
  }

  // The shared block and every registration of the companion program.
  sharedBlock_.reset();
  if (env_.registry != nullptr && !companionPath_.empty()) {
    CeRunAppAtEvent(*env_.registry, companionPath_, NOTIFICATION_EVENT_NONE);
  }

  // The back buffer.
  if (backBuffer_) SelectObject(*backBuffer_, backBufferOriginal_);
  backBuffer_.reset();

  host.itemWindow = nullptr;
  {
    std::lock_guard held(state_.device.samplingLock);
    if (state_.device.power.source == ownPower_.get()) state_.device.power.source = nullptr;
  }
  ownPower_.reset();

  // The default handling finishes the destruction.
  return windows_.DefWindowProc(window_, WM_DESTROY, 0, 0);
}

// The render thread may be waiting on a message it sent to the home screen, whose window
// belongs to this thread: sent messages are handled while waiting.
void ItemWindow::WaitForRender() {
  if (!renderThread_) return;
  while (!renderThread_->ExitCode().has_value()) {
    MSG message;
    windows_.PeekMessage(message, PeekRemove::No);
    if (!renderThread_->ExitCode().has_value()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  renderThread_.reset();
  state_.cycle.renderRunning = 0;
  state_.cycle.queuedRender = 0;
}

// Every local-time reading of the engine goes through the engine state's clock; it follows
// the home screen's device clock at each tick and each render.
void ItemWindow::SyncDeviceClock() {
  if (env_.clock == nullptr || env_.clock == &state_.clock) return;
  if (env_.clock->IsFixed()) {
    state_.clock.Fix(env_.clock->NowUtc());
  } else {
    state_.clock.Release();
  }
}

ProcessContext ItemWindow::Processes() const {
  ProcessContext context;
  context.spawner = env_.spawner;
  context.files = state_.files;
  context.searchPath = env_.searchPath;
  return context;
}

// Requesting a render: the flag, the mode, and an invalidation without erasing. A request
// for a region update does not turn a full render that is already waiting into one.
void ItemWindow::RequestRender(RenderRequest request) {
  RenderCycleState& cycle = state_.cycle;
  if (request == RenderRequest::Full) {
    cycle.renderMode = 0;
  } else if (request == RenderRequest::RegionUpdate) {
    if (!(cycle.redrawRequested == 1 && cycle.renderMode == 0)) cycle.renderMode = 1;
  }
  cycle.redrawRequested = 1;
  windows_.InvalidateRect(window_, nullptr, false);
}

LRESULT ItemWindow::OnTimer() {
  RenderCycleState& cycle = state_.cycle;
  // Fresh uptime and battery figures on every tick.
  SyncDeviceClock();
  SampleUptimeAndPowerStatus(state_.device, state_.config, state_.clock);

  // Behind another window the seconds are only counted. So they are while a render runs,
  // which rebuilds the region table: the next tick counts them off.
  const bool foreground = !env_.isForeground || env_.isForeground();
  if (!foreground || cycle.renderRunning == 1) {
    cycle.hiddenSeconds = cycle.hiddenSeconds + kItemTimerSeconds;
    return 0;
  }

  // Every countdown drops by the seconds since the last counted tick.
  const int elapsed = cycle.hiddenSeconds + kItemTimerSeconds;
  bool due = false;
  for (int n = 0; n < kRegionCount; ++n) {
    RECT rect;
    if (TickRegion(state_, n, elapsed, rect) == 1 && rect.right > 0 && rect.bottom > 0) due = true;
  }

  // One region update draws every region that came due.
  if (due) RequestRender(RenderRequest::RegionUpdate);

  // Shown again: the hidden time starts over.
  cycle.hiddenSeconds = 0;
  return 0;
}

LRESULT ItemWindow::OnQueryRefreshCache(TODAYLISTITEM* item) {
  HostValues& host = state_.host;
  RenderCycleState& cycle = state_.cycle;
  if (item == nullptr || cycle.heightChanged != 1) return 0;
  cycle.heightChanged = 0;
  // A negative offset at the end of a skin is no height at all.
  const std::int32_t height = host.itemHeight;
  item->cyp = static_cast<std::uint32_t>(height < 0 ? 0 : height);
  return 1;
}

LRESULT ItemWindow::OnSetHeight(WPARAM height) {
  state_.host.itemHeight = static_cast<std::int32_t>(static_cast<std::uint32_t>(height));
  state_.cycle.heightChanged = 1;
  return 0;
}

LRESULT ItemWindow::OnRefresh(std::uint8_t refreshing) {
  state_.host.refreshing = refreshing;
  RequestRender(RenderRequest::AnyMode);
  return 0;
}

LRESULT ItemWindow::OnPowerOn() {
  if (state_.cycle.renderRunning == 1) {
    ++deferredPowerOns_;
    return 0;
  }
  PerformPowerOn();
  return 0;
}

// The buttons the skin's "poweron" line put at (-10, -10), once.
void ItemWindow::PerformPowerOn() {
  const int code = HitTest(state_, nullptr, kPowerOnPoint.x, kPowerOnPoint.y);
  if (code == 0) return;
  PerformTapActions(state_, Processes(), kPowerOnPoint.x, kPowerOnPoint.y);
  RequestRender(HitAsksFullRender(code) ? RenderRequest::Full : RenderRequest::RegionUpdate);
  if (HitStartsRefresh(code)) state_.host.refreshing = 1;
}

// The query threads own their handles (the appointment layer ends them), so wParam is not
// used. The last thread to end brings the new lists.
LRESULT ItemWindow::OnOutlookDone() {
  HostValues& host = state_.host;
  RenderCycleState& cycle = state_.cycle;
  if (state_.outlook.queryThreadCount > 0) return 0;
  cycle.outlookActionPending = 1;
  host.outlookDataReady = 1;
  RequestRender(RenderRequest::RegionUpdate);
  return 0;
}

// ---- Taps ----------------------------------------------------------------------------------

LRESULT ItemWindow::OnButtonDown(int x, int y) {
  RenderCycleState& cycle = state_.cycle;
  if (cycle.renderRunning == 1) return 0;
  // The feedback goes straight onto the window, over the picture it showed.
  const std::unique_ptr<DeviceContext> dc = windows_.GetDC(window_);
  shownVersion_.reset();
  const int code = HitTest(state_, dc.get(), x, y);
  cycle.pressedPointX = x;
  cycle.pressedPointY = y;
  cycle.pressedCode = code;
  return 0;
}

LRESULT ItemWindow::OnButtonUp(int x, int y) {
  HostValues& host = state_.host;
  RenderCycleState& cycle = state_.cycle;
  if (cycle.renderRunning == 1) return 0;
  // A press belongs to one release only: a release whose press was ignored does nothing.
  const int pressed = cycle.pressedCode.exchange(0);
  if (pressed == 0) {
    cycle.pressedPointX = -1;
    return 0;
  }
  const int code = HitTest(state_, nullptr, x, y);
  if (code == pressed) {
    // Released on the same buttons: the actions, and the render they ask for.
    RequestRender(HitAsksFullRender(code) ? RenderRequest::Full : RenderRequest::RegionUpdate);
    if (HitStartsRefresh(code)) host.refreshing = 1;
    PerformTapActions(state_, Processes(), x, y);
  } else {
    // Cancelled; a render another request is waiting for still happens.
    cycle.pressedPointX = -1;
  }
  windows_.InvalidateRect(window_, nullptr, false);
  return 0;
}

HBITMAP ItemWindow::CopyPicture(int rows) const {
  if (state_.cycle.renderRunning == 1 || !backBuffer_) return nullptr;
  const Bitmap& surface = backBuffer_->Surface();
  const int height = rows <= 0 || rows > surface.Height() ? surface.Height() : rows;
  std::unique_ptr<DeviceContext> copy = CreateCompatibleDC(backBuffer_.get());
  HBITMAP picture = CreateCompatibleBitmap(*backBuffer_, surface.Width(), height);
  if (!picture) return nullptr;
  SelectObject(*copy, picture);
  BitBlt(*copy, 0, 0, surface.Width(), height, *backBuffer_, 0, 0, SRCCOPY);
  return picture;
}

}  // namespace bl
