// Feeds one input to both image loaders as a skin's image file: under a ".png" name (the PNG
// decoder and its blend over a target) and under another name (the shell's BMP, GIF, JPEG, PNG
// and TGA reader). The two names are one file, linked.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "graphics/image_loading.h"

#include "../tests/common/temp_device.h"

namespace {

struct Harness {
  bl::testing::TempDevice device{"fuzz-images"};
  const std::filesystem::path root = device.Root();
  bl::DeviceFiles files = device.Files();
  bl::PlatformMessageBoxes boxes{nullptr};  // the decoder's error box, silent
  std::unique_ptr<bl::DeviceContext> target = bl::CreateMemoryDC(nullptr);

  Harness() {
    if (!device.Made()) std::abort();
    std::ofstream(root / "input.png").flush();
    std::filesystem::create_hard_link(root / "input.png", root / "input.img");
    bl::SelectObject(*target, bl::CreateCompatibleBitmap(*target, 16, 16));
  }
};

// The picture size the input's header claims, in the format its first bytes name (anything
// else may be a TGA, which has no signature). Large claims only cost time here: the loaders
// decode short files to the end (stb_image pads a short BMP or TGA with zeros) and refuse
// only what no bitmap can hold.
std::uint64_t ClaimedPixels(const std::uint8_t* d, std::size_t size) {
  auto le16 = [&](std::size_t at) { return at + 2 <= size ? std::uint64_t{d[at]} | std::uint64_t{d[at + 1]} << 8 : 0; };
  auto be16 = [&](std::size_t at) { return at + 2 <= size ? std::uint64_t{d[at]} << 8 | d[at + 1] : 0; };
  auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
  auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
  auto starts = [&](std::string_view magic) { return size >= magic.size() && std::memcmp(d, magic.data(), magic.size()) == 0; };
  if (starts("\x89PNG")) return be32(16) * be32(20);
  if (starts("BM")) return le32(18) * (le32(22) >= 0x80000000u ? 0x100000000u - le32(22) : le32(22));
  if (starts("GIF8")) return le16(6) * le16(8);
  if (!starts("\xFF\xD8")) return le16(12) * le16(14);
  std::uint64_t most = 0;  // every frame header of a JPEG
  for (std::size_t at = 0; at + 1 < size; ++at)
    if (d[at] == 0xFF && (d[at + 1] & 0xF0) == 0xC0) most = std::max(most, be16(at + 5) * be16(at + 7));
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (ClaimedPixels(data, size) > (1u << 16)) return 0;
  std::ofstream(harness.root / "input.png", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const bl::ImageEnvironment env{&harness.files, &harness.boxes};
  // Each loader plainly, then twice through a cache: the second, served from the cache, must
  // give what the plain load gave.
  bl::ImageCache cache;
  const bl::ImageEnvironment cached{&harness.files, &harness.boxes, nullptr, &cache};
  for (const wchar_t* path : {L"\\input.png", L"\\input.img"}) {
    const bl::HBITMAP plain = bl::LoadImageFile(*harness.target, env, path, 3, 5);
    bl::LoadImageFile(*harness.target, cached, path, 3, 5);
    const bl::HBITMAP again = bl::LoadImageFile(*harness.target, cached, path, 3, 5);
    if ((plain == nullptr) != (again == nullptr)) __builtin_trap();
    if (plain && !std::equal(plain->Bits().begin(), plain->Bits().end(), again->Bits().begin(), again->Bits().end()))
      __builtin_trap();
  }
  return 0;
}
