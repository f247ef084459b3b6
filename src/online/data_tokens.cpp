#include "online/data_tokens.h"

#include <cwchar>
#include <functional>
#include <string_view>

namespace bl {
namespace {

constexpr wchar_t kSharedEmpty[1] = {L'\0'};

wchar_t* SharedEmpty() { return const_cast<wchar_t*>(kSharedEmpty); }

}  // namespace

wchar_t* NextDataToken(wchar_t* text, wchar_t* bufferEnd) {
  if (text == nullptr || !std::less<const wchar_t*>()(text, bufferEnd) || text[0] == L'\0') {
    return SharedEmpty();
  }
  const auto capacity = static_cast<std::size_t>(bufferEnd - text);
  std::size_t length = wcsnlen(text, capacity);
  if (length == capacity) {
    length = capacity - 1;
    text[length] = L'\0';
  }

  // A quoted token: its characters move one place left over the opening quote; the character
  // after the closing quote is passed over.
  if (text[0] == L'"') {
    const std::size_t closing = std::wstring_view(text, length).find(L'"', 1);
    if (closing == std::wstring_view::npos) {
      std::wmemmove(text, text + 1, length - 1);
      text[length - 1] = L'\0';
      return SharedEmpty();
    }
    std::wmemmove(text, text + 1, closing - 1);
    text[closing - 1] = L'\0';
    return closing + 2 < length ? text + closing + 2 : SharedEmpty();
  }

  const std::size_t end = std::wstring_view(text, length).find_first_of(L",|\n\r");
  if (end == std::wstring_view::npos) return SharedEmpty();
  const wchar_t separator = text[end];
  text[end] = L'\0';
  if (separator == L'\n' || separator == L'\r') return SharedEmpty();
  return text + end + 1;
}

}  // namespace bl
