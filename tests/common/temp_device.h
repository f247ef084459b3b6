// A private temporary device (or plain folder) for one test, benchmark or fuzz run: the folder
// is made under the system's temporary folder, readable by its owner only, when the record is
// made, and removed with everything in it when the record goes, whichever way the test ends.
// As a device root it takes the files a device may hold (device.ini, settings files, skins).
//
// Nothing here reports through a test framework, so that benchmarks and fuzz targets can use
// it too: a test checks Made() once (ASSERT_TRUE(device.Made()) << device.Error()), and a
// write that fails returns an empty path and leaves its reason in Error().
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace bl::testing {

class TempDevice {
 public:
  // `tag` names the folder ("bl-<tag>-XXXXXX"), so that a folder left by a killed run says
  // which test made it.
  explicit TempDevice(std::string_view tag = "device") {
    std::string name =
        (std::filesystem::temp_directory_path() / ("bl-" + std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
      error_ = "cannot make a temporary folder " + name + ": " + std::strerror(errno);
      return;
    }
    root_ = name;
  }
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;
  ~TempDevice() {
    if (!root_.empty()) RemoveTree(root_);
  }

  bool Made() const { return !root_.empty(); }
  // Why the folder or the last failed write could not be made; "" when nothing failed.
  const std::string& Error() const { return error_; }

  // The folder itself; empty when it could not be made.
  const std::filesystem::path& Root() const { return root_; }
  // A host path below the folder ("skins/test.skn"); nothing is made.
  std::filesystem::path Path(std::string_view relative) const { return root_ / relative; }
  // The device's files, rooted at the folder.
  DeviceFiles Files() const {
    DeviceFiles files;
    files.root = root_;
    return files;
  }

  // Makes a folder below the folder (with the folders above it) and returns its path.
  std::filesystem::path MakeFolder(std::string_view relative) {
    if (!Made()) return {};
    const std::filesystem::path folder = root_ / relative;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      error_ = "cannot make " + folder.string() + ": " + error.message();
      return {};
    }
    return folder;
  }

  // Writes `bytes` as they are to a file below the folder, making the folders above it, and
  // returns its path.
  std::filesystem::path Write(std::string_view relative, std::string_view bytes) {
    if (!Made()) return {};
    const std::filesystem::path file = root_ / relative;
    if (MakeFolder(file.parent_path().lexically_relative(root_).string()).empty()) return {};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      error_ = "cannot write " + file.string();
      return {};
    }
    return file;
  }

  // The files a device root may hold: the figures that pin power, memory and storage, a
  // settings file that seeds its registry, and a skin file below skins/.
  std::filesystem::path WriteDeviceIni(std::string_view text) { return Write("device.ini", text); }
  std::filesystem::path WriteRegFile(std::string_view name, std::string_view text) {
    return Write(name, text);
  }
  std::filesystem::path WriteSkin(std::string_view name, std::string_view text) {
    return Write("skins/" + std::string(name), text);
  }

 private:
  // Removes a tree, first giving its owner back the rights a test may have taken from a
  // folder (a test of an unreadable folder), so that nothing is left behind. Links are removed,
  // never followed.
  static void RemoveTree(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return;
    if (fs::is_directory(status)) {
      ::chmod(path.c_str(), S_IRWXU);
      std::vector<fs::path> entries;
      for (fs::directory_iterator entry(path, error), end; !error && entry != end;
           entry.increment(error)) {
        entries.push_back(entry->path());
      }
      for (const fs::path& entry : entries) RemoveTree(entry);
    }
    fs::remove(path, error);
  }

  std::filesystem::path root_;
  std::string error_;
};

}  // namespace bl::testing
