// One refresh of the side-by-side panel (bench/conky_side_by_side.py): twelve text lines, four
// bars and a clock in one region that asks for a redraw every second, on a copy of the demo
// device, whose battery and memory figures come from its device.ini as in a session. The item runs in-process under a home screen window that answers the background
// request as the real one does (its colour, then its picture); each iteration lets the item's
// timer tick once (5 s on the manual clock), which makes one region update, and runs until the
// item is idle again. What it measures is the engine's side of a refresh: the tick, the paint
// that starts the render, the render thread, the skin and the paint of the new picture. Run
// with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/item_driver.h"
#include "host/item_state.h"
#include "host/today.h"
#include "platform/clock.h"
#include "platform/device_root.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/time.h"
#include "platform/window.h"

#include "../tests/common/temp_device.h"

namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
constexpr int kTitleBarHeight = 26;

// The panel of the side-by-side script, line for line.
std::string PanelSkin() {
  std::string skin =
      "height,210\noptions,imagedir,images\ncolor,font,255_255_255\n"
      "changefont,DejaVu Sans,-11,\ndefregion,1,0,0,240,210,1\nregion,1,0,1\n";
  for (int i = 0; i < 9; ++i) {
    skin += "text,6," + std::to_string(4 + 13 * i) + ",\"Line " + std::to_string(i + 1) +
            ": %var1% ticks\",l\n";
  }
  skin += "calcvar,var2,programmemoryusedpercent\ntext,6,121,\"RAM %var2%%\",l\n";
  skin += "memory,storageused,6,134,Store ,,l,%.0f MB\nmemory,programused,234,134,Program ,,r,%.0f MB\n";
  for (int i = 0; i < 4; ++i) {
    skin += "draw,roundrect,6," + std::to_string(150 + 12 * i) + ",228,8,255_255_255,h\n";
    skin += "barmeter,7," + std::to_string(151 + 12 * i) + ",226,6,gradient_gradient.bmp,%var2%,0,100\n";
  }
  skin += "rendertime,150,196\nendregion,1,0\noffset,0,210\n";
  return skin;
}

struct RefreshPanel {
  bl::testing::TempDevice temp{"bench-refresh"};
  const fs::path root = temp.Root();
  bl::DeviceRoot device;
  std::unique_ptr<bl::FontLibrary> fonts;
  std::unique_ptr<bl::WindowSystem> windows;
  std::unique_ptr<bl::DeviceContext> wallpaper;
  bl::Clock clock;
  bl::ItemEnvironment environment;
  std::unique_ptr<bl::ItemState> state;
  std::unique_ptr<bl::ItemDriver> driver;
  bl::TODAYLISTITEM record;
  bl::HWND home{};
  bool ready = false;

  RefreshPanel() {
    setenv("TZ", "Europe/Berlin", 1);
    const fs::path demo = fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo";
    if (!temp.Made()) return;
    fs::copy(demo, root, fs::copy_options::recursive);
    std::ofstream(root / "Brightleaf" / "demo.skn", std::ios::binary) << PanelSkin();
    bl::DeviceRootOptions options;
    options.seedFolder = demo;
    options.installDir = root;
    bl::Expected<bl::DeviceRoot> opened = bl::OpenDeviceRoot(root, bl::RootCreation::MustExist, options);
    if (!opened) return;
    device = std::move(*opened);

    bl::FontLibraryOptions fontOptions;
    fontOptions.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    fonts = bl::FontLibrary::Create(nullptr, fontOptions);
    if (!fonts) return;
    const auto now = bl::ParseLocalTimestamp("2004-06-21T14:40:00");
    if (!now) return;
    clock.Fix(*now);

    bl::WindowSystemOptions windowOptions;
    windowOptions.clock = bl::TimerClock::Manual;
    windowOptions.fonts = fonts.get();
    windows = std::make_unique<bl::WindowSystem>(windowOptions);

    // The home screen's background: a plain colour under a picture of the work area.
    wallpaper = bl::CreateMemoryDC(fonts.get());
    bl::SelectObject(*wallpaper, bl::CreateCompatibleBitmap(*wallpaper, kScreenWidth, kScreenHeight));
    bl::FillRect(*wallpaper, bl::RECT{0, 0, kScreenWidth, kScreenHeight}, bl::CreateSolidBrush(bl::RGB(40, 70, 140)));
    MakeHomeScreen();

    environment.windows = windows.get();
    environment.fonts = fonts.get();
    environment.files.root = root;
    environment.registry = device.registry.get();
    environment.clock = &clock;
    environment.workArea = bl::RECT{0, kTitleBarHeight, kScreenWidth, kScreenHeight};
      environment.runtimeFolder = root / "runtime";
    fs::create_directories(environment.runtimeFolder);
    fs::permissions(environment.runtimeFolder, fs::perms::owner_all);
    state = std::make_unique<bl::ItemState>();
    driver = std::make_unique<bl::ItemDriver>(*state, environment);
    // A window session keeps no draw trace; the driver's own would grow with every render.
    environment.trace = nullptr;
    driver->SetIdleHook([this] { return LayOut(); });
    ready = driver->Start(record, home) && driver->RunUntilIdle();
  }

  ~RefreshPanel() {
    driver.reset();
    if (home != bl::kNoWindow) windows->DestroyWindow(home);
    state.reset();
  }

  void MakeHomeScreen() {
    bl::CREATESTRUCT create;
    create.className = L"DesktopExplorerWindow";
    create.cx = kScreenWidth;
    create.cy = kScreenHeight;
    create.style = bl::WS_VISIBLE;
    create.windowProc = [this](bl::HWND hwnd, bl::UINT message, bl::WPARAM wParam, bl::LPARAM lParam) -> bl::LRESULT {
      if (message == bl::TODAYM_GETCOLOR) return static_cast<bl::LRESULT>(bl::RGB(255, 255, 255));
      if (message != bl::TODAYM_DRAWWATERMARK) return windows->DefWindowProc(hwnd, message, wParam, lParam);
      const auto* info = reinterpret_cast<const bl::TODAYDRAWWATERMARKINFO*>(lParam);
      bl::FillRect(*info->hdc, info->rc, bl::CreateSolidBrush(bl::RGB(40, 70, 140)));
      bl::BitBlt(*info->hdc, info->rc.left, info->rc.top, info->rc.right - info->rc.left,
                 info->rc.bottom - info->rc.top, *wallpaper, info->rc.left, info->rc.top, bl::SRCCOPY);
      return 1;
    };
    home = windows->CreateWindow(create);
  }

  bool LayOut() {
    const bl::HWND item = driver->Window();
    if (item == bl::kNoWindow) return false;
    if (windows->SendMessage(item, bl::WM_TODAYCUSTOM_QUERYREFRESHCACHE, 0, reinterpret_cast<bl::LPARAM>(&record)) == 0) {
      return false;
    }
    windows->MoveWindow(item, 0, kTitleBarHeight, kScreenWidth, static_cast<int>(record.cyp), true);
    return true;
  }
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_PanelRefresh(benchmark::State& state) {
  RefreshPanel panel;
  if (!panel.ready) {
    state.SkipWithError("the panel did not start");
    return;
  }
  const int before = panel.driver->RendersFinished();
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    if (!panel.driver->Wait(std::chrono::milliseconds(5000))) {
      state.SkipWithError("the refresh did not finish");
      break;
    }
  }
  // The CPU of every thread of the process (the render thread's included) per refresh.
  state.counters["process_cpu_us"] = benchmark::Counter(
      (ProcessCpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
  // Every tick must have made one render, or the benchmark measured nothing.
  state.counters["renders"] = panel.driver->RendersFinished() - before;
  if (panel.driver->RendersFinished() - before < static_cast<int>(state.iterations())) {
    state.SkipWithError("a tick made no render");
  }
}
BENCHMARK(BM_PanelRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
