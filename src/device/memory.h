// Memory and storage figures: the sample that the "memory" command and the
// "programmemoryusedpercent" operation read once per render, and the storage card figures
// that every "storage" command queries anew.
//
// Sources on Linux: program memory is the machine's physical memory (total and available,
// platform/memory.h); the object store is the file system holding the device root (its size,
// and the free space an unprivileged user may fill); a storage card is the file system of
// its mapped device path (size and all free space). The device root's device.ini overrides
// any of them: [memory] TotalPhys, AvailPhys, StoreSize, FreeSize in bytes; [storage] one line
// per card, "<device path>=<total bytes>,<free bytes>", the path compared without regard to
// ASCII case. A card listed there has those figures whether or not its folder exists.
//
// Derived values are doubles; MB means bytes × 2^-20. A percentage whose whole is 0 reads as
// 0 rather than as a division by zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bl {

struct DeviceFiles;
class DeviceIniCache;
class MemoryStatusReader;

// The figures of one render, in bytes; `taken` once they were read.
struct MemorySample {
  bool taken = false;
  std::uint64_t programTotal = 0;
  std::uint64_t programFree = 0;
  std::uint64_t storeSize = 0;
  std::uint64_t storeFree = 0;
};

// Reads the figures into `sample` unless it was already taken in this render; a figure the
// machine cannot report reads as 0.
// device.ini is read through `ini` when given (null reads the file); the machine's memory
// through `reader` when given (null opens /proc/meminfo for this sample).
void TakeMemorySample(MemorySample& sample, const DeviceFiles& files, DeviceIniCache* ini = nullptr,
                      MemoryStatusReader* reader = nullptr);

// A memory kind of the "memory" command ("programused", "programusedpercent", ...,
// "totalfreepercent") from a taken sample; nullopt for a word that is not a kind.
std::optional<double> MemoryValue(const MemorySample& sample, std::wstring_view kind);

// "programmemoryusedpercent": the program memory in use in percent of the total, truncated.
std::int32_t ProgramMemoryUsedPercent(const MemorySample& sample);

// A storage card's figures in bytes.
struct StorageFigures {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
};

// The card at `devicePath` (the part of its configuration value before the comma). nullopt
// when there are no figures, which skins show as "?": an empty path, a path that leaves the
// device root, a path that does not exist, a file system that cannot be queried.
std::optional<StorageFigures> QueryStorageFigures(const DeviceFiles& files, std::wstring_view devicePath,
                                                  DeviceIniCache* ini = nullptr);

// A card kind of the "storage" command ("used", "usedpercent", "free", "freepercent",
// "total"); nullopt for a word that is not a kind.
std::optional<double> StorageValue(const StorageFigures& figures, std::wstring_view kind);

}  // namespace bl
