#include "pim/item_templates.h"

#include <array>
#include <cmath>
#include <cwchar>
#include <vector>

#include "config/config.h"
#include "graphics/colors.h"
#include "graphics/compositing.h"
#include "graphics/text.h"
#include "platform/text.h"
#include "platform/time.h"

namespace bl {
namespace {

// A copy of a text in a zero-terminated buffer the token splitter can cut in place.
std::vector<wchar_t> Cuttable(std::wstring_view text) {
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(L'\0');
  return buffer;
}

// The next parameter of a command.
std::wstring_view NextParameter(const TemplateLine& line, wchar_t*& rest, wchar_t* end) {
  wchar_t* const token = rest;
  rest = line.env.nextToken(token, end);
  return std::wstring_view(token);
}

int NextNumber(const TemplateLine& line, wchar_t*& rest, wchar_t* end) {
  return ReadDecimalInt(NextParameter(line, rest, end));
}

// The run's width as the platform measures it.
int MeasuredWidth(TemplateLine& line) {
  RECT rect{0, 0, 0, 0};
  DrawText(line.dc, line.run.Text(), rect, DT_CALCRECT | DT_NOPREFIX);
  return rect.right - rect.left;
}

// Flush: the run drawn at the position, 50 pixels high, then emptied.
void Flush(TemplateLine& line) { DrawTextRun(line, 50); }

// Measured flush: the position moves on by the run's width.
void MeasuredFlush(TemplateLine& line) {
  const int width = MeasuredWidth(line);
  Flush(line);
  line.position.x = WrapAdd(line.position.x, width);
}

// An image of the skin's image folder at a point, with the image flags applied to the style.
int DrawFlaggedImage(TemplateLine& line, std::wstring_view name, std::wstring_view flags, int x,
                     int y) {
  if (line.env.style == nullptr) return 0;
  ApplyImageFlags(*line.env.style, flags);
  return DrawImage(line.dc, line.env.images, PimImagePath(line.env, name), x, y, *line.env.style);
}

// ---- Commands ------------------------------------------------------------------------------

using Command = void (*)(TemplateLine& line, wchar_t* rest, wchar_t* end);

// iconstart,n: the icon cursor = n.
void IconStart(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  line.outlook.iconCursor = NextNumber(line, rest, end);
}

// tab,n: flush; x = left x + n.
void Tab(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int n = NextNumber(line, rest, end);
  Flush(line);
  line.position.x = WrapAdd(line.leftX, n);
}

// newline,n: flush; x = left x; y += n.
void Newline(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int n = NextNumber(line, rest, end);
  Flush(line);
  line.position.x = line.leftX;
  line.position.y = WrapAdd(line.position.y, n);
}

// bold: measured flush; the bold font.
void Bold(TemplateLine& line, wchar_t*, wchar_t*) {
  MeasuredFlush(line);
  SetBoldFont(line.dc);
}

// regularfont: measured flush; the regular font.
void RegularFont(TemplateLine& line, wchar_t*, wchar_t*) {
  MeasuredFlush(line);
  SetRegularFont(line.dc);
}

// changefont,face,height,style: measured flush; a new font.
void ChangeFont(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring face(NextParameter(line, rest, end).substr(0, 31));
  const int height = NextNumber(line, rest, end);
  const std::wstring style(NextParameter(line, rest, end));
  MeasuredFlush(line);
  CreateSkinFont(line.dc, face, height, style, line.env.fontQuality);
}

// addy,n: measured flush; y += n.
void AddY(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int n = NextNumber(line, rest, end);
  MeasuredFlush(line);
  line.position.y = WrapAdd(line.position.y, n);
}

// line,dx,dy,colour: a one-pixel line from (left x, y + dy) to (left x + dx, y + dy).
void Line(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int dx = NextNumber(line, rest, end);
  const int dy = NextNumber(line, rest, end);
  const std::wstring color(NextParameter(line, rest, end));
  if (line.env.config == nullptr) return;
  HPEN pen = CreatePen(PS_SOLID, 1, ParseColor(color, line.env.config->registry));
  HPEN previous = SelectObject(line.dc, pen);
  const int y = WrapAdd(line.position.y, dy);
  MoveToEx(line.dc, line.leftX, y, nullptr);
  LineTo(line.dc, WrapAdd(line.leftX, dx), y);
  SelectObject(line.dc, previous);
}

// recurrenceicon / remindericon: the image at the cursor when the item has the mark.
void MarkIcon(TemplateLine& line, wchar_t* rest, wchar_t* end, bool marked) {
  const int dx = NextNumber(line, rest, end);
  const int dy = NextNumber(line, rest, end);
  const std::wstring image(NextParameter(line, rest, end));
  const std::wstring flags(NextParameter(line, rest, end));
  if (!marked) return;
  DrawFlaggedImage(line, image, flags, WrapAdd(line.leftX, line.outlook.iconCursor),
                   WrapAdd(line.position.y, dy));
  line.outlook.iconCursor = WrapAdd(line.outlook.iconCursor, dx);
}

void RecurrenceIcon(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  MarkIcon(line, rest, end, line.values.recurring != 0);
}

void ReminderIcon(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  MarkIcon(line, rest, end, line.values.reminder != 0);
}

// The cursor steps on; the chosen image is drawn where it stood, and a failed draw steps it
// back. No image chosen: the step stays.
void SteppedIcon(TemplateLine& line, int dx, int dy, const std::wstring* image,
                 std::wstring_view flags) {
  const int at = line.outlook.iconCursor;
  line.outlook.iconCursor = WrapAdd(line.outlook.iconCursor, dx);
  if (image == nullptr) return;
  const int x = WrapAdd(line.leftX, at);
  if (DrawFlaggedImage(line, *image, flags, x, WrapAdd(line.position.y, dy)) == 0) {
    line.outlook.iconCursor = WrapSub(line.outlook.iconCursor, dx);
  }
}

// sensitivityicon,dx,dy,private image,normal image,flags.
void SensitivityIcon(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int dx = NextNumber(line, rest, end);
  const int dy = NextNumber(line, rest, end);
  const std::wstring privateImage(NextParameter(line, rest, end));
  const std::wstring normalImage(NextParameter(line, rest, end));
  const std::wstring flags(NextParameter(line, rest, end));
  const std::wstring* image = line.values.sensitivity == 2   ? &privateImage
                              : line.values.sensitivity == 0 ? &normalImage
                                                             : nullptr;
  SteppedIcon(line, dx, dy, image, flags);
}

// priorityicon,dx,dy,low,normal,high,flags. Appointments carry no importance (-1): nothing is
// drawn and the step stays.
void PriorityIcon(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int dx = NextNumber(line, rest, end);
  const int dy = NextNumber(line, rest, end);
  const std::array<std::wstring, 3> images = {std::wstring(NextParameter(line, rest, end)),
                                              std::wstring(NextParameter(line, rest, end)),
                                              std::wstring(NextParameter(line, rest, end))};
  const std::wstring flags(NextParameter(line, rest, end));
  const int importance = line.values.importance;
  const std::wstring* image =
      importance >= 0 && importance <= 2 ? &images[static_cast<std::size_t>(importance)] : nullptr;
  SteppedIcon(line, dx, dy, image, flags);
}

// categoryicons,dx,dy: for each category with a value in section "icons", its image (the
// value's first field: a device path when it begins with "\", else under the base path) at
// the cursor in the current style; the cursor steps on per category found.
void CategoryIcons(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int dx = NextNumber(line, rest, end);
  const int dy = NextNumber(line, rest, end);
  if (line.env.config == nullptr) return;
  const std::wstring& categories = line.values.categories;
  if (categories.empty()) return;
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    std::size_t comma = categories.find(L',', from);
    if (comma == std::wstring::npos) comma = categories.size();
    std::wstring name = categories.substr(from, comma - from);
    // Every name after the first loses the blank that follows its comma.
    if (!first && !name.empty()) name.erase(0, 1);
    std::array<wchar_t, kConfigStringChars> value{};
    if (!name.empty() && ReadConfigString(*line.env.config, L"icons", name, value) != 0) {
      wchar_t* const field = value.data();
      line.env.nextToken(field, value.data() + value.size());
      const std::wstring_view file(field);
      const std::wstring path = file.starts_with(L'\\')
                                    ? std::wstring(file)
                                    : line.env.basePath + L"\\" + std::wstring(file);
      if (line.env.style != nullptr) {
        DrawImage(line.dc, line.env.images, path, WrapAdd(line.leftX, line.outlook.iconCursor),
                  WrapAdd(line.position.y, dy), *line.env.style);
      }
      line.outlook.iconCursor = WrapAdd(line.outlook.iconCursor, dx);
    }
    if (comma >= categories.size()) break;
    from = comma + 1;
  }
}

// image,dx,dy,image,flags: the image at (left x + dx, y + dy).
void Image(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const int dx = NextNumber(line, rest, end);
  const int dy = NextNumber(line, rest, end);
  const std::wstring image(NextParameter(line, rest, end));
  const std::wstring flags(NextParameter(line, rest, end));
  DrawFlaggedImage(line, image, flags, WrapAdd(line.leftX, dx), WrapAdd(line.position.y, dy));
}

// textcolor,colour: measured flush; the colour, remembering the one it replaces.
void TextColor(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring color(NextParameter(line, rest, end));
  MeasuredFlush(line);
  if (line.env.config == nullptr) return;
  line.outlook.rememberedTextColor = SetTextColor(line.dc, ParseColor(color, line.env.config->registry));
}

// resettextcolor: measured flush; the remembered colour.
void ResetTextColor(TemplateLine& line, wchar_t*, wchar_t*) {
  MeasuredFlush(line);
  SetTextColor(line.dc, line.outlook.rememberedTextColor);
}

void AppendFormatted(TemplateLine& line, const SYSTEMTIME& time, const wchar_t* date,
                     const wchar_t* timeOfDay) {
  line.run.Append(FormatPimDate(line.env, time, date, timeOfDay));
}

void StartTime(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring picture(NextParameter(line, rest, end));
  AppendFormatted(line, line.values.start, nullptr, picture.c_str());
}

void EndTime(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring picture(NextParameter(line, rest, end));
  AppendFormatted(line, line.values.end, nullptr, picture.c_str());
}

void StartDate(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring picture(NextParameter(line, rest, end));
  AppendFormatted(line, line.values.start, picture.c_str(), nullptr);
}

void EndDate(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring picture(NextParameter(line, rest, end));
  AppendFormatted(line, line.values.end, picture.c_str(), nullptr);
}

void Subject(TemplateLine& line, wchar_t*, wchar_t*) { line.run.Append(line.values.subject); }

void Location(TemplateLine& line, wchar_t*, wchar_t*) { line.run.Append(line.values.location); }

// countdown,suffix,picture 1,picture 2: days left (rounded, with the suffix) when more than a
// day remains, else hours and minutes left (picture 1 above an hour, picture 2 below).
void Countdown(TemplateLine& line, wchar_t* rest, wchar_t* end) {
  const std::wstring suffix(NextParameter(line, rest, end));
  const std::wstring picture1(NextParameter(line, rest, end));
  const std::wstring picture2(NextParameter(line, rest, end));
  if (line.env.clock == nullptr) return;

  // Days from now to the earlier of start and end.
  const double target = std::min(OleDateOf(line.values.start), OleDateOf(line.values.end));
  const double now = OleDateOf(line.env.clock->NowLocal());
  const double d = target - now;

  // More than a day: whole days, the fraction rounded.
  if (d > 1.0) {
    const double whole = std::floor(d);
    const long long n = static_cast<long long>(whole) + (d - whole > 0.5 ? 1 : 0);
    std::array<wchar_t, kTemplatePieceChars> text{};
    std::swprintf(text.data(), text.size(), L"%3lli%ls", n, suffix.c_str());
    line.run.Append(text.data());
    return;
  }

  // Otherwise hours and minutes; a target in the past gives no time.
  const double minutes = std::floor(d * 1440 + 0.5);
  if (minutes < 0 || minutes >= 1440) return;
  SYSTEMTIME time = line.env.clock->NowUtcSystemTime();
  const int m = static_cast<int>(minutes);
  time.wHour = static_cast<std::uint16_t>(m / 60);
  time.wMinute = static_cast<std::uint16_t>(m % 60);
  AppendFormatted(line, time, nullptr, d > 1.0 / 24 ? picture1.c_str() : picture2.c_str());
}

struct CommandEntry {
  const wchar_t* name;
  Command command;
};

constexpr std::array<CommandEntry, 23> kCommands = {{
    {L"iconstart", &IconStart},
    {L"tab", &Tab},
    {L"newline", &Newline},
    {L"bold", &Bold},
    {L"regularfont", &RegularFont},
    {L"changefont", &ChangeFont},
    {L"addy", &AddY},
    {L"line", &Line},
    {L"recurrenceicon", &RecurrenceIcon},
    {L"remindericon", &ReminderIcon},
    {L"sensitivityicon", &SensitivityIcon},
    {L"priorityicon", &PriorityIcon},
    {L"categoryicons", &CategoryIcons},
    {L"image", &Image},
    {L"textcolor", &TextColor},
    {L"resettextcolor", &ResetTextColor},
    {L"starttime", &StartTime},
    {L"endtime", &EndTime},
    {L"startdate", &StartDate},
    {L"enddate", &EndDate},
    {L"subject", &Subject},
    {L"location", &Location},
    {L"countdown", &Countdown},
}};

}  // namespace

void TextRun::Append(std::wstring_view text) {
  const std::size_t room = kTextRunChars - 1 - text_.size();
  text_.append(text.substr(0, std::min(room, text.size())));
}

LineFormat ParseLineFormat(const PimEnvironment& env, std::wstring_view text) {
  std::vector<wchar_t> buffer = Cuttable(text);
  wchar_t* const end = buffer.data() + buffer.size();
  LineFormat format;
  std::array<int*, 3> numbers = {&format.spaceBefore, &format.spaceAfter, &format.lineHeight};
  wchar_t* rest = buffer.data();
  for (int* number : numbers) {
    wchar_t* const token = rest;
    rest = env.nextToken(token, end);
    *number = ReadDecimalInt(token);
  }
  // The template is the rest of the text, as it stands after the third separator.
  if (rest >= buffer.data() && rest < end) format.templateText = std::wstring(rest);
  return format;
}

int NextTemplatePiece(std::wstring_view& cursor, std::wstring& piece, bool& isLiteral) {
  if (cursor.empty()) return 0;
  if (cursor.front() == L'%') {
    const std::size_t close = cursor.find(L'%', 1);
    if (close == std::wstring_view::npos) {
      cursor = {};
      return 0;
    }
    piece = std::wstring(cursor.substr(1, std::min(close - 1, kTemplatePieceChars - 1)));
    isLiteral = false;
    cursor.remove_prefix(close + 1);
    return 1;
  }
  const std::size_t next = std::min(cursor.find(L'%'), cursor.size());
  piece = std::wstring(cursor.substr(0, std::min(next, kTemplatePieceChars - 1)));
  isLiteral = true;
  cursor.remove_prefix(next);
  return 1;
}

CommandPiece SplitCommandPiece(const PimEnvironment& env, std::wstring& buffer) {
  buffer.push_back(L'\0');
  CommandPiece piece;
  wchar_t* const start = buffer.data();
  piece.end = start + buffer.size();
  piece.parameters = env.nextToken(start, piece.end);
  piece.name = std::wstring_view(start);
  return piece;
}

void FormatItemToken(TemplateLine& line, std::wstring_view name, wchar_t* parameters,
                     wchar_t* parametersEnd) {
  for (const CommandEntry& entry : kCommands) {
    if (name == entry.name) {
      entry.command(line, parameters, parametersEnd);
      return;
    }
  }
}

void DrawTextRun(TemplateLine& line, int height) {
  RECT rect{line.position.x, line.position.y, WrapAdd(line.leftX, line.width),
            WrapAdd(line.position.y, height)};
  if (!line.run.Text().empty()) DrawText(line.dc, line.run.Text(), rect, DT_SINGLELINE | DT_NOPREFIX);
  line.run.Clear();
}

std::wstring FormatPimDate(const PimEnvironment& env, const SYSTEMTIME& time, const wchar_t* date,
                           const wchar_t* timeOfDay) {
  if (env.formatDateTime == nullptr || env.locale == nullptr) return {};
  std::array<wchar_t, 200> text{};
  env.formatDateTime(*env.locale, time, date, timeOfDay, text);
  return std::wstring(TextOf(text));
}

std::wstring PimImagePath(const PimEnvironment& env, std::wstring_view name) {
  return env.basePath + L"\\" + env.imageDir + L"\\" + std::wstring(name);
}

}  // namespace bl
