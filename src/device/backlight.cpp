#include "device/backlight.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "platform/backlight_util/ppcutil.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr std::wstring_view kUtilityLibrary = L"ppcutil.dll";
constexpr const wchar_t* kBacklightKey = L"ControlPanel\\Backlight";
constexpr const wchar_t* kOnOffValue = L"OnOff";
constexpr const wchar_t* kBrightnessValue = L"Brightness";
constexpr std::wstring_view kChangeEvent = L"BackLightChangeEvent";
constexpr std::uint32_t kHighestBrightness = 4;

// The utility library from the installation folder; nullopt when it does not load.
std::optional<Library> LoadUtilityLibrary(ConfigStore& config) {
  std::array<wchar_t, kBasePathChars> folder{};
  if (GetInstallDir(config, folder) == 0) return std::nullopt;
  const std::filesystem::path installDir(WideToUtf8(TextOf(folder)));
  // A relative folder would let the dynamic loader search for the file elsewhere.
  if (!installDir.is_absolute()) return std::nullopt;
  Expected<Library> library = LoadLibrary(installDir, kUtilityLibrary);
  if (!library) return std::nullopt;
  return std::move(*library);
}

template <typename Function>
Function FindEntry(const Library& library, const char* name) {
  return reinterpret_cast<Function>(library.GetProcAddress(name));
}

}  // namespace

std::int32_t ReadBacklightLevel(ConfigStore& config) {
  // Load the library and find the reader (the library unloads on every return).
  std::uint32_t v = 0xFFFFFFFFu;  // -1
  std::optional<Library> library = LoadUtilityLibrary(config);
  if (!library) return -1;
  const auto readDword = FindEntry<ReadREGDWFunction>(*library, "ReadREGDW");
  if (readDword == nullptr) return -1;

  // A backlight switched off reads as 0 whatever its brightness.
  if (readDword(kPpcHkeyCurrentUser, kBacklightKey, kOnOffValue, &v) != 0 && v == 0) return 0;

  // Otherwise the brightness, when it can be read.
  const int read = readDword(kPpcHkeyCurrentUser, kBacklightKey, kBrightnessValue, &v);
  library.reset();
  return read != 0 ? static_cast<std::int32_t>(v) : -1;
}

int SetBacklightBrightness(ConfigStore& config, std::uint32_t level) {
  // Only the levels 0 to 4.
  if (level > kHighestBrightness) return 0;

  // Load the library and find the writer.
  std::optional<Library> library = LoadUtilityLibrary(config);
  if (!library) return 0;
  const auto writeDword = FindEntry<WriteREGDWFunction>(*library, "WriteREGDW");
  if (writeDword == nullptr) return 0;

  // The brightness.
  if (writeDword(kPpcHkeyCurrentUser, kBacklightKey, kBrightnessValue, level) == 0) return 0;

  // Level 0 switches the backlight off, any other on.
  const int r = writeDword(kPpcHkeyCurrentUser, kBacklightKey, kOnOffValue, level == 0 ? 0u : 1u);
  library.reset();

  // Tell the listeners; the event handle closes on every return.
  Expected<NamedEvent> event = NamedEvent::Open(kChangeEvent);
  if (!event || !event->Set()) return 0;
  return r;
}

}  // namespace bl
