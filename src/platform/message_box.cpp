// Message boxes: the window host's dialog, or one line on the error stream.
#include "platform/message_box.h"

#include <string>
#include <utility>

#include "platform/draw_trace.h"
#include "platform/text.h"

namespace bl {

void PlatformMessageBoxes::SetWindowHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  hook_ = std::move(hook);
}

int PlatformMessageBoxes::MessageBox(std::wstring_view text, std::wstring_view caption,
                                     unsigned type, DrawTrace* trace) {
  // The trace line comes first, so it precedes whatever the render draws after the box.
  if (trace != nullptr) trace->Append(TraceRecord("messagebox").Text("text", text));

  // The hook is called outside the lock: the dialog blocks until the user closes it.
  MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook = hook_;
  }
  if (hook) return hook(text, caption, type);

  if (errors_ != nullptr) {
    const std::string line = WideToUtf8(caption) + ": " + WideToUtf8(text) + "\n";
    std::fputs(line.c_str(), errors_);
    std::fflush(errors_);
  }
  return IDOK;
}

}  // namespace bl
