/*
 * Exercises the functions that read and write text, DWORDs and eight-byte values in a registry
 * store, and the base path lookup with its cache. The fixture opens a registry.db in a temporary
 * device folder and points a ConfigStore at it; tests plant values straight through the store,
 * then read them through the config functions. The later tests open a second connection to the
 * same database to check when outside changes show, with and without a ConfigReadHold.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::wstring_view kRoot = L"SOFTWARE\\Quillon\\Brightleaf";
constexpr std::wstring_view kItem = L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null store_.
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    store_ = std::move(*store);
    // The config holds a plain pointer; store_ keeps ownership and must stay alive while config_
    // is used.
    config_.registry = store_.get();
  }
  // Stores bytes under HKEY_CURRENT_USER (or another hive) key `path`.
  void Put(std::wstring_view path, std::wstring_view name, std::uint32_t type,
           std::vector<std::uint8_t> data, Hive hive = Hive::CurrentUser) {
    // CreateKey also serves when the key is there already, so a test can put several values into
    // one section. A failed ASSERT here leaves Put alone: the calling test carries on, with the
    // failure recorded.
    auto key = store_->CreateKey(hive, path);
    ASSERT_TRUE(key) << key.error();
    ASSERT_TRUE(store_->SetValue(*key, name, type, data));
  }
  void PutString(std::wstring_view path, std::wstring_view name, std::wstring_view text,
                 Hive hive = Hive::CurrentUser) {
    Put(path, name, REG_SZ, RegistryStringBytes(text), hive);
  }
  // An empty section means the root key itself, so no trailing backslash is added; "options" gives
  // the root path, a backslash and "options".
  static std::wstring Section(std::wstring_view section) {
    return section.empty() ? std::wstring(kRoot) : std::wstring(kRoot) + L"\\" + std::wstring(section);
  }

  // Declaration order matters: folder_ is initialised from device_, and destruction runs
  // backwards, so config_ goes before the store it points to and the store goes before device_.
  TempDevice device_{"config"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<RegistryStore> store_;
  ConfigStore config_;
};

TEST_F(ConfigTest, ReadConfigStringFindsTheSectionsValue) {
  PutString(Section(L""), L"skin", L"root.skn");
  PutString(Section(L"options"), L"skin", L"options.skn");
  PutString(Section(L"options"), L"empty", L"");
  PutString(Section(L"coords"), L"berlin", L"52.5,13.4 Grüße");
  struct Case {
    std::wstring section, name;
    int result;
    std::wstring text;
  };
  // Section and value names match whatever their case. An empty stored string is still a find
  // (result 1), so the result, not the text, tells it from a missing value.
  const std::vector<Case> cases = {
      {L"", L"skin", 1, L"root.skn"},           // "" is the root key itself
      {L"options", L"skin", 1, L"options.skn"},  // a section is a subkey
      {L"OPTIONS", L"SKIN", 1, L"options.skn"},
      {L"coords", L"berlin", 1, L"52.5,13.4 Grüße"},
      {L"options", L"empty", 1, L""},
      {L"options", L"missing", 0, L""},
      {L"nosection", L"skin", 0, L""},
  };
  for (const Case& c : cases) {
    // Copying wide characters one by one into a narrow string works for these names because they
    // are plain ASCII; the text with umlauts stays out of the trace.
    SCOPED_TRACE(std::string(c.section.begin(), c.section.end()) + "/" +
                 std::string(c.name.begin(), c.name.end()));
    std::array<wchar_t, kConfigStringChars> out;
    out.fill(L'#');  // a failure must still leave ""
    EXPECT_EQ(ReadConfigString(config_, c.section, c.name, out), c.result);
    EXPECT_EQ(TextOf(out), c.text);
  }
}

TEST_F(ConfigTest, StringsUpTo499CharactersFitTheBuffer) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stored;
    int result;
    std::wstring text;
  };
  // A stored character takes two bytes, so 500 of them with the terminator make 1002 bytes; the
  // resize cuts off exactly the terminator.
  std::vector<std::uint8_t> unterminated500 = RegistryStringBytes(std::wstring(500, L'u'));
  unterminated500.resize(1000);  // 500 characters, no terminator: exactly 1000 bytes
  // The limit is 1000 bytes of stored data. 499 characters and a terminator fill it exactly, 500
  // with a terminator need 1002 and count as missing, and 500 without one pass the size check but
  // lose the last character to make room for the terminating zero.
  const std::vector<Case> cases = {
      {"499 characters are read whole", RegistryStringBytes(std::wstring(499, L'a')), 1,
       std::wstring(499, L'a')},
      {"500 characters count as missing", RegistryStringBytes(std::wstring(500, L'b')), 0, L""},
      {"500 without terminator are cut to 499", unterminated500, 1, std::wstring(499, L'u')},
      {"an inner zero ends the text", {'a', 0, 0, 0, 'b', 0, 0, 0}, 1, L"a"},
      {"stored type is not checked", {'4', 0, '2', 0, 0, 0}, 1, L"42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is stored as REG_BINARY in each round, so even the proper strings are read under a
    // type that is not a string type.
    Put(Section(L"text"), L"v", REG_BINARY, c.stored);
    std::array<wchar_t, kConfigStringChars> out{};
    EXPECT_EQ(ReadConfigString(config_, L"text", L"v", out), c.result);
    EXPECT_EQ(TextOf(out), c.text);
  }
}

TEST_F(ConfigTest, SectionPathsMustStayBelow200Characters) {
  // The root path has 27 characters and the "\" one more: 171 fit, 172 make 200.
  const std::wstring fits(171, L's');
  const std::wstring tooLong(172, L's');
  PutString(Section(fits), L"v", L"ok");
  // Written through the store, which takes the long path, so the key does exist and the failing
  // read below comes from the path limit of the config functions.
  PutString(Section(tooLong), L"v", L"unreachable");
  std::array<wchar_t, kConfigStringChars> out{};
  EXPECT_EQ(ReadConfigString(config_, fits, L"v", out), 1);
  EXPECT_EQ(TextOf(out), L"ok");
  EXPECT_EQ(ReadConfigString(config_, tooLong, L"v", out), 0);

  std::uint32_t value = 7;
  EXPECT_EQ(WriteConfigDword(config_, tooLong, L"d", value), 0);
  // "v" exists under this key, yet the call fails before any value is looked up. That is why the
  // variable keeps its 7 instead of being zeroed as for a missing value.
  EXPECT_EQ(ReadConfigDword(config_, tooLong, L"v", value), 0);
  EXPECT_EQ(value, 7u);  // the key "cannot be opened": untouched
  EXPECT_EQ(WriteConfigDword(config_, fits, L"d", value), 1);
}

TEST_F(ConfigTest, ReadConfigDwordMissingKeyAndMissingValueDiffer) {
  // DWORDs are stored lowest byte first: 2A 00 00 80 reads as 0x8000002A, and the two bytes 34 12
  // read as 0x1234 with the upper half zero.
  Put(Section(L"uptime"), L"four", REG_DWORD, {0x2A, 0, 0, 0x80});
  Put(Section(L"uptime"), L"eight", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});
  Put(Section(L"uptime"), L"two", REG_BINARY, {0x34, 0x12});
  PutString(Section(L"uptime"), L"text", L"1");  // "1" and terminator: four bytes
  struct Case {
    std::wstring section, name;
    int result;
    std::uint32_t value;  // afterwards; the caller pre-set 77
  };
  const std::vector<Case> cases = {
      {L"uptime", L"four", 1, 0x8000002Au},
      {L"nosection", L"four", 0, 77},  // missing key: untouched
      {L"uptime", L"missing", 0, 0},   // missing value: zeroed
      {L"uptime", L"eight", 0, 0},     // larger than 4 bytes: fails and zeroes
      {L"uptime", L"two", 1, 0x1234},  // shorter: zero-extended
      {L"uptime", L"text", 1, 0x31},   // the type is not checked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // Set anew in each round, so that 77 afterwards proves the variable was untouched and 0 proves
    // it was cleared.
    std::uint32_t value = 77;
    EXPECT_EQ(ReadConfigDword(config_, c.section, c.name, value), c.result);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(ConfigTest, WriteConfigDwordCreatesTheSectionAndStoresADword) {
  const std::uint32_t written = 0xDEADBEEF;
  EXPECT_EQ(WriteConfigDword(config_, L"uptime", L"batteryTimeUiLow", written), 1);
  std::uint32_t read = 0;
  // Read back in lower case on purpose: the value name must match without regard to case.
  EXPECT_EQ(ReadConfigDword(config_, L"uptime", L"batterytimeuilow", read), 1);
  EXPECT_EQ(read, written);
  // Looks past the config functions at the raw value, since a write and a read that shared the
  // same wrong type or byte order would still agree with each other.
  auto key = store_->OpenKey(Hive::CurrentUser, Section(L"uptime"));
  ASSERT_TRUE(key);
  auto value = store_->ReadValue(*key, L"batteryTimeUiLow");
  ASSERT_TRUE(value && *value);
  EXPECT_EQ((*value)->type, REG_DWORD);
  EXPECT_EQ((*value)->data, (std::vector<std::uint8_t>{0xEF, 0xBE, 0xAD, 0xDE}));
}

TEST_F(ConfigTest, EightByteBinaryRoundTrip) {
  const std::array<std::uint8_t, 8> average = {0, 0, 0, 0, 0, 0x40, 0x8F, 0x40};
  EXPECT_EQ(WriteConfigBinary8(config_, L"battery", L"batTotal", average), 1);
  std::array<std::uint8_t, 8> read{};
  EXPECT_EQ(ReadConfigBinary8(config_, L"battery", L"batTotal", read), 1);
  EXPECT_EQ(read, average);

  Put(Section(L"battery"), L"short", REG_BINARY, {1, 2, 3, 4});
  // Eight-byte reads are stricter than DWORD reads: a shorter value is refused instead of extended
  // with zeros, and on failure, even for a missing value, the caller's bytes stay as they were.
  // Callers can therefore preset a default.
  const std::array<std::uint8_t, 8> preset = {9, 9, 9, 9, 9, 9, 9, 9};
  for (const wchar_t* name : {L"short", L"missing"}) {
    std::array<std::uint8_t, 8> value = preset;
    EXPECT_EQ(ReadConfigBinary8(config_, L"battery", name, value), 0);
    EXPECT_EQ(value, preset);
  }
}

// One row of the base path table: what the registry holds before the call, then the result, the
// text in the caller's buffer and the text left in the cache.
struct BasePathCase {
  const char* name;
  std::optional<std::wstring> basePath;  // nullopt: no value
  std::optional<std::wstring> installDir;
  bool rootKey = true;
  int result;
  std::wstring out;     // "keep" = untouched
  std::wstring cached;  // "" = nothing cached
};

TEST_F(ConfigTest, GetBasePathFallsBackAndCachesOnlyWhatItFinds) {
  // BasePath comes first and the install folder stands in when it is absent or too long. An empty
  // BasePath is present, so it ends the search with result 1. Without the root key the search
  // fails at once, although the install folder is stored under another hive.
  const std::vector<BasePathCase> cases = {
      {"BasePath wins", L"\\Brightleaf", L"/opt/bl", true, 1, L"\\Brightleaf", L"\\Brightleaf"},
      {"empty BasePath is found, caches nothing", L"", L"/opt/bl", true, 1, L"", L""},
      {"absent BasePath: the install dir", std::nullopt, L"/opt/bl", true, 1, L"/opt/bl", L"/opt/bl"},
      {"both absent", std::nullopt, std::nullopt, true, 0, L"keep", L""},
      {"no root key", std::nullopt, L"/opt/bl", false, 0, L"keep", L""},
      {"BasePath over 99 characters counts as missing", std::wstring(100, L'p'), L"/opt/bl", true,
       1, L"/opt/bl", L"/opt/bl"},
      {"99 characters fit", std::wstring(99, L'p'), L"/opt/bl", true, 1, std::wstring(99, L'p'),
       std::wstring(99, L'p')},
  };
  for (const BasePathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from bare hives and an empty cache; a path cached by the row before would
    // otherwise answer in place of the registry.
    ASSERT_TRUE(store_->DeleteKeyTree(Hive::CurrentUser, L"SOFTWARE"));
    ASSERT_TRUE(store_->DeleteKeyTree(Hive::LocalMachine, L"SOFTWARE"));
    ClearBasePathCache(config_);
    if (c.rootKey) {
      ASSERT_TRUE(store_->CreateKey(Hive::CurrentUser, kRoot));
    }
    // PutString creates the key it writes to, so the row without a root key must also leave
    // basePath unset.
    if (c.basePath) PutString(kRoot, L"BasePath", *c.basePath);
    if (c.installDir) PutString(kItem, L"InstlDir", *c.installDir, Hive::LocalMachine);

    std::array<wchar_t, kBasePathChars> out{};
    // A marker, not a default: finding "keep" afterwards shows that a failed lookup did not write
    // to the buffer.
    CopyText(out, L"keep");
    EXPECT_EQ(GetBasePath(config_, out), c.result);
    EXPECT_EQ(TextOf(out), c.out);
    EXPECT_EQ(TextOf(config_.basePathCache), c.cached);
  }
}

TEST_F(ConfigTest, FirstSuccessfulLookupWinsUntilTheCacheIsCleared) {
  // An empty cache text stands for "nothing cached", so an empty BasePath cannot be remembered and
  // is looked up again at the next call.
  PutString(kRoot, L"BasePath", L"");
  std::array<wchar_t, kBasePathChars> out{};
  EXPECT_EQ(GetBasePath(config_, out), 1);
  EXPECT_EQ(TextOf(out), L"");

  // The empty lookup cached nothing, so a new value is seen at the next call...
  PutString(kRoot, L"BasePath", L"\\First");
  EXPECT_EQ(GetBasePath(config_, out), 1);
  EXPECT_EQ(TextOf(out), L"\\First");
  // ...and from then on the cache answers.
  PutString(kRoot, L"BasePath", L"\\Second");
  EXPECT_EQ(GetBasePath(config_, out), 1);
  EXPECT_EQ(TextOf(out), L"\\First");
  ClearBasePathCache(config_);
  EXPECT_EQ(GetBasePath(config_, out), 1);
  EXPECT_EQ(TextOf(out), L"\\Second");
}

TEST_F(ConfigTest, GetInstallDirAndAMissingStore) {
  std::array<wchar_t, kBasePathChars> out{};
  CopyText(out, L"keep");
  // Unlike ReadConfigString, which leaves "" on failure, this lookup leaves the buffer alone.
  EXPECT_EQ(GetInstallDir(config_, out), 0);
  EXPECT_EQ(TextOf(out), L"keep");
  PutString(kItem, L"InstlDir", L"/usr/lib/brightleaf", Hive::LocalMachine);
  EXPECT_EQ(GetInstallDir(config_, out), 1);
  EXPECT_EQ(TextOf(out), L"/usr/lib/brightleaf");

  ConfigStore empty;  // no store: everything reads as missing, nothing can be written
  std::array<wchar_t, kConfigStringChars> text{};
  std::uint32_t value = 5;
  EXPECT_EQ(ReadConfigString(empty, L"", L"skin", text), 0);
  EXPECT_EQ(ReadConfigDword(empty, L"", L"x", value), 0);
  // A config without a store behaves like a missing key here, not like a missing value: the 5 is
  // not zeroed.
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(WriteConfigDword(empty, L"", L"x", value), 0);
  EXPECT_EQ(GetBasePath(empty, out), 0);
}

// Reads answered from memory must still see every change: this connection's at once, another
// connection's at the next read, or at the next hold for the thread holding the reads.
TEST_F(ConfigTest, KeptReadsFollowEveryChange) {
  PutString(Section(L"options"), L"skin", L"one.skn");
  // A second connection to the same database file plays the part of another program; its writes do
  // not pass through store_.
  auto other = RegistryStore::Open(folder_ / "registry.db", StoreCreation::OpenExisting);
  ASSERT_TRUE(other) << other.error();
  auto otherKey = (*other)->CreateKey(Hive::CurrentUser, Section(L"options"));
  ASSERT_TRUE(otherKey) << otherKey.error();
  // Gives "(none)" for a failed read, so a deleted value cannot be mistaken for an empty one.
  const auto read = [this](ConfigStore& config) {
    std::array<wchar_t, kConfigStringChars> out{};
    return ReadConfigString(config, L"options", L"skin", out) == 1 ? std::wstring(TextOf(out))
                                                                    : std::wstring(L"(none)");
  };

  EXPECT_EQ(read(config_), L"one.skn");
  // Repeated so that a kept answer exists before the value changes; the reads after the change
  // would otherwise prove nothing about stale answers.
  EXPECT_EQ(read(config_), L"one.skn");
  // This connection, outside and inside a hold.
  PutString(Section(L"options"), L"skin", L"two.skn");
  EXPECT_EQ(read(config_), L"two.skn");
  {
    const ConfigReadHold hold(config_);
    EXPECT_EQ(read(config_), L"two.skn");
    auto key = store_->OpenKey(Hive::CurrentUser, Section(L"options"));
    ASSERT_TRUE(key);
    // Deletes through store_ directly, not through a config function: changes on this connection
    // must be noticed at that level too, even during a hold.
    ASSERT_TRUE(store_->DeleteValue(*key, L"skin"));
    EXPECT_EQ(read(config_), L"(none)");
    PutString(Section(L"options"), L"skin", L"three.skn");
    EXPECT_EQ(read(config_), L"three.skn");
    EXPECT_EQ(WriteConfigDword(config_, L"options", L"n", 7), 1);
    std::uint32_t n = 0;
    EXPECT_EQ(ReadConfigDword(config_, L"options", L"n", n), 1);
    EXPECT_EQ(n, 7u);
  }
  // Another connection, outside a hold: seen at the next read.
  ASSERT_TRUE((*other)->SetValue(*otherKey, L"skin", REG_SZ, RegistryStringBytes(L"four.skn")));
  EXPECT_EQ(read(config_), L"four.skn");
  {
    // Inside a hold: the holding thread sees it at its next hold, any other thread at once.
    const ConfigReadHold hold(config_);
    EXPECT_EQ(read(config_), L"four.skn");
    ASSERT_TRUE((*other)->SetValue(*otherKey, L"skin", REG_SZ, RegistryStringBytes(L"five.skn")));
    std::wstring elsewhere;
    // The hold binds the thread that made it, so the new thread sees "five.skn" while this one may
    // still answer "four.skn". Joining at once makes it safe to look at elsewhere on the next
    // line.
    std::thread([&] { elsewhere = read(config_); }).join();
    EXPECT_EQ(elsewhere, L"five.skn");
  }
  EXPECT_EQ(read(config_), L"five.skn");
  {
    const ConfigReadHold hold(config_);
    // Holds may nest in one thread. Both end with this block, and the read after it must find the
    // deletion, so no kept answer may outlast the outer hold.
    const ConfigReadHold nested(config_);
    EXPECT_EQ(read(config_), L"five.skn");
    ASSERT_TRUE((*other)->DeleteKeyTree(Hive::CurrentUser, Section(L"options")));
  }
  EXPECT_EQ(read(config_), L"(none)");
}

// A hold's reads are one picture of the store, taken at its first read: another program's
// change made after it, even of a value the hold had not read yet, shows at the next hold,
// while the hold's own writes show at once and the picture after them is the store's then.
TEST_F(ConfigTest, HoldReadsOnePictureOfTheStore) {
  PutString(Section(L"options"), L"a", L"a1");
  PutString(Section(L"options"), L"b", L"b1");
  auto other = RegistryStore::Open(folder_ / "registry.db", StoreCreation::OpenExisting);
  ASSERT_TRUE(other) << other.error();
  auto otherKey = (*other)->CreateKey(Hive::CurrentUser, Section(L"options"));
  ASSERT_TRUE(otherKey) << otherKey.error();
  const auto read = [this](std::wstring_view name) {
    std::array<wchar_t, kConfigStringChars> out{};
    return ReadConfigString(config_, L"options", name, out) == 1 ? std::wstring(TextOf(out)) : std::wstring(L"(none)");
  };
  const auto change = [&](std::wstring_view name, std::wstring_view text) {
    // A failed ASSERT returns from this lambda only; the test goes on and its later expectations
    // then fail as well.
    ASSERT_TRUE((*other)->SetValue(*otherKey, name, REG_SZ, RegistryStringBytes(text)));
  };
  {
    const ConfigReadHold hold(config_);
    // This read fixes the picture with a1 and b1. The value b was not read yet when the other
    // connection changes it, but it belongs to the same picture and still reads b1.
    EXPECT_EQ(read(L"a"), L"a1");
    change(L"b", L"b2");
    EXPECT_EQ(read(L"b"), L"b1");
    // The hold's own write renews the picture, which now holds a1 and b2. The change to a2 comes
    // after that and stays hidden until the hold ends.
    EXPECT_EQ(WriteConfigDword(config_, L"options", L"n", 1), 1);
    EXPECT_EQ(read(L"b"), L"b2");
    change(L"a", L"a2");
    EXPECT_EQ(read(L"a"), L"a1");
  }
  EXPECT_EQ(read(L"a"), L"a2");
  const ConfigReadHold hold(config_);
  EXPECT_EQ(read(L"a"), L"a2");
  EXPECT_EQ(read(L"b"), L"b2");
}

// The same value read through buffers of different sizes answers as the store would for each:
// a long string fits the string buffer but not a four-byte one.
TEST_F(ConfigTest, KeptReadsKeepTheBufferSizeApart) {
  PutString(Section(L"options"), L"name", L"long enough");
  std::array<wchar_t, kConfigStringChars> out{};
  std::uint32_t value = 9;
  // The first round asks the store and the second can be answered from memory; both must agree.
  // "long enough" with its terminator takes 24 bytes, so the DWORD read fails and zeroes the
  // variable each time, and an answer kept for one buffer size must not serve the other.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ReadConfigString(config_, L"options", L"name", out), 1);
    EXPECT_EQ(TextOf(out), L"long enough");
    EXPECT_EQ(ReadConfigDword(config_, L"options", L"name", value), 0);
    EXPECT_EQ(value, 0u);
    // Back to a nonzero value, so the next round shows the zeroing afresh.
    value = 9;
  }
}

}  // namespace
}  // namespace bl
