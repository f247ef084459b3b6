// RSS items: one element of one item picked out of a feed's text without an XML parser.
//
// Items are the elements whose start tag begins with "<item", counted from 1 in document
// order; an RSS 1.0 channel's "<items" list is passed over. An Atom feed has entries, not
// items, so nothing is found in it.
#pragma once

#include <string>
#include <string_view>

namespace bl {

// Characters of an element name looked for; longer names are cut.
inline constexpr std::size_t kElementNameChars = 16;

// The cleaned text (CleanXmlText) of element `name` of item `item` (1 or less: item 1). The
// search runs on from the item: when it lacks the element, a later item's is found. 1 when the
// feed has that item (out "" when the element was not found), 0 (out "") when it has fewer.
int FeedItemElement(std::wstring_view feed, std::wstring_view name, int item, std::wstring& out);

}  // namespace bl
