// The item window under a fake home screen: entry, creation and destruction, the height
// protocol, the companion program's registrations, the shared block and the external
// messages, the timer, and the exported entry of libbrightleaf.so.
#include "host/item_window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/ipc.h"
#include "platform/run_at_event.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using ItemWindowTest = HostTest;

// ---- Entry and creation --------------------------------------------------------------------

TEST_F(ItemWindowTest, DisabledItemCreatesNoWindowAndRegistersNothing) {
  UseFixture("cycle.skn");
  MakeHomeScreen();
  record_.fEnabled = 0;
  EXPECT_FALSE(driver_->Start(record_, home_));
  EXPECT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(state_->itemWindowObjects, nullptr);
  EXPECT_THAT(RegisteredEvents(*registry_, CompanionPath()), IsEmpty());
  EXPECT_FALSE(fs::exists(root_ / "runtime" / kSharedBlockName));
  EXPECT_EQ(watermarks_, 0);
}

TEST_F(ItemWindowTest, OneItemWindowAtATime) {
  UseFixture("cycle.skn");
  StartItem();
  TODAYLISTITEM second;
  second.hinstDLL = &environment_;
  EXPECT_EQ(InitializeCustomItem(*state_, &second, home_), kNoWindow);
}

TEST_F(ItemWindowTest, CreationReadsTheWorkAreaAndTheSkinsHeights) {
  UseFixture("cycle.skn");
  StartItem();
  const HostValues& host = state_->host;
  const RenderCycleState& cycle = state_->cycle;
  EXPECT_EQ(host.workAreaWidth, kScreenWidth);
  EXPECT_EQ(cycle.workAreaHeight, kScreenHeight - kTitleBarHeight);
  EXPECT_EQ(host.maxHeight, 200);
  EXPECT_EQ(host.renderPriority, THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(cycle.pressedPointX, -1);
  RECT client;
  ASSERT_TRUE(windows_->GetClientRect(Item(), client));
  EXPECT_EQ(client.right, kScreenWidth);
  EXPECT_EQ(client.bottom, 120);
}

TEST_F(ItemWindowTest, WithoutAMaximumHeightTheBackBufferIsTheWorkAreasHeight) {
  UseFixture("no_heights.skn");
  StartItem();
  EXPECT_EQ(state_->host.maxHeight, kScreenHeight - kTitleBarHeight);
  // No height declared: the first answer is 0, and a window without area is never painted.
  EXPECT_THAT(heights_, ElementsAre(0));
  EXPECT_EQ(driver_->RendersFinished(), 0);
}

TEST_F(ItemWindowTest, HighPriorityIsKeptForTheLifeOfTheLibrary) {
  UseFixture("cycle.skn");
  SetConfig(L"", L"ThreadPriority", L"High");
  StartItem();
  EXPECT_EQ(state_->host.renderPriority, THREAD_PRIORITY_NORMAL);
  driver_->Stop();

  SetConfig(L"", L"ThreadPriority", L"Low");
  ASSERT_TRUE(driver_->Start(record_, home_));
  EXPECT_EQ(state_->host.renderPriority, THREAD_PRIORITY_NORMAL);
}

// ---- Height --------------------------------------------------------------------------------

TEST_F(ItemWindowTest, HeightProtocol) {
  UseFixture("cycle.skn");
  MakeHomeScreen();
  ASSERT_TRUE(driver_->Start(record_, home_));
  TODAYLISTITEM query;
  const auto ask = [&] {
    query.cyp = 7;
    return windows_->SendMessage(Item(), WM_TODAYCUSTOM_QUERYREFRESHCACHE, 0,
                                 reinterpret_cast<LPARAM>(&query));
  };
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(query.cyp, 120u);
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(query.cyp, 7u);

  windows_->SendMessage(Item(), WM_ITEM_SET_HEIGHT, 150, 0);
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(query.cyp, 150u);
  EXPECT_EQ(ask(), 0);

  // A skin that leaves a negative offset has no height at all.
  windows_->SendMessage(Item(), WM_ITEM_SET_HEIGHT, static_cast<WPARAM>(-5), 0);
  EXPECT_EQ(state_->host.itemHeight, -5);
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(query.cyp, 0u);
}

TEST_F(ItemWindowTest, TheFirstFullRenderReportsTheSkinsFinalOffset) {
  UseFixture("grow.skn");
  StartItem();
  EXPECT_THAT(heights_, ElementsAre(120, 150));
  EXPECT_EQ(state_->host.itemHeight, 150);
  EXPECT_EQ(driver_->RendersFinished(), 1);
  const HBITMAP picture = driver_->Picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width(), kScreenWidth);
  EXPECT_EQ(picture->Height(), 150);
}

// ---- Companion program ---------------------------------------------------------------------

TEST_F(ItemWindowTest, CompanionRegistrations) {
  struct Case {
    const wchar_t* refreshOnActiveSync;  // null: not set
    std::vector<int> events;
  };
  const Case cases[] = {
      {L"True", {NOTIFICATION_EVENT_SYNC_END, NOTIFICATION_EVENT_WAKEUP}},
      {L"true", {NOTIFICATION_EVENT_WAKEUP}},
      {L"True,", {NOTIFICATION_EVENT_WAKEUP}},
      {nullptr, {NOTIFICATION_EVENT_WAKEUP}},
  };
  UseFixture("cycle.skn");
  MakeHomeScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refreshOnActiveSync ? WideToUtf8(c.refreshOnActiveSync) : "unset");
    if (c.refreshOnActiveSync != nullptr) {
      SetConfig(L"options", L"RefreshOnActiveSync", c.refreshOnActiveSync);
    } else {
      auto key = registry_->CreateKey(Hive::CurrentUser, std::wstring(kRootKey) + L"\\options");
      ASSERT_TRUE(key);
      registry_->DeleteValue(*key, L"RefreshOnActiveSync");
    }
    // A registration left from before is removed at creation.
    CeRunAppAtEvent(*registry_, CompanionPath(), NOTIFICATION_EVENT_SYNC_END);
    ASSERT_TRUE(driver_->Start(record_, home_));
    EXPECT_EQ(RegisteredEvents(*registry_, CompanionPath()), c.events);
    driver_->Stop();
    EXPECT_THAT(RegisteredEvents(*registry_, CompanionPath()), IsEmpty());
  }
}

// A session no other program can reach (a one-shot render) registers nothing at its start
// and removes nothing at its end: a running session's registrations stay.
TEST_F(ItemWindowTest, AnUnreachableSessionLeavesTheCompanionRegistrationsAlone) {
  UseFixture("cycle.skn");
  MakeHomeScreen();
  environment_.publishWindow = false;
  const std::vector<int> running{NOTIFICATION_EVENT_SYNC_END, NOTIFICATION_EVENT_WAKEUP};
  ASSERT_EQ(CeRunAppAtEvent(*registry_, CompanionPath(), NOTIFICATION_EVENT_SYNC_END), 1);
  ASSERT_EQ(CeRunAppAtEvent(*registry_, CompanionPath(), NOTIFICATION_EVENT_WAKEUP), 1);
  ASSERT_TRUE(driver_->Start(record_, home_));
  EXPECT_EQ(RegisteredEvents(*registry_, CompanionPath()), running);
  driver_->Stop();
  EXPECT_EQ(RegisteredEvents(*registry_, CompanionPath()), running);
}

// ---- Shared block and external messages ----------------------------------------------------

TEST_F(ItemWindowTest, TheWindowIsPublishedPrivatelyAndWithdrawnAtDestruction) {
  UseFixture("cycle.skn");
  StartItem();
  const fs::path runtime = root_ / "runtime";
  auto block = ReadSharedBlock(runtime);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->window, Item());
  EXPECT_EQ(FileMode(runtime / kSharedBlockName), 0600u);
  EXPECT_EQ(FileMode(runtime / block->socketName), 0600u);

  driver_->Stop();
  EXPECT_FALSE(fs::exists(runtime / kSharedBlockName));
  EXPECT_FALSE(PostExternalMessage(runtime, WM_ITEM_REFRESH_ON));
}

TEST_F(ItemWindowTest, RefreshOnAndOffFromAnotherProcessReachTheRender) {
  UseFixture("cycle.skn");
  StartItem();
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ::testing::Contains("idle"));

  const fs::path runtime = root_ / "runtime";
  ASSERT_TRUE(PostExternalMessage(runtime, WM_ITEM_REFRESH_ON));
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(state_->host.refreshing, 1);
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ::testing::Contains("refreshing"));

  ASSERT_TRUE(PostExternalMessage(runtime, WM_ITEM_REFRESH_OFF));
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(state_->host.refreshing, 0);
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ::testing::Contains("idle"));
  // Neither message chose a mode: both renders were full.
  EXPECT_THAT(Modes(), ElementsAre(0, 0, 0));
}

// The home screen's word that the skin's files changed brings a full render of the changed
// skin, after a region update and while a region update waits alike; the variables stay.
TEST_F(ItemWindowTest, StaleFilesBringAFullRender) {
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Message(WM_ITEM_POWER_ON));
  EXPECT_EQ(Var(5), 1);
  WriteSkin("height,50\ntext,5,5,\"changed\",l\noffset,0,50\n");
  windows_->PostMessage(Item(), WM_TODAYCUSTOM_CLEARCACHE, 0, 0);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ElementsAre("changed"));
  // A region update asked for in the same moment becomes a full render.
  windows_->PostMessage(Item(), WM_ITEM_OUTLOOK_DONE, 0, 0);
  windows_->PostMessage(Item(), WM_TODAYCUSTOM_CLEARCACHE, 0, 0);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_THAT(Modes(), ElementsAre(0, 1, 0, 0));
  EXPECT_EQ(Var(5), 1);
}

TEST_F(ItemWindowTest, PowerOnWithoutAButtonChangesNothing) {
  UseFixture("cycle.skn");
  StartItem();
  const std::string before = driver_->StateJson();
  ASSERT_TRUE(driver_->Message(WM_ITEM_POWER_ON));
  EXPECT_EQ(driver_->RendersFinished(), 1);
  EXPECT_EQ(driver_->StateJson(), before);
}

TEST_F(ItemWindowTest, PowerOnPerformsTheButtonAtMinusTenOncePerMessage) {
  UseFixture("taps.skn");
  StartItem();
  ASSERT_TRUE(driver_->Message(WM_ITEM_POWER_ON));
  EXPECT_EQ(Var(5), 1);
  ASSERT_TRUE(driver_->Message(WM_ITEM_POWER_ON));
  EXPECT_EQ(Var(5), 2);
  // Each asks for a region update (the button is region 18's, code 19).
  EXPECT_THAT(Modes(), ElementsAre(0, 1, 1));
  EXPECT_EQ(state_->host.refreshing, 0);
}

TEST_F(ItemWindowTest, OutlookDoneRunsTheOutlookActionsBeforeARegionUpdate) {
  UseFixture("taps.skn");
  StartItem();
  // A query thread still running: the last one to end brings the data.
  state_->outlook.queryThreadCount = 1;
  windows_->PostMessage(Item(), WM_ITEM_OUTLOOK_DONE, 0, 0);
  windows_->PumpUntilIdle();  // the driver itself waits while a query runs
  EXPECT_EQ(Var(6), 0);
  EXPECT_EQ(driver_->RendersFinished(), 1);

  state_->outlook.queryThreadCount = 0;
  windows_->PostMessage(Item(), WM_ITEM_OUTLOOK_DONE, 0, 0);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_EQ(Var(6), 1);
  EXPECT_THAT(Modes(), ElementsAre(0, 1));
  EXPECT_EQ(state_->cycle.outlookActionPending, 0);
  EXPECT_EQ(state_->host.outlookDataReady, 0);  // cleared by the render
}

// ---- Timer ---------------------------------------------------------------------------------

TEST_F(ItemWindowTest, TickRegionCountsDownOnceAndKeepsPendingRegionsDue) {
  RegionRecord& region = state_->skin.regions[4];
  region.rect = RECT{1, 2, 3, 4};
  region.refreshSeconds = 12;
  region.refreshCountdown = 12;
  RECT rect;
  EXPECT_EQ(TickRegion(*state_, 4, 5, rect), 0);
  EXPECT_EQ(region.refreshCountdown, 7);
  EXPECT_EQ(TickRegion(*state_, 4, 7, rect), 1);
  EXPECT_EQ(rect.right, 3);
  EXPECT_EQ(region.refreshSeconds, -1);
  EXPECT_EQ(region.refreshCountdown, -1);
  EXPECT_EQ(region.pending, 1);
  // Pending: due at every tick until drawn, without counting.
  EXPECT_EQ(TickRegion(*state_, 4, 5, rect), 1);
  region.pending = 0;
  EXPECT_EQ(TickRegion(*state_, 4, 5, rect), 0);
  EXPECT_EQ(TickRegion(*state_, 20, 5, rect), 0);
}

TEST_F(ItemWindowTest, SixtySecondsBehindThenOneTickTakesSixtyFiveOffEveryCountdown) {
  UseFixture("cycle.skn");
  StartItem();
  ASSERT_EQ(Region(1).refreshCountdown, 100);
  ASSERT_EQ(Region(2).refreshCountdown, 62);

  ASSERT_TRUE(driver_->Background(std::chrono::seconds(60)));
  EXPECT_EQ(state_->cycle.hiddenSeconds, 60);
  EXPECT_EQ(Region(1).refreshCountdown, 100);
  EXPECT_EQ(driver_->RendersFinished(), 1);

  ASSERT_TRUE(driver_->Wait(std::chrono::seconds(5)));
  EXPECT_EQ(state_->cycle.hiddenSeconds, 0);
  EXPECT_EQ(Region(1).refreshCountdown, 35);
  // Region 2 came due and was redrawn in one region update, with region 3 (due, without a
  // rectangle) beside it; drawing them armed them again.
  EXPECT_THAT(Modes(), ElementsAre(0, 1));
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ElementsAre("two", "three"));
  EXPECT_EQ(Region(2).refreshCountdown, 62);
  EXPECT_EQ(Region(3).refreshCountdown, 5);
}

TEST_F(ItemWindowTest, ADueRegionWithoutARectangleWaitsForTheNextRender) {
  UseFixture("cycle.skn");
  StartItem();
  ASSERT_TRUE(driver_->Wait(std::chrono::seconds(5)));
  EXPECT_EQ(Region(3).pending, 1);
  EXPECT_EQ(driver_->RendersFinished(), 1);

  // A tap on region 1's button asks for a region update for its own reasons.
  ASSERT_TRUE(driver_->Tap(10, 10));
  EXPECT_THAT(Modes(), ElementsAre(0, 1));
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ElementsAre("one", "three"));

  // After a region update nothing is waiting: a request without a mode is a full render.
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_ON));
  EXPECT_THAT(Modes(), ElementsAre(0, 1, 0));
}

TEST_F(ItemWindowTest, ATickDuringARenderCountsItsSecondsAtTheNextTick) {
  UseFixture("cycle.skn");
  StartItem();
  // Five seconds pass while the render of a refresh message runs.
  int requests = 0;
  onWatermark_ = [&] {
    if (requests++ > 0) return;
    deviceClock_.Advance(5000);
    windows_->AdvanceClock(std::chrono::seconds(5));
  };
  ASSERT_TRUE(driver_->Message(WM_ITEM_REFRESH_ON));
  EXPECT_EQ(state_->cycle.hiddenSeconds, 5);
  ASSERT_EQ(Region(1).refreshCountdown, 100);  // armed again by that full render

  ASSERT_TRUE(driver_->Wait(std::chrono::seconds(5)));
  EXPECT_EQ(Region(1).refreshCountdown, 90);
  EXPECT_EQ(state_->cycle.hiddenSeconds, 0);
}

TEST_F(ItemWindowTest, ACancelledTapKeepsARenderThatATickRequested) {
  UseFixture("cycle.skn");
  StartItem();
  ASSERT_TRUE(driver_->Background(std::chrono::seconds(60)));
  ASSERT_TRUE(driver_->Down(10, 10));
  // The tick that makes region 2 due and a release off every button, before any paint.
  deviceClock_.Advance(5000);
  windows_->AdvanceClock(std::chrono::seconds(5));
  windows_->PostPointer(Item(), WM_LBUTTONUP, 10, 100);
  ASSERT_TRUE(driver_->RunUntilIdle());
  EXPECT_THAT(Modes(), ElementsAre(0, 1));
  EXPECT_THAT(DrawnTexts(driver_->LastRenderTrace()), ElementsAre("two", "three"));
  EXPECT_EQ(Region(1).state, 0);  // the tap itself did nothing
}

// ---- Exported entry ------------------------------------------------------------------------

TEST_F(ItemWindowTest, TheLibraryExportsOnlyItsEntry) {
  const std::string path = std::string(BRIGHTLEAF_BINARY_DIR) + "/libbrightleaf.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Entry = HWND (*)(TODAYLISTITEM*, HWND);
  auto entry = reinterpret_cast<Entry>(dlsym(library, "InitializeCustomItem"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(dlsym(library, "_ZN2bl7HitTestERNS_11EngineStateEPNS_13DeviceContextEii"), nullptr);

  UseFixture("cycle.skn");
  MakeHomeScreen();
  record_.hinstDLL = &environment_;
  record_.fEnabled = 0;
  EXPECT_EQ(entry(&record_, home_), kNoWindow);

  // Enabled: the library's own state makes the window; destroying it releases everything.
  record_.fEnabled = 1;
  const HWND item = entry(&record_, home_);
  ASSERT_NE(item, kNoWindow);
  EXPECT_EQ(windows_->GetParent(item), home_);
  EXPECT_THAT(RegisteredEvents(*registry_, CompanionPath()), ElementsAre(NOTIFICATION_EVENT_WAKEUP));
  EXPECT_TRUE(windows_->DestroyWindow(item));
  EXPECT_THAT(RegisteredEvents(*registry_, CompanionPath()), IsEmpty());
  dlclose(library);
}

}  // namespace
}  // namespace bl::testing
