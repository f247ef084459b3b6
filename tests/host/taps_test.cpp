// The hit test and the tap actions on a bare engine state: buttons are put into the region
// table directly, as a finished render leaves them.
#include "host/taps.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/pim.h"
#include "skin/engine_state.h"

#include "../common/temp_device.h"

namespace bl::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Checks which buttons a point hits and what a tap then does, with no window or render involved.
// Each test puts buttons into the region table, then asks HitTest for the code and pressed
// feedback, or calls Tap, which runs the actions straight on the shared engine state. The tests
// then read that state back, or the list of programs the recording spawner was asked to start.
// Buttons stay in their region until cleared, so table-driven tests empty region 0 before each
// case.
class TapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone keeps local times the same on every machine. The calendar test relies on it:
    // its event at 13:00 UTC in June is expected at 15:00 local time.
    setenv("TZ", "Europe/Berlin", 1);
    ASSERT_TRUE(device_.Made()) << device_.Error();
    fs::create_directories(root_ / "device");
    fs::create_directories(root_ / "bin");
    for (const char* tool : {"xdg-open", "paplay"}) {
      std::ofstream(root_ / "bin" / tool) << "#!/bin/sh\n";
      fs::permissions(root_ / "bin" / tool, fs::perms::owner_all);
    }
    auto store = RegistryStore::Open(root_ / "device" / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    auto key = registry_->CreateKey(Hive::LocalMachine, L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf");
    ASSERT_TRUE(key);
    // The refresh button's program is expected under this directory, as install/Brightleaf. The
    // tests create no such file, because starts go to the recording spawner.
    ASSERT_TRUE(registry_->SetValue(*key, L"InstlDir", REG_SZ,
                                    RegistryStringBytes(Utf8ToWide((root_ / "install").string()))));

    state_.files.root = root_ / "device";
    state_.config.registry = registry_.get();
    const auto when = ParseLocalTimestamp("2004-06-21T14:00:00");
    ASSERT_TRUE(when.has_value());
    // Month records with year 0 fall back to the current month, so the clock must stand still:
    // June 2004 is the month those cases expect.
    state_.clock.Fix(*when);

    processes_.spawner = &spawner_;
    // Comes after files.root is set above, because the assignment takes over the root as it is at
    // this moment.
    processes_.files = state_.files;
    processes_.searchPath = (root_ / "bin").string();
  }

  // Closes the registry store before the fixture's members are destroyed, and so before the
  // temporary device that holds its file.
  void TearDown() override {
    registry_.reset();
  }

  // A button at the head of a region's list, as DefineButton puts it.
  ButtonRecord& AddButton(int region, RECT rect, int type, std::wstring_view parameter = L"",
                          int target = -1, HBITMAP pressedBitmap = {}) {
    // Fills just the fields an action or a hit needs. Marks, fullRedraw and frameOnPress are set
    // by the caller through the returned reference, which is good only until the region's buttons
    // are cleared.
    ButtonRecord button;
    button.rect = rect;
    button.type = type;
    button.targetRegion = target;
    auto& buttons = state_.skin.regions[static_cast<std::size_t>(region)].buttons;
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and this method has to
    // return a reference.
    EXPECT_TRUE(buttons.Add(button, parameter, std::move(pressedBitmap)));
    // A new button goes to the head of the list, so front() is the one just added.
    return buttons.front();
  }

  // Performs the actions without a HitTest before it and without a render after it, so pending
  // flags and changed variables stay as the actions left them.
  void Tap(int x, int y) { PerformTapActions(state_, processes_, x, y); }

  RegionRecord& Region(int n) { return state_.skin.regions[static_cast<std::size_t>(n)]; }
  std::atomic<std::int32_t>& Var(int n) { return state_.skin.variables[static_cast<std::size_t>(n)]; }

  // The order of these members matters: root_ is initialised from device_, and processes_ holds a
  // pointer to spawner_. Destruction runs in reverse, so device_ goes last.
  TempDevice device_{"taps"};
  const fs::path root_ = device_.Root();
  std::unique_ptr<RegistryStore> registry_;
  EngineState state_;
  RecordingSpawner spawner_;
  ProcessContext processes_;
};

// The usual button. Right and bottom edges are outside it, so x runs from 0 to 49 and y from 0 to
// 19; the frequent tap at (1, 1) is inside.
constexpr RECT kBox{0, 0, 50, 20};

// ---- Hit codes -----------------------------------------------------------------------------

TEST_F(TapsTest, OverlappingButtonsAddTheirRegionsAndActInRegionOrder) {
  // Region 5 is filled before region 2 so that the order of adding cannot explain the result. From
  // 100, acting in region order gives 1 and then 6; the other way round would give 105 and then 1.
  AddButton(5, RECT{5, 5, 60, 30}, kActionAddToVariable, L"var1_5");
  AddButton(2, kBox, kActionSetVariable, L"var1=1");
  Var(1) = 100;

  // Each region hit adds its number plus one, so region 0 can still be told from a miss: region 2
  // gives 3, region 5 gives 6, together 9.
  EXPECT_EQ(HitTest(state_, nullptr, 10, 10), 3 + 6);
  Tap(10, 10);
  // Region 2 sets 1, then region 5 adds 5.
  EXPECT_EQ(Var(1), 6);

  // Only region 5's button holds (55, 25); (49, 4) is region 2's alone; edges are exclusive.
  EXPECT_EQ(HitTest(state_, nullptr, 55, 25), 6);
  EXPECT_EQ(HitTest(state_, nullptr, 49, 4), 3);
  EXPECT_EQ(HitTest(state_, nullptr, 60, 30), 0);
}

TEST_F(TapsTest, MarksTargetsAndFullRedraw) {
  // Region 4 is the button's target and region 3 is marked; a tap has to make both pending. Region
  // 5 is neither and serves as the control.
  ButtonRecord& button = AddButton(0, kBox, 99, L"", 4);
  button.regionMarks.Set(3);
  button.fullRedraw = 1;
  Region(4).refreshSeconds = 30;

  // Region 0 alone would give 1; fullRedraw turns the sign of the code negative.
  EXPECT_EQ(HitTest(state_, nullptr, 1, 1), -1);
  Tap(1, 1);
  EXPECT_EQ(Region(3).pending, 1);
  EXPECT_EQ(Region(4).pending, 1);
  // Being a target also replaces the region's refresh interval, here 30, with -99.
  EXPECT_EQ(Region(4).refreshSeconds, -99);
  EXPECT_EQ(Region(5).pending, 0);
}

TEST_F(TapsTest, InactiveRegionsAreNeitherHitNorPerformed) {
  AddButton(1, kBox, kActionSetVariable, L"var2=9");
  // The button itself stays in the list; the region's flag alone takes it out of both the hit code
  // and the actions.
  Region(1).buttonsActive = 0;
  EXPECT_EQ(HitTest(state_, nullptr, 1, 1), 0);
  Tap(1, 1);
  EXPECT_EQ(Var(2), 0);
}

TEST_F(TapsTest, RefreshButtonsCountNineThousandNineHundredNinetyNine) {
  AddButton(0, kBox, kActionRefreshData);
  const int code = HitTest(state_, nullptr, 1, 1);
  // Region 0 gives 1 and the refresh button adds 9999.
  EXPECT_EQ(code, 10000);
  EXPECT_TRUE(HitStartsRefresh(code));
  EXPECT_FALSE(HitAsksFullRender(code));
  // The sign only says whether a full render is wanted, so the refresh test has to look at the
  // size of the code. 9998 falls short of what a refresh button adds.
  EXPECT_TRUE(HitStartsRefresh(-10000));
  EXPECT_FALSE(HitStartsRefresh(9998));
}

TEST_F(TapsTest, CalendarGridCellCodes) {
  struct Case {
    RECT rect;
    int x, y;
    int code;
  };
  // A grid is 7 columns by 6 rows, and the cell adds 100 times its column plus its row, both from
  // 0. In the third case the offset (139, 119) over 20 × 20 cells is column 6, row 5, which gives
  // 606. A 6 × 5 grid has cells of size 0 by integer division, and the cell then adds nothing.
  const Case cases[] = {
      {{20, 30, 160, 150}, 20 + 45, 30 + 50, 1 + 100 * 2 + 2},  // 20 × 20 cells
      {{20, 30, 160, 150}, 20, 30, 1},                           // the first cell
      {{20, 30, 160, 150}, 159, 149, 1 + 100 * 6 + 5},           // the last cell
      {{0, 0, 6, 5}, 3, 3, 1},                                   // cells of no size
  };
  for (const Case& c : cases) {
    state_.skin.regions[0].buttons.clear();
    AddButton(0, c.rect, kActionPickDay, L"0");
    EXPECT_EQ(HitTest(state_, nullptr, c.x, c.y), c.code) << c.x << "," << c.y;
  }
}

// ---- Feedback ------------------------------------------------------------------------------

TEST_F(TapsTest, FeedbackFramesThePressedButtonOrCellAndCopiesPressedImages) {
  std::unique_ptr<DeviceContext> dc = CreateMemoryDC(nullptr);
  // The tests below read untouched pixels of this bitmap as black, so red and green pixels can
  // only come from the feedback.
  SelectObject(*dc, CreateCompatibleBitmap(*dc, 200, 200));
  SetTextColor(*dc, RGB(255, 0, 0));
  const HBRUSH brush = GetCurrentBrush(*dc);
  const HPEN pen = GetCurrentPen(*dc);

  AddButton(0, RECT{10, 10, 50, 30}, kActionOpen).frameOnPress = 1;
  AddButton(1, RECT{100, 100, 240, 220}, kActionPickDay, L"0").frameOnPress = 1;
  const HBITMAP pressedBitmap = CreateCompatibleBitmap(*dc, 4, 4);
  AddButton(2, RECT{10, 10, 14, 14}, kPressedImageButton, L"7", -1, pressedBitmap);
  {
    // The block ends this context before the hit test needs the bitmap, so the bitmap is no longer
    // selected here when it is copied.
    std::unique_ptr<DeviceContext> picture = CreateCompatibleDC(dc.get());
    SelectObject(*picture, pressedBitmap);
    FillRect(*picture, RECT{0, 0, 4, 4}, CreateSolidBrush(RGB(0, 255, 0)));
  }

  // The pressed image adds nothing to the code.
  EXPECT_EQ(HitTest(state_, dc.get(), 12, 12), 1);
  // The picture covers (10, 10) to (13, 13) and overlaps the frame's corner, which is why the
  // frame is checked further down, at y = 20.
  EXPECT_EQ(GetPixel(*dc, 12, 12), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(*dc, 10, 20), RGB(255, 0, 0));   // the frame's left edge
  EXPECT_EQ(GetPixel(*dc, 49, 20), RGB(255, 0, 0));   // its right edge, inside the button
  EXPECT_EQ(GetPixel(*dc, 30, 20), RGB(0, 0, 0));     // nothing fills it
  EXPECT_EQ(GetPixel(*dc, 50, 20), RGB(0, 0, 0));

  // A calendar grid frames the tapped cell: 20 × 20 cells, column 1, row 2.
  EXPECT_EQ(HitTest(state_, dc.get(), 125, 145), 2 + 100 * 1 + 2);
  // The point (125, 145) lies 25 and 45 into the grid, so the cell spans x 120 to 139 and y 140 to
  // 159. Its outer columns are red, and 119 belongs to the next cell.
  EXPECT_EQ(GetPixel(*dc, 120, 150), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(*dc, 139, 150), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(*dc, 119, 150), RGB(0, 0, 0));

  // Drawing the frame must leave the caller's context as it was, with the same brush and pen
  // selected.
  EXPECT_EQ(GetCurrentBrush(*dc), brush);
  EXPECT_EQ(GetCurrentPen(*dc), pen);
}

// ---- Region states and variables -----------------------------------------------------------

TEST_F(TapsTest, StateSteps) {
  struct Case {
    int type;
    std::wstring parameter;
    int target;
    int state, count, previous;
    int expectedState, expectedPrevious;
  };
  // Stepping wraps at the count: with 4 states, previous from 0 gives 3 and next from 3 gives 0. A
  // change stores the state it left in previousState, except for the back action, which returns to
  // previousState and leaves that field alone.
  const Case cases[] = {
      {kActionPreviousState, L"", 3, 0, 4, 2, 3, 0},
      {kActionNextState, L"", 3, 3, 4, 0, 0, 3},
      {kActionNextState, L"", 3, 1, 4, 0, 2, 1},
      {kActionNextState, L"", 3, 6, 4, 0, 0, 6},  // past the count (an initial value)
      {kActionBackState, L"", 3, 2, 4, 1, 1, 1},
      {kActionSetState, L"2", 3, 0, 4, 1, 2, 0},
      {kActionNextState, L"", 20, 1, 4, 0, 1, 0},  // no target: nothing
      {kActionSetState, L"2", -1, 1, 4, 0, 1, 0},
  };
  for (const Case& c : cases) {
    state_.skin.regions[0].buttons.clear();
    AddButton(0, kBox, c.type, c.parameter, c.target);
    // Region 3 is set up and checked even when the button's target is another number, so those
    // cases show that nothing was changed here.
    RegionRecord& region = Region(3);
    region.state = c.state;
    region.stateCount = c.count;
    region.previousState = c.previous;
    Tap(1, 1);
    EXPECT_EQ(region.state, c.expectedState) << "type " << c.type << " from " << c.state;
    EXPECT_EQ(region.previousState, c.expectedPrevious) << "type " << c.type;
  }
}

TEST_F(TapsTest, VariablePatterns) {
  struct Case {
    int type;
    std::wstring parameter;
    int variable, before, after;
  };
  // A number the scan does not reach counts as 0, for the variable as well as the value. That is
  // why a set with no match clears variable 0, while an add with no match leaves it alone: it adds
  // 0. Text after a complete number is ignored, so "1x" gives 1.
  const Case cases[] = {
      {kActionSetVariable, L"var3=9", 3, 1, 9},
      {kActionSetVariable, L"var4=-3", 4, 1, -3},
      {kActionSetVariable, L"var 4=2", 4, 1, 2},  // scanning skips blanks before a number
      {kActionSetVariable, L"foo", 0, 7, 0},      // no match: variable 0 becomes 0
      {kActionSetVariable, L"var3", 3, 5, 0},     // the value is never reached
      {kActionSetVariable, L"var29=1x", 29, 0, 1},
      {kActionSetVariable, L"var30=1", 0, 7, 7},  // outside the variables: nothing
      {kActionAddToVariable, L"var2_5", 2, 10, 15},
      {kActionAddToVariable, L"var2_-3", 2, 10, 7},
      {kActionAddToVariable, L"var2=5", 2, 10, 10},  // the other separator: adds 0
      {kActionAddToVariable, L"bad", 0, 7, 7},
  };
  for (const Case& c : cases) {
    state_.skin.regions[0].buttons.clear();
    AddButton(0, kBox, c.type, c.parameter);
    Var(c.variable) = c.before;
    Tap(1, 1);
    EXPECT_EQ(Var(c.variable), c.after) << WideToUtf8(c.parameter);
  }
}

// ---- Months and dates ----------------------------------------------------------------------

TEST_F(TapsTest, MonthSteps) {
  struct Case {
    int type;
    std::wstring parameter;
    SYSTEMTIME before;
    int year, month;
  };
  // Each step carries over the year: December 2004 goes to January 2005. The current-month action
  // writes year 0, which stands for the clock's month, and leaves the month field at 3.
  const Case cases[] = {
      {kActionNextMonth, L"1", {.wYear = 2004, .wMonth = 12}, 2005, 1},
      {kActionNextMonth, L"1", {.wYear = 2004, .wMonth = 5}, 2004, 6},
      {kActionPreviousMonth, L"1", {.wYear = 2004, .wMonth = 1}, 2003, 12},
      {kActionPreviousMonth, L"1", {.wYear = 2004, .wMonth = 7}, 2004, 6},
      {kActionNextMonth, L"1", {.wYear = 0}, 2004, 7},  // year 0: the current month, June
      {kActionCurrentMonth, L"1", {.wYear = 2004, .wMonth = 3}, 0, 3},
      {kActionNextMonth, L"4", {.wYear = 2004, .wMonth = 5}, 2004, 5},  // no record 4
  };
  for (const Case& c : cases) {
    state_.skin.regions[0].buttons.clear();
    AddButton(0, kBox, c.type, c.parameter);
    state_.skin.dates.months[1] = c.before;
    Tap(1, 1);
    EXPECT_EQ(state_.skin.dates.months[1].wYear, c.year) << "type " << c.type;
    EXPECT_EQ(state_.skin.dates.months[1].wMonth, c.month) << "type " << c.type;
  }
}

TEST_F(TapsTest, SelectingAndClearingDates) {
  AddButton(0, kBox, kActionSelectFirstOfMonth, L"2");
  // The day and hour are filled in to show that selecting the first of the month drops them: the
  // 17th at 9 o'clock becomes the 1st at 0.
  state_.skin.dates.months[2] = SYSTEMTIME{.wYear = 2004, .wMonth = 2, .wDay = 17, .wHour = 9};
  Tap(1, 1);
  // A reference, so the checks read the live record rather than a copy.
  const SYSTEMTIME& selected = state_.skin.dates.selectedDate;
  EXPECT_EQ(selected.wYear, 2004);
  EXPECT_EQ(selected.wMonth, 2);
  EXPECT_EQ(selected.wDay, 1);
  EXPECT_EQ(selected.wHour, 0);
  EXPECT_EQ(selected.wDayOfWeek, 0);  // 1 February 2004 was a Sunday

  state_.skin.regions[0].buttons.clear();
  AddButton(0, kBox, kActionClearSelectedDate);
  Tap(1, 1);
  // Year 0 is how the state says that no date is selected.
  EXPECT_EQ(state_.skin.dates.selectedDate.wYear, 0);
}

// A 140 × 120 grid at (0, 0): 20 × 20 cells. A tap in column c (from 1) and row r.
TEST_F(TapsTest, DayPicks) {
  struct Case {
    int year, month;
    bool mondayStart;
    int column, row;
    int day;  // 0: nothing selected
  };
  // The day is row × 7 + column, less the empty cells before the 1st. September 2004 starts on a
  // Wednesday, so a Sunday week has 3 of them: row 4, column 5 is 33 - 3 = 30, and the next cell
  // gives 31, past the month's end.
  const Case cases[] = {
      {2004, 9, false, 4, 0, 1},   // the 1st is a Wednesday
      {2004, 9, false, 3, 0, 0},   // the Tuesday before it
      {2004, 9, false, 5, 4, 30},  // the last day
      {2004, 9, false, 6, 4, 0},   // past it
      {2004, 8, true, 7, 0, 1},    // a Sunday 1st in a Monday week
      {2004, 8, true, 1, 1, 2},
      {2004, 8, false, 1, 0, 1},
      {2004, 2, false, 1, 4, 29},  // a leap year
      {0, 0, false, 3, 0, 1},      // year 0: June 2004, the 1st a Tuesday
  };
  for (const Case& c : cases) {
    state_.skin.regions[0].buttons.clear();
    AddButton(0, RECT{0, 0, 140, 120}, kActionPickDay, L"0");
    state_.skin.dates.months[0] = SYSTEMTIME{.wYear = static_cast<std::uint16_t>(c.year),
                                        .wMonth = static_cast<std::uint16_t>(c.month)};
    state_.skin.options.calendarMondayStart = c.mondayStart ? 1 : 0;
    state_.skin.dates.selectedDate = SYSTEMTIME{};
    // Aims at the middle of a 20 × 20 cell: column 4, row 0 is the point (70, 10).
    Tap((c.column - 1) * 20 + 10, c.row * 20 + 10);
    const SYSTEMTIME& selected = state_.skin.dates.selectedDate;
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << " column " << c.column
                                    << " row " << c.row);
    if (c.day == 0) {
      EXPECT_EQ(selected.wYear, 0);
      continue;
    }
    EXPECT_EQ(selected.wYear, c.year == 0 ? 2004 : c.year);
    EXPECT_EQ(selected.wMonth, c.month == 0 ? 6 : c.month);
    EXPECT_EQ(selected.wDay, c.day);
  }
}

TEST_F(TapsTest, GridsWithoutCellsPickNothing) {
  // 6 pixels over 7 columns give a cell width of 0 by integer division, so no column can be worked
  // out and no date is selected, although the rows are 20 high.
  AddButton(0, RECT{0, 0, 6, 120}, kActionPickDay, L"0");
  state_.skin.dates.months[0] = SYSTEMTIME{.wYear = 2004, .wMonth = 9};
  Tap(3, 10);
  EXPECT_EQ(state_.skin.dates.selectedDate.wYear, 0);
}

// ---- Programs, shell, sound, online mode ---------------------------------------------------

TEST_F(TapsTest, ProgramsLinksAndSounds) {
  std::ofstream(root_ / "device" / "ding.wav") << "RIFF";
  // Four regions share one box, so a single tap performs all four actions, and each request's
  // index is its region's number. A path with a leading backslash is looked up under the device
  // root, while a web address is passed on unchanged. Opening notes.txt is requested although the
  // test never creates it.
  AddButton(0, kBox, kActionOpen, L"\\notes.txt");
  AddButton(1, kBox, kActionRefreshData);
  AddButton(2, kBox, kActionPlaySound, L"\\ding.wav");
  AddButton(3, kBox, kActionOpen, L"http://example.org/");
  Tap(1, 1);

  const std::vector<SpawnRequest> requests = spawner_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_THAT(requests[0].arguments,
              ElementsAre("xdg-open", (root_ / "device" / "notes.txt").string()));
  EXPECT_EQ(requests[1].program, root_ / "install" / "Brightleaf");
  EXPECT_THAT(requests[1].arguments,
              ElementsAre((root_ / "install" / "Brightleaf").string(), "UpdateBuffers"));
  EXPECT_THAT(requests[2].arguments, ElementsAre("paplay", (root_ / "device" / "ding.wav").string()));
  EXPECT_THAT(requests[3].arguments, ElementsAre("xdg-open", "http://example.org/"));
}

TEST_F(TapsTest, FailedStartsAreSilentAndOnlineModeSwitches) {
  // Each start now fails and leaves no request behind. Region 1's action still runs after region
  // 0's failure, so one bad start does not end the tap.
  spawner_.FailWith("no processes");
  AddButton(0, kBox, kActionRefreshData);
  AddButton(1, kBox, kActionOnline);
  Tap(1, 1);
  EXPECT_EQ(state_.host.onlineMode, 1);

  state_.skin.regions[1].buttons.clear();
  AddButton(1, kBox, kActionOffline);
  Tap(1, 1);
  EXPECT_EQ(state_.host.onlineMode, 0);
  EXPECT_TRUE(spawner_.Requests().empty());
}

// ---- Appointments and tasks ------------------------------------------------------------------

TEST_F(TapsTest, OutlookListsSkipAndVariableDates) {
  state_.outlook.lists[2].lastQueryTime = MakeSystemTime(2004, 6, 21, 12);
  state_.outlook.lists[1].lastQueryTime = MakeSystemTime(2004, 6, 21, 12);
  // Day numbers count from 30 December 1899, so 1 January 2004 is 37987, and 22 June, 173 days
  // later, is 38160.
  Var(4) = 38160;  // 2004-06-22
  AddButton(0, kBox, kActionOutlookListStale, L"2");
  // There is no list 9, so this button must do nothing; list 1 keeps its query time as the
  // control.
  AddButton(1, kBox, kActionOutlookListStale, L"9");
  AddButton(2, kBox, kActionSkipOutlookQuery);
  AddButton(3, kBox, kActionSelectVariableDate, L"var4");
  Tap(1, 1);
  // Year 1 is the mark of a stale list. The rest of the tap leaves it in place, so it can be read
  // here.
  EXPECT_EQ(state_.outlook.lists[2].lastQueryTime.wYear, 1);
  EXPECT_EQ(state_.outlook.lists[1].lastQueryTime.wYear, 2004);
  EXPECT_EQ(state_.outlook.skipOutlookQuery, 1);
  const SYSTEMTIME selected = state_.skin.dates.selectedDate;
  EXPECT_EQ(selected.wYear, 2004);
  EXPECT_EQ(selected.wMonth, 6);
  EXPECT_EQ(selected.wDay, 22);
  EXPECT_EQ(selected.wHour, 0);

  // A variable number outside 0..29 changes nothing.
  state_.skin.regions[3].buttons.clear();
  AddButton(3, kBox, kActionSelectVariableDate, L"var40");
  // Cleared first, since the earlier tap left 22 June here and an unchanged date would otherwise
  // look like a new selection.
  state_.skin.dates.selectedDate = SYSTEMTIME{};
  Tap(1, 1);
  EXPECT_EQ(state_.skin.dates.selectedDate.wYear, 0);
}

// What the two display functions below were last called with. A value of 0 means not called yet.
struct ExternalCalls {
  std::int32_t appointment = 0;
  double start = 0;
  std::int32_t task = 0;
};
// Free functions cannot reach the fixture, so they record into this one static object. It lasts as
// long as the program and is not reset between tests.
ExternalCalls& Calls() {
  static ExternalCalls calls;
  return calls;
}
int RecordAppointment(std::int32_t id, double start, std::int32_t, std::int32_t) {
  Calls().appointment = id;
  Calls().start = start;
  return 1;
}
int RecordTask(std::int32_t id, std::int32_t, std::int32_t) {
  Calls().task = id;
  return 1;
}

TEST_F(TapsTest, AppointmentsAndTasksOpenAsThePimModeSays) {
  fs::create_directories(root_ / "device" / "Outlook");
  // A daily event with three occurrences from 21 June, 13:00 UTC, and a task due that day. Their
  // ids are derived from the file name and the UID, so both must match the calls to PimObjectId
  // below.
  std::ofstream(root_ / "device" / "Outlook" / "a.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VEVENT\r\nUID:e\r\n"
         "DTSTAMP:20040101T000000Z\r\nDTSTART:20040621T130000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n"
         "END:VEVENT\r\nBEGIN:VTODO\r\nUID:t\r\nDTSTAMP:20040101T000000Z\r\n"
         "DUE;VALUE=DATE:20040621\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  ASSERT_TRUE(state_.outlook.session.Open(state_.files, L"\\Outlook"));
  const std::wstring event = std::to_wstring(PimObjectId("a.ics", "e"));
  const std::wstring task = std::to_wstring(PimObjectId("a.ics", "t"));
  // The second occurrence (2004-06-22 15:00 in Berlin), and the task beside its check box.
  AddButton(0, kBox, kActionOpenAppointment, event + L"|38160.625000");
  // The four numbers after the id bound the check box, 50 to 60 both ways, so the tap at (1, 1)
  // misses it and opens the task.
  AddButton(1, kBox, kActionTask, task + L",50,50,60,60,0");
  const std::string file = (root_ / "device" / "Outlook" / "a.ics").string();

  state_.skin.options.pimMode = kPimModeOutlook;
  Tap(1, 1);
  std::vector<SpawnRequest> requests = spawner_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].arguments, ElementsAre("xdg-open", file));
  EXPECT_THAT(requests[1].arguments, ElementsAre("xdg-open", file));

  state_.skin.options.pimMode = kPimModeProgram;
  CopyText(state_.skin.options.pimProgramPath, Utf8ToWide((root_ / "pim").string()));
  Tap(1, 1);
  requests = spawner_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The start's minutes since 1601 as the platform's file time counts them.
  EXPECT_THAT(requests[2].arguments,
              ElementsAre((root_ / "pim").string(), "[" + WideToUtf8(event) + "]", "(212206500i)"));
  EXPECT_THAT(requests[3].arguments, ElementsAre((root_ / "pim").string(), "[" + WideToUtf8(task) + "]"));

  state_.skin.options.pimMode = kPimModeLibrary;
  state_.skin.options.displayAppointment = &RecordAppointment;
  state_.skin.options.displayTask = &RecordTask;
  Tap(1, 1);
  // The functions take the id as a signed number; casting it back lets ids above the signed range
  // compare equal.
  EXPECT_EQ(static_cast<std::uint32_t>(Calls().appointment), PimObjectId("a.ics", "e"));
  EXPECT_DOUBLE_EQ(Calls().start, 38160.625);
  EXPECT_EQ(static_cast<std::uint32_t>(Calls().task), PimObjectId("a.ics", "t"));
  // Library mode calls the functions instead of starting a program, so the count stays at the 4
  // requests of the two earlier taps.
  EXPECT_EQ(spawner_.Requests().size(), 4u);

  // An occurrence the item does not have, and an unknown id: nothing opens.
  state_.skin.options.pimMode = kPimModeOutlook;
  state_.skin.regions[0].buttons.clear();
  state_.skin.regions[1].buttons.clear();
  // 38160.5 is noon on a day whose occurrence is at 15:00, so the right id and day are not enough:
  // the start time must match too.
  AddButton(0, kBox, kActionOpenAppointment, event + L"|38160.5");
  AddButton(1, kBox, kActionTask, L"17,0,0,0,0,0");
  Tap(1, 1);
  EXPECT_EQ(spawner_.Requests().size(), 4u);
  state_.outlook.session.Logoff();
}

}  // namespace
}  // namespace bl::testing
