/*
 * Cuts one token in place, using the quoted cut when the text starts with a double quote.
 */
#include "online/data_tokens.h"

#include "platform/token_cut.h"

namespace bl {

wchar_t* NextDataToken(wchar_t* text, wchar_t* bufferEnd) {
  if (!PrepareTokenText(text, bufferEnd)) return SharedEmptyText();
  if (text[0] == L'"') {
    std::size_t length = 0;
    return CutQuotedToken(text, length);
  }
  return CutTokenAt(FindTokenStop(text, PercentStops::No));
}

}  // namespace bl
