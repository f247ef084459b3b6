#include "skin/tokenizer.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <string_view>

#include "platform/text.h"
#include "platform/token_cut.h"

namespace bl {
namespace {

constexpr std::wstring_view kPlaceholder = L"%var";

// One "%var" placeholder: where it starts, the variable it names, and the position just past
// the closing "%" (the end of the text when there is none).
struct Placeholder {
  std::size_t start = std::wstring_view::npos;
  int variable = 0;
  std::size_t end = 0;
  bool closed = false;
};

Placeholder FindPlaceholder(std::wstring_view text, std::size_t from) {
  Placeholder found;
  found.start = text.find(kPlaceholder, from);
  if (found.start == std::wstring_view::npos) return found;
  const std::size_t numberAt = found.start + kPlaceholder.size();
  found.variable = ReadDecimalInt(text.substr(numberAt));
  const std::size_t closing = text.find(L'%', numberAt);
  found.closed = closing != std::wstring_view::npos;
  found.end = found.closed ? closing + 1 : text.size();
  return found;
}

// Looks for a placeholder naming an unknown variable from `from` on, following the chain of
// substitutions later calls would make (each one resumes after the previous closing "%").
bool NamesUnknownVariable(std::wstring_view text, std::size_t from) {
  while (from < text.size()) {
    const Placeholder next = FindPlaceholder(text, from);
    if (next.start == std::wstring_view::npos) return false;
    if (!IsVariableNumber(next.variable)) return true;
    from = next.end;
  }
  return false;
}

// Replaces the first placeholder of text[0, length) by the variable's decimal value,
// keeping the text inside `capacity` characters (terminator included). Returns the new length.
std::size_t SubstituteFirstVariable(const SkinVariables& variables, wchar_t* text,
                                    std::size_t length, std::size_t capacity, TokenNotes* notes) {
  const std::wstring_view view(text, length);
  const Placeholder first = FindPlaceholder(view, 0);
  if (first.start == std::wstring_view::npos) return length;
  if (!IsVariableNumber(first.variable)) {
    if (notes) notes->unknownVariable = true;
    return length;
  }

  std::array<wchar_t, 12> digits{};
  const std::size_t valueLength =
      FormatInt(variables[static_cast<std::size_t>(first.variable)].load(std::memory_order_relaxed),
                digits);
  // Without a closing "%" the replacement ends the string.
  const std::size_t suffixLength = first.closed ? length - first.end : 0;
  const std::size_t limit = capacity - 1;
  const std::size_t valueEnd = first.start + valueLength;

  // Move what follows the placeholder first, then write the value in front of it; either
  // part is cut where the buffer ends.
  if (valueEnd < limit) {
    std::wmemmove(text + valueEnd, text + first.end, std::min(suffixLength, limit - valueEnd));
  }
  std::wmemcpy(text + first.start, digits.data(), std::min(valueLength, limit - first.start));
  const std::size_t newLength = std::min(valueEnd + suffixLength, limit);
  text[newLength] = L'\0';

  if (notes && !notes->unknownVariable &&
      NamesUnknownVariable(std::wstring_view(text, newLength), std::min(valueEnd, newLength))) {
    notes->unknownVariable = true;
  }
  return newLength;
}

}  // namespace

std::size_t FormatInt(std::int32_t value, std::array<wchar_t, 12>& digits) {
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  std::array<wchar_t, 12> reversed{};
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (value < 0) digits[length++] = L'-';
  while (n > 0) digits[length++] = reversed[--n];
  return length;
}

namespace {

// True when the notes know the text from `from` to its terminator to hold no "%".
bool KnownPlain(const TokenNotes* notes, const wchar_t* bufferEnd, const wchar_t* from) {
  if (notes == nullptr) return false;
  return notes->bufferEnd == bufferEnd && notes->plainFrom != nullptr && notes->plainFrom <= from &&
         from <= notes->plainTo;
}

// NextToken, with the token's length. One walk from the token's start finds where it ends; a
// "%" in the token sends it the general way (the placeholder may change the token), and
// otherwise the first placeholder of the rest, if any, lies after the token and is found by
// one search for "%" there.
wchar_t* CutToken(const SkinVariables& variables, wchar_t* text, wchar_t* bufferEnd,
                  TokenNotes* notes, std::size_t& length) {
  length = 0;
  // The first call given a record makes it the record of its buffer, whatever it cuts.
  if (notes != nullptr && notes->bufferEnd == nullptr) notes->bufferEnd = bufferEnd;
  // Nothing to cut: an empty text is never written to.
  if (!PrepareTokenText(text, bufferEnd)) return SharedEmptyText();

  if (text[0] == L'"') return CutQuotedToken(text, length);

  wchar_t* stop = FindTokenStop(text, PercentStops::Yes);
  if (StopOf(*stop) == TokenStop::Percent) {
    // The placeholder may lie in the token: substitute, then search the token's end again.
    const std::size_t total = static_cast<std::size_t>(stop - text) + std::wcslen(stop);
    SubstituteFirstVariable(variables, text, total, static_cast<std::size_t>(bufferEnd - text), notes);
    stop = FindTokenStop(text, PercentStops::No);
  } else if (*stop != L'\0' && !KnownPlain(notes, bufferEnd, stop + 1)) {
    // No "%" before the separator, so the first placeholder of the text is the first one
    // from the first "%" after it.
    if (wchar_t* const percent = std::wcschr(stop + 1, L'%')) {
      SubstituteFirstVariable(variables, percent, std::wcslen(percent),
                              static_cast<std::size_t>(bufferEnd - percent), notes);
    } else if (notes != nullptr && notes->bufferEnd == bufferEnd) {
      notes->plainFrom = stop + 1;
      notes->plainTo = stop + 1 + std::wcslen(stop + 1);
    }
  }
  length = static_cast<std::size_t>(stop - text);
  return CutTokenAt(stop);
}

}  // namespace

wchar_t* NextToken(const SkinVariables& variables, wchar_t* text, wchar_t* bufferEnd,
                   TokenNotes* notes) {
  std::size_t length = 0;
  return CutToken(variables, text, bufferEnd, notes, length);
}

std::wstring_view TakeToken(const SkinVariables& variables, wchar_t*& rest, wchar_t* bufferEnd,
                            TokenNotes* notes) {
  wchar_t* const token = rest;
  std::size_t length = 0;
  rest = CutToken(variables, token, bufferEnd, notes, length);
  return token == nullptr ? std::wstring_view() : std::wstring_view(token, length);
}

}  // namespace bl
