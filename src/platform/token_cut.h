// The cutting both token splitters share: the skin's NextToken and the splitter of downloaded
// data. Tokens end at ",", "|", CR or LF; a token that starts with a double quote runs to the
// next double quote; after a CR or LF nothing more follows. What a splitter does between
// finding the token and cutting it (the skin substitutes a "%var" placeholder) is its own.
//
// Each step walks the characters once, from the token's start to where it ends: tokens are
// found by a table of the characters that can stop one, and nothing measures the whole text
// unless a step needs its length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bl {

// The shared read-only empty string a splitter returns when nothing follows. Never written.
wchar_t* SharedEmptyText();

// Readies the token text at `text` inside [text, bufferEnd): false when there is nothing to
// cut (null, outside the buffer, or empty). Otherwise the buffer's last element is made a
// terminator, which cuts a text without one there and changes nothing for a text with one
// before it, so that every later step can walk to a terminator without counting.
bool PrepareTokenText(wchar_t* text, wchar_t* bufferEnd);

// Which characters can end an unquoted token: a separator, the terminator, and (for the
// skin's splitter, which must look at a placeholder before it cuts) "%".
enum class TokenStop : std::uint8_t { None, Separator, LineEnd, Terminator, Percent };

inline constexpr std::array<TokenStop, 128> kTokenStops = [] {
  std::array<TokenStop, 128> stops{};
  stops[L'\0'] = TokenStop::Terminator;
  stops[L','] = TokenStop::Separator;
  stops[L'|'] = TokenStop::Separator;
  stops[L'\n'] = TokenStop::LineEnd;
  stops[L'\r'] = TokenStop::LineEnd;
  stops[L'%'] = TokenStop::Percent;
  return stops;
}();

inline TokenStop StopOf(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  return code < kTokenStops.size() ? kTokenStops[code] : TokenStop::None;
}

// The first character from `text` on that ends an unquoted token (a separator, CR, LF or the
// terminator), or with PercentStops::Yes also the first "%". `text` must be prepared.
enum class PercentStops : bool { No, Yes };
inline wchar_t* FindTokenStop(wchar_t* text, PercentStops percent) {
  for (;; ++text) {
    const TokenStop stop = StopOf(*text);
    if (stop == TokenStop::None || (stop == TokenStop::Percent && percent == PercentStops::No)) continue;
    return text;
  }
}

// A quoted token at `text` (a prepared text): its characters move one place left over the
// opening quote; the character after the closing quote is passed over. Returns the rest;
// `length` receives the token's length.
wchar_t* CutQuotedToken(wchar_t* text, std::size_t& length);

// An unquoted token ending at `stop` (what FindTokenStop found, not a "%"): cut there; returns
// the rest (the shared empty string after CR or LF, or at the terminator).
inline wchar_t* CutTokenAt(wchar_t* stop) {
  const TokenStop kind = StopOf(*stop);
  if (kind == TokenStop::Terminator) return SharedEmptyText();
  *stop = L'\0';
  return kind == TokenStop::LineEnd ? SharedEmptyText() : stop + 1;
}

}  // namespace bl
