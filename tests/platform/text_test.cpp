/*
 * Pins down the text helpers at their edges: numbers read from the front of a string, conversion
 * between UTF-8 and wide text with a Windows-1252 fallback, and copying into fixed buffers.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>

namespace bl {
namespace {

TEST(DecimalIntReader, ReadsLeadingDigitsWithSign) {
  struct Case {
    const wchar_t* text;
    int expected;
  };
  // Blanks may precede the sign but not follow it, so "- 5" gives 0. Reading stops at the first
  // non-digit, so "0x1F" gives 0, and values out of range clamp to the int limits.
  const Case cases[] = {
      {L"42", 42},          {L"  -17abc", -17},  {L"+8", 8},      {L"\t 12,3", 12},
      {L"", 0},             {L"abc", 0},         {L"-", 0},       {L"0x1F", 0},
      {L"99999999999", 2147483647},              {L"-99999999999", -2147483647 - 1},
      {L"2147483647", 2147483647},               {L"- 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDecimalInt(c.text), c.expected) << c.text;
  EXPECT_EQ(ReadDecimalInt(static_cast<const wchar_t*>(nullptr)), 0);
}

TEST(RealReader, ReadsDecimalText) {
  struct Case {
    const wchar_t* text;
    double expected;
  };
  // An exponent without digits is ignored, so "1.5e" is 1.5; a comma ends the number.
  const Case cases[] = {
      {L"52.5", 52.5}, {L" -13.4", -13.4}, {L"1e2", 100.0}, {L"1.5e", 1.5},
      {L"x", 0.0},     {L"", 0.0},         {L"+.5", 0.5},   {L"7,5", 7.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadReal(c.text), c.expected) << c.text;
}

TEST(TextEncoding, Utf8RoundTripAndWindows1252Fallback) {
  const std::wstring wide = L"Gr\u00fc\u00dfe \u20ac \u65e5";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
  // 0xE9 alone is not UTF-8: the line is read as Windows-1252, where 0x80 is the euro sign.
  EXPECT_EQ(DecodeTextLine("caf\xe9 \x80"), L"caf\u00e9 \u20ac");
  // Valid UTF-8 takes precedence, so these two bytes become one character.
  EXPECT_EQ(DecodeTextLine("caf\xc3\xa9"), L"caf\u00e9");
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // an encoded surrogate
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // an overlong form
}

TEST(FixedBuffers, CopyCutsAndTerminates) {
  std::array<wchar_t, 4> buffer{};
  // Four elements hold three characters and the terminator, which the returned count leaves out.
  EXPECT_EQ(CopyText(buffer, L"abcdef"), 3u);
  EXPECT_EQ(TextOf(buffer), L"abc");
  EXPECT_EQ(CopyText(buffer, L"x"), 1u);
  EXPECT_EQ(TextOf(buffer), L"x");
}

}  // namespace
}  // namespace bl
