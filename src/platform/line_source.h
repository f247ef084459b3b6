// Lines of skin text, read the way the platform's wide-character line reader read a file: each
// read takes at most `capacity - 1` characters, the line end stays in the returned text, and a
// longer physical line comes back in pieces, each further piece being a line of its own. Lines
// are decoded as UTF-8 with a per-line fall-back to Windows-1252; a UTF-8 byte-order mark at the
// start is skipped, and CR LF reads as LF (a CR alone is kept).
//
// Memory stays bounded whatever a physical line's length: a line longer than one chunk
// (kTextLineChunkBytes) is first scanned to tell its encoding, then read again and decoded a
// chunk at a time as its pieces are taken. A source that cannot go back (a pipe) decides the
// encoding of such a line chunk by chunk.
//
// The splitting, chunking and decoding live here once; a source only hands over bytes.
// TextFileReader (platform/files.h) reads a file, TextLineSource a string held in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bl {

inline constexpr std::size_t kTextLineChunkBytes = 64 * 1024;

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
  // Copies up to `size` of the next bytes into `out`; returns how many (0 at the end).
  virtual std::size_t ReadBytes(char* out, std::size_t size) = 0;
  // The offset of the next byte ReadBytes hands over, -1 for a source that cannot go back;
  // and a move to such an offset.
  virtual std::int64_t Offset() const { return -1; }
  virtual bool SeekTo(std::int64_t /*offset*/) { return false; }
  // At most how many bytes ReadBytes still has: a read-ahead is sized by it, so that a short
  // text in memory costs no chunk-sized buffer. Unknown for most sources (a chunk's worth).
  virtual std::size_t BytesLeftAtMost() const { return kTextLineChunkBytes; }
  // A source that holds its bytes in memory lends the next of them instead of copying them
  // (empty: none, or a source that does not lend); they must stay valid and unchanged while
  // the source lives, and the source moves past them as ReadBytes would.
  virtual std::string_view LendBytes() { return {}; }

 private:
  // Reads and decodes the next physical line (or its first chunk) into pending_; false at
  // the end.
  bool ReadPhysicalLine();
  // Decodes the next chunk of a long line into pending_.
  void ReadLineChunk();
  // Makes sure read-ahead bytes are there; false at the end.
  bool Fill();
  // Takes the next physical line when it lies whole (LF included, at most a chunk) in the
  // read-ahead, as a view into it; false, taking nothing, otherwise.
  bool TakeShortLine(std::string_view& line);
  // Appends bytes up to and including the next LF, at most `limit` of them; true when the
  // line ended (LF or the end of the text) within them.
  bool TakeLineBytes(std::string& bytes, std::size_t limit);
  // Appends up to `count` bytes (fewer at the end).
  void TakeBytes(std::string& bytes, std::size_t count);
  // Keeps the bytes of `bytes` from `keep` on for the next read and cuts them off.
  void PutBack(std::string& bytes, std::size_t keep);
  // The offset of the next byte the reader takes, -1 for a source that cannot go back; and a
  // move there.
  std::int64_t Position() const;
  bool Rewind(std::int64_t position);

  std::wstring pending_;        // decoded characters of the current chunk of the line
  std::size_t pendingPos_ = 0;  // how many of them have been returned
  bool atStart_ = true;         // nothing read yet: a byte-order mark may follow
  int lineNumber_ = 0;          // physical lines read so far
  bool continues_ = false;      // the last read did not start its physical line
  // Bytes read ahead of the reader, from aheadPos_ on: lent by the source, read into chunk_,
  // or put back into aheadStore_.
  std::string_view ahead_;
  std::size_t aheadPos_ = 0;
  std::unique_ptr<char[]> chunk_;
  std::size_t chunkSize_ = 0;
  std::string aheadStore_;
  std::string lineBytes_;       // a line gathered across read-aheads
  // A long line: its bytes not yet decoded, whether they are UTF-8 (known when the line could
  // be scanned), and whether its last two bytes are CR LF.
  std::uint64_t lineLeft_ = 0;
  std::optional<bool> lineUtf8_;
  bool lineEndsCrLf_ = false;
};

// Skin text held in memory (bytes as a file would hold them), so that a skin can be
// interpreted without a file on disk.
class TextLineSource final : public LineSource {
 public:
  explicit TextLineSource(std::string text)
      : kept_(std::make_shared<const std::string>(std::move(text))), text_(*kept_) {}
  // Text shared with its owner, which never changes it while this source reads it.
  explicit TextLineSource(std::shared_ptr<const std::string> text)
      : kept_(text ? std::move(text) : std::make_shared<const std::string>()), text_(*kept_) {}

 protected:
  std::size_t ReadBytes(char* out, std::size_t size) override;
  std::string_view LendBytes() override;
  std::int64_t Offset() const override { return static_cast<std::int64_t>(position_); }
  bool SeekTo(std::int64_t offset) override;
  std::size_t BytesLeftAtMost() const override { return text_.size() - std::min(position_, text_.size()); }

 private:
  std::shared_ptr<const std::string> kept_;
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace bl
