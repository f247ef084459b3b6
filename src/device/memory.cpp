#include "device/memory.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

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

// The figures as doubles, so that inconsistent ones (free above total) never wrap around.
struct MemoryFigures {
  double programTotal, programFree, storeSize, storeFree, total;
};

MemoryFigures FiguresOf(const MemorySample& s) {
  const auto programTotal = static_cast<double>(s.programTotal);
  const auto storeSize = static_cast<double>(s.storeSize);
  return {programTotal, static_cast<double>(s.programFree), storeSize, static_cast<double>(s.storeFree),
          programTotal + storeSize};
}

struct MemoryKind {
  std::wstring_view name;
  double (*value)(const MemoryFigures&);
};

constexpr std::array<MemoryKind, 15> kMemoryKinds = {{
    {L"programused", [](const MemoryFigures& f) { return Megabytes(f.programTotal - f.programFree); }},
    {L"programusedpercent", [](const MemoryFigures& f) { return Percent(f.programTotal - f.programFree, f.programTotal); }},
    {L"programfree", [](const MemoryFigures& f) { return Megabytes(f.programFree); }},
    {L"programtotal", [](const MemoryFigures& f) { return Megabytes(f.programTotal); }},
    {L"programfreepercent", [](const MemoryFigures& f) { return Percent(f.programFree, f.programTotal); }},
    {L"storageused", [](const MemoryFigures& f) { return Megabytes(f.storeSize - f.storeFree); }},
    {L"storageusedpercent", [](const MemoryFigures& f) { return Percent(f.storeSize - f.storeFree, f.storeSize); }},
    {L"storagefree", [](const MemoryFigures& f) { return Megabytes(f.storeFree); }},
    {L"storagetotal", [](const MemoryFigures& f) { return Megabytes(f.storeSize); }},
    {L"storagefreepercent", [](const MemoryFigures& f) { return Percent(f.storeFree, f.storeSize); }},
    {L"total", [](const MemoryFigures& f) { return Megabytes(f.total); }},
    {L"totalused", [](const MemoryFigures& f) { return Megabytes(f.total - f.storeFree - f.programFree); }},
    {L"totalusedpercent", [](const MemoryFigures& f) { return Percent(f.total - f.storeFree - f.programFree, f.total); }},
    {L"totalfree", [](const MemoryFigures& f) { return Megabytes(f.programFree + f.storeFree); }},
    {L"totalfreepercent", [](const MemoryFigures& f) { return Percent(f.programFree + f.storeFree, f.total); }},
}};

struct StorageKind {
  std::wstring_view name;
  double (*value)(double total, double free);
};

constexpr std::array<StorageKind, 5> kStorageKinds = {{
    {L"used", [](double total, double free) { return Megabytes(total - free); }},
    {L"usedpercent", [](double total, double free) { return Percent(total - free, total); }},
    {L"free", [](double, double free) { return Megabytes(free); }},
    {L"freepercent", [](double total, double free) { return Percent(free, total); }},
    {L"total", [](double total, double) { return Megabytes(total); }},
}};

// device.ini of the device root; a file that cannot be read overrides nothing.
DeviceIni ReadOverrides(const DeviceFiles& files) {
  Expected<DeviceIni> ini = ReadDeviceIni(files.root);
  return ini ? std::move(*ini) : DeviceIni{};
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

void TakeMemorySample(MemorySample& sample, const DeviceFiles& files) {
  if (sample.taken) return;
  sample = MemorySample{};

  // The machine's figures: physical memory, and the file system of the device root.
  if (Expected<MemoryStatus> status = QueryMemoryStatus()) {
    sample.programTotal = status->totalPhys;
    sample.programFree = status->availPhys;
  }
  if (Expected<DiskSpace> store = QueryDiskSpace(files.root)) {
    sample.storeSize = store->totalBytes;
    sample.storeFree = store->freeBytesAvailable;
  }

  // device.ini overrides any of them.
  const DeviceIni ini = ReadOverrides(files);
  const DeviceIniSection* memory = FindIniSection(ini, L"memory");
  OverrideFigure(memory, L"TotalPhys", sample.programTotal);
  OverrideFigure(memory, L"AvailPhys", sample.programFree);
  OverrideFigure(memory, L"StoreSize", sample.storeSize);
  OverrideFigure(memory, L"FreeSize", sample.storeFree);
  sample.taken = true;
}

std::optional<double> MemoryValue(const MemorySample& sample, std::wstring_view kind) {
  for (const MemoryKind& entry : kMemoryKinds) {
    if (entry.name == kind) return entry.value(FiguresOf(sample));
  }
  return std::nullopt;
}

std::int32_t ProgramMemoryUsedPercent(const MemorySample& sample) {
  const MemoryFigures f = FiguresOf(sample);
  return static_cast<std::int32_t>(std::trunc(Percent(f.programTotal - f.programFree, f.programTotal)));
}

std::optional<StorageFigures> QueryStorageFigures(const DeviceFiles& files, std::wstring_view devicePath) {
  if (devicePath.empty()) return std::nullopt;

  // A card that device.ini lists has its figures there.
  const DeviceIni ini = ReadOverrides(files);
  if (const DeviceIniSection* storage = FindIniSection(ini, L"storage")) {
    if (const std::wstring* value = FindIniValue(*storage, devicePath)) return StorageFiguresOfText(*value);
  }

  // Otherwise the file system of the mapped path, when the path exists.
  const std::optional<std::filesystem::path> path = files.MapPath(devicePath);
  if (!path) return std::nullopt;
  struct stat attributes {};
  if (::stat(path->c_str(), &attributes) != 0) return std::nullopt;
  Expected<DiskSpace> space = QueryDiskSpace(*path);
  if (!space) return std::nullopt;
  return StorageFigures{space->totalBytes, space->totalFreeBytes};
}

std::optional<double> StorageValue(const StorageFigures& figures, std::wstring_view kind) {
  for (const StorageKind& entry : kStorageKinds) {
    if (entry.name == kind) {
      return entry.value(static_cast<double>(figures.totalBytes), static_cast<double>(figures.freeBytes));
    }
  }
  return std::nullopt;
}

}  // namespace bl
