// Downloaded documents as UTF-8.
//
// A document is decoded from the charset its HTTP header names, else the one its XML
// declaration names (through iconv); a byte-order mark names UTF-8 or UTF-16 by itself.
// Without a name, or when the named charset is unknown or the bytes do not fit it, the bytes
// are taken as UTF-8 when they are valid UTF-8 and as Windows-1252 when not. ISO-8859-1 and
// US-ASCII are read as Windows-1252, their common superset, as browsers do. NUL bytes are
// dropped (the readers work on terminated text).
#pragma once

#include <string>
#include <string_view>

namespace bl {

// The charset parameter of a Content-Type header value ("" when it has none).
std::string CharsetOfContentType(std::string_view contentType);

// The encoding named by an XML declaration at the start of the bytes ("" when there is none).
std::string CharsetOfXmlDeclaration(std::string_view bytes);

// The document as UTF-8. A multi-byte sequence cut off at the end (a capped download) is left
// out.
std::string DocumentToUtf8(std::string_view bytes, std::string_view contentType);

}  // namespace bl
