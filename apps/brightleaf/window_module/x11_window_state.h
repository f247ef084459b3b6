// What SDL's window flags do not say on X11: the desktop widget's wish to stay below normal
// windows. Kept apart because Xlib's macros (Status, None, Bool) collide with our names.
#pragma once

struct SDL_Window;

namespace bl::cli {

// Adds _NET_WM_STATE_BELOW (and keeps SDL's skip-taskbar and skip-pager states) to a window
// that is not mapped yet, for window managers that follow the EWMH. False when the window
// is not an X11 window (Wayland, say): there the wish is left out.
bool AskToStayBelow(SDL_Window* window);

}  // namespace bl::cli
