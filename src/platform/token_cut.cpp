#include "platform/token_cut.h"

#include <cwchar>
#include <functional>

namespace bl {
namespace {

constexpr wchar_t kSharedEmpty[1] = {L'\0'};

}  // namespace

wchar_t* SharedEmptyText() { return const_cast<wchar_t*>(kSharedEmpty); }

bool PrepareTokenText(wchar_t* text, wchar_t* bufferEnd) {
  // An empty text (the shared empty string among them) is never written to.
  if (text == nullptr || !std::less<const wchar_t*>()(text, bufferEnd) || text[0] == L'\0') {
    return false;
  }
  bufferEnd[-1] = L'\0';
  return true;
}

wchar_t* CutQuotedToken(wchar_t* text, std::size_t& length) {
  wchar_t* const closing = std::wcschr(text + 1, L'"');
  if (closing == nullptr) {
    length = std::wcslen(text + 1);
    std::wmemmove(text, text + 1, length);
    text[length] = L'\0';
    return SharedEmptyText();
  }
  length = static_cast<std::size_t>(closing - text) - 1;
  // The rest starts two characters after the closing quote when that is still inside the
  // text; the terminator at the buffer's end keeps both reads inside it.
  wchar_t* const rest = closing[1] != L'\0' && closing[2] != L'\0' ? closing + 2 : SharedEmptyText();
  std::wmemmove(text, text + 1, length);
  text[length] = L'\0';
  return rest;
}

}  // namespace bl
