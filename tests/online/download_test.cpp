// Downloads against the loopback server: every kind of answer, what reaches the buffer file,
// the time file and "\debug.txt", and the connection they share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "online/buffers.h"
#include "online/connection.h"
#include "online/download.h"
#include "online_fixture.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kOldDocument = "<rss><item><title>Old</title></item></rss>\n";
constexpr const char* kBuffer = "Brightleaf/buffer/rss1.txt";
constexpr std::wstring_view kBufferPath = L"\\Brightleaf\\buffer\\rss1.txt";
// Whole-transfer caps: one no loopback answer comes near, and one the stalled answer passes.
constexpr std::chrono::milliseconds kPatient{20000};
constexpr std::chrono::milliseconds kImpatient{300};

class DownloadTest : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    online_.limits.connect = std::chrono::milliseconds(2000);
    online_.limits.whole = kPatient;
    WriteFile(kBuffer, kOldDocument);
  }

  // LoadBuffer with permission and no time file: always due.
  std::wstring Load(const std::wstring& url, SourceReport* report = nullptr, int pages = 0) {
    std::vector<wchar_t> text(kLoadedTextChars + 1, L'\0');
    SYSTEMTIME updateTime{};
    EXPECT_EQ(LoadBuffer(Device(), text, url, kBufferPath, 30, 1, updateTime, pages, report), 1);
    return std::wstring(TextOf(text));
  }

  // A port nothing listens on.
  static int ClosedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
  }
};

// Each kind of answer: whether the buffer was replaced, and the lines "\debug.txt" gains.
TEST_F(DownloadTest, AnswersAndWhatTheyLeave) {
  const std::string fresh = "<rss><item><title>New</title></item></rss>\n";
  server_.Answer("/ok", Ok(fresh));
  server_.Answer("/moved", Redirect(301, "/ok"));
  server_.Answer("/missing", WithStatus(404, "no"));
  server_.Answer("/broken", WithStatus(500, "oops"));
  server_.Answer("/slow", Stalled("<rss>", 5000));
  server_.Answer("/garbage", RawBytes(std::string("\x01\x02\xff garbage\r\n\r\n", 14)));
  server_.Answer("/to-file", Redirect(302, "file:///etc/passwd"));
  server_.Answer("/loop", Redirect(302, "/loop"));
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/feed";

  struct Case {
    std::string url;
    bool replaced;
    std::string log;  // the start of what "\debug.txt" gains ("" = nothing)
    bool timeFile;
    std::chrono::milliseconds whole = kPatient;
  };
  const std::vector<Case> cases = {
      {server_.Url("/ok"), true, "", true},
      {server_.Url("/moved"), true, "", true},
      {server_.Url("/missing"), false, "Get URL fail (404)\n", true},
      {server_.Url("/broken"), false, "Get URL fail (500)\n", true},
      {server_.Url("/slow"), false, "Get URL fail (28)\n", true, kImpatient},
      {server_.Url("/garbage"), false, "Get URL fail (", true},
      {server_.Url("/to-file"), false, "Get URL fail (1)\n", true},
      {server_.Url("/loop"), false, "Get URL fail (47)\n", true},
      {refused, false, "Get URL fail (7)\n", true},
      {"http://no-such-host.invalid/feed", false, "GetHostName fail: (-2)\n", false},
      {"ftp://127.0.0.1/feed", false, "GetHostName fail: (-2)\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WriteFile(kBuffer, kOldDocument);
    fs::remove(HostFile(std::string(kBuffer) + ".time"));
    fs::remove(HostFile("debug.txt"));
    online_.limits.whole = c.whole;
    SourceReport report;
    const std::wstring loaded = Load(Utf8ToWide(c.url), &report);
    EXPECT_EQ(ReadFile(kBuffer), c.replaced ? fresh : std::string(kOldDocument));
    // The loaded text is the buffer as it now is: nothing good is lost.
    EXPECT_EQ(WideToUtf8(loaded), ReadFile(kBuffer));
    if (c.log.empty()) {
      EXPECT_EQ(DebugLog(), "");
    } else {
      EXPECT_THAT(DebugLog(), StartsWith(c.log));
      EXPECT_THAT(DebugLog(), ::testing::EndsWith("\n"));
    }
    EXPECT_EQ(Exists(std::string(kBuffer) + ".time"), c.timeFile);
    EXPECT_EQ(report.outcome, c.replaced ? SourceOutcome::Fetched : SourceOutcome::Failed);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(HostFile("Brightleaf/buffer"))) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "rss1.txt" || name == "rss1.txt.time") << name;
    }
  }
  // Documents go out with the document agent.
  for (const SeenRequest& request : server_.Requests()) EXPECT_EQ(request.userAgent, "InetURL/1.0");
}

// A 30 KB feed: the buffer keeps the first 9 pieces of 1014 bytes.
TEST_F(DownloadTest, LongFeedIsCutToNinePieces) {
  std::string feed = "<rss>";
  while (feed.size() < 30000) feed += "<item><title>Headline number</title></item>\n";
  server_.Answer("/long", Ok(feed));
  SourceReport report;
  Load(server_.WideUrl("/long"), &report);
  EXPECT_EQ(ReadFile(kBuffer), feed.substr(0, kDocumentCapBytes));
  EXPECT_EQ(kDocumentCapBytes, 9126u);
  EXPECT_EQ(report.bytes, 9126u);
  EXPECT_EQ(report.httpStatus, 200);
}

// No network at all: the connection message and the host message, and nothing touched.
TEST_F(DownloadTest, NoNetworkAtAll) {
  network_->route = false;
  network_->names.clear();
  Load(server_.WideUrl("/ok"));
  EXPECT_EQ(DebugLog(), "ERROR with connection manger: (-2147467259)\nGetHostName fail: (-2)\n");
  EXPECT_EQ(ReadFile(kBuffer), kOldDocument);
  EXPECT_FALSE(Exists(std::string(kBuffer) + ".time"));
  EXPECT_TRUE(server_.Requests().empty());
}

// Without a route the attempt still goes on: the machine may be connected by other means.
TEST_F(DownloadTest, ConnectionFailureDoesNotStopTheAttempt) {
  network_->route = false;
  server_.Answer("/ok", Ok("fresh"));
  Load(server_.WideUrl("/ok"));
  EXPECT_EQ(DebugLog(), "ERROR with connection manger: (-2147467259)\n");
  EXPECT_EQ(ReadFile(kBuffer), "fresh");
}

// A probe for the host of the URL itself: a feed on a resolvable host is fetched whatever the
// weather server setting says.
TEST_F(DownloadTest, ProbeResolvesTheUrlsOwnHost) {
  SetConfig(L"", L"WeatherServer", L"weather.invalid");
  server_.Answer("/ok", Ok("fresh"));
  Load(server_.WideUrl("/ok"));
  EXPECT_EQ(ReadFile(kBuffer), "fresh");
  EXPECT_EQ(DebugLog(), "");
}

// One connection for all downloads until it is released; a proxy makes access type 3.
TEST_F(DownloadTest, ConnectionIsSharedUntilReleased) {
  std::string proxy;
  int access = 0;
  network_->route = false;
  network_->proxy = "http://user:secret@proxy.example:3128";
  EXPECT_EQ(EnsureConnection(online_, "http://x/", proxy, access), 0);
  EXPECT_EQ(access, kAccessProxy);
  EXPECT_EQ(proxy, network_->proxy);

  // Held: returns at once without writing the outputs or asking again.
  network_->proxy.clear();
  proxy = "untouched";
  access = 0;
  const int asked = network_->routeQuestions;
  EXPECT_EQ(EnsureConnection(online_, "http://x/", proxy, access), 0);
  EXPECT_EQ(proxy, "untouched");
  EXPECT_EQ(access, 0);
  EXPECT_EQ(network_->routeQuestions, asked);
  EXPECT_EQ(HeldConnection(online_).accessType, kAccessProxy);

  ReleaseNetworkConnection(online_);
  EXPECT_FALSE(ConnectionHeld(online_));
  network_->route = true;
  EXPECT_EQ(EnsureConnection(online_, "http://x/", proxy, access), 0);
  EXPECT_EQ(access, kAccessDirect);
  EXPECT_EQ(proxy, "");

  // Without route or proxy: the platform's general failure, nothing held.
  ReleaseNetworkConnection(online_);
  network_->route = false;
  EXPECT_EQ(EnsureConnection(online_, "http://x/", proxy, access), kConnectionFailed);
  EXPECT_FALSE(ConnectionHeld(online_));
  // The proxy's credentials never reach the log.
  EXPECT_THAT(DebugLog(), ::testing::Not(HasSubstr("secret")));
}

// Item pages: the first N items' links beside the feed, with the page agent, http and https
// links only, the news site's links rewritten from "hi" to "low".
TEST_F(DownloadTest, ItemPagesAreCached) {
  SetConfig(L"", L"NewsHost", L"127.0.0.1");
  const std::string feed = "<rss><channel>"
                           "<item><title>One</title><link>" + server_.Url("/hi/one") + "</link></item>"
                           "<item><title>Two</title><link>javascript:alert(1)</link></item>"
                           "<item><title>Three</title><link>" + server_.Url("/three") + "</link></item>"
                           "<item><title>Four</title><link>" + server_.Url("/four") + "</link></item>"
                           "</channel></rss>";
  server_.Answer("/feed", Ok(feed));
  server_.Answer("/low/one", Ok("page one", "text/html"));
  server_.Answer("/three", Ok("page three", "text/html"));
  server_.Answer("/four", Ok("page four", "text/html"));
  SourceReport report;
  Load(server_.WideUrl("/feed"), &report, 3);
  EXPECT_EQ(ReadFile("Brightleaf/buffer/rss1.txt.1.html"), "page one");
  EXPECT_FALSE(Exists("Brightleaf/buffer/rss1.txt.2.html"));
  EXPECT_EQ(ReadFile("Brightleaf/buffer/rss1.txt.3.html"), "page three");
  EXPECT_FALSE(Exists("Brightleaf/buffer/rss1.txt.4.html"));
  EXPECT_EQ(report.pagesFetched, 2);
  EXPECT_EQ(report.pagesFailed, 0);
  std::vector<std::string> pageAgents;
  for (const SeenRequest& request : server_.Requests()) {
    if (request.path != "/feed") pageAgents.push_back(request.userAgent);
  }
  EXPECT_THAT(pageAgents, ::testing::Each(std::string(kPageUserAgent)));
  EXPECT_EQ(pageAgents.size(), 2u);

  // A failed feed keeps its old pages.
  server_.Answer("/feed", WithStatus(503));
  Load(server_.WideUrl("/feed"), &report, 3);
  EXPECT_EQ(ReadFile("Brightleaf/buffer/rss1.txt.1.html"), "page one");
  EXPECT_EQ(ReadFile(kBuffer), feed);
}

// A missing buffer folder is made.
TEST_F(DownloadTest, MissingBufferFolderIsMade) {
  fs::remove_all(HostFile("Brightleaf/buffer"));
  server_.Answer("/ok", Ok("fresh"));
  Load(server_.WideUrl("/ok"));
  EXPECT_EQ(ReadFile(kBuffer), "fresh");
}

}  // namespace
}  // namespace bl::testing
