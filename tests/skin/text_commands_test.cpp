// Text, render time, version, fonts and colours, and FormatDateTime.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "skin/date_format.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- FormatDateTime ------------------------------------------------------------------------

struct DateTimeCase {
  const wchar_t* date;  // null: no date part
  const wchar_t* time;  // null: no time part
  const wchar_t* expected;
};

TEST(FormatDateTimeTest, PicturesWithEnglishNames) {
  const LocaleInfo locale = EnglishLocaleInfo();
  const SYSTEMTIME when{2004, 6, 1, 21, 14, 5, 9, 0};  // Monday 21 June 2004, 14:05:09
  const DateTimeCase cases[] = {
      {L"l", nullptr, L"Monday, June 21, 2004"},
      {L"s", nullptr, L"6/21/2004"},
      {nullptr, L"l", L"2:05 PM"},
      {L"l", L"l", L"Monday, June 21, 20042:05 PM"},  // no separator between the parts
      {L"ddd d MMM yy", nullptr, L"Mon 21 Jun 04"},
      {L"dddd dd MMMM yyyy", nullptr, L"Monday 21 June 2004"},
      {L"d.M.", nullptr, L"21.6."},
      {L"'Day' d', week' ''", nullptr, L"Day 21, week "},  // the last two quotes: nothing
      {L"'unclosed d", nullptr, L"unclosed d"},
      {nullptr, L"HH:mm:ss", L"14:05:09"},
      {nullptr, L"h:m:s tt", L"2:5:9 PM"},
      {nullptr, L"hh 'o''clock' t", L"02 o'clock P"},
      {L"yyyy-MM-dd ", L"HH:mm", L"2004-06-21 14:05"},
      {L"", L"", L""},
      {nullptr, nullptr, L""},
  };
  for (const DateTimeCase& c : cases) {
    std::array<wchar_t, kDateTimeChars> out{};
    out[0] = L'x';
    EXPECT_EQ(FormatDateTime(locale, when, c.date, c.time, out), 1);
    EXPECT_EQ(TextOf(out), c.expected) << (c.date ? WideToUtf8(c.date) : "null") << " / "
                                       << (c.time ? WideToUtf8(c.time) : "null");
  }
}

// Quotes reach the platform's formatters as they stand on each path: a date picture, a time
// picture, and the calendar header's "today-text" and "tomorrow-text", which replace its date
// picture and are formatted as one.
TEST(FormatDateTimeTest, QuotesInDateTimeAndTodayTextPictures) {
  const LocaleInfo locale = EnglishLocaleInfo();
  const SYSTEMTIME may93{1993, 5, 5, 14, 9, 30, 0, 0};  // Friday 14 May 1993, 09:30
  const DateTimeCase cases[] = {
      {L"MMMM ''''yy", nullptr, L"May '93"},
      {L"d''MMM", nullptr, L"14May"},
      {L"'''d'''", nullptr, L"'d'"},
      {nullptr, L"HH''mm", L"0930"},
      {nullptr, L"h 'o''clock'", L"9 o'clock"},
      {nullptr, L"''''HH''''", L"'09'"},
      {L"'Today'", nullptr, L"Today"},
      {L"'Today''s date' d", nullptr, L"Today's date 14"},
      {L"'Tomorrow' ''", nullptr, L"Tomorrow "},
      {L"Today", nullptr, L"To14a93"},  // unquoted letters are elements, as on the handheld
  };
  for (const DateTimeCase& c : cases) {
    std::array<wchar_t, kDateTimeChars> out{};
    FormatDateTime(locale, may93, c.date, c.time, out);
    EXPECT_EQ(TextOf(out), c.expected) << (c.date ? WideToUtf8(c.date) : "null") << " / "
                                       << (c.time ? WideToUtf8(c.time) : "null");
  }
}

TEST(FormatDateTimeTest, PartsThatCannotBeFormattedAreEmpty) {
  const LocaleInfo locale = EnglishLocaleInfo();
  std::array<wchar_t, kDateTimeChars> out{};
  // Year 0 is no date; the time part is still made.
  FormatDateTime(locale, SYSTEMTIME{0, 6, 0, 1, 9, 30, 0, 0}, L"l", L"HH:mm", out);
  EXPECT_EQ(TextOf(out), L"09:30");
  // A part longer than 99 characters does not fit its buffer.
  const std::wstring longPicture = L"'" + std::wstring(120, L'x') + L"'";
  FormatDateTime(locale, SYSTEMTIME{2004, 6, 1, 21, 0, 0, 0, 0}, longPicture.c_str(), L"HH", out);
  EXPECT_EQ(TextOf(out), L"00");
  // A small output is cut, never overrun.
  std::array<wchar_t, 6> small{};
  FormatDateTime(locale, SYSTEMTIME{2004, 6, 1, 21, 0, 0, 0, 0}, L"l", nullptr, small);
  EXPECT_EQ(TextOf(small), L"Monda");
}

// ---- Text commands ---------------------------------------------------------------------------

class TextCommandTest : public RenderTest {
 protected:
  // The rectangle of the n-th drawn text, as "[l,t,r,b]".
  std::string TextRect(std::size_t n) {
    const std::vector<std::string> lines = Ops("text");
    if (n >= lines.size()) return "";
    const std::string& line = lines[n];
    const std::size_t at = line.find("\"rect\":");
    return line.substr(at + 7, line.find(']', at) - at - 6);
  }
  // "[left,top," of a rectangle.
  static std::string RectStart(int left, int top) {
    std::ostringstream text;
    text << '[' << left << ',' << top << ',';
    return text.str();
  }
};

TEST_F(TextCommandTest, ContentsAndSpecialForms) {
  SetConfig(L"text", L"greeting", L"Hello from the settings");
  state_->skin.dates.months[1] = SYSTEMTIME{2004, 7, 0, 4, 0, 0, 0, 0};
  SetVar(3, 42);
  WriteSkin(
      "text,0,0,plain,l\n"
      "text,0,0,\"quoted, with comma\",l\n"
      "text,0,0,\"value %var3% here\",l\n"
      "text,0,0,no flags,\n"
      "text,0,0,no alignment,s\n"
      "text,0,0,[name],l\n"
      "text,0,0,[caldate],1,l,\"ddd, d MMM\"\n"
      "text,0,0,[caldate],0,l,yyyy\n"
      "text,0,0,[caldate],4,l,yyyy\n"
      "text,0,0,[updatetime],l,HH:mm\n"
      "text,0,0,%greeting%,l\n"
      "text,0,0,%missing%,l\n"
      "text,0,0,%,l\n"
      "rendertime,0,0\n"
      "version,0,0,r\n");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("plain", "quoted, with comma", "value 42 here", "",
                                   "Sun, 4 Jul", "", "--:--", "Hello from the settings", "", "",
                                   "14:00:00", "0.11.0"));
}

// The render time pads each field to two digits, at midnight and just before it too.
TEST_F(TextCommandTest, RenderTimeWritesTwoDigitFields) {
  WriteSkin("rendertime,0,0\n");
  const std::pair<const char*, const char*> cases[] = {
      {"2004-06-21T09:05:07", "09:05:07"},
      {"2004-06-21T00:00:00", "00:00:00"},
      {"2004-06-21T23:59:59", "23:59:59"},
      {"2004-06-21T10:30:01", "10:30:01"},
  };
  for (const auto& [when, shown] : cases) {
    FixClock(when);
    FullRender();
    EXPECT_THAT(Texts(), ElementsAre(shown)) << when;
  }
}

TEST_F(TextCommandTest, AlignmentShadowAndOffset) {
  state_->skin.style.shadowColor = RGB(1, 2, 3);
  WriteSkin(
      "color,font,255_0_0\n"
      "offset,100,50\n"
      "text,0,0,Wide,l\n"
      "text,0,0,Wide,r\n"
      "text,0,0,Wide,c\n"
      "text,0,0,Wide,ls\n");
  FullRender();
  const std::vector<std::string> lines = Ops("text");
  ASSERT_EQ(lines.size(), 5u);
  const std::string left = TextRect(0);
  ASSERT_TRUE(left.starts_with("[100,50,")) << left;
  const int width = std::stoi(left.substr(8)) - 100;
  EXPECT_EQ(TextRect(1), RectStart(100 - width, 50) + "100," + left.substr(left.rfind(',') + 1));
  EXPECT_TRUE(TextRect(2).starts_with(RectStart(100 - width / 2, 50))) << TextRect(2);
  // The shadow first, one pixel right and down, in the shadow colour; then the text.
  EXPECT_TRUE(TextRect(3).starts_with("[101,51,")) << TextRect(3);
  EXPECT_EQ(TraceString(lines[3], "color"), "010203");
  EXPECT_EQ(TraceString(lines[4], "color"), "ff0000");
}

TEST_F(TextCommandTest, UpdateTimeIsUnknownBeforeAnyLoad) {
  WriteSkin("text,0,0,[updatetime],l,HH:mm\n");
  FullRender();
  EXPECT_THAT(Texts(), ElementsAre("--:--"));
}

TEST_F(TextCommandTest, ColoursFillTheStyleAndTheSurface) {
  struct Case {
    const char* line;
    COLORREF font, shadow, transparent, replaceTo, replaceFrom;
  };
  constexpr COLORREF kStart = RGB(9, 9, 9);
  const Case cases[] = {
      {"color,font,255_0_0", RGB(255, 0, 0), kStart, kStart, kStart, kStart},
      {"color,font,12_34", RGB(255, 0, 255), kStart, kStart, kStart, kStart},
      {"color,shadow,0_128_255", kStart, RGB(0, 128, 255), kStart, kStart, kStart},
      {"color,transparent,300_0_0", kStart, kStart, RGB(44, 0, 0), kStart, kStart},
      {"color,replacement,1_2_3,4_5_6", kStart, kStart, kStart, RGB(1, 2, 3), RGB(4, 5, 6)},
      {"color,Font,255_0_0", kStart, kStart, kStart, kStart, kStart},
      {"color", kStart, kStart, kStart, kStart, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetTextColor(*target_, kStart);
    state_->skin.style.shadowColor = state_->skin.style.transparentColor = kStart;
    state_->skin.style.replaceTo = state_->skin.style.replaceFrom = kStart;
    WriteSkin(std::string(c.line) + "\n");
    FullRender();
    EXPECT_EQ(GetTextColor(*target_), c.font);
    EXPECT_EQ(state_->skin.style.shadowColor, c.shadow);
    EXPECT_EQ(state_->skin.style.transparentColor, c.transparent);
    EXPECT_EQ(state_->skin.style.replaceTo, c.replaceTo);
    EXPECT_EQ(state_->skin.style.replaceFrom, c.replaceFrom);
  }
}

TEST_F(TextCommandTest, ChangeFontSelectsTheSkinsFont) {
  WriteSkin("changefont,Liberation Sans with a face name longer than the field,-14,biu\n");
  state_->skin.fontQuality = CLEARTYPE_QUALITY;
  FullRender();
  LOGFONT font;
  ASSERT_NE(GetObject(GetCurrentFont(*target_), &font), 0);
  EXPECT_EQ(std::wstring(font.lfFaceName.data()), L"Liberation Sans with a face nam");
  EXPECT_EQ(font.lfHeight, -14);
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  EXPECT_EQ(font.lfItalic, 1);
  EXPECT_EQ(font.lfUnderline, 1);
  EXPECT_EQ(font.lfStrikeOut, 0);
  EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY);

  WriteSkin("changefont,DejaVu Sans,12,s\n");
  state_->skin.fontQuality = DEFAULT_QUALITY;
  FullRender();
  ASSERT_NE(GetObject(GetCurrentFont(*target_), &font), 0);
  EXPECT_EQ(font.lfWeight, 0);
  EXPECT_EQ(font.lfStrikeOut, 1);
  EXPECT_EQ(font.lfQuality, DEFAULT_QUALITY);
}

}  // namespace
}  // namespace bl::testing
