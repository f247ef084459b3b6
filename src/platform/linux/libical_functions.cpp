#include "platform/linux/libical_functions.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/process.h"

namespace bl {
namespace {

constexpr const char* kLibicalFile = "libical.so.3";
// ICU's common library, whose u_cleanup frees every cache of ICU's; its exported names carry
// the library's major version ("u_cleanup_72" in libicuuc.so.72).
constexpr std::string_view kIcuCommonPrefix = "libicuuc.so.";

// The loaded library, its functions, and what has to be undone before it goes.
struct LoadedLibical {
  Library library;
  LibicalFunctions functions;
  // ICU's cleanup, when ICU came into the process with libical (and so goes with it).
  void (*icuCleanup)() = nullptr;
  // The thread keys libical made for its error number and its scratch buffers, when they
  // could be told apart. Their destructors are libical's code.
  std::optional<pthread_key_t> errorKey;
  std::optional<pthread_key_t> scratchKey;
  // Kept for the rest of the process: another part of it had libical loaded already (its
  // zones and keys are not ours to free), or a key could not be told apart (a thread's value
  // under it would outlive the code of its destructor).
  bool resident = false;
  // The files of the objects the load brought into the process (libical, ICU).
  std::vector<std::string> files;
};

// Process-wide: libical's code and the state it keeps are one per process. Trivially
// destructible, so that it never goes before a hold that a static object lets go of while the
// process (or the library holding this code) ends.
struct LibicalState {
  std::mutex lock;
  std::size_t holds = 0;            // guarded by lock
  LoadedLibical* loaded = nullptr;  // guarded by lock; owned, set while holds > 0 or resident
  std::uint64_t loads = 0;          // guarded by lock
};
static_assert(std::is_trivially_destructible_v<LibicalState>);

LibicalState& State() {
  static LibicalState state;
  return state;
}

// The file names of the objects loaded in the process now.
std::set<std::string> LoadedObjects() {
  std::set<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (info->dlpi_name != nullptr && *info->dlpi_name != '\0') {
          static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        }
        return 0;
      },
      &names);
  return names;
}

// ICU's cleanup when the load brought ICU's common library with it; null otherwise (another
// part of the process uses ICU, or libical was built without it).
void (*IcuCleanupBroughtIn(const Library& library, const std::set<std::string>& before))() {
  for (const std::string& name : LoadedObjects()) {
    if (before.count(name) != 0) continue;
    const std::string_view base = std::string_view(name).substr(name.rfind('/') + 1);
    if (base.substr(0, kIcuCommonPrefix.size()) != kIcuCommonPrefix) continue;
    std::string_view version = base.substr(kIcuCommonPrefix.size());
    version = version.substr(0, version.find('.'));
    if (version.empty()) continue;
    const std::string symbol = "u_cleanup_" + std::string(version);
    return reinterpret_cast<void (*)()>(library.GetProcAddress(symbol.c_str()));
  }
  return nullptr;
}

// libical keeps two values per thread under keys of its own, each made at its first use: the
// error number (an int it allocates, freed by the key's destructor) and the ring of scratch
// buffers. Before a thread ends or libical goes, both must be gone, or the thread's end runs
// libical's destructor after the unload; and both keys must be deleted with the library, or
// every load leaves two keys behind until the process runs out of them.
//
// The keys are found as libical makes them, right after the load: a new key is the lowest free
// one, so a key made and deleted here is the one libical makes next, unless another thread
// makes one meanwhile. It counts as libical's only when this thread's value for it is exactly
// what libical shows (the error number's address), or appears when libical fills its buffers
// and goes when it frees them.
std::optional<pthread_key_t> FreeKey() {
  pthread_key_t probe{};
  if (::pthread_key_create(&probe, nullptr) != 0) return std::nullopt;
  ::pthread_key_delete(probe);
  return probe;
}

std::optional<pthread_key_t> FindErrorKey(const LibicalFunctions& f) {
  const std::optional<pthread_key_t> probe = FreeKey();
  if (!probe) return std::nullopt;
  icalerrorenum* const number = f.icalerrno_return();
  if (number == nullptr || ::pthread_getspecific(*probe) != number) return std::nullopt;
  return probe;
}

std::optional<pthread_key_t> FindScratchKey(const LibicalFunctions& f) {
  const std::optional<pthread_key_t> probe = FreeKey();
  if (!probe) return std::nullopt;
  f.icalmemory_free_ring();  // makes the key, with no buffers on this thread
  const bool emptyBefore = ::pthread_getspecific(*probe) == nullptr;
  f.icalmemory_tmp_buffer(1);
  const bool filled = ::pthread_getspecific(*probe) != nullptr;
  f.icalmemory_free_ring();
  const bool emptyAfter = ::pthread_getspecific(*probe) == nullptr;
  if (emptyBefore && filled && emptyAfter) return probe;
  return std::nullopt;
}

// Frees the calling thread's values of libical's keys, as their destructors would.
void FreeThreadValues(const LoadedLibical& loaded) {
  loaded.functions.icalmemory_free_ring();
  if (loaded.errorKey) {
    if (void* number = ::pthread_getspecific(*loaded.errorKey)) {
      std::free(number);
      ::pthread_setspecific(*loaded.errorKey, nullptr);
    }
  }
}

std::unique_ptr<LoadedLibical> Load(std::string& failure) {
  const std::set<std::string> before = LoadedObjects();
  bool loadedBefore = false;
  if (void* present = ::dlopen(kLibicalFile, RTLD_LAZY | RTLD_NOLOAD)) {
    loadedBefore = true;
    ::dlclose(present);
  }
  Expected<Library> library = LoadLibraryFile(kLibicalFile, LibraryUnload::WithObject);
  if (!library) {
    failure = "cannot load " + std::string(kLibicalFile) + ": " + library.error();
    return nullptr;
  }
  auto loaded = std::make_unique<LoadedLibical>();
  loaded->library = std::move(*library);
  LibicalFunctions& f = loaded->functions;
#define BL_LIBICAL_FIND(name)                                                           \
  f.name = reinterpret_cast<decltype(f.name)>(loaded->library.GetProcAddress(#name));   \
  if (f.name == nullptr && failure.empty()) {                                           \
    failure = std::string(kLibicalFile) + " has no " + #name;                           \
  }
  BL_LIBICAL_FUNCTIONS(BL_LIBICAL_FIND)
#undef BL_LIBICAL_FIND
  if (!failure.empty()) return nullptr;
  if (loadedBefore) {
    loaded->resident = true;
    return loaded;
  }
  for (const std::string& name : LoadedObjects()) {
    if (before.count(name) == 0) loaded->files.push_back(name);
  }
  loaded->icuCleanup = IcuCleanupBroughtIn(loaded->library, before);
  loaded->errorKey = FindErrorKey(f);
  loaded->scratchKey = FindScratchKey(f);
  loaded->resident = !loaded->errorKey || !loaded->scratchKey;
  FreeThreadValues(*loaded);
  return loaded;
}

// Frees what libical and ICU keep for the process, then unloads them.
void Unload(std::unique_ptr<LoadedLibical> loaded) {
  const LibicalFunctions& f = loaded->functions;
  f.icaltimezone_free_builtin_timezones();
  f.free_zone_directory();
  FreeThreadValues(*loaded);
  if (loaded->icuCleanup != nullptr) loaded->icuCleanup();
  // No thread has a value for the keys any more.
  if (loaded->errorKey) ::pthread_key_delete(*loaded->errorKey);
  if (loaded->scratchKey) ::pthread_key_delete(*loaded->scratchKey);
  loaded.reset();
}

}  // namespace

LibicalHold LibicalHold::Acquire(std::string* failure) {
  LibicalState& state = State();
  const std::lock_guard held(state.lock);
  if (state.loaded == nullptr) {
    std::string why;
    state.loaded = Load(why).release();
    if (state.loaded == nullptr) {
      if (failure != nullptr) *failure = why;
      return LibicalHold();
    }
    ++state.loads;
  }
  ++state.holds;
  return LibicalHold(&state.loaded->functions);
}

LibicalHold& LibicalHold::operator=(LibicalHold&& other) noexcept {
  if (this != &other) {
    Release();
    functions_ = other.functions_;
    other.functions_ = nullptr;
  }
  return *this;
}

void LibicalHold::Release() {
  if (functions_ == nullptr) return;
  functions_ = nullptr;
  LibicalState& state = State();
  const std::lock_guard held(state.lock);
  if (--state.holds == 0 && !state.loaded->resident) {
    Unload(std::unique_ptr<LoadedLibical>(state.loaded));
    state.loaded = nullptr;
  }
}

void FreeLibicalScratch(const LibicalHold& hold) {
  if (!hold) return;
  LibicalState& state = State();
  const std::lock_guard held(state.lock);
  if (state.loaded) FreeThreadValues(*state.loaded);
}

std::uint64_t LibicalLoadCount() {
  LibicalState& state = State();
  const std::lock_guard held(state.lock);
  return state.loads;
}

std::vector<std::string> LibicalObjectFiles() {
  LibicalState& state = State();
  const std::lock_guard held(state.lock);
  if (state.loaded == nullptr) return {};
  return state.loaded->files;
}

bool LibicalLoaded() {
  LibicalState& state = State();
  const std::lock_guard held(state.lock);
  return state.loaded != nullptr;
}

}  // namespace bl
