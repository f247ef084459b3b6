#include "skin/buttons.h"

#include <array>
#include <string>

#include "config/config.h"
#include "online/feed_reader.h"
#include "online/online_state.h"
#include "online/url.h"
#include "platform/text.h"
#include "skin/render_context.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

constexpr std::wstring_view kHighlightSuffix = L"-highlight";
// A parameter must be at least this long for its "-highlight" ending to count.
constexpr std::size_t kHighlightMinimum = 10;
// The button type of a feed item's link; it is stored as type 0 (open).
constexpr int kFeedLinkButton = 12;

// The next token of a line, cut in place.
std::wstring_view Cut(EngineState& state, wchar_t*& rest, wchar_t* end, TokenNotes* notes) {
  return TakeToken(state.skin.variables, rest, end, notes);
}

// The parameter of a "%name" shortcut: the first token of that name's value in
// section "shortcut" ("" when the value is missing).
std::wstring ShortcutParameter(EngineState& state, std::wstring_view name) {
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(state.config, L"shortcut", name, value);
  wchar_t* const first = value.data();
  NextToken(state.skin.variables, first, value.data() + value.size());
  return std::wstring(TextOf(value));
}

// What a type-12 button opens. Online, the "link" of item n of the loaded feed, kept
// only when it is an http or https URL (a feed does not get to name files or programs to
// open); offline, the cached page base path \buffer\rss <feed> .txt. n .html. The news site's
// links get their "hi" rewritten to "low".
std::wstring FeedLinkParameter(EngineState& state, int item, std::span<const wchar_t> loadedData,
                               std::wstring_view currentFeed) {
  std::wstring parameter;
  if (state.host.onlineMode == 1) {
    FeedItemElement(TextOf(loadedData), L"link", item, parameter);
  } else {
    std::array<wchar_t, kBasePathChars> basePath{};
    GetBasePath(state.config, basePath);
    parameter = std::wstring(TextOf(basePath)) + L"\\buffer\\rss" + std::wstring(currentFeed) +
                L".txt." + std::to_wstring(item) + L".html";
  }
  std::array<wchar_t, kConfigStringChars> newsHost{};
  ReadConfigString(state.config, L"", kNewsHostValue, newsHost);
  RewriteNewsLink(parameter, TextOf(newsHost));
  if (state.host.onlineMode == 1 && !IsHttpUrl(parameter)) parameter.clear();
  return parameter;
}

}  // namespace

int ReleaseRegionButtons(EngineState& state, int region) {
  if (!IsRegionNumber(region)) return 1;
  // Pressed-image records hold their bitmaps; clearing the list drops both.
  state.skin.regions[static_cast<std::size_t>(region)].buttons.clear();
  return 1;
}

int DefineButton(EngineState& state, wchar_t* text, wchar_t* textEnd, POINT offset,
                 std::span<const wchar_t> loadedData, std::wstring_view currentFeed,
                 int currentRegion, TokenNotes* lineNotes) {
  ButtonRecord button;
  wchar_t* rest = text;
  // One record of the line for all its tokens, so that the search for a "%var" placeholder
  // in the rest of the line is made once, not once per token.
  TokenNotes ownNotes;
  if (lineNotes == nullptr) lineNotes = &ownNotes;

  // The rectangle, moved by the offset.
  const int x = ReadDecimalInt(Cut(state, rest, textEnd, lineNotes));
  const int y = ReadDecimalInt(Cut(state, rest, textEnd, lineNotes));
  const int width = ReadDecimalInt(Cut(state, rest, textEnd, lineNotes));
  const int height = ReadDecimalInt(Cut(state, rest, textEnd, lineNotes));
  button.rect.left = WrapAdd(x, offset.x);
  button.rect.top = WrapAdd(y, offset.y);
  button.rect.right = WrapAdd(button.rect.left, width);
  button.rect.bottom = WrapAdd(button.rect.top, height);

  // Target region and type.
  button.targetRegion = ReadDecimalInt(Cut(state, rest, textEnd, lineNotes));
  button.type = ReadDecimalInt(Cut(state, rest, textEnd, lineNotes));

  // The parameter: a "-highlight" ending frames the button; "%name" is a shortcut. A plain
  // parameter stays in the line buffer until the list copies it.
  std::wstring_view parameter = Cut(state, rest, textEnd, lineNotes);
  if (parameter.size() >= kHighlightMinimum && parameter.ends_with(kHighlightSuffix)) {
    parameter.remove_suffix(kHighlightSuffix.size());
    button.frameOnPress = 1;
  }
  std::wstring made;
  if (parameter.size() > 1 && parameter.front() == L'%') {
    made = ShortcutParameter(state, parameter.substr(1));
    parameter = made;
  }

  // A feed item's link opens the page on the network or its cached copy.
  if (button.type == kFeedLinkButton) {
    made = FeedLinkParameter(state, ReadDecimalInt(parameter), loadedData, currentFeed);
    parameter = made;
    button.type = 0;
  }

  // Region marks up to the first empty token; negative numbers ask for a full redraw. The
  // tokens are cut after the parameter, which they do not overwrite.
  for (;;) {
    const std::wstring_view token = Cut(state, rest, textEnd, lineNotes);
    if (token.empty()) break;
    const int n = ReadDecimalInt(token);
    if (n < 0) {
      button.fullRedraw = 1;
    } else if (IsRegionNumber(n)) {
      button.regionMarks.Set(static_cast<std::size_t>(n));
    }
  }

  // At the head of the current region's list.
  if (IsRegionNumber(currentRegion)) {
    state.skin.regions[static_cast<std::size_t>(currentRegion)].buttons.Add(button, parameter);
  }
  return 1;
}

}  // namespace bl
