// The conditions of the "if" line, by condition word:
//   online                           the host's online mode is 1
//   refresh                          a data refresh is under way
//   region, N, S                     region N shows variant S
//   var, name, low, operator, high   a comparison of a skin variable
//   pagecached, item                 the cached page of that item of the current feed exists
// then the conditions the command families add (daytime, the power conditions, storage). Any
// other word is false.
#include "skin/conditions.h"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/text.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

// "online": host.onlineMode is 1.
bool Online(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return context.state.host.onlineMode == 1;
}

// "refresh": host.refreshing is 1.
bool Refresh(RenderContext& context, wchar_t* /*args*/, wchar_t* /*lineEnd*/) {
  return context.state.host.refreshing == 1;
}

// "region", N, S: N's state equals S. False for a region outside 0..19.
bool RegionShows(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int n = NextInt(context, args, lineEnd);
  const int s = NextInt(context, args, lineEnd);
  return IsRegionNumber(n) && context.Region(n).state == s;
}

// "var", name, low, operator, high: "><" low <= v <= high; ">" v > high; "<" v < high;
// "=" v == high. Any other operator, and a variable outside 0..29, are false.
bool CompareVariable(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int n = SkinVariableNumber(NextText(context, args, lineEnd));
  const int low = NextInt(context, args, lineEnd);
  const std::wstring_view op = NextText(context, args, lineEnd);
  const int high = NextInt(context, args, lineEnd);
  if (!IsVariableNumber(n)) return false;
  const std::int32_t v = VariableValue(context, n);
  if (op == L"><") return low <= v && v <= high;
  if (op == L">") return v > high;
  if (op == L"<") return v < high;
  if (op == L"=") return v == high;
  return false;
}

// "pagecached", item: the file base path + "\buffer\rss" + current feed + ".txt." + item +
// ".html" exists (the page cache of the feed reader).
bool PageCached(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int item = NextInt(context, args, lineEnd);
  std::wstring path = BasePath(context);
  path += L"\\buffer\\rss";
  path += context.currentFeed;
  path += L".txt.";
  path += std::to_wstring(item);
  path += L".html";
  const auto hostPath = context.state.files.MapPath(path);
  std::error_code error;
  return hostPath && std::filesystem::is_regular_file(*hostPath, error);
}

constexpr std::array<SkinCondition, 5> kConditions = {{
    {L"online", &Online},
    {L"refresh", &Refresh},
    {L"region", &RegionShows},
    {L"var", &CompareVariable},
    {L"pagecached", &PageCached},
}};

}  // namespace

bool EvaluateCondition(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring_view word = NextText(context, args, lineEnd);
  for (const SkinCondition& condition : kConditions) {
    if (word == condition.word) return condition.test(context, args, lineEnd);
  }
  if (const ConditionTest test = FindFamilyCondition(word)) return test(context, args, lineEnd);
  return false;
}

}  // namespace bl
