// Feeds one input to the feed reader as a downloaded feed (decoded as the buffer store decodes
// it): elements of the first items, then the raw text through the XML text cleaner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "online/buffers.h"
#include "online/document_text.h"
#include "online/feed_reader.h"
#include "online/xml_text.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::wstring feed = bl::Utf8ToWide(bl::DocumentToUtf8(bytes, "text/xml"));
  if (feed.size() > bl::kLoadedTextChars) feed.resize(bl::kLoadedTextChars);

  std::wstring out;
  for (const wchar_t* element : {L"title", L"link", L"description"}) {
    for (int item : {0, 1, 2, 7}) bl::FeedItemElement(feed, element, item, out);
  }
  const std::size_t before = feed.size();
  bl::CleanXmlText(feed);
  if (feed.size() > before) __builtin_trap();  // cleaning never makes text longer
  return 0;
}
