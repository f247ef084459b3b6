// The shell's file icons: the picture the desktop shows for a program or a file, as the
// platform's small (16 × 16) or large (32 × 32) icon.
//
// A freedesktop launcher (a ".desktop" file) shows the icon its [Desktop Entry] group names with
// "Icon": an image file when the value is a path, else the PNG of that name in the icon theme,
// searched in hicolor/<size>x<size>/apps (the icon's own size first, then the nearest larger,
// then smaller sizes) and then in pixmaps, under $XDG_DATA_HOME/icons and each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset). An image file (PNG, BMP, GIF, JPEG,
// TGA, told by its content) shows itself. Other files have no icon.
//
// The picture is scaled by nearest pixel to fit the icon, centred, keeping its proportions;
// pixels with an alpha below 128, and the margins, are transparent in the icon's mask.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/result.h"

namespace bl {

enum class IconSize { Small, Large };

// Side of the platform's small and large icons, in pixels.
inline constexpr int kSmallIconSide = 16;
inline constexpr int kLargeIconSide = 32;

// The icon of the file at a device path (mapped through files). The caller owns the icon and
// drops it when drawn. Fails, with a one-line reason, when the path does not map, the file
// cannot be read, or it has no icon.
Expected<HICON> GetFileIcon(const DeviceFiles& files, std::wstring_view devicePath, IconSize size);

}  // namespace bl
