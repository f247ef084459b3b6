/*
 * Builds JSON objects one field at a time and collects them as lines in memory. A TraceRecord
 * grows a single string through chained calls, each adding a key and a value; DrawTrace takes the
 * finished text and keeps it in order of arrival. The list of lines is guarded by a mutex, whereas
 * the current source line is an atomic read outside it.
 */
#include "platform/draw_trace.h"

#include <charconv>
#include <cmath>

#include "platform/text.h"

namespace bl {
namespace {

// Appends one code point as UTF-8 with the JSON escapes a string needs.
void AppendEscaped(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20) {
    out += "\\u00";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
    return;
  }
  // Surrogates and values past the Unicode range have no valid UTF-8 form, so U+FFFD stands in and
  // the line stays well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  AppendUtf8(out, c);
}

}  // namespace

std::string JsonQuote(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (wchar_t c : text) AppendEscaped(out, static_cast<char32_t>(static_cast<std::uint32_t>(c)));
  out += '"';
  return out;
}

std::string JsonQuoteUtf8(std::string_view utf8) { return JsonQuote(Utf8ToWide(utf8)); }

TraceRecord::TraceRecord(std::string_view op) {
  // The object is left open here so that fields can follow. As "op" is already in place, Key can
  // start with a comma every time.
  text_ = "{\"op\":";
  text_ += JsonQuoteUtf8(op);
}

void TraceRecord::Key(std::string_view key) {
  text_ += ',';
  text_ += JsonQuoteUtf8(key);
  text_ += ':';
}

TraceRecord& TraceRecord::Int(std::string_view key, long long value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

TraceRecord& TraceRecord::Real(std::string_view key, double value) {
  Key(key);
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(value)) {
    text_ += "null";
    return *this;
  }
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale; 64 bytes is ample for that.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.append(buffer, result.ptr);
  return *this;
}

TraceRecord& TraceRecord::Text(std::string_view key, std::wstring_view value) {
  Key(key);
  text_ += JsonQuote(value);
  return *this;
}

TraceRecord& TraceRecord::Utf8(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonQuoteUtf8(value);
  return *this;
}

TraceRecord& TraceRecord::Color(std::string_view key, std::uint32_t colorref) {
  static constexpr char kHex[] = "0123456789abcdef";
  Key(key);
  text_ += '"';
  // The lowest byte comes first, so 0x00FF8000 is written as "0080ff".
  for (int shift : {0, 8, 16}) {
    unsigned channel = (colorref >> shift) & 0xFF;
    text_ += kHex[channel >> 4];
    text_ += kHex[channel & 0xF];
  }
  text_ += '"';
  return *this;
}

TraceRecord& TraceRecord::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

TraceRecord& TraceRecord::Rect(std::string_view key, const RECT& rect) {
  return Ints(key, {rect.left, rect.top, rect.right, rect.bottom});
}

TraceRecord& TraceRecord::Ints(std::string_view key, std::initializer_list<long long> values) {
  Key(key);
  text_ += '[';
  bool first = true;
  for (long long v : values) {
    if (!first) text_ += ',';
    first = false;
    text_ += std::to_string(v);
  }
  text_ += ']';
  return *this;
}

// The value goes in unescaped, so the caller must pass complete, valid JSON.
TraceRecord& TraceRecord::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

void DrawTrace::Append(const TraceRecord& record) {
  const int line = sourceLine_.load(std::memory_order_relaxed);
  if (line == kNoSourceLine) {
    AppendJson(record.Json());
    return;
  }
  // Int changes the record it is called on, so the line number goes onto a copy and the caller's
  // record stays as it was.
  TraceRecord lined = record;
  AppendJson(lined.Int("line", line).Json());
}

void DrawTrace::AppendJson(std::string json) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(json));
}

std::vector<std::string> DrawTrace::Lines() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, which later appends or a Clear do not affect.
  return lines_;
}

std::string DrawTrace::Text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

std::size_t DrawTrace::Size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void DrawTrace::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace bl
