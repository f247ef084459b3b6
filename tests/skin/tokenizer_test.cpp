#include "skin/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace bl {
namespace {

// A line in a heap buffer of exactly `capacity` characters, so that AddressSanitizer sees any
// write past its end.
class LineBuffer {
 public:
  explicit LineBuffer(std::wstring_view line, std::size_t capacity = kSkinLineChars)
      : data_(std::make_unique<wchar_t[]>(capacity)), capacity_(capacity) {
    CopyText(std::span<wchar_t>(data_.get(), capacity), line);
  }
  wchar_t* begin() { return data_.get(); }
  wchar_t* end() { return data_.get() + capacity_; }

 private:
  std::unique_ptr<wchar_t[]> data_;
  std::size_t capacity_;
};

struct Walked {
  std::vector<std::wstring> tokens;
  bool unknownVariable = false;
};

// Calls NextToken `calls` times along a line, as the interpreter walks one.
Walked Walk(const SkinVariables& variables, std::wstring_view line, std::size_t calls,
            std::size_t capacity = kSkinLineChars) {
  LineBuffer buffer(line, capacity);
  TokenNotes notes;
  Walked walked;
  wchar_t* text = buffer.begin();
  for (std::size_t i = 0; i < calls; ++i) {
    wchar_t* rest = NextToken(variables, text, buffer.end(), &notes);
    walked.tokens.emplace_back(text);
    text = rest;
  }
  walked.unknownVariable = notes.unknownVariable;
  return walked;
}

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    variables_[3] = 42;
    variables_[5] = 123456789;
    variables_[7] = -7;
    variables_[8] = -2147483647 - 1;
  }
  SkinVariables variables_{};
};

TEST_F(TokenizerTest, SplitsLinesIntoTokens) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> tokens;  // then one more call, which must yield ""
  };
  const Case cases[] = {
      // Five tokens; the quoted one keeps its comma and blank.
      {L"text,10,20,\"a, b\",l", {L"text", L"10", L"20", L"a, b", L"l"}},
      // Two commas in a row: an empty token between them.
      {L"move,,5", {L"move", L"", L"5"}},
      // CR LF ends the line; the CR is not part of the last token.
      {L"text,1,2\r\n", {L"text", L"1", L"2", L"", L""}},
      {L"a\nb,c", {L"a", L""}},  // LF ends the line even with text behind it
      {L"a|b,c|", {L"a", L"b", L"c", L""}},
      {L"a, b ,c", {L"a", L" b ", L"c"}},  // arguments are never trimmed
      {L"", {L"", L""}},
      // A comment line's first token begins with "//": never a region keyword.
      {L"//region,1,0,30", {L"//region", L"1", L"0", L"30"}},
      // Quoted tokens: the character after the closing quote is skipped whatever it is.
      {L"\"a|b\",c", {L"a|b", L"c"}},
      {L"\"ab\"cd,e", {L"ab", L"d", L"e"}},
      {L"\"\",x", {L"", L"x"}},
      {L"\"ab\"", {L"ab", L""}},
      {L"\"ab\",", {L"ab", L""}},
      // Unterminated quote: the token runs to the end of the line.
      {L"a,\"bc,d|e", {L"a", L"bc,d|e", L""}},
      {L"\"", {L"", L""}},
  };
  for (const auto& c : cases) {
    const Walked walked = Walk(variables_, c.line, c.tokens.size() + 1);
    std::vector<std::wstring> expected = c.tokens;
    expected.emplace_back(L"");
    EXPECT_EQ(walked.tokens, expected) << WideToUtf8(c.line);
    EXPECT_FALSE(walked.unknownVariable) << WideToUtf8(c.line);
  }
  EXPECT_EQ(ReadDecimalInt(Walk(variables_, L"move,,5", 2).tokens[1].c_str()), 0);
}

TEST_F(TokenizerTest, SubstitutesOnePlaceholderPerCall) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> tokens;
  };
  const Case cases[] = {
      // Variable 3 holds 42, in the three placeholder forms.
      {L"set,%var3%,x", {L"set", L"42", L"x"}},
      {L"set,%var3", {L"set", L"42", L""}},
      {L"set,%var3%%var3%,y", {L"set", L"4242", L"y"}},
      // Without a closing "%" the text after the number is dropped, line end included.
      {L"set,%var3 rest,of,line\r\n", {L"set", L"42", L""}},
      // Everything up to the next "%" is replaced, whatever lies between.
      {L"set,%var3 x%y,z", {L"set", L"42y", L"z"}},
      // Nine digits against a six-character placeholder: the rest is unchanged.
      {L"bar,%var5%,10,20,\"q\"", {L"bar", L"123456789", L"10", L"20", L"q"}},
      {L"n,%var7%,%var8%", {L"n", L"-7", L"-2147483648"}},
      {L"n,%var 3%", {L"n", L"42"}},   // the number is read as the integer reader reads it
      {L"n,%varx%", {L"n", L"0"}},     // no number: variable 0
      {L"%var3%,k", {L"42", L"k"}},    // the first token itself
      // A placeholder inside a later quoted token is replaced by an earlier call ...
      {L"text,\"%var3%, x\",y", {L"text", L"42, x", L"y"}},
      // ... but a token that starts with a quote is never substituted in its own call.
      {L"\"%var3%\",z", {L"%var3%", L"z"}},
      // Only the first placeholder per call: the third token still has its own when reached.
      {L"a,b,%var3%,%var7%", {L"a", L"b", L"42", L"-7"}},
  };
  for (const auto& c : cases) {
    const Walked walked = Walk(variables_, c.line, c.tokens.size());
    EXPECT_EQ(walked.tokens, c.tokens) << WideToUtf8(c.line);
    EXPECT_FALSE(walked.unknownVariable) << WideToUtf8(c.line);
  }
}

TEST_F(TokenizerTest, FlagsPlaceholdersOfUnknownVariables) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> tokens;
  };
  const Case cases[] = {
      {L"set,%var99%,5", {L"set", L"%var99%", L"5"}},
      {L"set,%var30%", {L"set", L"%var30%"}},
      {L"set,%var-1%", {L"set", L"%var-1%"}},
      {L"set,%var99999999999%", {L"set", L"%var99999999999%"}},
      // A later placeholder is looked at too, so the keyword call tells for the whole line.
      {L"set,%var3%,%var29%,%var45%", {L"set", L"42", L"0", L"%var45%"}},
  };
  for (const auto& c : cases) {
    LineBuffer buffer(c.line);
    TokenNotes notes;
    wchar_t* text = buffer.begin();
    std::vector<std::wstring> tokens;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      wchar_t* rest = NextToken(variables_, text, buffer.end(), &notes);
      if (i == 0) {
        EXPECT_TRUE(notes.unknownVariable) << "after the keyword: " << WideToUtf8(c.line);
      }
      tokens.emplace_back(text);
      text = rest;
    }
    EXPECT_EQ(tokens, c.tokens) << WideToUtf8(c.line);
    EXPECT_TRUE(notes.unknownVariable) << WideToUtf8(c.line);
  }
  EXPECT_FALSE(Walk(variables_, L"set,%var0%,%var29%", 3).unknownVariable);
  // Without a record to fill, the placeholder is simply left alone.
  LineBuffer buffer(L"%var99%,a");
  NextToken(variables_, buffer.begin(), buffer.end());
  EXPECT_EQ(std::wstring(buffer.begin()), L"%var99%");
}

TEST_F(TokenizerTest, GrowingLineIsCutAtItsBuffer) {
  struct Case {
    std::size_t capacity;
    const wchar_t* line;
    std::vector<std::wstring> tokens;
  };
  const Case cases[] = {
      {10, L"ab%var5%", {L"ab1234567", L""}},
      {12, L"%var5%,abcd", {L"123456789", L"a", L""}},
      {10, L"%var5%,ab", {L"123456789", L""}},
      {10, L"abc%var8%", {L"abc-21474", L""}},
      {10, L"%var3%xyz", {L"42xyz", L""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Walk(variables_, c.line, c.tokens.size(), c.capacity).tokens, c.tokens)
        << WideToUtf8(c.line);
  }

  // A buffer without a terminator is cut at its last element.
  auto unterminated = std::make_unique<wchar_t[]>(4);
  std::wmemcpy(unterminated.get(), L"abcd", 4);
  EXPECT_STREQ(NextToken(variables_, unterminated.get(), unterminated.get() + 4), L"");
  EXPECT_STREQ(unterminated.get(), L"abc");

  // A full 600-character line of placeholders, each growing from 6 to 11 characters.
  std::wstring line = L"k";
  while (line.size() + 7 <= kSkinLineChars - 1) line += L",%var8%";
  ASSERT_EQ(line.size(), 596u);
  LineBuffer buffer(line);
  wchar_t* text = buffer.begin();
  std::vector<std::wstring> tokens;
  while (text[0] != L'\0' && tokens.size() < 100) {
    wchar_t* rest = NextToken(variables_, text, buffer.end());
    EXPECT_EQ(buffer.end()[-1], L'\0');
    tokens.emplace_back(text);
    text = rest;
  }
  // "k" and 49 whole values fill 589 characters; the 50th value is cut after 9 and the
  // placeholders that did not fit are gone.
  ASSERT_EQ(tokens.size(), 51u);
  EXPECT_EQ(tokens.front(), L"k");
  for (std::size_t i = 1; i < 50; ++i) EXPECT_EQ(tokens[i], L"-2147483648") << i;
  EXPECT_EQ(tokens.back(), L"-21474836");
}

TEST_F(TokenizerTest, SharedEmptyStringForNullAndEnd) {
  LineBuffer buffer(L"a");
  wchar_t* rest = NextToken(variables_, buffer.begin(), buffer.end());
  wchar_t* fromNull = NextToken(variables_, nullptr, buffer.end());
  EXPECT_EQ(rest, fromNull);
  EXPECT_STREQ(fromNull, L"");
  // The shared empty string fed back in stays untouched (it lives in read-only storage).
  EXPECT_EQ(NextToken(variables_, rest, buffer.end()), rest);
  EXPECT_STREQ(rest, L"");
  LineBuffer crlf(L"a\r\n");
  EXPECT_EQ(NextToken(variables_, crlf.begin(), crlf.end()), rest);
}

// NextToken as its rules read, step by step and measuring the whole remaining text at each
// step: the model the walking tokenizer must match on every line.
wchar_t* ModelNextToken(const SkinVariables& variables, wchar_t* text, wchar_t* bufferEnd,
                        TokenNotes& notes) {
  static wchar_t empty[1] = {L'\0'};
  if (text == nullptr || text >= bufferEnd || text[0] == L'\0') return empty;
  const std::size_t capacity = static_cast<std::size_t>(bufferEnd - text);
  std::size_t length = wcsnlen(text, capacity);
  if (length == capacity) text[--length] = L'\0';
  std::wstring_view view(text, length);
  if (text[0] == L'"') {
    const std::size_t closing = view.find(L'"', 1);
    if (closing == std::wstring_view::npos) {
      std::wmemmove(text, text + 1, length - 1);
      text[length - 1] = L'\0';
      return empty;
    }
    std::wmemmove(text, text + 1, closing - 1);
    text[closing - 1] = L'\0';
    return closing + 2 < length ? text + closing + 2 : empty;
  }
  // The placeholders from `from` on, as later calls would meet them.
  const auto unknownFrom = [&](std::wstring_view all, std::size_t from) {
    while (from < all.size()) {
      const std::size_t at = all.find(L"%var", from);
      if (at == std::wstring_view::npos) return false;
      const int n = ReadDecimalInt(all.substr(at + 4));
      if (n < 0 || n > 29) return true;
      const std::size_t closing = all.find(L'%', at + 4);
      from = closing == std::wstring_view::npos ? all.size() : closing + 1;
    }
    return false;
  };
  if (const std::size_t at = view.find(L"%var"); at != std::wstring_view::npos) {
    const int n = ReadDecimalInt(view.substr(at + 4));
    if (n < 0 || n > 29) {
      notes.unknownVariable = true;
    } else {
      const std::size_t closing = view.find(L'%', at + 4);
      std::wstring grown(view.substr(0, at));
      grown += std::to_wstring(variables[static_cast<std::size_t>(n)].load());
      const std::size_t valueEnd = grown.size();
      if (closing != std::wstring_view::npos) grown += view.substr(closing + 1);
      grown.resize(std::min(grown.size(), capacity - 1));
      std::wmemcpy(text, grown.data(), grown.size());
      text[grown.size()] = L'\0';
      length = grown.size();
      view = std::wstring_view(text, length);
      if (unknownFrom(view, std::min(valueEnd, length))) notes.unknownVariable = true;
    }
  }
  const std::size_t end = view.find_first_of(L",|\n\r");
  if (end == std::wstring_view::npos) return empty;
  const wchar_t separator = text[end];
  text[end] = L'\0';
  return separator == L'\n' || separator == L'\r' ? empty : text + end + 1;
}

// Lines made of the pieces that matter to the tokenizer (separators, quotes, placeholders of
// known and unknown variables, a "%" alone, digits), in buffers of every size down to a few
// characters: the walking tokenizer must cut every one as the model does, token by token,
// with the same rest, the same notes and the same text left behind.
TEST_F(TokenizerTest, CutsEveryLineAsTheModelDoes) {
  const std::vector<std::wstring> pieces = {
      L",", L",", L"|", L"\r", L"\n", L"\r\n", L"\"", L"\"", L"%var", L"%var3%", L"%var5%",
      L"%var8", L"%var30%", L"%var-1%", L"%", L"%%", L"%va", L"3", L"42", L"-", L" ", L"ab",
      L"text", L"x%y", L"%var 7%"};
  std::mt19937 random(20261225);
  for (int round = 0; round < 20000; ++round) {
    std::wstring line;
    const std::size_t count = random() % 16;
    for (std::size_t i = 0; i < count; ++i) line += pieces[random() % pieces.size()];
    const std::size_t capacity = round % 4 == 0 ? 2 + random() % 40 : kSkinLineChars;
    LineBuffer walked(line, capacity);
    LineBuffer model(line, capacity);
    TokenNotes walkedNotes;
    TokenNotes modelNotes;
    wchar_t* walkedText = walked.begin();
    wchar_t* modelText = model.begin();
    for (int call = 0; call < 40; ++call) {
      wchar_t* const walkedRest = NextToken(variables_, walkedText, walked.end(), &walkedNotes);
      wchar_t* const modelRest = ModelNextToken(variables_, modelText, model.end(), modelNotes);
      const bool walkedInside = walkedRest >= walked.begin() && walkedRest < walked.end();
      const bool modelInside = modelRest >= model.begin() && modelRest < model.end();
      ASSERT_EQ(std::wstring(walkedText), std::wstring(modelText)) << WideToUtf8(line) << " call " << call;
      ASSERT_EQ(walkedInside, modelInside) << WideToUtf8(line) << " call " << call;
      if (walkedInside) {
        ASSERT_EQ(walkedRest - walked.begin(), modelRest - model.begin()) << WideToUtf8(line);
        ASSERT_EQ(std::wstring(walkedRest), std::wstring(modelRest)) << WideToUtf8(line);
      }
      ASSERT_EQ(walkedNotes.unknownVariable, modelNotes.unknownVariable) << WideToUtf8(line) << " call " << call;
      if (!walkedInside) break;
      walkedText = walkedRest;
      modelText = modelRest;
    }
  }
}

// One record walks a line; a cut of another buffer in between, given the same record (as a
// handler cutting a text of its own does), neither uses nor spoils what the record knows.
TEST_F(TokenizerTest, ALineRecordBelongsToItsBuffer) {
  LineBuffer line(L"text,1,2,3,4");
  LineBuffer other(L"a,%var3%,%var7%");
  TokenNotes notes;
  wchar_t* rest = line.begin();
  EXPECT_EQ(TakeToken(variables_, rest, line.end(), &notes), L"text");
  wchar_t* otherRest = other.begin();
  std::vector<std::wstring> otherTokens;
  for (int i = 0; i < 3; ++i) otherTokens.emplace_back(TakeToken(variables_, otherRest, other.end(), &notes));
  EXPECT_EQ(otherTokens, (std::vector<std::wstring>{L"a", L"42", L"-7"}));
  std::vector<std::wstring> tokens;
  for (int i = 0; i < 5; ++i) tokens.emplace_back(TakeToken(variables_, rest, line.end(), &notes));
  EXPECT_EQ(tokens, (std::vector<std::wstring>{L"1", L"2", L"3", L"4", L""}));
  // The same buffer with new text needs a new record: with one, its placeholder is found.
  CopyText(std::span<wchar_t>(line.begin(), kSkinLineChars), L"set,%var3%");
  TokenNotes fresh;
  rest = line.begin();
  TakeToken(variables_, rest, line.end(), &fresh);
  EXPECT_EQ(TakeToken(variables_, rest, line.end(), &fresh), L"42");

  // A record whose first cut was a quoted token belongs to that buffer too: two other buffers
  // in turn, each with its placeholders, are both substituted.
  LineBuffer quoted(L"\"q\",1,2");
  TokenNotes shared;
  rest = quoted.begin();
  EXPECT_EQ(TakeToken(variables_, rest, quoted.end(), &shared), L"q");
  for (int round = 0; round < 2; ++round) {
    LineBuffer local(round == 0 ? L"a,b" : L"a,%var3%");
    wchar_t* at = local.begin();
    TakeToken(variables_, at, local.end(), &shared);
    EXPECT_EQ(TakeToken(variables_, at, local.end(), &shared), round == 0 ? L"b" : L"42");
  }
}

TEST_F(TokenizerTest, TakeTokenMeasuresWhatItCuts) {
  LineBuffer buffer(L"text,\"a, b\",%var3%%var7%,|end\r\n");
  wchar_t* rest = buffer.begin();
  std::vector<std::wstring_view> tokens;
  for (int i = 0; i < 7; ++i) tokens.push_back(TakeToken(variables_, rest, buffer.end()));
  const std::vector<std::wstring_view> expected = {L"text", L"a, b", L"42-7", L"", L"end", L"", L""};
  EXPECT_EQ(tokens, expected);
  wchar_t* none = nullptr;
  EXPECT_TRUE(TakeToken(variables_, none, buffer.end()).empty());
  EXPECT_STREQ(none, L"");
}

}  // namespace
}  // namespace bl
