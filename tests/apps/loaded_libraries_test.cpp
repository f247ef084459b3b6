// Which libraries the programs load: commands without a window load neither the window
// system's libraries (SDL, X11) nor libcurl's, and libical (with ICU) only when a calendar
// is read. The dynamic loader itself reports what it loads (LD_DEBUG=files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"

namespace bl::testing {
namespace {

class LoadedLibrariesTest : public AppTest {
 protected:
  // A copy of the demo device, without its calendar folder when `calendars` is false.
  fs::path Device(bool calendars) {
    const fs::path device = At(calendars ? "with-calendars" : "without-calendars");
    fs::copy(kDemoFolder, device, fs::copy_options::recursive);
    if (!calendars) fs::remove_all(device / "Outlook");
    return device;
  }
  // What the loader said while the program ran, and its exit status.
  Outcome Traced(const std::vector<std::string>& arguments) {
    return Finish(Start(kBrightleaf, arguments, "", {"LD_DEBUG=files"}));
  }
};

TEST_F(LoadedLibrariesTest, OnlyWhatTheCommandUses) {
  const fs::path plain = Device(false);
  const fs::path calendars = Device(true);
  const struct {
    std::vector<std::string> arguments;
    bool libical;
  } cases[] = {
      {{"reg", "export", "--device", calendars.string()}, false},
      {{"check", "--device", plain.string(), "--time", kDemoTime}, false},
      {{"render", "--device", plain.string(), "--time", kDemoTime, "--out", "p.png"}, false},
      {{"today", "--headless", "--device", plain.string(), "--time", kDemoTime}, false},
      {{"render", "--device", calendars.string(), "--time", kDemoTime, "--out", "c.png"}, true},
  };
  for (const auto& c : cases) {
    const Outcome run = Traced(c.arguments);
    const std::string command = c.arguments[0] + " on " + c.arguments[c.arguments[0] == "reg" ? 3 : 2];
    EXPECT_EQ(run.status, 0) << command;
    // The loader's trace is there at all.
    EXPECT_NE(run.err.find("file=libsqlite3"), std::string::npos) << command;
    for (const char* library :
         {"file=libSDL2", "file=libX11", "file=libcurl", "brightleaf_window.so", "brightleaf_window_x11.so"}) {
      EXPECT_EQ(run.err.find(library), std::string::npos) << command << " loads " << library;
    }
    EXPECT_EQ(run.err.find("file=libical") != std::string::npos, c.libical) << command;
    EXPECT_EQ(run.err.find("file=libicuuc") != std::string::npos, c.libical) << command;
  }
}

}  // namespace
}  // namespace bl::testing
