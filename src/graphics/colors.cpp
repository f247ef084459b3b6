#include "graphics/colors.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr std::wstring_view kSystemColorKey = L"SOFTWARE\\Microsoft\\Color";
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// The first three parts of a colour text split at "_", empty parts skipped as the platform's
// token splitter skips them. Returns how many parts were found (at most three).
int SplitColorText(std::wstring_view text, std::array<std::wstring_view, 3>& parts) {
  std::size_t found = 0;
  std::size_t position = 0;
  while (found < 3) {
    const std::size_t begin = text.find_first_not_of(L'_', position);
    if (begin == std::wstring_view::npos) break;
    std::size_t end = text.find(L'_', begin);
    if (end == std::wstring_view::npos) end = text.size();
    parts[found++] = text.substr(begin, end - begin);
    position = end;
  }
  return static_cast<int>(found);
}

}  // namespace

COLORREF ParseColor(std::wstring_view colorText, RegistryStore* registry) {
  // Copy the text (it ends at a zero character) and split it into three parts.
  const std::wstring_view text = colorText.substr(0, colorText.find(L'\0'));
  if (text.size() >= kColorTextChars) return kMagenta;
  std::array<std::wstring_view, 3> parts;
  if (SplitColorText(text, parts) < 3) return kMagenta;

  // Read each part as a decimal integer.
  const int red = ReadDecimalInt(parts[0]);
  const int green = ReadDecimalInt(parts[1]);
  const int blue = ReadDecimalInt(parts[2]);

  // A red of 0 or more: the three numbers themselves.
  if (red >= 0) return RGB(red, green, blue);

  // Otherwise the system colour numbered by the second part.
  return SystemColor(std::to_wstring(green), registry);
}

COLORREF SystemColor(std::wstring_view name, RegistryStore* registry) {
  if (registry == nullptr) return 0;
  Expected<RegKey> key = registry->OpenKey(Hive::LocalMachine, kSystemColorKey);
  if (!key) return 0;
  std::array<std::uint8_t, kSystemColorBytes> bytes{};
  Expected<QueryResult> result = registry->QueryValue(*key, name, bytes);
  // A value too short to hold red, green and blue counts as missing.
  if (!result || result->status != QueryStatus::Found || result->size < 3) return 0;
  return RGB(bytes[0], bytes[1], bytes[2]);
}

namespace {

// One channel (0 to 255) in decimal, as "%d" writes it; a meter's bar asks this three times,
// and the library's wide formatting costs far more than the digits.
void AppendChannel(std::wstring& text, int channel) {
  if (channel >= 100) text += static_cast<wchar_t>(L'0' + channel / 100);
  if (channel >= 10) text += static_cast<wchar_t>(L'0' + channel / 10 % 10);
  text += static_cast<wchar_t>(L'0' + channel % 10);
}

}  // namespace

std::wstring ColorText(COLORREF color) {
  std::wstring text;
  text.reserve(11);
  AppendChannel(text, GetRValue(color));
  text += L'_';
  AppendChannel(text, GetGValue(color));
  text += L'_';
  AppendChannel(text, GetBValue(color));
  return text;
}

}  // namespace bl
