// DrawItemList: a cached list drawn as day headers, the blank block, appointment lines and
// task lines, each from its line format, with a button per item.
#include <array>
#include <cmath>
#include <cwchar>
#include <limits>

#include "graphics/compositing.h"
#include "pim/item_templates.h"
#include "pim/outlook_session.h"
#include "platform/text.h"
#include "platform/time.h"

namespace bl {
namespace {

// Turns a list of appointments and tasks into drawn lines and one tappable rectangle per drawn
// item. DrawItemList parses the line formats, settles the query day and walks the items, while the
// helpers draw single lines and share one ListDrawing, whose position runs down the page. Each
// line's template is expanded into a text run, with commands such as "date", "duration" and
// "checkbox" answered by the line's own callback before the general formatter sees them. Items
// must arrive grouped by day, because a header is drawn whenever the day differs from the last one
// headed.
constexpr int kHeaderTextHeight = 50;
constexpr int kAppointmentButton = 20;
constexpr int kTaskButton = 21;

// The seven formats of the block, parsed once per list.
struct ListFormats {
  LineFormat appointment;
  LineFormat allDay;
  LineFormat date;
  LineFormat blank;
  LineFormat task;
  LineFormat overdue;
  LineFormat complete;
};

// What one DrawItemList call works with.
struct ListDrawing {
  DeviceContext& dc;
  const PimEnvironment& env;
  OutlookState& outlook;
  const CalendarOptions& options;
  const ListFormats& formats;
  int leftX;
  int width;
  // A whole day number, so that headers can compare it, and it plus 1, for equality.
  double today;
  // The one position of the whole list: DrawItemList holds a reference to it, and the line
  // functions move y and put x back to leftX.
  ListPosition position;
  OutlookListResult& result;
};

// Start and end are both midnight of the day, so date commands in a header or blank line show that
// day; the other values keep their defaults.
TemplateValues NoItemValues(double day) {
  TemplateValues values;
  values.start = SystemTimeOfOleDate(day);
  values.end = values.start;
  return values;
}

// Expands a template: literal pieces and commands into the run, the line's own command (if
// any) through `own`. The run is left for the caller to draw.
template <typename OwnCommand>
void ExpandTemplate(TemplateLine& line, std::wstring_view text, OwnCommand own) {
  line.run.Clear();
  std::wstring_view cursor = text;
  std::wstring piece;
  bool literal = false;
  while (NextTemplatePiece(cursor, piece, literal) == 1) {
    if (literal) {
      line.run.Append(piece);
      continue;
    }
    const CommandPiece command = SplitCommandPiece(line.env, piece);
    // The callback returns true when it has dealt with the command, even if it added no text; only
    // false passes the command on to the general formatter.
    if (!own(command)) FormatItemToken(line, command.name, command.parameters, command.end);
  }
}

// A header line for a day, the "date" command answered here.
void DrawHeader(ListDrawing& list, double day) {
  const TemplateValues values = NoItemValues(day);
  TextRun run;
  TemplateLine line{list.dc, list.env, list.outlook, list.position, list.leftX, list.width, values, run};
  ExpandTemplate(line, list.formats.date.templateText, [&](const CommandPiece& command) {
    if (command.name != L"date") return false;
    wchar_t* const token = command.parameters;
    // Called for its effect on the token, which is read up to its terminator afterwards; the
    // returned rest is not needed as just one parameter is used.
    list.env.nextToken(token, command.end);
    std::wstring picture(token);
    // The today and tomorrow texts replace the date picture, not the finished text, so they still
    // go through the date formatter and are read as pictures. An empty text leaves the picture of
    // the format.
    if (day == list.today && TextLength(list.options.todayText) > 0) {
      picture = TextOf(list.options.todayText);
    } else if (day == list.today + 1 && TextLength(list.options.tomorrowText) > 0) {
      picture = TextOf(list.options.tomorrowText);
    }
    run.Append(FormatPimDate(list.env, values.start, picture.c_str(), nullptr));
    return true;
  });
  DrawTextRun(line, kHeaderTextHeight);
  list.position.x = list.leftX;
}

// The blank text under the query day's header.
void DrawBlank(ListDrawing& list, double day) {
  const TemplateValues values = NoItemValues(day);
  TextRun run;
  TemplateLine line{list.dc, list.env, list.outlook, list.position, list.leftX, list.width, values, run};
  ExpandTemplate(line, list.formats.blank.templateText, [](const CommandPiece&) { return false; });
  DrawTextRun(line, kHeaderTextHeight);
  list.position.x = list.leftX;
}

ItemButton LineButton(const ListDrawing& list, int type, std::wstring parameter) {
  ItemButton button;
  // Starts with no height at the current y. The caller sets the bottom once the line is drawn, so
  // the rectangle also takes in the space before and after the text.
  button.rect = RECT{list.leftX, list.position.y, WrapAdd(list.leftX, list.width), list.position.y};
  button.type = type;
  button.parameter = std::move(parameter);
  return button;
}

TemplateValues ItemValues(const OutlookItem& item) {
  TemplateValues values;
  values.start = item.start;
  values.end = item.end;
  values.subject = item.subject;
  values.location = item.location.value_or(L"");
  values.categories = item.categories;
  values.reminder = item.reminder;
  values.recurring = item.recurring;
  values.sensitivity = item.sensitivity;
  // Appointments get -1 in place of an importance; only kind 1, a task, passes its own.
  values.importance = item.kind == 1 ? item.importance : -1;
  return values;
}

// An appointment line and its button.
void DrawAppointment(ListDrawing& list, const OutlookItem& item) {
  std::array<wchar_t, 64> parameter{};
  // FindAppointmentToOpen splits this at "|" and uses the start to pick the occurrence of a
  // recurring appointment. Six decimals of a day are steps of about 0.09 seconds.
  std::swprintf(parameter.data(), parameter.size(), L"%lu|%f",
                static_cast<unsigned long>(item.objectId), OleDateOf(item.start));
  ItemButton button = LineButton(list, kAppointmentButton, parameter.data());

  // For an appointment a nonzero flag selects the all-day format; in DrawTask the same field means
  // completed.
  const LineFormat& format = item.flag != 0 ? list.formats.allDay : list.formats.appointment;
  list.position.y = WrapAdd(list.position.y, format.spaceBefore);
  const TemplateValues values = ItemValues(item);
  TextRun run;
  TemplateLine line{list.dc, list.env, list.outlook, list.position, list.leftX, list.width, values, run};
  ExpandTemplate(line, format.templateText, [&](const CommandPiece& command) {
    if (command.name != L"duration") return false;
    wchar_t* const token = command.parameters;
    list.env.nextToken(token, command.end);
    // Dates are fractions of a day, so the difference is rounded to the nearest minute: 50 minutes
    // may come out as 49.9999, and adding 0.5 before the cut gives 50.
    const double minutes = std::trunc((OleDateOf(item.end) - OleDateOf(item.start)) * 1440 + 0.5);
    // A full day or more does not fit an hour of 0..23, so nothing is appended; returning true
    // still keeps the command from the general formatter.
    if (minutes < 0 || minutes >= 1440 || list.env.clock == nullptr) return true;
    // The clock only supplies a valid date around the duration: 90 minutes become hour 1, minute
    // 30, then are written with the time picture in the token.
    SYSTEMTIME time = list.env.clock->NowUtcSystemTime();
    time.wHour = static_cast<std::uint16_t>(static_cast<int>(minutes) / 60);
    time.wMinute = static_cast<std::uint16_t>(static_cast<int>(minutes) % 60);
    run.Append(FormatPimDate(list.env, time, nullptr, token));
    return true;
  });
  // All-day lines use the appointment format's line height too, the same height DrawItemList tests
  // for room.
  DrawTextRun(line, list.formats.appointment.lineHeight);
  list.position.x = list.leftX;
  list.position.y = WrapAdd(list.position.y, format.spaceAfter);
  button.rect.bottom = list.position.y;
  list.result.buttons.push_back(std::move(button));
}

// A task line and its button, with the check box.
void DrawTask(ListDrawing& list, const OutlookItem& item, double displayDay, int slot, int index) {
  std::array<wchar_t, 128> parameter{};
  // The id alone serves a format without a check box: TapTask reads the absent edges as 0, no
  // point lies inside that empty box, and a tap opens the task.
  std::swprintf(parameter.data(), parameter.size(), L"%lu", static_cast<unsigned long>(item.objectId));
  ItemButton button = LineButton(list, kTaskButton, parameter.data());

  // Completion is tested first, so a finished task is never shown as overdue. With a display day
  // of 45002, an open task due on 45000 is overdue, while one due on 45005 is listed under 45005
  // and is not.
  const LineFormat& format = item.flag == 1                   ? list.formats.complete
                             : OleDateOf(item.end) < displayDay ? list.formats.overdue
                                                            : list.formats.task;
  list.position.y = WrapAdd(list.position.y, format.spaceBefore);
  const TemplateValues values = ItemValues(item);
  TextRun run;
  TemplateLine line{list.dc, list.env, list.outlook, list.position, list.leftX, list.width, values, run};
  ExpandTemplate(line, format.templateText, [&](const CommandPiece& command) {
    if (command.name != L"checkbox") return false;
    wchar_t* rest = command.parameters;
    // Hands out one parameter and moves on to the rest, so the calls below must stay in the order
    // the format lists them, each in its own statement.
    const auto next = [&]() {
      wchar_t* const token = rest;
      rest = list.env.nextToken(token, command.end);
      return std::wstring(token);
    };
    const int dx = ReadDecimalInt(next());
    const int dy = ReadDecimalInt(next());
    const int width = ReadDecimalInt(next());
    const int height = ReadDecimalInt(next());
    const std::wstring unchecked = next();
    const std::wstring checked = next();
    const std::wstring flags = next();
    const int left = WrapAdd(list.position.x, dx);
    const int top = WrapAdd(list.position.y, dy);
    // Without a style no picture is drawn, yet the box below is still recorded and stays tappable.
    if (list.env.style != nullptr) {
      ApplyImageFlags(*list.env.style, flags);
      DrawImage(list.dc, list.env.images, PimImagePath(list.env, item.flag == 1 ? checked : unchecked),
                left, top, *list.env.style);
    }
    // TapTask reads these fields back, right and bottom being exclusive. A box 16 by 16 at 10,20
    // for task 7 gives "7,10,20,26,36," and the entry reference, so x 10 to 25 hits it. The index
    // must be the item's place in the cached list, where TapTask changes the completion mark.
    std::swprintf(parameter.data(), parameter.size(), L"%lu,%i,%i,%i,%i,%lu",
                  static_cast<unsigned long>(item.objectId), left, top, WrapAdd(left, width),
                  WrapAdd(top, height),
                  static_cast<unsigned long>(TaskEntryReference(slot, index)));
    button.parameter = parameter.data();
    return true;
  });
  DrawTextRun(line, list.formats.task.lineHeight);
  list.position.x = list.leftX;
  list.position.y = WrapAdd(list.position.y, format.spaceAfter);
  button.rect.bottom = list.position.y;
  list.result.buttons.push_back(std::move(button));
}

// The day an item is listed under: an appointment's start, a task's due date.
double ItemDay(const OutlookItem& item) {
  // A task without a due date counts as day 0, which DrawItemList then lifts to the query day.
  const double date = OleDateOf(item.end);
  return std::floor(item.kind == 0 ? OleDateOf(item.start) : (date == kNoPimDate ? 0 : date));
}

}  // namespace

void DrawItemList(DeviceContext& dc, const PimEnvironment& env, OutlookState& outlook, int leftX,
                  int topY, int width, int height, const CalendarOptions& options,
                  const std::vector<OutlookItem>& items, int slot, OutlookListResult& result) {
  // The formats, the query day, today and the bottom.
  ListFormats formats;
  formats.appointment = ParseLineFormat(env, TextOf(options.apptformat));
  formats.allDay = ParseLineFormat(env, TextOf(options.apptallday));
  formats.date = ParseLineFormat(env, TextOf(options.dateformat));
  formats.blank = ParseLineFormat(env, TextOf(options.blanktext));
  formats.task = ParseLineFormat(env, TextOf(options.taskformat));
  formats.overdue = ParseLineFormat(env, TextOf(options.taskoverdue));
  formats.complete = ParseLineFormat(env, TextOf(options.taskcomplete));
  // Today comes from the clock, while a selected date with a nonzero year moves only the query
  // day; the today and tomorrow texts keep following the clock.
  const SYSTEMTIME now = env.clock != nullptr ? env.clock->NowLocal() : SYSTEMTIME{};
  const double queryDay = std::floor(env.selectedDate.wYear != 0 ? OleDateOf(env.selectedDate) : OleDateOf(now));
  const long long bottom = static_cast<long long>(topY) + height;
  // Starts above the top by the space the first header adds again: with topY 100 and a space of
  // 12, y goes from 88 to 100.
  ListDrawing list{dc,      env,   outlook, options, formats, leftX, width, std::floor(OleDateOf(now)),
                   ListPosition{leftX, WrapSub(topY, formats.date.spaceBefore)}, result};
  ListPosition& position = list.position;
  result.lastDay = static_cast<int>(queryDay);

  // The blank block, when the query day has no entry of its own.
  double lastHeaded = -std::numeric_limits<double>::infinity();
  // A task without a start date counts as day 0, so as first item it prevents the blank block.
  bool blankDay = items.empty();
  if (!items.empty()) {
    const OutlookItem& first = items.front();
    double start = OleDateOf(first.start);
    if (first.kind == 1 && start == kNoPimDate) start = 0;
    blankDay = std::floor(start) > queryDay;
  }
  // A negative space before in the blank format switches the whole block off, header included.
  if (blankDay && formats.blank.spaceBefore >= 0) {
    position.y = WrapAdd(position.y, formats.date.spaceBefore);
    DrawHeader(list, queryDay);
    position.y = WrapAdd(WrapAdd(position.y, formats.blank.spaceBefore), formats.date.spaceAfter);
    DrawBlank(list, queryDay);
    position.y = WrapAdd(position.y, formats.blank.spaceAfter);
    // Keeps an item that falls on the query day from drawing the same header twice.
    lastHeaded = queryDay;
  }

  // The items, each under its day's header.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OutlookItem& item = items[i];
    // Items from before the query day, such as running appointments or overdue tasks, are gathered
    // under the query day.
    const double displayDay = std::max(ItemDay(item), queryDay);
    // Set before the room test, so when the list stops there, this is the day of the item that
    // found no room.
    result.lastDay = static_cast<int>(displayDay);
    const int kindHeight = item.kind == 0 ? formats.appointment.lineHeight : formats.task.lineHeight;
    if (displayDay != lastHeaded) {
      // A header is started only if an item line fits below it, which avoids a header standing
      // alone at the bottom. With 20 for each height and a bottom of 200, y 160 still passes and
      // 161 stops. The sum is 64-bit so that it cannot overflow.
      if (bottom < static_cast<long long>(position.y) + kindHeight + formats.date.lineHeight) break;
      position.y = WrapAdd(position.y, formats.date.spaceBefore);
      DrawHeader(list, displayDay);
      position.y = WrapAdd(position.y, formats.date.spaceAfter);
      lastHeaded = displayDay;
    }
    if (item.kind == 0) {
      DrawAppointment(list, item);
    } else {
      DrawTask(list, item, displayDay, slot, static_cast<int>(i));
    }
    // Tests room for another line of the same kind, whatever kind comes next.
    if (bottom < static_cast<long long>(position.y) + kindHeight) break;
  }

  // What was used.
  result.usedHeight = WrapSub(position.y, topY);
}

}  // namespace bl
