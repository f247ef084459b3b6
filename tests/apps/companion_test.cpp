// The companion program against a panel hosted in this process: the real `Brightleaf`
// program finds the item through the shared block and its socket, and the renders that follow
// show the refresh under way and then over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "../common/http_server.h"
#include "app_fixture.h"
#include "panel_session.h"
#include "platform/ipc.h"
#include "platform/registry.h"
#include "platform/run_at_event.h"
#include "platform/text.h"
#include "script.h"

namespace bl::testing {
namespace {

using cli::PanelSession;

// The texts each render of a trace drew, render by render.
std::vector<std::vector<std::string>> TextsByRender(const std::string& trace) {
  std::vector<std::vector<std::string>> renders;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{\"op\":\"render\"")) renders.emplace_back();
    const std::optional<std::string> text = DrawnText(line);
    if (!renders.empty() && text) renders.back().push_back(*text);
  }
  return renders;
}

bool Drew(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class CompanionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The companion inherits these: it finds the item's block and the device through them.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
    const fs::path device = folder_ / "device";
    ::setenv(cli::kDeviceVariable, device.c_str(), 1);

    Expected<DeviceRoot> root = OpenDefaultDeviceRoot(device, {kDemoFolder, kInstallFolder});
    ASSERT_TRUE(root) << root.error();
    cli::SessionOptions options;
    options.startTime = ParseLocalTimestamp(kDemoTime);
    options.runtimeFolder = RuntimeFolderPath(Runtime().c_str(), ::getuid());
    options.installFolder = kInstallFolder;
    Expected<std::unique_ptr<PanelSession>> session = PanelSession::Open(std::move(*root), options);
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
    Status started = session_->StartInProcess();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    session_.reset();
    AppTest::TearDown();
  }

  // Runs script lines on the session.
  void RunLines(const std::string& lines) {
    Expected<cli::Script> script = cli::ParseScript(lines, "test");
    ASSERT_TRUE(script) << script.error();
    Status ran = cli::RunScript(*session_, *script);
    ASSERT_TRUE(ran) << ran.error();
  }

  // The renders since `first`: one drew the refresh under way, a later one the refresh over,
  // and the last one shows it over.
  void ExpectRefreshOnThenOff(std::size_t first) {
    const auto renders = TextsByRender(session_->Driver()->TraceText());
    ASSERT_GT(renders.size(), first);
    std::size_t on = renders.size();
    for (std::size_t i = first; i < renders.size() && on == renders.size(); ++i) {
      if (Drew(renders[i], "Refreshing...")) on = i;
    }
    ASSERT_LT(on, renders.size()) << "no render drew the refresh under way";
    EXPECT_TRUE(Drew(renders.back(), "Tap here to refresh"));
    EXPECT_GT(renders.size() - 1, on);
  }

  std::size_t RendersSoFar() const { return TextsByRender(session_->Driver()->TraceText()).size(); }

  std::unique_ptr<PanelSession> session_;
};

// Only this user may read the block or reach the socket.
TEST_F(CompanionTest, SharedBlockAndSocketArePrivate) {
  const fs::path folder = session_->RuntimeFolder();
  EXPECT_EQ(FileMode(folder), 0700u);
  EXPECT_EQ(FileMode(folder / kSharedBlockName), 0600u);
  Expected<SharedBlockContents> block = ReadSharedBlock(folder);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->window, session_->Item());
  EXPECT_EQ(FileMode(folder / block->socketName), 0600u);
  EXPECT_TRUE(fs::is_socket(folder / block->socketName));
}

// "UpdateBuffers", as a refresh button starts it.
TEST_F(CompanionTest, UpdateBuffersRefreshesThePanel) {
  const std::size_t first = RendersSoFar();
  const std::wstring companion = Utf8ToWide(kInstallFolder.string()) + L"\\Brightleaf.exe";
  const std::wstring arguments[] = {L"UpdateBuffers"};
  Status started = StartProgram(session_->Processes(), companion, arguments);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(session_->AwaitCompanions(std::chrono::seconds(30)));
  ExpectRefreshOnThenOff(first);
}

// The demo registers the companion for both events; firing one starts it, and it does the
// same as after a refresh tap.
TEST_F(CompanionTest, EventsStartTheCompanion) {
  const std::wstring companion = Utf8ToWide(kInstallFolder.string()) + L"\\Brightleaf.exe";
  EXPECT_THAT(RegisteredEvents(session_->Registry(), companion),
              ::testing::ElementsAre(NOTIFICATION_EVENT_SYNC_END, NOTIFICATION_EVENT_WAKEUP));
  for (const char* event : {"event wakeup\n", "event sync-end\n"}) {
    const std::size_t first = RendersSoFar();
    RunLines(event);
    ExpectRefreshOnThenOff(first);
  }
}

// The demo's refresh button (type 7): the tap itself asks for a refreshing render, and the
// companion it starts ends the refresh.
TEST_F(CompanionTest, RefreshButtonStartsTheCompanion) {
  const std::size_t first = RendersSoFar();
  RunLines("tap 100 120\n");
  ExpectRefreshOnThenOff(first);
  EXPECT_TRUE(Drew(TextsByRender(session_->Driver()->TraceText())[first], "Refreshing..."));
}

// Points the demo's sources at the loopback server: feed 1, and city 1 through the weather
// server setting.
void UseServer(RegistryStore& registry, const LoopbackHttpServer& server) {
  const auto set = [&](std::wstring_view section, std::wstring_view name, const std::string& value) {
    std::wstring key = L"SOFTWARE\\Quillon\\Brightleaf";
    if (!section.empty()) key += L"\\" + std::wstring(section);
    auto opened = registry.CreateKey(Hive::CurrentUser, key);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(registry.SetValue(*opened, name, REG_SZ, RegistryStringBytes(Utf8ToWide(value))));
  };
  set(L"", L"WeatherServer", "127.0.0.1:" + std::to_string(server.Port()));
  set(L"rss", L"1", "30," + server.Url("/news.xml") + ",Loopback news,0");
  set(L"city", L"1", "60,GMXX0007,Potsdam,c");
}

constexpr const char* kFreshFeed =
    "<rss version=\"2.0\"><channel><item><title>Fresh from the server</title>"
    "<link>http://127.0.0.1/1</link></item></channel></rss>";
constexpr const char* kFreshWeather = "swCity=\"Potsdam\" swTemp=\"50\" swCIcon=\"32\"";
constexpr const char* kWeatherPath = "/m/chnk/d/weather_d_src.asp?acid=GMXX0007";

// "UpdateBuffers" against a loopback server replaces the demo's sample buffers; the panel
// shows the refresh under way, then draws the new data.
TEST_F(CompanionTest, UpdateBuffersReplacesTheSampleBuffers) {
  LoopbackHttpServer server;
  server.Answer("/news.xml", Ok(kFreshFeed));
  server.Answer(kWeatherPath, Ok(kFreshWeather, "text/plain"));
  UseServer(session_->Registry(), server);

  const std::size_t first = RendersSoFar();
  const std::wstring companion = Utf8ToWide(kInstallFolder.string()) + L"\\Brightleaf.exe";
  const std::wstring arguments[] = {L"UpdateBuffers"};
  Status started = StartProgram(session_->Processes(), companion, arguments);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(session_->AwaitCompanions(std::chrono::seconds(30)));
  ExpectRefreshOnThenOff(first);

  const fs::path buffers = folder_ / "device" / "Brightleaf" / "buffer";
  EXPECT_EQ(ReadText(buffers / "rss1.txt"), kFreshFeed);
  EXPECT_EQ(ReadText(buffers / "city1.txt"), kFreshWeather);
  const auto renders = TextsByRender(session_->Driver()->TraceText());
  EXPECT_TRUE(Drew(renders.back(), "Fresh from the server"));
  EXPECT_TRUE(Drew(renders.back(), "Potsdam"));
  EXPECT_TRUE(Drew(renders.back(), "10\xC2\xB0" "C"));
}

// Without a terminal the companion is quiet unless a source failed; then it names the source
// and exits 1, and the old buffer stays.
TEST_F(CompanionTest, FailedSourcesAreReported) {
  LoopbackHttpServer server;
  server.Answer("/news.xml", Ok(kFreshFeed));
  server.Answer(kWeatherPath, WithStatus(500, "busy"));
  UseServer(session_->Registry(), server);
  session_.reset();
  const fs::path buffers = folder_ / "device" / "Brightleaf" / "buffer";
  const std::string oldWeather = ReadText(buffers / "city1.txt");

  const Outcome failed = Run(kCompanion, {"UpdateBuffers", "--device", (folder_ / "device").string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_THAT(failed.err, ::testing::StartsWith("city 1: failed, HTTP 500"));
  // A weather source names the provider that served it.
  EXPECT_THAT(failed.err, ::testing::HasSubstr(", provider legacy\n"));
  EXPECT_EQ(ReadText(buffers / "city1.txt"), oldWeather);
  EXPECT_EQ(ReadText(buffers / "rss1.txt"), kFreshFeed);
  EXPECT_EQ(ReadText(folder_ / "device" / "debug.txt"), "Get URL fail (500)\n");

  // Now neither is due: nothing to say, status 0.
  const Outcome quiet = Run(kCompanion, {"UpdateBuffers", "--device", (folder_ / "device").string()});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Without a panel the companion only updates; a command line it does not know is an error.
TEST_F(CompanionTest, CommandLine) {
  session_.reset();
  EXPECT_EQ(Run(kCompanion, {"UpdateBuffers", "--device", (folder_ / "device").string()}).status, 0);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, 2, "no command given"},
      {{"Update"}, 2, "unknown command \"Update\""},
      {{"UpdateBuffers", "--fast"}, 2, "unknown option --fast"},
      {{"UpdateBuffers", "--device"}, 2, "--device needs a folder"},
      {{"UpdateBuffers", "--device", (folder_ / "nowhere").string()}, 1, "no device at "},
  };
  for (const Case& c : cases) {
    const Outcome run = Run(kCompanion, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_THAT(run.err, ::testing::StartsWith("Brightleaf: " + c.message));
  }
}

}  // namespace
}  // namespace bl::testing
