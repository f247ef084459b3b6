// The machine's memory and file-system figures: what the platform's global memory status and
// its free-space query report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/result.h"

namespace bl {

// The global memory status, in bytes. The platform's record has 32-bit fields; these are
// 64-bit so that a machine with more than 4 GiB reports what it has.
struct MemoryStatus {
  std::uint64_t totalPhys = 0;  // physical memory
  std::uint64_t availPhys = 0;  // available to programs without swapping
};

// totalPhys is the kernel's physical memory (sysinfo's total, which the kernel's own
// /proc/meminfo gives as "MemTotal" too, so that with both lines there one read serves both
// figures); availPhys is /proc/meminfo's "MemAvailable" (what the kernel estimates programs
// can still get), or sysinfo's free and buffer memory when the kernel does not report it.
// Fails only when sysinfo is needed and fails.
Expected<MemoryStatus> QueryMemoryStatus();

// /proc/meminfo held open; closed when this goes.
struct MemInfoFile {
  MemInfoFile() = default;
  MemInfoFile(const MemInfoFile&) = delete;
  MemInfoFile& operator=(const MemInfoFile&) = delete;
  ~MemInfoFile();

  int fd = -1;           // -1: not open
  bool kernels = false;  // the kernel's own /proc file, not one put over it
};

// QueryMemoryStatus for a caller that samples again and again (a render each time): it keeps
// /proc/meminfo open and reads it again from its start, which gives the figures as they are
// at that moment without looking the file up and opening it for every sample. Safe to call
// from several threads.
class MemoryStatusReader {
 public:
  MemoryStatusReader() = default;
  MemoryStatusReader(const MemoryStatusReader&) = delete;
  MemoryStatusReader& operator=(const MemoryStatusReader&) = delete;

  Expected<MemoryStatus> Query();

 private:
  std::mutex mutex_;
  MemInfoFile memInfo_;  // opened at the first query; fd -1 until then or when it cannot be opened
};

// The free-space figures of the file system that holds a path, in bytes (statvfs).
struct DiskSpace {
  std::uint64_t totalBytes = 0;          // the file system's size
  std::uint64_t totalFreeBytes = 0;      // all free blocks
  std::uint64_t freeBytesAvailable = 0;  // free blocks an unprivileged user may fill
};

// Fails with the reason when the path does not exist or cannot be queried.
Expected<DiskSpace> QueryDiskSpace(const std::filesystem::path& path);

}  // namespace bl
