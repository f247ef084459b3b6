/*
 * Shows a message in a plain Xlib window and blocks the calling thread in an event loop until the
 * user dismisses it. The text passes through Decode to code points and through LayOut to wrapped
 * lines of two-byte glyph indexes, and the measured lines then set the window's size. All
 * properties are in place before the window is mapped, and the loop redraws from the same lines on
 * exposure. Box owns the connection and what was created over it, so an early return releases just
 * what exists by then.
 */
#include "x11_error_box.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Xlib last: its macros would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace bl::cli {

namespace {

// Bounds on what the box shows: longer texts are cut.
constexpr std::size_t kLongestText = 4096;
constexpr std::size_t kMostLines = 30;
constexpr std::size_t kWidestLine = 72;  // characters, before a line is wrapped at a space
constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

using Line = std::vector<XChar2b>;

// UTF-8 to the font's characters: the Basic Multilingual Plane for a Unicode font, Latin-1
// for an older one; anything else, and every malformed byte, shows as "?".
std::vector<std::uint32_t> Decode(const std::string& text) {
  std::vector<std::uint32_t> out;
  // The cut only limits where a character may start: a sequence that begins before it is still
  // read whole, since the check below is against the text's real size.
  const std::size_t end = std::min(text.size(), kLongestText);
  for (std::size_t i = 0; i < end;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the number of continuation bytes, so 0xE2 gives 2. A stray
    // continuation byte, or 0xF8 and above, gives -1.
    const int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    std::uint32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1Fu) : extra == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
      // sign.
      code = (code << 6) | (next & 0x3Fu);
    }
    out.push_back(valid ? code : '?');
    // A malformed sequence uses up only its first byte, so the next one is tried as a new lead: C3
    // 41 becomes "?" and then "A".
    i += valid ? static_cast<std::size_t>(extra) + 1 : 1;
  }
  return out;
}

// The text in lines for the font: split at line breaks, wrapped at the last space before a
// line grows too wide.
std::vector<Line> LayOut(const std::string& text, const XFontStruct& font) {
  const bool unicode = font.max_byte1 > 0;
  const auto glyph = [unicode](std::uint32_t code) {
    if (code > (unicode ? 0xFFFFu : 0xFFu)) code = '?';
    return XChar2b{static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code & 0xFF)};
  };
  // Starting with one line keeps lines.back() valid, and an empty text still yields one empty
  // line.
  std::vector<Line> lines(1);
  for (std::uint32_t code : Decode(text)) {
    // One line beyond the limit may be started, because only that shows the last permitted line is
    // full. The surplus line is dropped after the loop.
    if (lines.size() > kMostLines) break;
    if (code == '\r') continue;
    if (code == '\n') {
      lines.emplace_back();
      continue;
    }
    if (code == '\t') code = ' ';
    lines.back().push_back(glyph(code));
    // A line is split only at its 73rd character. If that is a space, the 72 characters before it
    // stay together and the next line starts empty.
    if (lines.back().size() <= kWidestLine) continue;
    Line& full = lines.back();
    const auto space = std::find_if(full.rbegin(), full.rend(), [](const XChar2b& c) {
      return c.byte1 == 0 && c.byte2 == ' ';
    });
    // The cut lies just after the last space. With 73 characters and the last space at index 70,
    // cut is 71: the line keeps 0 to 69, the space vanishes and two characters move on. Without a
    // space, only the 73rd moves.
    const std::size_t cut = space == full.rend() ? full.size() - 1 : static_cast<std::size_t>(full.rend() - space);
    Line rest(full.begin() + static_cast<std::ptrdiff_t>(cut), full.end());
    full.resize(space == full.rend() ? cut : cut - 1);
    // This may reallocate the vector and leave `full` dangling, so the line is trimmed beforehand.
    lines.push_back(std::move(rest));
  }
  if (lines.size() > kMostLines) lines.resize(kMostLines);
  return lines;
}

int Width(XFontStruct* font, const Line& line) {
  return XTextWidth16(font, line.data(), static_cast<int>(line.size()));
}

// The server's resources of one box, released in reverse order.
struct Box {
  Display* display = nullptr;
  XFontStruct* font = nullptr;
  ::Window window = 0;
  GC gc = nullptr;

  // The connection closes last because the other releases are sent through it.
  ~Box() {
    if (gc != nullptr) XFreeGC(display, gc);
    if (window != 0) XDestroyWindow(display, window);
    if (font != nullptr) XFreeFont(display, font);
    if (display != nullptr) XCloseDisplay(display);
  }
};

}  // namespace

void ShowX11ErrorBox(unsigned long owner, const std::string& text, const std::string& caption) {
  Box box;
  box.display = XOpenDisplay(nullptr);
  if (box.display == nullptr) return;
  Display* display = box.display;
  box.font = XLoadQueryFont(display, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1");
  if (box.font == nullptr) box.font = XLoadQueryFont(display, "fixed");
  if (box.font == nullptr) return;
  XFontStruct* font = box.font;
  const std::vector<Line> lines = LayOut(text, *font);
  const int lineHeight = font->ascent + font->descent;
  int textWidth = kButtonWidth;
  for (const Line& line : lines) textWidth = std::max(textWidth, Width(font, line));
  const int width = std::max(textWidth + 2 * kMargin, 220);
  const int textHeight = lineHeight * static_cast<int>(lines.size());
  const int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  const int screen = DefaultScreen(display);
  const int x = std::max(0, (DisplayWidth(display, screen) - width) / 2);
  const int y = std::max(0, (DisplayHeight(display, screen) - height) / 2);
  const XRectangle button{static_cast<short>((width - kButtonWidth) / 2), static_cast<short>(height - kMargin - kButtonHeight),
                          kButtonWidth, kButtonHeight};

  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(display, screen);
  // Selected at creation, before mapping, so that the first Expose is not missed.
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask;
  box.window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attributes);
  const ::Window window = box.window;
  XGCValues values{};
  values.foreground = BlackPixel(display, screen);
  values.background = WhitePixel(display, screen);
  values.font = font->fid;
  box.gc = XCreateGC(display, window, GCForeground | GCBackground | GCFont, &values);

  // The caption as the title (UTF-8 for window managers that read it, Latin-1 for others),
  // a dialog of the panel's window that keeps its size.
  char* names[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW"),
                   const_cast<char*>("_NET_WM_NAME"), const_cast<char*>("UTF8_STRING"),
                   const_cast<char*>("_NET_WM_WINDOW_TYPE"), const_cast<char*>("_NET_WM_WINDOW_TYPE_DIALOG"),
                   const_cast<char*>("_NET_WM_STATE"), const_cast<char*>("_NET_WM_STATE_MODAL")};
  // Filled in the order of `names`, which the indexes used below depend on.
  Atom atoms[std::size(names)] = {};
  XInternAtoms(display, names, static_cast<int>(std::size(names)), False, atoms);
  std::string latin1;
  for (std::uint32_t code : Decode(caption)) latin1.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
  XStoreName(display, window, latin1.c_str());
  const std::string title = caption.substr(0, kLongestText);
  XChangeProperty(display, window, atoms[2], atoms[3], 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  // Xlib takes format 32 data as an array of long, which matches Atom even where long has 64 bits.
  XChangeProperty(display, window, atoms[4], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atoms[5]), 1);
  XChangeProperty(display, window, atoms[6], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atoms[7]), 1);
  // Window ids are valid across the whole server, so an owner created over another connection
  // works here.
  if (owner != 0) XSetTransientForHint(display, window, owner);
  XSizeHints size{};
  size.flags = PMinSize | PMaxSize;
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  XSetWMNormalHints(display, window, &size);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  Atom deleteWindow = atoms[1];
  // Without this protocol a window manager would typically cut the connection on close, instead of
  // sending the message the loop waits for.
  XSetWMProtocols(display, window, &deleteWindow, 1);
  XMapRaised(display, window);

  const auto inButton = [&button](int px, int py) {
    return px >= button.x && px < button.x + button.width && py >= button.y && py < button.y + button.height;
  };
  bool armed = false;
  for (bool done = false; !done;) {
    XEvent event;
    // Also flushes the buffered requests, so the window appears without a separate XFlush.
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose: {
        // Only the last Expose of a series redraws, and it redraws everything.
        if (event.xexpose.count != 0) break;
        int baseline = kMargin + font->ascent;
        for (const Line& line : lines) {
          XDrawString16(display, window, box.gc, kMargin, baseline, line.data(), static_cast<int>(line.size()));
          baseline += lineHeight;
        }
        // XDrawRectangle covers one pixel more than the size it is given, so the outline matches
        // inButton's bounds.
        XDrawRectangle(display, window, box.gc, button.x, button.y, button.width - 1u, button.height - 1u);
        static const XChar2b kOk[2] = {{0, 'O'}, {0, 'K'}};
        const int okWidth = XTextWidth16(font, kOk, 2);
        XDrawString16(display, window, box.gc, button.x + (button.width - okWidth) / 2,
                      button.y + (button.height + font->ascent - font->descent) / 2, kOk, 2);
        break;
      }
      case ButtonPress:
        // A click counts only if press and release both fall on the button; dragging off it before
        // releasing cancels.
        armed = event.xbutton.button == Button1 && inButton(event.xbutton.x, event.xbutton.y);
        break;
      case ButtonRelease:
        done = armed && event.xbutton.button == Button1 && inButton(event.xbutton.x, event.xbutton.y);
        armed = false;
        break;
      case KeyPress: {
        // Index 0 is the unshifted symbol, so held modifiers make no difference.
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        done = key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
        break;
      }
      case ClientMessage:
        done = event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
        break;
      default:
        break;
    }
  }
}

}  // namespace bl::cli
