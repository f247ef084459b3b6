// The diagnostics a render reports to a listener: what each broken line says, at which line,
// and that they change nothing about what is drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/diagnostics.h"
#include "render_fixture.h"
#include "skin/skin_diagnostics.h"

namespace bl::testing {
namespace {

// Every report, as the line it prints as, in order.
class RecordingSink final : public DiagnosticSink {
 public:
  void Report(std::wstring_view file, int line, std::wstring_view text) override {
    std::lock_guard lock(mutex);
    lines.push_back(WideToUtf8(DiagnosticLine(file, line, text)));
  }
  void FileRead(const std::filesystem::path& hostPath) override {
    std::lock_guard lock(mutex);
    files.insert(hostPath);
  }
  // The reports without repeats, in the order they first came.
  std::vector<std::string> Distinct() const {
    std::vector<std::string> distinct;
    for (const std::string& line : lines) {
      if (std::find(distinct.begin(), distinct.end(), line) == distinct.end()) distinct.push_back(line);
    }
    return distinct;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::set<std::filesystem::path> files;
};

// "{root}" in an expected text stands for the device root's host path.
std::string WithRoot(std::string text, const fs::path& root) {
  const std::string marker = "{root}";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), root.string());
    at += root.string().size();
  }
  return text;
}

class DiagnosticsTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    state_->diagnostics = &sink_;
  }
  // What the item does with a skin at creation and its first paint: the height, then a full
  // render.
  std::vector<std::string> Check(const std::string& skin) {
    WriteSkin(skin);
    sink_.lines.clear();
    ReadSkinHeight(*state_);
    FullRender();
    return sink_.Distinct();
  }
  RecordingSink sink_;
};

struct BrokenSkin {
  const char* what;
  std::string skin;
  std::vector<std::string> expected;
};

TEST_F(DiagnosticsTest, EachBrokenLineIsNamedWithItsLine) {
  const std::string longLine = "text,1,1," + std::string(700, 'x') + ",l\n";
  const std::vector<BrokenSkin> cases = {
      {"a clean skin", "height,10\n// a comment\n\ntext,1,1,\"fine\",l\noffset,0,10\n", {}},
      {"unknown keyword, close to one", "height,10\ntxet,1,2,a,l\n",
       {"test.skn:2: unknown command \"txet\" (did you mean \"text\"?)"}},
      {"unknown keyword, near none", "height,10\nfrobnicate,1\n",
       {"test.skn:2: unknown command \"frobnicate\""}},
      {"keyword in the wrong case", "height,10\nText,1,2,a,l\n",
       {"test.skn:2: unknown command \"Text\" (did you mean \"text\"?)"}},
      {"a number expected", "height,10\ntext,abc,2,a,l\n",
       {"test.skn:2: text: a number expected, found \"abc\" (read as 0)"}},
      {"too few arguments", "height,10\nimage,1,2\n",
       {"test.skn:2: image: too few arguments (2 given, at least 3 needed)"}},
      {"too few arguments for a headline", "height,10\nRSS,title,1,2\n",
       {"test.skn:2: RSS: too few arguments (3 given, at least 6 needed)"}},
      {"a false if without else", "height,10\nif,refresh\ntext,1,1,a,l\nendif\n",
       {"test.skn:2: \"if\" is false and no \"else\" follows: the rest of the file is skipped "
        "(every \"if\" needs an \"else\")"}},
      {"an if without else before a later else",
       "height,10\nif,refresh\ntext,1,1,a,l\nendif\ntext,1,1,b,l\nelse\ntext,1,1,c,l\nendif\n",
       {"test.skn:2: \"if\" has no \"else\": while it is false, the lines after its \"endif\" (line 4) "
        "are skipped up to the next \"else\" (line 6)"}},
      {"an if block without endif", "height,10\nif,refresh\ntext,1,1,a,l\nelse\ntext,1,1,b,l\n",
       {"test.skn:2: \"if\" block runs to the end of the file without \"endif\""}},
      {"a drawn region without endregion", "height,10\nregion,1,0,0\ntext,1,1,a,l\n",
       {"test.skn:2: region 1 block runs to the end of the file without \"endregion\""}},
      {"a skipped region without endregion", "height,10\nregion,1,1,0\ntext,1,1,a,l\nendregion,1,0\n",
       {"test.skn:2: region 1, 1 has no \"endregion,1,1\": the rest of the file is skipped"}},
      {"else with no open block", "height,10\nelse\ntext,1,1,a,l\n",
       {"test.skn:2: \"else\" has no \"endif\": the rest of the file is skipped"}},
      {"endif with no open block", "height,10\nendif\n", {"test.skn:2: \"endif\" with no open \"if\""}},
      {"endregion with no open block", "height,10\nendregion,1,0\n",
       {"test.skn:2: \"endregion\" with no open region block"}},
      {"a variable outside the data model", "height,10\naddvar,var30,1\n",
       {"test.skn:2: addvar: \"var30\" names no variable (var0 to var29)"}},
      {"an assignment outside the data model", "height,10\nstorevar,var99=4\n",
       {"test.skn:2: storevar: \"var99=4\" names no variable (var0 to var29)"}},
      {"a region outside the data model", "height,10\njumpregion,20,1\n",
       {"test.skn:2: jumpregion: region 20 is outside 0 to 19"}},
      {"a region of the offset outside the data model", "height,10\noffset,offset_25,0\n",
       {"test.skn:2: offset: region 25 is outside 0 to 19"}},
      {"a placeholder outside the data model", "height,10\ntext,1,1,%var31%,l\n",
       {"test.skn:2: text: placeholder \"%var31%\" names no variable (var0 to var29); the line does nothing"}},
      {"an image that is not there", "height,10\nimage,1,1,nothere.png,\n",
       {"test.skn:2: cannot open image \"\\skins\\\\nothere.png\" ({root}/skins/nothere.png)"}},
      {"an image path that leaves the device", "height,10\nimage,1,1,..\\..\\..\\x.png,\n",
       {"test.skn:2: cannot open image \"\\skins\\\\..\\..\\..\\x.png\": the path leaves the device root"}},
      {"an image that does not decode", "height,10\nimage,1,1,bad.png,\nimage,1,1,bad.bmp,\n",
       {"test.skn:2: cannot decode image \"\\skins\\\\bad.png\" ({root}/skins/bad.png)",
        "test.skn:3: cannot decode image \"\\skins\\\\bad.bmp\" ({root}/skins/bad.bmp)"}},
      {"no height line", "text,1,1,a,l\n",
       {"test.skn: no \"height,\" line at the start of a line: the panel starts 0 pixels high"}},
      {"a height line with blanks before it", " height,10\n",
       {"test.skn: no \"height,\" line at the start of a line: the panel starts 0 pixels high",
        "test.skn:1: height: blanks before \"height,\" hide it: the starting height is read only from a "
        "line that begins with it"}},
      {"a line longer than the line buffer", "height,10\n" + longLine,
       {"test.skn:2: line longer than 599 characters: the rest is read as a line of its own"}},
  };
  WriteDeviceFile("bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x01'));
  WriteDeviceFile("bad.bmp", "BM not a bitmap");
  for (const BrokenSkin& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected;
    for (const std::string& line : c.expected) expected.push_back(WithRoot(line, root_));
    EXPECT_EQ(Check(c.skin), expected);
  }
}

// A line found clean is not checked again while its text stays, but every render still
// reports what the lines say as they stand: a line edited at the same place, a broken line at
// each render, and a line whose placeholder names a region through a variable that changed.
TEST_F(DiagnosticsTest, RepeatedRendersReportTheLinesAsTheyStand) {
  const auto render = [&](const std::string& skin) {
    WriteSkin(skin);
    sink_.lines.clear();
    FullRender();
    return sink_.lines;
  };
  const std::vector<std::string> none;
  const std::string tooFew = "test.skn:2: image: too few arguments (2 given, at least 3 needed)";
  const std::string outside = "test.skn:3: jumpregion: region 25 is outside 0 to 19";
  state_->skin.variables[1] = 5;
  const std::string skin = "height,10\nimage,1,2,a.png,\njumpregion,%var1%,0\n";
  EXPECT_EQ(render(skin), std::vector<std::string>{WithRoot(
                              "test.skn:2: cannot open image \"\\skins\\\\a.png\" ({root}/skins/a.png)", root_)});
  EXPECT_EQ(render("height,10\nimage,1,2\njumpregion,%var1%,0\n"), std::vector<std::string>{tooFew});
  EXPECT_EQ(render("height,10\nimage,1,2\njumpregion,%var1%,0\n"), std::vector<std::string>{tooFew});
  state_->skin.variables[1] = 25;
  EXPECT_EQ(render("height,10\nimage,1,2\njumpregion,%var1%,0\n"), (std::vector<std::string>{tooFew, outside}));
  state_->skin.variables[1] = 5;
  EXPECT_EQ(render("height,10\ntext,1,2,\"a\",l\njumpregion,%var1%,0\n"), none);
  EXPECT_EQ(render("height,10\ntext,1,2,\"a\",l\njumpregion,%var1%,0\n"), none);
  // The arguments still hold a placeholder after the keyword: its variable is read each time.
  state_->skin.variables[2] = 6;
  EXPECT_EQ(render("height,10\ndefregion-copy,%var1%,%var2%\n"), none);
  EXPECT_EQ(render("height,10\ndefregion-copy,%var1%,%var2%\n"), none);
  state_->skin.variables[2] = 25;
  EXPECT_EQ(render("height,10\ndefregion-copy,%var1%,%var2%\n"),
            std::vector<std::string>{"test.skn:2: defregion-copy: region 25 is outside 0 to 19"});
  // A "%" that is no placeholder is text like any other.
  EXPECT_EQ(render("height,10\nmemory,programused,1,1,a,b,l,%.0f\n"), none);
  EXPECT_EQ(render("height,10\nmemory,programused,1,1,a,b,l,%.0f\n"), none);
  EXPECT_EQ(render("height,10\nmemory,programused,1\n"),
            std::vector<std::string>{"test.skn:2: memory: too few arguments (2 given, at least 3 needed)"});
  EXPECT_EQ(render("height,10\ntext,1,2\njumpregion,25,0\n"),
            (std::vector<std::string>{"test.skn:2: text: too few arguments (2 given, at least 3 needed)", outside}));
}

// A skin file that cannot be opened names its device path and the host path it maps to.
TEST_F(DiagnosticsTest, MissingSkinFile) {
  SetConfig(L"", L"skin", L"nothere.skn");
  ReadSkinHeight(*state_);
  FullRender();
  EXPECT_EQ(sink_.Distinct(),
            std::vector<std::string>{WithRoot(
                "nothere.skn: cannot open the skin file \"\\skins\\nothere.skn\" ({root}/skins/nothere.skn)", root_)});
}

// Regions nested deeper than the stack are passed over, and said to be.
TEST_F(DiagnosticsTest, RegionsNestedTooDeep) {
  std::string skin = "height,10\n";
  for (int n = 0; n < 10; ++n) skin += "region," + std::to_string(n) + ",0,0\n";
  for (int n = 9; n >= 0; --n) skin += "endregion," + std::to_string(n) + ",0\n";
  EXPECT_EQ(Check(skin), std::vector<std::string>{"test.skn:11: region: blocks nested deeper than 9; "
                                                  "region 9 is passed over"});
}

// A region's list has room for kMaxRegionButtons buttons; the first one left out is told of,
// once, and the rest go quietly.
TEST_F(DiagnosticsTest, ButtonsBeyondARegionsLimit) {
  std::string skin = "height,10\n";
  for (std::size_t n = 0; n < kMaxRegionButtons + 3; ++n) skin += "button,0,0,1,1,-1,0,p,\n";
  EXPECT_EQ(Check(skin), std::vector<std::string>{
                             "test.skn:" + std::to_string(kMaxRegionButtons + 2) + ": button: region 18 already "
                             "holds 65535 buttons; this render leaves out the rest of its buttons"});
  EXPECT_EQ(state_->skin.regions[kOutsideRegion].buttons.size(), kMaxRegionButtons);
}

// Diagnostics do not change what is drawn: the same trace of drawing records with and
// without a listener, and none at all without one.
TEST_F(DiagnosticsTest, ListenersChangeNothingDrawn) {
  const std::string skin =
      "height,10\ntxet,1,1,a,l\ntext,abc,2,\"b\",l\nimage,1,1,nothere.png,\ntext,5,5,\"c\",l\n"
      "if,refresh\nelse\ntext,1,1,\"d\",l\nendif\nendif\n";
  Check(skin);
  std::vector<std::string> listened;
  for (const std::string& line : TraceLines()) {
    if (TraceOp(line) != "diagnostic") listened.push_back(line);
  }
  EXPECT_EQ(sink_.Distinct().size(), 4u);

  state_->diagnostics = nullptr;
  SetDrawTrace(*target_, nullptr);
  sink_.lines.clear();
  FullRender();
  EXPECT_TRUE(sink_.lines.empty());
  SetDrawTrace(*target_, &trace_);
  FullRender();
  std::vector<std::string> quiet;
  for (const std::string& line : TraceLines()) {
    if (TraceOp(line) != "diagnostic") quiet.push_back(line);
  }
  EXPECT_EQ(quiet, listened);
}

// The trace holds the diagnostics in order among the drawing records, and every drawing
// record names the skin line that drew it.
TEST_F(DiagnosticsTest, TraceRecordsCarryTheirLines) {
  state_->diagnostics = nullptr;
  WriteSkin("height,10\ntext,1,1,\"a\",l\ntxet,1,1,b,l\n\n  text,1,1,\"c\",l\n");
  FullRender();
  const std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "{\"op\":\"render\",\"mode\":0}");
  EXPECT_EQ(TraceOp(lines[1]), "blit");
  EXPECT_THAT(lines[1], ::testing::EndsWith(",\"line\":0}"));
  EXPECT_EQ(TraceString(lines[2], "text"), "a");
  EXPECT_THAT(lines[2], ::testing::EndsWith(",\"line\":2}"));
  EXPECT_EQ(lines[3], "{\"op\":\"diagnostic\",\"line\":3,\"text\":\"test.skn:3: unknown command \\\"txet\\\" "
                      "(did you mean \\\"text\\\"?)\"}");
  EXPECT_EQ(TraceString(lines[4], "text"), "c");
  EXPECT_THAT(lines[4], ::testing::EndsWith(",\"line\":5}"));
}

// The files a render read, for the window session's watches: the skin and the images,
// missing ones included (so that one that appears is seen).
TEST_F(DiagnosticsTest, FilesReadAreNamed) {
  WriteDeviceFile("images/dot.bmp", "BM not a bitmap");
  Check("height,10\noptions,imagedir,images\nimage,1,1,dot.bmp,\nimage,1,1,gone.png,\n");
  EXPECT_EQ(sink_.files, (std::set<fs::path>{root_ / "skins" / "test.skn", root_ / "skins" / "images" / "dot.bmp",
                                             root_ / "skins" / "images" / "gone.png"}));
}

// Every keyword the suggestions know is one a render acts on or a pre-pass reads, and a
// near miss of each finds it.
TEST(SkinKeywordsTest, SuggestionsFindEveryKeyword) {
  for (const std::wstring_view keyword : KnownSkinKeywords()) {
    SCOPED_TRACE(WideToUtf8(keyword));
    std::wstring typo(keyword);
    typo += L'x';
    EXPECT_EQ(NearestSkinKeyword(keyword), keyword);
    if (keyword.size() > 1) {
      EXPECT_FALSE(NearestSkinKeyword(typo).empty());
    }
  }
  EXPECT_EQ(NearestSkinKeyword(L"anlogclock"), L"analogclock");
  EXPECT_EQ(NearestSkinKeyword(L"endregoin"), L"endregion");
  EXPECT_EQ(NearestSkinKeyword(std::wstring(600, L'a')), L"");
}

}  // namespace
}  // namespace bl::testing
