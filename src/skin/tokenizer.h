// NextToken: the one token splitter of the whole system. Skin lines, configuration lists, tap
// parameters, weather and feed text and the Outlook line templates are all cut with it.
//
// Tokens end at ",", "|", CR or LF. A token that starts with a double quote runs to the next
// double quote and may hold any of those. Before an unquoted token is cut, the first "%varN%"
// placeholder of the whole remaining text is replaced by the decimal value of skin variable N.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skin/engine_state.h"

namespace bl {

// The interpreter's line buffer, terminator included.
inline constexpr std::size_t kSkinLineChars = 600;

// What NextToken noticed while cutting, and what it remembers of the line for the next calls.
// A caller walking one line keeps one record for the whole line (and a new one for the next
// line); the record belongs to the buffer of the first call that is given it, and calls on
// another buffer neither use nor change what it remembers.
struct TokenNotes {
  // Some "%var" placeholder of the remaining text names a variable outside 0..29. Such a
  // placeholder is not substituted and stays in the text as it was written; a skin line that
  // names one does nothing, so the interpreter drops the line when this is set after its
  // keyword has been taken. The whole remaining text is looked at, not only the placeholder
  // substituted in this call, so the first call on a line already tells.
  bool unknownVariable = false;

  // The buffer the record belongs to (its end), and a stretch [plainFrom, plainTo] of it
  // found to hold no "%" up to the terminator at plainTo: a call that starts inside it has no
  // placeholder to look for. NextToken's own writes (terminators, quoted tokens moved left,
  // digits in place of a placeholder) never add a "%", so the stretch stays true while only
  // NextToken writes to the buffer.
  const wchar_t* bufferEnd = nullptr;
  const wchar_t* plainFrom = nullptr;
  const wchar_t* plainTo = nullptr;
};

// Cuts the next token off `text` in place and returns the rest.
//
// `text` points into a modifiable, zero-terminated buffer owned by the caller whose writable
// end is `bufferEnd` (one past its last element); NextToken reads and writes only inside
// [text, bufferEnd). After the call `text` reads as the token alone. The result points into the
// same buffer, or at the shared empty string (static, read-only: never write through it) when
// nothing follows, when the token ended at CR or LF, and for a null `text`. Passing the shared
// empty string back in is fine: it yields an empty token and the shared empty string, and is
// never written to. Reading past the last token yields empty tokens.
//
// A substitution that makes the line longer than its buffer cuts it at the buffer's end. A
// buffer without a terminator is cut at its last element. `notes`, when given, receives
// TokenNotes::unknownVariable.
wchar_t* NextToken(const SkinVariables& variables, wchar_t* text, wchar_t* bufferEnd,
                   TokenNotes* notes = nullptr);

// The token reader callers walk a line with: cuts the next token off `rest` as NextToken does,
// moves `rest` past it and returns the token (empty for a null `rest`), measured while it
// was cut.
std::wstring_view TakeToken(const SkinVariables& variables, wchar_t*& rest, wchar_t* bufferEnd,
                            TokenNotes* notes = nullptr);

// A 32-bit value as "%i" writes it, into digits; returns the number of characters.
std::size_t FormatInt(std::int32_t value, std::array<wchar_t, 12>& digits);

}  // namespace bl
