/*
 * Splits http and https URLs into scheme and host by plain text scanning, and rewrites links of
 * the news site. IsHttpUrl is ParseHttpUrl with the parts thrown away.
 */
#include "online/url.h"

#include "platform/text.h"

namespace bl {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` has to be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<HttpUrlParts> ParseHttpUrl(std::string_view url) {
  HttpUrlParts parts;
  if (StartsWithNoCase(url, "http://")) {
    parts.scheme = "http";
  } else if (StartsWithNoCase(url, "https://")) {
    parts.scheme = "https";
  } else {
    return std::nullopt;
  }
  for (const char c : url) {
    // The cast matters: where char is signed, bytes of 0x80 and above would be negative and count
    // as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string_view authority = url.substr(parts.scheme.size() + 3);
  // Cut at the path, query or fragment before looking for '@' or ':', which may also appear in
  // those later parts.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    // An IPv6 host holds colons itself, so it ends at the bracket and not at the first colon.
    const std::size_t closing = authority.find(']');
    if (closing == std::string_view::npos) return std::nullopt;
    parts.host = std::string(authority.substr(1, closing - 1));
  } else {
    parts.host = std::string(authority.substr(0, authority.find(':')));
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

bool IsHttpUrl(std::wstring_view url) { return ParseHttpUrl(WideToUtf8(url)).has_value(); }

int RewriteNewsLink(std::wstring& text, std::wstring_view newsHost) {
  if (newsHost.empty() || text.find(newsHost) == std::wstring::npos) return 0;
  // Takes the first "hi" anywhere in the text: "/hi/sport" becomes "/low/sport".
  const std::size_t hi = text.find(L"hi");
  if (hi == std::wstring::npos) return 0;
  text.replace(hi, 2, L"low");
  return 1;
}

}  // namespace bl
