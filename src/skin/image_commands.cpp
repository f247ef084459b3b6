// Image commands:
//   image, x, y, file, flags                    an image file ("%name%": a configured file)
//   imagebutton, x, y, file, flags, ...         the normal half of a two-picture image and a
//                                               button of its size
//   button, x, y, width, height, ...            a tappable area (DefineButton)
//   poweron, ...                                a button the power-on message performs
//   shortcut, x, y, name, size                  a configured program's icon
//   draw, roundrect, x, y, w, h, colour, fill   a rounded rectangle
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "graphics/compositing.h"
#include "graphics/image_loading.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "skin/buttons.h"
#include "skin/command_table.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

// The "%name%" form: string value `name` of section "image", cut at its first separator.
// A value starting with "\" is the whole path; any other is taken under the base path.
std::wstring ConfiguredImagePath(RenderContext& context, std::wstring_view file) {
  const std::wstring_view name = file.substr(1, file.size() > 1 ? file.size() - 2 : 0);
  std::array<wchar_t, kConfigStringChars> value{};
  ReadConfigString(context.state.config, L"image", name, value);
  NextToken(context.state.skin.variables, value.data(), value.data() + value.size());
  const std::wstring_view text = TextOf(value);
  if (text.starts_with(L'\\')) return std::wstring(text);
  return BasePath(context) + L"\\" + std::wstring(text);
}

// "image", x, y, file, flags: the flags set the style's switches ("t" colour key, "r"
// replacement), which stay for later images.
void Image(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring_view file = NextText(context, args, lineEnd);
  const std::wstring_view flags = NextText(context, args, lineEnd);
  const std::wstring path =
      file.starts_with(L'%') ? ConfiguredImagePath(context, file) : SkinImagePath(context, file);
  ApplyImageFlags(context.state.skin.style, flags);
  DrawImage(context.target, SkinImages(context), path, x, y, context.state.skin.style);
}

// "imagebutton", x, y, file, flags, target, type, parameter, regions...: draws the left
// (normal) half of the image and defines, in the current region, a pressed-image record with
// the right half and a button, both of the left half's rectangle. A missing image defines
// nothing.
void ImageButton(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring path = SkinImagePath(context, NextText(context, args, lineEnd));
  ApplyImageFlags(context.state.skin.style, NextText(context, args, lineEnd));

  ButtonRecord pressed;
  HBITMAP pressedBitmap;
  if (DrawImageButton(context.target, SkinImages(context), path, x, y, context.state.skin.style, 1,
                      &pressed.rect, &pressedBitmap) == 0) {
    return;
  }
  pressed.targetRegion = -1;
  pressed.type = kPressedImageButton;
  const int region = context.CurrentRegion();
  context.state.skin.regions[static_cast<std::size_t>(region)].buttons.Add(
      pressed, std::to_wstring(context.state.skin.nextBitmapHandle++), std::move(pressedBitmap));

  // The button: the rectangle relative to the offset again, then the rest of the line.
  const RECT rect = pressed.rect;
  std::array<wchar_t, kSkinLineChars> definition{};
  const std::wstring text = std::to_wstring(WrapSub(rect.left, context.offset.x)) + L',' +
                            std::to_wstring(WrapSub(rect.top, context.offset.y)) + L',' +
                            std::to_wstring(WrapSub(rect.right, rect.left)) + L',' +
                            std::to_wstring(WrapSub(rect.bottom, rect.top)) + L',' +
                            std::wstring(args);
  CopyText(definition, text);
  DefineButton(context.state, definition.data(), definition.data() + definition.size(),
               context.offset, context.loadedData, context.currentFeed, region);
}

// "button", x, y, width, height, target, type, parameter, regions...: DefineButton with the
// current offset, loaded data, feed and region.
void Button(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const int region = context.CurrentRegion();
  const std::size_t dropped = IsRegionNumber(region) ? context.Region(region).buttons.Dropped() : 0;
  DefineButton(context.state, args, lineEnd, context.offset, context.loadedData,
               context.currentFeed, region, context.lineNotes);
  // The first button a full region leaves out is told of; the rest go quietly.
  if (dropped == 0 && IsRegionNumber(region) && context.Region(region).buttons.Dropped() > 0) {
    ReportDiagnostic(context, L"button: region " + std::to_wstring(region) + L" already holds " +
                                  std::to_wstring(kMaxRegionButtons) +
                                  L" buttons; this render leaves out the rest of its buttons");
  }
}

// "poweron", target, type, parameter, regions...: a 1 × 1 button at (-10, -10), whatever the
// offset, performed when the power-on message arrives.
void PowerOn(RenderContext& context, wchar_t* args, wchar_t* /*lineEnd*/) {
  std::array<wchar_t, kSkinLineChars> definition{};
  CopyText(definition, L"-10,-10,1,1," + std::wstring(args));
  DefineButton(context.state, definition.data(), definition.data() + definition.size(),
               POINT{0, 0}, context.loadedData, context.currentFeed, context.CurrentRegion());
}

// "shortcut", x, y, name, size: value `name` of section "shortcut" is a program path, a comma
// and a display name. The display name becomes the name text; the program's icon ("s": small,
// else large) is drawn at (x, y). A missing value does nothing.
void Shortcut(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const std::wstring_view name = NextText(context, args, lineEnd);
  const std::wstring_view size = NextText(context, args, lineEnd);

  std::array<wchar_t, kConfigStringChars> value{};
  if (ReadConfigString(context.state.config, L"shortcut", name, value) == 0) return;
  wchar_t* const program = value.data();
  const wchar_t* const displayName =
      NextToken(context.state.skin.variables, program, value.data() + value.size());
  context.nameText = displayName;

  const Expected<HICON> icon = GetFileIcon(context.state.files, program,
                                           size == L"s" ? IconSize::Small : IconSize::Large);
  if (icon) DrawIcon(context.target, x, y, *icon);
}

// "draw", "roundrect", x, y, width, height, colour, fill: a rounded rectangle in a colour
// text, or clipped from "image_" and an image file; fill "h" draws the outline only. Any other
// shape does nothing.
void Draw(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  if (NextText(context, args, lineEnd) != L"roundrect") return;
  const auto [x, y] = NextPosition(context, args, lineEnd);
  const int width = NextInt(context, args, lineEnd);
  const int height = NextInt(context, args, lineEnd);
  const std::wstring_view color = NextText(context, args, lineEnd);
  const int hollow = NextText(context, args, lineEnd) == L"h" ? 1 : 0;
  DrawSkinRoundRect(context, x, y, width, height, color, hollow);
}

constexpr std::array<SkinCommand, 6> kCommands = {{
    {L"image", &Image},
    {L"imagebutton", &ImageButton},
    {L"button", &Button},
    {L"poweron", &PowerOn},
    {L"shortcut", &Shortcut},
    {L"draw", &Draw},
}};

}  // namespace

CommandFamily ImageFamily() {
  return {.commands = kCommands, .conditions = {}, .operations = {}, .actions = {}};
}

}  // namespace bl
