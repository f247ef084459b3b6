// The item's state: the engine's records and the item window's own objects, owned by the item
// library for as long as it is loaded (one per item; tests make their own).
#pragma once

#include <memory>

#include "skin/engine_state.h"

namespace bl {

class ItemWindow;  // host/item_window.h

struct ItemState : EngineState {
  // The item window's own objects (back buffer, snapshot, render thread, shared block) while
  // the window exists: made at WM_CREATE and dropped at WM_DESTROY by the host.
  std::shared_ptr<ItemWindow> itemWindowObjects;
};

}  // namespace bl
