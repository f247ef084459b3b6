// Calendar commands:
//   outlook, x, y, width, height, mode, slot, max height, height var, day var, regions...
//                                     the appointment and task list of a cache slot
//   calendarheader, x, y, cell width  the seven short day names, one centred per cell
//   calendar, record, month offset, x, y, cell width, cell height, cell image, flags
//                                     a month grid of month record 0..3
#include "skin/calendar_commands.h"

#include <array>
#include <cwchar>
#include <string>

#include "graphics/month_calendar.h"
#include "graphics/text.h"
#include "pim/outlook_session.h"
#include "platform/text.h"
#include "skin/buttons.h"
#include "skin/date_format.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

// The button type of a task line (its tap toggles the check box or opens the task).
constexpr int kTaskLineButton = 21;

// The variable a name like "var7" names; -1 for an empty name or a number outside 0..29.
int NamedVariable(std::wstring_view name) {
  if (name.empty()) return -1;
  const int n = SkinVariableNumber(name);
  return IsVariableNumber(n) ? n : -1;
}

// outlook, x, y, width, height, list mode, slot, maximum height, height variable, day
// variable, region numbers: draws the list of slot 0..3 (or starts its query and shows
// "Updating......."); the variables receive the used height and the last day shown; the
// regions named are redrawn when new data arrives (a button at (-20, -20)). A maximum height
// that is empty or below 1 is the height. A slot outside 0..3 draws nothing.
void Outlook(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  wchar_t* rest = args;
  const int x = NextInt(context, rest, lineEnd) + context.offset.x;
  const int y = NextInt(context, rest, lineEnd) + context.offset.y;
  const int width = NextInt(context, rest, lineEnd);
  const int height = NextInt(context, rest, lineEnd);
  CalendarOptionsOf(context).listMode = NextInt(context, rest, lineEnd);
  const int slot = NextInt(context, rest, lineEnd);
  int maxHeight = NextInt(context, rest, lineEnd);
  if (maxHeight < 1) maxHeight = height;
  const int heightVariable = NamedVariable(NextText(context, rest, lineEnd));
  const int dayVariable = NamedVariable(NextText(context, rest, lineEnd));

  EngineState& state = context.state;
  PimEnvironment env = PimEnvironmentOf(context);
  OutlookListResult result;
  DrawOutlookList(context.target, env, state.outlook, x, y, width, height, CalendarOptionsOf(context),
                  slot, maxHeight, state.host.outlookDataReady == 1, result);
  if (heightVariable >= 0) SetVariable(context, heightVariable, result.usedHeight);
  if (dayVariable >= 0) SetVariable(context, dayVariable, result.lastDay);

  // The item buttons go to the current region, each at the head of its list.
  const int region = context.CurrentRegion();
  if (IsRegionNumber(region)) {
    auto& buttons = context.Region(region).buttons;
    for (const ItemButton& item : result.buttons) {
      ButtonRecord button;
      button.rect = item.rect;
      button.targetRegion = -1;
      button.type = item.type;
      button.frameOnPress = 1;
      // A task's check box changes what its line shows, so its tap draws the list again: its
      // region, or the whole panel for a list outside every region.
      if (button.type == kTaskLineButton) {
        if (region == kOutsideRegion) {
          button.fullRedraw = 1;
        } else {
          button.regionMarks.Set(static_cast<std::size_t>(region));
        }
      }
      buttons.Add(button, item.parameter);
    }
  }

  // The regions to redraw when new data arrives, as a button at (-20, -20).
  std::array<wchar_t, kSkinLineChars> text{};
  std::swprintf(text.data(), text.size(), L"%i,%i,%i,%i,-1,-1,,", -20, -20, 1, 1);
  const std::size_t used = TextLength(text);
  if (rest != nullptr && rest >= args && rest < lineEnd) {
    CopyText(std::span<wchar_t>(text).subspan(used), std::wstring_view(rest));
  }
  DefineButton(state, text.data(), text.data() + text.size(), POINT{0, 0}, context.loadedData,
               context.currentFeed, region);
}

// calendarheader, x, y, cell width: the day names of the "days" option, each centred in its
// cell from x; Sunday first, Monday first with the Monday-start option.
void CalendarHeader(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  wchar_t* rest = args;
  const int x = NextInt(context, rest, lineEnd) + context.offset.x;
  const int y = NextInt(context, rest, lineEnd) + context.offset.y;
  const int cellWidth = NextInt(context, rest, lineEnd);
  const OptionsState& options = context.state.skin.options;
  const int first = options.calendarMondayStart != 0 ? 1 : 0;
  for (int cell = 0; cell < 7; ++cell) {
    const std::size_t day = static_cast<std::size_t>((first + cell) % 7);
    const long long centre = static_cast<long long>(x) + static_cast<long long>(cell) * cellWidth +
                             cellWidth / 2;
    DrawAlignedText(context.target, static_cast<int>(centre), y, TextOf(options.dayNames[day]), L"c",
                    context.state.skin.style);
  }
}

// calendar, record, month offset, x, y, cell width, cell height, cell image, flags: the month
// grid of month record 0..3 with the cell image of the image folder. A record with year 0 is
// set to the current month moved by the offset (any number of months, across years); a record
// a tap has set is drawn as it is. A record outside 0..3 draws nothing.
void Calendar(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  wchar_t* rest = args;
  const int record = NextInt(context, rest, lineEnd);
  const int offset = NextInt(context, rest, lineEnd);
  const int x = NextInt(context, rest, lineEnd) + context.offset.x;
  const int y = NextInt(context, rest, lineEnd) + context.offset.y;
  const int cellWidth = NextInt(context, rest, lineEnd);
  const int cellHeight = NextInt(context, rest, lineEnd);
  const std::wstring cellImage(NextText(context, rest, lineEnd));
  const std::wstring flags(NextText(context, rest, lineEnd));
  EngineState& state = context.state;
  if (record < 0 || record >= kMonthRecordCount) return;

  ApplyImageFlags(state.skin.style, flags);
  SYSTEMTIME& month = state.skin.dates.months[static_cast<std::size_t>(record)];
  if (month.wYear == 0) {
    const SYSTEMTIME today = state.clock.NowLocal();
    const long long months = static_cast<long long>(today.wYear) * 12 + (today.wMonth - 1) + offset;
    if (months < 12 || months >= 10000LL * 12) return;
    month = today;
    month.wYear = static_cast<std::uint16_t>(months / 12);
    month.wMonth = static_cast<std::uint16_t>(months % 12 + 1);
    month.wDay = 1;
  }
  const std::wstring image = cellImage.empty() ? std::wstring() : SkinImagePath(context, cellImage);
  DrawMonthCalendar(context.target, SkinImages(context), state.clock, state.skin.dates.months,
                    state.skin.options.calendarMondayStart != 0 ? WeekStart::Monday : WeekStart::Sunday,
                    record, x, y, cellWidth, cellHeight, image, state.skin.style);
}

constexpr std::array<SkinCommand, 3> kCommands = {{
    {L"outlook", &Outlook},
    {L"calendarheader", &CalendarHeader},
    {L"calendar", &Calendar},
}};

}  // namespace

PimEnvironment PimEnvironmentOf(RenderContext& context) {
  EngineState& state = context.state;
  PimEnvironment env;
  env.config = &state.config;
  env.clock = &state.clock;
  env.locale = &state.locale;
  SkinVariables& variables = state.skin.variables;
  env.nextToken = [&variables](wchar_t* text, wchar_t* bufferEnd) {
    return NextToken(variables, text, bufferEnd);
  };
  env.formatDateTime = &FormatDateTime;
  env.images = SkinImages(context);
  env.style = &state.skin.style;
  env.basePath = BasePath(context);
  env.imageDir = TextOf(state.skin.folders.imageDir);
  env.fontQuality = state.skin.fontQuality;
  env.selectedDate = state.skin.dates.selectedDate;
  env.renderPriority = state.host.renderPriority;
  env.window = state.host.itemWindow.load();
  return env;
}

CommandFamily CalendarFamily() { return CommandFamily{kCommands, {}, {}, {}}; }

}  // namespace bl
