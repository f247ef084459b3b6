// The feed reader on feeds in the shapes people publish, and the cleaning of XML text.
#include <gtest/gtest.h>

#include <vector>

#include "online/feed_reader.h"
#include "online/xml_text.h"
#include "platform/text.h"

namespace bl::testing {
namespace {

// The gaps between items matter: item 1 has no description, so a request for it is expected to
// yield item 2's, while item 3 has only a title and nothing after it to supply a link.
constexpr std::wstring_view kRss091 =
    L"<?xml version=\"1.0\"?>\n<rss version=\"0.91\"><channel><title>Channel</title>\n"
    L"<item><title>First &amp; foremost</title><link>http://a.example/1</link></item>\n"
    L"<item><title>Second</title><link>http://a.example/2</link>"
    L"<description>Plain &lt;b&gt;bold&lt;/b&gt;</description></item>\n"
    L"<item><title>Third</title></item></channel></rss>\n";

// The list element "<items>" also starts with "<item". Counting it would still give "One" for item
// 1, because the title search runs on into later items, so the requests for items 2 and 3 are what
// expose a miscount. The real items carry attributes, so a search for a bare "<item>" would miss
// them.
constexpr std::wstring_view kRss10 =
    L"<rdf:RDF xmlns=\"http://purl.org/rss/1.0/\"><channel rdf:about=\"x\"><title>C</title>"
    L"<items><rdf:Seq><rdf:li resource=\"http://b.example/1\"/></rdf:Seq></items></channel>"
    L"<item rdf:about=\"http://b.example/1\"><title>One</title><link>http://b.example/1</link></item>"
    L"<item rdf:about=\"http://b.example/2\"><title>Two</title></item></rdf:RDF>";

// In item 1 the newline and the tab each become one space, hence the two spaces in the expected
// description. In item 2, 233 is é and 8364 is the euro sign.
constexpr std::wstring_view kRss20 =
    L"<rss version=\"2.0\"><channel><title>Chan</title>"
    L"<item><title><![CDATA[Tom & <Jerry>]]></title>"
    L"<description><![CDATA[<p>Line one\n\tline two</p>]]></description></item>"
    L"<item><title>Caf&#233; costs 5&#8364;</title><description>A <b>bold</b> move</description></item>"
    L"<item><title>Q&AMP;A &#x41; &nbsp;end</title></item></channel></rss>";

// The entry does have a title, so a result of 0 means that no item was found, not that the element
// was missing.
constexpr std::wstring_view kAtom =
    L"<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom</title>"
    L"<entry><title>Entry</title><link href=\"http://c.example/1\"/></entry></feed>";

TEST(FeedItemElement, FeedsAsPublished) {
  struct Case {
    const char* name;
    std::wstring_view feed;
    std::wstring_view element;
    // Counted from 1; lower values are expected to select item 1.
    int item;
    // 1 when the item exists, even if the element is missing and the text is empty; 0 when there
    // is no such item.
    int result;
    std::wstring_view out;
  };
  const std::vector<Case> cases = {
      {"0.91 first title", kRss091, L"title", 1, 1, L"First & foremost"},
      {"0.91 link", kRss091, L"link", 2, 1, L"http://a.example/2"},
      {"0.91 escaped markup shows as text", kRss091, L"description", 2, 1, L"Plain <b>bold</b>"},
      {"item 0 is item 1", kRss091, L"title", 0, 1, L"First & foremost"},
      {"a negative item is item 1", kRss091, L"title", -5, 1, L"First & foremost"},
      {"3 items asked for item 4", kRss091, L"title", 4, 0, L""},
      {"missing element, none later", kRss091, L"link", 3, 1, L""},
      {"missing element found in a later item", kRss091, L"description", 1, 1, L"Plain <b>bold</b>"},
      {"1.0 item 1 is after the items list", kRss10, L"title", 1, 1, L"One"},
      {"1.0 item 2", kRss10, L"title", 2, 1, L"Two"},
      {"1.0 has two items", kRss10, L"title", 3, 0, L""},
      {"2.0 character data keeps markup", kRss20, L"title", 1, 1, L"Tom & <Jerry>"},
      {"2.0 character data without line breaks", kRss20, L"description", 1, 1,
       L"<p>Line one  line two</p>"},
      {"2.0 numeric references", kRss20, L"title", 2, 1, L"Caf\u00e9 costs 5\u20ac"},
      {"2.0 embedded markup", kRss20, L"description", 2, 1, L"A bold move"},
      {"2.0 capital entity, hexadecimal left, unknown entity", kRss20, L"title", 3, 1,
       L"Q&A &#x41; &end"},
      {"Atom entries are not items", kAtom, L"title", 1, 0, L""},
      {"not a feed", L"swCity=\"Berlin\"", L"title", 1, 0, L""},
      {"nothing after the last <item", L"<rss><item", L"title", 1, 0, L""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that the cases expecting an empty text prove the output is cleared,
    // also when the result is 0.
    std::wstring out = L"junk";
    EXPECT_EQ(FeedItemElement(c.feed, c.element, c.item, out), c.result) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// Element names are cut to 16 characters.
TEST(FeedItemElement, LongElementNames) {
  std::wstring out;
  // The tag runs from a to p, 16 letters, so the 26-letter name asked for below can match only
  // after the cut.
  const std::wstring feed = L"<item><abcdefghijklmnop>x</abcdefghijklmnop></item>";
  EXPECT_EQ(FeedItemElement(feed, L"abcdefghijklmnopqrstuvwxyz", 1, out), 1);
  EXPECT_EQ(out, L"x");
}

TEST(CleanXmlText, Rules) {
  struct Case {
    std::wstring_view in;
    std::wstring_view out;
  };
  // 55296 is 0xD800, a surrogate and no character, so its reference stays. Tags made from "&lt;"
  // and "&gt;" survive, while literal ones are removed. In the character data case even the "<i>"
  // behind the closing "]]>" is kept.
  const std::vector<Case> cases = {
      {L"Fish &amp; Chips", L"Fish & Chips"},
      {L"Fish &AMP; Chips", L"Fish & Chips"},
      {L"&quot;q&quot; &apos;a&apos; &lt;t&gt;", L"\"q\" 'a' <t>"},
      {L"&#65;", L"A"},
      {L"&#8364;", L"\u20ac"},
      {L"&#128512;", L"\U0001F600"},
      {L"&#x41; stays", L"&#x41; stays"},
      {L"&#0; stays", L"&#0; stays"},
      {L"&#55296; stays", L"&#55296; stays"},
      {L"a&nbsp;b", L"a&b"},
      {L"&amp;lt;", L"&lt;"},               // a replaced character is not looked at again
      {L"&lt;b&gt;x", L"<b>x"},
      {L"a <b>bold</b> c", L"a bold c"},
      {L"1 < 2", L"1 < 2"},                 // an unmatched "<" stays
      {L"AT&T", L"AT&T"},                   // no ";" later: only the "&" is replaced
      {L"Q&A about x; y", L"Q& y"},         // an "&" takes everything up to a later ";"
      {L"<![CDATA[a\r\nb]]> <i>", L"a  b <i>"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring text(c.in);
    // The result is 1 even when the text is empty or nothing was replaced.
    EXPECT_EQ(CleanXmlText(text), 1);
    EXPECT_EQ(text, c.out) << WideToUtf8(c.in);
    // Cleaning never lengthens the text: "&#65;" shrinks from five characters to one, and
    // unchanged text keeps its size.
    EXPECT_LE(text.size(), c.in.size());
  }
}

TEST(RemoveFirst, OnlyTheFirst) {
  std::wstring text = L"a]]>b]]>";
  EXPECT_EQ(RemoveFirst(text, L"]]>"), 1);
  EXPECT_EQ(text, L"ab]]>");
  // Runs on the text left by the first call; a pattern that does not occur gives 0 and changes
  // nothing.
  EXPECT_EQ(RemoveFirst(text, L"zz"), 0);
  EXPECT_EQ(text, L"ab]]>");
}

}  // namespace
}  // namespace bl::testing
