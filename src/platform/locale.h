// Locale date and time formatting: the platform's date and time pictures over a caller-owned
// set of names and default formats.
//
// Date pictures: d dd (day), ddd dddd (abbreviated and full weekday), M MM (month), MMM MMMM
// (abbreviated and full month name), y yy (year of the century), yyy yyyy (full year), g gg
// (era). Time pictures: h hh (12-hour), H HH (24-hour), m mm, s ss, t (first character of the
// AM/PM designator), tt (the whole designator). A single letter gives the number without a
// leading zero, two letters give two digits; longer runs of d and M give the full name, of y
// the full year, of h, H, m and s two digits. Text between single quotes is copied as it
// stands: a quote opens quoted text, inside it two quotes in a row give one quote and a single
// quote closes it; outside it two quotes in a row are an empty literal and give nothing (so
// "MMMM ''''yy" gives "May '93"). An unclosed quote runs to the end; every other character is
// copied. Each formatter copies the other's letters.
//
// The default formats are those of the en-US locale: long date "dddd, MMMM d, yyyy", short date
// "M/d/yyyy", time "h:mm:ss tt". (The handheld's own en-US defaults were "dddd, MMMM dd, yyyy"
// and "M/d/yy"; the current ones are kept because a four-digit year is unambiguous wherever a
// short date is read back, as in the appointment and task queries.) Settings may replace them.
//
// Nothing here keeps a static buffer or touches the process locale; all functions may run on
// several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"

namespace bl {

// Names and default formats of one locale. Weekdays start with Sunday, as wDayOfWeek does.
struct LocaleInfo {
  std::array<std::wstring, 7> dayNames;
  std::array<std::wstring, 7> abbrevDayNames;
  std::array<std::wstring, 12> monthNames;
  std::array<std::wstring, 12> abbrevMonthNames;
  std::wstring amDesignator;
  std::wstring pmDesignator;
  std::wstring eraName;
  std::wstring longDateFormat;
  std::wstring shortDateFormat;
  std::wstring timeFormat;

  friend bool operator==(const LocaleInfo&, const LocaleInfo&) = default;
};

// The en-US names ("Sunday", "Jan", "AM", "A.D.") and the en-US default formats.
LocaleInfo EnglishLocaleInfo();

// The names of the C library's LC_TIME locale of that name (nl_langinfo_l over a newlocale),
// with the en-US default formats and era. English for "C", "POSIX", "C.<codeset>", an empty
// name or a locale the C library does not have; each name the library leaves empty (a 24-hour
// locale's AM/PM designators) stays English. Names are decoded as UTF-8, or as Windows-1252
// when they are not valid UTF-8.
LocaleInfo LocaleInfoFromLocaleName(const char* name);

// LocaleInfoFromLocaleName for the LC_TIME locale of the environment: LC_ALL, else LC_TIME,
// else LANG, the first that is set and not empty.
LocaleInfo LocaleInfoFromEnvironment();

// Date formatter flags. Without a flag and without a picture the short date format is used.
inline constexpr std::uint32_t DATE_SHORTDATE = 0x00000001;
inline constexpr std::uint32_t DATE_LONGDATE = 0x00000002;
// Time formatter flag: leaves out the seconds element and the separator before it, from the
// default time format or from a picture.
inline constexpr std::uint32_t TIME_NOSECONDS = 0x00000002;

// Formats the date of a record with a picture, or with the locale's long or short date format
// when the picture is null. The weekday is computed from year, month and day; wDayOfWeek and
// the time fields are not looked at. Writes the text and its terminator into output and
// returns the characters written, terminator included. Returns 0, leaving "" in a non-empty
// output, when the text and terminator do not fit, the date is not a Gregorian date from
// 1601-01-01 to 30827-12-31, the flags hold another bit, or a picture comes with a date
// flag or both flags are given. An empty output only asks for the size: the count the text
// needs is returned and nothing is written.
int GetDateFormat(const LocaleInfo& locale, std::uint32_t flags, const SYSTEMTIME& time,
                  const wchar_t* picture, std::span<wchar_t> output);

// Formats the time of a record with a picture, or with the locale's time format when the
// picture is null. The date fields are not looked at. Returns as GetDateFormat does; fails for
// an hour above 23, a minute or second above 59, milliseconds above 999 or another flag bit.
int GetTimeFormat(const LocaleInfo& locale, std::uint32_t flags, const SYSTEMTIME& time,
                  const wchar_t* picture, std::span<wchar_t> output);

}  // namespace bl
