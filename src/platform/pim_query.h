// The store's items and its query language.
//
// A restriction is a condition over an item's properties, as the object model's Restrict
// takes it:
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := "(" condition ")" | [Property] op value
//   op         := = | <> | < | <= | > | >=
//   value      := "quoted text" | 'quoted text' | TRUE | FALSE | number | date [time]
// AND and OR in any case; dates as the locale's short date picture orders day, month and year
// ("6/21/2004"), with an optional time "14:30", "14:30:15" or "2:30 PM"; a four-digit first
// number reads year-month-day ("2004-06-21"). A value is read as the property's type: dates
// for [Start], [End], [StartDate] and [DueDate]; TRUE/FALSE (or -1/0) for [AllDayEvent],
// [Complete], [IsRecurring] and [ReminderSet]; whole numbers for [Importance] and
// [Sensitivity]; text, compared without regard to case, for [Subject], [Location] and
// [Categories]. A comparison with a property the item has no value for is false, whatever the
// operator.
//
// Limits: restrictions of at most kMaxRestrictionChars characters, kMaxRestrictionTerms
// comparisons and kMaxRestrictionDepth nested parentheses; anything longer does not parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bl {

inline constexpr std::size_t kMaxRestrictionChars = 4000;
inline constexpr std::size_t kMaxRestrictionTerms = 200;
inline constexpr int kMaxRestrictionDepth = 32;

// The store's value for a missing date (1 January 4501).
inline constexpr double kNoPimDate = 949998.0;

enum class PimItemKind : std::uint8_t { Appointment = 0, Task = 1 };

// One appointment occurrence or task as a collection holds it. Dates are local OLE dates.
struct PimItem {
  PimItemKind kind = PimItemKind::Appointment;
  std::uint32_t oid = 0;
  std::wstring subject;
  std::optional<std::wstring> location;  // appointments only
  std::wstring categories;               // names separated by ", "
  std::optional<double> start;           // appointments
  std::optional<double> end;
  std::optional<double> startDate;       // tasks
  std::optional<double> dueDate;
  bool allDay = false;
  bool complete = false;
  bool recurring = false;
  bool reminderSet = false;
  std::optional<std::int32_t> importance;  // tasks: 0 low, 1 normal, 2 high
  std::int32_t sensitivity = 0;            // 0 normal, 2 private

  friend bool operator==(const PimItem&, const PimItem&) = default;
};

enum class PimProperty {
  Start, End, AllDayEvent, Subject, Location, Categories, StartDate, DueDate, Complete,
  Importance, Sensitivity, IsRecurring, ReminderSet,
};

// The property a name stands for ("[DueDate]" or "DueDate", any case); nullopt for others.
std::optional<PimProperty> PimPropertyNamed(std::wstring_view name);

// A property's value of an item, for comparing and sorting; nullopt when the item has none.
struct PimValue {
  double number = 0;   // dates, numbers and booleans (1 true, 0 false)
  std::wstring text;   // text properties
  bool isText = false;
};
std::optional<PimValue> PimPropertyValue(const PimItem& item, PimProperty property);

// -1, 0 or 1: a before, equal to or after b (text without regard to case).
int ComparePimValues(const PimValue& a, const PimValue& b);

// A date of a restriction text as a local OLE date; nullopt when it is no date.
std::optional<double> ParsePimDate(std::wstring_view text, std::wstring_view shortDatePicture);

// A parsed restriction. Plain value.
class PimRestriction {
 public:
  // nullopt when the text does not parse (or exceeds the limits).
  static std::optional<PimRestriction> Parse(std::wstring_view text,
                                             std::wstring_view shortDatePicture);

  bool Matches(const PimItem& item) const;

  // The window the restriction confines appointments to: every matching item ends at or after
  // earliestEnd and starts at or before latestStart (either nullopt: unbounded).
  struct Window {
    std::optional<double> earliestEnd;
    std::optional<double> latestStart;
  };
  Window Bounds() const;

  enum class Op { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };
  struct Node {
    enum class Kind { Compare, And, Or } kind = Kind::Compare;
    PimProperty property = PimProperty::Start;
    Op op = Op::Equal;
    PimValue value;
    int left = -1;  // And, Or: indices of the operands
    int right = -1;
  };

 private:
  bool Evaluate(int node, const PimItem& item) const;
  Window BoundsOf(int node) const;

  std::vector<Node> nodes_;
  int root_ = -1;
};

}  // namespace bl
