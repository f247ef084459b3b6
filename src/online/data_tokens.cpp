#include "online/data_tokens.h"

#include "platform/token_cut.h"

namespace bl {

wchar_t* NextDataToken(wchar_t* text, wchar_t* bufferEnd) {
  std::size_t length = 0;
  std::size_t capacity = 0;
  if (!MeasureTokenText(text, bufferEnd, length, capacity)) return SharedEmptyText();
  if (text[0] == L'"') return CutQuotedToken(text, length);
  return CutAtSeparator(text, length);
}

}  // namespace bl
