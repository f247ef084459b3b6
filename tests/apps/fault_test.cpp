// The programs when the machine is not as it should be: a device that cannot be written, a
// render ended by a signal, a runtime folder that has to be refused.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app_fixture.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::chrono::seconds kStartTimeout{30};

// Waits for a child to end; its status as waitpid reports it, nullopt at the timeout.
std::optional<int> WaitForStatus(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The number of a process that has ended (started and reaped here), for names of dead
// processes.
pid_t DeadProcessNumber() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class FaultTest : public AppTest {
 protected:
  // Runs a program that may read the device but not change it: as "nobody" when the tests run
  // as root (whom permissions do not stop), else with the device folder made read-only.
  // The test's folder is opened for reading and `out` is a folder anyone may write.
  Outcome RunAsReader(const fs::path& device, const std::vector<std::string>& arguments) {
    const bool root = ::geteuid() == 0;
    fs::create_directories(At("out"));
    fs::permissions(At("out"), fs::perms::all);
    for (fs::path p = device; p != folder_.parent_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                             fs::perms::group_exec, fs::perm_options::add);
    }
    // The store is private to its owner (0600); the reader needs to read everything.
    for (const auto& entry : fs::recursive_directory_iterator(device)) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                         : fs::perms::others_read,
                      fs::perm_options::add);
    }
    if (!root) fs::permissions(device, fs::perms::owner_write, fs::perm_options::remove);
    const Outcome run = RunPrepared(arguments, {"TMPDIR=" + At("out").string()}, At("out"), [root] {
      return !root || (::setgid(65534) == 0 && ::setuid(65534) == 0);
    });
    if (!root) fs::permissions(device, fs::perms::owner_write, fs::perm_options::add);
    return run;
  }

  // A device made by a first render, in the test's data home.
  fs::path MadeDevice() {
    const Outcome made = Brightleaf({"render", "--time", kDemoTime, "--out", "first.png"});
    EXPECT_EQ(made.status, 0) << made.err;
    return DefaultDevice();
  }
};

// A device whose folder cannot be written still renders the same picture; the settings it
// cannot save are reported at most once, and the store is left exactly as it was. The
// registry commands read it, and those that would change it fail with a clear reason.
TEST_F(FaultTest, ReadOnlyDeviceIsReadAndRenders) {
  const fs::path device = MadeDevice();
  const auto before = FolderListing(device);
  const Outcome render = RunAsReader(device, {"render", "--device", device.string(), "--time", kDemoTime,
                                              "--out", At("out/p.png").string()});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(PngSize(At("out/p.png")), PngSize(At("first.png")));
  // A one-shot render writes nothing to the store, so nothing goes unsaved to report.
  EXPECT_EQ(render.err, "");

  const Outcome get = RunAsReader(device, {"reg", "get", "HKCU\\SOFTWARE\\Quillon\\Brightleaf", "skin",
                                           "--device", device.string()});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_THAT(get.out, HasSubstr("demo.skn"));
  const Outcome set = RunAsReader(device, {"reg", "set", "HKCU\\Software\\x", "v", "1", "--device",
                                           device.string()});
  EXPECT_NE(set.status, 0);
  EXPECT_THAT(set.err, HasSubstr("registry.db is read-only"));
  Write("out/change.reg", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\x]\r\n\"v\"=\"1\"\r\n");
  fs::permissions(At("out/change.reg"), fs::perms::all);
  const Outcome import = RunAsReader(device, {"reg", "import", At("out/change.reg").string(), "--device",
                                              device.string()});
  EXPECT_NE(import.status, 0);
  EXPECT_THAT(import.err, HasSubstr("registry.db is read-only"));
  EXPECT_EQ(FolderListing(device), before);
}

// A render or check publishes no window: nothing appears in the user's runtime folder or the
// temporary folder, a live panel's block there stays as it is, and the folders others left
// are not touched. SIGTERM or SIGINT (here while the render waits for its skin, a pipe no one
// writes until the render has opened it) ends the render as the signal, leaving nothing behind.
TEST_F(FaultTest, RenderAndCheckLeaveNoTrace) {
  const fs::path device = MadeDevice();
  fs::create_directories(At("tmp"));
  const std::string tmpdir = "TMPDIR=" + At("tmp").string();
  const fs::path other = At("tmp") / ("brightleaf-render-" + std::to_string(DeadProcessNumber()) + "-AbCdEf");
  fs::create_directories(other / "brightleaf");
  const fs::path panel = Runtime() / "brightleaf";
  fs::create_directories(panel);
  fs::permissions(panel, fs::perms::owner_all);
  Write(fs::relative(panel / "BrightleafSharedMemory", folder_).string(), "1\nitem-1.sock\n");
  const auto listing = [this] {
    std::vector<std::string> names;
    for (const fs::path& folder : {At("tmp"), Runtime()}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder_).string() + " " +
                        std::to_string(fs::is_regular_file(entry.path()) ? fs::file_size(entry.path()) : 0));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  const Outcome render = Finish(Start(kBrightleaf, {"render", "--time", kDemoTime, "--out", "p.png"}, "", {tmpdir}));
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(listing(), before);
  const Outcome check = Finish(Start(kBrightleaf, {"check", "--time", kDemoTime}, "", {tmpdir}));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(listing(), before);

  // The skin becomes a pipe: the render waits in it until the signal comes.
  const fs::path skin = device / "Brightleaf" / "demo.skn";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove(skin);
    ASSERT_EQ(::mkfifo(skin.c_str(), 0600), 0);
    const pid_t pid = Start(kBrightleaf, {"render", "--time", kDemoTime, "--out", "p.png"}, "", {tmpdir});
    ASSERT_GT(pid, 0);
    // A writer can open the pipe without waiting only once the render has it open to read.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while ((writer = ::open(skin.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0) << "the render never read its skin";
    ASSERT_EQ(::kill(pid, signal), 0);
    const std::optional<int> status = WaitForStatus(pid, kStartTimeout);
    ::close(writer);
    ASSERT_TRUE(status.has_value()) << "the render did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    EXPECT_EQ(listing(), before);
  }
}

// A runtime folder that must be refused leaves the panel without messages from other
// programs, and the panel says so on standard error with the folder and the reason.
TEST_F(FaultTest, RefusedRuntimeFolderIsReported) {
  MadeDevice();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // makes <parent>/brightleaf
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"open to others", [](const fs::path& parent) { fs::create_directories(parent / "brightleaf");
                                                       fs::permissions(parent / "brightleaf", fs::perms::owner_all | fs::perms::others_exec); },
       "open to other users"},
      {"a link", [this](const fs::path& parent) { fs::create_directories(At("elsewhere"));
                                                  fs::create_directory_symlink(At("elsewhere"), parent / "brightleaf"); },
       "a symbolic link"},
      {"a file", [this](const fs::path& parent) { Write(fs::relative(parent / "brightleaf", folder_).string(), "x"); },
       "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = At(std::string("runtime-") + c.name);
    fs::create_directories(parent);
    fs::permissions(parent, fs::perms::owner_all);
    c.make(parent);
    const Outcome run = Finish(Start(kBrightleaf, {"today", "--headless", "--time", kDemoTime}, "",
                                     {"XDG_RUNTIME_DIR=" + parent.string()}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("messages from other programs are off: " + (parent / "brightleaf").string()));
    EXPECT_THAT(run.err, HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace bl::testing
