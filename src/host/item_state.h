// The item's state: the engine's records, the host's rendering cycle and the item window's own
// objects, owned by the item library for as long as it is loaded (one per item; tests make
// their own).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "skin/engine_state.h"

namespace bl {

class ItemWindow;  // host/item_window.h

// The item window's rendering cycle and taps (bytes and 32-bit words, each read and written
// whole). The window thread writes them; the render thread reads workAreaHeight and clears
// pressedPointX when it ends. The skin engine never sees them.
struct RenderCycleState {
  std::atomic<std::int32_t> workAreaHeight{0};      // height of the screen's work area
  std::atomic<std::uint8_t> heightChanged{0};       // 1 = itemHeight not yet told
  std::atomic<std::uint8_t> redrawRequested{0};     // 1 = a render is wanted
  std::atomic<std::uint8_t> renderRunning{0};       // 1 = a render thread is working
  std::atomic<std::uint8_t> renderMode{0};          // next render: 0 full, 1 region update
  std::atomic<std::int32_t> queuedRender{0};        // after the running one: 0, 1 update, -1 full
  // 1 = the next render first performs the actions of the buttons at (-20, -20).
  std::atomic<std::uint8_t> outlookActionPending{0};
  // 1 = the next paint draws the home screen's background into the back buffer.
  std::atomic<std::uint8_t> watermarkPending{1};
  std::atomic<std::int32_t> pressedPointX{-1};      // the held tap; -1 = none
  std::atomic<std::int32_t> pressedPointY{0};
  std::atomic<std::int32_t> pressedCode{0};         // hit code of the held tap
  std::atomic<std::int32_t> hiddenSeconds{0};       // seconds the home screen spent behind
};

struct ItemState : EngineState {
  RenderCycleState cycle;
  // The item window's own objects (back buffer, snapshot, render thread, shared block) while
  // the window exists: made at WM_CREATE and dropped at WM_DESTROY by the host.
  std::shared_ptr<ItemWindow> itemWindowObjects;
};

}  // namespace bl
