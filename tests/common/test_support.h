// Test support shared by the test programs: a font library restricted to the faces the build
// installs, and reading values out of draw-trace lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fonts.h"

namespace bl::testing {

// Only the faces the build installs (DejaVu Sans and Liberation Sans, regular and bold), so that
// text measures the same on every machine. One library per test program, made on first use.
inline FontLibrary& InstalledSansFonts() {
  static const std::unique_ptr<FontLibrary> library = [] {
    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
    const std::filesystem::path liberation = "/usr/share/fonts/truetype/liberation2";
    FontLibraryOptions options;
    options.fontFiles = {dejavu / "DejaVuSans.ttf", dejavu / "DejaVuSans-Bold.ttf",
                         liberation / "LiberationSans-Regular.ttf",
                         liberation / "LiberationSans-Bold.ttf"};
    std::string error;
    auto made = FontLibrary::Create(&error, options);
    if (!made) ADD_FAILURE() << "font library: " << error;
    return made;
  }();
  return *library;
}

// The value of a string key in one trace line ("" when absent); JSON escapes for quote and
// backslash are undone.
inline std::string TraceString(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  std::string value;
  for (std::size_t i = at + marker.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return value;
}

}  // namespace bl::testing
