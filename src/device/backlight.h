// The display backlight: its on/off state and brightness level, read and written through the
// device utility library "ppcutil.dll" (ppcutil.so of the installation folder, see
// platform/backlight_util/ppcutil.h), which keeps them as HKEY_CURRENT_USER
// ControlPanel\Backlight values "OnOff" and "Brightness". The library is loaded for each call
// and unloaded before it returns; the installation folder is the configuration's "InstlDir",
// and only an absolute folder is used, so the library never comes from a search path.
#pragma once

#include <cstdint>

namespace bl {

struct ConfigStore;

// The level skins see: -1 not available, 0 backlight off, otherwise the stored brightness
// (returned as it is stored, whatever its range).
std::int32_t ReadBacklightLevel(ConfigStore& config);

// Stores brightness `level` (0 to 4; 0 also switches the backlight off) and sets the named
// event "BackLightChangeEvent" so that listeners apply it. Non-zero on success; 0 when the
// level is above 4 (nothing is written), the library or its entry is missing, the brightness
// cannot be written, or the event cannot be set. The on/off write's own result is returned
// otherwise.
int SetBacklightBrightness(ConfigStore& config, std::uint32_t level);

}  // namespace bl
