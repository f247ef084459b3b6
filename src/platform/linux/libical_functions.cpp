#include "platform/linux/libical_functions.h"

#include <memory>

#include "platform/process.h"

namespace bl {
namespace {

constexpr const char* kLibicalFile = "libical.so.3";

// The loaded library and its functions, or why there are none.
struct LoadedLibical {
  Library library;
  LibicalFunctions functions;
  std::string failure;  // "" when every function was found
};

LoadedLibical Load() {
  LoadedLibical loaded;
  Expected<Library> library = LoadLibraryFile(kLibicalFile, LibraryUnload::AtExit);
  if (!library) {
    loaded.failure = "cannot load " + std::string(kLibicalFile) + ": " + library.error();
    return loaded;
  }
  loaded.library = std::move(*library);
  LibicalFunctions& f = loaded.functions;
#define BL_LIBICAL_FIND(name)                                                           \
  f.name = reinterpret_cast<decltype(f.name)>(loaded.library.GetProcAddress(#name));    \
  if (f.name == nullptr && loaded.failure.empty()) {                                    \
    loaded.failure = std::string(kLibicalFile) + " has no " + #name;                    \
  }
  BL_LIBICAL_FUNCTIONS(BL_LIBICAL_FIND)
#undef BL_LIBICAL_FIND
  return loaded;
}

}  // namespace

const LibicalFunctions* Libical(std::string* failure) {
  // Loaded once and never changed after: libical's code is one per process, like the state
  // it keeps itself.
  static const LoadedLibical loaded = Load();
  if (!loaded.failure.empty()) {
    if (failure != nullptr) *failure = loaded.failure;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace bl
