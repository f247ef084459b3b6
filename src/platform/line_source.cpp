#include "platform/line_source.h"

#include <algorithm>
#include <climits>

#include "platform/text.h"

namespace bl {

bool LineSource::ReadPhysicalLine() {
  std::string bytes;
  if (!NextPhysicalLine(bytes) || bytes.empty()) return false;
  if (lineNumber_ < INT_MAX) ++lineNumber_;

  // The byte-order mark of a UTF-8 text is not text.
  if (atStart_) {
    atStart_ = false;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  }
  // Text mode: CR LF reads as LF.
  if (bytes.ends_with("\r\n")) bytes.erase(bytes.size() - 2, 1);
  // UTF-8 when the line is valid UTF-8, Windows-1252 otherwise.
  pending_ = DecodeTextLine(bytes);
  pendingPos_ = 0;
  return true;
}

bool LineSource::ReadLine(std::span<wchar_t> buffer) {
  if (buffer.empty()) return false;
  buffer[0] = L'\0';
  if (buffer.size() < 2) return false;
  if (pendingPos_ >= pending_.size()) {
    // A BOM-only first line decodes to nothing; read on so that it never shows as a line.
    do {
      if (!ReadPhysicalLine()) return false;
    } while (pending_.empty());
  }
  continues_ = pendingPos_ != 0;
  const std::size_t take = std::min(buffer.size() - 1, pending_.size() - pendingPos_);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), take, buffer.begin());
  buffer[take] = L'\0';
  pendingPos_ += take;
  return true;
}

bool TextLineSource::NextPhysicalLine(std::string& bytes) {
  if (position_ >= text_.size()) return false;
  const std::size_t newline = text_.find('\n', position_);
  const std::size_t end = newline == std::string::npos ? text_.size() : newline + 1;
  bytes.assign(text_, position_, end - position_);
  position_ = end;
  return true;
}

}  // namespace bl
