/*
 * Reads the GNU build id out of an ELF file and compares it with the one recorded at build time.
 * ElfBuildId checks the file header, walks the program headers and hands the bytes of note
 * segments to BuildIdOfNotes until one yields an id. A file that cannot be read or has another
 * layout gives an empty string.
 */
#include "bundled_item.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace bl::cli {
namespace {

// Bounds on what is read of a file: program headers and the bytes of one note segment.
constexpr std::uint64_t kMaxProgramHeaders = 256;
constexpr std::uint64_t kMaxNoteBytes = 64 * 1024;

constexpr std::size_t kElfHeaderBytes = 64;
constexpr std::size_t kProgramHeaderBytes = 56;
constexpr std::uint32_t kNoteSegment = 4;      // PT_NOTE
constexpr std::uint32_t kBuildIdNote = 3;      // NT_GNU_BUILD_ID

// A little-endian unsigned number of `bytes` bytes at `at`.
std::uint64_t Little(const unsigned char* at, std::size_t bytes) {
  std::uint64_t value = 0;
  // The highest byte goes in first, so the bytes 38 00 come out as 0x0038, which is 56.
  for (std::size_t i = bytes; i > 0; --i) value = value << 8 | at[i - 1];
  return value;
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, unsigned char* out, std::size_t size) {
  // seekg does nothing on a stream that has failed, so old state is cleared first; a read cut
  // short by the end of the file then makes good() false.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  return in.good();
}

std::uint64_t Padded(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

// The build id among the notes of one segment, or "".
std::string BuildIdOfNotes(const std::vector<unsigned char>& notes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t at = 0;
  while (at + 12 <= notes.size()) {
    const std::uint64_t nameSize = Little(&notes[at], 4);
    const std::uint64_t descSize = Little(&notes[at + 4], 4);
    const std::uint64_t type = Little(&notes[at + 8], 4);
    const std::uint64_t name = at + 12;
    const std::uint64_t desc = name + Padded(nameSize);
    // The sizes come from the file as 32-bit numbers, so these 64-bit sums cannot wrap; a note
    // that runs past the segment ends the walk.
    if (nameSize > notes.size() || descSize > notes.size() || desc + descSize > notes.size()) break;
    if (type == kBuildIdNote && nameSize == 4 && std::memcmp(&notes[name], "GNU", 4) == 0 &&
        descSize > 0) {
      std::string id;
      for (std::uint64_t i = 0; i < descSize; ++i) {
        id += kHex[notes[desc + i] >> 4];
        id += kHex[notes[desc + i] & 15];
      }
      return id;
    }
    // With a 4-byte name and a 20-byte id in a note at 0, the id starts at 16 and the next note at
    // 36.
    at = desc + Padded(descSize);
  }
  return {};
}

}  // namespace

std::string ElfBuildId(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, kElfHeaderBytes> header{};
  if (!in || !ReadAt(in, 0, header.data(), header.size())) return {};
  // "\x7f" "ELF", 64-bit, little-endian.
  if (std::memcmp(header.data(), "\x7f" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1) return {};
  const std::uint64_t tableAt = Little(&header[32], 8);
  const std::uint64_t entrySize = Little(&header[54], 2);
  const std::uint64_t entries = Little(&header[56], 2);
  // Entries are read at a fixed 56 bytes, so a table with another entry size would be misread.
  if (entrySize != kProgramHeaderBytes || entries > kMaxProgramHeaders) return {};
  for (std::uint64_t i = 0; i < entries; ++i) {
    std::array<unsigned char, kProgramHeaderBytes> entry{};
    if (!ReadAt(in, tableAt + i * kProgramHeaderBytes, entry.data(), entry.size())) return {};
    if (Little(&entry[0], 4) != kNoteSegment) continue;
    const std::uint64_t offset = Little(&entry[8], 8);
    const std::uint64_t size = Little(&entry[32], 8);
    if (size == 0 || size > kMaxNoteBytes) continue;
    std::vector<unsigned char> notes(static_cast<std::size_t>(size));
    if (!ReadAt(in, offset, notes.data(), notes.size())) return {};
    std::string id = BuildIdOfNotes(notes);
    if (!id.empty()) return id;
  }
  return {};
}

bool IsBundledItemLibrary(const std::filesystem::path& file) {
  const std::string_view bundled = kBundledItemBuildId;
  // Without the first test a file with no build id would match an empty recorded one, as both are
  // "".
  return !bundled.empty() && ElfBuildId(file) == bundled;
}

}  // namespace bl::cli
