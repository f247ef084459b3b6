/*
 * Locates, reads and replaces small files in the user's cache folder. A path from DefaultCacheFile
 * is handed to ReadCacheFile or WriteCacheFile, and nothing else ties the calls together, as no
 * state is kept between them. Failure comes back as an empty path, nullopt or false; an empty path
 * given to WriteCacheFile fails there, since it has no parent folder.
 */
#include "platform/linux/cache_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace bl {
namespace {

// Makes the folder and the missing ones above it, private.
bool MakePrivateFolder(const std::filesystem::path& folder) {
  // Collected deepest first on the way up and made in reverse, so that each parent exists before
  // its child: with ~/.cache absent, the list is brightleaf, .cache, and .cache is made first.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = folder;
  for (int depth = 0; depth < 16 && !at.empty(); ++depth) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
      break;
    }
    if (errno != ENOENT) return false;
    missing.push_back(at);
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST counts as success because another process may have made the folder since the stat.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path DefaultCacheFile(const char* name) {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    return {};
  }
  return cache / "brightleaf" / name;
}

std::optional<std::string> ReadCacheFile(const std::filesystem::path& file, std::size_t maxBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string bytes;
  bool whole = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<std::size_t>(info.st_size) <= maxBytes) {
    // One byte more than the stat said, to see a file that grew since.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // For a stat size of 10 the buffer holds 11 bytes: 9 read means the file shrank, 11 that it
    // grew, and both are refused.
    whole = got == static_cast<std::size_t>(info.st_size);
    bytes.resize(got);
  }
  ::close(fd);
  if (!whole) return std::nullopt;
  return bytes;
}

bool WriteCacheFile(const std::filesystem::path& file, const std::string& bytes) {
  const std::filesystem::path folder = file.parent_path();
  if (folder.empty() || !MakePrivateFolder(folder)) return false;
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // mkostemp replaces the X's in place, so the string then names the real file.
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  bool written = true;
  std::size_t done = 0;
  while (written && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    else done += static_cast<std::size_t>(n);
  }
  // A delayed write error may surface only at close, so it must be checked before the rename
  // replaces the old file.
  if (::close(fd) != 0) written = false;
  if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace bl
