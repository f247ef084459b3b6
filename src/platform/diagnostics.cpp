/*
 * Turns a message about a skin into one line of text and hands it to whichever listeners the scope
 * carries. The trace gets a JSON record whose text already includes file and line; the sink gets
 * the parts separately.
 */
#include "platform/diagnostics.h"

#include "platform/draw_trace.h"

namespace bl {
namespace {

constexpr std::size_t kQuotedChars = 60;

}  // namespace

std::wstring DiagnosticLine(std::wstring_view file, int line, std::wstring_view text) {
  std::wstring out(file);
  if (line > 0) {
    out += L':';
    out += std::to_wstring(line);
  }
  out += L": ";
  out += text;
  return out;
}

std::wstring Quoted(std::wstring_view text) {
  std::wstring out = L"\"";
  // Text of 61 characters keeps 60 and gains the dots, so the result is at most 65 long, quotes
  // included.
  if (text.size() > kQuotedChars) {
    out += text.substr(0, kQuotedChars);
    out += L"...";
  } else {
    out += text;
  }
  out += L'"';
  return out;
}

void ReportDiagnosticAt(const DiagnosticScope& scope, int line, std::wstring_view text) {
  if (scope.trace != nullptr) {
    // AppendJson rather than Append, which could add the trace's own source line as a second
    // "line" key.
    scope.trace->AppendJson(TraceRecord("diagnostic")
                                .Int("line", line)
                                .Text("text", DiagnosticLine(scope.file, line, text))
                                .Json());
  }
  if (scope.sink != nullptr) scope.sink->Report(scope.file, line, text);
}

void ReportDiagnostic(const DiagnosticScope& scope, std::wstring_view text) {
  ReportDiagnosticAt(scope, scope.line, text);
}

void NoteFileRead(const DiagnosticScope* scope, const std::filesystem::path& hostPath) {
  if (scope != nullptr && scope->sink != nullptr) scope->sink->FileRead(hostPath);
}

}  // namespace bl
