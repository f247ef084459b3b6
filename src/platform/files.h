// Files and device paths.
//
// The engine builds device paths with backslashes ("\Storage\skins\demo.skn"). A device path
// maps to a host path below the device root: "\" becomes "/", a leading "\" means the device
// root, repeated separators collapse. A path that climbs out of the device root with ".." is
// refused. Native absolute paths ("/...") are taken as they are.
//
// Letter case is ignored, as on the handheld: a part of a device path that has no entry of
// exactly that name in its folder maps to the entry whose name matches it regardless of case
// (the first such entry in byte order when there are several). An exact match always wins,
// and a part that matches nothing keeps the name as written, so a new file is made with the
// name the caller spells. Folder listings are cached per folder and read again only after
// the folder changes.
#pragma once

#include <cstdint>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/line_source.h"
#include "platform/result.h"

namespace bl {

// The cache of folder listings behind the letter-case mapping. Safe to use from several
// threads at once. A listing is kept only once its folder has gone unchanged for
// quietSeconds (file systems keep times in coarse steps, so a folder changed just now may
// change again without its times moving); until then it is read again on every use.
class FolderListings;
inline constexpr std::int64_t kFolderQuietSeconds = 3;
std::shared_ptr<FolderListings> NewFolderListings(std::int64_t quietSeconds = kFolderQuietSeconds);
// How many folder listings the cache has read so far.
std::size_t FolderListingReads(const FolderListings& listings);

struct FileVersion;

// The device root and the path mapping. Plain value; copy freely (copies share one cache of
// folder listings).
struct DeviceFiles {
  std::filesystem::path root;  // absolute host folder of the device
  std::shared_ptr<FolderListings> listings = NewFolderListings();

  // Maps a device path to a host path; nullopt when the path climbs out of the root or is empty.
  // A path without a leading "\" is taken from the root too (the device has no current
  // folder); "." parts are dropped, ".." steps back one part. A mapped path whose existing
  // part resolves, through symbolic links, to a place outside the root is refused as well.
  // That check costs one lstat per part below the root; only a path with a link among those
  // parts is resolved in full (the root's own path, links and all, is taken as given). Each
  // part without an exact entry costs a look into its folder's cached listing and one lstat
  // more. A folder of more than 65,536 entries is matched exactly only.
  std::optional<std::filesystem::path> MapPath(std::wstring_view devicePath) const;
  // The same, and when the mapping examined the file the path names (links followed, as
  // ReadFileVersion does), its version from that examination in `version`; otherwise
  // `version` is left empty and the caller examines the file itself. A caller that needs both
  // saves one look at the file system.
  std::optional<std::filesystem::path> MapPath(std::wstring_view devicePath,
                                               std::optional<FileVersion>& version) const;
};

// A text file opened for reading in text mode, read line by line as LineSource describes.
// Owns its file; closed on destruction.
class TextFileReader final : public LineSource {
 public:
  // Opens a host file; IsOpen() tells whether that worked.
  explicit TextFileReader(const std::filesystem::path& path);
  ~TextFileReader() override;

  bool IsOpen() const { return file_ != nullptr; }

 protected:
  std::size_t ReadBytes(char* out, std::size_t size) override;
  std::int64_t Offset() const override;
  bool SeekTo(std::int64_t offset) override;

 private:
  std::FILE* file_ = nullptr;
};

// True when something exists at the host path (a link counts by what it points to); false
// when it does not or cannot be looked at.
bool PathExists(const std::filesystem::path& path);

// A file time as nanoseconds since 1970-01-01 00:00 UTC.
std::int64_t Nanoseconds(const timespec& time);

// 64-bit FNV-1a of a file's bytes: enough to tell edited or damaged contents from the ones
// kept, not a defence against a forger.
std::uint64_t ContentHash(std::string_view bytes);

// Whole-file helpers for the edges (registry files, fixtures). Return nullopt when the file
// cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);
// The same with the reason of a failure ("cannot open x.reg: No such file or directory").
Expected<std::string> ReadFileContents(const std::filesystem::path& path);

// Writes a file atomically (temporary file in the same folder, flushed to disk, then renamed
// over the old one). Returns false on failure, leaving any previous file as it was.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
// The same with the reason of a failure.
Status WriteFileContentsAtomically(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes to a file in one write, making the file (mode 0644) when it is missing: writers
// in several processes never interleave inside one call's bytes. True when all were written.
bool AppendToFile(const std::filesystem::path& path, std::string_view bytes);

// Makes a new, empty file in `folder`, named `prefix` and six characters no other entry there
// has, readable and writable by its owner only, and returns its path ("cannot create a file
// in FOLDER: reason" on failure).
Expected<std::filesystem::path> CreateUniqueFile(const std::filesystem::path& folder,
                                                 std::string_view prefix);
// The same for a folder, usable by its owner only ("cannot create a folder in FOLDER: reason").
Expected<std::filesystem::path> CreateUniqueFolder(const std::filesystem::path& folder,
                                                   std::string_view prefix);

// Gives the file `existing` the second name `name` in one step, unless something already has
// that name: true when the name was given, false when it was taken (and left as it is).
// ("cannot create NAME: reason" when neither.)
Expected<bool> LinkUnlessTaken(const std::filesystem::path& existing,
                               const std::filesystem::path& name);

// A file's size, modification time and status-change time, links followed. The status-change
// time moves with every write and cannot be set back, unlike the modification time.
struct FileFacts {
  std::uintmax_t size = 0;
  std::int64_t modifiedNanoseconds = 0;  // since 1970-01-01 00:00 UTC
  std::int64_t changedNanoseconds = 0;   // since 1970-01-01 00:00 UTC
};
// The failure carries the system's reason alone ("No such file or directory"), for the caller
// to say which file.
Expected<FileFacts> ReadFileFacts(const std::filesystem::path& path);

// What tells one version of a file from another, links followed, from one examination: the
// file system and inode it lives at, its size, its modification and status-change times, and
// whether it is a regular file. Equal versions mean the same bytes unless something rewrote
// the file while leaving all of these as they were.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uintmax_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool regular = false;
  bool operator==(const FileVersion&) const = default;
};
// None when the file cannot be examined; `missing` (when given) then tells whether that is
// because nothing is there (as std::filesystem::exists would say, without an error).
std::optional<FileVersion> ReadFileVersion(const std::filesystem::path& path, bool* missing = nullptr);

}  // namespace bl
