#include "platform/line_source.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/text.h"

namespace bl {
namespace {

// How many bytes of `bytes` end on a character boundary: a UTF-8 sequence cut at the end is
// left for the next chunk. Valid text cut there gives valid chunks, and chunks that are all
// valid make valid text, so validity can be judged chunk by chunk.
std::size_t WholeCharacters(std::string_view bytes) {
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// Decodes one line's bytes into `out`, whose storage is kept from line to line: a line of
// ASCII characters (the common case) is written straight in; any other goes through
// DecodeTextLine.
void DecodeLineInto(std::string_view bytes, std::wstring& out) {
  out.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80) {
      out = DecodeTextLine(bytes);
      return;
    }
    out[i] = static_cast<wchar_t>(b);
  }
}

}  // namespace

bool LineSource::Fill() {
  if (aheadPos_ < ahead_.size()) return true;
  aheadPos_ = 0;
  ahead_ = LendBytes();
  if (!ahead_.empty()) return true;
  const std::size_t want = std::min(kTextLineChunkBytes, BytesLeftAtMost());
  if (want == 0) return false;
  // The storage is made once per source and never cleared: only what ReadBytes wrote is read.
  if (chunkSize_ < want) {
    chunk_ = std::make_unique_for_overwrite<char[]>(want);
    chunkSize_ = want;
  }
  ahead_ = std::string_view(chunk_.get(), ReadBytes(chunk_.get(), want));
  return !ahead_.empty();
}

bool LineSource::TakeShortLine(std::string_view& line) {
  if (!Fill()) return false;
  const std::string_view window = ahead_.substr(aheadPos_, kTextLineChunkBytes);
  const std::size_t lineFeed = window.find('\n');
  if (lineFeed == std::string_view::npos) return false;
  line = window.substr(0, lineFeed + 1);
  aheadPos_ += line.size();
  return true;
}

bool LineSource::TakeLineBytes(std::string& bytes, std::size_t limit) {
  for (std::size_t n = 0; n < limit;) {
    if (!Fill()) return true;
    const char* begin = ahead_.data() + aheadPos_;
    const std::size_t available = std::min(ahead_.size() - aheadPos_, limit - n);
    const auto* end = static_cast<const char*>(std::memchr(begin, '\n', available));
    const std::size_t take = end != nullptr ? static_cast<std::size_t>(end - begin) + 1 : available;
    bytes.append(begin, take);
    aheadPos_ += take;
    n += take;
    if (end != nullptr) return true;
  }
  return false;
}

void LineSource::TakeBytes(std::string& bytes, std::size_t count) {
  while (count > 0 && Fill()) {
    const std::size_t take = std::min(ahead_.size() - aheadPos_, count);
    bytes.append(ahead_.substr(aheadPos_, take));
    aheadPos_ += take;
    count -= take;
  }
}

void LineSource::PutBack(std::string& bytes, std::size_t keep) {
  std::string joined = bytes.substr(keep);
  joined += ahead_.substr(aheadPos_);
  aheadStore_ = std::move(joined);
  ahead_ = aheadStore_;
  aheadPos_ = 0;
  bytes.resize(keep);
}

std::int64_t LineSource::Position() const {
  const std::int64_t offset = Offset();
  if (offset < 0) return -1;
  return offset - static_cast<std::int64_t>(ahead_.size() - aheadPos_);
}

bool LineSource::Rewind(std::int64_t position) {
  ahead_ = {};
  aheadPos_ = 0;
  return SeekTo(position);
}

bool LineSource::ReadPhysicalLine() {
  // A line that lies whole in the read-ahead is decoded from there; any other is gathered
  // first.
  std::string_view line;
  bool ended = true;
  if (!TakeShortLine(line)) {
    lineBytes_.clear();
    ended = TakeLineBytes(lineBytes_, kTextLineChunkBytes);
    line = lineBytes_;
  }
  if (line.empty()) return false;
  if (lineNumber_ < INT_MAX) ++lineNumber_;

  // The byte-order mark of a UTF-8 text is not text.
  if (atStart_) {
    atStart_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (ended) {
    // Text mode: CR LF reads as LF. UTF-8 when the line is valid UTF-8, Windows-1252
    // otherwise; the CR, like the LF, is ASCII and changes neither.
    const bool crLf = line.ends_with("\r\n");
    DecodeLineInto(crLf ? line.substr(0, line.size() - 2) : line, pending_);
    if (crLf) pending_ += L'\n';
    pendingPos_ = 0;
    return true;
  }
  std::string bytes(line);

  // A long line. Scan it to its end for its length, its encoding and its line end, then go
  // back to its start and decode it a chunk at a time. Its start is asked of the source only
  // here: a file source asks the system for its offset, which short lines never need.
  const std::int64_t taken = Position();
  const std::int64_t start = taken < 0 ? -1 : taken - static_cast<std::int64_t>(bytes.size());
  lineUtf8_.reset();
  lineEndsCrLf_ = false;
  if (start >= 0) {
    std::uint64_t length = 0;
    bool valid = true;
    std::string chunk = std::move(bytes);
    std::string tail;  // the last two bytes judged so far
    for (bool last = false; !last;) {
      const std::size_t whole = WholeCharacters(chunk);
      valid = valid && IsValidUtf8(std::string_view(chunk).substr(0, whole));
      length += whole;
      tail += chunk.substr(whole >= 2 ? whole - 2 : 0, std::min<std::size_t>(whole, 2));
      tail.erase(0, tail.size() > 2 ? tail.size() - 2 : 0);
      chunk.erase(0, whole);
      last = TakeLineBytes(chunk, kTextLineChunkBytes);
      if (last) {
        valid = valid && IsValidUtf8(chunk);
        length += chunk.size();
        lineEndsCrLf_ = (tail + chunk).ends_with("\r\n");
      }
    }
    if (!Rewind(start)) return false;
    lineUtf8_ = valid;
    lineLeft_ = length;
    ReadLineChunk();
    return true;
  }
  // A source that cannot go back: the chunk read so far, the rest as it comes.
  const std::size_t whole = WholeCharacters(bytes);
  PutBack(bytes, whole > 0 ? whole : bytes.size());
  lineLeft_ = UINT64_MAX;
  pending_ = DecodeTextLine(bytes);
  pendingPos_ = 0;
  return true;
}

void LineSource::ReadLineChunk() {
  std::string bytes;
  pendingPos_ = 0;
  if (lineUtf8_.has_value()) {
    // A scanned line: exactly its remaining bytes, never ending between its CR and LF.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(lineLeft_, kTextLineChunkBytes));
    if (lineLeft_ - want == 1) ++want;
    TakeBytes(bytes, want);
    if (bytes.empty()) {  // the text became shorter since the scan
      lineLeft_ = 0;
      pending_.clear();
      return;
    }
    const std::size_t whole = *lineUtf8_ ? WholeCharacters(bytes) : bytes.size();
    PutBack(bytes, whole > 0 ? whole : bytes.size());
    lineLeft_ = bytes.size() >= lineLeft_ ? 0 : lineLeft_ - bytes.size();
    if (lineLeft_ == 0 && lineEndsCrLf_ && bytes.ends_with("\r\n")) bytes.erase(bytes.size() - 2, 1);
    pending_ = *lineUtf8_ ? Utf8ToWide(bytes) : Windows1252ToWide(bytes);
    return;
  }
  if (TakeLineBytes(bytes, kTextLineChunkBytes)) {
    lineLeft_ = 0;
    if (bytes.ends_with("\r\n")) bytes.erase(bytes.size() - 2, 1);
  } else {
    const std::size_t whole = WholeCharacters(bytes);
    PutBack(bytes, whole > 0 ? whole : bytes.size());
  }
  pending_ = DecodeTextLine(bytes);
}

bool LineSource::ReadLine(std::span<wchar_t> buffer) {
  if (buffer.empty()) return false;
  buffer[0] = L'\0';
  if (buffer.size() < 2) return false;
  // A piece may span the chunks of a long line, never two physical lines.
  const std::size_t room = buffer.size() - 1;
  std::size_t filled = 0;
  bool startsLine = false;
  while (filled < room) {
    if (pendingPos_ >= pending_.size()) {
      if (lineLeft_ > 0) {
        ReadLineChunk();
        continue;
      }
      if (filled > 0) break;
      // A BOM-only first line decodes to nothing; read on so that it never shows as a line.
      do {
        if (!ReadPhysicalLine()) return false;
      } while (pending_.empty() && lineLeft_ == 0);
      startsLine = true;
    }
    const std::size_t take = std::min(room - filled, pending_.size() - pendingPos_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingPos_), take,
                buffer.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += take;
    pendingPos_ += take;
  }
  buffer[filled] = L'\0';
  continues_ = !startsLine;
  return true;
}

std::string_view TextLineSource::LendBytes() {
  const std::string_view rest = text_.substr(std::min(position_, text_.size()));
  position_ += rest.size();
  return rest;
}

std::size_t TextLineSource::ReadBytes(char* out, std::size_t size) {
  const std::size_t take = std::min(size, text_.size() - std::min(position_, text_.size()));
  std::memcpy(out, text_.data() + position_, take);
  position_ += take;
  return take;
}

bool TextLineSource::SeekTo(std::int64_t offset) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) > text_.size()) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

}  // namespace bl
