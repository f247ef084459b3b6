// Image commands:
//   image, x, y, file, flags                draws an image file
//   imagebutton, x, y, file, flags, ...     the normal half of a two-picture image and a button
//   button, x, y, width, height, ...        a tappable area (DefineButton)
//   poweron, ...                            a button the power-on message performs
//   shortcut, x, y, name, size              a program's icon
//   draw, roundrect, x, y, w, h, colour, fill   a rounded rectangle
#include <array>
#include <span>

#include "skin/buttons.h"
#include "skin/command_table.h"

namespace bl {
namespace {

// "button", x, y, width, height, target, type, parameter, regions...: DefineButton with the
// current offset, loaded data, feed and region.
void Button(RenderContext& context, wchar_t* args, wchar_t* lineEnd) {
  DefineButton(context.state, args, lineEnd, context.offset, context.loadedData,
               context.currentFeed, context.CurrentRegion());
}

constexpr std::array<SkinCommand, 1> kCommands = {{
    {L"button", &Button},
}};

}  // namespace

std::span<const SkinCommand> ImageCommands() { return kCommands; }

}  // namespace bl
