// What the appointment and task list needs of the layers around it: the configuration, the
// clock and locale, the skin's token splitter and date formatter, the image folders and the
// drawing style. The skin engine fills one per "outlook" line; tests fill their own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "config/config.h"
#include "graphics/drawing_style.h"
#include "graphics/image_loading.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/rect.h"

namespace bl {

class OutlookDonePort;

// The system's token splitter (NextToken of the skin engine): cuts the next token off text in
// place inside [text, bufferEnd) and returns the rest.
using TokenCutter = std::function<wchar_t*(wchar_t* text, wchar_t* bufferEnd)>;

// FormatDateTime of the skin engine: the date part ("l", "s" or a picture; null = none) and
// the time part ("l" or a picture; null = none) of a record into output. Returns 1.
using DateTimeFormatter = int (*)(const LocaleInfo& locale, const SYSTEMTIME& time,
                                  const wchar_t* dateFormat, const wchar_t* timeFormat,
                                  std::span<wchar_t> output);

struct PimEnvironment {
  ConfigStore* config = nullptr;         // filters, category icons, colours; not owned
  const Clock* clock = nullptr;          // not owned
  const LocaleInfo* locale = nullptr;    // not owned; the query copies it
  TokenCutter nextToken;
  DateTimeFormatter formatDateTime = nullptr;
  ImageEnvironment images;
  DrawingStyle* style = nullptr;         // the render's drawing style; not owned
  std::wstring basePath;                 // the configuration's base path
  std::wstring imageDir;                 // the skin's image folder
  std::uint8_t fontQuality = 0;          // for "changefont"
  SYSTEMTIME selectedDate{};             // year 0: none
  int renderPriority = 4;                // the query thread's priority
  OutlookDonePort* window = nullptr;     // told when a query ends; null: nobody; not owned
};

// A button an item line defines, for the caller to push at the head of its region's list.
struct ItemButton {
  RECT rect;
  int type = 0;  // 20 appointment, 21 task
  std::wstring parameter;
};

}  // namespace bl
