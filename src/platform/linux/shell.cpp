#include "platform/shell.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/shell_bitmap.h"
#include "platform/text.h"

namespace bl {
namespace {

namespace fs = std::filesystem;

// Launchers larger than this are not launchers.
constexpr std::uintmax_t kMaxDesktopFileBytes = 1 << 20;
// Picture files larger than this are not read.
constexpr std::uintmax_t kMaxPictureFileBytes = 64u << 20;
// Pictures with more pixels than this are refused rather than decoded.
constexpr std::uint64_t kMaxImagePixels = 16u << 20;
// The sizes icon themes are commonly made in.
constexpr std::array<int, 10> kThemeSizes = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512};

// A decoded picture: rows top to bottom, 4 bytes a pixel (red, green, blue, alpha).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

bool HasPngSignature(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 8> head{};
  if (!in.read(head.data(), head.size())) return false;
  return png_sig_cmp(reinterpret_cast<png_const_bytep>(head.data()), 0, head.size()) == 0;
}

Expected<RgbaImage> ReadPng(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string name = file.filename().string();
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    const std::string reason = image.message;
    png_image_free(&image);
    return Failure{name + ": " + reason};
  }
  if (std::uint64_t{image.width} * image.height > kMaxImagePixels) {
    png_image_free(&image);
    return Failure{name + ": image too large"};
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage rgba;
  rgba.width = static_cast<int>(image.width);
  rgba.height = static_cast<int>(image.height);
  rgba.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.pixels.data(), 0, nullptr)) {
    const std::string reason = image.message;
    png_image_free(&image);
    return Failure{name + ": " + reason};
  }
  return rgba;
}

// Any other format through the shell's bitmap loader; such pictures are opaque.
Expected<RgbaImage> ReadShellImage(const fs::path& file) {
  Expected<HBITMAP> loaded = LoadShellBitmap(file);
  if (!loaded) return Failure{loaded.error()};
  const Bitmap& bitmap = **loaded;
  RgbaImage rgba;
  rgba.width = bitmap.Width();
  rgba.height = bitmap.Height();
  rgba.pixels.reserve(static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height) * 4);
  for (int y = 0; y < rgba.height; ++y) {
    for (int x = 0; x < rgba.width; ++x) {
      const COLORREF c = bitmap.Pixel(x, y);
      rgba.pixels.insert(rgba.pixels.end(),
                         {static_cast<std::uint8_t>(GetRValue(c)), static_cast<std::uint8_t>(GetGValue(c)),
                          static_cast<std::uint8_t>(GetBValue(c)), 0xFF});
    }
  }
  return rgba;
}

Expected<RgbaImage> ReadImage(const fs::path& file) {
  return HasPngSignature(file) ? ReadPng(file) : ReadShellImage(file);
}

// The picture scaled into a side × side icon, centred, proportions kept. The mask is black
// where the picture shows and white elsewhere; the colour bitmap is black where it does not
// show, so that drawing (AND mask, XOR colour) leaves the destination there.
HICON MakeIcon(const RgbaImage& image, int side) {
  auto color = std::make_shared<Bitmap>(side, side, RowOrder::TopDown, true);
  auto mask = std::make_shared<Bitmap>(side, side, RowOrder::TopDown, true);
  const double scale = std::min(static_cast<double>(side) / image.width,
                                static_cast<double>(side) / image.height);
  const int w = std::clamp(static_cast<int>(image.width * scale), 1, side);
  const int h = std::clamp(static_cast<int>(image.height * scale), 1, side);
  const int left = (side - w) / 2;
  const int top = (side - h) / 2;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      bool shows = false;
      COLORREF value = RGB(0, 0, 0);
      if (x >= left && x < left + w && y >= top && y < top + h) {
        const int sx = std::min(image.width - 1, (x - left) * image.width / w);
        const int sy = std::min(image.height - 1, (y - top) * image.height / h);
        const std::size_t pixel =
            static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(sx);
        const std::uint8_t* p = image.pixels.data() + pixel * 4;
        shows = p[3] >= 128;
        if (shows) value = RGB(p[0], p[1], p[2]);
      }
      color->SetPixel(x, y, value);
      mask->SetPixel(x, y, shows ? RGB(0, 0, 0) : RGB(255, 255, 255));
    }
  }
  return CreateIconIndirect(ICONINFO{mask, color});
}

std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The "Icon" value of a launcher's [Desktop Entry] group; "" when it has none.
Expected<std::string> DesktopEntryIcon(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return Failure{file.filename().string() + ": " + error.message()};
  if (size > kMaxDesktopFileBytes) return Failure{file.filename().string() + ": not a launcher"};
  Expected<std::string> bytes = ReadFileContents(file);
  if (!bytes) return Failure{bytes.error()};

  bool inEntry = false;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (inEntry && equals != std::string::npos && Trim(line.substr(0, equals)) == "Icon") {
      return Trim(std::string_view(line).substr(equals + 1));
    }
  }
  return std::string();
}

// $XDG_DATA_HOME (else ~/.local/share), then each folder of $XDG_DATA_DIRS.
std::vector<fs::path> IconDataDirs() {
  std::vector<fs::path> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && *home != '\0') {
    dirs.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr && *user != '\0') {
    dirs.push_back(fs::path(user) / ".local" / "share");
  }
  const char* list = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = list != nullptr && *list != '\0' ? list : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (const std::string_view dir = rest.substr(0, colon); !dir.empty()) dirs.emplace_back(dir);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return dirs;
}

// The theme sizes to try for an icon side: the side itself, the larger ones upwards, then the
// smaller ones downwards.
std::vector<int> SizeOrder(int side) {
  std::vector<int> order{side};
  for (int size : kThemeSizes) {
    if (size > side) order.push_back(size);
  }
  for (auto it = kThemeSizes.rbegin(); it != kThemeSizes.rend(); ++it) {
    if (*it < side) order.push_back(*it);
  }
  return order;
}

std::optional<fs::path> FindThemeIcon(const std::string& name, int side) {
  // A theme name is a bare name; anything that could leave the icon folders is none.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::error_code error;
  const std::vector<fs::path> dirs = IconDataDirs();
  for (const fs::path& dir : dirs) {
    for (int size : SizeOrder(side)) {
      const std::string folder = std::to_string(size) + "x" + std::to_string(size);
      fs::path candidate = dir / "icons" / "hicolor" / folder / "apps" / (name + ".png");
      if (fs::is_regular_file(candidate, error)) return candidate;
    }
  }
  for (const fs::path& dir : dirs) {
    fs::path candidate = dir / "pixmaps" / (name + ".png");
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

bool IsLauncher(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".desktop";
}

}  // namespace

Expected<HICON> GetFileIcon(const DeviceFiles& files, std::wstring_view devicePath, IconSize size) {
  const int side = size == IconSize::Small ? kSmallIconSide : kLargeIconSide;
  const std::optional<fs::path> file = files.MapPath(devicePath);
  if (!file) return Failure{"path does not map: " + WideToUtf8(devicePath)};
  std::error_code error;
  if (!fs::is_regular_file(*file, error)) return Failure{"no such file: " + WideToUtf8(devicePath)};

  fs::path picture = *file;
  if (IsLauncher(*file)) {
    Expected<std::string> icon = DesktopEntryIcon(*file);
    if (!icon) return Failure{icon.error()};
    if (icon->empty()) return Failure{file->filename().string() + ": no icon"};
    if ((*icon)[0] == '/') {
      picture = *icon;
    } else if (std::optional<fs::path> found = FindThemeIcon(*icon, side)) {
      picture = *found;
    } else {
      return Failure{"icon not in the theme: " + *icon};
    }
  }

  // A launcher may name any path: only a regular file of a picture's size is read (a device
  // file or a pipe would never end).
  if (!fs::is_regular_file(picture, error)) return Failure{picture.string() + ": not a picture file"};
  if (fs::file_size(picture, error) > kMaxPictureFileBytes || error) {
    return Failure{picture.filename().string() + ": file too large"};
  }
  Expected<RgbaImage> image = ReadImage(picture);
  if (!image) return Failure{image.error()};
  if (image->width < 1 || image->height < 1) return Failure{picture.filename().string() + ": empty"};
  HICON icon = MakeIcon(*image, side);
  if (!icon) return Failure{"cannot make an icon"};
  return icon;
}

}  // namespace bl
