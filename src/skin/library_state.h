// The library-lifetime state of the skin engine: the region table and the skin variables.
//
// One LibraryState object owns everything that lives as long as the loaded library; later
// subsystems add their named structs here, never globals, so each test can make a fresh one.
// Scalars that the render thread and the window thread both touch are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "graphics/drawing_style.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/rect.h"

namespace bl {

inline constexpr int kRegionCount = 20;
inline constexpr int kOutsideRegion = 18;
inline constexpr int kVariableCount = 30;

// A tappable area defined by the last render; it belongs to the region that was current when
// the skin defined it.
struct ButtonRecord {
  RECT rect;
  int targetRegion = -1;  // outside 0..19: none
  int type = 0;
  std::wstring parameter;
  std::array<std::uint8_t, kRegionCount> regionMarks{};
  std::uint8_t fullRedraw = 0;
  std::uint8_t frameOnPress = 0;
};

// One region record, fields in the order the skin engine documents them.
struct RegionRecord {
  std::atomic<std::int32_t> state{0};
  std::atomic<std::int32_t> stateCount{0};
  std::atomic<std::int32_t> previousState{0};
  std::atomic<std::int32_t> refreshSeconds{-99};
  std::atomic<std::int32_t> refreshCountdown{0};
  RECT rect;
  std::atomic<std::int32_t> pending{0};
  // Newest first, as the tap handling walks them.
  std::vector<ButtonRecord> buttons;
  std::atomic<std::uint8_t> buttonsActive{1};
};

// The 30 skin variables, var0 .. var29.
using SkinVariables = std::array<std::atomic<std::int32_t>, kVariableCount>;

// True for a region number the table holds.
constexpr bool IsRegionNumber(int n) { return n >= 0 && n < kRegionCount; }
// True for a variable number the skin may name.
constexpr bool IsVariableNumber(int n) { return n >= 0 && n < kVariableCount; }

struct LibraryState {
  // The device this library runs on: its files, its registry-backed settings, its clock.
  DeviceFiles files;
  ConfigStore config;
  Clock clock;

  std::array<RegionRecord, kRegionCount> regions;
  SkinVariables variables{};

  // Shared with every image primitive; set by the skin's colour and image commands.
  DrawingStyle style;
};

}  // namespace bl
