/*
 * Checks how registry text files are parsed, imported into a store and written back out. The
 * parser tests hand literal text to ParseRegFile and look at the resulting operations, or at the
 * line and reason of the error. The store tests import sample files, read as raw bytes, into a
 * database in a temporary folder and then look values up by hive, path and name. Round trips
 * export a store's contents with WriteRegFile, import that text into a second, empty store and
 * compare the two key by key. gtest builds a new fixture object for each test, so no test sees
 * another's store.
 */
#include "platform/regfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

const fs::path kData = fs::path(BRIGHTLEAF_TEST_DATA) / "reg";
constexpr std::wstring_view kRoot = L"SOFTWARE\\Quillon\\Brightleaf";

std::string Fixture(const char* name) {
  auto bytes = ReadFileBytes(kData / name);
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes.value_or("");
}

std::string Header5(std::string_view body) {
  return "Windows Registry Editor Version 5.00\r\n\r\n" + std::string(body);
}

// A fresh store in a temporary folder.
class RegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body.
    ASSERT_TRUE(device_.Made()) << device_.Error();
    store_ = NewStore("registry.db");
  }
  // Stores made in one test share the folder, so each needs its own `name`: an existing file would
  // be opened with what it already holds.
  std::unique_ptr<RegistryStore> NewStore(const char* name) {
    auto store = RegistryStore::Open(folder_ / name, StoreCreation::CreateIfMissing);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }
  // The empty path exports a whole hive. The hives are taken in a fixed order because SameContents
  // compares by position.
  static std::vector<RegKeyContents> Everything(RegistryStore& store) {
    std::vector<RegKeyContents> all;
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
      auto tree = store.ExportTree(hive, L"");
      EXPECT_TRUE(tree) << tree.error();
      if (tree) all.insert(all.end(), tree->begin(), tree->end());
    }
    return all;
  }
  // A missing key, a failed read and a missing value all come back as nullopt, so a test that must
  // tell them apart has to ask the store itself.
  std::optional<RegValue> Value(Hive hive, std::wstring_view path, std::wstring_view name) {
    auto key = store_->OpenKey(hive, path);
    if (!key) return std::nullopt;
    auto value = store_->ReadValue(*key, name);
    return value ? *value : std::nullopt;
  }
  // The marker keeps a missing value apart from a stored empty string, which reads as L"".
  std::wstring Text(Hive hive, std::wstring_view path, std::wstring_view name) {
    auto value = Value(hive, path, name);
    return value ? RegistryStringText(value->data) : L"<missing>";
  }

  // The order of these members matters: folder_ is initialised from device_, and store_, declared
  // last, is destroyed first, so the database closes before device_ goes.
  TempDevice device_{"regfile"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<RegistryStore> store_;
};

// Equal means the same keys and values in the same order, with types and raw bytes alike; the same
// values in another order count as different.
bool SameContents(const std::vector<RegKeyContents>& a, const std::vector<RegKeyContents>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The value counts are compared here so that the loop below can index both lists with `v`.
    if (a[i].hive != b[i].hive || a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) {
      return false;
    }
    for (std::size_t v = 0; v < a[i].values.size(); ++v) {
      const RegValue& x = a[i].values[v];
      const RegValue& y = b[i].values[v];
      if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
  }
  return true;
}

TEST(RegFileParseTest, ReadsEveryForm) {
  const std::string text = Header5(
      "; comment\r\n"
      "  ; indented comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\X] ; trailing comment\r\n"
      "\"s\"=\"a \\\\ b \\\"q\\\"\"\r\n"
      "@=\"default\"\r\n"
      "\"d\"=DWORD:0000002A ; the answer\r\n"
      "\"h\"=hex:01,02,\\\r\n"
      "   03 , 04\r\n"
      "\"e\"=hex:\r\n"
      "\"x\"=hex(2):41,00,00,00\r\n"
      "\"gone\"=-\r\n"
      "\r\n"
      "[-HKLM\\Software\\Old]\r\n");
  auto parsed = ParseRegFile(text);
  ASSERT_TRUE(parsed) << DescribeRegFileError(parsed.error());
  using Kind = RegOperation::Kind;
  const auto& ops = parsed->operations;
  // Of the 13 body lines, two are comments, one is blank and one continues the hex data, which
  // leaves nine operations. The check is fatal because the lines below index up to ops[8].
  ASSERT_EQ(ops.size(), 9u);
  EXPECT_EQ(parsed->version, RegFileVersion::Version5);
  EXPECT_EQ(ops[0].kind, Kind::CreateKey);
  EXPECT_EQ(ops[0].path, L"Software\\X");
  EXPECT_EQ(ops[1].valueName, L"s");
  // Inside quotes the file writes a backslash as two and a quote as backslash-quote; the parsed
  // text has them single again.
  EXPECT_EQ(RegistryStringText(ops[1].data), L"a \\ b \"q\"");
  EXPECT_EQ(ops[2].valueName, L"");
  EXPECT_EQ(ops[3].type, REG_DWORD);
  // The digits are the number, the stored bytes are little-endian: 0000002A becomes 2A 00 00 00.
  EXPECT_EQ(ops[3].data, (std::vector<std::uint8_t>{0x2A, 0, 0, 0}));
  EXPECT_EQ(ops[4].type, REG_BINARY);
  EXPECT_EQ(ops[4].data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // A bare `hex:` is a valid value of no bytes, while a bare `dword:` is an error in the next
  // test.
  EXPECT_TRUE(ops[5].data.empty());
  EXPECT_EQ(ops[6].type, REG_EXPAND_SZ);
  EXPECT_EQ(ops[7].kind, Kind::DeleteValue);
  EXPECT_EQ(ops[8].kind, Kind::DeleteKeyTree);
  EXPECT_EQ(ops[8].hive, Hive::LocalMachine);
  EXPECT_EQ(parsed->lines, (std::vector<int>{5, 6, 7, 8, 9, 11, 12, 13, 15}));
}

TEST(RegFileParseTest, MalformedLinesAreReportedWithTheirNumber) {
  struct Case {
    std::string text;
    int line;
    std::string reason;  // a part of it
  };
  const std::string key = "[HKEY_CURRENT_USER\\Software\\X]\r\n";
  const std::vector<Case> cases = {
      {"", 1, "not a registry file"},
      {"REGEDIT5\r\n", 1, "not a registry file"},
      {"\r\n\r\nREGEDIT4\r\n[HKCU\\X]\r\nbogus\r\n", 5, "not a [key]"},
      {Header5("\"a\"=\"b\"\r\n"), 3, "before any [key]"},
      {Header5(key + "\"a\"=dword:123456789\r\n"), 4, "1 to 8 hex digits"},
      {Header5(key + "\"a\"=dword:\r\n"), 4, "1 to 8 hex digits"},
      {Header5(key + "\"a\"=hex:01,zz\r\n"), 4, "bad hex byte"},
      {Header5(key + "\"a\"=hex:01,,02\r\n"), 4, "bad hex byte"},
      {Header5(key + "\"a\"=hex:100\r\n"), 4, "bad hex byte"},
      {Header5(key + "\"a\"=hex(zz):01\r\n"), 4, "bad type"},
      {Header5(key + "\"a\"=hex:01,\\\r\n"), 4, "ends inside"},
      {Header5(key + "\"a\"=\"open\r\n"), 4, "missing closing quote"},
      {Header5(key + "\"a\"=\"C:\\path\"\r\n"), 4, "backslash"},
      {Header5(key + "\"a\"=\"b\" extra\r\n"), 4, "after the closing quote"},
      {Header5(key + "\"a\" \"b\"\r\n"), 4, "missing ="},
      {Header5(key + "\"a\"=str\r\n"), 4, "unknown value type"},
      {Header5(key + "\"a\"=- x\r\n"), 4, "after =-"},
      {Header5("[HKEY_CLASSES_ROOT\\X]\r\n"), 3, "unknown hive"},
      {Header5("[HKEY_CURRENT_USER\\X\r\n"), 3, "missing ]"},
      {Header5("[HKEY_CURRENT_USER\\X] junk\r\n"), 3, "after the key name"},
      {Header5("[-HKEY_CURRENT_USER]\r\n"), 3, "hive cannot be deleted"},
      {Header5("[-HKCU\\X]\r\n\"a\"=\"b\"\r\n"), 4, "deleted key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseRegFile(c.text);
    // Fatal, since error() may only be asked of a failed parse.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().line, c.line);
    EXPECT_NE(parsed.error().reason.find(c.reason), std::string::npos) << parsed.error().reason;
  }
}

TEST_F(RegFileTest, AnsiVersion4FileImportsAndRoundTrips) {
  ASSERT_TRUE(ImportRegFile(*store_, Fixture("v4_ansi.reg")));
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L"skin"), L"demo\\demo.skn");
  // The euro sign tells the code page apart: Windows-1252 stores it as byte 0x80, which Latin-1
  // would read as a control character.
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L"greeting"), L"Grüße, café – 5 €");  // Windows-1252
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L"quote"), L"say \"hi\"");
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L""), L"default");
  auto high = Value(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\uptime", L"batteryOffsetUiHigh");
  ASSERT_TRUE(high);
  EXPECT_EQ(high->type, REG_DWORD);
  EXPECT_EQ(high->data, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  auto total = Value(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\battery", L"batTotal");
  ASSERT_TRUE(total);
  EXPECT_EQ(total->data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Text(Hive::LocalMachine, L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf", L"InstlDir"),
            L"\\Program Files\\Brightleaf");

  // Export, import into an empty store, export again: the same keys, values and bytes.
  for (RegFileEncoding encoding : {RegFileEncoding::Utf16le, RegFileEncoding::Utf8}) {
    const std::string exported = WriteRegFile(Everything(*store_), encoding);
    // A separate file for each encoding, so that the second import also starts from an empty
    // store.
    auto copy = NewStore(encoding == RegFileEncoding::Utf8 ? "utf8.db" : "utf16.db");
    ASSERT_TRUE(ImportRegFile(*copy, exported));
    EXPECT_TRUE(SameContents(Everything(*store_), Everything(*copy)));
    EXPECT_EQ(WriteRegFile(Everything(*copy), encoding), exported);
  }
}

TEST_F(RegFileTest, Utf16Version5FileImportsAndRoundTrips) {
  ASSERT_TRUE(ImportRegFile(*store_, Fixture("v5_utf16.reg")));
  const std::wstring text = L"SOFTWARE\\Quillon\\Brightleaf\\text";
  EXPECT_EQ(Text(Hive::CurrentUser, text, L"greek"), L"Καλημέρα");
  EXPECT_EQ(Text(Hive::CurrentUser, text, L"russian"), L"Доброе утро");
  EXPECT_EQ(Text(Hive::CurrentUser, text, L"emoji"), L"sun \U0001F31E");
  auto count = Value(Hive::CurrentUser, text, L"КЛЮЧ");  // names fold beyond ASCII too
  ASSERT_TRUE(count);
  EXPECT_EQ(count->data, (std::vector<std::uint8_t>{7, 0, 0, 0}));
  auto blob = Value(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\battery", L"blob");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->data.size(), 27u);
  auto expand = Value(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\battery", L"expand");
  ASSERT_TRUE(expand);
  EXPECT_EQ(expand->type, REG_EXPAND_SZ);

  const std::string exported = WriteRegFile(Everything(*store_), RegFileEncoding::Utf16le);
  ASSERT_TRUE(exported.starts_with("\xFF\xFE" "W\0i\0n\0d\0o\0w\0s\0"));
  auto copy = NewStore("copy.db");
  ASSERT_TRUE(ImportRegFile(*copy, exported));
  EXPECT_TRUE(SameContents(Everything(*store_), Everything(*copy)));
}

TEST_F(RegFileTest, MalformedFileAppliesNothing) {
  ASSERT_TRUE(ImportRegFile(*store_, Fixture("v4_ansi.reg")));
  // Taken after a good import, so that the store has contents the failed one could damage.
  const std::vector<RegKeyContents> before = Everything(*store_);
  const Status failed = ImportRegFile(*store_, Fixture("malformed.reg"));
  ASSERT_FALSE(failed);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the line number.
  EXPECT_EQ(failed.error().rfind("line 7: ", 0), 0u) << failed.error();
  EXPECT_TRUE(SameContents(before, Everything(*store_)));
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L"skin"), L"demo\\demo.skn");
}

TEST_F(RegFileTest, DeletionsRemoveKeysAndValues) {
  ASSERT_TRUE(ImportRegFile(*store_, Fixture("v4_ansi.reg")));
  ASSERT_TRUE(ImportRegFile(*store_, Fixture("deletions.reg")));
  EXPECT_FALSE(store_->OpenKey(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\uptime"));
  // The neighbouring key must survive the removal of `uptime`.
  EXPECT_TRUE(store_->OpenKey(Hive::CurrentUser, L"SOFTWARE\\Quillon\\Brightleaf\\battery"));
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L"quote"), L"<missing>");
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L""), L"<missing>");
  EXPECT_EQ(Text(Hive::CurrentUser, kRoot, L"skin"), L"demo\\demo.skn");
}

TEST_F(RegFileTest, ExportKeepsOddValuesExact) {
  auto key = store_->CreateKey(Hive::CurrentUser, L"Odd");
  ASSERT_TRUE(key);
  // The first of each pair is the name that gets stored; the name inside the RegValue stays empty
  // and is not used. Most of these cannot be written in the plain quoted or dword form without
  // changing: a string lacking its terminator would gain one, and three bytes do not fill a dword.
  const std::vector<std::pair<std::wstring, RegValue>> values = {
      {L"two lines", {L"", REG_SZ, RegistryStringBytes(L"line 1\nline 2")}},
      {L"no terminator", {L"", REG_SZ, {'a', 0, 'b', 0}}},
      {L"inner zero", {L"", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}}},
      {L"short dword", {L"", REG_DWORD, {1, 2, 3}}},
      {L"empty string", {L"", REG_SZ, {}}},
      {L"big", {L"", REG_BINARY, std::vector<std::uint8_t>(100, 0xAB)}},
      {L"qword", {L"", 11, {1, 2, 3, 4, 5, 6, 7, 8}}},
      {L"quote\"and\\backslash", {L"", REG_SZ, RegistryStringBytes(L"ok")}},
  };
  for (const auto& [name, value] : values) {
    ASSERT_TRUE(store_->SetValue(*key, name, value.type, value.data));
  }
  auto tree = store_->ExportTree(Hive::CurrentUser, L"Odd");
  ASSERT_TRUE(tree);
  // UTF-8 output lets the searches below use plain narrow strings.
  const std::string exported = WriteRegFile(*tree, RegFileEncoding::Utf8);
  EXPECT_NE(exported.find("\"two lines\"=hex(1):"), std::string::npos);
  EXPECT_NE(exported.find("\"short dword\"=hex(4):01,02,03"), std::string::npos);
  // The type number is written in hex, so type 11 appears as b.
  EXPECT_NE(exported.find("\"qword\"=hex(b):"), std::string::npos);
  EXPECT_NE(exported.find("\"quote\\\"and\\\\backslash\"=\"ok\""), std::string::npos);
  std::size_t start = 0;
  while (start < exported.size()) {  // hex data wraps within 80 columns
    const std::size_t end = exported.find("\r\n", start);
    // The length leaves out the CRLF, which the next line steps over. The 100-byte value alone
    // needs about 300 characters at two digits and a comma a byte, so it has to wrap.
    EXPECT_LE(end - start, 80u);
    start = end + 2;
  }
  auto copy = NewStore("copy.db");
  ASSERT_TRUE(ImportRegFile(*copy, exported));
  auto copied = copy->ExportTree(Hive::CurrentUser, L"Odd");
  ASSERT_TRUE(copied);
  EXPECT_TRUE(SameContents(*tree, *copied));
}

}  // namespace
}  // namespace bl
