#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True when `inner` is `outer` or lies below it, comparing whole path components.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator of outer
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Follows the symbolic links of the existing part of `mapped` and checks that the result still
// lies inside the root. Paths whose links cannot be resolved are judged by their text alone.
bool ResolvesInsideRoot(const fs::path& mapped, const fs::path& root) {
  std::error_code error;
  const fs::path realRoot = fs::weakly_canonical(root, error);
  if (error) return true;
  const fs::path realMapped = fs::weakly_canonical(mapped, error);
  if (error) return true;
  return IsWithin(realMapped, realRoot);
}

// ---- Letter case ---------------------------------------------------------------------------
//
// A folder's listing maps the fold of each entry's name to the entries of that fold in byte
// order. A listing is taken together with the folder's status (read before the entries are),
// and serves again only while the folder's device, inode, change and modification times are
// the same, and only once the folder has been quiet for a while (files.h).

constexpr std::size_t kMaxListedEntries = 65536;    // per folder; larger ones match exactly only
constexpr std::size_t kMaxCachedEntries = 262144;   // all listings together

struct FolderStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FolderStamp& other) const {
    return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

FolderStamp StampOf(const struct stat& status) {
  return FolderStamp{status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
}

FileVersion VersionOf(const struct stat& info) {
  FileVersion version;
  version.device = static_cast<std::uint64_t>(info.st_dev);
  version.inode = static_cast<std::uint64_t>(info.st_ino);
  version.size = static_cast<std::uintmax_t>(info.st_size);
  version.modifiedNanoseconds = Nanoseconds(info.st_mtim);
  version.changedNanoseconds = Nanoseconds(info.st_ctim);
  version.regular = S_ISREG(info.st_mode);
  return version;
}

// An entry of a folder: its name and the kind readdir gave (DT_UNKNOWN when it gave none).
struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

struct FolderListing {
  FolderStamp stamp;
  bool settled = false;   // the folder had been quiet long enough when it was listed
  bool tooLarge = false;  // more entries than a listing holds: exact names only
  std::size_t entryCount = 0;
  std::unordered_map<std::wstring, std::vector<FolderEntry>> byFold;

  // The exact name when the folder holds it, else the first entry of the part's fold, else an
  // entry without a name.
  FolderEntry Match(std::string_view name, std::wstring_view part) const {
    if (tooLarge) return {};
    const auto at = byFold.find(FoldName(part));
    if (at == byFold.end()) return {};
    for (const FolderEntry& entry : at->second)
      if (entry.name == name) return entry;
    return at->second.front();
  }
};

// Reads the folder's entries; none (and tooLarge) past the limit. Names that are not UTF-8
// cannot be spelled by a device path and are left out.
FolderListing ListFolder(const std::string& folder, const FolderStamp& stamp, std::int64_t quietSeconds) {
  FolderListing listing;
  listing.stamp = stamp;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t newest = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
  listing.settled = now.tv_sec - newest >= quietSeconds;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
  if (!dir) return listing;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !IsValidUtf8(name)) continue;
    if (++count > kMaxListedEntries) {
      listing.byFold.clear();
      listing.entryCount = 0;
      listing.tooLarge = true;
      return listing;
    }
    listing.byFold[FoldName(Utf8ToWide(name))].push_back(FolderEntry{std::string(name), entry->d_type});
    listing.entryCount = count;
  }
  for (auto& [fold, entries] : listing.byFold) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  }
  return listing;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

class FolderListings {
 public:
  enum class Reading { CachedOnly, ReadIfNeeded };

  explicit FolderListings(std::int64_t quietSeconds) : quietSeconds_(quietSeconds) {}

  // The entry of the folder (whose status is given) that a part names, by FolderListing's
  // Match (an entry without a name when there is none). Without a current listing, CachedOnly
  // gives nullopt and ReadIfNeeded reads one. A folder too large to list answers CachedOnly
  // with nullopt too, so that its exact names are always asked with lstat.
  std::optional<FolderEntry> Find(std::string_view folder, const struct stat& status, std::string_view name,
                                  std::wstring_view part, Reading reading) {
    const FolderStamp stamp = StampOf(status);
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = folders_.find(folder);
    if (at != folders_.end() && at->second.stamp == stamp) {
      if (at->second.tooLarge && reading == Reading::CachedOnly) return std::nullopt;
      return at->second.Match(name, part);
    }
    if (reading == Reading::CachedOnly) return std::nullopt;
    if (at != folders_.end()) {
      entries_ -= at->second.entryCount;
      folders_.erase(at);
    }
    FolderListing listing = ListFolder(std::string(folder), stamp, quietSeconds_);
    ++reads_;
    FolderEntry entry = listing.Match(name, part);
    if (!listing.settled) return entry;
    if (entries_ + listing.entryCount > kMaxCachedEntries) {
      folders_.clear();
      entries_ = 0;
    }
    entries_ += listing.entryCount;
    folders_.emplace(std::string(folder), std::move(listing));
    return entry;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, FolderListing, TextHash, std::equal_to<>> folders_;
  std::size_t entries_ = 0;
  std::size_t reads_ = 0;
  const std::int64_t quietSeconds_;

  friend std::size_t FolderListingReads(const FolderListings& listings);
};

std::shared_ptr<FolderListings> NewFolderListings(std::int64_t quietSeconds) {
  return std::make_shared<FolderListings>(quietSeconds);
}

std::size_t FolderListingReads(const FolderListings& listings) {
  const std::lock_guard<std::mutex> lock(listings.mutex_);
  return listings.reads_;
}

namespace {

// The status of the folder a part is looked up in: the one the walk has, or the folder's own
// (the root, before any part). False when it is no folder.
bool DirectoryStatus(const std::string& folder, bool known, struct stat& status) {
  if (!known && ::stat(folder.empty() ? "." : folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode);
}

std::string ErrnoText(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<fs::path> DeviceFiles::MapPath(std::wstring_view devicePath) const {
  std::optional<FileVersion> version;
  return MapPath(devicePath, version);
}

std::optional<fs::path> DeviceFiles::MapPath(std::wstring_view devicePath, std::optional<FileVersion>& version) const {
  version.reset();
  if (devicePath.empty() || devicePath.find(L'\0') != std::wstring_view::npos) {
    return std::nullopt;
  }
  if (devicePath.front() == L'/') return fs::path(WideToUtf8(devicePath));

  // Walk the parts; ".." may step back inside the root but never above it.
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (start <= devicePath.size()) {
    std::size_t end = start;
    while (end < devicePath.size() && !IsSeparator(devicePath[end])) ++end;
    const std::wstring_view part = devicePath.substr(start, end - start);
    if (part == L"..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  // Map each part to an entry of its folder: the exact name when there is one, else the entry
  // that matches regardless of case, else the name as written (and so every part below it).
  // Every link met on the way must lead to a place inside the root; the root's own path, links
  // and all, is where the user put the device and is taken as given.
  std::string mapped = root.native();
  mapped.reserve(mapped.size() + devicePath.size() * 3 + 1);
  struct stat folderStatus {};
  bool folderKnown = false;  // folderStatus holds the status of the folder mapped so far
  bool exists = true;        // the path mapped so far names something that exists
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::wstring_view part = parts[index];
    if (!mapped.empty() && mapped.back() != '/') mapped += '/';
    const std::size_t partStart = mapped.size();
    mapped += WideToUtf8(part);
    if (!exists) continue;
    const std::string_view folder = std::string_view(mapped).substr(0, partStart);
    const std::string_view name = std::string_view(mapped).substr(partStart);

    // The entry this part names: from its folder's cached listing when there is one, else the
    // exact name when lstat finds it, else from the folder's listing read now.
    struct stat status {};
    bool haveStatus = false;
    std::optional<FolderEntry> entry;
    if (folderKnown && listings) entry = listings->Find(folder, folderStatus, name, part, FolderListings::Reading::CachedOnly);
    if (!entry) {
      if (::lstat(mapped.c_str(), &status) == 0) {
        entry = FolderEntry{std::string(name), DT_UNKNOWN};
        haveStatus = true;
      } else if (errno == ENOENT && listings && DirectoryStatus(std::string(folder), folderKnown, folderStatus)) {
        entry = listings->Find(folder, folderStatus, name, part, FolderListings::Reading::ReadIfNeeded);
      } else {
        entry = FolderEntry{};
      }
    }
    if (entry->name.empty()) {
      exists = false;
      continue;
    }
    if (entry->name != name) mapped.replace(partStart, std::string::npos, entry->name);
    // The last part needs no status of its own when the listing says it is no link: nothing
    // is looked up below it.
    const bool last = index + 1 == parts.size();
    if (last && !haveStatus && entry->type != DT_UNKNOWN && entry->type != DT_LNK) break;
    if (!haveStatus && ::lstat(mapped.c_str(), &status) != 0) {
      exists = false;
      continue;
    }

    if (S_ISLNK(status.st_mode)) {
      if (!ResolvesInsideRoot(mapped, root)) return std::nullopt;
      folderKnown = ::stat(mapped.c_str(), &folderStatus) == 0;
    } else {
      folderStatus = status;
      folderKnown = true;
    }
    // The last part's status, links followed, is the file's version.
    if (last && folderKnown) version = VersionOf(folderStatus);
  }
  return fs::path(std::move(mapped));
}

TextFileReader::TextFileReader(const fs::path& path) : file_(std::fopen(path.c_str(), "rb")) {}

TextFileReader::~TextFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::size_t TextFileReader::ReadBytes(char* out, std::size_t size) {
  if (file_ == nullptr) return 0;
  return std::fread(out, 1, size, file_);
}

std::int64_t TextFileReader::Offset() const {
  if (file_ == nullptr) return -1;
  const long offset = std::ftell(file_);
  return offset < 0 ? -1 : offset;
}

bool TextFileReader::SeekTo(std::int64_t offset) {
  return file_ != nullptr && std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

Expected<std::string> ReadFileContents(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Failure{ErrnoText("cannot open", path)};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  std::string bytes;
  std::array<char, 65536> chunk;
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) bytes.append(chunk.data(), n);
  if (std::ferror(file)) return Failure{ErrnoText("cannot read", path)};
  return bytes;
}

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::uint64_t ContentHash(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool PathExists(const fs::path& path) {
  struct stat attributes {};
  return ::stat(path.c_str(), &attributes) == 0;
}

std::optional<std::string> ReadFileBytes(const fs::path& path) {
  auto contents = ReadFileContents(path);
  if (!contents) return std::nullopt;
  return std::move(*contents);
}

Status WriteFileContentsAtomically(const fs::path& path, std::string_view bytes) {
  // A temporary file beside the target, so that the rename stays on one file system.
  std::string name = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Failure{ErrnoText("cannot create a file beside", path)};
  const fs::path temporary = name;
  auto fail = [&](const char* what) {
    const std::string reason = ErrnoText(what, path);
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure{reason};
  };

  // The new file keeps the old one's permissions, or gets the usual 0644.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return fail("cannot set the permissions of");

  // Write everything and flush it to disk before the name points at it.
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    const std::string reason = ErrnoText("cannot close", path);
    ::unlink(temporary.c_str());
    return Failure{reason};
  }

  // The rename replaces the old file in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = ErrnoText("cannot replace", path);
    ::unlink(temporary.c_str());
    return Failure{reason};
  }
  return {};
}

bool WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  return static_cast<bool>(WriteFileContentsAtomically(path, bytes));
}

bool AppendToFile(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  return written == static_cast<ssize_t>(bytes.size());
}

Expected<fs::path> CreateUniqueFile(const fs::path& folder, std::string_view prefix) {
  std::string name = (folder / (std::string(prefix) + "XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return Failure{ErrnoText("cannot create a file in", folder)};
  ::close(fd);
  return fs::path(name);
}

Expected<fs::path> CreateUniqueFolder(const fs::path& folder, std::string_view prefix) {
  std::string name = (folder / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) {
    return Failure{ErrnoText("cannot create a folder in", folder)};
  }
  return fs::path(name);
}

Expected<bool> LinkUnlessTaken(const fs::path& existing, const fs::path& name) {
  if (::link(existing.c_str(), name.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  return Failure{ErrnoText("cannot create", name)};
}

Expected<FileFacts> ReadFileFacts(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Failure{std::string(std::strerror(errno))};
  FileFacts facts;
  facts.size = static_cast<std::uintmax_t>(info.st_size);
  facts.modifiedNanoseconds = Nanoseconds(info.st_mtim);
  facts.changedNanoseconds = Nanoseconds(info.st_ctim);
  return facts;
}

std::optional<FileVersion> ReadFileVersion(const fs::path& path, bool* missing) {
  struct stat info {};
  if (missing != nullptr) *missing = false;
  if (::stat(path.c_str(), &info) != 0) {
    if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  return VersionOf(info);
}

}  // namespace bl
