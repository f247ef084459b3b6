// FormatDateTime: a date and a time in the user's locale, from "l", "s" or a picture.
#pragma once

#include <cstddef>
#include <span>

#include "platform/clock.h"
#include "platform/locale.h"

namespace bl {

// Characters of each part, terminator included.
inline constexpr std::size_t kDateTimePartChars = 100;
// The smallest output FormatDateTime takes (both parts).
inline constexpr std::size_t kDateTimeChars = 200;

// Writes the date part and, directly behind it, the time part of `time` into output. Date
// format "l" is the locale's long date, "s" its short date, anything else a date picture; time
// format "l" is the locale's time without seconds, anything else a time picture. A null format
// leaves its part out; a part that cannot be formatted (a date in year 0, a part longer than
// 99 characters) is left empty. The output is cut to its size. Returns 1.
int FormatDateTime(const LocaleInfo& locale, const SYSTEMTIME& time, const wchar_t* dateFormat,
                   const wchar_t* timeFormat, std::span<wchar_t> output);

}  // namespace bl
