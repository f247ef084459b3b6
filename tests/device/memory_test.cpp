#include "device/memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/sysinfo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/memory.h"

#include "../common/temp_device.h"

namespace bl {
namespace {

namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::uint64_t kMiB = 1048576;

// A device root of the test's own, with the device.ini the test writes.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
  }

  void WriteDeviceIni(const std::string& text) {
    ASSERT_FALSE(device_.WriteDeviceIni(text).empty()) << device_.Error();
  }

  TempDevice device_{"memory"};
  DeviceFiles files_ = device_.Files();
};

// 32 MiB of program memory with 8 MiB free, a 16 MiB object store with 4 MiB free.
constexpr const char* kDeviceIni =
    "[memory]\n"
    "TotalPhys = 33554432\n"
    "AvailPhys = 8388608\n"
    "StoreSize = 16777216\n"
    "FreeSize = 4194304\n";

TEST_F(MemoryTest, MemoryKindsFromDeviceIni) {
  WriteDeviceIni(kDeviceIni);
  MemorySample sample;
  TakeMemorySample(sample, files_);
  ASSERT_TRUE(sample.taken);
  EXPECT_EQ(sample.programTotal, 32 * kMiB);
  EXPECT_EQ(sample.programFree, 8 * kMiB);
  EXPECT_EQ(sample.storeSize, 16 * kMiB);
  EXPECT_EQ(sample.storeFree, 4 * kMiB);

  struct Case {
    const wchar_t* kind;
    double value;
  };
  const Case cases[] = {
      {L"programused", 24.0},
      {L"programusedpercent", 75.0},
      {L"programfree", 8.0},
      {L"programtotal", 32.0},
      {L"programfreepercent", 25.0},
      {L"storageused", 12.0},
      {L"storageusedpercent", 75.0},
      {L"storagefree", 4.0},
      {L"storagetotal", 16.0},
      {L"storagefreepercent", 25.0},
      {L"total", 48.0},
      {L"totalused", 36.0},
      {L"totalusedpercent", 75.0},
      {L"totalfree", 12.0},
      {L"totalfreepercent", 25.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> value = MemoryValue(sample, c.kind);
    ASSERT_TRUE(value) << c.kind;
    EXPECT_DOUBLE_EQ(*value, c.value) << c.kind;
  }
  EXPECT_EQ(ProgramMemoryUsedPercent(sample), 75);
  for (const wchar_t* word : {L"", L"Programused", L"programusedpercents", L"analog", L"used"}) {
    EXPECT_FALSE(MemoryValue(sample, word)) << word;
  }
}

TEST_F(MemoryTest, OneSampleServesTheWholeRender) {
  WriteDeviceIni(kDeviceIni);
  MemorySample render;
  TakeMemorySample(render, files_);
  // The memory changes between two commands of the same render.
  WriteDeviceIni("[memory]\nTotalPhys=67108864\nAvailPhys=1048576\n");
  TakeMemorySample(render, files_);
  EXPECT_DOUBLE_EQ(*MemoryValue(render, L"programused"), 24.0);
  EXPECT_EQ(ProgramMemoryUsedPercent(render), 75);

  MemorySample nextRender;
  TakeMemorySample(nextRender, files_);
  EXPECT_DOUBLE_EQ(*MemoryValue(nextRender, L"programused"), 63.0);
}

TEST_F(MemoryTest, TheMachineReportsWhatDeviceIniLeavesOut) {
  WriteDeviceIni("[memory]\nTotalPhys=8589934592\n");  // 8 GiB: more than 32 bits hold
  MemorySample sample;
  TakeMemorySample(sample, files_);
  EXPECT_DOUBLE_EQ(*MemoryValue(sample, L"programtotal"), 8192.0);
  // The object store is the file system of the device root.
  EXPECT_GT(sample.storeSize, 0u);
  EXPECT_LE(sample.storeFree, sample.storeSize);

  fs::remove(files_.root / "device.ini");
  MemorySample machine;
  TakeMemorySample(machine, files_);
  EXPECT_GT(machine.programTotal, 0u);
  EXPECT_LE(machine.programFree, machine.programTotal);
}

// A reader that keeps /proc/meminfo open reads it afresh at every sample, render after render.
TEST_F(MemoryTest, AKeptReaderSamplesTheMachineAgainAndAgain) {
  const Expected<MemoryStatus> once = QueryMemoryStatus();
  ASSERT_TRUE(once) << once.error();
  MemoryStatusReader reader;
  for (int render = 0; render < 3; ++render) {
    MemorySample sample;
    TakeMemorySample(sample, files_, nullptr, &reader);
    EXPECT_EQ(sample.programTotal, once->totalPhys) << render;
    EXPECT_GT(sample.programFree, 0u) << render;
    EXPECT_LE(sample.programFree, sample.programTotal) << render;
  }
}

// The physical memory is the kernel's total to the byte, as sysinfo reports it, whether it
// comes from sysinfo or from the kernel's "MemTotal" line.
TEST_F(MemoryTest, TheMachineFiguresAreTheKernelsOwn) {
  struct sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  const std::uint64_t total = static_cast<std::uint64_t>(info.totalram) * (info.mem_unit == 0 ? 1 : info.mem_unit);
  MemoryStatusReader reader;
  for (const Expected<MemoryStatus>& status : {QueryMemoryStatus(), reader.Query(), reader.Query()}) {
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->totalPhys, total);
    EXPECT_GT(status->availPhys, 0u);
    EXPECT_LE(status->availPhys, status->totalPhys);
  }
}

// "MemAvailable" of /proc/meminfo in bytes, read as a stream; none without the line.
std::optional<std::uint64_t> StreamedMemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

TEST_F(MemoryTest, TheAvailableMemoryIsTheKernelsEstimate) {
  const std::optional<std::uint64_t> before = StreamedMemAvailable();
  if (!before) GTEST_SKIP() << "this kernel reports no MemAvailable";
  MemoryStatusReader reader;
  const Expected<MemoryStatus> status = reader.Query();
  const std::optional<std::uint64_t> after = StreamedMemAvailable();
  ASSERT_TRUE(status && after);
  // The figure moves between the reads; other programs on the machine move it by far less
  // than an eighth of the machine's memory between three reads in a row, and a misread
  // figure is off by far more.
  const std::uint64_t slack = status->totalPhys / 8;
  EXPECT_GE(status->availPhys + slack, std::min(*before, *after));
  EXPECT_LE(status->availPhys, std::max(*before, *after) + slack);
}

TEST_F(MemoryTest, EmptyWholesGiveZeroPercentAndTheUsedShareIsTruncated) {
  MemorySample empty;
  empty.taken = true;
  for (const wchar_t* kind : {L"programusedpercent", L"storagefreepercent", L"totalusedpercent"}) {
    EXPECT_EQ(*MemoryValue(empty, kind), 0.0) << kind;
  }
  EXPECT_EQ(ProgramMemoryUsedPercent(empty), 0);

  MemorySample third;
  third.programTotal = 3;
  third.programFree = 1;  // 66.67 % in use
  EXPECT_EQ(ProgramMemoryUsedPercent(third), 66);
}

TEST_F(MemoryTest, StorageCardsFromDeviceIni) {
  WriteDeviceIni(
      "[storage]\n"
      "\\Storage Card=1073741824,268435456\n"
      "\\Damaged=lots\n");
  const std::optional<StorageFigures> card = QueryStorageFigures(files_, L"\\Storage Card");
  ASSERT_TRUE(card);  // listed, though the device has no such folder
  EXPECT_EQ(card->totalBytes, 1024 * kMiB);
  EXPECT_EQ(card->freeBytes, 256 * kMiB);
  struct Case {
    const wchar_t* kind;
    double value;
  };
  for (const Case& c : {Case{L"used", 768.0}, Case{L"usedpercent", 75.0}, Case{L"free", 256.0},
                        Case{L"freepercent", 25.0}, Case{L"total", 1024.0}}) {
    ASSERT_TRUE(StorageValue(*card, c.kind)) << c.kind;
    EXPECT_DOUBLE_EQ(*StorageValue(*card, c.kind), c.value) << c.kind;
  }
  EXPECT_FALSE(StorageValue(*card, L"programused"));
  EXPECT_TRUE(QueryStorageFigures(files_, L"\\STORAGE CARD"));  // paths ignore case

  const std::optional<StorageFigures> damaged = QueryStorageFigures(files_, L"\\Damaged");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(*StorageValue(*damaged, L"usedpercent"), 0.0);
}

TEST_F(MemoryTest, StorageCardsThatDoNotExistHaveNoFigures) {
  // "?" for a card that is not inserted, a card without a configuration value (empty path)
  // and a path that leaves the device root.
  for (const wchar_t* path : {L"\\No Card", L"", L"\\..\\..", L"\\Storage Card\\..\\..\\.."}) {
    EXPECT_FALSE(QueryStorageFigures(files_, path)) << '"' << path << '"';
  }

  // A folder of the device is the file system that holds it.
  fs::create_directories(files_.root / "SD Card");
  const std::optional<StorageFigures> folder = QueryStorageFigures(files_, L"\\SD Card");
  ASSERT_TRUE(folder);
  EXPECT_GT(folder->totalBytes, 0u);
  EXPECT_LE(folder->freeBytes, folder->totalBytes);
}

}  // namespace
}  // namespace bl
