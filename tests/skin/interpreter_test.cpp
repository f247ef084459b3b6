// The interpreter core on fixture skins: regions and their variants, region updates, the
// conditional blocks, offsets, options and the end of a render.
#include "skin/interpreter.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "skin/render_context.h"
#include "skin/state_json.h"
#include "skin/tokenizer.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::wstring> Parameters(const RegionRecord& region) {
  std::vector<std::wstring> parameters;
  for (const ButtonRecord& button : region.buttons) parameters.emplace_back(region.buttons.Parameter(button));
  return parameters;
}

std::vector<int> RectOf(const RegionRecord& region) {
  return {region.rect.left, region.rect.top, region.rect.right, region.rect.bottom};
}

using InterpreterTest = RenderTest;

// ---- Regions and variants ------------------------------------------------------------------

TEST_F(InterpreterTest, FullRenderDrawsOnlyTheVariantARegionShows) {
  UseFixture("variants.skn");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("two-zero", "three", "outside"));
  EXPECT_THAT(RectOf(Region(2)), ElementsAre(0, 0, 100, 40));
  EXPECT_EQ(Region(2).stateCount, 2);
  EXPECT_THAT(Parameters(Region(5)), ElementsAre(L"five"));
  EXPECT_THAT(Parameters(Region(4)), ElementsAre(L"four"));

  Region(2).state = 1;
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("two-one", "three", "outside"));
  // A full render empties every list: region 5 is not drawn and has no buttons now.
  EXPECT_THAT(Parameters(Region(5)), IsEmpty());
  ASSERT_EQ(Region(2).buttons.size(), 1u);
  const ButtonRecord& button = Region(2).buttons[0];
  EXPECT_EQ(button.targetRegion, 2);
  EXPECT_EQ(button.type, 1);
  EXPECT_EQ(button.regionMarks[3], 1);
  EXPECT_EQ(button.fullRedraw, 1);
  EXPECT_EQ(Region(2).refreshSeconds, 30);
  EXPECT_EQ(Region(2).refreshCountdown, 30);
}

// Region 2 switches to variant 1 and is updated alone: region 5, nested in the variant that
// is no longer shown, loses its buttons; region 4, nested in region 3's block that is passed
// over only for not being pending, keeps them.
TEST_F(InterpreterTest, RegionUpdateReleasesButtonsOfHiddenVariantsOnly) {
  UseFixture("variants.skn");
  FullRender();
  Region(2).state = 1;
  Region(2).pending = 1;
  RegionUpdate();

  EXPECT_THAT(Texts(), ElementsAre("two-one"));
  EXPECT_THAT(Parameters(Region(5)), IsEmpty());
  EXPECT_THAT(Parameters(Region(4)), ElementsAre(L"four"));
  EXPECT_EQ(Region(2).buttons.size(), 1u);
  for (const RegionRecord& region : state_->skin.regions) EXPECT_EQ(region.pending, 0);

  // The same update with region 3 pending as well redraws it and keeps region 4's buttons,
  // since region 4 itself is not pending.
  Region(3).pending = 1;
  RegionUpdate();
  EXPECT_THAT(Texts(), ElementsAre("three"));
  EXPECT_THAT(Parameters(Region(4)), ElementsAre(L"four"));
}

TEST_F(InterpreterTest, RegionUpdateRestoresTheRegionAndInterpretsNothingOutsideBlocks) {
  UseFixture("region_update.skn");
  FullRender();
  ASSERT_THAT(Texts(), ElementsAre("one", "top"));
  EXPECT_EQ(TraceString(Ops("text")[0], "color"), "ff0000");
  EXPECT_THAT(RectOf(Region(1)), ElementsAre(10, 10, 110, 30));

  // Scribble over the whole surface, then update region 1.
  FillRect(*target_, RECT{0, 0, kSurfaceWidth, kSurfaceHeight}, CreateSolidBrush(RGB(255, 255, 255)));
  Region(1).pending = 1;
  RegionUpdate();

  const std::vector<std::string> lines = TraceLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"op\":\"render\",\"mode\":1}");
  EXPECT_EQ(TraceOp(lines[1]), "blit");
  EXPECT_NE(lines[1].find("\"rect\":[10,10,110,30]"), std::string::npos) << lines[1];
  // Only the block is drawn, without the offset and in the colour the surface still holds
  // from the end of the last full render.
  ASSERT_THAT(Texts(), ElementsAre("one"));
  const std::string text = Ops("text")[0];
  EXPECT_EQ(TraceString(text, "color"), "0000ff");
  EXPECT_NE(text.find("\"rect\":[5,5,"), std::string::npos) << text;
  // The region's rectangle has the background again; the rest of the surface does not.
  EXPECT_EQ(GetPixel(*target_, 100, 25), kBackgroundColor);
  EXPECT_EQ(GetPixel(*target_, 150, 100), RGB(255, 255, 255));
}

TEST_F(InterpreterTest, JumpRegionToAVariantFurtherDownDrawsItInTheSameRender) {
  UseFixture("jump_region.skn");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("one-one"));
  EXPECT_EQ(Region(1).state, 1);
  EXPECT_EQ(Region(1).refreshSeconds, 0);  // the block that was drawn armed it
  EXPECT_EQ(Region(1).pending, 0);

  // In a region update the jump makes region 1 pending, so its block is drawn too.
  Region(1).state = 0;
  Region(0).pending = 1;
  RegionUpdate();
  EXPECT_THAT(Texts(), ElementsAre("one-one"));
}

TEST_F(InterpreterTest, UpdateRegionsWorksInRegionUpdatesOnly) {
  UseFixture("update_regions.skn");
  Region(7).refreshSeconds = 5;
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("zero", "one", "three"));
  EXPECT_EQ(Region(7).refreshSeconds, 5);

  Region(0).pending = 1;
  RegionUpdate();
  // Regions 1 and 3 come later in the file and are drawn in the same pass; -2 and 30 are
  // passed over.
  EXPECT_THAT(Texts(), ElementsAre("zero", "one", "three"));
  EXPECT_EQ(Region(7).refreshSeconds, -99);
  EXPECT_EQ(Region(1).refreshSeconds, 15);
  EXPECT_EQ(Region(7).pending, 0);
}

TEST_F(InterpreterTest, ARegionDrawnFromSeveralBlocksKeepsEveryNewButton) {
  WriteSkin(
      "region,9,0,0\nbutton,0,0,5,5,-1,0,first\nendregion,9,0\n"
      "text,0,0,between,l\n"
      "region,9,0,0\nbutton,0,0,5,5,-1,0,second\nendregion,9,0\n");
  FullRender();
  FullRender();
  EXPECT_THAT(Parameters(Region(9)), ElementsAre(L"second", L"first"));
}

// ---- The end of a render ---------------------------------------------------------------------

TEST_F(InterpreterTest, AFullRenderReportsTheFinalYOffsetAsTheHeight) {
  UseFixture("height.skn");
  state_->host.itemHeight = 120;
  FullRender();
  EXPECT_THAT(window_.heights, ElementsAre(150));

  // No message when nothing changes, and never from a region update.
  state_->host.itemHeight = 150;
  FullRender();
  state_->host.itemHeight = 120;
  RegionUpdate();
  EXPECT_THAT(window_.heights, ElementsAre(150));
}

TEST_F(InterpreterTest, AMissingSkinLeavesTheBackgroundAndReportsHeightZero) {
  state_->host.itemHeight = 120;
  Region(3).pending = 1;
  state_->online.connection.held = true;
  state_->host.outlookDataReady = 1;
  FullRender();
  EXPECT_THAT(window_.heights, ElementsAre(0));
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(GetPixel(*target_, 239, 199), kBackgroundColor);
  EXPECT_EQ(Region(3).pending, 0);
  EXPECT_FALSE(state_->online.connection.held);
  EXPECT_EQ(state_->host.outlookDataReady, 0);

  // Without a target nothing is drawn, and the Outlook flag is still cleared.
  state_->host.outlookDataReady = 1;
  EXPECT_EQ(RenderOrUpdate(*state_, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(state_->host.outlookDataReady, 0);
}

// Makes another connection's change and copies the log into the store, TRUNCATE style, after
// each source of a buffer update: the copy waits for every read of the store still open.
class CheckpointingObserver final : public UpdateObserver {
 public:
  explicit CheckpointingObserver(fs::path store) : store_(std::move(store)) {}
  void SourceDone(const SourceReport& /*report*/) override {
    auto other = RegistryStore::Open(store_, StoreCreation::CreateIfMissing);
    if (!other) {
      copied.push_back(false);
      return;
    }
    auto key = (*other)->CreateKey(Hive::CurrentUser, L"Software\\Other");
    copied.push_back(key && (*other)->SetValue(*key, L"written", REG_DWORD, RegistryDwordBytes(1)) &&
                     (*other)->Checkpoint());
  }
  std::vector<bool> copied;

 private:
  fs::path store_;
};

// The downloads run with no read of the store held open, since they may take long.
TEST_F(InterpreterTest, ABufferUpdateHoldsNoReadOfTheStoreOpenWhileItDownloads) {
  SetConfig(L"rss", L"1", L"30,http://127.0.0.1:1/feed,A,0");
  CheckpointingObserver observer(root_ / "registry.db");
  state_->online.observer = &observer;
  EXPECT_EQ(RenderOrUpdate(*state_, nullptr, nullptr, 0, 0), 1);
  EXPECT_THAT(observer.copied, ElementsAre(true));
  state_->online.observer = nullptr;
}

// ---- Conditional blocks ------------------------------------------------------------------------

TEST_F(InterpreterTest, AFalseIfWithoutElseSkipsToTheEndOfTheFile) {
  UseFixture("if_without_else.skn");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("before"));
  SetVar(1, 5);
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("before", "hidden", "after"));
}

TEST_F(InterpreterTest, BlocksInsideASkippedBranchAreSkippedWhole) {
  UseFixture("nested_if.skn");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("d", "e"));
  EXPECT_EQ(Region(6).refreshSeconds, -99);  // the region line was never looked at

  Region(0).state = 1;
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("b", "c", "six", "e"));
  state_->host.onlineMode = 1;
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("a", "c", "six", "e"));
}

// ---- Region rectangles, offsets and buttons ------------------------------------------------------

TEST_F(InterpreterTest, OffsetsAndRegionRectangles) {
  WriteSkin(
      "defregion,1,10,20,30,40,3\n"
      "offset,5,7\n"
      "defregion,2,1,1,10,10,2\n"            // (6, 8, 16, 18)
      "offset,offset_1,offset_2\n"           // (10, 8)
      "defregion,3,0,0,5,5,1\n"              // (10, 8, 15, 13)
      "defregion-copy,4,1\n"
      "offsetadd,2,-3\n"                     // (12, 5)
      "defregion,5,0,0,1,1,1\n"              // (12, 5, 13, 6)
      "offset,offset_25,99\n"                // names no region: nothing happens
      "defregion,6,0,0,1,1,1\n"              // (12, 5, 13, 6)
      "region,7,0,0\n"
      "defregion-override,7,100,100,10,10,1\n"
      "offset,offset_-1,offset_-5\n"         // the current region, 7: (112, 105)
      "defregion,8,0,0,1,1,1\n"              // (112, 105, 113, 106)
      "endregion,7,0\n"
      "deactivatebuttons,9\n"
      "defregion,10,0,0,1,1,1\n"
      "defregion-override,11,0,0,1,1,1\n");
  FullRender();
  EXPECT_THAT(RectOf(Region(1)), ElementsAre(10, 20, 40, 60));
  EXPECT_EQ(Region(1).stateCount, 3);
  EXPECT_THAT(RectOf(Region(2)), ElementsAre(6, 8, 16, 18));
  EXPECT_THAT(RectOf(Region(3)), ElementsAre(10, 8, 15, 13));
  EXPECT_THAT(RectOf(Region(4)), ElementsAre(10, 20, 40, 60));
  EXPECT_THAT(RectOf(Region(5)), ElementsAre(12, 5, 13, 6));
  EXPECT_THAT(RectOf(Region(6)), ElementsAre(12, 5, 13, 6));
  EXPECT_THAT(RectOf(Region(8)), ElementsAre(112, 105, 113, 106));
  EXPECT_EQ(Region(9).buttonsActive, 0);

  // In a region update only "defregion-override" changes rectangles, and only inside blocks.
  Region(7).pending = 1;
  WriteSkin(
      "region,7,0,0\ndefregion,10,0,0,2,2,1\ndefregion-override,11,0,0,3,3,1\n"
      "activatebuttons,9\nendregion,7,0\n");
  RegionUpdate();
  EXPECT_THAT(RectOf(Region(10)), ElementsAre(112, 105, 113, 106));
  EXPECT_THAT(RectOf(Region(11)), ElementsAre(0, 0, 3, 3));
  EXPECT_EQ(Region(9).buttonsActive, 1);
}

TEST_F(InterpreterTest, ClearAreaAndClearRegionRestoreOnlyInRegionUpdates) {
  WriteSkin(
      "defregion,3,50,50,10,10,1\n"
      "region,1,0,0\noffset,100,0\ncleararea,0,0,20,20\nclearregion,3\nendregion,1,0\n");
  FullRender();
  const auto white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(*target_, RECT{0, 0, kSurfaceWidth, kSurfaceHeight}, white);
  FullRender();
  EXPECT_THAT(Ops("blit"), ::testing::SizeIs(1));  // the full background only

  FillRect(*target_, RECT{0, 0, kSurfaceWidth, kSurfaceHeight}, white);
  Region(1).pending = 1;
  RegionUpdate();
  EXPECT_EQ(GetPixel(*target_, 105, 5), kBackgroundColor);   // the cleared area, offset applied
  EXPECT_EQ(GetPixel(*target_, 55, 55), kBackgroundColor);   // region 3
  EXPECT_EQ(GetPixel(*target_, 125, 5), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(*target_, 5, 5), RGB(255, 255, 255));   // region 1's rectangle is empty
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(InterpreterTest, OptionsSetFoldersAndCalendarTextsCutToTheirFields) {
  const std::wstring lines[] = {
      L"imagedir,images",
      L"weathericondir,icons,gif",
      L"weathericondir,icons2,",
      L"apptformat,2,4,14,<b>%s</b>, more\r\n",
      L"calendarfilter,abcdefghijklmnopqrstuvwxyz",
      L"today-text,Today",
      L"nosuchname,whatever",
  };
  RenderContext context(*state_, *target_, *background_, RenderMode::Full, 0);
  for (const std::wstring& line : lines) {
    std::array<wchar_t, kSkinLineChars> buffer{};
    CopyText(buffer, line);
    SkinOptions(context, buffer.data(), buffer.data() + buffer.size());
  }
  EXPECT_EQ(TextOf(state_->skin.folders.imageDir), L"images");
  EXPECT_EQ(TextOf(state_->skin.folders.weatherIconDir), L"icons2");
  EXPECT_EQ(TextOf(state_->skin.folders.iconExtension), L"gif");
  EXPECT_EQ(TextOf(CalendarOptionsOf(context).apptformat), L"2,4,14,<b>%s</b>, more");
  EXPECT_EQ(TextOf(CalendarOptionsOf(context).calendarfilter), L"abcdefghijklmnopqrs");
  EXPECT_EQ(TextOf(CalendarOptionsOf(context).todayText), L"Today");
  EXPECT_EQ(TextOf(CalendarOptionsOf(context).dateformat), L"0,12,12,");
  EXPECT_EQ(CalendarOptionsOf(context).lookAheadDays, 30);
}

// ---- Bad skins ------------------------------------------------------------------------------------

struct BadSkin {
  const char* name;
  std::string text;
  std::vector<std::string> texts;  // what a full render draws
};

std::string Nested(int depth) {
  std::string text;
  for (int n = 0; n < depth; ++n) text += "region," + std::to_string(n) + ",0,0\ntext,0,0,d" + std::to_string(n) + ",l\n";
  for (int n = depth - 1; n >= 0; --n) text += "endregion," + std::to_string(n) + ",0\n";
  return text + "button,0,0,1,1,-1,0,top\ntext,0,0,after,l\n";
}

std::string Garbage() {
  std::mt19937 random(1234);
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes + "\ntext,0,0,after,l\n";
}

std::vector<BadSkin> BadSkins() {
  return {
      {"long line", "text,0,0,\"" + std::string(20000, 'x') + "\",l\ntext,0,0,after,l\n", {"after"}},
      {"unterminated quote", "text,0,0,\"abc,l\ntext,0,0,after,l\n", {"after"}},
      {"unknown variable", "text,0,0,x%var99%,l\nstorevar,var%var99%=5\ntext,0,0,after,l\n",
       {"after"}},
      {"region 25 and -3",
       "region,25,0,0\ntext,0,0,in25,l\nendregion,25,0\n"
       "region,-3,0,0\ntext,0,0,in-3,l\nendregion,-3,0\ntext,0,0,after,l\n",
       {"after"}},
      {"15 nested regions", Nested(15),
       {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "after"}},
      {"else without if", "text,0,0,a,l\nelse\ntext,0,0,b,l\nendif\ntext,0,0,after,l\n",
       {"a", "after"}},
      {"endregion without region", "endregion,1,0\nendregion\ntext,0,0,after,l\n", {"after"}},
      {"commented region", "//region,1,0,0\ntext,0,0,after,l\n", {"after"}},
      {"binary garbage", Garbage(), {}},
      {"unknown variable in if", "if,var,var1,0,=,%var40%\ntext,0,0,no,l\nelse\ntext,0,0,after,l\nendif\n",
       {"after"}},
  };
}

TEST_F(InterpreterTest, BadSkinsNeitherCrashNorHang) {
  for (const BadSkin& skin : BadSkins()) {
    SCOPED_TRACE(skin.name);
    WriteSkin(skin.text);
    FullRender();
    if (!skin.texts.empty()) {
      EXPECT_EQ(Texts(), skin.texts);
    }
    // The stack came back to the outside region: the last button went there.
    if (std::string(skin.name) == "15 nested regions") {
      EXPECT_THAT(Parameters(Region(kOutsideRegion)), ElementsAre(L"top"));
    }
    for (RegionRecord& region : state_->skin.regions) region.pending = 1;
    RegionUpdate();
    for (const RegionRecord& region : state_->skin.regions) EXPECT_EQ(region.pending, 0);
  }
}

// A placeholder of an unknown variable makes its line do nothing, but never breaks the block
// structure: the region block it opens is passed over whole, and "else", "endif" and
// "endregion" lines holding one still end their blocks.
TEST_F(InterpreterTest, UnknownVariablesKeepTheBlockStructure) {
  WriteSkin(
      "region,1,0,0\n"
      "  text,0,0,one,l\n"
      "  region,2,%var40%,0\n"
      "    text,0,0,hidden,l\n"
      "    button,0,0,1,1,-1,0,hidden\n"
      "  endregion,2,%var40%\n"
      "  button,0,0,1,1,-1,0,inone\n"
      "endregion,1,%var40%\n"
      "button,0,0,1,1,-1,0,top\n"
      "if,region,3,0\n"
      "  text,0,0,yes,l\n"
      "else,%var40%\n"
      "  text,0,0,no,l\n"
      "endif,%var99%\n"
      "text,0,0,after,l\n");
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Region(1).pending = 1;
    Render(mode);
    const std::vector<std::string> drawn =
        mode == 0 ? std::vector<std::string>{"one", "yes", "after"} : std::vector<std::string>{"one"};
    EXPECT_EQ(Texts(), drawn);
    EXPECT_THAT(Parameters(Region(1)), ElementsAre(L"inone"));
    EXPECT_THAT(Parameters(Region(2)), IsEmpty());
    EXPECT_THAT(Parameters(Region(kOutsideRegion)), ElementsAre(L"top"));
  }
}

TEST_F(InterpreterTest, ALongLineIsReadInPiecesEachALineOfItsOwn) {
  // The 599-character piece ends inside the quoted text; the next piece starts a new line,
  // whose keyword is made of x characters and does nothing.
  WriteSkin("text,0,0,\"" + std::string(20000, 'x') + "\",l\ntext,0,0,after,l\n");
  FullRender();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "after");
}

// ---- Threads -------------------------------------------------------------------------------------

// The window thread counts region timers down, marks regions pending and flips the host flags
// while renders run; the values they share are atomics, so ThreadSanitizer sees no race.
TEST_F(InterpreterTest, RendersRunWhileTheWindowThreadTouchesSharedValues) {
  UseFixture("variants.skn");
  std::atomic<bool> done{false};
  std::thread window([&] {
    for (int tick = 0; !done; ++tick) {
      for (RegionRecord& region : state_->skin.regions) {
        if (region.refreshSeconds >= 1 && (region.refreshCountdown -= 5) <= 0) region.pending = 1;
        region.state.load();
      }
      state_->host.refreshing = static_cast<std::uint8_t>(tick % 2);
      state_->host.itemHeight = tick % 200;
      state_->skin.variables[1] = tick;
      std::this_thread::yield();
    }
  });
  for (int n = 0; n < 20; ++n) Render(n % 2);
  done = true;
  window.join();
  EXPECT_THAT(RectOf(Region(2)), ElementsAre(0, 0, 100, 40));
}

// ---- The state dump --------------------------------------------------------------------------------

TEST_F(InterpreterTest, StateJsonHoldsTheRegionTableAndTheHostFlags) {
  UseFixture("variants.skn");
  Region(2).state = 1;
  SetVar(4, -12);
  state_->host.itemHeight = 90;
  state_->skin.dates.selectedDate = SYSTEMTIME{2004, 6, 1, 21, 0, 0, 0, 0};
  state_->skin.dates.months[2] = SYSTEMTIME{2005, 1, 0, 1, 0, 0, 0, 0};
  FullRender();
  const std::string json = WriteStateJson(*state_);
  EXPECT_TRUE(json.starts_with("{\"height\":90,\"variables\":[0,0,0,0,-12,0,")) << json;
  EXPECT_NE(json.find("{\"state\":1,\"stateCount\":2,\"previousState\":0,\"refreshSeconds\":30,"
                      "\"refreshCountdown\":30,\"rect\":[0,0,100,40],\"pending\":0,"
                      "\"buttonsActive\":1,\"buttons\":[{\"rect\":[0,20,10,30],\"target\":2,"
                      "\"type\":1,\"parameter\":\"\",\"marks\":[3],\"fullRedraw\":1,"
                      "\"frameOnPress\":0}]}"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with("\"selectedDate\":\"2004-06-21\",\"onlineMode\":0,\"refreshing\":0,"
                             "\"months\":[null,null,\"2005-01\",null]}"))
      << json;
}

// Skin text in memory draws what the same bytes in the skin file draw: offsets, blocks,
// images under the image folder, pieces of long lines and diagnostics' line numbers alike.
TEST_F(InterpreterTest, SkinTextRendersAsTheSkinFileDoes) {
  const std::string skins[] = {
      "options,imagedir,images\noffset,5,7\nimage,1,2,missing.png,\ntext,3,4,hello,l\n",
      "height,40\r\nif,var1\r\ntext,0,0,never,l\r\nelse\r\nendif\r\nroundrect,1,1,5,5,255_0_0,0\r\n",
      "\xEF\xBB\xBFtext,2,2," + std::string(700, 'w') + ",l\ntext,9,9,last,l",
  };
  for (const std::string& skin : skins) {
    SCOPED_TRACE(skin.substr(0, 40));
    WriteSkin(skin);
    FullRender();
    // Diagnostics name the text "(skin text)" where they name the file.
    std::vector<std::string> fromFile = TraceLines();
    for (std::string& line : fromFile) {
      const std::size_t at = line.find("test.skn:");
      if (at != std::string::npos) line.replace(at, 9, "(skin text):");
    }
    RenderText(skin);
    EXPECT_EQ(TraceLines(), fromFile);
    EXPECT_FALSE(fromFile.empty());
  }
}

// The skin's text is kept between renders; every edit shows at the next render all the same:
// one that keeps the size and the modification time, a file renamed into its place, another
// skin named in the settings, and a skin that goes away or becomes a folder.
TEST_F(InterpreterTest, EveryEditOfTheSkinShowsAtTheNextRender) {
  const fs::path skin = root_ / "skins" / "test.skn";
  WriteSkin("text,0,0,first,l\n");
  FullRender();
  EXPECT_EQ(Texts(), std::vector<std::string>{"first"});
  FullRender();
  EXPECT_EQ(Texts(), std::vector<std::string>{"first"});

  const fs::file_time_type stamp = fs::last_write_time(skin);
  WriteSkin("text,0,0,other,l\n");
  fs::last_write_time(skin, stamp);
  FullRender();
  EXPECT_EQ(Texts(), std::vector<std::string>{"other"});

  WriteDeviceFile("next.skn", "text,0,0,third,l\n");
  fs::last_write_time(root_ / "skins" / "next.skn", fs::last_write_time(skin));
  fs::rename(root_ / "skins" / "next.skn", skin);
  FullRender();
  EXPECT_EQ(Texts(), std::vector<std::string>{"third"});

  WriteDeviceFile("second.skn", "text,0,0,second,l\n");
  SetConfig(L"", L"skin", L"second.skn");
  FullRender();
  EXPECT_EQ(Texts(), std::vector<std::string>{"second"});
  SetConfig(L"", L"skin", L"test.skn");
  FullRender();
  EXPECT_EQ(Texts(), std::vector<std::string>{"third"});

  fs::remove(skin);
  FullRender();
  EXPECT_TRUE(Texts().empty());
  fs::create_directory(skin);
  FullRender();
  EXPECT_TRUE(Texts().empty());
}

}  // namespace
}  // namespace bl::testing
