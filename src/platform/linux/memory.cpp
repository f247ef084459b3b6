#include "platform/memory.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr const char* kMemInfoPath = "/proc/meminfo";
constexpr std::string_view kMemAvailable = "MemAvailable:";

// A non-negative count of whole bytes from a real figure, limited to the 64-bit range.
std::uint64_t WholeBytes(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// /proc/meminfo holds about 1.5 KB; its first this many bytes are read.
constexpr std::size_t kMemInfoReadBytes = 16 * 1024;

int OpenMemInfo() { return ::open(kMemInfoPath, O_RDONLY | O_CLOEXEC); }

// The figure of a "MemAvailable:" line that ends within `text`, or none. When `whole`, text
// is the whole file, whose last line may end without a line end.
std::optional<std::string_view> MemAvailableFigure(std::string_view text, bool whole) {
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(kMemAvailable, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::size_t start = at + kMemAvailable.size();
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return whole ? std::optional(text.substr(start)) : std::nullopt;
    return text.substr(start, end - start);
  }
}

// "MemAvailable:   123456 kB" of /proc/meminfo, in bytes: the start of the file read from
// offset 0 of `fd` straight into a buffer of fixed size (a stream would cost a buffer of its
// own). Reading from the start makes the kernel write the figures afresh.
std::optional<std::uint64_t> MemAvailableBytes(int fd) {
  std::array<char, kMemInfoReadBytes> buffer;
  std::size_t used = 0;
  bool ended = false;
  while (used < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      ended = true;
      break;
    }
    used += static_cast<std::size_t>(n);
    // The line comes early in the file: once it is there whole, the rest is not needed.
    if (MemAvailableFigure(std::string_view(buffer.data(), used), false)) break;
  }
  const std::optional<std::string_view> figure =
      MemAvailableFigure(std::string_view(buffer.data(), used), ended);
  if (!figure) return std::nullopt;
  return WholeBytes(ReadReal(Utf8ToWide(*figure)) * 1024.0);
}

// The figures with /proc/meminfo open as `fd` (-1: it could not be opened).
Expected<MemoryStatus> MemoryStatusOf(int fd) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return Failure{std::string("sysinfo: ") + std::strerror(errno)};
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  MemoryStatus status;
  status.totalPhys = static_cast<std::uint64_t>(info.totalram) * unit;
  const std::optional<std::uint64_t> available = fd >= 0 ? MemAvailableBytes(fd) : std::nullopt;
  status.availPhys =
      available ? *available : (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * unit;
  return status;
}

}  // namespace

Expected<MemoryStatus> QueryMemoryStatus() {
  const int fd = OpenMemInfo();
  Expected<MemoryStatus> status = MemoryStatusOf(fd);
  if (fd >= 0) ::close(fd);
  return status;
}

MemoryStatusReader::~MemoryStatusReader() {
  if (memInfo_ >= 0) ::close(memInfo_);
}

Expected<MemoryStatus> MemoryStatusReader::Query() {
  std::lock_guard lock(mutex_);
  // A file that could not be opened is tried again at the next query.
  if (memInfo_ < 0) memInfo_ = OpenMemInfo();
  return MemoryStatusOf(memInfo_);
}

Expected<DiskSpace> QueryDiskSpace(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return Failure{path.string() + ": " + std::strerror(errno)};
  }
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  DiskSpace space;
  space.totalBytes = static_cast<std::uint64_t>(info.f_blocks) * unit;
  space.totalFreeBytes = static_cast<std::uint64_t>(info.f_bfree) * unit;
  space.freeBytesAvailable = static_cast<std::uint64_t>(info.f_bavail) * unit;
  return space;
}

}  // namespace bl
