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

// The start of /proc/meminfo, read straight into a buffer of fixed size: a render asks for it
// once, and a stream would cost a buffer of its own.
std::optional<std::string> ReadMemInfo() {
  const int fd = ::open(kMemInfoPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, kMemInfoReadBytes> buffer;
  std::size_t used = 0;
  bool failed = false;
  while (used < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return std::string(buffer.data(), used);
}

// "MemAvailable:   123456 kB" of /proc/meminfo, in bytes.
std::optional<std::uint64_t> MemAvailableBytes() {
  const std::optional<std::string> text = ReadMemInfo();
  if (!text) return std::nullopt;
  const std::size_t at = text->find(kMemAvailable);
  if (at == std::string::npos || (at != 0 && (*text)[at - 1] != '\n')) return std::nullopt;
  const std::size_t start = at + kMemAvailable.size();
  const std::size_t end = text->find('\n', start);
  const std::string_view line =
      std::string_view(*text).substr(start, end == std::string::npos ? end : end - start);
  return WholeBytes(ReadReal(Utf8ToWide(line)) * 1024.0);
}

}  // namespace

Expected<MemoryStatus> QueryMemoryStatus() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return Failure{std::string("sysinfo: ") + std::strerror(errno)};
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  MemoryStatus status;
  status.totalPhys = static_cast<std::uint64_t>(info.totalram) * unit;
  const std::optional<std::uint64_t> available = MemAvailableBytes();
  status.availPhys =
      available ? *available : (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * unit;
  return status;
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
