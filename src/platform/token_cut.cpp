#include "platform/token_cut.h"

#include <cwchar>
#include <functional>
#include <string_view>

namespace bl {
namespace {

constexpr wchar_t kSharedEmpty[1] = {L'\0'};

}  // namespace

wchar_t* SharedEmptyText() { return const_cast<wchar_t*>(kSharedEmpty); }

bool MeasureTokenText(wchar_t* text, wchar_t* bufferEnd, std::size_t& length,
                      std::size_t& capacity) {
  // An empty text (the shared empty string among them) is never written to.
  if (text == nullptr || !std::less<const wchar_t*>()(text, bufferEnd) || text[0] == L'\0') {
    return false;
  }
  capacity = static_cast<std::size_t>(bufferEnd - text);
  length = wcsnlen(text, capacity);
  if (length == capacity) {
    length = capacity - 1;
    text[length] = L'\0';
  }
  return true;
}

wchar_t* CutQuotedToken(wchar_t* text, std::size_t length) {
  const std::size_t closing = std::wstring_view(text, length).find(L'"', 1);
  if (closing == std::wstring_view::npos) {
    std::wmemmove(text, text + 1, length - 1);
    text[length - 1] = L'\0';
    return SharedEmptyText();
  }
  std::wmemmove(text, text + 1, closing - 1);
  text[closing - 1] = L'\0';
  return closing + 2 < length ? text + closing + 2 : SharedEmptyText();
}

wchar_t* CutAtSeparator(wchar_t* text, std::size_t length) {
  const std::size_t end = std::wstring_view(text, length).find_first_of(L",|\n\r");
  if (end == std::wstring_view::npos) return SharedEmptyText();
  const wchar_t separator = text[end];
  text[end] = L'\0';
  if (separator == L'\n' || separator == L'\r') return SharedEmptyText();
  return text + end + 1;
}

}  // namespace bl
