#include "platform/memory.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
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
constexpr std::string_view kMemTotal = "MemTotal:";
constexpr std::string_view kMemAvailable = "MemAvailable:";

// The file system type of the kernel's own /proc.
constexpr long kProcSuperMagic = 0x9fa0;

// A non-negative count of whole bytes from a real figure, limited to the 64-bit range.
std::uint64_t WholeBytes(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// /proc/meminfo holds about 1.5 KB; its first this many bytes are read.
constexpr std::size_t kMemInfoReadBytes = 16 * 1024;

// A figure's text is read as a number only this far; a figure of the kernel's is some twenty
// characters, blanks included.
constexpr std::size_t kFigureChars = 64;

// Opens /proc/meminfo into `file`, and tells whether it is the kernel's own: a file put over
// it (a container's view of its own limits) may report another total than the kernel does.
void OpenMemInfo(MemInfoFile& file) {
  file.fd = ::open(kMemInfoPath, O_RDONLY | O_CLOEXEC);
  struct statfs system {};
  file.kernels = file.fd >= 0 && ::fstatfs(file.fd, &system) == 0 &&
                 static_cast<long>(system.f_type) == kProcSuperMagic;
}

// The figure of a line starting with `key` that ends within `text`, or none. When `whole`,
// text is the whole file, whose last line may end without a line end.
std::optional<std::string_view> LineFigure(std::string_view text, std::string_view key, bool whole) {
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
    if (at != 0 && text[at - 1] != '\n') continue;
    const std::size_t start = at + key.size();
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return whole ? std::optional(text.substr(start)) : std::nullopt;
    return text.substr(start, end - start);
  }
}

// A figure's "   123456 kB" in bytes, read as the real-number reader reads it (the figure's
// bytes are ASCII; only its first kFigureChars are looked at).
std::uint64_t FigureBytes(std::string_view figure) {
  std::array<wchar_t, kFigureChars> wide{};
  const std::size_t n = std::min(figure.size(), wide.size());
  for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(figure[i]));
  return WholeBytes(ReadReal(std::wstring_view(wide.data(), n)) * 1024.0);
}

// What the start of /proc/meminfo says, in bytes.
struct MemInfoFigures {
  std::optional<std::uint64_t> total;      // "MemTotal"
  std::optional<std::uint64_t> available;  // "MemAvailable"
};

// The figures of /proc/meminfo: the start of the file read from offset 0 of `fd` straight
// into a buffer of fixed size (a stream would cost a buffer of its own). Reading from the
// start makes the kernel write the figures afresh.
MemInfoFigures ReadMemInfo(int fd) {
  std::array<char, kMemInfoReadBytes> buffer;
  std::size_t used = 0;
  bool ended = false;
  while (used < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) {
      ended = true;
      break;
    }
    used += static_cast<std::size_t>(n);
    // Both lines come early in the file: once they are there whole, the rest is not needed.
    const std::string_view text(buffer.data(), used);
    if (LineFigure(text, kMemTotal, false) && LineFigure(text, kMemAvailable, false)) break;
  }
  const std::string_view text(buffer.data(), used);
  MemInfoFigures figures;
  if (const std::optional<std::string_view> total = LineFigure(text, kMemTotal, ended)) {
    figures.total = FigureBytes(*total);
  }
  if (const std::optional<std::string_view> available = LineFigure(text, kMemAvailable, ended)) {
    figures.available = FigureBytes(*available);
  }
  return figures;
}

// The figures with /proc/meminfo open as `file` (fd -1: it could not be opened). The kernel's
// "MemTotal" is its physical memory in KiB, the very count sysinfo gives in bytes, so with
// the kernel's own file and both lines there, sysinfo is not asked.
Expected<MemoryStatus> MemoryStatusOf(const MemInfoFile& file) {
  const MemInfoFigures figures = file.fd >= 0 ? ReadMemInfo(file.fd) : MemInfoFigures{};
  MemoryStatus status;
  if (file.kernels && figures.total && figures.available) {
    status.totalPhys = *figures.total;
    status.availPhys = *figures.available;
    return status;
  }
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return Failure{std::string("sysinfo: ") + std::strerror(errno)};
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  status.totalPhys = static_cast<std::uint64_t>(info.totalram) * unit;
  status.availPhys = figures.available ? *figures.available
                                       : (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * unit;
  return status;
}

}  // namespace

MemInfoFile::~MemInfoFile() {
  if (fd >= 0) ::close(fd);
}

Expected<MemoryStatus> QueryMemoryStatus() {
  MemInfoFile file;
  OpenMemInfo(file);
  return MemoryStatusOf(file);
}

Expected<MemoryStatus> MemoryStatusReader::Query() {
  std::lock_guard lock(mutex_);
  // A file that could not be opened is tried again at the next query.
  if (memInfo_.fd < 0) OpenMemInfo(memInfo_);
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
