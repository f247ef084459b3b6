// Appointment list speed: one query of a store of 500 items (50 of them recurring) over a
// 30-day window, as the query thread runs it (goal: median at most 10 ms), and DrawItemList of
// a list of 20 items (goal: at most 0.5 ms). Zone conversion: a session's first query of two
// tzdata zones, as a render makes it (the zones are read once per session), and reading one
// zone's rules. libical (with ICU) loaded, used once and unloaded again.
//
// A query lets go of the parsed calendars and of libical when it is done, so that an idle panel
// does not keep them resident, but only for calendars of up to 32 KB in all; this store is
// larger, so it stays parsed and each query (each iteration here) answers from it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pim/item_templates.h"
#include "pim/outlook_session.h"
#include "platform/fonts.h"
#include "platform/linux/libical_functions.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "platform/timezones.h"

#include "../tests/common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;

// Splits at "," and "|" (the templates here hold no quotes or variables).
wchar_t* CutAtComma(wchar_t* text, wchar_t* end) {
  static wchar_t empty[1] = {L'\0'};
  for (wchar_t* at = text; at < end && *at != L'\0'; ++at) {
    if (*at == L',' || *at == L'|') {
      *at = L'\0';
      return at + 1;
    }
  }
  return empty;
}

int Format(const LocaleInfo& locale, const SYSTEMTIME& time, const wchar_t* date,
           const wchar_t* timeOfDay, std::span<wchar_t> output) {
  std::array<wchar_t, 100> part{};
  std::wstring text;
  if (date != nullptr && GetDateFormat(locale, 0, time, date, part) > 0) text += part.data();
  if (timeOfDay != nullptr && GetTimeFormat(locale, 0, time, timeOfDay, part) > 0) text += part.data();
  CopyText(output, text);
  return 1;
}

// A store of 450 single appointments over a year and 50 recurring ones, in 10 files, plus
// 100 tasks.
fs::path MakeStore(const bl::testing::TempDevice& device) {
  ::setenv("TZ", "Europe/Berlin", 1);
  if (!device.Made()) std::abort();
  const fs::path& root = device.Root();
  fs::create_directories(root / "Outlook");
  for (int file = 0; file < 10; ++file) {
    std::ofstream out(root / "Outlook" / ("cal" + std::to_string(file) + ".ics"), std::ios::binary);
    out << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:bench\r\n";
    for (int n = 0; n < 50; ++n) {
      const int index = file * 50 + n;
      char line[512];
      const int day = 1 + index % 28;
      const int month = 1 + (index / 28) % 12;
      if (index % 10 == 0) {
        std::snprintf(line, sizeof line,
                      "BEGIN:VEVENT\r\nUID:r%d\r\nDTSTAMP:20040101T000000Z\r\nDTSTART;TZID=Europe/Berlin:"
                      "200401%02dT%02d0000\r\nDURATION:PT1H\r\nRRULE:FREQ=%s\r\nSUMMARY:Recurring %d\r\n"
                      "END:VEVENT\r\n",
                      index, day, 8 + index % 10, index % 20 == 0 ? "WEEKLY;BYDAY=MO,WE" : "DAILY;INTERVAL=3",
                      index);
      } else {
        std::snprintf(line, sizeof line,
                      "BEGIN:VEVENT\r\nUID:s%d\r\nDTSTAMP:20040101T000000Z\r\nDTSTART;TZID=Europe/Berlin:"
                      "2004%02d%02dT%02d3000\r\nDTEND;TZID=Europe/Berlin:2004%02d%02dT%02d3000\r\n"
                      "SUMMARY:Single %d\r\nCATEGORIES:Business\r\nEND:VEVENT\r\n",
                      index, month, day, 8 + index % 10, month, day, 9 + index % 10, index);
      }
      out << line;
    }
    for (int n = 0; n < 10; ++n) {
      out << "BEGIN:VTODO\r\nUID:t" << file << "-" << n << "\r\nDTSTAMP:20040101T000000Z\r\n"
          << "DUE;VALUE=DATE:200406" << (10 + n * 2) << "\r\nSUMMARY:Task\r\nEND:VTODO\r\n";
    }
    out << "END:VCALENDAR\r\n";
  }
  return root;
}

PimEnvironment Environment(const Clock& clock, const LocaleInfo& locale) {
  PimEnvironment env;
  env.clock = &clock;
  env.locale = &locale;
  env.nextToken = &CutAtComma;
  env.formatDateTime = &Format;
  return env;
}

void OneQueryOf500Items(benchmark::State& state) {
  const bl::testing::TempDevice device{"bench-pim"};
  const fs::path root = MakeStore(device);
  DeviceFiles files;
  files.root = root;
  OutlookState outlook;
  if (!outlook.session.Open(files, kDefaultPimFolder)) {
    state.SkipWithError("no store");
    return;
  }
  Clock clock;
  clock.Fix(*ParseLocalTimestamp("2004-06-21T14:00:00"));
  const LocaleInfo locale = EnglishLocaleInfo();
  QueryRequest request;
  request.maxHeight = 100000;  // every item fits: the whole window is merged
  request.options = DefaultCalendarOptions();
  request.locale = locale;
  request.env = Environment(clock, request.locale);
  std::size_t listed = 0;
  for (auto _ : state) {
    OutlookQueryThread(outlook, request);
    listed = outlook.lists[0].items.size();
  }
  state.SetLabel("500 items, 50 recurring, 30 days; " + std::to_string(listed) + " listed");
  outlook.session.Logoff();
}
BENCHMARK(OneQueryOf500Items)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void DrawItemListOf20Items(benchmark::State& state) {
  std::string error;
  auto fonts = FontLibrary::Create(&error);
  if (!fonts) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto dc = CreateMemoryDC(fonts.get());
  SelectObject(*dc, CreateCompatibleBitmap(*dc, 240, 400));
  SetBkMode(*dc, TRANSPARENT);
  Clock clock;
  clock.Fix(*ParseLocalTimestamp("2004-06-21T14:00:00"));
  const LocaleInfo locale = EnglishLocaleInfo();
  PimEnvironment env = Environment(clock, locale);
  CalendarOptions options = DefaultCalendarOptions();
  CopyText(options.dateformat, L"2,14,14,%bold%%date,dddd d MMMM%%regularfont%");
  CopyText(options.apptformat, L"0,13,13,%starttime,HH:mm%-%endtime,HH:mm% %subject%");
  CopyText(options.taskformat, L"0,13,13,%tab,14%%subject% %enddate,d MMM%");
  std::vector<OutlookItem> items;
  for (int n = 0; n < 20; ++n) {
    OutlookItem item;
    item.kind = n % 4 == 3 ? 1 : 0;
    item.subject = L"Appointment number " + std::to_wstring(n);
    item.start = MakeSystemTime(2004, 6, 21 + n / 5, 9 + n % 5, 0);
    item.end = MakeSystemTime(2004, 6, 21 + n / 5, 10 + n % 5, 30);
    items.push_back(item);
  }
  OutlookState outlook;
  for (auto _ : state) {
    OutlookListResult result;
    DrawItemList(*dc, env, outlook, 0, 0, 240, 1000, options, items, 0, result);
    benchmark::DoNotOptimize(result.usedHeight);
  }
  state.SetLabel("20 items over 4 days");
}
BENCHMARK(DrawItemListOf20Items)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A store of the demo's kind: a weekly meeting since 2004 in Berlin and a call in New York.
fs::path MakeTwoZoneStore(const bl::testing::TempDevice& device) {
  const fs::path root = device.Root();
  fs::create_directories(root / "Outlook");
  std::ofstream(root / "Outlook" / "appointments.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:bench\r\n"
      << "BEGIN:VEVENT\r\nUID:team\r\nDTSTAMP:20040101T080000Z\r\n"
      << "DTSTART;TZID=Europe/Berlin:20040503T161500\r\nDTEND;TZID=Europe/Berlin:20040503T170000\r\n"
      << "RRULE:FREQ=WEEKLY;BYDAY=MO\r\nSUMMARY:Team meeting\r\nEND:VEVENT\r\n"
      << "BEGIN:VEVENT\r\nUID:call\r\nDTSTAMP:20040101T080000Z\r\n"
      << "DTSTART;TZID=America/New_York:20040623T090000\r\n"
      << "DTEND;TZID=America/New_York:20040623T093000\r\nSUMMARY:Call\r\nEND:VEVENT\r\n"
      << "END:VCALENDAR\r\n";
  return root;
}

void FirstQueryOfTwoZonesInANewSession(benchmark::State& state) {
  const bl::testing::TempDevice device{"bench-pim-zones"};
  DeviceFiles files;
  files.root = MakeTwoZoneStore(device);
  Clock clock;
  clock.Fix(*ParseLocalTimestamp("2026-12-25T10:00:00"));
  const LocaleInfo locale = EnglishLocaleInfo();
  QueryRequest request;
  request.maxHeight = 100000;
  request.options = DefaultCalendarOptions();
  request.locale = locale;
  request.env = Environment(clock, request.locale);
  std::size_t listed = 0;
  for (auto _ : state) {
    OutlookState outlook;
    if (!outlook.session.Open(files, kDefaultPimFolder)) {
      state.SkipWithError("no store");
      return;
    }
    OutlookQueryThread(outlook, request);
    listed = outlook.lists[0].items.size();
  }
  state.SetLabel("Berlin weekly since 2004 and New York; " + std::to_string(listed) + " listed");
}
BENCHMARK(FirstQueryOfTwoZonesInANewSession)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void ReadOneZonesRules(benchmark::State& state) {
  for (auto _ : state) {
    Expected<ZoneRules> rules = LoadZoneRules("Europe/Berlin", "/usr/share/zoneinfo");
    if (!rules) {
      state.SkipWithError("no Europe/Berlin");
      return;
    }
    benchmark::DoNotOptimize(rules->AtUniversal(1798000000).offset);
  }
}
BENCHMARK(ReadOneZonesRules)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void LoadUseAndUnloadLibical(benchmark::State& state) {
  for (auto _ : state) {
    LibicalHold hold = LibicalHold::Acquire();
    if (!hold) {
      state.SkipWithError("no libical");
      return;
    }
    benchmark::DoNotOptimize(hold.Functions().icaltimezone_get_builtin_timezone("Europe/Berlin"));
    FreeLibicalScratch(hold);
  }
}
BENCHMARK(LoadUseAndUnloadLibical)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace bl
