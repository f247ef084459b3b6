// The rendering cycle: the paint handler, the render thread and the end of a render.
//
// Only the paint handler starts a render; everything else requests one (RequestRender: the
// redrawRequested flag, perhaps a mode, an invalidation), so several requests before a paint
// make one render. The states, with the function that makes each transition:
//
//   Idle --request--> Requested --paint--> Running --request, paint--> Running + queued
//    ^                    ^                   |                              |
//    +---- render done ---|-------------------+                              |
//                         +---------------- render done ---------------------+
//
//   state            event (function)                               next state
//   Idle             a request (RequestRender)                      Requested
//   Idle             a paint (OnPaint): the back buffer is shown    Idle
//   Requested        a paint (OnPaint, StartRender): snapshot       Running
//                    made, mode taken, work buffer given the home
//                    screen's background, render thread started
//   Running          a request, then a paint (OnPaint): recorded    Running + queued
//                    in queuedRender, 1 update or -1 full (a full
//                    one stays full)
//   Running          WM_ITEM_RENDER_DONE (OnRenderDone), posted     Idle
//                    by the render thread as its last step
//   Running + queued WM_ITEM_RENDER_DONE (OnRenderDone): the        Requested
//                    queued mode becomes the request
//
// While Running, paints show the snapshot (the picture from before the render, with the held
// tap's feedback drawn into it when the render started), and only the render thread touches
// the back buffer, the region table and the button lists. The window thread never waits for
// the render thread, except at WM_DESTROY (ItemWindow::WaitForRender).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "device/power.h"
#include "host/item_window.h"
#include "host/taps.h"
#include "platform/draw_trace.h"
#include "skin/interpreter.h"

namespace bl {

LRESULT ItemWindow::OnPaint() {
  RenderCycleState& cycle = state_.cycle;

  // The first paint puts the home screen's background into the back buffer.
  if (cycle.watermarkPending == 1 && cycle.renderRunning == 0 && backBuffer_) {
    TODAYDRAWWATERMARKINFO info;
    info.hdc = backBuffer_.get();
    windows_.GetClientRect(window_, info.rc);
    info.rc.bottom += cycle.workAreaHeight;
    info.hwnd = window_;
    windows_.SendMessage(parent_, TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&info));
    cycle.watermarkPending = 0;
    ++pictureVersion_;
  }

  RECT client;
  windows_.GetClientRect(window_, client);

  // The frozen picture while a render runs, else the finished one, with the held tap's
  // feedback over the finished one (during a render the button lists are being rebuilt, so
  // the feedback then comes with the snapshot instead). When the window already shows the
  // finished picture with nothing over it, as at the paint that starts a render, there is
  // nothing to copy: the paint only validates the window, and the window's picture counts
  // as unchanged.
  const bool running = cycle.renderRunning == 1;
  const bool feedback = !running && cycle.pressedPointX >= 0;
  if (!running && !feedback && shownVersion_ == pictureVersion_) {
    windows_.ValidateRect(window_, nullptr);
    if (cycle.redrawRequested == 1) StartRender(client);
    return 0;
  }

  // The window's part to paint.
  PAINTSTRUCT paint;
  DeviceContext* const dc = windows_.BeginPaint(window_, paint);
  const DeviceContext* const source = running ? snapshot_.get() : backBuffer_.get();
  // A snapshot that is the window's own surface is already there. (The bitmaps are compared
  // as handles: asking a window's context for its surface counts as drawing on all of it.)
  if (dc != nullptr && source != nullptr && source->SelectedBitmap() != dc->SelectedBitmap()) {
    BitBlt(*dc, 0, 0, client.right, client.bottom, *source, 0, 0, SRCCOPY);
  }
  if (dc != nullptr && feedback) {
    HitTest(state_, dc, cycle.pressedPointX, cycle.pressedPointY);
  }
  const bool plain = dc != nullptr && source != nullptr && !running && !feedback;
  shownVersion_ = plain ? std::optional<std::uint64_t>(pictureVersion_) : std::nullopt;

  // A request either waits for the running render or starts one now.
  if (cycle.redrawRequested == 1) {
    if (running) {
      // Once a full render is queued it stays full.
      const bool full = cycle.queuedRender < 0 || cycle.renderMode == 0;
      cycle.queuedRender = full ? -1 : 1;
    } else {
      StartRender(client);
    }
  }

  // The paint ends.
  windows_.EndPaint(window_, paint);
  return 0;
}

void ItemWindow::StartRender(const RECT& client) {
  HostValues& host = state_.host;
  RenderCycleState& cycle = state_.cycle;
  // A render starts: no redraw pending, one running.
  cycle.redrawRequested = 0;
  cycle.renderRunning = 1;

  // New appointment data: the skin's "outlook" actions, on this thread.
  if (cycle.outlookActionPending == 1) {
    cycle.outlookActionPending = 0;
    PerformTapActions(state_, Processes(), kOutlookDonePoint.x, kOutlookDonePoint.y);
  }

  // The picture the window shows meanwhile.
  if (!snapshot_) MakeSnapshot(client);

  // The render thread, suspended until it has its priority. Its mode is taken here and
  // renderMode goes back to rest at once, so that a request made after this point (even
  // before the thread has started) is carried by queuedRender and never changes this render.
  // The thread of the last render takes this one when there is one: a new system thread for
  // every render would cost more than many a region update.
  SyncDeviceClock();
  const int mode = cycle.renderMode.exchange(0) == 0 ? 0 : 1;
  PrepareWorkBuffer(client);
  std::function<std::uint32_t()> body = [this, mode] { return RenderThread(mode); };
  if (!renderThread_ || !renderThread_->Restart(body)) {
    auto thread = SuspendedThread::Create(std::move(body), "bl-render");
    if (!thread) {
      // No thread to be had: the request stays for the next paint.
      DeleteSnapshot();
      cycle.renderMode = static_cast<std::uint8_t>(mode);
      cycle.renderRunning = 0;
      cycle.redrawRequested = 1;
      return;
    }
    renderThread_ = std::move(*thread);
  }
  renderThread_->SetPriority(host.renderPriority);
  ++rendersStarted_;
  renderThread_->Resume();
}

namespace {

// What a kept bitmap must hold when it is handed out again: black, as a new one is, or
// anything, when the caller covers every pixel at once.
enum class KeptContent { Black, Overwritten };

// The kept bitmap when it has this size, else a new one in its place. What keeping saves is
// the allocation (and the page faults of fresh memory); a bitmap the caller asks black is
// cleared.
HBITMAP KeptBitmap(HBITMAP& kept, const DeviceContext& like, int width, int height, KeptContent content) {
  if (kept && kept->Width() == std::max(width, 0) && kept->Height() == std::max(height, 0)) {
    if (content == KeptContent::Black) {
      const std::span<std::uint8_t> bits = kept->Bits();
      std::fill(bits.begin(), bits.end(), std::uint8_t{0});
    }
    return kept;
  }
  kept = CreateCompatibleBitmap(like, width, height);
  return kept;
}

}  // namespace

// A copy of the window's extent of the back buffer, with the held tap's feedback over it.
void ItemWindow::MakeSnapshot(const RECT& client) {
  if (!backBuffer_) return;
  snapshot_ = CreateCompatibleDC(backBuffer_.get());
  // When the window shows exactly the back buffer, with no feedback over it, its surface is
  // that copy already and is kept instead of made again: nothing draws on it while the
  // render runs (taps wait for the render's end, paints copy from the snapshot), and a new
  // size gives the window a new surface and leaves this one as it was.
  if (shownVersion_ == pictureVersion_ && state_.cycle.pressedPointX < 0) {
    HBITMAP surface = windows_.GetWindowSurface(window_);
    if (surface && surface->Width() == client.right && surface->Height() == client.bottom) {
      snapshotOriginal_ = SelectObject(*snapshot_, std::move(surface));
      return;
    }
  }
  // The copy covers the whole snapshot unless the window reaches past the back buffer.
  const Bitmap& back = backBuffer_->Surface();
  const KeptContent content = client.right <= back.Width() && client.bottom <= back.Height()
                                  ? KeptContent::Overwritten
                                  : KeptContent::Black;
  snapshotOriginal_ =
      SelectObject(*snapshot_, KeptBitmap(snapshotBitmap_, *backBuffer_, client.right, client.bottom, content));
  BitBlt(*snapshot_, 0, 0, client.right, client.bottom, *backBuffer_, 0, 0, SRCCOPY);
  const RenderCycleState& cycle = state_.cycle;
  if (cycle.pressedPointX >= 0) HitTest(state_, snapshot_.get(), cycle.pressedPointX, cycle.pressedPointY);
}

void ItemWindow::DeleteSnapshot() {
  if (!snapshot_) return;
  SelectObject(*snapshot_, snapshotOriginal_);
  snapshot_.reset();
  snapshotOriginal_.reset();
}

// The work buffer, holding the home screen's background for the engine to restore regions
// from: the client area's width by the maximum height. It is filled here, on the window
// thread, before the render thread runs: the home screen's window lives on this thread, and
// asking it from the render thread would cost two thread switches a render.
//
// Only the home screen's answers ever draw on it (the engine reads it and nothing more), so a
// kept buffer already holds black wherever the background does not reach and the last
// background everywhere else, which the new answer paints over: only rows below the
// background's rectangle are made black again, and only those that are not (looking leaves
// the bitmap's write count alone, so that a home screen that sees nothing drawn on it since
// its last answer may leave that answer as it is).
void ItemWindow::PrepareWorkBuffer(const RECT& client) {
  const std::unique_ptr<DeviceContext> work = CreateCompatibleDC(backBuffer_.get());
  const HBITMAP bitmap =
      KeptBitmap(workBitmap_, *backBuffer_, client.right, state_.host.maxHeight, KeptContent::Overwritten);
  if (bitmap) {
    const auto rowBytes = static_cast<std::size_t>(bitmap->RowBytes());
    const Bitmap& kept = *bitmap;
    for (int y = std::max(state_.cycle.workAreaHeight.load(), 0); y < kept.Height(); ++y) {
      const std::uint8_t* const row = kept.Row(y);
      if (std::all_of(row, row + rowBytes, [](std::uint8_t byte) { return byte == 0; })) continue;
      std::fill_n(bitmap->Row(y), rowBytes, std::uint8_t{0});
    }
  }
  const HBITMAP workOriginal = SelectObject(*work, bitmap);
  TODAYDRAWWATERMARKINFO info;
  info.hdc = work.get();
  info.rc = client;
  info.rc.bottom = state_.cycle.workAreaHeight;
  info.hwnd = window_;
  windows_.SendMessage(parent_, TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&info));
  SelectObject(*work, workOriginal);
}

std::uint32_t ItemWindow::RenderThread(int mode) {
  RenderCycleState& cycle = state_.cycle;

  // The settings as they stand now serve the whole render; another program's change shows
  // at the next one.
  const ConfigReadHold settings(state_.config);
  // device.ini likewise: the battery sample and the memory figures look at it once.
  const DeviceIniHold deviceIni(state_.device.ini);

  // Every render shows fresh uptime and battery values.
  SampleUptimeAndPowerStatus(state_.device, state_.config, state_.clock);

  // The work buffer the window thread filled for this render.
  std::unique_ptr<DeviceContext> work = CreateCompatibleDC(backBuffer_.get());
  const HBITMAP workOriginal = SelectObject(*work, workBitmap_);

  // The mode the paint handler took for this render.
  DrawTrace* const trace = env_.trace;
  // The engine opens the render's trace with its {"op":"render"} record.
  if (trace != nullptr) SetDrawTrace(*backBuffer_, trace);
  RenderOrUpdate(state_, backBuffer_.get(), work.get(), 0, mode);
  if (trace != nullptr) SetDrawTrace(*backBuffer_, nullptr);

  // The working surface goes back to its own bitmap and is dropped.
  SelectObject(*work, workOriginal);
  work.reset();

  // The tap that caused this render is over.
  cycle.pressedPointX = -1;

  // Tell the window that the render is done.
  windows_.PostMessage(window_, WM_ITEM_RENDER_DONE, 0, 0);
  return 0;
}

LRESULT ItemWindow::OnRenderDone() {
  RenderCycleState& cycle = state_.cycle;
  // The snapshot goes. The thread has nothing left to do but return from its body; it is
  // kept for the next render.
  DeleteSnapshot();
  cycle.renderRunning = 0;
  ++rendersFinished_;
  ++pictureVersion_;

  // Power-on messages that came during the render are performed now.
  for (; deferredPowerOns_ > 0; --deferredPowerOns_) PerformPowerOn();

  // A request that came meanwhile starts the next render, in the mode it asked for.
  const std::int32_t queued = cycle.queuedRender.exchange(0);
  if (queued != 0) {
    RequestRender(queued > 0 ? RenderRequest::RegionUpdate : RenderRequest::Full);
  }

  // The paint that follows shows the new picture.
  windows_.InvalidateRect(window_, nullptr, false);
  return 0;
}

}  // namespace bl
