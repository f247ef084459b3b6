// Cleaning text taken out of XML for display: character data sections, the five predefined
// entities, decimal character references and embedded markup.
#pragma once

#include <string>
#include <string_view>

namespace bl {

// Cleans text in place; it never grows. Text holding "<![CDATA[" loses that opening and the
// first "]]>", has line feeds, tabs and carriage returns turned into blanks, and is not
// looked at further. Otherwise the text is scanned once for "&" and "<":
//   "&amp;" "&quot;" "&lt;" "&gt;" "&apos;" (any letter case) become their character, "&#N"
//   the character of decimal code N; any other "&" stays. Then, when a ";" follows anywhere
//   later, everything after the "&" up to and including that ";" goes.
//   A hexadecimal reference ("&#x"), and a decimal one whose code is 0, a surrogate or above
//   U+10FFFF, are left as they stand.
//   "<" up to the next ">" goes; an unmatched "<" stays.
// A replaced character is never looked at again. Returns 1.
int CleanXmlText(std::wstring& text);

// Removes the first occurrence of marker; 1 when there was one, else 0.
int RemoveFirst(std::wstring& text, std::wstring_view marker);

}  // namespace bl
