#include "panel_commands.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "panel_session.h"
#include "picture_output.h"
#include "platform/files.h"
#include "platform/quit_signals.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "script.h"
#include "skin/interpreter.h"
#include "skin/skin_diagnostics.h"
#include "skin/skin_file.h"
#include "window_presenter.h"

namespace bl::cli {
namespace fs = std::filesystem;

namespace {

constexpr std::array<OptionRule, 10> kTodayOptions = {{
    kDeviceOption,
    {"time", OptionArgument::Required},
    {"screen", OptionArgument::Required},
    {"window", OptionArgument::None},
    {"headless", OptionArgument::None},
    kZoomOption,
    {"script", OptionArgument::Required},
    {"desktop", OptionArgument::None},
    {"position", OptionArgument::Required},
    {"opacity", OptionArgument::Required},
}};

constexpr std::array<OptionRule, 2> kCheckOptions = {{
    kDeviceOption,
    {"time", OptionArgument::Required},
}};

// Pointer coordinates travel as signed 16-bit numbers; so does a widget's position.
constexpr int kLargestPosition = 32767;

constexpr std::array<OptionRule, 10> kRenderOptions = {{
    kDeviceOption,
    {"time", OptionArgument::Required},
    {"screen", OptionArgument::Required},
    {"out", OptionArgument::Required},
    {"trace", OptionArgument::Required},
    {"state", OptionArgument::Required},
    kZoomOption,
    kGreyOption,
    kDitherOption,
    kRotateOption,
}};

// A window session sleeps this long at most when nothing is due; timers and messages wake it.
constexpr std::chrono::hours kIdleWait{1};

}  // namespace

Expected<SessionOptions> ReadSessionOptions(const ParsedArguments& arguments) {
  SessionOptions options;
  options.installFolder = ProgramFolder();
  if (const std::optional<std::string> time = arguments.Value("time")) {
    options.startTime = ParseLocalTimestamp(*time);
    if (!options.startTime) {
      return Failure{"--time \"" + *time + "\" is not a local time YYYY-MM-DDTHH:MM:SS"};
    }
  }
  if (const std::optional<std::string> screen = arguments.Value("screen")) {
    const std::optional<ScreenSize> size = ParseScreenSize(*screen);
    if (!size) {
      return Failure{"--screen \"" + *screen + "\" is not WIDTHxHEIGHT (1 to 4096 pixels, taller than " +
                     std::to_string(kTitleBarHeight) + ")"};
    }
    options.screen = *size;
  }
  return options;
}

Expected<DeviceRoot> OpenPanelDevice(const ParsedArguments& arguments) {
  Expected<DeviceRoot> device = OpenCommandDevice(arguments);
  if (device) ::setenv(kDeviceVariable, device->root.c_str(), 1);
  return device;
}

namespace {

// ---- Headless ----------------------------------------------------------------------------

int RunHeadless(DeviceRoot device, const SessionOptions& options, const std::optional<Script>& script,
                int zoom) {
  Expected<std::unique_ptr<PanelSession>> session = PanelSession::Open(std::move(device), options);
  if (!session) return Complain(kExitFailure, session.error());
  if (Status started = (*session)->StartInProcess(); !started) {
    return Complain(kExitFailure, started.error());
  }
  if (script) {
    ScriptHooks hooks;
    hooks.snapshotZoom = zoom;
    if (Status ran = RunScript(**session, *script, hooks); !ran) return Complain(kExitFailure, ran.error());
  }
  (*session)->StopItem();
  return 0;
}

// ---- Window ------------------------------------------------------------------------------

// What the main thread (the presenter) and the window thread share: where pointer events go
// and whether the session should stop. The window thread sets the target once the panel runs
// and clears it before the window system goes away.
struct SessionLink {
  std::mutex mutex;
  WindowSystem* windows = nullptr;
  HWND home{};
  HWND item{};
  bool pressed = false;  // a press began on the item
  // A desktop widget reports pointers in the item's coordinates, not the screen's.
  bool itemCoordinates = false;
  std::atomic<bool> closeRequested{false};

  void Attach(WindowSystem& w, HWND h, HWND i) {
    std::lock_guard lock(mutex);
    windows = &w;
    home = h;
    item = i;
  }
  void Detach() {
    std::lock_guard lock(mutex);
    windows = nullptr;
  }

  // A press starts a tap only on the item; its release goes to the item wherever it is, so
  // that a release off the button cancels the tap.
  void Pointer(UINT message, int x, int y) {
    std::lock_guard lock(mutex);
    if (windows == nullptr) return;
    RECT place;
    if (!windows->GetWindowRect(item, place)) return;
    if (itemCoordinates) {
      x += place.left;
      y += place.top;
    }
    const bool inside = x >= place.left && x < place.right && y >= place.top && y < place.bottom;
    if (message == WM_LBUTTONDOWN) {
      if (!inside) return;
      pressed = true;
    } else {
      if (!pressed) return;
      pressed = false;
    }
    windows->PostPointer(item, message, x - place.left, y - place.top);
  }

  void Close() {
    closeRequested = true;
    std::lock_guard lock(mutex);
    if (windows != nullptr) windows->PostMessage(home, WM_CLOSE, 0, 0);
  }
};

// The window thread: the session, the script, then the panel until the window is closed.
// Returns the exit status; a failure's reason goes to `failure`.
int RunWindowThread(DeviceRoot device, const SessionOptions& options,
                    const std::optional<Script>& script, WindowPresenter& presenter,
                    SessionLink& link, std::string& failure) {
  Expected<std::unique_ptr<PanelSession>> opened = PanelSession::Open(std::move(device), options);
  if (!opened) {
    failure = opened.error();
    return kExitFailure;
  }
  PanelSession& session = **opened;
  session.MessageBoxes().SetWindowHook(
      [&presenter](std::wstring_view text, std::wstring_view caption, unsigned) {
        return presenter.ShowErrorBox(WideToUtf8(text), WideToUtf8(caption));
      });
  // Nothing drawn, made, moved or removed since the last picture: it still stands.
  std::optional<std::uint64_t> shownChanges;
  std::vector<RECT> changed;
  const auto show = [&] {
    const std::uint64_t changes = session.Windows().SurfaceChanges();
    if (shownChanges == changes) return;
    shownChanges = changes;
    if (link.itemCoordinates) {
      // The widget shows the panel alone: the item window's own picture, compared only where
      // the item's drawing changed it when that is known.
      if (HBITMAP item = session.Windows().GetWindowSurface(session.Item())) {
        if (!session.Windows().TakeSurfaceDamage(session.Item(), changed)) {
          changed.assign(1, RECT{0, 0, item->Width(), item->Height()});
        }
        if (!changed.empty()) presenter.Publish(*item, changed);
      }
      return;
    }
    const Bitmap& screen = session.Home().ComposeScreen(session.Item(), changed);
    if (!changed.empty()) presenter.Publish(screen, changed);
  };
  session.SetIdleObserver(show);

  // Scripts need the item in-process; a plain session loads it as a home screen does.
  const Status started = script ? session.StartInProcess() : session.StartFromLibrary();
  if (!started) {
    failure = started.error();
    return kExitFailure;
  }
  link.Attach(session.Windows(), session.Home().Window(), session.Item());
  session.SetItemObserver([&link, &session](HWND item) {
    link.Attach(session.Windows(), session.Home().Window(), item);
  });
  // Live reload: without inotify the session runs on without it.
  if (Status watching = session.WatchFiles(); !watching) {
    std::fprintf(stderr, "brightleaf: no live reload: %s\n", watching.error().c_str());
  }
  show();

  int status = 0;
  if (script) {
    ScriptHooks hooks;
    hooks.stopRequested = [&link] { return link.closeRequested.load(); };
    if (Status ran = RunScript(session, *script, hooks); !ran) {
      failure = ran.error();
      status = kExitFailure;
    }
  }

  // The panel runs on, idle between its timers, messages and taps.
  WindowSystem& windows = session.Windows();
  while (status == 0 && !link.closeRequested) {
    session.FollowRealTime();
    session.ApplyFileChanges();
    const PumpResult pumped = windows.PumpUntilIdle();
    const bool moved = session.LayOut();
    if (pumped.dispatched > 0 || moved) show();
    if (moved) continue;
    session.ForgetFinishedTraces();
    windows.WaitMessage(kIdleWait);
  }
  link.Detach();
  session.StopItem();
  return status;
}

int RunWindow(DeviceRoot device, const SessionOptions& options, const std::optional<Script>& script,
              int zoom, const std::optional<DesktopWidget>& desktop) {
  // The signals are blocked before the presenter and the window thread start, so that only
  // their own thread takes them; it asks the presenter to close as the window's close button
  // does.
  // A signal that comes before the window is open is kept until it is.
  std::atomic<WindowPresenter*> target{nullptr};
  std::atomic<bool> closeWanted{false};
  Expected<std::unique_ptr<QuitSignals>> signals = QuitSignals::Start([&target, &closeWanted] {
    closeWanted = true;
    if (WindowPresenter* presenter = target.load()) presenter->RequestClose();
  });
  if (!signals) return Complain(kExitFailure, signals.error());
  PresenterOptions presentation;
  presentation.size = PictureSize{options.screen.width, options.screen.height};
  presentation.zoom = zoom;
  presentation.desktop = desktop;
  // A widget starts as the work area's width; its height comes with the panel's first picture.
  if (desktop) presentation.size.height = 1;
  Expected<LoadedPresenter> presenter = OpenWindowPresenter(options.installFolder, presentation);
  if (!presenter) return Complain(kExitFailure, presenter.error());
  target = &**presenter;
  if (closeWanted) (*presenter)->RequestClose();
  SessionLink link;
  link.itemCoordinates = desktop.has_value();
  std::string failure;
  int status = 0;
  std::thread windowThread([&] {
    SetCurrentThreadName("bl-window");
    status = RunWindowThread(std::move(device), options, script, **presenter, link, failure);
    (*presenter)->Stop();
  });
  PresenterEvents events;
  events.onPointer = [&link](UINT message, int x, int y) { link.Pointer(message, x, y); };
  events.onClose = [&link] { link.Close(); };
  (*presenter)->Run(events);
  // Run ends only when the window thread is done.
  windowThread.join();
  target = nullptr;
  signals->reset();
  if (status != 0) return Complain(status, failure);
  return 0;
}

// --desktop with its --position X,Y and --opacity PERCENT; nullopt without --desktop.
Expected<std::optional<DesktopWidget>> ReadDesktopWidget(const ParsedArguments& arguments) {
  if (!arguments.Has("desktop")) {
    if (arguments.Has("position") || arguments.Has("opacity")) {
      return Failure{"--position and --opacity need --desktop"};
    }
    return std::optional<DesktopWidget>();
  }
  if (arguments.Has("headless")) return Failure{"--desktop needs a window, not --headless"};
  DesktopWidget widget;
  const auto number = [](std::string_view text, int lowest, int highest) -> std::optional<int> {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int value = ReadDecimalInt(Utf8ToWide(text));
    if (value < lowest || value > highest) return std::nullopt;
    return value;
  };
  if (const std::optional<std::string> position = arguments.Value("position")) {
    const std::size_t comma = position->find(',');
    const std::optional<int> x =
        comma == std::string::npos ? std::nullopt : number(std::string_view(*position).substr(0, comma), -kLargestPosition, kLargestPosition);
    const std::optional<int> y =
        comma == std::string::npos ? std::nullopt : number(std::string_view(*position).substr(comma + 1), -kLargestPosition, kLargestPosition);
    if (!x || !y) return Failure{"--position \"" + *position + "\" is not X,Y (whole numbers of pixels)"};
    widget.position = POINT{*x, *y};
  }
  if (const std::optional<std::string> opacity = arguments.Value("opacity")) {
    const std::optional<int> percent = opacity->starts_with('-') ? std::nullopt : number(*opacity, 1, 100);
    if (!percent) return Failure{"--opacity must be a whole number from 1 to 100 (percent)"};
    widget.opacity = *percent;
  }
  return std::optional<DesktopWidget>(widget);
}

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

std::span<const OptionRule> TodayOptions() { return kTodayOptions; }
std::span<const OptionRule> RenderOptions() { return kRenderOptions; }
std::span<const OptionRule> CheckOptions() { return kCheckOptions; }

int RunTodayCommand(const ParsedArguments& arguments) {
  if (!arguments.positionals.empty()) {
    return Complain(kExitUsage, "today takes no argument \"" + arguments.positionals[0] + "\"");
  }
  if (arguments.Has("window") && arguments.Has("headless")) {
    return Complain(kExitUsage, "--window and --headless exclude each other");
  }
  Expected<SessionOptions> options = ReadSessionOptions(arguments);
  if (!options) return Complain(kExitUsage, options.error());
  const Expected<int> zoom = ReadZoomOption(arguments);
  if (!zoom) return Complain(kExitUsage, zoom.error());
  const Expected<std::optional<DesktopWidget>> desktop = ReadDesktopWidget(arguments);
  if (!desktop) return Complain(kExitUsage, desktop.error());
  std::optional<Script> script;
  if (const std::optional<std::string> file = arguments.Value("script")) {
    Expected<Script> read = ReadScript(*file);
    if (!read) return Complain(kExitUsage, read.error());
    script = std::move(*read);
  }
  const bool display = DisplayAvailable();
  const bool window = arguments.Has("window") || desktop->has_value() ||
                      (!arguments.Has("headless") && display);

  Expected<DeviceRoot> device = OpenPanelDevice(arguments);
  if (!device) return Complain(kExitUsage, device.error());
  // Without a display a window cannot open: say so at once instead of waiting for one.
  if (window && !display) {
    return Complain(kExitFailure, "--window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  if (!window) {
    const int status = RunHeadless(std::move(*device), *options, script, *zoom);
    if (!arguments.Has("headless") && status == 0) {
      std::fprintf(stderr, "brightleaf: no display (DISPLAY and WAYLAND_DISPLAY are unset): ran the panel "
                           "headless%s; use --window on a display, or render --out to see it\n",
                   script ? " through its script" : " to its first idle moment");
    }
    return status;
  }
  options->timerClock = TimerClock::Steady;
  return RunWindow(std::move(*device), *options, script, *zoom, *desktop);
}

namespace {

// A session of this process that no other process can reach: its item publishes no window,
// since a render or check is over before anything could use one, and must never take the
// place of a running panel's.
Expected<std::unique_ptr<PanelSession>> OpenUnreachableSession(DeviceRoot device, SessionOptions options) {
  options.publishWindow = false;
  return PanelSession::Open(std::move(device), std::move(options));
}

// A render or check is one short process: the memory it frees is kept for its next allocations (its
// bitmaps and buffers come and go several times) instead of going back to the system and
// returning as fresh pages, each a page fault, and its few threads share one heap. What it
// draws and writes is the same.
void KeepFreedMemory() {
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_TOP_PAD, 4 << 20);
}

}  // namespace

int RunRenderCommand(const ParsedArguments& arguments) {
  KeepFreedMemory();
  if (!arguments.positionals.empty()) {
    return Complain(kExitUsage, "render takes no argument \"" + arguments.positionals[0] + "\"");
  }
  const std::optional<std::string> out = arguments.Value("out");
  if (!out || out->empty()) return Complain(kExitUsage, "render needs --out panel.png");
  Expected<SessionOptions> options = ReadSessionOptions(arguments);
  if (!options) return Complain(kExitUsage, options.error());
  const Expected<PictureOptions> pictureOptions = ReadPictureOptions(arguments);
  if (!pictureOptions) return Complain(kExitUsage, pictureOptions.error());
  Expected<DeviceRoot> device = OpenPanelDevice(arguments);
  if (!device) return Complain(kExitUsage, device.error());

  Expected<std::unique_ptr<PanelSession>> opened = OpenUnreachableSession(std::move(*device), *options);
  if (!opened) return Complain(kExitFailure, opened.error());
  PanelSession& session = **opened;
  if (Status started = session.StartInProcess(); !started) {
    return Complain(kExitFailure, started.error());
  }
  ItemDriver& driver = *session.Driver();

  // What the render leaves is taken at once; the picture is then compressed and written on a
  // thread of its own while the item stops and the session ends. The files
  // still appear in the same order (picture, trace, state), and a picture that cannot be
  // written leaves the other two unwritten.
  const HBITMAP picture = driver.Picture();
  if (!picture) return Complain(kExitFailure, "the panel drew no picture");
  const std::optional<std::string> trace = arguments.Value("trace");
  const std::optional<std::string> state = arguments.Value("state");
  const std::string traceText = trace ? driver.TraceText() : std::string();
  const std::string stateText = state ? driver.StateJson() + "\n" : std::string();
  PictureWriter writer(picture, *pictureOptions, *out);
  session.StopItem();
  opened->reset();
  if (Status written = writer.Finish(); !written) return Complain(kExitFailure, written.error());
  if (trace) {
    if (Status written = WriteFileContentsAtomically(*trace, traceText); !written) {
      return Complain(kExitFailure, written.error());
    }
  }
  if (state) {
    if (Status written = WriteFileContentsAtomically(*state, stateText); !written) {
      return Complain(kExitFailure, written.error());
    }
  }
  return 0;
}

int RunCheckCommand(const ParsedArguments& arguments) {
  KeepFreedMemory();
  if (!arguments.positionals.empty()) {
    return Complain(kExitUsage, "check takes no argument \"" + arguments.positionals[0] + "\"");
  }
  Expected<SessionOptions> options = ReadSessionOptions(arguments);
  if (!options) return Complain(kExitUsage, options.error());
  Expected<DeviceRoot> device = OpenPanelDevice(arguments);
  if (!device) return Complain(kExitUsage, device.error());

  Expected<std::unique_ptr<PanelSession>> opened = OpenUnreachableSession(std::move(*device), *options);
  if (!opened) return Complain(kExitFailure, opened.error());
  PanelSession& session = **opened;
  // The diagnostics are what this command prints.
  DiagnosticPrinter& printer = session.Diagnostics();
  printer.SetStream(stdout);

  // A full render and what it starts, then what only the whole file tells.
  if (Status started = session.StartInProcess(); !started) {
    return Complain(kExitFailure, started.error());
  }
  ItemState& state = *session.State();
  std::array<wchar_t, kSkinPathChars> path{};
  SkinFilePath(state, path);
  if (session.Driver()->RendersFinished() == 0) {
    // A panel 0 pixels high is never painted, so never rendered: check renders it all the same.
    const int width = std::max<int>(state.host.workAreaWidth, 1);
    const int height = std::max<int>(state.host.maxHeight, 1);
    const std::unique_ptr<DeviceContext> target = CreateMemoryDC(&session.Fonts());
    const std::unique_ptr<DeviceContext> background = CreateMemoryDC(&session.Fonts());
    SelectObject(*target, CreateCompatibleBitmap(*target, width, height));
    SelectObject(*background, CreateCompatibleBitmap(*background, width, height));
    RenderSkin(state, TextOf(path), *target, *background, 0, 0);
  }
  DiagnosticScope scope;
  scope.sink = &printer;
  scope.file = SkinDisplayName(TextOf(path));
  CheckWholeSkin(state, TextOf(path), scope);
  session.StopItem();
  return printer.Count() == 0 ? 0 : kExitFailure;
}

}  // namespace bl::cli
