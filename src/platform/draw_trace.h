// The draw trace: one JSON object per line for every drawing call made on a traced device
// context, in order. Tests and skin authors read it to see what a render drew.
//
// A device context is marked traced with SetDrawTrace (platform/gdi.h); its primitives then
// append records such as
//   {"op":"text","rect":[l,t,r,b],"text":"...","color":"rrggbb"}
//   {"op":"rect","rect":[l,t,r,b],"pen":"rrggbb","penWidth":1,"brush":null}
// Other layers append their own records (images, render starts) with TraceRecord. Strings are
// UTF-8 with JSON escapes; colours are "rrggbb" in lower-case hexadecimal, red first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rect.h"

namespace bl {

// A JSON string literal (quotes included) for wide text, encoded as UTF-8. Quote, backslash
// and control characters are escaped; characters that are not Unicode scalar values become
// U+FFFD.
std::string JsonQuote(std::wstring_view text);

// The same for text that is already UTF-8; invalid bytes become U+FFFD.
std::string JsonQuoteUtf8(std::string_view utf8);

// One record under construction. Keys are appended in call order after "op".
// Plain value; the text is built in place.
class TraceRecord {
 public:
  explicit TraceRecord(std::string_view op);

  TraceRecord& Int(std::string_view key, long long value);
  // A real number in its shortest exact decimal form; NaN and infinities are written as null.
  TraceRecord& Real(std::string_view key, double value);
  TraceRecord& Text(std::string_view key, std::wstring_view value);
  TraceRecord& Utf8(std::string_view key, std::string_view value);
  // A platform colour value (red in the low byte) as "rrggbb".
  TraceRecord& Color(std::string_view key, std::uint32_t colorref);
  TraceRecord& Null(std::string_view key);
  // [left,top,right,bottom]
  TraceRecord& Rect(std::string_view key, const RECT& rect);
  // A flat array of integers, e.g. a point [x,y].
  TraceRecord& Ints(std::string_view key, std::initializer_list<long long> values);
  // A value that is already JSON text (an array of points, say); the caller vouches for it.
  TraceRecord& Raw(std::string_view key, std::string_view json);

  // The finished object, without a line end.
  std::string Json() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_;
};

// The sink a caller owns and hands to a device context. Appends are serialised by a mutex, so
// a trace may be read from another thread while a render writes to it.
//
// While a render interprets its skin, the interpreter names the skin line it is at with
// SetSourceLine, and every record appended meanwhile ends with "line":N, the number of that
// line (1 is the first; 0 for what the engine draws itself, such as the background copy at
// the start of a full render).
class DrawTrace {
 public:
  // Appends the record, with the source line when one is set.
  void Append(const TraceRecord& record);
  // Appends a line that already holds one JSON object (no line end), as it stands.
  void AppendJson(std::string json);

  // The skin line that records belong to from now on; kNoSourceLine: none, no "line" key.
  static constexpr int kNoSourceLine = -1;
  void SetSourceLine(int line) { sourceLine_.store(line, std::memory_order_relaxed); }

  // A copy of the lines so far, oldest first.
  std::vector<std::string> Lines() const;
  // The lines joined, each followed by "\n": the content of a .jsonl file.
  std::string Text() const;
  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<int> sourceLine_{kNoSourceLine};
};

}  // namespace bl
