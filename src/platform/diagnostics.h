// Diagnostics for skin authors: a side channel through which the interpreter and the loaders
// say what they skipped and why ("demo.skn:42: unknown command "txet" (did you mean "text"?)").
//
// The panel draws exactly what it drew without them: a diagnostic never changes a render. A
// render reports only while someone listens (a sink, or a draw trace on the surface); with
// neither, the checks are not made at all.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace bl {

class DrawTrace;

// Who listens: the command line prints what it hears, a window session also watches the
// files a render read. Calls come from the render thread (and the window thread for the
// pre-passes); an implementation guards its own state.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  // One diagnostic: the file it is about (the skin's file name), the line it is about (1 is
  // the first line; 0 for the file as a whole) and what happened.
  virtual void Report(std::wstring_view file, int line, std::wstring_view text) = 0;
  // A host file the panel read while drawing (the skin, an image).
  virtual void FileRead(const std::filesystem::path& /*hostPath*/) {}
};

// Where a render stands in its skin, for whoever reports: the listeners, the skin's file name,
// the line being interpreted and its keyword. Owned by one render (or one pre-pass).
struct DiagnosticScope {
  DiagnosticSink* sink = nullptr;  // not owned
  DrawTrace* trace = nullptr;      // not owned
  std::wstring file;
  int line = 0;
  std::wstring_view keyword;  // points into the render's line buffer

  bool Active() const { return sink != nullptr || trace != nullptr; }
};

// Reports text at the scope's file and line: to the sink, and to the trace as
// {"op":"diagnostic","line":N,"text":"FILE:LINE: text"}. Does nothing without listeners.
void ReportDiagnostic(const DiagnosticScope& scope, std::wstring_view text);
// The same at another line of the file (a block's opening line, say).
void ReportDiagnosticAt(const DiagnosticScope& scope, int line, std::wstring_view text);
// Tells the sink that a host file was read. Does nothing without a sink.
void NoteFileRead(const DiagnosticScope* scope, const std::filesystem::path& hostPath);

// The text one diagnostic prints as: "FILE:LINE: text" ("FILE: text" for line 0).
std::wstring DiagnosticLine(std::wstring_view file, int line, std::wstring_view text);

// A quoted piece of skin text for a message, cut to 60 characters.
std::wstring Quoted(std::wstring_view text);

}  // namespace bl
