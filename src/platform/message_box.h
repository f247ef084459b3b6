// Message boxes: the one dialog the engine ever shows (the PNG decoder's error).
//
// In a window session the box is a modal dialog that the window host draws; without one (the
// command line's headless runs, the tests) it is one line on the error stream. Either way the
// render's draw trace gets {"op":"messagebox","text":"..."} so a preview shows that it happened.
//
// Threads: a box is shown by the thread that asks (normally the render thread) and blocks it
// until the box is closed. The window hook may be set or cleared from another thread meanwhile.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>

namespace bl {

class DrawTrace;

// Button sets and results, as the platform numbers them (only OK is used).
inline constexpr unsigned MB_OK = 0x00000000;
inline constexpr int IDOK = 1;

// What shows a message box. The engine holds one through a pointer it is given.
class MessageBoxLayer {
 public:
  virtual ~MessageBoxLayer() = default;

  // Shows text under caption with the buttons of type, modally, and returns the button the
  // user pressed. trace (may be null) is the draw trace of the render that asked.
  virtual int MessageBox(std::wstring_view text, std::wstring_view caption, unsigned type,
                         DrawTrace* trace) = 0;
};

// The window host's dialog: shows the box and returns the button pressed once it is closed.
using MessageBoxHook =
    std::function<int(std::wstring_view text, std::wstring_view caption, unsigned type)>;

// The platform's message boxes: the window host's dialog when it has set one, else a line
// "CAPTION: text" on the error stream (stderr unless another is given; not owned, must outlive
// the layer). Headless boxes return IDOK at once.
class PlatformMessageBoxes final : public MessageBoxLayer {
 public:
  explicit PlatformMessageBoxes(std::FILE* errors = stderr) : errors_(errors) {}

  // Set by the window host when its window exists; an empty hook returns to headless.
  void SetWindowHook(MessageBoxHook hook);

  int MessageBox(std::wstring_view text, std::wstring_view caption, unsigned type,
                 DrawTrace* trace) override;

 private:
  std::FILE* errors_;
  std::mutex hookMutex_;  // guards hook_
  MessageBoxHook hook_;
};

}  // namespace bl
