#include "temp_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"

namespace bl::testing {
namespace {

namespace fs = std::filesystem;

// A private folder with the files written into it; gone with everything in it afterwards, even
// a folder a test made unreadable, while a link out of it leaves its target alone.
TEST(TempDeviceTest, PrivateWhileItLastsAndGoneAfterwards) {
  TempDevice outside("outside");
  ASSERT_TRUE(outside.Made()) << outside.Error();
  const fs::path kept = outside.Write("kept.txt", "stays");
  fs::path root;
  {
    TempDevice device("device");
    ASSERT_TRUE(device.Made()) << device.Error();
    root = device.Root();
    EXPECT_TRUE(root.filename().string().starts_with("bl-device-"));
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(device.WriteDeviceIni("[power]\nACLineStatus=1\n"), root / "device.ini");
    EXPECT_EQ(device.WriteRegFile("settings.reg", "REGEDIT4\r\n"), root / "settings.reg");
    EXPECT_EQ(device.WriteSkin("deep/test.skn", "text,0,0,hi\n"), root / "skins" / "deep" / "test.skn");
    EXPECT_EQ(ReadFileBytes(root / "skins" / "deep" / "test.skn"), "text,0,0,hi\n");
    EXPECT_EQ(device.Files().MapPath(L"\\skins\\deep\\test.skn"), root / "skins" / "deep" / "test.skn");

    const fs::path locked = device.MakeFolder("locked/inner");
    ASSERT_FALSE(locked.empty()) << device.Error();
    device.Write("locked/inner/file", "x");
    ::chmod(locked.c_str(), 0);
    ::chmod(locked.parent_path().c_str(), 0);
    fs::create_directory_symlink(outside.Root(), root / "escape");

    // A write below a file fails with its reason and leaves the device as it was.
    EXPECT_EQ(device.Write("device.ini/below", "x"), fs::path());
    EXPECT_NE(device.Error().find("device.ini"), std::string::npos) << device.Error();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(ReadFileBytes(kept), "stays");
}

}  // namespace
}  // namespace bl::testing
