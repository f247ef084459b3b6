#include "graphics/text.h"

#include "platform/text.h"

namespace bl {
namespace {

// The font description's default precisions, pitch and family are all 0 on the platform.
constexpr std::uint8_t kDefaultPrecision = 0;
constexpr std::uint8_t kDefaultPitchAndFamily = 0;

// A flags text ends at its first zero character, as the skin's fixed buffers do.
std::wstring_view FlagText(std::wstring_view flags) { return flags.substr(0, flags.find(L'\0')); }

bool HasFlag(std::wstring_view flags, wchar_t letter) {
  return flags.find(letter) != std::wstring_view::npos;
}

// Selects a new font made from the description; the replaced one is dropped here.
void SelectNewFont(DeviceContext& target, const LOGFONT& description) {
  HFONT font = CreateFontIndirect(description);
  if (font == nullptr) return;
  HFONT replaced = SelectObject(target, font);
  replaced.reset();
}

enum class StrikeOut { Keep, Off };

// Selects a copy of the selected font with another weight (and strike-out switched off).
void ReplaceFontWeight(DeviceContext& target, std::int32_t weight, StrikeOut strikeOut) {
  LOGFONT description;
  if (GetObject(GetCurrentFont(target), &description) == 0) return;
  description.lfWeight = weight;
  if (strikeOut == StrikeOut::Off) description.lfStrikeOut = 0;
  SelectNewFont(target, description);
}

}  // namespace

int DrawAlignedText(DeviceContext& target, int x, int y, std::wstring_view text,
                    std::wstring_view flags, const DrawingStyle& style) {
  flags = FlagText(flags);

  // Measure the text. One line (the common case) measures as its extent, which lays nothing
  // out; text with line ends is measured as drawn, its widest line by its number of lines.
  int w = 0;
  int h = 0;
  SIZE extent{};
  if (!text.empty() && text.find_first_of(L"\r\n") == std::wstring_view::npos &&
      GetTextExtentPoint32(target, text, &extent)) {
    w = extent.cx;
    h = extent.cy;
  } else {
    RECT measured{0, 0, 0, 0};
    DrawText(target, text, measured, DT_CALCRECT | DT_NOPREFIX);
    w = measured.right - measured.left;
    h = measured.bottom - measured.top;
  }

  // Place it by the first alignment letter found, in the order c, r, l.
  RECT rect;
  unsigned format = DT_NOPREFIX;
  if (HasFlag(flags, L'c')) {
    rect = RECT{WrapSub(x, w / 2), y, WrapAdd(x, w / 2), WrapAdd(y, h)};
    format |= DT_CENTER;
  } else if (HasFlag(flags, L'r')) {
    rect = RECT{WrapSub(x, w), y, x, WrapAdd(y, h)};
    format |= DT_RIGHT;
  } else if (HasFlag(flags, L'l')) {
    rect = RECT{x, y, WrapAdd(x, w), WrapAdd(y, h)};
    format |= DT_LEFT;
  } else {
    return 1;
  }

  // The shadow, one pixel right and down, under the text.
  if (HasFlag(flags, L's')) {
    const COLORREF textColor = SetTextColor(target, style.shadowColor);
    RECT shadow{WrapAdd(rect.left, 1), WrapAdd(rect.top, 1), WrapAdd(rect.right, 1),
                WrapAdd(rect.bottom, 1)};
    DrawText(target, text, shadow, format);
    SetTextColor(target, textColor);
  }

  // The text itself in the current text colour.
  DrawText(target, text, rect, format);
  return 1;
}

int SetBoldFont(DeviceContext& target) {
  ReplaceFontWeight(target, FW_BOLD, StrikeOut::Keep);
  return 1;
}

int SetRegularFont(DeviceContext& target) {
  ReplaceFontWeight(target, FW_NORMAL, StrikeOut::Off);
  return 1;
}

int CreateSkinFont(DeviceContext& target, std::wstring_view faceName, int height,
                   std::wstring_view flags, std::uint8_t quality) {
  flags = FlagText(flags);
  LOGFONT description;
  description.lfHeight = height;
  description.lfWidth = 0;
  description.lfEscapement = 0;
  description.lfOrientation = 0;
  description.lfWeight = HasFlag(flags, L'b') ? FW_BOLD : FW_DONTCARE;
  description.lfItalic = HasFlag(flags, L'i') ? 1 : 0;
  description.lfUnderline = HasFlag(flags, L'u') ? 1 : 0;
  description.lfStrikeOut = HasFlag(flags, L's') ? 1 : 0;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfOutPrecision = kDefaultPrecision;
  description.lfClipPrecision = kDefaultPrecision;
  description.lfQuality = quality;
  description.lfPitchAndFamily = kDefaultPitchAndFamily;
  CopyText(description.lfFaceName, faceName.substr(0, faceName.find(L'\0')));
  SelectNewFont(target, description);
  return 1;
}

}  // namespace bl
