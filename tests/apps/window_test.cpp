// brightleaf today --window on a real X display: it starts, a scripted tap and snapshot work,
// and it quits cleanly when told to. CI runs this under Xvfb (xvfb-run); without a display it
// is skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.h"

namespace bl::testing {
namespace {

constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kQuitTimeout{10};

// Waits for a child to end; its exit status, -1 for a signal, nullopt at the timeout.
std::optional<int> WaitForExit(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

class WindowSessionTest : public AppTest {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (CI runs this under xvfb-run)";
    display_ = display;
    AppTest::SetUp();
  }

  // Starts the window session; waits until `file` appears in the test's folder.
  pid_t StartSession(const std::vector<std::string>& arguments, const std::string& file) {
    // Under LeakSanitizer the session leaves out libdbus's buffer, which is not ours.
    const std::string suppressions =
        (fs::path(BRIGHTLEAF_TEST_DATA) / "apps" / "lsan-window.supp").string();
    const pid_t pid = Start(kBrightleaf, arguments, display_, {"LSAN_OPTIONS=suppressions=" + suppressions});
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!fs::exists(At(file)) && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "the session ended early: " << ReadText(At("stderr"));
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
  }

  std::string display_;
};

TEST_F(WindowSessionTest, ScriptedTapAndSnapshotThenQuit) {
  Write("window.script", "tap 190 70\nsnapshot tapped.png\nstate tapped.json\n");
  const pid_t pid = StartSession({"today", "--window", "--zoom", "2", "--time", kDemoTime,
                                  "--script", "window.script"},
                                 "tapped.json");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(fs::exists(At("tapped.json"))) << ReadText(At("stderr"));
  const std::string state = ReadText(At("tapped.json"));
  ASSERT_TRUE(state.starts_with("{\"height\":")) << state;
  EXPECT_EQ(PngSize(At("tapped.png")), std::make_pair(240, std::stoi(state.substr(10))));
  // Region 1 went on to its second page.
  EXPECT_THAT(state, ::testing::HasSubstr("{\"state\":1,\"stateCount\":2,\"previousState\":0"));

  // The session runs on after its script; SIGTERM is a request to close the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the window closed by itself";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
  EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
  EXPECT_FALSE(fs::exists(Runtime() / "brightleaf" / "BrightleafSharedMemory"));
}

// Without a script the home screen loads libbrightleaf.so; the companion reaches its window.
TEST_F(WindowSessionTest, LibraryItemAnswersTheCompanion) {
  const pid_t pid = StartSession({"today", "--window", "--time", kDemoTime},
                                 "run/brightleaf/BrightleafSharedMemory");
  ASSERT_GT(pid, 0);
  const Outcome companion = Run(kCompanion, {"UpdateBuffers", "--device", DefaultDevice().string()});
  EXPECT_EQ(companion.status, 0) << companion.err;
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGINT";
  EXPECT_EQ(*exited, 0);
}

}  // namespace
}  // namespace bl::testing
