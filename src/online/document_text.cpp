#include "online/document_text.h"

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace bl {
namespace {

// An XML declaration is looked for in this many leading bytes.
constexpr std::size_t kDeclarationBytes = 256;
// Charset names longer than this are not names.
constexpr std::size_t kCharsetChars = 40;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

// The value after `name` and "=" (quoted or bare) in `text`, "" when absent or not a
// plausible charset name.
std::string ValueAfter(std::string_view text, std::string_view name) {
  const std::string lower = LowerCase(text);
  std::size_t at = lower.find(name);
  if (at == std::string::npos) return {};
  at += name.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || text[at] != '=') return {};
  ++at;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  char quote = 0;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) quote = text[at++];
  std::string value;
  while (at < text.size() && text[at] != quote && text[at] != ';' && text[at] != ' ' &&
         text[at] != '?' && value.size() <= kCharsetChars) {
    const char c = text[at++];
    const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    if (!nameChar) return {};
    value += c;
  }
  if (value.size() > kCharsetChars) return {};
  return value;
}

bool IsUtf8Name(const std::string& name) { return name == "utf-8" || name == "utf8"; }

bool IsWindows1252Name(const std::string& name) {
  return name == "windows-1252" || name == "cp1252" || name == "iso-8859-1" ||
         name == "iso8859-1" || name == "latin1" || name == "us-ascii" || name == "ascii" ||
         name == "l1";
}

// A multi-byte sequence cut off at the end, left out.
std::string_view WithoutCutSequence(std::string_view bytes) {
  std::size_t back = 0;
  while (back < 3 && back < bytes.size() &&
         (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back >= bytes.size()) return bytes;
  const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
  std::size_t needed = 0;
  if ((lead & 0xE0) == 0xC0) needed = 2;
  else if ((lead & 0xF0) == 0xE0) needed = 3;
  else if ((lead & 0xF8) == 0xF0) needed = 4;
  if (needed > back + 1) return bytes.substr(0, bytes.size() - 1 - back);
  return bytes;
}

bool HasNonAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// UTF-8 when valid, else Windows-1252. A sequence cut off at the end (a capped download) is
// taken for UTF-8 only when the rest shows UTF-8 of its own: "Caf\xE9" is Windows-1252.
std::string Guessed(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  const std::string_view whole = WithoutCutSequence(bytes);
  if (whole.size() < bytes.size() && HasNonAscii(whole) && IsValidUtf8(whole)) {
    return std::string(whole);
  }
  return WideToUtf8(Windows1252ToWide(bytes));
}

// Through iconv; nullopt when the charset is unknown or the bytes do not fit it. A sequence
// cut off at the end is left out.
std::optional<std::string> Converted(std::string_view bytes, const std::string& charset) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Every charset iconv knows takes at most 4 UTF-8 bytes per input byte.
  std::vector<char> output(bytes.size() * 4 + 16);
  std::vector<char> input(bytes.begin(), bytes.end());
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  bool fits = true;
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == EINVAL) break;  // cut off at the end
    fits = false;                // EILSEQ, or E2BIG that cannot happen
    break;
  }
  iconv_close(converter);
  if (!fits) return std::nullopt;
  return std::string(output.data(), static_cast<std::size_t>(out - output.data()));
}

std::string WithoutNul(std::string text) {
  std::erase(text, '\0');
  return text;
}

}  // namespace

std::string CharsetOfContentType(std::string_view contentType) {
  return LowerCase(ValueAfter(contentType, "charset"));
}

std::string CharsetOfXmlDeclaration(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!bytes.starts_with("<?xml")) return {};
  bytes = bytes.substr(0, kDeclarationBytes);
  bytes = bytes.substr(0, bytes.find("?>"));
  return LowerCase(ValueAfter(bytes, "encoding"));
}

std::string DocumentToUtf8(std::string_view bytes, std::string_view contentType) {
  // A byte-order mark names the encoding by itself.
  if (bytes.starts_with("\xEF\xBB\xBF")) return WithoutNul(Guessed(bytes.substr(3)));
  std::string charset;
  if (bytes.starts_with("\xFF\xFE")) charset = "utf-16le";
  else if (bytes.starts_with("\xFE\xFF")) charset = "utf-16be";
  if (!charset.empty()) bytes.remove_prefix(2);
  if (charset.empty()) charset = CharsetOfContentType(contentType);
  if (charset.empty()) charset = CharsetOfXmlDeclaration(bytes);

  if (charset.empty() || IsUtf8Name(charset)) return WithoutNul(Guessed(bytes));
  if (IsWindows1252Name(charset)) return WithoutNul(WideToUtf8(Windows1252ToWide(bytes)));
  if (std::optional<std::string> text = Converted(bytes, charset)) {
    return WithoutNul(std::move(*text));
  }
  return WithoutNul(Guessed(bytes));
}

}  // namespace bl
