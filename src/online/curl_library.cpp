/*
 * Opens libcurl at run time and fills a table of function pointers from it. Every lookup runs
 * before the results are checked, and the caller gets either the complete table or a failure
 * naming the first missing function.
 */
#include "online/curl_library.h"

#include <string>

namespace bl {
namespace {

constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// Looks up one function into its slot; false when the library has none of that name.
template <typename Function>
bool Find(const Library& library, const char* name, Function& slot) {
  // The slot's own type, taken from the curl header, decides the cast, so a name paired with the
  // wrong slot would not be noticed by the compiler.
  slot = reinterpret_cast<Function>(library.GetProcAddress(name));
  return slot != nullptr;
}

}  // namespace

Expected<std::unique_ptr<CurlLibrary>> LoadCurlLibrary() {
  Expected<Library> library = LoadLibraryFile(kCurlLibraryFile, LibraryUnload::AtExit);
  if (!library) return Failure{"cannot load " + std::string(kCurlLibraryFile) + ": " + library.error()};
  auto curl = std::make_unique<CurlLibrary>();
  // The library moves into the object that holds the pointers, so both share one lifetime.
  curl->library = std::move(*library);
  const Library& l = curl->library;
  const struct {
    const char* name;
    bool found;
  } lookups[] = {
      {"curl_global_init", Find(l, "curl_global_init", curl->global_init)},
      {"curl_global_cleanup", Find(l, "curl_global_cleanup", curl->global_cleanup)},
      {"curl_easy_init", Find(l, "curl_easy_init", curl->easy_init)},
      {"curl_easy_cleanup", Find(l, "curl_easy_cleanup", curl->easy_cleanup)},
      {"curl_easy_setopt", Find(l, "curl_easy_setopt", curl->easy_setopt)},
      {"curl_easy_perform", Find(l, "curl_easy_perform", curl->easy_perform)},
      {"curl_easy_getinfo", Find(l, "curl_easy_getinfo", curl->easy_getinfo)},
      {"curl_easy_strerror", Find(l, "curl_easy_strerror", curl->easy_strerror)},
      {"curl_slist_append", Find(l, "curl_slist_append", curl->slist_append)},
      {"curl_slist_free_all", Find(l, "curl_slist_free_all", curl->slist_free_all)},
  };
  for (const auto& lookup : lookups) {
    if (!lookup.found) return Failure{std::string(kCurlLibraryFile) + " has no " + lookup.name};
  }
  return curl;
}

}  // namespace bl
