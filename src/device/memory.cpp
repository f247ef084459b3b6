#include "device/memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "platform/device_ini.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr double kBytesPerMegabyte = 1048576.0;  // 2^20

// A non-negative count of whole bytes from device.ini text, limited to the 64-bit range.
std::uint64_t BytesOfText(std::wstring_view text) {
  const double value = ReadReal(text);
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Replaces `figure` by the section's value of `key`, when there is one.
void OverrideFigure(const DeviceIniSection* section, std::wstring_view key, std::uint64_t& figure) {
  if (section == nullptr) return;
  if (const std::wstring* value = FindIniValue(*section, key)) figure = BytesOfText(*value);
}

double Megabytes(double bytes) { return bytes / kBytesPerMegabyte; }

// part / whole × 100, and 0 for an empty whole.
double Percent(double part, double whole) { return whole == 0.0 ? 0.0 : part / whole * 100.0; }

// What a kind shows of one group of figures (a whole and its free part).
enum class Measure { Used, UsedPercent, Free, FreePercent, Total };

double MeasureOf(Measure measure, double whole, double free) {
  switch (measure) {
    case Measure::Used: return Megabytes(whole - free);
    case Measure::UsedPercent: return Percent(whole - free, whole);
    case Measure::Free: return Megabytes(free);
    case Measure::FreePercent: return Percent(free, whole);
    case Measure::Total: return Megabytes(whole);
  }
  return 0.0;
}

// The memory groups: program memory, the object store, and both together.
enum class Group { Program, Storage, Total };

struct MemoryKind {
  std::wstring_view name;
  Group group;
  Measure measure;
};

constexpr std::array<MemoryKind, 15> kMemoryKinds = {{
    {L"programused", Group::Program, Measure::Used},
    {L"programusedpercent", Group::Program, Measure::UsedPercent},
    {L"programfree", Group::Program, Measure::Free},
    {L"programtotal", Group::Program, Measure::Total},
    {L"programfreepercent", Group::Program, Measure::FreePercent},
    {L"storageused", Group::Storage, Measure::Used},
    {L"storageusedpercent", Group::Storage, Measure::UsedPercent},
    {L"storagefree", Group::Storage, Measure::Free},
    {L"storagetotal", Group::Storage, Measure::Total},
    {L"storagefreepercent", Group::Storage, Measure::FreePercent},
    {L"total", Group::Total, Measure::Total},
    {L"totalused", Group::Total, Measure::Used},
    {L"totalusedpercent", Group::Total, Measure::UsedPercent},
    {L"totalfree", Group::Total, Measure::Free},
    {L"totalfreepercent", Group::Total, Measure::FreePercent},
}};

struct StorageKind {
  std::wstring_view name;
  Measure measure;
};

constexpr std::array<StorageKind, 5> kStorageKinds = {{
    {L"used", Measure::Used},
    {L"usedpercent", Measure::UsedPercent},
    {L"free", Measure::Free},
    {L"freepercent", Measure::FreePercent},
    {L"total", Measure::Total},
}};

// A group's whole and free part, as doubles so that inconsistent figures (free above the
// whole) never wrap around. Total = program total + store size.
std::pair<double, double> GroupFigures(const MemorySample& s, Group group) {
  const auto programTotal = static_cast<double>(s.programTotal);
  const auto programFree = static_cast<double>(s.programFree);
  const auto storeSize = static_cast<double>(s.storeSize);
  const auto storeFree = static_cast<double>(s.storeFree);
  switch (group) {
    case Group::Program: return {programTotal, programFree};
    case Group::Storage: return {storeSize, storeFree};
    case Group::Total: return {programTotal + storeSize, programFree + storeFree};
  }
  return {0.0, 0.0};
}

// device.ini of the device root; a file that cannot be read overrides nothing.
std::shared_ptr<const DeviceIni> ReadOverrides(const DeviceFiles& files, DeviceIniCache* cache) {
  Expected<std::shared_ptr<const DeviceIni>> ini = ReadDeviceIniThrough(cache, files.root);
  return ini ? std::move(*ini) : std::make_shared<const DeviceIni>();
}

// "<total bytes>,<free bytes>" of a [storage] line.
StorageFigures StorageFiguresOfText(std::wstring_view text) {
  const std::size_t comma = text.find(L',');
  StorageFigures figures;
  figures.totalBytes = BytesOfText(text.substr(0, comma));
  if (comma != std::wstring_view::npos) figures.freeBytes = BytesOfText(text.substr(comma + 1));
  return figures;
}

}  // namespace

void TakeMemorySample(MemorySample& sample, const DeviceFiles& files, DeviceIniCache* ini,
                      MemoryStatusReader* reader) {
  if (sample.taken) return;
  sample = MemorySample{};

  // device.ini overrides any of the machine's figures (physical memory, and the file system
  // of the device root); the machine is asked only for those it leaves.
  const std::shared_ptr<const DeviceIni> overrides = ReadOverrides(files, ini);
  const DeviceIniSection* memory = FindIniSection(*overrides, L"memory");
  const auto overridden = [memory](std::wstring_view key) {
    return memory != nullptr && FindIniValue(*memory, key) != nullptr;
  };
  if (!overridden(L"TotalPhys") || !overridden(L"AvailPhys")) {
    if (Expected<MemoryStatus> status = reader != nullptr ? reader->Query() : QueryMemoryStatus()) {
      sample.programTotal = status->totalPhys;
      sample.programFree = status->availPhys;
    }
  }
  if (!overridden(L"StoreSize") || !overridden(L"FreeSize")) {
    if (Expected<DiskSpace> store = QueryDiskSpace(files.root)) {
      sample.storeSize = store->totalBytes;
      sample.storeFree = store->freeBytesAvailable;
    }
  }
  OverrideFigure(memory, L"TotalPhys", sample.programTotal);
  OverrideFigure(memory, L"AvailPhys", sample.programFree);
  OverrideFigure(memory, L"StoreSize", sample.storeSize);
  OverrideFigure(memory, L"FreeSize", sample.storeFree);
  sample.taken = true;
}

std::optional<double> MemoryValue(const MemorySample& sample, std::wstring_view kind) {
  for (const MemoryKind& entry : kMemoryKinds) {
    if (entry.name != kind) continue;
    const auto [whole, free] = GroupFigures(sample, entry.group);
    return MeasureOf(entry.measure, whole, free);
  }
  return std::nullopt;
}

std::int32_t ProgramMemoryUsedPercent(const MemorySample& sample) {
  const auto [whole, free] = GroupFigures(sample, Group::Program);
  // Figures from device.ini may be absurd (free far above total): keep the conversion inside
  // the 32-bit range instead of letting it overflow.
  const double percent = std::trunc(MeasureOf(Measure::UsedPercent, whole, free));
  if (!(percent == percent)) return 0;
  return static_cast<std::int32_t>(std::clamp(percent, -2147483648.0, 2147483647.0));
}

std::optional<StorageFigures> QueryStorageFigures(const DeviceFiles& files, std::wstring_view devicePath,
                                                  DeviceIniCache* ini) {
  if (devicePath.empty()) return std::nullopt;

  // A card that device.ini lists has its figures there.
  const std::shared_ptr<const DeviceIni> overrides = ReadOverrides(files, ini);
  if (const DeviceIniSection* storage = FindIniSection(*overrides, L"storage")) {
    if (const std::wstring* value = FindIniValue(*storage, devicePath))
      return StorageFiguresOfText(*value);
  }

  // Otherwise the file system of the mapped path, when the path exists.
  const std::optional<std::filesystem::path> path = files.MapPath(devicePath);
  if (!path) return std::nullopt;
  if (!PathExists(*path)) return std::nullopt;
  Expected<DiskSpace> space = QueryDiskSpace(*path);
  if (!space) return std::nullopt;
  return StorageFigures{space->totalBytes, space->totalFreeBytes};
}

std::optional<double> StorageValue(const StorageFigures& figures, std::wstring_view kind) {
  for (const StorageKind& entry : kStorageKinds) {
    if (entry.name != kind) continue;
    return MeasureOf(entry.measure, static_cast<double>(figures.totalBytes),
                     static_cast<double>(figures.freeBytes));
  }
  return std::nullopt;
}

}  // namespace bl
