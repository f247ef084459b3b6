// The library's one export. Each loaded copy of the library has one item state, made on
// the first call and kept until the library is unloaded; the home screen destroys the item
// window before it unloads the library.
#include "host/item_window.h"

namespace {

bl::ItemState& LibraryInstance() {
  static bl::ItemState state;
  return state;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bl::HWND InitializeCustomItem(
    bl::TODAYLISTITEM* item, bl::HWND parent) {
  return bl::InitializeCustomItem(LibraryInstance(), item, parent);
}
