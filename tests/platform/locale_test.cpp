#include "platform/locale.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace bl {
namespace {

SYSTEMTIME MakeTime(std::uint16_t year, std::uint16_t month, std::uint16_t day,
                    std::uint16_t hour = 0, std::uint16_t minute = 0, std::uint16_t second = 0) {
  SYSTEMTIME time;
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  // Deliberately wrong: the date formatter works the weekday out itself.
  time.wDayOfWeek = 5;
  return time;
}

// Monday 7 March 2005, 14:05:09: single-digit day, month and minute, year of century 5.
const SYSTEMTIME kMonday = MakeTime(2005, 3, 7, 14, 5, 9);

struct Formatted {
  int result;
  std::wstring text;
};

Formatted FormatDate(const SYSTEMTIME& time, const wchar_t* picture, std::uint32_t flags = 0,
                     const LocaleInfo& locale = EnglishLocaleInfo()) {
  std::array<wchar_t, 100> output;
  output.fill(L'#');
  const int result = GetDateFormat(locale, flags, time, picture, output);
  return {result, std::wstring(output.data())};
}

Formatted FormatTime(const SYSTEMTIME& time, const wchar_t* picture, std::uint32_t flags = 0,
                     const LocaleInfo& locale = EnglishLocaleInfo()) {
  std::array<wchar_t, 100> output;
  output.fill(L'#');
  const int result = GetTimeFormat(locale, flags, time, picture, output);
  return {result, std::wstring(output.data())};
}

struct PictureCase {
  const wchar_t* picture;
  const wchar_t* expected;
};

TEST(DatePicture, ElementsAndLiterals) {
  const PictureCase cases[] = {
      {L"d", L"7"},
      {L"dd", L"07"},
      {L"ddd", L"Mon"},
      {L"dddd", L"Monday"},
      {L"ddddd", L"Monday"},
      {L"M", L"3"},
      {L"MM", L"03"},
      {L"MMM", L"Mar"},
      {L"MMMM", L"March"},
      {L"y", L"5"},
      {L"yy", L"05"},
      {L"yyy", L"2005"},
      {L"yyyy", L"2005"},
      {L"g", L"A.D."},
      {L"gg", L"A.D."},
      {L"dd.MM.yyyy", L"07.03.2005"},
      {L"ddd, d MMM yy gg", L"Mon, 7 Mar 05 A.D."},
      {L"'Week' d", L"Week 7"},
      {L"d 'o''clock'", L"7 o'clock"},
      {L"'d M y'", L"d M y"},
      {L"d''M", L"73"},  // two quotes outside quoted text are an empty literal
      {L"'open d", L"open d"},
      {L"h:mm tt", L"h:mm tt"},  // time letters are copied by the date formatter
      {L"", L""},
  };
  for (const auto& c : cases) {
    const Formatted f = FormatDate(kMonday, c.picture);
    EXPECT_EQ(f.text, c.expected) << c.picture;
    EXPECT_EQ(f.result, static_cast<int>(f.text.size()) + 1) << c.picture;
  }
}

// The quote rule, the same in date and time pictures: a quote opens quoted text; inside it
// two quotes give one quote and a single quote closes it; outside it two quotes give nothing.
struct QuoteCase {
  const wchar_t* picture;
  const wchar_t* date;  // by the date formatter, Monday 7 March 2005
  const wchar_t* time;  // by the time formatter, 14:05:09
};

TEST(PictureQuotes, FollowThePlatformRuleInDateAndTimePictures) {
  const QuoteCase cases[] = {
      {L"''", L"", L""},                // an empty literal
      {L"''''", L"'", L"'"},            // a literal holding one quote
      {L"''''''", L"''", L"''"},        // ... holding two
      {L"'''", L"'", L"'"},             // unclosed after one quote
      {L"'", L"", L""},                 // unclosed and empty
      {L"d''d", L"77", L"dd"},          // the empty literal splits a run of letters
      {L"H''H", L"HH", L"1414"},
      {L"'it''s' d", L"it's 7", L"it's d"},
      {L"'it''s' H", L"it's H", L"it's 14"},
      {L"'a'''", L"a'", L"a'"},         // a quote at the end of quoted text
      {L"'''a'", L"'a", L"'a"},         // ... and at its start
      {L"'a''''b'", L"a''b", L"a''b"},
      {L"'a' 'b'", L"a b", L"a b"},     // two literals with a blank between
      {L"'a''b", L"a'b", L"a'b"},       // unclosed after a doubled quote
      {L"MMMM ''''yy", L"March '05", L"MMMM 'yy"},
      {L"HH':'mm''", L"HH:mm", L"14:05"},
  };
  for (const QuoteCase& c : cases) {
    const std::string shown = ::testing::PrintToString(std::wstring(c.picture));
    EXPECT_EQ(FormatDate(kMonday, c.picture).text, c.date) << "date picture " << shown;
    EXPECT_EQ(FormatTime(kMonday, c.picture).text, c.time) << "time picture " << shown;
  }
  // The platform's own example: May 1993 under "MMMM ''''yy".
  EXPECT_EQ(FormatDate(MakeTime(1993, 5, 14), L"MMMM ''''yy").text, L"May '93");
}

TEST(DatePicture, WeekdayComesFromTheDate) {
  struct Case {
    SYSTEMTIME time;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {MakeTime(1601, 1, 1), L"Monday 1601-01-01"},
      {MakeTime(1900, 3, 1), L"Thursday 1900-03-01"},
      {MakeTime(2000, 2, 29), L"Tuesday 2000-02-29"},
      {MakeTime(2004, 6, 21), L"Monday 2004-06-21"},
      {MakeTime(9999, 12, 31), L"Friday 9999-12-31"},
      {MakeTime(10000, 1, 1), L"Saturday 10000-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDate(c.time, L"dddd yyyy-MM-dd").text, c.expected);
  }
}

TEST(DatePicture, LongAndShortDefaults) {
  EXPECT_EQ(FormatDate(kMonday, nullptr, DATE_LONGDATE).text, L"Monday, March 7, 2005");
  EXPECT_EQ(FormatDate(kMonday, nullptr, DATE_SHORTDATE).text, L"3/7/2005");
  // No flag and no picture: the short date.
  EXPECT_EQ(FormatDate(kMonday, nullptr, 0).text, L"3/7/2005");

  // Settings replace the defaults.
  LocaleInfo locale = EnglishLocaleInfo();
  locale.longDateFormat = L"dddd d MMMM yyyy";
  locale.shortDateFormat = L"dd.MM.yy";
  EXPECT_EQ(FormatDate(kMonday, nullptr, DATE_LONGDATE, locale).text, L"Monday 7 March 2005");
  EXPECT_EQ(FormatDate(kMonday, nullptr, DATE_SHORTDATE, locale).text, L"07.03.05");
}

TEST(DatePicture, InvalidDatesAndFlagsFail) {
  const SYSTEMTIME invalid[] = {
      MakeTime(2005, 13, 7), MakeTime(2005, 0, 7),    MakeTime(2005, 3, 0),
      MakeTime(2005, 4, 31), MakeTime(2005, 2, 29),   MakeTime(1900, 2, 29),
      MakeTime(0, 1, 1),     MakeTime(1600, 12, 31),  MakeTime(30828, 1, 1),
  };
  for (const auto& time : invalid) {
    const Formatted f = FormatDate(time, L"d/M/yyyy");
    EXPECT_EQ(f.result, 0) << time.wYear << "-" << time.wMonth << "-" << time.wDay;
    EXPECT_EQ(f.text, L"");
  }
  const SYSTEMTIME valid[] = {MakeTime(2004, 2, 29), MakeTime(2000, 2, 29),
                              MakeTime(1601, 1, 1), MakeTime(30827, 12, 31)};
  for (const auto& time : valid) EXPECT_GT(FormatDate(time, L"d/M/yyyy").result, 0);

  // The time fields are not the date formatter's business.
  EXPECT_EQ(FormatDate(MakeTime(2005, 3, 7, 99, 99, 99), L"d").text, L"7");

  // A picture with a date flag, both date flags, an unknown flag.
  EXPECT_EQ(FormatDate(kMonday, L"d", DATE_LONGDATE).result, 0);
  EXPECT_EQ(FormatDate(kMonday, nullptr, DATE_LONGDATE | DATE_SHORTDATE).result, 0);
  const Formatted unknown = FormatDate(kMonday, nullptr, 0x100);
  EXPECT_EQ(unknown.result, 0);
  EXPECT_EQ(unknown.text, L"");
}

TEST(TimePicture, ElementsAndLiterals) {
  const PictureCase cases[] = {
      {L"h", L"2"},
      {L"hh", L"02"},
      {L"H", L"14"},
      {L"HH", L"14"},
      {L"m", L"5"},
      {L"mm", L"05"},
      {L"s", L"9"},
      {L"ss", L"09"},
      {L"t", L"P"},
      {L"tt", L"PM"},
      {L"h:mm:ss tt", L"2:05:09 PM"},
      {L"hh':'mmt", L"02:05P"},
      {L"HH':'mm", L"14:05"},
      {L"h 'o''clock'", L"2 o'clock"},
      {L"'at' H 'h'", L"at 14 h"},
      {L"d.M.y HH", L"d.M.y 14"},  // date letters are copied by the time formatter
  };
  for (const auto& c : cases) {
    const Formatted f = FormatTime(kMonday, c.picture);
    EXPECT_EQ(f.text, c.expected) << c.picture;
    EXPECT_EQ(f.result, static_cast<int>(f.text.size()) + 1) << c.picture;
  }
}

TEST(TimePicture, TwelveAndTwentyFourHourAroundMidnightAndNoon) {
  struct Case {
    std::uint16_t hour;
    const wchar_t* expected;  // "h hh H HH t tt"
  };
  const Case cases[] = {
      {0, L"12 12 0 00 A AM"},  {1, L"1 01 1 01 A AM"},    {11, L"11 11 11 11 A AM"},
      {12, L"12 12 12 12 P PM"}, {13, L"1 01 13 13 P PM"}, {23, L"11 11 23 23 P PM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(MakeTime(2005, 3, 7, c.hour, 30), L"h hh H HH t tt").text, c.expected)
        << c.hour;
  }
  EXPECT_EQ(FormatTime(MakeTime(2005, 3, 7, 0, 30), nullptr).text, L"12:30:00 AM");
  EXPECT_EQ(FormatTime(MakeTime(2005, 3, 7, 12, 30), nullptr).text, L"12:30:00 PM");
}

TEST(TimePicture, NoSecondsDropsSecondsAndTheirSeparator) {
  EXPECT_EQ(FormatTime(kMonday, nullptr).text, L"2:05:09 PM");
  EXPECT_EQ(FormatTime(kMonday, nullptr, TIME_NOSECONDS).text, L"2:05 PM");
  const PictureCase cases[] = {
      {L"HH:mm:ss", L"14:05"},
      {L"HH':'mm':'ss 'Uhr'", L"14:05 Uhr"},
      {L"h:mm:ss tt", L"2:05 PM"},
      {L"ss", L""},
      {L"'at' s", L"at "},  // no element before: nothing but the seconds goes
      {L"HH:mm", L"14:05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(kMonday, c.picture, TIME_NOSECONDS).text, c.expected) << c.picture;
  }

  // An overridden default time format loses its seconds the same way.
  LocaleInfo locale = EnglishLocaleInfo();
  locale.timeFormat = L"HH.mm.ss";
  EXPECT_EQ(FormatTime(kMonday, nullptr, TIME_NOSECONDS, locale).text, L"14.05");
}

TEST(TimePicture, InvalidTimesAndFlagsFail) {
  SYSTEMTIME hour = kMonday, minute = kMonday, second = kMonday, millis = kMonday;
  hour.wHour = 24;
  minute.wMinute = 60;
  second.wSecond = 60;
  millis.wMilliseconds = 1000;
  // A minute that went negative wraps to a large unsigned value.
  SYSTEMTIME negative = kMonday;
  negative.wMinute = static_cast<std::uint16_t>(-1);
  for (const auto& time : {hour, minute, second, millis, negative}) {
    const Formatted f = FormatTime(time, L"HH:mm");
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.text, L"");
  }
  // The date fields are not the time formatter's business.
  EXPECT_EQ(FormatTime(MakeTime(0, 13, 40, 9, 15), L"HH:mm").text, L"09:15");
  EXPECT_EQ(FormatTime(kMonday, L"HH", 0x1).result, 0);
}

TEST(FormatterOutput, TooSmallGivesZeroAndEmptyText) {
  const LocaleInfo locale = EnglishLocaleInfo();
  // "3/7/2005" needs 8 characters and the terminator.
  std::array<wchar_t, 9> exact;
  EXPECT_EQ(GetDateFormat(locale, DATE_SHORTDATE, kMonday, nullptr, exact), 9);
  EXPECT_EQ(std::wstring(exact.data()), L"3/7/2005");

  std::array<wchar_t, 8> small;
  small.fill(L'#');
  EXPECT_EQ(GetDateFormat(locale, DATE_SHORTDATE, kMonday, nullptr, small), 0);
  EXPECT_EQ(small[0], L'\0');
  EXPECT_EQ(small[1], L'#');  // nothing written beyond the empty text

  std::array<wchar_t, 7> tiny;
  tiny.fill(L'#');
  EXPECT_EQ(GetTimeFormat(locale, 0, kMonday, L"HH:mm:ss", tiny), 0);
  EXPECT_EQ(tiny[0], L'\0');

  // An empty output asks for the size.
  EXPECT_EQ(GetDateFormat(locale, DATE_LONGDATE, kMonday, nullptr, {}),
            static_cast<int>(std::wstring(L"Monday, March 7, 2005").size()) + 1);
  EXPECT_EQ(GetTimeFormat(locale, 0, kMonday, nullptr, {}), 11);
}

TEST(LocaleNames, EnglishForTheCLocaleAndUnknownNames) {
  const LocaleInfo english = EnglishLocaleInfo();
  for (const char* name : {"C", "POSIX", "C.UTF-8", "", "xx_NOWHERE.UTF-8"}) {
    EXPECT_EQ(LocaleInfoFromLocaleName(name), english) << name;
  }
  EXPECT_EQ(LocaleInfoFromLocaleName(nullptr), english);
}

TEST(LocaleNames, TakenFromTheCLibrary) {
  locale_t german = newlocale(LC_TIME_MASK, "de_DE.UTF-8", locale_t{});
  if (german == locale_t{}) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  freelocale(german);

  const LocaleInfo info = LocaleInfoFromLocaleName("de_DE.UTF-8");
  EXPECT_EQ(info.dayNames[1], L"Montag");
  EXPECT_EQ(info.monthNames[2], L"M\u00e4rz");
  // German has no AM/PM designators; the English ones stay, as do the en-US formats and era.
  EXPECT_EQ(info.amDesignator, L"AM");
  EXPECT_EQ(info.longDateFormat, EnglishLocaleInfo().longDateFormat);
  EXPECT_EQ(FormatDate(kMonday, L"dddd, d. MMMM yyyy", 0, info).text,
            L"Montag, 7. M\u00e4rz 2005");
}

TEST(LocaleNames, FormattersShareOneLocaleAcrossThreads) {
  const LocaleInfo locale = EnglishLocaleInfo();
  std::vector<std::thread> threads;
  std::array<bool, 4> same{};
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&locale, &same, t] {
      bool ok = LocaleInfoFromLocaleName("xx_NOWHERE") == locale;
      for (int i = 0; i < 200; ++i) {
        std::array<wchar_t, 100> date, time;
        ok = ok && GetDateFormat(locale, DATE_LONGDATE, kMonday, nullptr, date) > 0 &&
             std::wstring(date.data()) == L"Monday, March 7, 2005" &&
             GetTimeFormat(locale, TIME_NOSECONDS, kMonday, nullptr, time) > 0 &&
             std::wstring(time.data()) == L"2:05 PM";
      }
      same[t] = ok;
    });
  }
  for (auto& thread : threads) thread.join();
  for (bool ok : same) EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace bl
