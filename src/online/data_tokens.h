// The token splitter of downloaded and configured data: source entries, the forecast list and
// the forecast text table.
//
// It cuts exactly as the skin's NextToken does (tokens end at ",", "|", CR or LF; a token that
// starts with a double quote runs to the next double quote; after a CR or LF nothing more
// follows), but it never substitutes "%var" placeholders: a document from a server, or a
// setting, does not get skin variables written into it.
#pragma once

namespace bl {

// Cuts the next token off `text` in place and returns the rest. `text` points into a
// modifiable, zero-terminated buffer whose writable end is `bufferEnd`; only [text, bufferEnd)
// is read and written. The result points into the same buffer, or at a shared read-only empty
// string when nothing follows (never write through it; passing it back in yields empty
// tokens). A buffer without a terminator is cut at its last element.
wchar_t* NextDataToken(wchar_t* text, wchar_t* bufferEnd);

}  // namespace bl
