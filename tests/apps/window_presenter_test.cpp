// Which window presenter a session loads: the Xlib one on an X display, SDL's without one
// or when the Xlib one fails, and the one BRIGHTLEAF_PRESENTER names when it is set.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "window_presenter.h"

namespace bl::testing {
namespace {

TEST(PresenterModulesTest, FollowTheSettingThenTheDisplay) {
  using Modules = std::vector<std::string>;
  const struct {
    const char* setting;
    const char* display;
    Modules modules;
  } cases[] = {
      {nullptr, ":0", {"brightleaf_window_x11.so", "brightleaf_window.so"}},
      {"", ":0", {"brightleaf_window_x11.so", "brightleaf_window.so"}},
      {nullptr, nullptr, {"brightleaf_window.so"}},  // Wayland alone
      {nullptr, "", {"brightleaf_window.so"}},
      {"x11", nullptr, {"brightleaf_window_x11.so"}},
      {"x11", ":0", {"brightleaf_window_x11.so"}},
      {"sdl", ":0", {"brightleaf_window.so"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " on " + (c.display ? c.display : "(unset)"));
    const Expected<std::vector<std::string>> modules = cli::PresenterModules(c.setting, c.display);
    ASSERT_TRUE(modules) << modules.error();
    EXPECT_EQ(*modules, c.modules);
  }
  for (const char* wrong : {"SDL", "wayland", "x11 "}) {
    const Expected<std::vector<std::string>> modules = cli::PresenterModules(wrong, ":0");
    ASSERT_FALSE(modules) << wrong;
    EXPECT_EQ(modules.error(), "BRIGHTLEAF_PRESENTER is \"" + std::string(wrong) + "\"; it must be x11 or sdl");
  }
}

class PresenterSettingTest : public AppTest {};

// An unknown setting is a clear one-line failure before any window system library loads.
TEST_F(PresenterSettingTest, UnknownSettingFailsInOneLine) {
  const Outcome run = Finish(Start(kBrightleaf, {"today", "--window", "--time", kDemoTime}, ":77",
                                   {"BRIGHTLEAF_PRESENTER=wayland", "LD_DEBUG=files"}));
  EXPECT_EQ(run.status, 1);
  const std::string complaint =
      "brightleaf: cannot open a window: BRIGHTLEAF_PRESENTER is \"wayland\"; it must be x11 or sdl\n";
  EXPECT_NE(run.err.find(complaint), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("brightleaf_window"), std::string::npos) << "a presenter was loaded";
}

}  // namespace
}  // namespace bl::testing
