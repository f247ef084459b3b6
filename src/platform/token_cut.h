// The cutting both token splitters share: the skin's NextToken and the splitter of downloaded
// data. Tokens end at ",", "|", CR or LF; a token that starts with a double quote runs to the
// next double quote; after a CR or LF nothing more follows. What a splitter does between
// finding the token and cutting it (the skin substitutes a "%var" placeholder) is its own.
#pragma once

#include <cstddef>

namespace bl {

// The shared read-only empty string a splitter returns when nothing follows. Never written.
wchar_t* SharedEmptyText();

// Measures the token text at `text` inside [text, bufferEnd): false when there is nothing to
// cut (null, outside the buffer, or empty). Otherwise `length` is its length and `capacity` the
// buffer's room from `text`; a text without a terminator is cut at its last element.
bool MeasureTokenText(wchar_t* text, wchar_t* bufferEnd, std::size_t& length,
                      std::size_t& capacity);

// A quoted token of `length` characters: its characters move one place left over the opening
// quote; the character after the closing quote is passed over. Returns the rest.
wchar_t* CutQuotedToken(wchar_t* text, std::size_t length);

// An unquoted token: cut at the first separator; returns the rest (the shared empty string
// after CR or LF, or when no separator follows).
wchar_t* CutAtSeparator(wchar_t* text, std::size_t length);

}  // namespace bl
