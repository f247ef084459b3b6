// Decoded images kept between draws: a skin names the same few files on every render, so each
// is read and decoded once and decoded again only when the file changes.
//
// An entry is keyed by the host path and the loader that read it, and remembers the file's size
// and modification time when it was read; a use whose file no longer matches reads the file
// again. Only decoding is shared: compositing a PNG over its background still happens at every
// draw. Failed loads are never stored, so their failure shows at every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/files.h"
#include "platform/gdi.h"

namespace bl {

// A PNG as its decoder left it: rows of 8-bit samples, red, green, blue and (with 4 channels)
// alpha, rowBytes bytes apart, top row first.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowBytes = 0;
  int channels = 0;
  std::unique_ptr<std::uint8_t[]> samples;  // rowBytes × height bytes
  std::size_t sampleBytes = 0;
};

// Which loader read a file; the same file read by both is two entries.
enum class ImageLoader : std::uint8_t { Png, Shell };

// What identifies one version of a file: its size and its modification time in nanoseconds.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path; none when it cannot be examined or is not a regular file.
std::optional<FileStamp> ReadFileStamp(const std::filesystem::path& path);
// The stamp of a version read before; none for a file that is not a regular file.
std::optional<FileStamp> StampOf(const FileVersion& version);

inline constexpr std::size_t kImageCacheBytes = 16u * 1024u * 1024u;

// The cache: at most capacityBytes of decoded pixels, the least recently used entry dropped
// first; an image larger than the whole capacity is not kept. Safe to use from several threads
// (one lock around each call); entries handed out stay valid while the caller holds them.
class ImageCache {
 public:
  explicit ImageCache(std::size_t capacityBytes = kImageCacheBytes) : capacityBytes_(capacityBytes) {}
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The decoded PNG or shell bitmap stored for path with exactly this stamp; null when there is
  // none (an entry with another stamp is dropped). A found entry becomes the most recent.
  std::shared_ptr<const DecodedPng> FindPng(const std::filesystem::path& path, const FileStamp& stamp);
  std::shared_ptr<const Bitmap> FindBitmap(const std::filesystem::path& path, const FileStamp& stamp);

  // Stores a successful load as the most recent entry, replacing the path's older one, and
  // drops the least recent entries while the total exceeds the capacity.
  void StorePng(const std::filesystem::path& path, const FileStamp& stamp, std::shared_ptr<const DecodedPng> png);
  void StoreBitmap(const std::filesystem::path& path, const FileStamp& stamp,
                   std::shared_ptr<const Bitmap> bitmap);

  // Bytes of decoded pixels held, and entries held.
  std::size_t HeldBytes() const;
  std::size_t EntryCount() const;

 private:
  struct Entry {
    std::string key;
    FileStamp stamp;
    std::size_t bytes = 0;
    std::shared_ptr<const DecodedPng> png;
    std::shared_ptr<const Bitmap> bitmap;
  };
  using EntryList = std::list<Entry>;

  // The entry for key with this stamp, moved to the front; null otherwise. Lock held.
  const Entry* Find(const std::string& key, const FileStamp& stamp);
  void Store(Entry entry);
  void Drop(EntryList::iterator at);

  const std::size_t capacityBytes_;
  mutable std::mutex lock_;
  EntryList entries_;  // most recent first
  std::unordered_map<std::string, EntryList::iterator> index_;
  std::size_t heldBytes_ = 0;
};

// What one render learnt about the image files it drew: the host path each device path maps
// to and the stamp of the file found there. A skin draws the same few files many times in one
// render; each is mapped and examined once per render, so a file that changes is seen at the
// next render. Only files that were found are remembered: a path that does not map or names no
// file is looked up again at every use and fails there as before. Holds at most kMaxEntries
// paths; later ones are looked up at every use. One render, one thread.
class ImageLookups {
 public:
  struct Lookup {
    std::filesystem::path host;
    FileStamp stamp;
  };
  static constexpr std::size_t kMaxEntries = 1024;

  // What was remembered for devicePath in this render; null when nothing was.
  const Lookup* Find(std::wstring_view devicePath) const;
  // Remembers a found file for the rest of the render (nothing once the table is full).
  void Remember(std::wstring_view devicePath, const Lookup& lookup);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view text) const { return std::hash<std::wstring_view>{}(text); }
  };
  std::unordered_map<std::wstring, Lookup, TextHash, std::equal_to<>> lookups_;
};

}  // namespace bl
