// The little the online data needs to know about a URL: whether it is an http or https URL,
// and its scheme and host (the host the reachability probe resolves).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bl {

struct HttpUrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without user information, port or the brackets of an IPv6 address
};

// The parts of an http or https URL (scheme in any letter case); nullopt for any other scheme,
// for a URL without a host, and for a URL holding blanks or control characters.
std::optional<HttpUrlParts> ParseHttpUrl(std::string_view url);

// True for a text that ParseHttpUrl accepts.
bool IsHttpUrl(std::wstring_view url);

// The rewrite of links of the news site: when newsHost is not empty and the text contains it,
// the first "hi" of the text becomes "low". Returns 1 when it rewrote, else 0.
int RewriteNewsLink(std::wstring& text, std::wstring_view newsHost);

}  // namespace bl
