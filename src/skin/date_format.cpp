#include "skin/date_format.h"

#include <array>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace bl {

int FormatDateTime(const LocaleInfo& locale, const SYSTEMTIME& time, const wchar_t* dateFormat,
                   const wchar_t* timeFormat, std::span<wchar_t> output) {
  // Start empty.
  if (!output.empty()) output[0] = L'\0';
  std::wstring text;

  // The date part: long or short date by flag, or the format as picture.
  if (dateFormat != nullptr) {
    std::array<wchar_t, kDateTimePartChars> part{};
    const std::wstring_view format(dateFormat);
    if (format == L"l") {
      GetDateFormat(locale, DATE_LONGDATE, time, nullptr, part);
    } else if (format == L"s") {
      GetDateFormat(locale, DATE_SHORTDATE, time, nullptr, part);
    } else {
      GetDateFormat(locale, 0, time, dateFormat, part);
    }
    text += TextOf(part);
  }

  // The time part, appended: the time without seconds for "l", else the format as picture.
  if (timeFormat != nullptr) {
    std::array<wchar_t, kDateTimePartChars> part{};
    if (std::wstring_view(timeFormat) == L"l") {
      GetTimeFormat(locale, TIME_NOSECONDS, time, nullptr, part);
    } else {
      GetTimeFormat(locale, 0, time, timeFormat, part);
    }
    text += TextOf(part);
  }

  CopyText(output, text);
  return 1;
}

}  // namespace bl
