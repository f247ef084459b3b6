// Buffer files: the downloaded documents under base path + "\buffer\", each with a time file
// of its last download, the refresh decision, and the update of every configured source.
//
// Refresh of one buffer (LoadBuffer):
//   not due (interval not yet passed, no URL, or no permission) --> the buffer file is read
//   due --> DownloadDocument:
//     host does not resolve --> nothing is written; the old buffer is read
//     request fails or answers other than 2xx --> buffer and pages stay; time file written
//     request succeeds --> buffer replaced; time file written; a feed's item pages fetched
//   A time file written after a failure makes the source wait a full interval, as a success
//   does.
//
// Sources live in the configuration: section "rss", "city" or "webpagecache", value = entry
// name, text = interval minutes, URL (or location code), display name, fourth field.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "online/online_state.h"
#include "online/weather_provider.h"
#include "platform/clock.h"

namespace bl {

// Characters of document the loaded text holds at most.
inline constexpr std::size_t kLoadedTextChars = 10139;
// Characters of a line as a buffer file is read back.
inline constexpr std::size_t kBufferLineChars = 300;
// Sources of one type the update walks at most, and item pages of one feed.
inline constexpr int kMaxSourcesPerType = 999;
inline constexpr int kMaxCachedPages = 100;
// Where a weather location's document comes from: "http://" + WeatherServer + this + code.
inline constexpr std::wstring_view kWeatherUrlPath = L"/m/chnk/d/weather_d_src.asp?acid=";

// A source entry as ReadSourceEntry gives it.
struct SourceEntry {
  std::wstring url;
  int interval = 0;  // minutes
  std::wstring name;
  std::wstring fourth;
  std::wstring provider;               // "city": the weather provider's name
  std::optional<WeatherSource> weather;  // "city" of a provider other than "legacy"
};

// The weather URL prefix: "http://" + root value "WeatherServer" + kWeatherUrlPath.
std::wstring WeatherUrlPrefix(ConfigStore& config);

// Reads value `entryName` of section `type`. The URL is field 2, after the weather URL prefix
// for type "city"; interval field 1 (at least 60 for "city"); name field 3; fourth field 4.
// A "city" whose provider (field 5, else the root value "WeatherProvider") is not "legacy"
// gets `weather` and the provider's request URL instead (weather_provider.h).
// 1 when found; 0 when missing (entry.url then holds only the prefix, the rest is as it was).
int ReadSourceEntry(ConfigStore& config, std::wstring_view type, std::wstring_view entryName,
                    SourceEntry& entry);

// The document of a buffer file in `loadedText` (zero-terminated, at most kLoadedTextChars
// characters and never past its end), downloading it first when a URL is given, download is 1
// and `interval` minutes have passed since the last download (compared as unsigned numbers,
// so a clock set back is due and a negative interval never is). updateTime receives the local
// time of the last download, year 0 when unknown. A feed's first `pageCount` item pages
// (http and https links only) are cached beside it after a successful download. `report`,
// when given, receives what happened. With `weather` the download goes through its provider
// (FetchWeatherDocument), which writes the weather document; such a source counts as having a
// URL even when its entry could not make one, so that the failure is logged. Returns 1.
int LoadBuffer(const OnlineDevice& device, std::span<wchar_t> loadedText, std::wstring_view url,
               std::wstring_view bufferPath, int interval, int download, SYSTEMTIME& updateTime,
               int pageCount, SourceReport* report = nullptr,
               const WeatherSource* weather = nullptr);

// Refreshes every source: feeds "1", "2", ... of section "rss", then "webpagecache", then
// "city" (interval as configured, no minimum), each walk stopping at the first missing number.
// Tells device.online.observer about each source, and releases the connection at the end.
// Returns 1.
int UpdateAllBuffers(const OnlineDevice& device);

// The time file of a buffer: "%u\n%u\n" of the high and the low half of the FILETIME (UTC).
bool ReadTimeFile(const DeviceFiles& files, std::wstring_view bufferPath, FILETIME& saved);
bool WriteTimeFile(const DeviceFiles& files, std::wstring_view bufferPath, const FILETIME& time);

}  // namespace bl
