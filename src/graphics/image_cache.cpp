/*
 * Keeps decoded pixels in a list ordered by use, with a hash index from key to list node and a
 * running byte total; all three change together under one lock. The public methods build the key
 * and take the lock, then leave the work to the private Find, Store and Drop, which don't lock. A
 * separate per-render table maps device paths to files already found, without a lock.
 */
#include "graphics/image_cache.h"

#include <chrono>
#include <system_error>

#include "platform/files.h"

namespace bl {
namespace {

std::string KeyOf(ImageLoader loader, const std::filesystem::path& path) {
  // The prefix keeps the two loaders apart: "/a/b.png" becomes "p/a/b.png" or "s/a/b.png", so a
  // hit always holds the kind of pixels asked for.
  std::string key(1, loader == ImageLoader::Png ? 'p' : 's');
  key += path.native();
  return key;
}

}  // namespace

std::optional<FileStamp> ReadFileStamp(const std::filesystem::path& path) {
  // One examination of the file serves the type, the size and the time.
  const std::optional<FileVersion> version = ReadFileVersion(path);
  if (!version) return std::nullopt;
  return StampOf(*version);
}

std::optional<FileStamp> StampOf(const FileVersion& version) {
  if (!version.regular) return std::nullopt;
  return FileStamp{version.size, version.modifiedNanoseconds};
}

std::shared_ptr<const DecodedPng> ImageCache::FindPng(const std::filesystem::path& path, const FileStamp& stamp) {
  const std::lock_guard<std::mutex> guard(lock_);
  const Entry* entry = Find(KeyOf(ImageLoader::Png, path), stamp);
  // The shared pointer is copied before the guard unlocks; afterwards another thread may drop the
  // entry that this raw pointer refers to.
  return entry != nullptr ? entry->png : nullptr;
}

std::shared_ptr<const Bitmap> ImageCache::FindBitmap(const std::filesystem::path& path, const FileStamp& stamp) {
  const std::lock_guard<std::mutex> guard(lock_);
  const Entry* entry = Find(KeyOf(ImageLoader::Shell, path), stamp);
  return entry != nullptr ? entry->bitmap : nullptr;
}

void ImageCache::StorePng(const std::filesystem::path& path, const FileStamp& stamp,
                          std::shared_ptr<const DecodedPng> png) {
  if (!png) return;
  Entry entry;
  entry.key = KeyOf(ImageLoader::Png, path);
  entry.stamp = stamp;
  // Read before the move below, which leaves png null.
  entry.bytes = png->sampleBytes;
  entry.png = std::move(png);
  const std::lock_guard<std::mutex> guard(lock_);
  Store(std::move(entry));
}

void ImageCache::StoreBitmap(const std::filesystem::path& path, const FileStamp& stamp,
                             std::shared_ptr<const Bitmap> bitmap) {
  if (!bitmap) return;
  Entry entry;
  entry.key = KeyOf(ImageLoader::Shell, path);
  entry.stamp = stamp;
  entry.bytes = bitmap->Bits().size();
  entry.bitmap = std::move(bitmap);
  const std::lock_guard<std::mutex> guard(lock_);
  Store(std::move(entry));
}

std::size_t ImageCache::HeldBytes() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return heldBytes_;
}

std::size_t ImageCache::EntryCount() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

const ImageCache::Entry* ImageCache::Find(const std::string& key, const FileStamp& stamp) {
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  if (found->second->stamp != stamp) {
    // The file changed since it was read: the old pixels are of no further use.
    Drop(found->second);
    return nullptr;
  }
  // Splicing relinks the node without copying it, so the iterator held in index_ stays valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return &entries_.front();
}

void ImageCache::Store(Entry entry) {
  // Also guarantees that the eviction loop below ends with enough room: an empty list holds 0
  // bytes.
  if (entry.bytes > capacityBytes_) return;
  // The old entry goes first, so its bytes don't push out others and the emplace below, which
  // never overwrites, finds the key free.
  if (const auto old = index_.find(entry.key); old != index_.end()) Drop(old->second);
  while (!entries_.empty() && heldBytes_ + entry.bytes > capacityBytes_) Drop(std::prev(entries_.end()));
  heldBytes_ += entry.bytes;
  entries_.push_front(std::move(entry));
  index_.emplace(entries_.front().key, entries_.begin());
}

void ImageCache::Drop(EntryList::iterator at) {
  heldBytes_ -= at->bytes;
  // The key lives in the list node, so the index entry must go before the node does.
  index_.erase(at->key);
  entries_.erase(at);
}

const ImageLookups::Lookup* ImageLookups::Find(std::wstring_view devicePath) const {
  const auto found = lookups_.find(devicePath);
  // The pointer survives later insertions, since a rehash does not move the map's elements.
  return found != lookups_.end() ? &found->second : nullptr;
}

void ImageLookups::Remember(std::wstring_view devicePath, const Lookup& lookup) {
  // A full table also leaves paths it already holds unchanged.
  if (lookups_.size() >= kMaxEntries) return;
  lookups_.insert_or_assign(std::wstring(devicePath), lookup);
}

}  // namespace bl
