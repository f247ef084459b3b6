#include "online/xml_text.h"

#include <array>
#include <cwctype>

namespace bl {
namespace {

constexpr std::wstring_view kCdataOpen = L"<![CDATA[";
constexpr std::wstring_view kCdataClose = L"]]>";

struct Entity {
  std::wstring_view name;
  wchar_t character;
};
constexpr std::array<Entity, 5> kEntities = {{
    {L"&amp;", L'&'},
    {L"&quot;", L'"'},
    {L"&lt;", L'<'},
    {L"&gt;", L'>'},
    {L"&apos;", L'\''},
}};

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) return false;
  }
  return true;
}

// The code of a decimal reference "&#N" at the start of text: blanks, a sign and digits, as
// the decimal-integer reader takes them (0 when none). Large values saturate.
long long DecimalReference(std::wstring_view text) {
  std::size_t at = 2;
  while (at < text.size() && (text[at] == L' ' || text[at] == L'\t' || text[at] == L'\n' ||
                              text[at] == L'\r' || text[at] == L'\v' || text[at] == L'\f')) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  long long value = 0;
  while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
    if (value < 0x7FFFFFFF) value = value * 10 + (text[at] - L'0');
    ++at;
  }
  return negative ? -value : value;
}

bool IsCharacterCode(long long code) {
  return code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

// Finds `c` at or after `from`, remembering the last answer so that a scan of the whole text
// stays linear.
struct NextOf {
  wchar_t c;
  std::size_t at = 0;
  bool known = false;
  std::size_t Find(std::wstring_view text, std::size_t from) {
    if (!known || (at != std::wstring_view::npos && at < from)) {
      at = text.find(c, from);
      known = true;
    }
    return at;
  }
};

}  // namespace

int RemoveFirst(std::wstring& text, std::wstring_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::wstring::npos) return 0;
  text.erase(at, marker.size());
  return 1;
}

int CleanXmlText(std::wstring& text) {
  // Character data: kept as written, line breaks and tabs as blanks.
  if (text.find(kCdataOpen) != std::wstring::npos) {
    RemoveFirst(text, kCdataOpen);
    RemoveFirst(text, kCdataClose);
    for (wchar_t& c : text) {
      if (c == L'\n' || c == L'\t' || c == L'\r') c = L' ';
    }
    return 1;
  }

  // One pass; what the scan has passed (replaced characters included) goes to `out`.
  const std::wstring_view in = text;
  std::wstring out;
  out.reserve(in.size());
  NextOf semicolon{L';'};
  NextOf closing{L'>'};
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t next = in.find_first_of(L"&<", i);
    if (next == std::wstring_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, next - i));
    const std::wstring_view rest = in.substr(next);
    if (rest[0] == L'<') {
      const std::size_t end = closing.Find(in, next + 1);
      if (end == std::wstring_view::npos) {
        out += L'<';
        i = next + 1;
      } else {
        i = end + 1;
      }
      continue;
    }

    // "&": an entity, a decimal reference, or a plain ampersand.
    wchar_t replacement = L'&';
    for (const Entity& entity : kEntities) {
      if (StartsWithNoCase(rest, entity.name)) replacement = entity.character;
    }
    if (rest.starts_with(L"&#")) {
      const long long code = DecimalReference(rest);
      if (rest.starts_with(L"&#x") || rest.starts_with(L"&#X") || !IsCharacterCode(code)) {
        // Left as it stands.
        out += L'&';
        i = next + 1;
        continue;
      }
      replacement = static_cast<wchar_t>(code);
    }
    out += replacement;
    const std::size_t end = semicolon.Find(in, next + 1);
    i = end == std::wstring_view::npos ? next + 1 : end + 1;
  }
  text = std::move(out);
  return 1;
}

}  // namespace bl
