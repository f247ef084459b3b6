// Loading and feed commands:
//   load, type, entry                      one data source into the loaded data buffer
//   RSS, element, x, y, width, height,     an element of an item of the loaded feed,
//       item, prefix, suffix, flags        word-wrapped in the rectangle ("c", "r", else
//                                          left); flags "varN" measure it into variable N
#include <array>
#include <span>
#include <string>

#include "online/buffers.h"
#include "online/feed_reader.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "skin/command_table.h"
#include "skin/weather_commands.h"

namespace bl {
namespace {

// "load", type, entry: the buffer file base path \buffer\ type entry .txt into the loaded data
// buffer. A feed's entry becomes the current feed; the entry's display name the name text;
// its fourth field "c" asks for metric units, and for a feed it is the number of item pages
// to cache. A missing entry loads the buffer file alone, with no name and metric flag 0.
void Load(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring type(NextText(context, args, lineEnd));
  const std::wstring entryName(NextText(context, args, lineEnd));
  const std::wstring path = BasePath(context) + L"\\buffer\\" + type + entryName + L".txt";
  if (type == L"rss") context.currentFeed = entryName;

  SourceEntry entry;
  const bool found = ReadSourceEntry(context.state.config, type, entryName, entry) == 1;
  context.nameText = found ? entry.name : std::wstring();
  context.metric = found && entry.fourth == L"c" ? 1 : 0;
  const int pageCount = found && type == L"rss" ? ReadDecimalInt(entry.fourth) : 0;

  const OnlineDevice device{context.state.config, context.state.files, context.state.clock,
                            context.state.online};
  LoadBuffer(device, LoadedDataBuffer(context), found ? std::wstring_view(entry.url) : std::wstring_view(),
             path, entry.interval, context.downloadFlag, context.updateTime, pageCount, nullptr,
             found && entry.weather ? &*entry.weather : nullptr);
}

// "RSS", element, x, y, width, height, item, prefix, suffix, flags.
void Rss(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const std::wstring element(NextText(context, args, lineEnd));
  const int x = NextInt(context, args, lineEnd);
  const int y = NextInt(context, args, lineEnd);
  const int width = NextInt(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const int item = NextInt(context, args, lineEnd);
  const std::wstring prefix(NextText(context, args, lineEnd));
  const std::wstring suffix(NextText(context, args, lineEnd));
  const std::wstring flags(NextText(context, args, lineEnd));

  std::wstring value;
  FeedItemElement(LoadedDocument(context), element, item, value);
  const std::wstring text = prefix + value + suffix;
  RECT rect;
  rect.left = WrapAdd(x, context.offset.x);
  rect.top = WrapAdd(y, context.offset.y);
  rect.right = WrapAdd(rect.left, width);
  rect.bottom = WrapAdd(rect.top, height);

  if (flags.starts_with(L"var")) {
    const int n = SkinVariableNumber(flags);
    const int measured =
        DrawText(context.target, text, rect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    if (IsVariableNumber(n)) SetVariable(context, n, measured);
    return;
  }
  unsigned alignment = DT_LEFT;
  if (flags.find(L'c') != std::wstring::npos) alignment = DT_CENTER;
  else if (flags.find(L'r') != std::wstring::npos) alignment = DT_RIGHT;
  DrawText(context.target, text, rect, alignment | DT_WORDBREAK | DT_NOPREFIX);
}

constexpr std::array<SkinCommand, 2> kCommands = {{
    {L"load", &Load},
    {L"RSS", &Rss},
}};

}  // namespace

CommandFamily FeedFamily() {
  return {.commands = kCommands, .conditions = {}, .operations = {}, .actions = {}};
}

}  // namespace bl
