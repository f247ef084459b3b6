/*
 * Exercises how programs are found and started, how targets are opened, how sounds are played and
 * how libraries are loaded. Most cases run against a fixture whose context points at a throwaway
 * device root, a private search folder and a spawner that only records requests, so the exact
 * program and argument list can be compared without starting anything. Where real children matter,
 * a PosixSpawner takes its place. The test binary then serves as its own child: started through a
 * specially named link, it dumps its arguments during static initialisation and exits, and the
 * parent reads the dump once the child has been reaped.
 */
#include "platform/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

// Serves both as the link's file name and as the name argv[0] is compared with, so the two sides
// cannot drift apart. It has no ".exe", because the suffix is dropped from a program path before
// the file is run.
constexpr const char* kRecorderName = "bl-argv-recorder";

// When this test program runs under the name bl-argv-recorder (a link a test makes), it is the
// argument recorder: it writes its arguments after argv[0], each ended by a zero byte, to
// argv.out beside the link and exits before any test starts. Plain system calls only, since
// this runs during static initialisation.
[[maybe_unused]] const bool kRecorderRan = [] {
  // A static initialiser is handed no argc or argv, so the arguments come from the kernel, which
  // ends each one, even an empty one, with a zero byte.
  const int in = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string all;
  char buffer[4096];
  // Reads until nothing more comes, since the command line may be longer than one buffer.
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  ::close(in);
  const std::size_t end = all.find('\0');
  const std::string argv0 = all.substr(0, end);
  // An ordinary test run leaves here and goes on to the tests. The check for a missing zero byte
  // also protects the end + 1 below.
  if (end == std::string::npos || fs::path(argv0).filename() != kRecorderName) return false;
  const std::string out = (fs::path(argv0).parent_path() / "argv.out").string();
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string rest = all.substr(end + 1);
  // A short write counts as a failure, so a truncated record ends in exit status 3 instead of
  // passing for a whole one.
  const bool written =
      file >= 0 && ::write(file, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
  if (file >= 0) ::close(file);
  // Ends the process at once, without static destructors or exit handlers, as other static objects
  // of the program may not be constructed yet.
  std::_Exit(written ? 0 : 3);
}();

// Every zero byte ends a part, so empty arguments survive: "a\0\0b\0" gives "a", "" and "b". Text
// after the last zero byte is dropped.
std::vector<std::string> SplitAtZeros(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison in the caller.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only the permission bits matter: the file is there to be found by a search, and its text is no
// program.
void MakeExecutable(const fs::path& path) {
  std::ofstream(path) << "not run\n";
  fs::permissions(path, fs::perms::owner_all);
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    fs::create_directories(folder_ / "device");
    fs::create_directories(folder_ / "bin");
    // The search path holds just the test's own bin folder, so players and openers installed on
    // the machine cannot affect the result.
    context_.spawner = &recording_;
    context_.files.root = folder_ / "device";
    context_.searchPath = (folder_ / "bin").string();
  }

  TempDevice device_{"process"};
  // Initialised from device_, which must therefore stay declared above it.
  const fs::path folder_ = device_.Root();
  RecordingSpawner recording_;
  ProcessContext context_;
};

TEST_F(ProcessTest, ProgramPathsMapAndLoseTheirExeSuffix) {
  const fs::path root = context_.files.root;
  struct Case {
    const wchar_t* path;
    std::optional<fs::path> file;
  };
  // A leading slash names a file of the host, a leading backslash one below the device root. The
  // suffix goes in either case but only at the very end, so "tool.exe.bak" keeps its name. A path
  // that climbs out of the root, or an empty one, gives no file.
  const std::vector<Case> cases = {
      {L"/opt/brightleaf\\Brightleaf.exe", fs::path("/opt/brightleaf/Brightleaf")},
      {L"/opt/brightleaf//bin/Brightleaf.EXE", fs::path("/opt/brightleaf/bin/Brightleaf")},
      {L"/opt/tool.exe.bak", fs::path("/opt/tool.exe.bak")},
      {L"\\Windows\\calc.exe", root / "Windows" / "calc"},
      {L"\\Program Files\\tool", root / "Program Files" / "tool"},
      {L"\\..\\escape.exe", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(ProgramFile(context_.files, c.path), c.file);
  }
}

TEST_F(ProcessTest, StartProgramPassesEveryArgumentUnchanged) {
  PosixSpawner spawner;
  context_.spawner = &spawner;
  const fs::path recorder = folder_ / kRecorderName;
  // The link leads to the running test binary itself; it is the link's name that turns the child
  // into the recorder.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), recorder);

  // Each argument would be altered, split or lost if a shell or a joined command line stood
  // between caller and child.
  const std::vector<std::wstring> arguments = {
      L"UpdateBuffers", L"two words", L"a;b|c&d", L"$(touch pwned) `id`", L"'single' \"double\"",
      L"*", L"", L"--flag", L"line\nbreak", L"\u00fcber \u20ac"};
  // The companion's ".exe" path, as the installation folder joined with "\Brightleaf.exe"
  // gives it: the file without the suffix runs.
  const std::wstring path = Utf8ToWide(folder_.string()) + L"\\" + Utf8ToWide(kRecorderName) + L".exe";
  ASSERT_TRUE(StartProgram(context_, path, arguments));

  // The recorder is the only child; wait for it through the reaper.
  for (int i = 0; i < 500 && spawner.RunningCount() > 0; ++i) ::usleep(10000);
  // The loop gives up after 500 rounds of 10 ms, about 5 s. A count of zero means the child has
  // ended, so argv.out is complete before it is read.
  ASSERT_EQ(spawner.RunningCount(), 0u);
  std::vector<std::string> expected;
  for (const std::wstring& a : arguments) expected.push_back(WideToUtf8(a));
  EXPECT_EQ(SplitAtZeros(ReadAll(folder_ / "argv.out")), expected);
  // Had a shell run the $(touch pwned) argument, the file would lie in the child's working folder,
  // so both likely places are checked.
  EXPECT_FALSE(fs::exists(folder_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

// The threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
  // The kernel keeps one entry per thread in this folder.
  std::size_t count = 0;
  for ([[maybe_unused]] const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A spawner that starts nothing costs no thread: its reaper starts with the first child.
TEST(PosixSpawnerTest, TheReaperStartsWithTheFirstChild) {
  const std::size_t before = ThreadCount();
  PosixSpawner spawner;
  EXPECT_EQ(ThreadCount(), before);
  const std::optional<fs::path> trueProgram = FindOnSearchPath("true", "/usr/bin:/bin");
  ASSERT_TRUE(trueProgram);
  Expected<ProcessId> pid = spawner.Spawn(SpawnRequest{*trueProgram, {"true"}});
  ASSERT_TRUE(pid) << pid.error();
  // More, not exactly one more: ThreadSanitizer starts a thread of its own with the first one.
  EXPECT_GT(ThreadCount(), before);
  // The result is the raw wait status, to be taken apart with the wait macros, and is empty when
  // no exit was collected in time.
  const std::optional<int> status = spawner.WaitForExit(*pid, std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(PosixSpawnerTest, ChildrenAreReapedWithTheirStatus) {
  PosixSpawner spawner;
  const std::optional<fs::path> falseProgram = FindOnSearchPath("false", "/usr/bin:/bin");
  ASSERT_TRUE(falseProgram);
  Expected<ProcessId> pid = spawner.Spawn(SpawnRequest{*falseProgram, {"false"}});
  ASSERT_TRUE(pid) << pid.error();
  const std::optional<int> status = spawner.WaitForExit(*pid, std::chrono::seconds(10));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  // Already collected: no zombie is left for anyone to wait for.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
  // Reads the errno of the waitpid just above, so no other call may come between them. ECHILD
  // means the child is no longer there to be waited for.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(spawner.RunningCount(), 0u);

  // A program that cannot be executed is reported by Spawn itself, not later as an exit status. An
  // empty argument list is refused too, and waiting for an id that was never started gives no
  // status.
  Expected<ProcessId> missing = spawner.Spawn(SpawnRequest{"/nonexistent/program", {"program"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  EXPECT_FALSE(spawner.Spawn(SpawnRequest{*falseProgram, {}}));
  EXPECT_FALSE(spawner.WaitForExit(123456789, std::chrono::milliseconds(1)));
}

TEST_F(ProcessTest, ShellOpenGoesThroughXdgOpenOrStartsTheProgram) {
  MakeExecutable(folder_ / "bin" / "xdg-open");
  const std::string opener = (folder_ / "bin" / "xdg-open").string();
  const std::string root = context_.files.root.string();
  struct Case {
    const wchar_t* target;
    std::string program;
    std::vector<std::string> arguments;
  };
  // Addresses reach xdg-open as one untouched argument, spaces and "$(x)" included, while device
  // paths are first mapped to host files. A ".exe" target skips xdg-open and runs with its own
  // mapped path as argv[0]; that file need not exist here, as the recorder starts nothing.
  const std::vector<Case> cases = {
      {L"http://example.org/a b?c=1&d=$(x)", opener, {"xdg-open", "http://example.org/a b?c=1&d=$(x)"}},
      {L"mailto:someone@example.org", opener, {"xdg-open", "mailto:someone@example.org"}},
      {L"\\My Documents\\page.html", opener, {"xdg-open", root + "/My Documents/page.html"}},
      {L"/srv/notes.txt", opener, {"xdg-open", "/srv/notes.txt"}},
      {L"\\Windows\\tool.exe", root + "/Windows/tool", {root + "/Windows/tool"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.target));
    const std::size_t before = recording_.Requests().size();
    ASSERT_TRUE(ShellOpen(context_, c.target));
    const std::vector<SpawnRequest> requests = recording_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().program, fs::path(c.program));
    EXPECT_EQ(requests.back().arguments, c.arguments);
  }
  EXPECT_FALSE(ShellOpen(context_, L"\\..\\..\\etc\\passwd"));
  EXPECT_FALSE(ShellOpen(context_, L""));

  // The same context worked a moment ago, so this also shows that the opener is looked up again at
  // each call.
  fs::remove(folder_ / "bin" / "xdg-open");
  const std::size_t before = recording_.Requests().size();
  Status missing = ShellOpen(context_, L"http://example.org/");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("xdg-open"), std::string::npos);
  EXPECT_EQ(recording_.Requests().size(), before);
}

TEST_F(ProcessTest, PlaySoundPrefersPaplayThenAplayElseNothing) {
  fs::create_directories(context_.files.root / "Windows");
  std::ofstream(context_.files.root / "Windows" / "alarm.wav") << "RIFF";
  const std::string sound = (context_.files.root / "Windows" / "alarm.wav").string();
  const fs::path bin = folder_ / "bin";

  // The steps build on each other: with no player the call fails and spawns nothing, then aplay
  // alone is used, then paplay wins although aplay is still there. Last, a missing sound file
  // fails even with both players present.
  Status none = PlaySound(context_, L"\\Windows\\alarm.wav");
  ASSERT_FALSE(none);
  EXPECT_TRUE(recording_.Requests().empty());

  MakeExecutable(bin / "aplay");
  ASSERT_TRUE(PlaySound(context_, L"\\Windows\\alarm.wav"));
  MakeExecutable(bin / "paplay");
  ASSERT_TRUE(PlaySound(context_, L"\\Windows\\alarm.wav"));
  EXPECT_FALSE(PlaySound(context_, L"\\Windows\\missing.wav"));

  const std::vector<SpawnRequest> requests = recording_.Requests();
  // Just the two successful calls reached the spawner, in the order they were made.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].program, bin / "aplay");
  EXPECT_EQ(requests[0].arguments, (std::vector<std::string>{"aplay", "-q", sound}));
  EXPECT_EQ(requests[1].program, bin / "paplay");
  EXPECT_EQ(requests[1].arguments, (std::vector<std::string>{"paplay", sound}));
}

TEST_F(ProcessTest, SearchPathTakesTheFirstExecutableFile) {
  const fs::path a = folder_ / "a", b = folder_ / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(a / "tool") << "plain file, not executable";
  fs::create_directories(a / "dir-tool");
  MakeExecutable(b / "tool");
  // Gives ":a::b" with full paths: empty entries do not stop the search, and the non-executable
  // a/tool is passed over for b/tool.
  std::string path = ":";
  path += a.string();
  path += "::";
  path += b.string();
  EXPECT_EQ(FindOnSearchPath("tool", path), b / "tool");
  EXPECT_EQ(FindOnSearchPath("dir-tool", path), std::nullopt);
  // The file b/tool does exist below this folder, so it is the slash in the name that makes the
  // search refuse it.
  EXPECT_EQ(FindOnSearchPath("b/tool", folder_.string()), std::nullopt);
  EXPECT_EQ(FindOnSearchPath("tool", ""), std::nullopt);
}

TEST_F(ProcessTest, SpawnFailuresComeBackAsReasons) {
  recording_.FailWith("no more processes");
  const std::vector<std::wstring> arguments = {L"UpdateBuffers"};
  Status started = StartProgram(context_, L"/opt/Brightleaf.exe", arguments);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no more processes");
  EXPECT_FALSE(StartProgram(context_, L"\\..\\x.exe", arguments));
  // A context without a spawner gives a failed status instead of a crash.
  context_.spawner = nullptr;
  EXPECT_FALSE(StartProgram(context_, L"/opt/Brightleaf.exe", arguments));
}

TEST_F(ProcessTest, LibrariesLoadFromTheInstallationFolderOnly) {
  // A real shared object to load: a copy of the zlib this program uses.
  Dl_info info{};
  // Asks the loader which file holds zlibVersion, so the test need not know where the system keeps
  // zlib.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  fs::copy_file(info.dli_fname, folder_ / "zcopy.so");

  // The ".DLL" suffix, in either case, is exchanged for ".so", which finds the copy made above.
  Expected<Library> library = LoadLibrary(folder_, L"zcopy.DLL");
  ASSERT_TRUE(library) << library.error();
  using VersionFunction = const char* (*)();
  auto version = reinterpret_cast<VersionFunction>(library->GetProcAddress("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), zlibVersion());
  EXPECT_EQ(library->GetProcAddress("NoSuchExport"), nullptr);

  // Moving hands the loaded library over: the target tests true and the source false.
  Library moved = std::move(*library);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(*library);

  // Names with folder parts, without a ".dll" suffix, or with nothing but dots before it are
  // refused. "zcopy.so" fails although that very file is in the folder, so the name decides and
  // not the file.
  for (const wchar_t* name : {L"..\\zcopy.dll", L"sub/zcopy.dll", L"/lib/zcopy.dll", L"zcopy.so",
                              L".dll", L"...dll", L"zcopy"}) {
    SCOPED_TRACE(WideToUtf8(name));
    EXPECT_FALSE(LoadLibrary(folder_, name));
  }
  Expected<Library> missing = LoadLibrary(folder_, L"ppcutil.dll");
  ASSERT_FALSE(missing);
  // The reason names the file that was looked for, with its exchanged suffix, rather than the name
  // passed in.
  EXPECT_NE(missing.error().find("ppcutil.so"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace bl
