/*
 * Judges single skin lines and names what is wrong with them. CheckSkinLine finds the rule for a
 * keyword, cuts a copy of the arguments and reports missing arguments, region numbers out of range
 * and names of no variable; CheckSkinLineOnce puts a memo held by the caller in front of it, so
 * that an unchanged clean line is not checked again. For an unknown keyword the nearest known one
 * is sought by edit distance. The rule index and the keyword list are built on first use and kept.
 */
#include "skin/skin_diagnostics.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/text.h"
#include "skin/command_table.h"
#include "skin/interpreter.h"
#include "skin/keyword_index.h"
#include "skin/skin_file.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

// CollectKeywords appends these without looking for duplicates, so a keyword added here should not
// also be in the core or command lists.
constexpr std::array<std::wstring_view, 4> kPrePassKeywords = {L"height", L"maxheight",
                                                               L"initregion", L"initvar"};

// Keywords longer than this get no suggestion (the distance table stays small).
constexpr std::size_t kLongestSuggested = 40;

// What a keyword's line must hold: the fewest arguments it acts on, which arguments (counted
// from 1) are region numbers, and which one names a variable.
enum class VariableArgument { None, Name, Assignment, Pattern };
struct LineRule {
  std::wstring_view keyword;
  int minArguments;
  // Positions here and in variableArgument must stay within the nine tokens that CheckSkinLine
  // keeps; a later one would read as empty.
  std::array<int, 2> regionArguments;  // 0: none
  int variableArgument;                // 0: none
  VariableArgument variableKind;
};

// In "defregion-copy,3,25" the two arguments satisfy the minimum, region 3 passes and region 25 is
// reported. A keyword without an entry is not checked at all, so a new command needs a row here to
// get these reports.
constexpr LineRule kLineRules[] = {
    // Regions, blocks and the offset.
    {L"region", 2, {1, 0}, 0, VariableArgument::None},
    {L"jumpregion", 2, {1, 0}, 0, VariableArgument::None},
    {L"updateregions", 1, {0, 0}, 0, VariableArgument::None},
    {L"if", 1, {0, 0}, 0, VariableArgument::None},
    {L"defregion", 6, {1, 0}, 0, VariableArgument::None},
    {L"defregion-override", 6, {1, 0}, 0, VariableArgument::None},
    {L"defregion-copy", 2, {1, 2}, 0, VariableArgument::None},
    {L"cleararea", 4, {0, 0}, 0, VariableArgument::None},
    {L"clearregion", 1, {1, 0}, 0, VariableArgument::None},
    {L"offset", 2, {0, 0}, 0, VariableArgument::None},
    {L"offsetadd", 2, {0, 0}, 0, VariableArgument::None},
    {L"activatebuttons", 1, {1, 0}, 0, VariableArgument::None},
    {L"deactivatebuttons", 1, {1, 0}, 0, VariableArgument::None},
    {L"options", 2, {0, 0}, 0, VariableArgument::None},
    {L"initregion", 2, {1, 0}, 0, VariableArgument::None},
    {L"initvar", 2, {0, 0}, 1, VariableArgument::Name},
    // Variables.
    {L"storevar", 1, {0, 0}, 1, VariableArgument::Assignment},
    {L"addvar", 2, {0, 0}, 1, VariableArgument::Name},
    {L"calcspace", 2, {0, 0}, 2, VariableArgument::Pattern},
    {L"calcvar", 2, {0, 0}, 1, VariableArgument::Name},
    // Text.
    {L"text", 3, {0, 0}, 0, VariableArgument::None},
    {L"rendertime", 2, {0, 0}, 0, VariableArgument::None},
    {L"version", 2, {0, 0}, 0, VariableArgument::None},
    {L"changefont", 2, {0, 0}, 0, VariableArgument::None},
    {L"color", 2, {0, 0}, 0, VariableArgument::None},
    // Images, buttons and shapes.
    {L"image", 3, {0, 0}, 0, VariableArgument::None},
    {L"imagebutton", 3, {0, 0}, 0, VariableArgument::None},
    {L"button", 4, {0, 0}, 0, VariableArgument::None},
    {L"shortcut", 3, {0, 0}, 0, VariableArgument::None},
    {L"draw", 6, {0, 0}, 0, VariableArgument::None},
    // Meters and clocks.
    {L"analogmeter", 8, {0, 0}, 0, VariableArgument::None},
    {L"imagemeter", 7, {0, 0}, 0, VariableArgument::None},
    {L"barmeter", 8, {0, 0}, 0, VariableArgument::None},
    {L"analogclock", 4, {0, 0}, 0, VariableArgument::None},
    // Sun, moon, device and clocks.
    {L"suntime", 5, {0, 0}, 0, VariableArgument::None},
    {L"moontime", 5, {0, 0}, 0, VariableArgument::None},
    {L"memory", 3, {0, 0}, 0, VariableArgument::None},
    {L"storage", 4, {0, 0}, 0, VariableArgument::None},
    {L"uptime", 4, {0, 0}, 0, VariableArgument::None},
    {L"battery", 3, {0, 0}, 0, VariableArgument::None},
    {L"extbattery", 2, {0, 0}, 0, VariableArgument::None},
    {L"time", 4, {0, 0}, 0, VariableArgument::None},
    // Weather and feeds.
    {L"load", 2, {0, 0}, 0, VariableArgument::None},
    {L"today", 3, {0, 0}, 0, VariableArgument::None},
    {L"forecast", 4, {0, 0}, 0, VariableArgument::None},
    {L"todayicon", 2, {0, 0}, 0, VariableArgument::None},
    {L"forecasticon", 3, {0, 0}, 0, VariableArgument::None},
    {L"nightforecasticon", 3, {0, 0}, 0, VariableArgument::None},
    {L"RSS", 6, {0, 0}, 0, VariableArgument::None},
};

// The index stores pointers into kLineRules, which lives as long as the program, so a returned
// rule never goes stale. Find yields a pointer to the stored pointer, hence the second level.
const LineRule* FindLineRule(std::wstring_view keyword) {
  static const KeywordIndex<const LineRule*> kIndex(kLineRules, [](const LineRule& rule) { return &rule; });
  const LineRule* const* rule = kIndex.Find(keyword);
  return rule != nullptr ? *rule : nullptr;
}

// The edit distance of two short texts, a swap of neighbours counting as one edit.
std::size_t EditDistance(std::wstring_view a, std::wstring_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  // at(i, j) is the distance between the first i characters of `a` and the first j of `b`; the
  // table lies row by row in one vector.
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  // Against an empty text each character costs one edit, which fills the first column and the
  // first row.
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three candidates drop a character of `a`, add one of `b`, or put one in place of the
      // other, which is free when both are equal.
      std::size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // For "txet" and "text" at i = 3, j = 3 the pairs "xe" and "ex" cross over, so the result is
      // at(1, 1) + 1 = 1 where two replacements would cost 2. The index tests keep i - 2 and j - 2
      // from going below 0.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, at(i - 2, j - 2) + 1);
      }
      at(i, j) = best;
    }
  }
  return at(a.size(), b.size());
}

std::vector<std::wstring_view> CollectKeywords() {
  std::vector<std::wstring_view> keywords = CoreSkinKeywords();
  for (std::wstring_view keyword : SkinCommandKeywords()) {
    // A keyword in both lists is kept once, at its place among the core keywords, so that it is
    // compared only once in the search.
    if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end()) {
      keywords.push_back(keyword);
    }
  }
  keywords.insert(keywords.end(), kPrePassKeywords.begin(), kPrePassKeywords.end());
  return keywords;
}

// The range is spelled out in the text, so a change of kRegionCount must be carried over here by
// hand.
std::wstring RegionText(int n) { return L"region " + std::to_wstring(n) + L" is outside 0 to 19"; }

// The variable a name argument selects, as the command reads it; nullopt when the argument
// does not name one in a way the check can tell.
std::optional<int> NamedVariable(std::wstring_view token, VariableArgument kind) {
  switch (kind) {
    case VariableArgument::Assignment: {
      // "var5=12" is cut to "var5" and gives 5. Without "=" there is no name to judge, so nothing
      // is reported.
      const std::size_t equals = token.find(L'=');
      if (equals == std::wstring_view::npos) return std::nullopt;
      return SkinVariableNumber(token.substr(0, equals));
    }
    case VariableArgument::Pattern:
      // Here the prefix is required, unlike in the Name form; another text gives nullopt and
      // passes without a report.
      if (!token.starts_with(L"var")) return std::nullopt;
      return ReadDecimalInt(token.substr(3));
    case VariableArgument::Name:
      // Always gives a number, because SkinVariableNumber skips the first three characters unseen
      // and reads a short name as 0.
      return SkinVariableNumber(token);
    case VariableArgument::None:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool IsPrePassKeyword(std::wstring_view keyword) {
  return std::find(kPrePassKeywords.begin(), kPrePassKeywords.end(), keyword) != kPrePassKeywords.end();
}

std::span<const std::wstring_view> KnownSkinKeywords() {
  // Built once, on the first call, and not changed afterwards, which keeps the returned span
  // valid.
  static const std::vector<std::wstring_view> kKeywords = CollectKeywords();
  return kKeywords;
}

// Returns an empty view when no keyword is close enough, or when the text is empty or too long to
// compare.
std::wstring_view NearestSkinKeyword(std::wstring_view keyword) {
  if (keyword.empty() || keyword.size() > kLongestSuggested) return {};
  // Short words get one edit, since two would make many of them look alike: "colr" has four
  // characters and is one edit from "color".
  const std::size_t allowed = keyword.size() <= 4 ? 1 : 2;
  std::wstring_view nearest;
  // Starting one above the allowance lets the single test below enforce both the limit and the
  // improvement. On a tie the keyword found first stays.
  std::size_t best = allowed + 1;
  for (std::wstring_view known : KnownSkinKeywords()) {
    // The distance can't be less than the difference in length, so keywords outside the allowance
    // are dropped without filling a table. The larger size comes first because the sizes are
    // unsigned.
    const std::size_t gap = known.size() > keyword.size() ? known.size() - keyword.size()
                                                          : keyword.size() - known.size();
    if (gap > allowed) continue;
    const std::size_t distance = EditDistance(keyword, known);
    if (distance < best) {
      best = distance;
      nearest = known;
    }
  }
  return nearest;
}

void ReportUnknownKeyword(const RenderContext& context, std::wstring_view keyword) {
  std::wstring text = L"unknown command " + Quoted(keyword);
  if (const std::wstring_view nearest = NearestSkinKeyword(keyword); !nearest.empty()) {
    text += L" (did you mean \"";
    text += nearest;
    text += L"\"?)";
  }
  ReportDiagnostic(context, text);
}

// Returns the first "%var" placeholder whose number selects no variable, as it stands in the text,
// or an empty string when there is none.
std::wstring UnknownPlaceholder(std::wstring_view text) {
  constexpr std::wstring_view kPlaceholder = L"%var";
  for (std::size_t at = text.find(kPlaceholder); at != std::wstring_view::npos;
       at = text.find(kPlaceholder, at + 1)) {
    const std::size_t numberAt = at + kPlaceholder.size();
    // The number is read up to the closing "%", so "%var12%" gives 12 and the search goes on
    // behind it.
    if (IsVariableNumber(ReadDecimalInt(text.substr(numberAt)))) continue;
    // With a closing "%" the result includes it, as in "%var45%". Without one it stops before the
    // next comma, bar or line end: in "a%var45,b" the placeholder starts at 1 and the comma is at
    // 7, which gives the six characters "%var45". If none of these follows, it runs to the end of
    // the text.
    const std::size_t closing = text.find(L'%', numberAt);
    const std::size_t end = closing == std::wstring_view::npos ? text.find_first_of(L",|\r\n", numberAt)
                                                                : closing + 1;
    return std::wstring(text.substr(at, end == std::wstring_view::npos ? std::wstring_view::npos : end - at));
  }
  return {};
}

// Returns true when nothing was reported, which includes a keyword without a rule. The checks
// don't stop at the first finding, so one line can bring several reports.
bool CheckSkinLine(const RenderContext& context, std::wstring_view keyword, const wchar_t* args) {
  const LineRule* rule = FindLineRule(keyword);
  if (rule == nullptr) return true;
  bool clean = true;
  const auto report = [&](const std::wstring& text) {
    ReportDiagnostic(context, text);
    clean = false;
  };

  // The arguments, cut from a copy of the line. Cutting never reads past the copy's
  // terminator, so the rest of the buffer is left as it is rather than cleared for every line.
  std::array<wchar_t, kSkinLineChars> copy;
  // A copy is needed because TakeToken cuts in place and the command still has to read the
  // original.
  CopyText(copy, std::wstring_view(args));
  wchar_t* const end = copy.data() + copy.size();
  std::array<std::wstring_view, 9> tokens{};
  int count = 0;
  for (wchar_t* rest = copy.data(); *rest != L'\0';) {
    const std::wstring_view token = TakeToken(context.state.skin.variables, rest, end);
    // Only the first nine tokens are kept, but counting goes on, so the number in the "too few
    // arguments" text is the real one.
    if (static_cast<std::size_t>(count) < tokens.size()) tokens[static_cast<std::size_t>(count)] = token;
    ++count;
  }
  // Counts from 1; a missing argument, or one beyond the kept tokens, is an empty view.
  const auto argument = [&](int n) -> std::wstring_view {
    return n >= 1 && n <= count && static_cast<std::size_t>(n) <= tokens.size()
               ? tokens[static_cast<std::size_t>(n - 1)]
               : std::wstring_view();
  };

  if (count < rule->minArguments) {
    report(std::wstring(keyword) + L": too few arguments (" + std::to_wstring(count) + L" given, at least " +
           std::to_wstring(rule->minArguments) + L" needed)");
  }
  for (const int n : rule->regionArguments) {
    // A missing region argument is left to the count check above instead of being judged as region
    // 0.
    if (n == 0 || n > count) continue;
    const int region = ReadDecimalInt(argument(n));
    if (!IsRegionNumber(region)) report(std::wstring(keyword) + L": " + RegionText(region));
  }
  // Each argument of this command is a region, so the two places of a rule do not suffice. Only
  // the upper end of the range is tested, and only on the tokens kept.
  if (keyword == L"updateregions") {
    for (int n = 1; n <= count && static_cast<std::size_t>(n) <= tokens.size(); ++n) {
      const int region = ReadDecimalInt(argument(n));
      if (region > kRegionCount - 1) report(std::wstring(keyword) + L": " + RegionText(region));
    }
  }
  if (keyword == L"offset") {
    constexpr std::wstring_view kRegionPrefix = L"offset_";
    for (int n = 1; n <= 2; ++n) {
      const std::wstring_view token = argument(n);
      // Plain numbers are ordinary offsets and have no range to check. "offset_25" leaves "25"
      // behind the prefix, and region 25 is reported.
      if (!token.starts_with(kRegionPrefix)) continue;
      const int region = ReadDecimalInt(token.substr(kRegionPrefix.size()));
      if (region >= kRegionCount) report(std::wstring(keyword) + L": " + RegionText(region));
    }
  }
  if (rule->variableArgument != 0 && rule->variableArgument <= count) {
    const std::wstring_view name = argument(rule->variableArgument);
    // For "calcspace" the second argument is the name: "var30" gives 30, which is past var29 and
    // is reported. A nullopt means the check can't tell, and the line is left alone.
    const std::optional<int> variable = NamedVariable(name, rule->variableKind);
    if (variable && !IsVariableNumber(*variable)) {
      report(std::wstring(keyword) + L": " + Quoted(name) + L" names no variable (var0 to var29)");
    }
  }
  return clean;
}

// `clean` is indexed by line number and belongs to the caller, who must keep it between renders
// for it to save work. An entry holds the keyword, a newline and the arguments, so an edited line
// no longer matches and is checked again.
void CheckSkinLineOnce(const RenderContext& context, std::vector<std::wstring>& clean, int line,
                       std::wstring_view keyword, const wchar_t* args) {
  const std::wstring_view rest(args);
  // A "%var" placeholder makes the check depend on the variables too: such a line is always
  // checked. (Any other "%", as in a number format, is text like the rest.)
  const bool memo = line > 0 && static_cast<std::size_t>(line) < kCheckedLineMemo &&
                    keyword.size() + rest.size() < kCheckedLineMemoChars &&
                    rest.find(L"%var") == std::wstring_view::npos;
  if (!memo) {
    CheckSkinLine(context, keyword, args);
    return;
  }
  const auto index = static_cast<std::size_t>(line);
  if (index < clean.size()) {
    const std::wstring_view known = clean[index];
    // Compared piece by piece to avoid building a string for each line. The length test must come
    // first: it makes the index of the separator valid and leaves the two parts no room to
    // overlap. "text" with "1,2,abc" needs 4 + 1 + 7 = 12 characters.
    if (known.size() == keyword.size() + 1 + rest.size() && known.starts_with(keyword) &&
        known[keyword.size()] == L'\n' && known.ends_with(rest)) {
      return;
    }
  }
  // A line with a finding is not recorded, so it is checked and reported again at each call.
  if (!CheckSkinLine(context, keyword, args)) return;
  // Lines skipped by the growth get empty entries, which can't match because a real one holds at
  // least the newline. The limit on `line` in `memo` also bounds this vector.
  if (index >= clean.size()) clean.resize(index + 1);
  std::wstring& entry = clean[index];
  entry.assign(keyword);
  entry += L'\n';
  entry += rest;
}

// "\Skins\day.txt" gives "day.txt". A path ending in a slash has no name after it, so the whole
// path is shown instead of nothing.
std::wstring SkinDisplayName(std::wstring_view devicePath) {
  const std::size_t slash = devicePath.find_last_of(L"\\/");
  const std::wstring_view name = slash == std::wstring_view::npos ? devicePath : devicePath.substr(slash + 1);
  return std::wstring(name.empty() ? devicePath : name);
}

}  // namespace bl
