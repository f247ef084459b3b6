#include "online/feed_reader.h"

#include "online/weather_reader.h"
#include "online/xml_text.h"

namespace bl {
namespace {

constexpr std::wstring_view kItemList = L"<items";
constexpr std::wstring_view kItem = L"<item";

// Moves `at` past the next "<item" from there; false when there is none or nothing follows.
bool NextItem(std::wstring_view feed, std::size_t& at) {
  const std::size_t found = feed.find(kItem, at);
  if (found == std::wstring_view::npos || found + kItem.size() >= feed.size()) return false;
  at = found + kItem.size();
  return true;
}

}  // namespace

int FeedItemElement(std::wstring_view feed, std::wstring_view name, int item, std::wstring& out) {
  out.clear();
  std::size_t at = 0;
  // The RSS 1.0 list of items in the channel is not an item.
  if (const std::size_t list = feed.find(kItemList); list != std::wstring_view::npos) {
    if (list + kItemList.size() >= feed.size()) return 0;
    at = list + kItemList.size();
  }
  if (!NextItem(feed, at)) return 0;
  for (int n = 1; n < item; ++n) {
    if (!NextItem(feed, at)) return 0;
  }

  name = name.substr(0, kElementNameChars);
  const std::wstring start = L"<" + std::wstring(name);
  const std::wstring end = L"</" + std::wstring(name) + L">";
  ExtractBetween(feed.substr(at), start, L">", end, out);
  CleanXmlText(out);
  return 1;
}

}  // namespace bl
