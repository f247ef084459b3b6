// The image decoder's error box on X11: a small modal window with the text and an OK button,
// drawn with the server's core fonts. It talks to the server through a connection of its own,
// so any thread may show it while the window's thread goes on presenting.
#pragma once

#include <string>

namespace bl::cli {

// Shows the box over `owner` (an X window id, 0 for none) on the display the environment
// names, and returns once the user closes it with OK, Return, Escape or the close button.
// Without a display it returns at once.
void ShowX11ErrorBox(unsigned long owner, const std::string& text, const std::string& caption);

}  // namespace bl::cli
