/*
 * Parses a restriction text into a flat vector of nodes, tests items against it, and sorts items
 * by a named property. PimRestriction::Parse runs a recursive-descent parser that turns each
 * comparison's value into a PimValue of the property's type and links the nodes by index. Matches
 * and Bounds then walk those nodes from the root, one for a yes or no on an item, the other for a
 * date window. Matching and sorting both get an item's side from PimPropertyValue and order it
 * with ComparePimValues, so they agree on case and on missing values. Both walks need a
 * restriction that Parse returned, because a default one has root -1.
 */
#include "platform/pim_query.h"

#include <algorithm>
#include <array>
#include <cwctype>

#include "platform/clock.h"
#include "platform/pim.h"

namespace bl {
namespace {

struct PropertyName {
  const wchar_t* name;
  PimProperty property;
};

// A new PimProperty needs an entry here, a type in TypeOf and a case in PimPropertyValue. The
// array size must equal the number of entries: a spare element would hold a null name, which the
// lookup would turn into a string view.
constexpr std::array<PropertyName, 13> kProperties = {{
    {L"Start", PimProperty::Start},
    {L"End", PimProperty::End},
    {L"AllDayEvent", PimProperty::AllDayEvent},
    {L"Subject", PimProperty::Subject},
    {L"Location", PimProperty::Location},
    {L"Categories", PimProperty::Categories},
    {L"StartDate", PimProperty::StartDate},
    {L"DueDate", PimProperty::DueDate},
    {L"Complete", PimProperty::Complete},
    {L"Importance", PimProperty::Importance},
    {L"Sensitivity", PimProperty::Sensitivity},
    {L"IsRecurring", PimProperty::IsRecurring},
    {L"ReminderSet", PimProperty::ReminderSet},
}};

enum class ValueType { Date, Boolean, Number, Text };

// Decides how TypedValue reads the text after an operator. It has to agree with PimPropertyValue:
// a property listed as Text here must yield a text value there, or the comparison would set a text
// against a number.
ValueType TypeOf(PimProperty property) {
  switch (property) {
    case PimProperty::Start:
    case PimProperty::End:
    case PimProperty::StartDate:
    case PimProperty::DueDate:
      return ValueType::Date;
    case PimProperty::AllDayEvent:
    case PimProperty::Complete:
    case PimProperty::IsRecurring:
    case PimProperty::ReminderSet:
      return ValueType::Boolean;
    case PimProperty::Importance:
    case PimProperty::Sensitivity:
      return ValueType::Number;
    case PimProperty::Subject:
    case PimProperty::Location:
    case PimProperty::Categories:
      return ValueType::Text;
  }
  return ValueType::Text;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. Case is
// folded one character at a time by towlower, so it follows the C locale in force.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

PimValue Number(double n) {
  PimValue value;
  value.number = n;
  return value;
}

// Booleans are stored as 1 and 0, so they compare as numbers and false sorts before true.
PimValue Boolean(bool b) { return Number(b ? 1 : 0); }

PimValue Text(std::wstring_view text) {
  PimValue value;
  value.text = std::wstring(text);
  value.isText = true;
  return value;
}

// ---- Dates ---------------------------------------------------------------------------------

// The order of day, month and year in a date picture: the letters d, M and y by their first
// appearance (quoted text skipped); month-day-year when the picture names fewer than three.
std::array<wchar_t, 3> DateOrder(std::wstring_view picture) {
  std::array<wchar_t, 3> order{};
  std::size_t found = 0;
  bool quoted = false;
  for (const wchar_t c : picture) {
    // The quote mark flips the state and is then skipped as it is no picture letter. In "d 'de'
    // MMMM" the d of "de" is therefore not taken for a day.
    if (c == L'\'') quoted = !quoted;
    if (quoted || (c != L'd' && c != L'M' && c != L'y')) continue;
    // Only the first `found` slots are filled, so the search stops there. Repeats such as the
    // second d of "dd" are dropped.
    if (std::find(order.begin(), order.begin() + found, c) != order.begin() + found) continue;
    order[found++] = c;
    if (found == 3) return order;
  }
  return {L'M', L'd', L'y'};
}

// Reads up to `maxDigits` digits at `at`; false when there are none.
bool ReadNumber(std::wstring_view text, std::size_t& at, int& out, std::size_t maxDigits = 4) {
  const std::size_t start = at;
  out = 0;
  while (at < text.size() && IsDigit(text[at]) && at - start < maxDigits) {
    out = out * 10 + (text[at] - L'0');
    ++at;
  }
  return at > start;
}

void SkipBlanks(std::wstring_view text, std::size_t& at) {
  while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) ++at;
}

}  // namespace

std::optional<PimProperty> PimPropertyNamed(std::wstring_view name) {
  // The size test keeps a lone "[" from being cut. "[]" becomes an empty name, which matches no
  // entry.
  if (name.size() >= 2 && name.front() == L'[' && name.back() == L']') {
    name = name.substr(1, name.size() - 2);
  }
  for (const PropertyName& entry : kProperties) {
    if (EqualsNoCase(name, entry.name)) return entry.property;
  }
  return std::nullopt;
}

// Appointment dates and the all-day flag exist for items that are not tasks, and task dates and
// completion for tasks alone, whatever the fields of the item hold. Subject and categories have a
// value even when empty, so they can be compared with an empty text.
std::optional<PimValue> PimPropertyValue(const PimItem& item, PimProperty property) {
  const auto date = [](const std::optional<double>& d) -> std::optional<PimValue> {
    if (!d) return std::nullopt;
    return Number(*d);
  };
  const bool task = item.kind == PimItemKind::Task;
  switch (property) {
    case PimProperty::Start: return task ? std::nullopt : date(item.start);
    case PimProperty::End: return task ? std::nullopt : date(item.end);
    case PimProperty::StartDate: return task ? date(item.startDate) : std::nullopt;
    case PimProperty::DueDate: return task ? date(item.dueDate) : std::nullopt;
    case PimProperty::AllDayEvent:
      if (task) return std::nullopt;
      return Boolean(item.allDay);
    case PimProperty::Complete:
      if (!task) return std::nullopt;
      return Boolean(item.complete);
    case PimProperty::IsRecurring: return Boolean(item.recurring);
    case PimProperty::ReminderSet: return Boolean(item.reminderSet);
    case PimProperty::Importance:
      if (!item.importance) return std::nullopt;
      return Number(*item.importance);
    case PimProperty::Sensitivity: return Number(item.sensitivity);
    case PimProperty::Subject: return Text(item.subject);
    case PimProperty::Location:
      if (!item.location) return std::nullopt;
      return Text(*item.location);
    case PimProperty::Categories: return Text(item.categories);
  }
  return std::nullopt;
}

// The order of texts is that of the lowered character codes, and a text that is a prefix of the
// other comes first: "Lunch" equals "lunch" and precedes "lunch break".
int ComparePimValues(const PimValue& a, const PimValue& b) {
  if (a.isText || b.isText) {
    const std::size_t n = std::min(a.text.size(), b.text.size());
    for (std::size_t i = 0; i < n; ++i) {
      const wint_t x = std::towlower(static_cast<wint_t>(a.text[i]));
      const wint_t y = std::towlower(static_cast<wint_t>(b.text[i]));
      if (x != y) return x < y ? -1 : 1;
    }
    if (a.text.size() == b.text.size()) return 0;
    return a.text.size() < b.text.size() ? -1 : 1;
  }
  if (a.number == b.number) return 0;
  return a.number < b.number ? -1 : 1;
}

std::optional<double> ParsePimDate(std::wstring_view text, std::wstring_view shortDatePicture) {
  std::size_t at = 0;
  SkipBlanks(text, at);
  // Three numbers with a separator between them.
  std::array<int, 3> numbers{};
  // The digit counts are kept beside the numbers because the length, not the value, tells a
  // four-digit year from a short one.
  std::array<std::size_t, 3> digits{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t start = at;
    if (!ReadNumber(text, at, numbers[i])) return std::nullopt;
    digits[i] = at - start;
    if (i < 2) {
      // The separator is one character of any kind except a digit or a blank, so "6/21/2004" and
      // "21.6.2004" both pass. A first number of five digits fails here, since ReadNumber stops
      // after four.
      if (at >= text.size() || IsDigit(text[at]) || std::iswspace(static_cast<wint_t>(text[at]))) {
        return std::nullopt;
      }
      ++at;
    }
  }
  std::array<wchar_t, 3> order = DateOrder(shortDatePicture);
  // A four-digit first number can only be a year, so it overrides the locale's order: "2004-06-21"
  // reads as 21 June under any picture.
  if (digits[0] == 4) order = {L'y', L'M', L'd'};
  int day = 0;
  int month = 0;
  int year = 0;
  std::size_t yearDigits = 4;
  for (std::size_t i = 0; i < 3; ++i) {
    if (order[i] == L'd') day = numbers[i];
    if (order[i] == L'M') month = numbers[i];
    if (order[i] == L'y') {
      year = numbers[i];
      yearDigits = digits[i];
    }
  }
  // Two-digit years pivot at 50: "49" becomes 2049 and "50" becomes 1950. A year written with
  // three or four digits is taken as it stands.
  if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;

  // An optional time of day.
  int hour = 0;
  int minute = 0;
  int second = 0;
  // Without a digit here the time stays at midnight, and whatever else follows is refused by the
  // end-of-text test below.
  SkipBlanks(text, at);
  if (at < text.size() && IsDigit(text[at])) {
    if (!ReadNumber(text, at, hour, 2) || at >= text.size() || text[at] != L':') return std::nullopt;
    ++at;
    if (!ReadNumber(text, at, minute, 2)) return std::nullopt;
    if (at < text.size() && text[at] == L':') {
      ++at;
      if (!ReadNumber(text, at, second, 2)) return std::nullopt;
    }
    SkipBlanks(text, at);
    const std::wstring_view rest = text.substr(at);
    if (rest.size() >= 2 && (EqualsNoCase(rest.substr(0, 2), L"AM") ||
                             EqualsNoCase(rest.substr(0, 2), L"PM"))) {
      // With AM or PM the hour must be on the 12-hour clock, so "14:30 PM" is no date.
      if (hour < 1 || hour > 12) return std::nullopt;
      const bool pm = EqualsNoCase(rest.substr(0, 2), L"PM");
      // The remainder turns 12 into 0 before the afternoon is added: 12 AM gives 0, 12 PM gives 12
      // and 2 PM gives 14.
      hour = hour % 12 + (pm ? 12 : 0);
      at += 2;
    }
  }
  SkipBlanks(text, at);
  // Trailing text makes the whole no date, so a misspelt value fails the restriction instead of
  // being read in part.
  if (at != text.size()) return std::nullopt;

  double date = 0;
  // The numbers arrive as they were read, and a conversion that fails makes the text no date.
  if (!SystemTimeToVariantTime(MakeSystemTime(year, month, day, hour, minute, second), date)) {
    return std::nullopt;
  }
  return date;
}

// ---- Parsing -------------------------------------------------------------------------------

namespace {

// A recursive-descent parser over the text; each level checks the depth and the term count.
class RestrictionParser {
 public:
  // Holds views of the texts and a reference to the caller's node vector, so these must outlive
  // the parser. It is good for one ParseAll, since the position and term count are not reset.
  RestrictionParser(std::wstring_view text, std::wstring_view picture,
                    std::vector<PimRestriction::Node>& nodes)
      : text_(text), picture_(picture), nodes_(nodes) {}

  // The whole text as one condition; -1 when it does not parse.
  int ParseAll() {
    const int root = Condition(0);
    if (root < 0) return -1;
    SkipBlanks(text_, at_);
    // The loops below stop quietly at text that is no AND or OR, such as a stray ")", so success
    // also needs the end of the text.
    return at_ == text_.size() ? root : -1;
  }

 private:
  // OR binds loosest because its operands are whole Terms. "A OR B AND C" pushes A, B, C as nodes
  // 0, 1, 2, then the And of 1 and 2 as node 3 and the Or of 0 and 3 as node 4. Chains group to
  // the left, and -1 from a lower level passes straight up.
  int Condition(int depth) {
    int left = Term(depth);
    while (left >= 0 && Keyword(L"OR")) {
      const int right = Term(depth);
      if (right < 0) return -1;
      left = Combine(PimRestriction::Node::Kind::Or, left, right);
    }
    return left;
  }

  int Term(int depth) {
    int left = Factor(depth);
    while (left >= 0 && Keyword(L"AND")) {
      const int right = Factor(depth);
      if (right < 0) return -1;
      left = Combine(PimRestriction::Node::Kind::And, left, right);
    }
    return left;
  }

  int Factor(int depth) {
    SkipBlanks(text_, at_);
    if (at_ < text_.size() && text_[at_] == L'(') {
      // The outermost condition has depth 0, so 32 nested parentheses parse and a 33rd fails. This
      // bounds the parser's recursion.
      if (depth + 1 > kMaxRestrictionDepth) return -1;
      ++at_;
      const int inner = Condition(depth + 1);
      SkipBlanks(text_, at_);
      if (inner < 0 || at_ >= text_.size() || text_[at_] != L')') return -1;
      ++at_;
      return inner;
    }
    return Comparison();
  }

  int Comparison() {
    // Counted before anything is read, so the 201st comparison fails. The count also bounds the
    // recursion of Evaluate and BoundsOf, as a long AND chain makes a tree about as deep as it has
    // terms.
    if (++terms_ > kMaxRestrictionTerms) return -1;
    // [Property]
    if (at_ >= text_.size() || text_[at_] != L'[') return -1;
    const std::size_t close = text_.find(L']', at_);
    if (close == std::wstring_view::npos) return -1;
    const std::optional<PimProperty> property = PimPropertyNamed(text_.substr(at_, close + 1 - at_));
    if (!property) return -1;
    at_ = close + 1;

    // The operator.
    SkipBlanks(text_, at_);
    PimRestriction::Op op;
    if (!Operator(op)) return -1;

    // The value, read as the property's type.
    SkipBlanks(text_, at_);
    std::wstring raw;
    bool quoted = false;
    if (!RawValue(raw, quoted)) return -1;
    PimRestriction::Node node;
    node.property = *property;
    node.op = op;
    if (!TypedValue(TypeOf(*property), raw, quoted, node.value)) return -1;
    nodes_.push_back(std::move(node));
    // Nodes refer to each other by index because push_back may move the vector's storage. Operands
    // are pushed before the node that joins them, so an index points backwards.
    return static_cast<int>(nodes_.size()) - 1;
  }

  bool Operator(PimRestriction::Op& op) {
    const std::wstring_view rest = text_.substr(at_);
    struct Spelling {
      const wchar_t* text;
      PimRestriction::Op op;
    };
    // Longest spellings first.
    static constexpr std::array<Spelling, 6> kOps = {{
        {L"<>", PimRestriction::Op::NotEqual},
        {L"<=", PimRestriction::Op::LessEqual},
        {L">=", PimRestriction::Op::GreaterEqual},
        {L"=", PimRestriction::Op::Equal},
        {L"<", PimRestriction::Op::Less},
        {L">", PimRestriction::Op::Greater},
    }};
    // With "<" tried first, "<=" would leave a "=" behind, which RawValue refuses as the start of
    // a value.
    for (const Spelling& spelling : kOps) {
      const std::wstring_view s = spelling.text;
      if (rest.starts_with(s)) {
        op = spelling.op;
        at_ += s.size();
        return true;
      }
    }
    return false;
  }

  // A quoted text, or the words up to AND, OR, ")" or the end (a date may carry a time).
  bool RawValue(std::wstring& raw, bool& quoted) {
    if (at_ < text_.size() && (text_[at_] == L'"' || text_[at_] == L'\'')) {
      const wchar_t quote = text_[at_];
      // The value ends at the next quote of the same kind, with no escape. A text holding one kind
      // of quote has to be written in the other.
      const std::size_t close = text_.find(quote, at_ + 1);
      if (close == std::wstring_view::npos) return false;
      raw = std::wstring(text_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      quoted = true;
      return true;
    }
    // An operator cannot start a value ("[Subject] == x").
    if (at_ < text_.size() && (text_[at_] == L'=' || text_[at_] == L'<' || text_[at_] == L'>')) {
      return false;
    }
    std::size_t end = at_;
    while (end < text_.size()) {
      if (text_[end] == L')' || text_[end] == L'(') break;
      if (std::iswspace(static_cast<wint_t>(text_[end]))) {
        std::size_t word = end;
        SkipBlanks(text_, word);
        // Looks past the blanks before deciding, so `end` stays ahead of them and the value has no
        // trailing blanks. In "6/21/2004 2:30 PM AND ..." the value is "6/21/2004 2:30 PM".
        if (IsKeywordAt(word, L"AND") || IsKeywordAt(word, L"OR") || word >= text_.size() ||
            text_[word] == L')') {
          break;
        }
        // An ordinary word follows, so the blanks before it belong to the value.
        end = word;
        continue;
      }
      ++end;
    }
    raw = std::wstring(text_.substr(at_, end - at_));
    at_ = end;
    return !raw.empty();
  }

  bool TypedValue(ValueType type, const std::wstring& raw, bool quoted, PimValue& out) const {
    switch (type) {
      case ValueType::Date: {
        const std::optional<double> date = ParsePimDate(raw, picture_);
        if (!date) return false;
        out = Number(*date);
        return true;
      }
      case ValueType::Boolean:
        // A quoted "TRUE" is refused, whereas dates and numbers may be quoted.
        if (quoted) return false;
        if (EqualsNoCase(raw, L"TRUE") || raw == L"-1" || raw == L"1") {
          out = Boolean(true);
          return true;
        }
        if (EqualsNoCase(raw, L"FALSE") || raw == L"0") {
          out = Boolean(false);
          return true;
        }
        return false;
      case ValueType::Number: {
        std::size_t at = 0;
        const bool negative = !raw.empty() && raw[0] == L'-';
        if (negative) at = 1;
        int n = 0;
        // Nine digits at most keep the number inside an int. A tenth digit, a fraction or a blank
        // leaves text unread and fails.
        if (!ReadNumber(raw, at, n, 9) || at != raw.size()) return false;
        out = Number(negative ? -n : n);
        return true;
      }
      case ValueType::Text:
        out = Text(raw);
        return true;
    }
    return false;
  }

  bool IsKeywordAt(std::size_t at, std::wstring_view word) const {
    if (at + word.size() > text_.size()) return false;
    if (!EqualsNoCase(text_.substr(at, word.size()), word)) return false;
    const std::size_t after = at + word.size();
    // The word has to end here, so "Oregon" is not read as OR, while "AND(" and "AND[" still count
    // as AND.
    return after == text_.size() || std::iswspace(static_cast<wint_t>(text_[after])) ||
           text_[after] == L'(' || text_[after] == L'[';
  }

  // Moves on only when the word matches. Term can thus fail to find AND and leave the position
  // untouched for Condition to try OR.
  bool Keyword(std::wstring_view word) {
    std::size_t at = at_;
    SkipBlanks(text_, at);
    if (!IsKeywordAt(at, word)) return false;
    at_ = at + word.size();
    return true;
  }

  int Combine(PimRestriction::Node::Kind kind, int left, int right) {
    PimRestriction::Node node;
    node.kind = kind;
    node.left = left;
    node.right = right;
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size()) - 1;
  }

  std::wstring_view text_;
  std::wstring_view picture_;
  std::vector<PimRestriction::Node>& nodes_;
  std::size_t at_ = 0;
  std::size_t terms_ = 0;
};

}  // namespace

std::optional<PimRestriction> PimRestriction::Parse(std::wstring_view text,
                                                    std::wstring_view shortDatePicture) {
  if (text.size() > kMaxRestrictionChars) return std::nullopt;
  PimRestriction restriction;
  RestrictionParser parser(text, shortDatePicture, restriction.nodes_);
  restriction.root_ = parser.ParseAll();
  // A failed parse may have left nodes behind, and they are dropped together with the local
  // restriction.
  if (restriction.root_ < 0) return std::nullopt;
  return restriction;
}

bool PimRestriction::Matches(const PimItem& item) const { return Evaluate(root_, item); }

// Recurses over the node indices, and the right operand is skipped when the left one settles the
// result.
bool PimRestriction::Evaluate(int index, const PimItem& item) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  switch (node.kind) {
    case Node::Kind::And: return Evaluate(node.left, item) && Evaluate(node.right, item);
    case Node::Kind::Or: return Evaluate(node.left, item) || Evaluate(node.right, item);
    case Node::Kind::Compare: break;
  }
  const std::optional<PimValue> value = PimPropertyValue(item, node.property);
  // This comes before the operator, so even <> is false for a missing value: a task without
  // importance does not match "[Importance] <> 2".
  if (!value) return false;
  const int c = ComparePimValues(*value, node.value);
  switch (node.op) {
    case Op::Equal: return c == 0;
    case Op::NotEqual: return c != 0;
    case Op::Less: return c < 0;
    case Op::LessEqual: return c <= 0;
    case Op::Greater: return c > 0;
    case Op::GreaterEqual: return c >= 0;
  }
  return false;
}

// The window is a coarse filter that may admit items the restriction rejects, so Matches still has
// to be run on what lies inside it.
PimRestriction::Window PimRestriction::Bounds() const { return BoundsOf(root_); }

PimRestriction::Window PimRestriction::BoundsOf(int index) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  Window window;
  if (node.kind == Node::Kind::Compare) {
    const bool start = node.property == PimProperty::Start;
    const bool end = node.property == PimProperty::End;
    // Conditions on other properties say nothing about the time, so they leave both sides open.
    if (!start && !end) return window;
    const double v = node.value.number;
    // A start at or after v ends at or after v too; an end before v starts before v too.
    if (node.op == Op::Greater || node.op == Op::GreaterEqual || node.op == Op::Equal) {
      window.earliestEnd = v;
    }
    if (node.op == Op::Less || node.op == Op::LessEqual || node.op == Op::Equal) {
      window.latestStart = v;
    }
    return window;
  }
  const Window a = BoundsOf(node.left);
  const Window b = BoundsOf(node.right);
  // "[Start] >= v AND [End] <= w" takes earliestEnd v from the left and latestStart w from the
  // right.
  if (node.kind == Node::Kind::And) {
    // Both hold: the tighter bound of each side.
    window.earliestEnd = a.earliestEnd && b.earliestEnd ? std::max(*a.earliestEnd, *b.earliestEnd)
                                                        : (a.earliestEnd ? a.earliestEnd : b.earliestEnd);
    window.latestStart = a.latestStart && b.latestStart ? std::min(*a.latestStart, *b.latestStart)
                                                        : (a.latestStart ? a.latestStart : b.latestStart);
    return window;
  }
  // Either holds: a bound only when both sides have one, the looser.
  if (a.earliestEnd && b.earliestEnd) window.earliestEnd = std::min(*a.earliestEnd, *b.earliestEnd);
  if (a.latestStart && b.latestStart) window.latestStart = std::max(*a.latestStart, *b.latestStart);
  return window;
}

// An unknown property returns false and leaves the items as they were. Otherwise the keys are read
// once, an index list is sorted, and the items are moved into that order, so pointers obtained
// from Item before must be fetched again.
bool PimItems::Sort(std::wstring_view property, bool descending) {
  const std::optional<PimProperty> key = PimPropertyNamed(property);
  if (!key) return false;
  std::vector<std::optional<PimValue>> values;
  values.reserve(items_.size());
  for (const PimItem& item : items_) values.push_back(PimPropertyValue(item, *key));
  std::vector<std::size_t> order(items_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Descending swaps the comparison instead of reversing the result, so items with equal keys keep
  // their earlier order and items without a value stay last in both directions.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::optional<PimValue>& x = values[a];
    const std::optional<PimValue>& y = values[b];
    if (!x || !y) return x.has_value() && !y.has_value();  // no value: last
    const int c = ComparePimValues(*x, *y);
    return descending ? c > 0 : c < 0;
  });
  std::vector<PimItem> sorted;
  sorted.reserve(items_.size());
  // Each index occurs once in `order`, so no item is moved from twice.
  for (const std::size_t i : order) sorted.push_back(std::move(items_[i]));
  items_ = std::move(sorted);
  return true;
}

// Positions count from 1: Item(1) is the first, while 0 and Count() + 1 give null. The pointer
// refers into the collection, which keeps ownership.
const PimItem* PimItems::Item(int index) const {
  if (index < 1 || index > Count()) return nullptr;
  return &items_[static_cast<std::size_t>(index - 1)];
}

}  // namespace bl
