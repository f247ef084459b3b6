// brightleaf reg, run as the program itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/regfile.h"
#include "platform/text.h"

#include "../common/temp_device.h"

// Starts the built program as a child process for each command and checks its exit status, its two
// output streams and what it leaves on disk. The fixture gives every test a temporary folder with
// an empty device in it; Brightleaf runs the program with an environment that points there, and
// Reg adds the reg command and that device. State passes from one run to the next only through the
// device's files, so a test sets or imports values first and reads them back with later runs. The
// last test names no device and so exercises the default one.
extern char** environ;

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

const fs::path kProgram = fs::path(BRIGHTLEAF_BINARY_DIR) / "bin" / "brightleaf";
const fs::path kData = fs::path(BRIGHTLEAF_TEST_DATA) / "reg";

// A status of -1 means that the program was not started or did not exit by itself, for example
// because a signal ended it; a real exit status is 0 to 255.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class RegCommandTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. The device folder is made beforehand
  // because a folder named by --device must already exist.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kProgram)) << "build the brightleaf program first: " << kProgram;
    ASSERT_TRUE(temp_.Made()) << temp_.Error();
    ASSERT_FALSE(temp_.MakeFolder("device").empty()) << temp_.Error();
  }

  // Runs the program with `arguments`; XDG_DATA_HOME points into the test's folder so that
  // the default device root never touches the user's own.
  Outcome Brightleaf(const std::vector<std::string>& arguments) {
    std::vector<std::string> environment = {"XDG_DATA_HOME=" + (folder_ / "xdg").string(),
                                            "HOME=" + folder_.string()};
    // Inherited entries for the two replaced variables are left out, so that the child does not
    // see either name twice.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("HOME=")) {
        environment.emplace_back(entry);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(kProgram.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers borrow the strings' own buffers, so they are taken only once environment has
    // stopped growing; an earlier pointer could dangle after a reallocation. Both arrays must end
    // in a null pointer.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Files take the output instead of pipes, so the child cannot block on a full pipe while the
    // parent waits for it. O_TRUNC empties them for each run.
    const fs::path out = folder_ / "stdout";
    const fs::path err = folder_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome run;
    const int spawned = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than setting errno; with no child there is
    // nothing to wait for, and the status stays -1.
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only when WIFEXITED holds.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the wait, when the child has finished writing.
    run.out = ReadFileBytes(out).value_or("");
    run.err = ReadFileBytes(err).value_or("");
    return run;
  }
  Outcome Reg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "reg");
    arguments.push_back("--device");
    arguments.push_back(device_.string());
    return Brightleaf(arguments);
  }

  // Members are initialised in the order they are declared, so temp_ must stay ahead of the two
  // paths taken from it.
  TempDevice temp_{"cli"};
  const fs::path folder_ = temp_.Root();
  const fs::path device_ = temp_.Path("device");
};

TEST_F(RegCommandTest, ImportGetSetAndExport) {
  for (const char* file : {"v4_ansi.reg", "v5_utf16.reg"}) {
    const Outcome imported = Reg({"import", (kData / file).string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
  }
  struct Case {
    std::string key, name, shown;
  };
  // The long and short root names reach the same hive, and key names match whatever their case. An
  // empty value name asks for the key's default value.
  const std::vector<Case> cases = {
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf", "greeting", "Grüße, café – 5 €\n"},
      {"HKEY_CURRENT_USER\\software\\quillon\\brightleaf\\text", "RUSSIAN", "Доброе утро\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf\\uptime", "batteryOffsetUiLow", "42\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf\\battery", "batTotal", "01,02,03,04,05,06,07,08\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf", "", "default\n"},
  };
  for (const Case& c : cases) {
    const Outcome got = Reg({"get", c.key, c.name});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, c.shown);
  }

  // --device may stand anywhere among the arguments.
  const std::string key = "HKLM\\SOFTWARE\\Test";
  // A DWORD is shown unsigned, so -1 comes back as 2^32 - 1 = 4294967295.
  EXPECT_EQ(Brightleaf({"reg", "--device", device_.string(), "set", key, "n", "-1", "--dword"}).status, 0);
  EXPECT_EQ(Brightleaf({"reg", "set", "--device=" + device_.string(), key, "s", "Καλημέρα"}).status, 0);
  EXPECT_EQ(Reg({"get", key, "n"}).out, "4294967295\n");
  EXPECT_EQ(Reg({"get", key, "s"}).out, "Καλημέρα\n");
  // Hexadecimal goes in and decimal comes out: 0x2A = 2 * 16 + 10 = 42.
  EXPECT_EQ(Reg({"set", key, "h", "0x2A", "--dword"}).status, 0);
  EXPECT_EQ(Reg({"get", key, "h"}).out, "42\n");

  // Export writes UTF-16LE; read back, it holds what was set.
  const Outcome exported = Reg({"export", key});
  ASSERT_EQ(exported.status, 0) << exported.err;
  auto parsed = ParseRegFile(exported.out);
  ASSERT_TRUE(parsed) << DescribeRegFileError(parsed.error());
  EXPECT_TRUE(exported.out.starts_with("\xFF\xFE"));
  // Asserted before indexing. Operation 3 is s although h was set after it, so the export does not
  // follow the order of setting.
  ASSERT_EQ(parsed->operations.size(), 4u);  // the key and its three values
  EXPECT_EQ(RegistryStringText(parsed->operations[3].data), L"Καλημέρα");
  const Outcome utf8 = Reg({"export", key, "--utf8"});
  EXPECT_NE(utf8.out.find("\"s\"=\"Καλημέρα\"\r\n"), std::string::npos) << utf8.out;
}

// Both fixtures (strings, DWORDs, binary, non-ASCII text and names) imported into one device,
// exported, and the export imported into a second device: its export is byte for byte the
// same, and the values read back as they were written.
TEST_F(RegCommandTest, ImportThenExportRoundTrips) {
  for (const char* file : {"v4_ansi.reg", "v5_utf16.reg"}) {
    ASSERT_EQ(Reg({"import", (kData / file).string()}).status, 0) << file;
  }
  // Without a key, export writes the whole registry of the device.
  const Outcome first = Reg({"export"});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(first.out.starts_with("\xFF\xFE"));
  const fs::path exported = folder_ / "exported.reg";
  ASSERT_TRUE(WriteFileAtomically(exported, first.out));

  const fs::path second = folder_ / "second";
  fs::create_directory(second);
  // Reg is tied to the first device, so this does the same for the second, with the --device=PATH
  // spelling.
  auto onSecond = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "reg");
    arguments.push_back("--device=" + second.string());
    return Brightleaf(arguments);
  };
  ASSERT_EQ(onSecond({"import", exported.string()}).status, 0);
  const Outcome again = onSecond({"export"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);

  struct Case {
    std::string key, name, shown;
  };
  const std::vector<Case> cases = {
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf", "greeting", "Grüße, café – 5 €\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf\\text", "emoji", "sun \U0001F31E\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf\\text", "ключ", "7\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf\\uptime", "batteryOffsetUiHigh", "4294967295\n"},
      {"HKCU\\SOFTWARE\\Quillon\\Brightleaf\\battery", "batTotal", "01,02,03,04,05,06,07,08\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.name);
    const Outcome got = onSecond({"get", c.key, c.name});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, c.shown);
  }
}

TEST_F(RegCommandTest, MistakesPrintOneLineAndExitNonZero) {
  // The key must exist for the "no value" case below to get past "no such key", and its value
  // shows at the end whether a failed import altered it.
  ASSERT_EQ(Reg({"set", "HKCU\\X", "v", "before"}).status, 0);
  struct Case {
    std::vector<std::string> arguments;
    // False where the case gives its own --device, or where an added one would supply the very
    // value whose absence is tested.
    bool withDevice;
    // In this table 2 stands for a command line that cannot be accepted, 1 for a well-formed one
    // whose key, value or file fails.
    int status;
    std::string message;
  };
  const std::string missing = (folder_ / "absent").string();
  // 4294967296 is 2^32, one more than a DWORD holds, and 12x has a character left over after its
  // number.
  const std::vector<Case> cases = {
      {{}, false, 2, "no command given"},
      {{"frobnicate"}, false, 2, "unknown command \"frobnicate\""},
      {{"reg"}, true, 2, "reg needs an action"},
      {{"reg", "copy"}, true, 2, "unknown reg action"},
      {{"reg", "get", "HKCU\\X"}, true, 2, "wrong number of arguments for reg get"},
      {{"reg", "set", "HKCU\\X", "v"}, true, 2, "wrong number of arguments for reg set"},
      {{"reg", "export", "--frob"}, true, 2, "unknown option --frob"},
      {{"reg", "export", "--device"}, false, 2, "--device needs a value"},
      {{"reg", "get", "HKCU\\X", "v", "--device", missing}, false, 2, "does not exist"},
      {{"reg", "get", "HKCR\\X", "v"}, true, 2, "must begin with HKEY_CURRENT_USER"},
      {{"reg", "set", "HKCU\\X", "v", "12x", "--dword"}, true, 2, "is not a DWORD"},
      {{"reg", "set", "HKCU\\X", "v", "4294967296", "--dword"}, true, 2, "is not a DWORD"},
      {{"reg", "get", "HKCU\\Nothing", "v"}, true, 1, "no such key"},
      {{"reg", "get", "HKCU\\X", "w"}, true, 1, "no value \"w\""},
      {{"reg", "import", (kData / "malformed.reg").string()}, true, 1, "malformed.reg: line 7:"},
      {{"reg", "import", (folder_ / "none.reg").string()}, true, 1, "none.reg"},
      {{"reg", "export", "HKCU\\Nothing"}, true, 1, "no such key"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> arguments = c.arguments;
    if (c.withDevice) {
      arguments.push_back("--device");
      arguments.push_back(device_.string());
    }
    const Outcome run = Brightleaf(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.err.starts_with("brightleaf: ")) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  EXPECT_EQ(Reg({"get", "HKCU\\X", "v"}).out, "before\n");  // the failed import changed nothing
  // Unlike the default root, a missing folder named by --device is not created.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(RegCommandTest, DefaultDeviceRootIsMadeOnFirstUse) {
  // Follows from the XDG_DATA_HOME that Brightleaf passes to the child.
  const fs::path root = folder_ / "xdg" / "brightleaf" / "device";
  const Outcome run = Brightleaf({"reg", "get", "HKLM\\SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf",
                              "InstlDir"});
  // Even a get sets up the default device, and it already holds the value asked for.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kProgram.parent_path().string() + "\n");  // the program's own folder
  EXPECT_TRUE(fs::exists(root / "registry.db"));
  // The demo in the source tree must not gain a registry from this run.
  EXPECT_FALSE(fs::exists(fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo" / "registry.db"));
  // The second use finds it made.
  EXPECT_EQ(Brightleaf({"reg", "set", "HKCU\\T", "v", "1"}).status, 0);
  EXPECT_EQ(Brightleaf({"reg", "get", "HKCU\\T", "v"}).out, "1\n");
}

}  // namespace
}  // namespace bl
