// Item format templates: the line language of the appointment and task list.
//
// A template is literal text mixed with commands between percent signs ("%subject%"). A
// command is its name and its parameters, separated by "," or "|" (cut with the system's token
// splitter). A "%" without a closing one ends the template.
//
// Commands of FormatItemToken (n, dx, dy in pixels):
//   iconstart,n  tab,n  newline,n  bold  regularfont  changefont,face,height,style  addy,n
//   line,dx,dy,colour  recurrenceicon,dx,dy,image,flags  remindericon,dx,dy,image,flags
//   sensitivityicon,dx,dy,private,normal,flags  priorityicon,dx,dy,low,normal,high,flags
//   categoryicons,dx,dy  image,dx,dy,image,flags  textcolor,colour  resettextcolor
//   starttime,picture  endtime,picture  startdate,picture  enddate,picture  subject  location
//   countdown,suffix,picture1,picture2
// "date", "duration" and "checkbox" belong to the line kinds and are handled by the list
// drawing. Other names do nothing.
//
// Limits: the text run holds at most kTextRunChars - 1 characters and one piece at most
// kTemplatePieceChars - 1; longer text is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pim/pim_environment.h"
#include "pim/pim_state.h"
#include "platform/gdi.h"

namespace bl {

inline constexpr std::size_t kTextRunChars = 200;
inline constexpr std::size_t kTemplatePieceChars = 100;

// A line format: space before, space after, line height, then the template (the rest of the
// text after the third separator, commas included). Missing numbers are 0, a missing
// template empty.
struct LineFormat {
  int spaceBefore = 0;
  int spaceAfter = 0;
  int lineHeight = 0;
  std::wstring templateText;
};
LineFormat ParseLineFormat(const PimEnvironment& env, std::wstring_view text);

// The writing position of a list; commands move it, and it carries over between lines.
struct ListPosition {
  int x = 0;
  int y = 0;
};

// The values a line's commands insert. Header and blank lines have none (empty texts,
// importance and sensitivity -1).
struct TemplateValues {
  SYSTEMTIME start{};
  SYSTEMTIME end{};
  std::wstring subject;
  std::wstring location;
  std::wstring categories;
  std::uint8_t reminder = 0;
  std::uint8_t recurring = 0;
  std::int32_t sensitivity = -1;
  std::int32_t importance = -1;
};

// The collected text of the current line.
class TextRun {
 public:
  void Append(std::wstring_view text);
  void Clear() { text_.clear(); }
  const std::wstring& Text() const { return text_; }

 private:
  std::wstring text_;
};

// One line being expanded: where it draws and what it knows.
struct TemplateLine {
  DeviceContext& dc;
  const PimEnvironment& env;
  OutlookState& outlook;
  ListPosition& position;
  int leftX = 0;
  int width = 0;
  const TemplateValues& values;
  TextRun& run;
};

// The next piece of a template at cursor (moved past it): a command's text without its percent
// signs, or a literal run. Returns 1 while a piece was produced, 0 at the end.
int NextTemplatePiece(std::wstring_view& cursor, std::wstring& piece, bool& isLiteral);

// Performs one command (name and the parameter text after it) of the table above.
void FormatItemToken(TemplateLine& line, std::wstring_view name, wchar_t* parameters,
                     wchar_t* parametersEnd);

// Draws the run into (x, y, left x + width, y + height) as one line without prefix processing
// and empties it.
void DrawTextRun(TemplateLine& line, int height);

// Cuts a command piece into its name (returned, inside `buffer`) and its parameters.
struct CommandPiece {
  std::wstring_view name;
  wchar_t* parameters = nullptr;
  wchar_t* end = nullptr;
};
CommandPiece SplitCommandPiece(const PimEnvironment& env, std::wstring& buffer);

// The date and time of a record formatted with the environment's formatter ("l"/"s"/picture
// for the date; "l"/picture for the time); empty when that part cannot be formatted.
std::wstring FormatPimDate(const PimEnvironment& env, const SYSTEMTIME& time, const wchar_t* date,
                           const wchar_t* timeOfDay);

// The image file of the skin's image folder: base path, "\", image folder, "\", name.
std::wstring PimImagePath(const PimEnvironment& env, std::wstring_view name);

}  // namespace bl
