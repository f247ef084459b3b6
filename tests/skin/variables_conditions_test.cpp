// Variable commands and "if" conditions, as tables of one-line skins.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "render_fixture.h"

namespace bl::testing {
namespace {

// Each case becomes a tiny skin file that is rendered in full, and the result is read back from
// the skin's variables or from the text drawn. Variables, region states and host flags live in the
// fixture's state, so a test sets them before the render that reads them. Conditions give no value
// of their own, so they are seen through an "if" with an "else" that draws one of two words.
constexpr std::int32_t kUnchanged = 7;  // what variable 5 holds before each case

struct VariableCase {
  const char* skin;
  std::int32_t expected;  // variable 5 after a full render
};

using VariableTest = RenderTest;

TEST_F(VariableTest, CommandsSetVariableFive) {
  // Arithmetic keeps 32 bits: 7 + 2147483647 comes out as -2147483642, and 65536 * 65536 as 0.
  // Division drops the fraction towards zero, so -7 / 2 is -3; a zero divisor leaves the variable
  // alone, and the one overflowing quotient stops at 2147483647.
  const VariableCase cases[] = {
      {"storevar,var5=42", 42},
      {"storevar,xyz5=-3", -3},         // the first three characters are not looked at
      {"storevar,var5=12=4", 12},       // the value follows the first "="
      {"storevar,var5", kUnchanged},    // no "="
      {"storevar,var5=%var3%", 30},     // a placeholder of variable 3
      {"addvar,var5,-10", -3},
      {"addvar,var5,2147483647", -2147483642},  // wraps as on the device
      {"offset,0,150\ncalcspace,200,var5", 50},
      {"offset,0,150\ncalcspace,100,var5", -50},
      {"calcvar,var5,/,7,2", 3},
      {"calcvar,var5,/,-7,2", -3},
      {"calcvar,var5,/,7,0", kUnchanged},
      {"calcvar,var5,/,-2147483648,-1", 2147483647},
      {"calcvar,var5,*,-6,7", -42},
      {"calcvar,var5,*,65536,65536", 0},
      {"calcvar,var5,+,40,2", 42},
      {"calcvar,var5,-,40,2", 38},
      {"calcvar,var5,region,2", 3},
      {"calcvar,var5,region,25", kUnchanged},
      {"calcvar,var5,dayofweek", 1},             // 2004-06-21 is a Monday
      {"calcvar,var5,fromconfig,count", 42},
      {"calcvar,var5,fromconfig,missing", 0},
      {"calcvar,var5,firstoutlookday", 38159},   // 2004-06-21
      {"calcvar,var5,battery", 0},               // no power sample taken: the record's 0
      {"calcvar,var5,nosuchoperation,1,2", kUnchanged},
      {"calcvar,var5", kUnchanged},
  };
  SetConfig(L"var", L"count", L"42 apples");
  for (const VariableCase& c : cases) {
    SCOPED_TRACE(c.skin);
    // Clears what the previous case left behind. This has to come before variables 5 and 3 get
    // their starting values, or it would erase them.
    for (int n = 0; n < kVariableCount; ++n) SetVar(n, 0);
    SetVar(5, kUnchanged);
    SetVar(3, 30);
    Region(2).state = 3;
    WriteSkin(std::string(c.skin) + "\n");
    FullRender();
    EXPECT_EQ(Var(5), c.expected);
  }
}

TEST_F(VariableTest, FirstOutlookDayFollowsTheSelectedDate) {
  // SYSTEMTIME puts the day of the week third and the day fourth, so this is 1 July 2004, ten days
  // after the 21 June of the table above: 38159 + 10 = 38169.
  state_->skin.dates.selectedDate = SYSTEMTIME{2004, 7, 0, 1, 0, 0, 0, 0};
  WriteSkin("calcvar,var5,firstoutlookday\n");
  FullRender();
  EXPECT_EQ(Var(5), 38169);
}

// Lines naming a variable outside 0..29 do nothing, and change no other variable.
TEST_F(VariableTest, VariablesOutsideTheTableAreIgnored) {
  // The last two lines have a valid target but an unreadable source. Variable 0 must then keep its
  // 9; storing a 0 for the bad placeholder would fail the check.
  const char* skins[] = {
      "storevar,var30=1", "storevar,var-1=1", "addvar,var99,1", "calcspace,5,var30",
      "calcvar,var30,+,1,1", "storevar,var0=%var99%", "addvar,var0,%var30%",
  };
  for (const char* skin : skins) {
    SCOPED_TRACE(skin);
    for (int n = 0; n < kVariableCount; ++n) SetVar(n, 9);
    WriteSkin(std::string(skin) + "\n");
    FullRender();
    for (int n = 0; n < kVariableCount; ++n) EXPECT_EQ(Var(n), 9) << "variable " << n;
  }
}

TEST_F(VariableTest, CalcSpaceWithANameThatIsNotVarNSetsVariableZero) {
  // The space left is 25 - 20 = 5. Unlike "var30", which is ignored, a name without a number still
  // stores its result.
  WriteSkin("offset,0,20\ncalcspace,25,count\n");
  FullRender();
  EXPECT_EQ(Var(0), 5);
}

// ---- Conditions --------------------------------------------------------------------------

struct ConditionCase {
  const char* condition;
  bool expected;
};

class ConditionTest : public RenderTest {
 protected:
  // Draws "yes" or "no" depending on the branch taken. The size check catches a render that draws
  // both branches or neither, and the test for empty keeps the index valid after such a failure.
  bool Holds(const std::string& condition) {
    WriteSkin("if," + condition + "\ntext,0,0,yes,l\nelse\ntext,0,0,no,l\nendif\n");
    FullRender();
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(texts.size(), 1u) << condition;
    return !texts.empty() && texts[0] == "yes";
  }
};

TEST_F(ConditionTest, VariableComparisons) {
  SetVar(4, 2);
  SetVar(6, 0);
  SetVar(7, 4);
  SetVar(8, 5);
  SetVar(9, 6);
  // The fields are variable, lower bound, operator and upper bound. "><" includes both ends, as 2
  // lies within 2 to 2; the other operators use only the last number, so 6 > 5 holds despite the
  // 99. Unknown operators and variables outside the table make the condition false.
  const ConditionCase cases[] = {
      {"var,var4,1,><,3", true},   {"var,var6,1,><,3", false}, {"var,var7,1,><,3", false},
      {"var,var4,2,><,2", true},   {"var,var9,99,>,5", true},  {"var,var8,-99,>,5", false},
      {"var,var8,0,<,6", true},    {"var,var9,0,<,6", false},  {"var,var8,0,=,5", true},
      {"var,var9,6,=,5", false},   {"var,var8,0,!=,4", false}, {"var,var8,0,==,5", false},
      {"var,var30,0,<,1", false},  {"var,var-1,0,<,1", false}, {"var,xyz8,0,=,5", true},
  };
  for (const ConditionCase& c : cases) EXPECT_EQ(Holds(c.condition), c.expected) << c.condition;
}

TEST_F(ConditionTest, HostFlagsRegionsAndUnknownWords) {
  Region(2).state = 3;
  EXPECT_FALSE(Holds("online"));
  EXPECT_FALSE(Holds("refresh"));
  state_->host.onlineMode = 1;
  state_->host.refreshing = 1;
  // Words must match in full and in case. Region 25 is false even when compared with 0, so an
  // index out of range is not taken for a region in state 0.
  const ConditionCase cases[] = {
      {"online", true},        {"refresh", true},      {"region,2,3", true},
      {"region,2,0", false},   {"region,7,0", true},   // never given a variant: state 0
      {"region,25,0", false},  {"region,-1,0", false}, {"onlin", false},
      {"Online", false},       {"charging", false},    {"", false},
  };
  for (const ConditionCase& c : cases) EXPECT_EQ(Holds(c.condition), c.expected) << c.condition;
}

TEST_F(ConditionTest, PageCachedLooksForTheFeedItemsPage) {
  // Without a "load" line the current feed is empty.
  EXPECT_FALSE(Holds("pagecached,3"));
  // The feed's name goes between "rss" and ".txt" in the file name, so an empty feed gives
  // "rss.txt" followed by the item number.
  WriteDeviceFile("buffer/rss.txt.3.html", "<html></html>");
  EXPECT_TRUE(Holds("pagecached,3"));
  EXPECT_FALSE(Holds("pagecached,4"));
}

}  // namespace
}  // namespace bl::testing
