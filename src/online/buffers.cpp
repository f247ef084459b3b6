/*
 * Keeps downloaded documents on disk and decides when each is fetched again. LoadBuffer weighs the
 * age in the time file against the interval, downloads when that is due, and in both cases fills
 * the caller's text from the buffer file. UpdateAllBuffers sends every source it finds in the
 * configuration through LoadBuffer with a scratch text, tells the observer the outcome, and
 * releases the connection after the last type. ReadSourceEntry and that walk share the code that
 * splits and interprets a configured value, but only ReadSourceEntry raises a short city interval.
 */
#include "online/buffers.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "online/connection.h"
#include "online/data_tokens.h"
#include "online/download.h"
#include "online/feed_reader.h"
#include "online/url.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr std::size_t kTimeLineChars = 200;
// A FILETIME counts units of 100 ns: 60 seconds of 10,000,000 units make 600,000,000 a minute.
constexpr double kFileTimePerMinute = 600000000.0;

// An unsigned 32-bit decimal number at the start of a line ("%u"); digits beyond the range
// saturate, a line without digits reads as 0.
std::uint32_t ReadUnsigned(std::wstring_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == L' ' || text[at] == L'\t')) ++at;
  std::uint64_t value = 0;
  // Clamping after every digit keeps the product far inside 64 bits however long the line is, and
  // a saturated value stays saturated: "4294967296" reads as 4294967295.
  while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[at] - L'0'),
                                    std::numeric_limits<std::uint32_t>::max());
    ++at;
  }
  return static_cast<std::uint32_t>(value);
}

// The buffer file's lines into the loaded text while the running total stays within the
// limit; the first line that would pass it, and all after, are left out.
void ReadBufferFile(const DeviceFiles& files, std::wstring_view bufferPath,
                    std::span<wchar_t> loadedText) {
  if (loadedText.empty()) return;
  // Terminated before the first way out, so an unmapped path or a missing file yields an empty
  // text, not the previous one.
  loadedText[0] = L'\0';
  const auto hostPath = files.MapPath(bufferPath);
  if (!hostPath) return;
  TextFileReader file(*hostPath);
  if (!file.IsOpen()) return;
  // One element is kept for the terminator; the check for an empty span above keeps size() - 1
  // from wrapping around.
  const std::size_t limit = std::min(kLoadedTextChars, loadedText.size() - 1);
  std::array<wchar_t, kBufferLineChars + 1> line{};
  std::size_t total = 0;
  while (file.ReadLine(line)) {
    const std::size_t length = TextLength(line);
    // Lines go in whole or not at all: with 10000 characters loaded and a limit of 10139, a line
    // of 200 ends the reading, even if a shorter one follows.
    if (total + length > limit) break;
    std::copy_n(line.data(), length, loadedText.data() + total);
    total += length;
    loadedText[total] = L'\0';
  }
}

// The local time of a UTC FILETIME; year 0 when it does not convert.
SYSTEMTIME LocalTimeOf(const FILETIME& universal) {
  SYSTEMTIME time{};
  FILETIME local{};
  if (!FileTimeToLocalFileTime(universal, local) || !FileTimeToSystemTime(local, time)) {
    return SYSTEMTIME{};
  }
  return time;
}

// The fields of a source value, split with the data splitter.
std::array<std::wstring, 5> SourceFields(std::span<wchar_t, kConfigStringChars> value) {
  std::array<std::wstring, 5> fields;
  wchar_t* const end = value.data() + value.size();
  wchar_t* token = value.data();
  for (std::wstring& field : fields) {
    wchar_t* const rest = NextDataToken(token, end);
    field.assign(token);
    token = rest;
  }
  return fields;
}

std::wstring BufferFolder(ConfigStore& config) {
  std::array<wchar_t, kBasePathChars> basePath{};
  GetBasePath(config, basePath);
  return std::wstring(TextOf(basePath)) + L"\\buffer\\";
}

// Item pages of a freshly downloaded feed.
void CacheItemPages(const OnlineDevice& device, std::wstring_view feed,
                    std::wstring_view bufferPath, int pageCount, SourceReport* report) {
  if (feed.find(L"<item") == std::wstring_view::npos) return;
  std::array<wchar_t, kConfigStringChars> newsHost{};
  ReadConfigString(device.config, L"", kNewsHostValue, newsHost);
  // A page count of 250 becomes 100; zero or a negative count skips the loop.
  const int pages = std::min(pageCount, kMaxCachedPages);
  for (int i = 1; i <= pages; ++i) {
    std::wstring link;
    if (FeedItemElement(feed, L"link", i, link) == 0) break;
    RewriteNewsLink(link, TextOf(newsHost));
    // Only web links are fetched: a feed does not get to name other schemes.
    if (!IsHttpUrl(link)) continue;
    // The number is the item's place in the feed, so a skipped link leaves a gap: item 2 of
    // "rss1.txt" is stored as "rss1.txt.2.html".
    const std::wstring pagePath = std::wstring(bufferPath) + L"." + std::to_wstring(i) + L".html";
    const DownloadResult page = DownloadPage(device, link, pagePath);
    if (report == nullptr) continue;
    if (page.stored) ++report->pagesFetched;
    else ++report->pagesFailed;
  }
}

void Tell(const OnlineDevice& device, const SourceReport& report) {
  if (device.online.observer != nullptr) device.online.observer->SourceDone(report);
}

// The entry of a source from its fields: the URL (or the provider's source for a city),
// interval, name and fourth field. The interval is as configured.
void FillSourceEntry(ConfigStore& config, std::wstring_view type,
                     const std::array<std::wstring, 5>& fields, SourceEntry& entry) {
  // The URL is appended to, not assigned, so the caller must first leave entry.url empty or, for a
  // city, holding the weather prefix. The weather source and provider are cleared here because a
  // caller may pass an entry used before.
  entry.interval = ReadDecimalInt(fields[0]);
  entry.name = fields[2];
  entry.fourth = fields[3];
  entry.weather.reset();
  entry.provider.clear();
  if (type != L"city") {
    entry.url += fields[1];
    return;
  }
  entry.provider = WeatherProviderNameOf(config, fields[4]);
  if (entry.provider == L"legacy") {
    entry.url += fields[1];
    return;
  }
  entry.weather = ReadWeatherSource(config, entry.provider, fields[1], fields[2], entry.url);
}

// One pass over the sources of a type.
void UpdateType(const OnlineDevice& device, std::wstring_view type, std::wstring_view suffix,
                bool feed) {
  const std::wstring folder = BufferFolder(device.config);
  for (int n = 1; n <= kMaxSourcesPerType; ++n) {
    const std::wstring entryName = std::to_wstring(n);
    std::array<wchar_t, kConfigStringChars> value{};
    // Numbering must have no gaps: with entries 1, 2 and 4, the fourth is not reached.
    if (ReadConfigString(device.config, type, entryName, value) == 0) break;
    SourceEntry entry;
    if (type == L"city") entry.url = WeatherUrlPrefix(device.config);
    FillSourceEntry(device.config, type, SourceFields(value), entry);
    // Only feeds use the fourth field as a page count; for other types it has no effect here.
    const int pages = feed ? ReadDecimalInt(entry.fourth) : 0;
    const std::wstring path = folder + std::wstring(type) + entryName + std::wstring(suffix);

    SourceReport report;
    report.type = type;
    report.name = entryName;
    report.provider = entry.provider;
    // The update shows no text, but LoadBuffer finds a feed's item links in it, so the scratch has
    // room for the full limit and its terminator.
    std::vector<wchar_t> scratch(kLoadedTextChars + 1, L'\0');
    SYSTEMTIME updateTime{};
    LoadBuffer(device, scratch, entry.url, path, entry.interval, 1, updateTime, pages, &report,
               entry.weather ? &*entry.weather : nullptr);
    Tell(device, report);
  }
}

}  // namespace

std::wstring WeatherUrlPrefix(ConfigStore& config) {
  std::array<wchar_t, kConfigStringChars> server{};
  ReadConfigString(config, L"", kWeatherServerValue, server);
  return L"http://" + std::wstring(TextOf(server)) + std::wstring(kWeatherUrlPath);
}

int ReadSourceEntry(ConfigStore& config, std::wstring_view type, std::wstring_view entryName,
                    SourceEntry& entry) {
  entry.url.clear();
  if (type == L"city") entry.url = WeatherUrlPrefix(config);
  std::array<wchar_t, kConfigStringChars> value{};
  if (ReadConfigString(config, type, entryName, value) == 0) return 0;
  FillSourceEntry(config, type, SourceFields(value), entry);
  // A configured 15 becomes 60, and so does a negative interval, which the unsigned comparison in
  // LoadBuffer would otherwise treat as a huge one.
  if (type == L"city" && entry.interval < 60) entry.interval = 60;
  return 1;
}

bool ReadTimeFile(const DeviceFiles& files, std::wstring_view bufferPath, FILETIME& saved) {
  const auto hostPath = files.MapPath(std::wstring(bufferPath) + L".time");
  if (!hostPath) return false;
  TextFileReader file(*hostPath);
  if (!file.IsOpen()) return false;
  std::array<wchar_t, kTimeLineChars + 1> high{};
  std::array<wchar_t, kTimeLineChars + 1> low{};
  // The results are not checked: a line without digits counts as 0, and the function still returns
  // true once the file is open.
  file.ReadLine(high);
  file.ReadLine(low);
  saved.dwHighDateTime = ReadUnsigned(TextOf(high));
  saved.dwLowDateTime = ReadUnsigned(TextOf(low));
  return true;
}

bool WriteTimeFile(const DeviceFiles& files, std::wstring_view bufferPath, const FILETIME& time) {
  const auto hostPath = files.MapPath(std::wstring(bufferPath) + L".time");
  if (!hostPath) return false;
  std::error_code error;
  std::filesystem::create_directories(hostPath->parent_path(), error);
  char text[32];
  // The high half goes first, as ReadTimeFile expects. Two numbers of up to 10 digits, two line
  // ends and the terminator need 23 of the 32 characters.
  std::snprintf(text, sizeof text, "%u\n%u\n", time.dwHighDateTime, time.dwLowDateTime);
  return WriteFileAtomically(*hostPath, text);
}

int LoadBuffer(const OnlineDevice& device, std::span<wchar_t> loadedText, std::wstring_view url,
               std::wstring_view bufferPath, int interval, int download, SYSTEMTIME& updateTime,
               int pageCount, SourceReport* report, const WeatherSource* weather) {
  const auto started = std::chrono::steady_clock::now();
  if (!loadedText.empty()) loadedText[0] = L'\0';

  // The last download, from the time file.
  FILETIME saved{};
  // Without a time file `saved` stays zero, which is the year 1601, so the elapsed minutes run to
  // hundreds of millions and pass any ordinary interval.
  updateTime = SYSTEMTIME{};
  if (ReadTimeFile(device.files, bufferPath, saved)) updateTime = LocalTimeOf(saved);

  // Due when the interval has passed, compared as unsigned numbers.
  const FILETIME now = device.clock.NowUtc();
  // The signed cast turns the wrapped difference of a clock set back into a negative number.
  const double difference = static_cast<double>(static_cast<std::int64_t>(
      FileTimeToCount(now) - FileTimeToCount(saved)));
  const double minutes = std::trunc(difference / kFileTimePerMinute);
  // Converting a double outside the range of the integer type is undefined, hence the clamp first.
  const auto elapsed = static_cast<std::int32_t>(
      std::clamp(minutes, -2147483648.0, 2147483647.0));
  // With an interval of 60, 59 elapsed minutes are not due. A clock set back five minutes gives
  // -5, which is 4294967291 unsigned and therefore due. An interval of 0 is due at every call.
  const bool due = (!url.empty() || weather != nullptr) && download == 1 &&
                   static_cast<std::uint32_t>(elapsed) >= static_cast<std::uint32_t>(interval);
  if (!due) {
    ReadBufferFile(device.files, bufferPath, loadedText);
    if (report) report->outcome = SourceOutcome::NotDue;
    return 1;
  }

  const NetworkSession session(device.online);
  if (report && weather) report->provider = weather->providerName;
  const DownloadResult result = weather ? FetchWeatherDocument(device, *weather, url, bufferPath)
                                        : DownloadDocument(device, url, bufferPath);
  if (report) {
    report->httpStatus = result.status;
    report->error = result.error;
    // A negative byte count would turn into a huge unsigned number, so it is reported as 0.
    report->bytes = result.bytes > 0 ? static_cast<std::uint64_t>(result.bytes) : 0;
    report->outcome =
        result.stored || result.unchanged ? SourceOutcome::Fetched : SourceOutcome::Failed;
    // Must follow the assignment above, since it overrides the outcome set there.
    if (result.notExpired) report->outcome = SourceOutcome::NotDue;
  }
  // An unresolved host leaves everything as it was; the old document still shows.
  ReadBufferFile(device.files, bufferPath, loadedText);
  if (!result.probeFailed) {
    // `now` was taken before the download, so the next interval counts from its start, however
    // long the transfer took.
    WriteTimeFile(device.files, bufferPath, now);
    updateTime = LocalTimeOf(now);
    // An unchanged document keeps the pages it has. Links are taken from the loaded text, so items
    // beyond its character limit get no page.
    if (result.stored && pageCount >= 1 && !loadedText.empty()) {
      CacheItemPages(device, TextOf(loadedText), bufferPath, pageCount, report);
    }
  }
  if (report) {
    report->elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
  }
  return 1;
}

int UpdateAllBuffers(const OnlineDevice& device) {
  UpdateType(device, L"rss", L".txt", true);
  UpdateType(device, L"webpagecache", L".html", false);
  UpdateType(device, L"city", L".txt", false);
  // Released once after all three types, so a connection held for one source can serve the next.
  ReleaseNetworkConnection(device.online);
  return 1;
}

}  // namespace bl
