// Lines of skin text, read the way the platform's wide-character line reader read a file: each
// read takes at most `capacity - 1` characters, the line end stays in the returned text, and a
// longer physical line comes back in pieces, each further piece being a line of its own. Lines
// are decoded as UTF-8 with a per-line fall-back to Windows-1252; a UTF-8 byte-order mark at the
// start is skipped, and CR LF reads as LF (a CR alone is kept).
//
// The splitting and decoding live here once; a source only hands over physical lines of bytes.
// TextFileReader (platform/files.h) reads a file, TextLineSource a string held in memory.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace bl {

class LineSource {
 public:
  LineSource() = default;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;
  virtual ~LineSource() = default;

  // Reads the next line into buffer (at most buffer.size() - 1 characters, zero-terminated).
  // Returns false at the end of the text (buffer then holds ""), and for a buffer too small to
  // hold one character and the terminator.
  bool ReadLine(std::span<wchar_t> buffer);

  // The number of the physical line the last read came from (1 is the first; 0 before any).
  int LineNumber() const { return lineNumber_; }
  // True when the last read was a further piece of a physical line longer than the buffer.
  bool ContinuesLine() const { return continues_; }

 protected:
  // Appends the next physical line's bytes, its LF included when it has one, to `bytes`
  // (which comes in empty); false when no byte is left.
  virtual bool NextPhysicalLine(std::string& bytes) = 0;

 private:
  // Reads and decodes the next physical line into pending_; false at the end.
  bool ReadPhysicalLine();

  std::wstring pending_;        // decoded characters of the current physical line
  std::size_t pendingPos_ = 0;  // how many of them have been returned
  bool atStart_ = true;         // nothing read yet: a byte-order mark may follow
  int lineNumber_ = 0;          // physical lines read so far
  bool continues_ = false;      // the last read did not start its physical line
};

// Skin text held in memory (bytes as a file would hold them), so that a skin can be
// interpreted without a file on disk.
class TextLineSource final : public LineSource {
 public:
  explicit TextLineSource(std::string text) : text_(std::move(text)) {}

 protected:
  bool NextPhysicalLine(std::string& bytes) override;

 private:
  std::string text_;
  std::size_t position_ = 0;
};

}  // namespace bl
