#include "x11_window_state.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace bl::cli {

bool AskToStayBelow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  const ::Window x11Window = info.info.x11.window;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom below = XInternAtom(display, "_NET_WM_STATE_BELOW", False);
  // An unmapped window states its wishes in the property; the window manager reads it when
  // the window is mapped.
  XChangeProperty(display, x11Window, state, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(&below), 1);
  XFlush(display);
  return true;
}

}  // namespace bl::cli
