// Small files kept between processes in the user's cache folder (answers a process would
// otherwise work out again at every start). They hold what the user's own files say (font
// choices, calendar items), so they are private: the folder is made 0700, the file 0600.
// A file is replaced whole (a private temporary file renamed over it), so a reader sees the
// old one or the new one, never a mix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace bl {

// $XDG_CACHE_HOME/brightleaf/NAME, or ~/.cache/brightleaf/NAME when XDG_CACHE_HOME is not
// an absolute path; empty when neither gives a folder.
std::filesystem::path DefaultCacheFile(const char* name);

// The whole file; nullopt when it is missing, not a regular file or larger than maxBytes.
std::optional<std::string> ReadCacheFile(const std::filesystem::path& file, std::size_t maxBytes);

// Writes the file atomically, making its folder (private) when missing. False when any of it
// fails; nothing half-written is left behind.
bool WriteCacheFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace bl
