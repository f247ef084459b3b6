/*
 * Converts text between UTF-8, Windows-1252 and wide strings, reads numbers out of text, handles
 * fixed zero-terminated buffers and folds letter case. The UTF-8 reader and the validity check
 * share one strict decoder, so they agree on what is malformed. A text line is checked as a whole
 * before a converter is picked, so a single bad byte turns the whole line to Windows-1252. The
 * pointer forms of the number readers only deal with null and pass the rest to the view forms. No
 * state is kept between calls.
 */
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <limits>

namespace bl {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at bytes[i]; returns its length, or 0 when it is malformed
// (overlong forms, surrogates and values above U+10FFFF are malformed).
std::size_t DecodeUtf8(std::string_view bytes, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // The minimum is the smallest value that needs this length; the last check uses it to refuse
    // overlong forms. C0 AF would give 0x2F, below 0x80.
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is malformed; testing this first keeps the loop's
  // reads in bounds.
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}


// The bytes 0x80-0x9F of Windows-1252; 0 marks the five undefined ones.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 0x03 go in the lead byte, the low six, 0x29, in the
    // continuation byte.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::wstring Utf8ToWide(std::string_view utf8) {
  // Never more characters than bytes; written in place, ASCII without decoding.
  std::wstring out(utf8.size(), L'\0');
  std::size_t k = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out[k++] = static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(utf8, i, c);
    if (n == 0) {
      out[k++] = kReplacement;
      // Only the one byte is skipped, so decoding resumes at the next: E2 82 41 gives two
      // replacement characters and then 'A'.
      ++i;
    } else {
      // Each code point takes one element, which relies on a wchar_t of 32 bits, as on Linux.
      out[k++] = static_cast<wchar_t>(c);
      i += n;
    }
  }
  out.resize(k);
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (const wchar_t w : wide) {
    auto c = static_cast<char32_t>(w);
    // AppendUtf8 does not check its argument, so bad values must be replaced here. A negative
    // wchar_t turns into a huge char32_t and is caught by the first test.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t n = DecodeUtf8(bytes, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::wstring Windows1252ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Byte 0x80 becomes U+20AC. An undefined byte such as 0x81 finds 0 in the table and keeps its
    // own value below, as do ASCII and 0xA0-0xFF.
    if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) {
      out += static_cast<wchar_t>(kCp1252High[b - 0x80]);
    } else {
      out += static_cast<wchar_t>(b);
    }
  }
  return out;
}

std::wstring DecodeTextLine(std::string_view bytes) {
  // A lone E9 is not valid UTF-8 and reads as U+00E9 through Windows-1252; C3 A9 gives the same
  // letter through UTF-8.
  return IsValidUtf8(bytes) ? Utf8ToWide(bytes) : Windows1252ToWide(bytes);
}

int ReadDecimalInt(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  std::int64_t value = 0;
  // One more than the largest int, 2147483648, so that the magnitude of the smallest int still
  // fits before the sign is applied.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Clamping after each digit keeps the next multiplication far inside 64 bits, however many
    // digits follow.
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  // Only the positive side can still be too large: "2147483648" ends as 2147483647, while
  // "-2147483648" is exact.
  if (value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

int ReadDecimalInt(const wchar_t* text) {
  return text ? ReadDecimalInt(std::wstring_view(text)) : 0;
}

double ReadReal(std::wstring_view text) {
  // Copy the candidate characters into a narrow buffer so that the locale's decimal mark and
  // wide-character conversions play no part.
  std::string narrow;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  for (; i < text.size() && narrow.size() < 400; ++i) {
    const wchar_t c = text[i];
    const bool allowed = (c >= L'0' && c <= L'9') || c == L'.' || c == L'+' || c == L'-' ||
                         c == L'e' || c == L'E';
    // Letters other than e and E end the copy, so "inf" and "nan", which from_chars would accept,
    // read as 0.0.
    if (!allowed) break;
    narrow += static_cast<char>(c);
  }
  // from_chars ignores the locale and stops at the first character that does not belong to
  // the number, so "1.5e" and "1-2" read as 1.5 and 1 as the platform's reader did.
  bool negative = false;
  std::size_t start = 0;
  // from_chars does not take a leading plus, so the sign is removed here and applied at the end.
  if (!narrow.empty() && (narrow[0] == '+' || narrow[0] == '-')) {
    negative = narrow[0] == '-';
    start = 1;
  }
  double value = 0.0;
  const auto result =
      std::from_chars(narrow.data() + start, narrow.data() + narrow.size(), value);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  return negative ? -value : value;
}

double ReadReal(const wchar_t* text) {
  return text ? ReadReal(std::wstring_view(text)) : 0.0;
}

std::size_t CopyText(std::span<wchar_t> buffer, std::wstring_view text) {
  // Without this return, size() - 1 below would wrap round for an empty buffer.
  if (buffer.empty()) return 0;
  // One place is kept for the terminator: "hello" into four elements stores "hel" and returns 3.
  const std::size_t length = std::min(text.size(), buffer.size() - 1);
  for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i];
  buffer[length] = L'\0';
  return length;
}

std::size_t TextLength(std::span<const wchar_t> buffer) {
  std::size_t n = 0;
  while (n < buffer.size() && buffer[n] != L'\0') ++n;
  // A buffer without a terminator gives its full size.
  return n;
}

std::wstring_view TextOf(std::span<const wchar_t> buffer) {
  // The view points into the buffer, so it is valid only while the buffer lives and its text is
  // unchanged.
  return std::wstring_view(buffer.data(), TextLength(buffer));
}

// ---- Letter case -----------------------------------------------------------------------

wchar_t FoldNameCharacter(wchar_t c) {
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 0x20);
  if (c < 0x80) return c;
  // 0xF7 is the division sign, which has no case.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 0x20);
  // The capital of this letter lies outside Latin-1, so no fixed offset reaches it.
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs upper and lower case on neighbouring code points.
  const bool evenUpper = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
                         (c >= 0x14A && c <= 0x177);
  const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  // Clearing the low bit takes 0x101 to 0x100 and leaves a capital alone. The gaps in the ranges,
  // such as 0x130 and 0x131, are characters that do not pair this way.
  if (evenUpper) return static_cast<wchar_t>(c & ~1);
  // Here capitals are odd: 0x13A becomes 0x139.
  if (oddUpper) return (c & 1) ? c : static_cast<wchar_t>(c - 1);
  // 0x3C2 is left out because 0x3A2 is no letter; the next line folds it with the ordinary sigma,
  // 0x3C3, to 0x3A3.
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3C9)) return static_cast<wchar_t>(c - 0x20);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 0x20);
  // This block lies 0x50 above its capitals, not 0x20: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 0x50);
  return c;
}

std::wstring FoldName(std::wstring_view name) {
  std::wstring folded(name);
  // Folding is one character for one, so the length stays the same and 0xDF is not expanded to two
  // letters.
  for (wchar_t& c : folded) c = FoldNameCharacter(c);
  return folded;
}

}  // namespace bl
