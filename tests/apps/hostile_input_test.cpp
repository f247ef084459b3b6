// Hostile inputs through the programs, each run under a memory limit of 1 GB and a bound on
// its processor time: files that claim or nest far beyond anything real. Each ends within its
// bound with its error or its clean result, and the device's store stays sound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <functional>
#include <string_view>

#include "app_fixture.h"

namespace bl::testing {
namespace {

using ::testing::HasSubstr;

constexpr rlim_t kMemoryLimitBytes = rlim_t{1} << 30;
constexpr rlim_t kProcessorSeconds = 60;  // processor time, not wall time: load cannot trip it

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// "ok" when SQLite finds the store sound.
std::string IntegrityOf(const fs::path& store) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return result;
}

// A chunk of a PNG file: length, type, data, checksum; `claimed` overrides the length.
std::string PngChunk(const std::string& type, const std::string& data, std::uint32_t claimed) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(claimed >> shift);
  chunk += type + data;
  return chunk + std::string(4, '\0');
}

struct HostileCase {
  const char* name;
  std::function<void(const fs::path& device)> make;  // writes the input into the device
  std::vector<std::string> arguments;                // the command, with --device added
  int status;                                        // the exit status it ends with
  const char* message;                               // in standard error; "" for none
};

class HostileInputTest : public AppTest {
 protected:
  // Runs the cases of the table whose command is `command` ("reg" or "render").
  void RunTable(std::string_view command);

  // Runs brightleaf under the limits. Without sanitizers the address space is limited;
  // sanitizers reserve terabytes of address space, so there their own resident-memory limit
  // stands in for it.
  Outcome RunLimited(const std::vector<std::string>& arguments) {
    const std::vector<std::string> limits = {
        "ASAN_OPTIONS=hard_rss_limit_mb=1024:max_allocation_size_mb=1024:detect_leaks=1:abort_on_error=1",
        "TSAN_OPTIONS=hard_rss_limit_mb=1024:halt_on_error=1"};
    return RunPrepared(arguments, limits, folder_, [] {
      const rlimit memory{kMemoryLimitBytes, kMemoryLimitBytes};
      const rlimit processor{kProcessorSeconds, kProcessorSeconds};
      if (!kSanitized && ::setrlimit(RLIMIT_AS, &memory) != 0) return false;
      return ::setrlimit(RLIMIT_CPU, &processor) == 0;
    });
  }
};

std::string RegFile(const std::string& body) { return "REGEDIT4\r\n\r\n" + body; }

// Text with NUL bytes in it, to its last character.
template <std::size_t N>
std::string WithNuls(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string DeepKey(int depth, std::size_t length = 1) {
  std::string key = "[HKEY_CURRENT_USER";
  for (int i = 0; i < depth; ++i) key += "\\" + std::string(length, 'k');
  return key + "]\r\n";
}

void HostileInputTest::RunTable(std::string_view command) {
  const Outcome made = Brightleaf({"render", "--time", kDemoTime, "--out", "first.png"});
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path device = DefaultDevice();
  const fs::path skin = device / "Brightleaf" / "demo.skn";
  const std::string demoSkin = ReadText(skin);
  const auto writeSkin = [&](const std::string& text) { std::ofstream(skin, std::ios::binary | std::ios::trunc) << text; };
  const std::vector<std::string> render = {"render", "--time", kDemoTime, "--out", "p.png"};
  const std::vector<std::string> import = {"reg", "import", "hostile.reg"};
  const auto writeReg = [this](const std::string& bytes) {
    return [this, bytes](const fs::path&) { Write("hostile.reg", bytes); };
  };

  std::string bomb = std::string("\x89PNG\r\n\x1a\n", 8);
  bomb += PngChunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13), 13);
  bomb += PngChunk("zTXt", "abc", 0x7ffffff0).substr(0, 11);
  std::string nested = demoSkin;
  for (int i = 0; i < 200000; ++i) nested += "if,var,var1,0,=,0\n";
  for (int i = 0; i < 200000; ++i) nested += "endif\n";

  const std::vector<HostileCase> cases = {
      {"keys nested 20,000 deep", writeReg(RegFile(DeepKey(20000) + "\"v\"=\"x\"\r\n")), import, 1,
       "more than 512 levels deep"},
      {"a key name of 100,000 characters", writeReg(RegFile(DeepKey(1, 100000))), import, 1,
       "longer than 255 characters"},
      {"a value name of 100,000 characters",
       writeReg(RegFile(DeepKey(1) + "\"" + std::string(100000, 'n') + "\"=dword:00000001\r\n")), import, 1,
       "longer than 16383 characters"},
      {"a value of 10 MB", writeReg(RegFile(DeepKey(1) + "\"big\"=\"" + std::string(10 << 20, 'b') + "\"\r\n")),
       import, 0, ""},
      {"NUL bytes in a .reg file",
       writeReg(RegFile(DeepKey(2) + WithNuls("\"a\0b\"=\"c\0d\"\r\n\0\0\0"))), import, 1, ""},
      {"a PNG whose chunk claims 2 GB",
       [&](const fs::path& d) {
         std::ofstream(d / "Brightleaf" / "images" / "bomb.png", std::ios::binary) << bomb;
         writeSkin("options,imagedir,images\nheight,40\nimage,0,0,bomb.png,\n");
       },
       render, 0, ""},
      {"a skin line of 50 MB", [&](const fs::path&) { writeSkin("height,40\ntext,0,0," + std::string(50 << 20, 'w') + "\n"); },
       render, 0, ""},
      {"a skin of 200,000 nested blocks", [&](const fs::path&) { writeSkin(nested); }, render, 0, ""},
      {"NUL bytes in a skin",
       [&](const fs::path&) { writeSkin(WithNuls("height,40\n\0\0text,0,0,\"a\0b\"\n\0") + demoSkin); }, render,
       0, ""},
  };
  for (const HostileCase& c : cases) {
    if (c.arguments.front() != command) continue;
    SCOPED_TRACE(c.name);
    c.make(device);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--device", device.string()});
    const Outcome run = RunLimited(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.message != '\0') {
      EXPECT_THAT(run.err, HasSubstr(c.message));
    }
    EXPECT_EQ(IntegrityOf(device / "registry.db"), "ok");
    writeSkin(demoSkin);
  }
}

// The table is about memory and work bounds, which the plain and ASan builds check; under
// ThreadSanitizer its 50 MB inputs only cost minutes. It runs as two tests, the store's inputs
// and the skins' and pictures', so that the two halves can run side by side.
TEST_F(HostileInputTest, StoreInputsEndWithinTheirBoundsAndTheStoreStaysSound) {
  if (kThreadSanitizer) GTEST_SKIP() << "bounds are checked by the plain and AddressSanitizer builds";
  RunTable("reg");
}

TEST_F(HostileInputTest, SkinAndPictureInputsEndWithinTheirBoundsAndTheStoreStaysSound) {
  if (kThreadSanitizer) GTEST_SKIP() << "bounds are checked by the plain and AddressSanitizer builds";
  RunTable("render");
}

}  // namespace
}  // namespace bl::testing
