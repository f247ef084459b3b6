// Telling the item library built with the program from any other file by its build id.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app_fixture.h"
#include "bundled_item.h"

namespace bl::testing {
namespace {

class BundledItemTest : public AppTest {
 protected:
  fs::path WriteBytes(const std::string& name, const std::string& bytes) {
    const fs::path file = At(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};

TEST_F(BundledItemTest, OnlyTheLibraryBuiltWithTheProgramCounts) {
  const fs::path library = kInstallFolder / "libbrightleaf.so";
  ASSERT_EQ(std::string(cli::kBundledItemBuildId).size(), 40u) << "no build id was recorded";
  EXPECT_EQ(cli::ElfBuildId(library), cli::kBundledItemBuildId);
  EXPECT_TRUE(cli::IsBundledItemLibrary(library));
  // Other ELF files have ids of their own.
  EXPECT_FALSE(cli::IsBundledItemLibrary(kInstallFolder / "ppcutil.so"));
  EXPECT_FALSE(cli::ElfBuildId(kInstallFolder / "ppcutil.so").empty());

  // Cut or damaged copies, files of another kind and missing files have none.
  std::string bytes;
  {
    std::ifstream in(library, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 4096u);
  std::string hugeTable = bytes;
  hugeTable[56] = '\xff';  // program header count
  hugeTable[57] = '\xff';
  std::string bigEndian = bytes;
  bigEndian[5] = 2;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", bytes.substr(0, 64)},
      {"first page", bytes.substr(0, 600)},
      {"text", "not a library at all, but long enough to hold an ELF header's sixty-four bytes"},
      {"huge program header table", hugeTable},
      {"big-endian", bigEndian},
  };
  for (const auto& c : cases) {
    const fs::path file = WriteBytes(c.name, c.bytes);
    EXPECT_EQ(cli::ElfBuildId(file), "") << c.name;
    EXPECT_FALSE(cli::IsBundledItemLibrary(file)) << c.name;
  }
  EXPECT_FALSE(cli::IsBundledItemLibrary(At("missing.so")));
}

}  // namespace
}  // namespace bl::testing
