// Buffer files: source entries, the refresh decision, reading a buffer back, the update of
// every source, and documents stored as UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "online/buffers.h"
#include "online/document_text.h"
#include "online/download.h"
#include "online_fixture.h"

namespace bl::testing {
namespace {

using ::testing::ElementsAre;

constexpr std::wstring_view kBufferPath = L"\\Brightleaf\\buffer\\city1.txt";
constexpr const char* kBuffer = "Brightleaf/buffer/city1.txt";

class BuffersTest : public OnlineTest {
 protected:
  // The time file of the buffer, `minutesAgo` before the pinned clock.
  void DownloadedMinutesAgo(std::int64_t minutesAgo) {
    const std::uint64_t now = FileTimeToCount(clock_.NowUtc());
    const FILETIME then = CountToFileTime(now - static_cast<std::uint64_t>(minutesAgo * 600000000));
    ASSERT_TRUE(WriteTimeFile(files_, kBufferPath, then));
  }

  std::wstring Load(std::wstring_view url, int interval, int download, SYSTEMTIME* update = nullptr) {
    std::vector<wchar_t> text(10240, L'\0');
    SYSTEMTIME updateTime{};
    LoadBuffer(Device(), text, url, kBufferPath, interval, download, updateTime, 0);
    if (update) *update = updateTime;
    return std::wstring(TextOf(text));
  }
};

TEST_F(BuffersTest, SourceEntries) {
  SetConfig(L"", L"WeatherServer", L"weather.example:8080");
  SetConfig(L"city", L"1", L"15,GMXX0007,Berlin,c");
  SetConfig(L"rss", L"1", L"30,http://news.example/rss.xml,News,3");
  SourceEntry entry;
  ASSERT_EQ(ReadSourceEntry(config_, L"city", L"1", entry), 1);
  EXPECT_EQ(entry.url, L"http://weather.example:8080/m/chnk/d/weather_d_src.asp?acid=GMXX0007");
  EXPECT_EQ(entry.interval, 60);  // at least an hour for a city the skin loads
  EXPECT_EQ(entry.name, L"Berlin");
  EXPECT_EQ(entry.fourth, L"c");
  ASSERT_EQ(ReadSourceEntry(config_, L"rss", L"1", entry), 1);
  EXPECT_EQ(entry.url, L"http://news.example/rss.xml");
  EXPECT_EQ(entry.interval, 30);
  EXPECT_EQ(entry.fourth, L"3");
  // Data is not a skin line: placeholders stay as written.
  SetConfig(L"rss", L"2", L"30,http://x/%var1%,Name");
  ASSERT_EQ(ReadSourceEntry(config_, L"rss", L"2", entry), 1);
  EXPECT_EQ(entry.url, L"http://x/%var1%");
  EXPECT_EQ(ReadSourceEntry(config_, L"rss", L"9", entry), 0);
}

// When a download is due, against a server that answers "fresh".
TEST_F(BuffersTest, RefreshDecision) {
  server_.Answer("/doc", Ok("fresh\n"));
  const std::wstring url = server_.WideUrl("/doc");
  struct Case {
    const char* name;
    std::int64_t minutesAgo;  // -1: no time file
    int interval;
    int download;
    bool withUrl;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"no time file", -1, 60, 1, true, true},
      {"59 minutes ago, interval 60", 59, 60, 1, true, false},
      {"60 minutes ago, interval 60", 60, 60, 1, true, true},
      {"clock set back", -30, 60, 1, true, true},
      {"negative interval", 100000, -5, 1, true, false},
      {"no permission", -1, 60, 0, true, false},
      {"no URL", -1, 60, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kBuffer, "old\n");
    fs::remove(HostFile(std::string(kBuffer) + ".time"));
    if (c.minutesAgo != -1) DownloadedMinutesAgo(c.minutesAgo);
    const std::wstring loaded = Load(c.withUrl ? url : L"", c.interval, c.download);
    EXPECT_EQ(loaded, c.fetched ? L"fresh\n" : L"old\n");
  }
}

// The update time: the time file's time in local time, year 0 without one; after a download,
// now.
TEST_F(BuffersTest, UpdateTime) {
  WriteFile(kBuffer, "old\n");
  SYSTEMTIME update{};
  Load(L"", 60, 0, &update);
  EXPECT_EQ(update.wYear, 0);
  DownloadedMinutesAgo(90);
  Load(L"", 60, 0, &update);
  EXPECT_EQ(update.wYear, 2004);
  EXPECT_EQ(update.wHour, 12);
  EXPECT_EQ(update.wMinute, 30);
  server_.Answer("/doc", Ok("fresh\n"));
  Load(server_.WideUrl("/doc"), 60, 1, &update);
  EXPECT_EQ(update.wHour, 14);
  EXPECT_EQ(update.wMinute, 0);
  // Written as the high and the low half, each with a line end.
  const std::uint64_t now = FileTimeToCount(clock_.NowUtc());
  EXPECT_EQ(ReadFile(std::string(kBuffer) + ".time"),
            std::to_string(now >> 32) + "\n" + std::to_string(now & 0xFFFFFFFFu) + "\n");
}

// A buffer of 12000 characters in lines of 100: the first 101 lines are read.
TEST_F(BuffersTest, LoadedTextIsCutAtWholeLines) {
  std::string text;
  for (int line = 0; line < 120; ++line) text += std::string(99, static_cast<char>('a' + line % 26)) + "\n";
  WriteFile(kBuffer, text);
  const std::wstring loaded = Load(L"", 60, 0);
  EXPECT_EQ(loaded.size(), 10100u);
  EXPECT_EQ(WideToUtf8(loaded), text.substr(0, 10100));
  // A line longer than 300 characters comes back in pieces, each counted on its own.
  WriteFile(kBuffer, std::string(20000, 'x'));
  EXPECT_EQ(Load(L"", 60, 0).size(), 9900u);
}

class RecordingObserver final : public UpdateObserver {
 public:
  void SourceDone(const SourceReport& report) override { reports.push_back(report); }
  std::vector<SourceReport> reports;
};

// Feeds, cached pages and cities, each walk stopping at the first missing number; the
// interval of a city as configured.
TEST_F(BuffersTest, UpdateAllBuffersWalksEverySource) {
  SetConfig(L"", L"WeatherServer", Utf8ToWide("127.0.0.1:" + std::to_string(server_.Port())));
  server_.Answer("/a", Ok("feed a"));
  server_.Answer("/b", Ok("feed b"));
  server_.Answer("/d", Ok("feed d"));
  server_.Answer("/page", Ok("<html>page</html>", "text/html"));
  server_.Answer("/m/chnk/d/weather_d_src.asp?acid=GMXX0007", Ok("swCity=\"Berlin\""));
  SetConfig(L"rss", L"1", L"30," + server_.WideUrl("/a") + L",A,0");
  SetConfig(L"rss", L"2", L"30," + server_.WideUrl("/b") + L",B,0");
  SetConfig(L"rss", L"4", L"30," + server_.WideUrl("/d") + L",D,0");
  SetConfig(L"webpagecache", L"1", L"30," + server_.WideUrl("/page"));
  SetConfig(L"city", L"1", L"15,GMXX0007,Berlin,c");
  SetConfig(L"city", L"2", L"15,GMXX0404,Nowhere,c");
  // City 1 was fetched 20 minutes ago: with its 15 minutes it is due again.
  const FILETIME before = CountToFileTime(FileTimeToCount(clock_.NowUtc()) - 20ull * 600000000);
  WriteTimeFile(files_, L"\\Brightleaf\\buffer\\city1.txt", before);

  RecordingObserver observer;
  online_.observer = &observer;
  EXPECT_EQ(UpdateAllBuffers(Device()), 1);
  EXPECT_EQ(ReadFile("Brightleaf/buffer/rss1.txt"), "feed a");
  EXPECT_EQ(ReadFile("Brightleaf/buffer/rss2.txt"), "feed b");
  EXPECT_FALSE(Exists("Brightleaf/buffer/rss4.txt"));
  EXPECT_EQ(ReadFile("Brightleaf/buffer/webpagecache1.html"), "<html>page</html>");
  EXPECT_EQ(ReadFile("Brightleaf/buffer/city1.txt"), "swCity=\"Berlin\"");
  EXPECT_FALSE(Exists("Brightleaf/buffer/city2.txt"));
  std::vector<std::string> seen;
  for (const SourceReport& report : observer.reports) {
    seen.push_back(WideToUtf8(report.type + L" " + report.name) +
                   (report.outcome == SourceOutcome::Fetched ? " fetched" : " failed"));
  }
  EXPECT_THAT(seen, ElementsAre("rss 1 fetched", "rss 2 fetched", "webpagecache 1 fetched",
                                "city 1 fetched", "city 2 failed"));
  EXPECT_EQ(observer.reports.back().httpStatus, 404);
  EXPECT_FALSE(online_.connection.held);

  // Within their intervals nothing is fetched again.
  const std::size_t requests = server_.Requests().size();
  observer.reports.clear();
  UpdateAllBuffers(Device());
  EXPECT_EQ(server_.Requests().size(), requests);
  for (const SourceReport& report : observer.reports) EXPECT_EQ(report.outcome, SourceOutcome::NotDue);
}

// Without a weather server the weather URL has no host: logged, nothing written.
TEST_F(BuffersTest, NoWeatherServer) {
  SetConfig(L"city", L"1", L"15,GMXX0007,Berlin,c");
  RecordingObserver observer;
  online_.observer = &observer;
  UpdateAllBuffers(Device());
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].outcome, SourceOutcome::Failed);
  EXPECT_EQ(DebugLog(), "GetHostName fail: (-2)\n");
  EXPECT_FALSE(Exists(kBuffer));
}

// Documents reach the buffer as UTF-8, from the charset the answer or the document names.
TEST(DocumentText, DecodedToUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string contentType;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"UTF-8 as it is", "Caf\xC3\xA9", "text/xml", "Caf\xC3\xA9"},
      {"invalid UTF-8 read as Windows-1252", "Caf\xE9 \x80", "text/xml", "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"header charset", "Caf\xE9", "text/xml; charset=ISO-8859-1", "Caf\xC3\xA9"},
      {"quoted header charset", "\xC0", "text/xml; charset=\"KOI8-R\"", "\xD1\x8E"},
      {"XML declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\xA4",
       "text/xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\xE2\x82\xAC"},
      {"header over declaration", "<?xml version='1.0' encoding='KOI8-R'?>\xE9", "text/xml;charset=windows-1252",
       "<?xml version='1.0' encoding='KOI8-R'?>\xC3\xA9"},
      {"UTF-16 with its mark", std::string("\xFF\xFE" "A\0\xAC\x20", 6), "", "A\xE2\x82\xAC"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFok", "", "ok"},
      {"unknown charset guessed", "Caf\xE9", "text/xml; charset=no-such-set", "Caf\xC3\xA9"},
      {"bytes that do not fit the charset", "\xFF\xFF", "text/xml; charset=utf-16le", "\xEF\xBF\xBF"},
      {"cut UTF-8 sequence at the end", "Caf\xC3\xA9\xE2\x82", "", "Caf\xC3\xA9"},
      {"a lone lead byte at the end is Windows-1252", "Caf\xE9", "", "Caf\xC3\xA9"},
      {"NUL bytes dropped", std::string("a\0b", 3), "", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DocumentToUtf8(c.bytes, c.contentType), c.utf8) << c.name;
  }
}

}  // namespace
}  // namespace bl::testing
