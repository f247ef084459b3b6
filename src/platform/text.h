// Wide text at the edges of the system, and the two number readers every caller shares.
//
// The engine works in std::wstring / wchar_t. Files, paths, fonts and JSON meet it in UTF-8;
// these helpers convert at those edges. Conversions never fail: an invalid UTF-8 sequence is
// read as Windows-1252 by DecodeTextLine, and as U+FFFD by Utf8ToWide.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace bl {

// UTF-8 to wide text; invalid bytes become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);

// Wide text to UTF-8; unpaired surrogates and values above U+10FFFF become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

// Windows-1252 bytes to wide text (the five undefined bytes map to the same code point).
std::wstring Windows1252ToWide(std::string_view bytes);

// One line of a text file: UTF-8 when the bytes are valid UTF-8, Windows-1252 otherwise.
std::wstring DecodeTextLine(std::string_view bytes);

// The decimal-integer reader: skips leading blanks (space, tab, CR, LF, VT, FF), takes an
// optional sign and the decimal digits that follow; anything else reads as 0. Values beyond
// the 32-bit range saturate at its ends. A null text reads as 0.
int ReadDecimalInt(const wchar_t* text);
int ReadDecimalInt(std::wstring_view text);

// The real-number reader: decimal floating-point text as strtod reads it in the "C" locale
// (leading blanks skipped, optional sign, digits, one '.', optional exponent); anything else
// reads as 0.0. A null text reads as 0.0.
double ReadReal(const wchar_t* text);
double ReadReal(std::wstring_view text);

// Copies a zero-terminated wide string into a fixed buffer, cutting it so that the buffer
// always ends in a terminator. An empty buffer is left alone. Returns the characters copied.
std::size_t CopyText(std::span<wchar_t> buffer, std::wstring_view text);

// Length of a zero-terminated string inside a buffer, never reading past its end.
std::size_t TextLength(std::span<const wchar_t> buffer);

// The zero-terminated text of a buffer as a view.
std::wstring_view TextOf(std::span<const wchar_t> buffer);

// The platform's case-insensitive comparison of names (registry keys and values, file names):
// two names are the same when their folds are equal. Folds to upper case the letters of ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic; every other character stays as it is.
wchar_t FoldNameCharacter(wchar_t c);
std::wstring FoldName(std::wstring_view name);

}  // namespace bl
