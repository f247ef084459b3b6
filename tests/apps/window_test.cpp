// brightleaf today --window on a real X display: it starts, a scripted tap and snapshot work,
// and it quits cleanly when told to; each case runs with the Xlib presenter and with SDL's.
// CI runs this under Xvfb (xvfb-run); without a display it is skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "app_fixture.h"
#include "platform/gdi.h"
#include "platform/png_write.h"
#include "picture_file.h"

// Xlib last: its macros (Status among them) would clash with the project's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace bl::testing {
namespace {

constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kQuitTimeout{10};

// Waits for a child to end; its exit status, -1 for a signal, nullopt at the timeout.
std::optional<int> WaitForExit(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The presenter a case runs with: the value of BRIGHTLEAF_PRESENTER and the module it loads.
struct Presenter {
  const char* setting;
  const char* module;
};

void PrintTo(const Presenter& presenter, std::ostream* out) { *out << presenter.setting; }

class WindowSessionTest : public AppTest, public ::testing::WithParamInterface<Presenter> {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (CI runs this under xvfb-run)";
    display_ = display;
    AppTest::SetUp();
  }

  // Starts the window session; waits until `file` appears in the test's folder.
  pid_t StartSession(const std::vector<std::string>& arguments, const std::string& file,
                     const fs::path& program = kBrightleaf) {
    const pid_t pid = Start(program, arguments, display_, Settings());
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!fs::exists(At(file)) && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "the session ended early: " << ReadText(At("stderr"));
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid;
  }

  // Waits until `file` appears in the test's folder while the session runs.
  bool AwaitFile(pid_t pid, const std::string& file, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(At(file))) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The environment of a session: the case's presenter, and under LeakSanitizer the
  // suppression of libdbus's buffer, which is not ours.
  static std::vector<std::string> Settings() {
    return {"LSAN_OPTIONS=suppressions=" + (fs::path(BRIGHTLEAF_TEST_DATA) / "apps" / "lsan-window.supp").string(),
            std::string("BRIGHTLEAF_PRESENTER=") + GetParam().setting};
  }

  std::string display_;
};

// The files a running process has mapped, from /proc.
std::string MappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

// A square PNG of one colour.
void WriteSquare(const fs::path& file, COLORREF color) {
  const std::unique_ptr<DeviceContext> dc = CreateMemoryDC(nullptr);
  HBITMAP square = CreateCompatibleBitmap(*dc, 20, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) square->SetPixel(x, y, color);
  }
  ASSERT_TRUE(WritePng(*square, file).ok);
}

// One pixel of a snapshot.
COLORREF SnapshotPixel(const fs::path& file, int x, int y) {
  const RgbPicture picture = ReadPicture(file);
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return CLR_INVALID;
  const std::uint8_t* pixel = picture.At(x, y);
  return RGB(pixel[0], pixel[1], pixel[2]);
}

TEST_P(WindowSessionTest, ScriptedTapAndSnapshotThenQuit) {
  Write("window.script", "tap 190 70\nsnapshot tapped.png\nstate tapped.json\n");
  const pid_t pid = StartSession({"today", "--window", "--zoom", "2", "--time", kDemoTime,
                                  "--script", "window.script"},
                                 "tapped.json");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(fs::exists(At("tapped.json"))) << ReadText(At("stderr"));
  const std::string state = ReadText(At("tapped.json"));
  ASSERT_TRUE(state.starts_with("{\"height\":")) << state;
  EXPECT_EQ(PngSize(At("tapped.png")), std::make_pair(240, std::stoi(state.substr(10))));
  // Region 1 went on to its second page.
  EXPECT_THAT(state, ::testing::HasSubstr("{\"state\":1,\"stateCount\":2,\"previousState\":0"));

  // The session runs on after its script; SIGTERM is a request to close the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the window closed by itself";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
  EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
  EXPECT_FALSE(fs::exists(Runtime() / "brightleaf" / "BrightleafSharedMemory"));
}

// Without a script the home screen loads libbrightleaf.so; the companion reaches its window.
TEST_P(WindowSessionTest, LibraryItemAnswersTheCompanion) {
  const pid_t pid = StartSession({"today", "--window", "--time", kDemoTime},
                                 "run/brightleaf/BrightleafSharedMemory");
  ASSERT_GT(pid, 0);
  // The case's presenter is the one that runs; the Xlib one needs nothing of SDL.
  const std::string mapped = MappedFiles(pid);
  EXPECT_NE(mapped.find(std::string("/") + GetParam().module), std::string::npos) << mapped;
  // The library built with the program runs on the program's own engine: no second copy.
  EXPECT_EQ(mapped.find("libbrightleaf.so"), std::string::npos) << mapped;
  if (std::string(GetParam().setting) == "x11") {
    EXPECT_EQ(mapped.find("libSDL2"), std::string::npos);
  }
  const Outcome companion = Run(kCompanion, {"UpdateBuffers", "--device", DefaultDevice().string()});
  EXPECT_EQ(companion.status, 0) << companion.err;
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGINT";
  EXPECT_EQ(*exited, 0);
}

// Another item library in the installation folder (here the built one less its build id, as
// any other build or a third party's differs) is loaded as a home screen loads it.
TEST_P(WindowSessionTest, AnotherItemLibraryIsLoaded) {
  const fs::path install = At("install");
  fs::copy(kInstallFolder, install, fs::copy_options::recursive);
  const fs::path library = install / "libbrightleaf.so";
  const Outcome stripped = Run("/usr/bin/objcopy", {"--remove-section", ".note.gnu.build-id", library.string()});
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  const pid_t pid = StartSession({"today", "--window", "--time", kDemoTime},
                                 "run/brightleaf/BrightleafSharedMemory", install / "brightleaf");
  ASSERT_GT(pid, 0);
  EXPECT_NE(MappedFiles(pid).find(library.string()), std::string::npos);
  const Outcome companion = Run(install / "Brightleaf", {"UpdateBuffers", "--device", DefaultDevice().string()});
  EXPECT_EQ(companion.status, 0) << companion.err;
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGINT";
  EXPECT_EQ(*exited, 0);
}

// A plain session on the demo's own clock ends cleanly at SIGTERM, once the window module and
// the libraries it loaded are done with.
TEST_P(WindowSessionTest, PlainSessionEndsCleanlyAtSigterm) {
  const pid_t pid = StartSession({"today", "--window"}, "run/brightleaf/BrightleafSharedMemory");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
  EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
}

// ---- The desktop widget ---------------------------------------------------------------------

// Polls `done` every 20 ms until it holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A connection of the test's own to the X server, to find, look at and tap the widget.
class XConnection {
 public:
  explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~XConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  // The first mapped top-level window named `name`; 0 when there is none.
  ::Window FindMapped(const char* name) const {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      // WM_NAME of any encoding (SDL's message box states it as UTF-8): the names looked for
      // are ASCII, the same bytes in each.
      XTextProperty title{};
      XWindowAttributes attributes;
      if (XGetWMName(display_, children[i], &title) != 0 && title.value != nullptr) {
        if (std::string(reinterpret_cast<const char*>(title.value), title.nitems) == name &&
            XGetWindowAttributes(display_, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
          found = children[i];
        }
        XFree(title.value);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The window's rectangle on the screen: x, y, width, height.
  std::array<int, 4> Placement(::Window window) const {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return {0, 0, 0, 0};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // The 32-bit items of a window property.
  std::vector<long> Property(::Window window, const char* name, Atom type) const {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    const Atom property = XInternAtom(display_, name, False);
    if (XGetWindowProperty(display_, window, property, 0, 64, False, type, &actualType, &format, &count,
                           &after, &data) == Success && data != nullptr && format == 32) {
      const long* values = reinterpret_cast<const long*>(data);
      items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
  }

  // What the screen shows in a rectangle, as 8-bit RGB.
  RgbPicture Screenshot(int x, int y, int width, int height) const {
    RgbPicture picture;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    picture.width = width;
    picture.height = height;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<std::uint8_t>((pixel >> shift) & 0xFF);
    };
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        picture.rgb.push_back(channel(pixel, image->red_mask));
        picture.rgb.push_back(channel(pixel, image->green_mask));
        picture.rgb.push_back(channel(pixel, image->blue_mask));
      }
    XDestroyImage(image);
    return picture;
  }

  // What the window manager sends when the user clicks a window's close button.
  void Close(::Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // The left button pressed or released at screen coordinates, as the user's mouse does it.
  void Button(int x, int y, bool press) const {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XTestFakeButtonEvent(display_, 1, press ? True : False, 0);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// The widget: borderless, at the asked position, the panel's size, off the taskbar and below
// other windows; its pixels are the panel's, and a click on the blue button pages region 1.
TEST_P(WindowSessionTest, DesktopWidgetIsThePanelAlone) {
  XConnection x(display_);
  ASSERT_NE(x.display(), nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(x.display(), &event, &error, &major, &minor)) << "no XTEST on this server";
  // Window managers own this atom; SDL states borderlessness in it only when it exists.
  XInternAtom(x.display(), "_MOTIF_WM_HINTS", False);
  XSync(x.display(), False);

  const fs::path device = MakePinnedDemoDevice(At("device"));
  // The pictures to compare with: region 1 before and after the tap, rendered headless.
  Write("pages.script", "snapshot page1.png\nstate page1.json\ntap 190 70\nsnapshot page2.png\n");
  const Outcome pages = Brightleaf({"today", "--headless", "--device", device.string(), "--time", kDemoTime,
                                    "--script", "pages.script"});
  ASSERT_EQ(pages.status, 0) << pages.err;
  const RgbPicture page1 = ReadPicture(At("page1.png"));
  const RgbPicture page2 = ReadPicture(At("page2.png"));
  ASSERT_GT(page1.width, 0);
  const std::string state = ReadText(At("page1.json"));
  ASSERT_TRUE(state.starts_with("{\"height\":")) << state;
  const int height = std::stoi(state.substr(10));

  Write("ready.script", "state ready.json\n");
  const pid_t pid = StartSession({"today", "--desktop", "--position", "40,30", "--opacity", "90", "--device",
                                  device.string(), "--time", kDemoTime, "--script", "ready.script"},
                                 "ready.json");
  ASSERT_GT(pid, 0);
  ::Window widget = 0;
  ASSERT_TRUE(WaitUntil([&] { return (widget = x.FindMapped("Brightleaf")) != 0; }, kStartTimeout))
      << "no widget window: " << ReadText(At("stderr"));
  ASSERT_TRUE(WaitUntil([&] { return x.Placement(widget)[3] == height; }, kStartTimeout));
  EXPECT_EQ(x.Placement(widget), (std::array<int, 4>{40, 30, 240, height}));

  // Borderless: the Motif hints ask for no decorations.
  const std::vector<long> hints = x.Property(widget, "_MOTIF_WM_HINTS", AnyPropertyType);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_NE(hints[0] & 2, 0);  // the decorations field is set
  EXPECT_EQ(hints[2], 0);      // and holds none
  std::vector<std::string> states;
  for (long atom : x.Property(widget, "_NET_WM_STATE", XA_ATOM)) {
    char* name = XGetAtomName(x.display(), static_cast<Atom>(atom));
    states.emplace_back(name != nullptr ? name : "");
    if (name != nullptr) XFree(name);
  }
  EXPECT_THAT(states, ::testing::IsSupersetOf({"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR"}));

  // Region 1 (rows 26 to 92) on the screen is the panel's, before and after the click.
  const auto region1 = [](const RgbPicture& p) { return p.Part(0, 26, 240, 66); };
  ASSERT_EQ(region1(page1).width, 240);
  EXPECT_TRUE(WaitUntil([&] { return region1(x.Screenshot(40, 30, 240, height)) == region1(page1); }, kStartTimeout))
      << "the widget does not show the panel";
  // The panel ignores a press while it renders (its timers run on), as it always did; the
  // press feedback on the button shows when one was taken. A release after an ignored press
  // does nothing, so pressing again is safe.
  const auto shown = [&] { return region1(x.Screenshot(40, 30, 240, height)); };
  bool paged = false;
  for (int attempt = 0; attempt < 5 && !paged; ++attempt) {
    x.Button(40 + 190, 30 + 70, true);
    const bool taken = WaitUntil([&] { return shown() != region1(page1); }, std::chrono::seconds(5));
    x.Button(40 + 190, 30 + 70, false);
    if (taken) paged = WaitUntil([&] { return shown() == region1(page2); }, kStartTimeout);
  }
  EXPECT_TRUE(paged) << "the click did not page region 1";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
  EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
}

// The picture `times` as large, each pixel a square block.
RgbPicture Zoomed(const RgbPicture& picture, int times) {
  RgbPicture zoomed;
  zoomed.width = picture.width * times;
  zoomed.height = picture.height * times;
  for (int y = 0; y < zoomed.height; ++y)
    for (int x = 0; x < zoomed.width; ++x) {
      const std::uint8_t* pixel = picture.At(x / times, y / times);
      zoomed.rgb.insert(zoomed.rgb.end(), pixel, pixel + 3);
    }
  return zoomed;
}

// At --zoom 2 the window is twice the screen's size and shows each pixel as a 2 × 2 block; at
// --zoom 1 it shows the screen's pixels as they are.
TEST_P(WindowSessionTest, WindowShowsThePanelPlainAndZoomedInBlocks) {
  XConnection x(display_);
  ASSERT_NE(x.display(), nullptr);
  for (const int zoom : {2, 1}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    const std::string tag = std::to_string(zoom);
    const fs::path device = MakePinnedDemoDevice(At("device" + tag));
    Write("zoom" + tag + ".script", "snapshot item" + tag + ".png\n");
    const pid_t pid = StartSession({"today", "--window", "--zoom", tag, "--device", device.string(), "--time",
                                    kDemoTime, "--script", "zoom" + tag + ".script"},
                                   "item" + tag + ".png");
    ASSERT_GT(pid, 0);
    ::Window window = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = x.FindMapped("Brightleaf")) != 0; }, kStartTimeout))
        << "no window: " << ReadText(At("stderr"));
    const std::array<int, 4> placement = x.Placement(window);
    EXPECT_EQ(placement[2], 240 * zoom);
    EXPECT_EQ(placement[3], 320 * zoom);
    // Region 1 (the item's rows 26 to 92; the item lies below the 26-pixel title bar).
    const RgbPicture item = ReadPicture(At("item" + tag + ".png"));
    ASSERT_GE(item.height, 92);
    const RgbPicture expected = Zoomed(item.Part(0, 26, 240, 66), zoom);
    EXPECT_TRUE(WaitUntil([&] {
      return x.Screenshot(placement[0], placement[1] + 52 * zoom, 240 * zoom, 66 * zoom) == expected;
    }, kStartTimeout)) << "the window does not show the panel zoomed";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
    ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
    EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
  }
}

// An image the decoder cannot read shows the error box over the window; the render waits
// until the user closes it and then goes on.
TEST_P(WindowSessionTest, DecoderErrorBoxHoldsTheRenderUntilClosed) {
  XConnection x(display_);
  ASSERT_NE(x.display(), nullptr);
  const fs::path device = At("box");
  fs::create_directories(device / "skins" / "images");
  const fs::path image = device / "skins" / "images" / "broken.png";
  WriteSquare(image, RGB(255, 0, 0));
  fs::resize_file(image, 33);  // the signature and the header chunk, no pixels
  Write("box/skins/box.txt", "height,40\noptions,imagedir,images\nimage,0,0,broken.png,\noffset,0,40\n");
  Write("box/box.reg",
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf]\r\n"
        "\"BasePath\"=\"\\\\skins\"\r\n\"skin\"=\"box.txt\"\r\n");
  Write("box.script", "state drawn.json\n");
  const pid_t pid = Start(kBrightleaf, {"today", "--window", "--device", device.string(), "--time", kDemoTime,
                                        "--script", "box.script"},
                          display_, Settings());
  ASSERT_GT(pid, 0);
  ::Window box = 0;
  ASSERT_TRUE(WaitUntil([&] { return (box = x.FindMapped("ERROR")) != 0; }, kStartTimeout))
      << "no error box: " << ReadText(At("stderr"));
  EXPECT_FALSE(fs::exists(At("drawn.json"))) << "the render went on past the box";
  x.Close(box);
  EXPECT_TRUE(AwaitFile(pid, "drawn.json", kStartTimeout)) << ReadText(At("stderr"));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
  EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
}

// Live reload: the session's script snapshots, then waits for a watched file to change while
// the test edits the skin, then an image, then the settings file; each change shows without
// a restart. The renders read the files again, so the pixels tell.
TEST_P(WindowSessionTest, EditedSkinImageAndSettingsShowWithoutARestart) {
  const fs::path device = At("live");
  fs::create_directories(device / "skins" / "images");
  const COLORREF red = RGB(255, 0, 0);
  const COLORREF blue = RGB(0, 0, 255);
  WriteSquare(device / "skins" / "images" / "block.png", red);
  const auto skin = [&](int x) {
    Write("live/skins/live.txt", "height,40\noptions,imagedir,images\nimage," + std::to_string(x) +
                                     ",0,block.png,\ntext,4,24,%greeting%,l\noffset,0,40\n");
  };
  const auto settings = [&](const std::string& greeting) {
    Write("live/live.reg",
          "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf]\r\n"
          "\"BasePath\"=\"\\\\skins\"\r\n\"skin\"=\"live.txt\"\r\n"
          "[HKEY_CURRENT_USER\\SOFTWARE\\Quillon\\Brightleaf\\text]\r\n\"greeting\"=\"" +
              greeting + "\"\r\n");
  };
  skin(0);
  settings("hello");
  Write("live.script",
        "snapshot before.png\nwatch 30\nsnapshot skin.png\nwatch 30\nsnapshot image.png\n"
        "watch 30\ntrace settings.jsonl\n");
  const pid_t pid = StartSession({"today", "--window", "--device", device.string(), "--time", kDemoTime,
                                  "--script", "live.script"},
                                 "before.png");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(SnapshotPixel(At("before.png"), 5, 5), red);
  EXPECT_NE(SnapshotPixel(At("before.png"), 105, 5), red);

  struct Step {
    const char* name;
    std::function<void()> edit;
    std::string shows;  // the file the script writes once the change is drawn
  };
  const std::vector<Step> steps = {
      {"the skin moves the block", [&] { skin(100); }, "skin.png"},
      {"the image turns blue", [&] {
         // Written beside it and renamed over it, as editors save.
         WriteSquare(device / "skins" / "images" / "block.new.png", blue);
         fs::rename(device / "skins" / "images" / "block.new.png", device / "skins" / "images" / "block.png");
       }, "image.png"},
      {"the settings change the greeting", [&] { settings("edited"); }, "settings.jsonl"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto edited = std::chrono::steady_clock::now();
    step.edit();
    ASSERT_TRUE(AwaitFile(pid, step.shows, kStartTimeout)) << ReadText(At("stderr"));
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - edited);
    RecordProperty(std::string(step.shows) + "_ms", static_cast<int>(shown.count()));
  }
  EXPECT_NE(SnapshotPixel(At("skin.png"), 5, 5), red);
  EXPECT_EQ(SnapshotPixel(At("skin.png"), 105, 5), red);
  EXPECT_EQ(SnapshotPixel(At("image.png"), 105, 5), blue);
  EXPECT_THAT(ReadText(At("settings.jsonl")), ::testing::HasSubstr("\"text\":\"edited\""));
  // The settings render was a new item's first: a full render.
  EXPECT_THAT(ReadText(At("settings.jsonl")), ::testing::StartsWith("{\"op\":\"render\",\"mode\":0}"));

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGTERM";
  EXPECT_EQ(*exited, 0) << ReadText(At("stderr"));
}

// A session killed with SIGKILL leaves its socket and block behind; the next session removes
// them and publishes its own: one socket, a block that names it, and the companion reaches it.
TEST_P(WindowSessionTest, NextSessionAfterAKilledOneLeavesOneWorkingSocket) {
  const fs::path folder = Runtime() / "brightleaf";
  const pid_t killed = StartSession({"today", "--window", "--time", kDemoTime}, "run/brightleaf/BrightleafSharedMemory");
  ASSERT_GT(killed, 0);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  ASSERT_TRUE(fs::exists(folder / ("item-" + std::to_string(killed) + ".sock")));

  const pid_t pid = Start(kBrightleaf, {"today", "--window", "--time", kDemoTime}, display_, Settings());
  ASSERT_GT(pid, 0);
  const std::string own = "item-" + std::to_string(pid) + ".sock";
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (ReadText(folder / "BrightleafSharedMemory").find(own) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> sockets;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".sock") sockets.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(sockets, std::vector<std::string>{own});
  const Outcome companion = Run(kCompanion, {"UpdateBuffers", "--device", DefaultDevice().string()});
  EXPECT_EQ(companion.status, 0) << companion.err;
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const std::optional<int> exited = WaitForExit(pid, kQuitTimeout);
  ASSERT_TRUE(exited.has_value()) << "no exit after SIGINT";
  EXPECT_EQ(*exited, 0);
  EXPECT_FALSE(fs::exists(folder / own));
}

// Named WindowSessionTest.Case/x11 and /sdl, so that a filter on WindowSessionTest.* finds both.
INSTANTIATE_TEST_SUITE_P(, WindowSessionTest,
                         ::testing::Values(Presenter{"x11", "brightleaf_window_x11.so"},
                                           Presenter{"sdl", "brightleaf_window.so"}),
                         [](const ::testing::TestParamInfo<Presenter>& tested) { return tested.param.setting; });

}  // namespace
}  // namespace bl::testing
