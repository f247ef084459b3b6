// The rendering cycle and the tap protocol under a fake home screen: the first paint, render
// requests and their coalescing, a request during a render, the snapshot, the pressed
// feedback, taps and their actions, and destruction while a render runs.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/taps.h"
#include "host_fixture.h"
#include "platform/message_box.h"

namespace bl::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using RenderCycleTest = HostTest;

TEST_F(RenderCycleTest, TheFirstPaintDrawsTheBackgroundAndStartsAFullRender) {
  UseFixture("cycle.skn");
  StartItem();
  // The paint's background into the back buffer, then the render thread's work buffer.
  EXPECT_EQ(watermarks_, 2);
  EXPECT_THAT(Modes(), ElementsAre(0));
  EXPECT_THAT(DrawnTexts(trace_.Text()), ElementsAre("one", "two", "three", "idle"));
  // The window shows the finished picture: the wallpaper where nothing was drawn.
  EXPECT_EQ(WindowPixel(200, 60), kWallpaperColor);
  const HBITMAP picture = driver_->Picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Height(), 120);
  EXPECT_EQ(picture->Pixel(200, 60), kWallpaperColor);
  EXPECT_EQ(state_->cycle.renderRunning, 0);
  EXPECT_EQ(state_->cycle.redrawRequested, 0);
}

TEST_F(RenderCycleTest, APaintWithoutARequestStartsNothing) {
  UseFixture("cycle.skn");
  StartItem();
  windows_->InvalidateRect(Item(), nullptr, true);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(driver_->RendersFinished(), 1);
  EXPECT_EQ(watermarks_, 2);
}

// A paint that would copy the picture the window already shows leaves the window's surface
// alone (so nothing downstream composes or compares it again), a render's paint shows the new
// picture, and a window that was resized is painted in full again.
TEST_F(RenderCycleTest, APaintOfThePictureShownLeavesTheWindowAlone) {
  UseFixture("cycle.skn");
  StartItem();
  const std::uint64_t before = windows_->SurfaceChanges();
  windows_->InvalidateRect(Item(), nullptr, false);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_FALSE(windows_->IsInvalid(Item()));
  EXPECT_EQ(windows_->SurfaceChanges(), before);

  // The paint that starts this render has nothing to copy; the one after it shows the text.
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_ON));
  EXPECT_EQ(driver_->RendersFinished(), 2);
  EXPECT_GT(windows_->SurfaceChanges(), before);
  const HBITMAP picture = driver_->Picture();
  ASSERT_TRUE(picture);
  const HBITMAP window = windows_->GetWindowSurface(Item());
  ASSERT_TRUE(window);
  for (int y = 0; y < picture->Height(); ++y) {
    ASSERT_TRUE(std::equal(picture->Row(y), picture->Row(y) + picture->RowBytes(), window->Row(y))) << "row " << y;
  }

  // A larger window's new rows are painted from the back buffer, not left black.
  ASSERT_TRUE(windows_->MoveWindow(Item(), 0, kTitleBarHeight, kScreenWidth, 160, false));
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(WindowPixel(200, 150), kWallpaperColor);
}

TEST_F(RenderCycleTest, ThreeRequestsBeforeAPaintMakeOneRender) {
  UseFixture("cycle.skn");
  StartItem();
  windows_->PostMessage(Item(), WM_ITEM_REFRESH_ON, 0, 0);
  windows_->PostMessage(Item(), WM_ITEM_REFRESH_OFF, 0, 0);
  windows_->PostMessage(Item(), WM_ITEM_REFRESH_ON, 0, 0);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(driver_->RendersFinished(), 2);
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), Contains("refreshing"));
}

TEST_F(RenderCycleTest, ARequestDuringARenderMakesExactlyOneMore) {
  UseFixture("cycle.skn");
  StartItem();
  // The render thread's background request arrives while its render runs; the refresh-off
  // posted then is carried by one queued render.
  int requests = 0;
  onWatermark_ = [&] {
    if (requests++ > 0) return;
    windows_->PostMessage(Item(), WM_ITEM_REFRESH_OFF, 0, 0);
  };
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_ON));
  EXPECT_EQ(driver_->RendersFinished(), 3);
  EXPECT_THAT(Modes(), ElementsAre(0, 0, 0));
  EXPECT_EQ(state_->cycle.queuedRender, 0);
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), Contains("idle"));
}

TEST_F(RenderCycleTest, AQueuedFullRenderStaysFull) {
  UseFixture("taps.skn");
  StartItem();
  // During a region update, a full request (refresh-on sets no mode) and then a power-on
  // (a region update of its own, performed once the render is over).
  int requests = 0;
  onWatermark_ = [&] {
    if (requests++ > 0) return;
    windows_->PostMessage(Item(), WM_ITEM_REFRESH_ON, 0, 0);
    windows_->PostMessage(Item(), WM_ITEM_POWER_ON, 0, 0);
  };
  ASSERT_TRUE(driver_->Message(WM_ITEM_POWER_ON));
  EXPECT_EQ(Var(5), 2);
  EXPECT_THAT(Modes(), ElementsAre(0, 1, 0));
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), Contains("refreshing"));
}

TEST_F(RenderCycleTest, ARegionRequestDoesNotShrinkAWaitingFullRender) {
  UseFixture("taps.skn");
  StartItem();
  // Both before the paint: a request for a full render, then one for a region update.
  windows_->PostMessage(Item(), WM_ITEM_REFRESH_ON, 0, 0);
  windows_->PostMessage(Item(), WM_ITEM_POWER_ON, 0, 0);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(Var(5), 1);
  EXPECT_THAT(Modes(), ElementsAre(0, 0));
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), Contains("refreshing"));
}

// A message box that, shown by the render thread, lets the window thread look at the window
// while the render is held half-way.
class ProbingMessageBox final : public MessageBoxLayer {
 public:
  ProbingMessageBox(WindowSystem& windows, HWND home, UINT probe)
      : windows_(windows), home_(home), probe_(probe) {}
  int MessageBox(std::wstring_view, std::wstring_view, unsigned, DrawTrace*) override {
    windows_.PostMessage(home_, probe_, 0, 0);
    looked_.get_future().wait();
    return IDOK;
  }
  void Looked() { looked_.set_value(); }

 private:
  WindowSystem& windows_;
  HWND home_;
  UINT probe_;
  std::promise<void> looked_;
};

TEST_F(RenderCycleTest, DuringARenderTheWindowShowsThePictureFromBeforeIt) {
  UseFixture("snapshot.skn");
  fs::copy_file(fs::path(BRIGHTLEAF_TEST_DATA) / "images" / "truncated.png",
                root_ / "device" / "skins" / "bad.png");
  constexpr UINT kProbe = WM_USER + 1;
  MakeHomeScreen();
  ProbingMessageBox box(*windows_, home_, kProbe);
  environment_.messageBox = &box;
  StartItem();
  ASSERT_EQ(WindowPixel(10, 10), kWallpaperColor);

  // The probe repaints the item while its render is held by the error box.
  COLORREF during = CLR_INVALID;
  onHomeMessage_ = [&](UINT message) {
    if (message != kProbe) return;
    windows_->InvalidateRect(Item(), nullptr, false);
    windows_->SendMessage(Item(), WM_PAINT, 0, 0);
    during = WindowPixel(10, 10);
    box.Looked();
  };
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_ON));
  EXPECT_EQ(during, kWallpaperColor);
  EXPECT_EQ(WindowPixel(10, 10), RGB(255, 0, 0));
}

// ---- Taps ----------------------------------------------------------------------------------

TEST_F(RenderCycleTest, OverlappingButtonsGiveNineAndActInRegionOrder) {
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Down(60, 30));
  EXPECT_EQ(state_->cycle.pressedCode, 9);
  ASSERT_TRUE(driver_->Up(60, 30));
  EXPECT_EQ(Var(1), 6);
  EXPECT_THAT(Modes(), ElementsAre(0, 1));
  EXPECT_EQ(state_->cycle.pressedPointX, -1);
}

TEST_F(RenderCycleTest, ARefreshButtonStartsTheCompanionAndTheRenderShowsRefresh) {
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Down(10, 110));
  EXPECT_EQ(state_->cycle.pressedCode, 10000);
  ASSERT_TRUE(driver_->Up(10, 110));
  EXPECT_EQ(state_->host.refreshing, 1);
  const std::vector<SpawnRequest> requests = spawner_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, root_ / "install" / "Brightleaf");
  EXPECT_THAT(requests[0].arguments,
              ElementsAre((root_ / "install" / "Brightleaf").string(), "UpdateBuffers"));
  // A region update: only region 0 is drawn, the "refresh" text outside it is not.
  EXPECT_THAT(Modes(), ElementsAre(0, 1));

  // The companion program tells the item when it is done.
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_OFF));
  EXPECT_EQ(state_->host.refreshing, 0);
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), Contains("idle"));
}

TEST_F(RenderCycleTest, AHighlightButtonIsFramedWhileHeldAndOpensItsFile) {
  UseFixture("taps.skn");
  StartItem();
  // The frame is drawn in the window context's text colour (black) just inside the button.
  ASSERT_EQ(WindowPixel(100, 110), kWallpaperColor);
  ASSERT_TRUE(driver_->Down(120, 110));
  EXPECT_EQ(WindowPixel(100, 110), RGB(0, 0, 0));
  EXPECT_EQ(WindowPixel(159, 110), RGB(0, 0, 0));
  EXPECT_EQ(WindowPixel(130, 110), kWallpaperColor);

  // Every paint while the tap is held draws it again.
  windows_->InvalidateRect(Item(), nullptr, false);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(WindowPixel(100, 110), RGB(0, 0, 0));

  // The render the tap causes ends the feedback.
  ASSERT_TRUE(driver_->Up(120, 110));
  EXPECT_EQ(state_->cycle.pressedPointX, -1);
  EXPECT_EQ(WindowPixel(100, 110), kWallpaperColor);
  const std::vector<SpawnRequest> requests = spawner_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].arguments,
              ElementsAre("xdg-open", (root_ / "device" / "notes.txt").string()));
}

TEST_F(RenderCycleTest, AShortcutParameterOpensTheFirstTokenOfItsValue) {
  SetConfig(L"shortcut", L"notes", L"\\My Documents\\todo.txt,Todo");
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Tap(120, 160));
  const std::vector<SpawnRequest> requests = spawner_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].arguments,
              ElementsAre("xdg-open", (root_ / "device" / "My Documents" / "todo.txt").string()));
}

TEST_F(RenderCycleTest, ATapReleasedElsewhereIsCancelled) {
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Down(120, 110));
  ASSERT_TRUE(driver_->Up(20, 190));
  EXPECT_EQ(driver_->RendersFinished(), 1);
  EXPECT_EQ(state_->cycle.pressedPointX, -1);
  EXPECT_TRUE(spawner_.Requests().empty());
  EXPECT_EQ(WindowPixel(100, 110), kWallpaperColor);

  // A tap that starts outside every button does nothing either.
  ASSERT_TRUE(driver_->Tap(20, 190));
  EXPECT_EQ(driver_->RendersFinished(), 1);
}

TEST_F(RenderCycleTest, TapsDuringARenderAreIgnored) {
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Tap(120, 110));
  ASSERT_EQ(spawner_.Requests().size(), 1u);
  // A press during the render, its release after it: neither half counts, though the last
  // tap was made on the same button.
  int requests = 0;
  onWatermark_ = [&] {
    if (requests++ == 0) windows_->PostPointer(Item(), WM_LBUTTONDOWN, 120, 110);
  };
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_ON));
  ASSERT_TRUE(driver_->Up(120, 110));
  EXPECT_EQ(spawner_.Requests().size(), 1u);
  EXPECT_EQ(driver_->RendersFinished(), 3);
}

TEST_F(RenderCycleTest, DestroyingTheWindowDuringARenderWaitsForIt) {
  UseFixture("cycle.skn");
  StartItem();
  constexpr UINT kDestroy = WM_USER + 2;
  int requests = 0;
  onWatermark_ = [&] {
    if (requests++ == 0) windows_->PostMessage(home_, kDestroy, 0, 0);
  };
  onHomeMessage_ = [&](UINT message) {
    if (message == kDestroy) driver_->Stop();
  };
  windows_->PostMessage(Item(), WM_ITEM_REFRESH_ON, 0, 0);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_FALSE(windows_->IsWindow(record_.hwndCustom));
  EXPECT_EQ(state_->itemWindowObjects, nullptr);
  EXPECT_EQ(state_->cycle.renderRunning, 0);
  EXPECT_EQ(state_->host.itemWindow.load(), nullptr);
}

}  // namespace
}  // namespace bl::testing
