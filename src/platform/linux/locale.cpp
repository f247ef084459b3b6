// Locale date and time formatting on Linux: our own walk over the platform's pictures, with
// names taken from the C library's LC_TIME data through a private locale_t (never setlocale).
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"
#include "platform/time.h"

namespace bl {
namespace {

constexpr std::uint16_t kFirstYear = 1601;
constexpr std::uint16_t kLastYear = 30827;

// A Gregorian date inside the range the platform's formatter accepts.
bool IsValidDate(const SYSTEMTIME& time) {
  return time.wYear >= kFirstYear && time.wYear <= kLastYear && time.wMonth >= 1 &&
         time.wMonth <= 12 && time.wDay >= 1 && time.wDay <= MonthDays(time.wYear, time.wMonth);
}

bool IsValidTime(const SYSTEMTIME& time) {
  return time.wHour <= 23 && time.wMinute <= 59 && time.wSecond <= 59 &&
         time.wMilliseconds <= 999;
}

// Day of the week of a valid Gregorian date, 0 = Sunday.
unsigned DayOfWeek(unsigned year, unsigned month, unsigned day) {
  return WeekdayOfDays(DaysFromCivil(year, month, day));
}

void AppendNumber(std::wstring& out, unsigned value, std::size_t minDigits) {
  const std::wstring digits = std::to_wstring(value);
  if (digits.size() < minDigits) out.append(minDigits - digits.size(), L'0');
  out += digits;
}

// Walks a picture: quoted text and characters that are not element letters go to onLiteral one
// character at a time, each run of one element letter goes to onElement with its length.
template <typename IsElement, typename OnLiteral, typename OnElement>
void WalkPicture(std::wstring_view picture, IsElement isElement, OnLiteral onLiteral,
                 OnElement onElement) {
  bool quoted = false;
  std::size_t i = 0;
  while (i < picture.size()) {
    const wchar_t c = picture[i];
    if (c == L'\'') {
      // A quote opens quoted text. Inside it two quotes stand for one and a single quote
      // closes it, so two quotes outside quoted text are an empty literal and four are one
      // quote.
      if (quoted && i + 1 < picture.size() && picture[i + 1] == L'\'') {
        onLiteral(L'\'');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      continue;
    }
    if (quoted || !isElement(c)) {
      onLiteral(c);
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    onElement(c, run);
    i += run;
  }
}

std::wstring ExpandDatePicture(const LocaleInfo& locale, const SYSTEMTIME& time,
                               std::wstring_view picture) {
  const unsigned weekday = DayOfWeek(time.wYear, time.wMonth, time.wDay);
  std::wstring out;
  WalkPicture(
      picture,
      [](wchar_t c) { return c == L'd' || c == L'M' || c == L'y' || c == L'g'; },
      [&](wchar_t c) { out += c; },
      [&](wchar_t letter, std::size_t run) {
        switch (letter) {
          case L'd':
            if (run <= 2) AppendNumber(out, time.wDay, run);
            else out += run == 3 ? locale.abbrevDayNames[weekday] : locale.dayNames[weekday];
            break;
          case L'M':
            if (run <= 2) AppendNumber(out, time.wMonth, run);
            else out += run == 3 ? locale.abbrevMonthNames[time.wMonth - 1]
                                 : locale.monthNames[time.wMonth - 1];
            break;
          case L'y':
            if (run <= 2) AppendNumber(out, time.wYear % 100, run);
            else AppendNumber(out, time.wYear, 4);
            break;
          default:  // g: the era
            out += locale.eraName;
            break;
        }
      });
  return out;
}

enum class Seconds { Keep, Drop };

std::wstring ExpandTimePicture(const LocaleInfo& locale, const SYSTEMTIME& time,
                               std::wstring_view picture, Seconds seconds) {
  const std::wstring& designator = time.wHour < 12 ? locale.amDesignator : locale.pmDesignator;
  const unsigned hour12 = time.wHour % 12 == 0 ? 12 : time.wHour % 12;
  std::wstring out;
  // Where the output ended after the last time element: dropping the seconds cuts back to it,
  // taking the separator before the seconds along.
  std::size_t lastElementEnd = std::wstring::npos;
  WalkPicture(
      picture,
      [](wchar_t c) { return c == L'h' || c == L'H' || c == L'm' || c == L's' || c == L't'; },
      [&](wchar_t c) { out += c; },
      [&](wchar_t letter, std::size_t run) {
        const std::size_t digits = run == 1 ? 1 : 2;
        switch (letter) {
          case L'h': AppendNumber(out, hour12, digits); break;
          case L'H': AppendNumber(out, time.wHour, digits); break;
          case L'm': AppendNumber(out, time.wMinute, digits); break;
          case L's':
            if (seconds == Seconds::Drop) {
              if (lastElementEnd != std::wstring::npos) out.resize(lastElementEnd);
              return;
            }
            AppendNumber(out, time.wSecond, digits);
            break;
          default:  // t: the AM/PM designator, or its first character
            if (run == 1) out += designator.substr(0, 1);
            else out += designator;
            break;
        }
        lastElementEnd = out.size();
      });
  return out;
}

// Returns 0 and leaves "" in the output, as every failure does.
int Fail(std::span<wchar_t> output) {
  if (!output.empty()) output[0] = L'\0';
  return 0;
}

// Copies the text and its terminator when both fit; an empty output asks for the size.
int WriteOutput(const std::wstring& text, std::span<wchar_t> output) {
  if (text.size() >= static_cast<std::size_t>(INT_MAX)) return Fail(output);
  const auto needed = static_cast<int>(text.size() + 1);
  if (output.empty()) return needed;
  if (text.size() + 1 > output.size()) return Fail(output);
  text.copy(output.data(), text.size());
  output[text.size()] = L'\0';
  return needed;
}

// A private C-library locale, freed on every path.
class LocaleHandle {
 public:
  explicit LocaleHandle(const char* name) : handle_(newlocale(LC_TIME_MASK, name, locale_t{})) {}
  ~LocaleHandle() {
    if (handle_ != locale_t{}) freelocale(handle_);
  }
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;

  bool valid() const { return handle_ != locale_t{}; }
  // The item's text, or an empty text when the library has none.
  std::wstring Text(nl_item item) const {
    const char* text = nl_langinfo_l(item, handle_);
    return text == nullptr ? std::wstring() : DecodeTextLine(text);
  }

 private:
  locale_t handle_;
};

bool IsEnglishLocaleName(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

// Takes the library's text for the item unless it is empty.
void TakeName(const LocaleHandle& source, nl_item item, std::wstring& name) {
  std::wstring text = source.Text(item);
  if (!text.empty()) name = std::move(text);
}

}  // namespace

LocaleInfo EnglishLocaleInfo() {
  LocaleInfo info;
  info.dayNames = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                   L"Thursday", L"Friday", L"Saturday"};
  info.abbrevDayNames = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
  info.monthNames = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                     L"July",    L"August",   L"September", L"October", L"November", L"December"};
  info.abbrevMonthNames = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  info.amDesignator = L"AM";
  info.pmDesignator = L"PM";
  info.eraName = L"A.D.";
  info.longDateFormat = L"dddd, MMMM d, yyyy";
  info.shortDateFormat = L"M/d/yyyy";
  info.timeFormat = L"h:mm:ss tt";
  return info;
}

LocaleInfo LocaleInfoFromLocaleName(const char* name) {
  LocaleInfo info = EnglishLocaleInfo();
  if (name == nullptr || IsEnglishLocaleName(name)) return info;
  const LocaleHandle source(name);
  if (!source.valid()) return info;

  static constexpr nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static constexpr nl_item kAbbrevDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                             ABDAY_5, ABDAY_6, ABDAY_7};
  static constexpr nl_item kMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static constexpr nl_item kAbbrevMonths[12] = {ABMON_1, ABMON_2, ABMON_3,  ABMON_4,
                                                ABMON_5, ABMON_6, ABMON_7,  ABMON_8,
                                                ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  for (std::size_t i = 0; i < 7; ++i) {
    TakeName(source, kDays[i], info.dayNames[i]);
    TakeName(source, kAbbrevDays[i], info.abbrevDayNames[i]);
  }
  for (std::size_t i = 0; i < 12; ++i) {
    TakeName(source, kMonths[i], info.monthNames[i]);
    TakeName(source, kAbbrevMonths[i], info.abbrevMonthNames[i]);
  }
  TakeName(source, AM_STR, info.amDesignator);
  TakeName(source, PM_STR, info.pmDesignator);
  return info;
}

LocaleInfo LocaleInfoFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LocaleInfoFromLocaleName(value);
  }
  return EnglishLocaleInfo();
}

int GetDateFormat(const LocaleInfo& locale, std::uint32_t flags, const SYSTEMTIME& time,
                  const wchar_t* picture, std::span<wchar_t> output) {
  constexpr std::uint32_t kDateFlags = DATE_SHORTDATE | DATE_LONGDATE;
  if ((flags & ~kDateFlags) != 0 || flags == kDateFlags) return Fail(output);
  if (picture != nullptr && flags != 0) return Fail(output);
  if (!IsValidDate(time)) return Fail(output);
  const std::wstring_view format = picture != nullptr ? std::wstring_view(picture)
                                   : flags == DATE_LONGDATE ? locale.longDateFormat
                                                            : locale.shortDateFormat;
  return WriteOutput(ExpandDatePicture(locale, time, format), output);
}

int GetTimeFormat(const LocaleInfo& locale, std::uint32_t flags, const SYSTEMTIME& time,
                  const wchar_t* picture, std::span<wchar_t> output) {
  if ((flags & ~TIME_NOSECONDS) != 0) return Fail(output);
  if (!IsValidTime(time)) return Fail(output);
  const std::wstring_view format =
      picture != nullptr ? std::wstring_view(picture) : std::wstring_view(locale.timeFormat);
  const Seconds seconds = (flags & TIME_NOSECONDS) != 0 ? Seconds::Drop : Seconds::Keep;
  return WriteOutput(ExpandTimePicture(locale, time, format, seconds), output);
}

}  // namespace bl
