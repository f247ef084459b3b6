#include "skin/keyword_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "skin/command_table.h"
#include "skin/interpreter.h"
#include "skin/skin_diagnostics.h"

namespace bl {
namespace {

// Every keyword of the skin language and, for each, the texts a lookup must not take for it:
// one character more, less or changed, other letter cases, blanks around it, its prefixes.
std::vector<std::wstring> KeywordsAndNearMisses() {
  std::vector<std::wstring> texts = {L"", L" ", L",", L"rss", L"Rss", L"region ", L"%var3%"};
  for (const std::wstring_view known : KnownSkinKeywords()) {
    const std::wstring keyword(known);
    texts.push_back(keyword);
    texts.push_back(keyword + L"x");
    texts.push_back(keyword + L" ");
    texts.push_back(L" " + keyword);
    texts.push_back(keyword + L"-");
    for (std::size_t n = 0; n < keyword.size(); ++n) {
      texts.push_back(keyword.substr(0, n));
      texts.push_back(keyword.substr(0, n) + keyword.substr(n + 1));
      std::wstring changed = keyword;
      changed[n] = changed[n] == L'a' ? L'b' : L'a';
      texts.push_back(changed);
      std::wstring otherCase = keyword;
      otherCase[n] = static_cast<wchar_t>(otherCase[n] ^ 0x20);
      texts.push_back(otherCase);
    }
    std::wstring upper = keyword;
    for (wchar_t& c : upper) c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
    texts.push_back(upper);
  }
  return texts;
}

// The family lookup takes every text to the handler that a search of the families in order
// finds first, and takes nothing else for a keyword.
TEST(KeywordDispatch, FamilyLookupMatchesASearchInOrder) {
  const std::vector<SkinCommand> commands = SkinCommands();
  std::size_t found = 0;
  for (const std::wstring& text : KeywordsAndNearMisses()) {
    CommandHandler expected = nullptr;
    for (const SkinCommand& command : commands) {
      if (command.keyword == text) {
        expected = command.handler;
        break;
      }
    }
    if (expected != nullptr) ++found;
    EXPECT_EQ(FindSkinCommand(text), expected) << WideToUtf8(text);
  }
  // Each family keyword was among the texts.
  EXPECT_GE(found, commands.size());
}

// The index the core keywords use: the same, over the core keywords, and the first of two
// equal keywords wins.
TEST(KeywordDispatch, IndexFindsExactlyTheFirstEqualKeyword) {
  struct Entry {
    std::wstring_view keyword;
    int value;
  };
  std::vector<Entry> entries;
  for (const std::wstring_view keyword : CoreSkinKeywords()) entries.push_back({keyword, static_cast<int>(entries.size())});
  for (const std::wstring_view keyword : SkinCommandKeywords()) entries.push_back({keyword, static_cast<int>(entries.size())});
  entries.push_back({L"region", -1});  // a second "region": never found
  const KeywordIndex<int> index(entries, [](const Entry& entry) { return entry.value; });
  for (const std::wstring& text : KeywordsAndNearMisses()) {
    const Entry* expected = nullptr;
    for (const Entry& entry : entries) {
      if (entry.keyword == text) {
        expected = &entry;
        break;
      }
    }
    const int* value = index.Find(text);
    ASSERT_EQ(value != nullptr, expected != nullptr) << WideToUtf8(text);
    if (value != nullptr) {
      EXPECT_EQ(*value, expected->value) << WideToUtf8(text);
    }
  }
  EXPECT_EQ(*index.Find(L"region"), 0);
  EXPECT_EQ(index.Find(L"regio"), nullptr);
}

}  // namespace
}  // namespace bl
