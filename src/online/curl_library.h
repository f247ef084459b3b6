// libcurl, loaded at the first download instead of at start: a render never downloads, and
// libcurl brings some twenty libraries (TLS, Kerberos, LDAP, SSH, IDN) with it. Only the
// types and constants of <curl/curl.h> are compiled in; the functions come from the system's
// libcurl.so.4 through the platform's library loader.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/process.h"
#include "platform/result.h"

namespace bl {

// The libcurl functions the downloads use. Every pointer is set once the library is loaded;
// they stay valid while the object lives.
struct CurlLibrary {
  Library library;
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_global_cleanup) global_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Loads libcurl.so.4 and looks up its functions. Fails with the loader's reason, or names the
// function the library lacks.
Expected<std::unique_ptr<CurlLibrary>> LoadCurlLibrary();

}  // namespace bl
