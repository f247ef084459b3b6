// brightleaf check, help and the diagnostics of render, run as the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "app_fixture.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CheckCommandTest : public AppTest {
 protected:
  // A device made from a copy of the demo, its skin replaced by `skin` when given.
  fs::path Device(const std::string& skin = "") {
    const fs::path device = At("device");
    fs::remove_all(device);
    fs::copy(kDemoFolder, device, fs::copy_options::recursive);
    fs::remove(device / "registry.db");
    if (!skin.empty()) std::ofstream(device / "Brightleaf" / "demo.skn", std::ios::binary) << skin;
    return device;
  }
};

// The demo is clean: no diagnostics from check or render.
TEST_F(CheckCommandTest, TheDemoIsClean) {
  const fs::path device = Device();
  const Outcome check = Brightleaf({"check", "--device", device.string(), "--time", kDemoTime});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "");
  const Outcome render = Brightleaf({"render", "--device", device.string(), "--time", kDemoTime, "--out",
                                     "p.png", "--trace", "t.jsonl"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(render.err, "");
  // Every drawing record of the demo names the skin line that drew it.
  std::istringstream trace(ReadText(At("t.jsonl")));
  int records = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.starts_with("{\"op\":\"render\"")) continue;
    EXPECT_THAT(line, HasSubstr(",\"line\":")) << line;
    EXPECT_THAT(line, ::testing::Not(HasSubstr("\"op\":\"diagnostic\""))) << line;
    ++records;
  }
  EXPECT_GT(records, 20);
}

struct BrokenSkin {
  const char* what;
  std::string skin;
  std::string expected;  // the whole output of check
};

// Each broken skin makes check exit 1 with the diagnostics it prints, render the latter on
// standard error; the whole-file checks come from check alone.
TEST_F(CheckCommandTest, BrokenSkinsFailTheCheck) {
  const std::vector<BrokenSkin> cases = {
      {"unknown keyword", "height,20\ntxet,1,2,\"a\",l\n",
       "demo.skn:2: unknown command \"txet\" (did you mean \"text\"?)\n"},
      {"no height", "text,1,2,\"a\",l\n",
       "demo.skn: no \"height,\" line at the start of a line: the panel starts 0 pixels high\n"},
      {"region defined twice", "height,20\ndefregion,1,0,0,10,10,1\ndefregion,1,0,10,10,10,1\n",
       "demo.skn:3: defregion: region 1 already has its rectangle from line 2\n"},
      {"a button whose region is never drawn", "height,20\nbutton,0,0,10,10,4,1,,\n",
       "demo.skn:2: button: its region 4 has no region block, so a tap on it redraws nothing\n"},
      {"an image named in a branch not drawn",
       "height,20\noptions,imagedir,images\nif,refresh\nimage,1,1,gone.png,\nelse\nendif\n",
       "demo.skn:4: cannot open image \"\\Brightleaf\\images\\gone.png\" ({device}/Brightleaf/images/gone.png)\n"},
      {"endregion of another block",
       "height,20\nregion,1,0,0\nendregion,2,0\n",
       "demo.skn:3: \"endregion,2,0\" closes the block of region 1, 0 (line 2), which is passed over only "
       "up to \"endregion,1,0\"\n"},
  };
  for (const BrokenSkin& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path device = Device(c.skin);
    std::string expected = c.expected;
    const std::string marker = "{device}";
    if (const std::size_t at = expected.find(marker); at != std::string::npos) {
      expected.replace(at, marker.size(), device.string());
    }
    const Outcome check = Brightleaf({"check", "--device", device.string(), "--time", kDemoTime});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, expected);
  }
}

// render prints each distinct diagnostic once on standard error, though the skin renders twice.
TEST_F(CheckCommandTest, RenderPrintsEachDiagnosticOnce) {
  const fs::path device = Device("height,20\nregion,2,0,1\ntxet,1,2,\"a\",l\nendregion,2,0\nupdateregions,2\n");
  const Outcome render = Brightleaf({"render", "--device", device.string(), "--time", kDemoTime, "--out",
                                     "p.png", "--trace", "t.jsonl"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(render.err, "demo.skn:3: unknown command \"txet\" (did you mean \"text\"?)\n");
  EXPECT_THAT(ReadText(At("t.jsonl")),
              HasSubstr("{\"op\":\"diagnostic\",\"line\":3,\"text\":\"demo.skn:3: unknown command \\\"txet\\\""));
}

// Help: the program's and each command's usage on standard output, exit 0.
TEST_F(CheckCommandTest, Help) {
  struct Case {
    std::vector<std::string> arguments;
    std::string start;
  };
  const std::vector<Case> cases = {
      {{"--help"}, "usage: brightleaf COMMAND"},
      {{"-h"}, "usage: brightleaf COMMAND"},
      {{"help"}, "usage: brightleaf COMMAND"},
      {{"help", "reg"}, "usage: brightleaf reg import"},
      {{"today", "--help"}, "usage: brightleaf today"},
      {{"render", "--out", "x.png", "-h"}, "usage: brightleaf render"},
      {{"check", "--help"}, "usage: brightleaf check"},
      {{"reg", "export", "--help"}, "usage: brightleaf reg import"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Outcome run = Brightleaf(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith(c.start));
    EXPECT_EQ(run.err, "");
  }
  // Every command the program's usage lists has a usage of its own.
  const Outcome program = Brightleaf({"--help"});
  for (const char* command : {"today", "render", "check", "reg"}) {
    EXPECT_THAT(program.out, HasSubstr(std::string("  ") + command + " "));
  }
}

// A device folder that is not there is a mistake in what was typed, in every command.
TEST_F(CheckCommandTest, MissingDeviceFolderExitsTwo) {
  const std::string missing = At("nowhere").string();
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"today", "--headless", "--device", missing},
           {"render", "--out", "p.png", "--device", missing},
           {"check", "--device", missing},
           {"reg", "export", "--device", missing},
           {"reg", "get", "HKCU\\x", "y", "--device", missing}}) {
    SCOPED_TRACE(arguments.front());
    const Outcome run = Brightleaf(arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, StartsWith("brightleaf: "));
  }
}

// --window without a display fails at once with one line; without --window and without a
// display the panel runs headless and says so.
TEST_F(CheckCommandTest, NoDisplay) {
  const fs::path device = Device();
  const Outcome window = Brightleaf({"today", "--window", "--device", device.string()});
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.err, "brightleaf: --window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set\n");
  const Outcome plain = Brightleaf({"today", "--device", device.string(), "--time", kDemoTime});
  EXPECT_EQ(plain.status, 0);
  EXPECT_THAT(plain.err, StartsWith("brightleaf: no display"));
}

// A display named but not answering: --window fails with one line and status 1 instead of
// running on with a window nobody sees. The display is a loopback port that is bound but does
// not listen, so every connection to it is refused.
TEST_F(CheckCommandTest, DisplayThatDoesNotAnswer) {
  const fs::path device = Device();
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int number = -1;
  for (int n = 500; n < 600 && number < 0; ++n) {
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    if (::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) number = n;
  }
  ASSERT_GE(number, 0) << "no free port for a display that does not answer";
  // Under LeakSanitizer SDL's attempt leaves out libdbus's buffer, which is not ours.
  const std::string suppressions =
      (fs::path(BRIGHTLEAF_TEST_DATA) / "apps" / "lsan-window.supp").string();
  const pid_t pid = Start(kBrightleaf, {"today", "--window", "--device", device.string()},
                          "127.0.0.1:" + std::to_string(number),
                          {"LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions});
  // Generous: a fault waits forever, the mended program ends at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(closed);
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "today --window waited for a display that does not answer";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadText(At("stderr"));
  EXPECT_THAT(err, StartsWith("brightleaf: cannot open a window: no display answers at DISPLAY=127.0.0.1:"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace bl::testing
