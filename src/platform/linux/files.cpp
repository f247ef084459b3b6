#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True when `inner` is `outer` or lies below it, comparing whole path components.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator of outer
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Follows the symbolic links of the existing part of `mapped` and checks that the result still
// lies inside the root. Paths whose links cannot be resolved are judged by their text alone.
bool ResolvesInsideRoot(const fs::path& mapped, const fs::path& root) {
  std::error_code error;
  const fs::path realRoot = fs::weakly_canonical(root, error);
  if (error) return true;
  const fs::path realMapped = fs::weakly_canonical(mapped, error);
  if (error) return true;
  return IsWithin(realMapped, realRoot);
}

// The link check, paid only where a link is: each part below the root is looked at with
// lstat, and only when one of them is a symbolic link is the whole path resolved (above).
// The root's own path is where the user put the device and is not looked at. A part that
// does not exist, or cannot be looked at, ends the walk: nothing below it is a link either.
bool LinksStayInsideRoot(const fs::path& root, std::span<const std::string> parts, const fs::path& mapped) {
  std::string prefix = root.native();
  for (const std::string& part : parts) {
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += part;
    struct stat status {};
    if (::lstat(prefix.c_str(), &status) != 0) return true;
    if (S_ISLNK(status.st_mode)) return ResolvesInsideRoot(mapped, root);
  }
  return true;
}

std::string ErrnoText(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<fs::path> DeviceFiles::MapPath(std::wstring_view devicePath) const {
  if (devicePath.empty() || devicePath.find(L'\0') != std::wstring_view::npos) {
    return std::nullopt;
  }
  if (devicePath.front() == L'/') return fs::path(WideToUtf8(devicePath));

  // Walk the parts; ".." may step back inside the root but never above it.
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (start <= devicePath.size()) {
    std::size_t end = start;
    while (end < devicePath.size() && !IsSeparator(devicePath[end])) ++end;
    const std::wstring_view part = devicePath.substr(start, end - start);
    if (part == L"..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::vector<std::string> hostParts;
  hostParts.reserve(parts.size());
  for (const std::wstring_view part : parts) hostParts.push_back(WideToUtf8(part));
  fs::path mapped = root;
  for (const std::string& part : hostParts) mapped /= part;
  if (!LinksStayInsideRoot(root, hostParts, mapped)) return std::nullopt;
  return mapped;
}

TextFileReader::TextFileReader(const fs::path& path) : file_(std::fopen(path.c_str(), "rb")) {}

TextFileReader::~TextFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextFileReader::ReadPhysicalLine() {
  std::string bytes;
  int c = 0;
  while ((c = getc_unlocked(file_)) != EOF) {
    bytes += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (bytes.empty()) return false;
  if (lineNumber_ < INT_MAX) ++lineNumber_;

  // Step 1: the byte-order mark of a UTF-8 file is not text.
  if (atStart_) {
    atStart_ = false;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  }
  // Step 2: text mode, CR LF reads as LF.
  if (bytes.ends_with("\r\n")) bytes.erase(bytes.size() - 2, 1);
  // Step 3: UTF-8 when the line is valid UTF-8, Windows-1252 otherwise.
  pending_ = DecodeTextLine(bytes);
  pendingPos_ = 0;
  return true;
}

bool TextFileReader::ReadLine(std::span<wchar_t> buffer) {
  if (buffer.empty()) return false;
  buffer[0] = L'\0';
  if (buffer.size() < 2 || file_ == nullptr) return false;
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

Expected<std::string> ReadFileContents(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Failure{ErrnoText("cannot open", path)};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  std::string bytes;
  std::array<char, 65536> chunk;
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) bytes.append(chunk.data(), n);
  if (std::ferror(file)) return Failure{ErrnoText("cannot read", path)};
  return bytes;
}

bool PathExists(const fs::path& path) {
  struct stat attributes {};
  return ::stat(path.c_str(), &attributes) == 0;
}

std::optional<std::string> ReadFileBytes(const fs::path& path) {
  auto contents = ReadFileContents(path);
  if (!contents) return std::nullopt;
  return std::move(*contents);
}

Status WriteFileContentsAtomically(const fs::path& path, std::string_view bytes) {
  // Step 1: a temporary file beside the target, so that the rename stays on one file system.
  std::string name = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Failure{ErrnoText("cannot create a file beside", path)};
  const fs::path temporary = name;
  auto fail = [&](const char* what) {
    const std::string reason = ErrnoText(what, path);
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure{reason};
  };

  // Step 2: the new file keeps the old one's permissions, or gets the usual 0644.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return fail("cannot set the permissions of");

  // Step 3: write everything and flush it to disk before the name points at it.
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    const std::string reason = ErrnoText("cannot close", path);
    ::unlink(temporary.c_str());
    return Failure{reason};
  }

  // Step 4: the rename replaces the old file in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = ErrnoText("cannot replace", path);
    ::unlink(temporary.c_str());
    return Failure{reason};
  }
  return {};
}

bool WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  return static_cast<bool>(WriteFileContentsAtomically(path, bytes));
}

}  // namespace bl
