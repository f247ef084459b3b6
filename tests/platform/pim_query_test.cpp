// The store's query language: what parses, what matches, dates of the locale, and sorting.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "../common/pim_fixture.h"
#include "platform/pim.h"
#include "platform/pim_query.h"

namespace bl {
namespace {
using testing::DateText;
using testing::Ole;

// Leaves dueDate unset, so every comparison on [DueDate] fails for it, <> included. The end at
// 10:30 is what the strict [End] cases probe.
PimItem Appointment() {
  PimItem item;
  item.kind = PimItemKind::Appointment;
  item.oid = 7;
  item.subject = L"Project Meeting";
  item.location = L"Room 4";
  item.categories = L"Business, Holiday";
  item.start = Ole(2004, 6, 21, 9);
  item.end = Ole(2004, 6, 21, 10, 30);
  item.recurring = true;
  return item;
}

// Has neither location nor startDate, which lets the match table show that a missing value fails
// both <> and >=. Its due date lies one day before the 6/21/2004 of the queries.
PimItem Task() {
  PimItem item;
  item.kind = PimItemKind::Task;
  item.oid = 8;
  item.subject = L"Report";
  item.dueDate = Ole(2004, 6, 20);
  item.importance = 2;
  return item;
}

TEST(PimRestriction, ParsesTheQueryTextsAndRefusesTheRest) {
  struct Case {
    const wchar_t* text;
    bool parses;
  };
  // The accepted texts cover quoted and bare dates, AND in either case and a property name in
  // lower case. Among the refused ones, 2/30/2004 fits the picture but names no day of the
  // calendar.
  const std::vector<Case> cases = {
      {L"[End] >= \"6/21/2004\" AND [Start] < \"7/21/2004\"", true},
      {L"(([DueDate] >= 6/21/2004 AND [Complete] = FALSE) OR ([DueDate] < 6/21/2004 AND "
       L"[Complete] = FALSE)) AND [DueDate] < 7/21/2004",
       true},
      {L"[Start] >= 6/21/2004 14:30 and [Subject] <> 'x'", true},
      {L"[Start] >= 6/21/2004 2:30 PM", true},
      {L"[Importance] = 2 OR [Sensitivity] <> 0", true},
      {L"[startdate] <= \"2004-06-21\"", true},
      {L"[Categories] = \"Business, Holiday\"", true},
      {L"", false},
      {L"[Start]", false},
      {L"[Nonsense] = 1", false},
      {L"[Start] >= \"soon\"", false},
      {L"[Start] >= 2/30/2004", false},
      {L"[Complete] = maybe", false},
      {L"[Importance] = high", false},
      {L"([Subject] = \"x\"", false},
      {L"[Subject] = \"x\")", false},
      {L"[Subject] = \"unclosed", false},
      {L"[Subject] = \"x\" AND", false},
      {L"[Subject] == \"x\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
    EXPECT_EQ(PimRestriction::Parse(c.text, L"M/d/yyyy").has_value(), c.parses);
  }
}

// The nesting limit is checked from both sides: kMaxRestrictionDepth brackets still parse and one
// more does not, so a parser that is off by one shows up here.
TEST(PimRestriction, DeepOrLongTextsDoNotParse) {
  std::wstring deep(kMaxRestrictionDepth + 1, L'(');
  deep += L"[Complete] = TRUE";
  deep += std::wstring(kMaxRestrictionDepth + 1, L')');
  EXPECT_FALSE(PimRestriction::Parse(deep, L"M/d/yyyy"));
  std::wstring fits(kMaxRestrictionDepth, L'(');
  fits += L"[Complete] = TRUE" + std::wstring(kMaxRestrictionDepth, L')');
  EXPECT_TRUE(PimRestriction::Parse(fits, L"M/d/yyyy"));
  std::wstring many = L"[Complete] = TRUE";
  // One term is there before the loop, so the text ends with kMaxRestrictionTerms + 1 terms, one
  // too many.
  for (std::size_t i = 0; i < kMaxRestrictionTerms; ++i) many += L" OR [Complete] = TRUE";
  EXPECT_FALSE(PimRestriction::Parse(many, L"M/d/yyyy"));
}

TEST(PimRestriction, MatchesByTheObjectModelsRules) {
  struct Case {
    const wchar_t* text;
    bool appointment;
    bool task;
  };
  // The appointment ends at 10:30, so > 10:29 holds and > 10:30 does not. [AllDayEvent] = FALSE
  // fails on the task: a property that belongs to the other kind of item counts as missing, not as
  // false.
  const std::vector<Case> cases = {
      {L"[Start] >= \"6/21/2004\" AND [Start] < \"6/22/2004\"", true, false},
      {L"[End] > 6/21/2004 10:29", true, false},
      {L"[End] > 6/21/2004 10:30", false, false},
      {L"[Subject] = \"project meeting\"", true, false},  // without regard to case
      {L"[Subject] <> \"Report\"", true, false},
      {L"[Location] = \"Room 4\"", true, false},
      {L"[Categories] = \"Business, Holiday\"", true, false},
      {L"[IsRecurring] = TRUE", true, false},
      {L"[IsRecurring] = FALSE", false, true},
      {L"[AllDayEvent] = FALSE", true, false},
      {L"[DueDate] < 6/21/2004 AND [Complete] = FALSE", false, true},
      {L"[Importance] = 2", false, true},
      {L"[Sensitivity] = 0", true, true},
      // A property the item has no value for makes every comparison false.
      {L"[DueDate] <> 6/21/2004", false, true},
      {L"[Location] <> \"Room 4\"", false, false},
      {L"[StartDate] >= 1/1/1900", false, false},
      {L"[Complete] <> TRUE", false, true},
      {L"([Subject] = \"Report\" OR [Location] = \"Room 4\") AND [Sensitivity] = 0", true, true},
  };
  const PimItem appointment = Appointment();
  const PimItem task = Task();
  for (const Case& c : cases) {
    const std::optional<PimRestriction> r = PimRestriction::Parse(c.text, L"M/d/yyyy");
    // Ends the test on a text that does not parse, since the next lines dereference the result.
    ASSERT_TRUE(r) << std::string(c.text, c.text + std::wcslen(c.text));
    EXPECT_EQ(r->Matches(appointment), c.appointment) << std::string(c.text, c.text + std::wcslen(c.text));
    EXPECT_EQ(r->Matches(task), c.task) << std::string(c.text, c.text + std::wcslen(c.text));
  }
}

TEST(PimRestriction, DatesFollowTheLocalesShortDatePicture) {
  struct Case {
    const wchar_t* text;
    const wchar_t* picture;
    const char* date;
  };
  // The picture sets the order of the fields, so 13/1/2004 under M/d/yyyy is refused for month 13
  // and not read as 13 January. The year-first form is read under the same picture. Two-digit
  // years give 2004 for 04 and 1999 for 99. On the 12-hour clock 12:15 AM is 00:15, and 13:00 PM
  // is no time.
  const std::vector<Case> cases = {
      {L"6/21/2004", L"M/d/yyyy", "2004-06-21 00:00"},
      {L"21.06.2004", L"dd.MM.yyyy", "2004-06-21 00:00"},
      {L"21/06/04", L"dd/MM/yy", "2004-06-21 00:00"},
      {L"2004-06-21", L"M/d/yyyy", "2004-06-21 00:00"},
      {L"6/21/2004 14:30", L"M/d/yyyy", "2004-06-21 14:30"},
      {L"6/21/2004 12:15 AM", L"M/d/yyyy", "2004-06-21 00:15"},
      {L"6/21/2004 2:30:00 pm", L"M/d/yyyy", "2004-06-21 14:30"},
      {L"12/31/99", L"M/d/yy", "1999-12-31 00:00"},
      {L"13/1/2004", L"M/d/yyyy", "-"},
      {L"6/21", L"M/d/yyyy", "-"},
      {L"6/21/2004 25:00", L"M/d/yyyy", "-"},
      {L"6/21/2004 13:00 PM", L"M/d/yyyy", "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateText(ParsePimDate(c.text, c.picture)), c.date)
        << std::string(c.text, c.text + std::wcslen(c.text));
  }
}

TEST(PimRestriction, BoundsGiveTheExpansionWindow) {
  const auto bounds = [](const wchar_t* text) {
    return PimRestriction::Parse(text, L"M/d/yyyy")->Bounds();
  };
  // [End] >= gives the lower edge and [Start] < the upper one. The window may be wider than the
  // query but not narrower, or matching occurrences would be lost.
  PimRestriction::Window w = bounds(L"[End] >= \"6/21/2004\" AND [Start] < \"7/21/2004\"");
  EXPECT_EQ(DateText(w.earliestEnd), "2004-06-21 00:00");
  EXPECT_EQ(DateText(w.latestStart), "2004-07-21 00:00");
  // Either side of an OR may hold: the looser bound, and none when a side has none.
  w = bounds(L"[Start] < 7/1/2004 OR [Start] < 8/1/2004");
  EXPECT_EQ(DateText(w.latestStart), "2004-08-01 00:00");
  // The second side says nothing about dates, so an item with any start could match and there is
  // no upper edge to give.
  w = bounds(L"[Start] < 7/1/2004 OR [Subject] = \"x\"");
  EXPECT_FALSE(w.latestStart);
  w = bounds(L"[Subject] = \"x\"");
  EXPECT_FALSE(w.earliestEnd);
  EXPECT_FALSE(w.latestStart);
}

TEST(PimItems, SortIsStableAndPutsMissingValuesLast) {
  std::vector<PimItem> items;
  // A and e share importance 2 and c has none, which gives the sort a tie to keep in order and a
  // missing value to place.
  for (const auto& [subject, importance] :
       std::vector<std::pair<std::wstring, std::optional<int>>>{
           {L"b", 1}, {L"A", 2}, {L"c", std::nullopt}, {L"d", 0}, {L"e", 2}}) {
    PimItem item = Task();
    item.subject = subject;
    item.importance = importance;
    items.push_back(item);
  }
  const auto order = [](const PimItems& sorted) {
    std::wstring text;
    for (const PimItem& item : sorted.All()) text += item.subject;
    return text;
  };
  PimItems a(items);
  ASSERT_TRUE(a.Sort(L"[Importance]", false));
  EXPECT_EQ(order(a), L"dbAec");
  // Descending is not the ascending order reversed: A stays before e in the tie, and c stays last.
  ASSERT_TRUE(a.Sort(L"[Importance]", true));
  EXPECT_EQ(order(a), L"Aebdc");
  ASSERT_TRUE(a.Sort(L"[Subject]", false));
  EXPECT_EQ(order(a), L"Abcde");
  // An unknown property is refused and A stays in first place, as the last line checks.
  EXPECT_FALSE(a.Sort(L"[Colour]", false));
  // Positions start at 1, so 0 and one past the five items both give null.
  EXPECT_EQ(a.Item(0), nullptr);
  EXPECT_EQ(a.Item(6), nullptr);
  EXPECT_EQ(a.Item(1)->subject, L"A");
}

}  // namespace
}  // namespace bl
