// A full render of the demo skin on a copy of the demo device, with its clocks, needles,
// gradient and split bars, memory, storage and battery figures and the other zone's clock:
// the power sample the render cycle takes first, then the skin. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "device/power.h"
#include "platform/device_root.h"
#include "platform/draw_trace.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/power.h"
#include "skin/engine_state.h"
#include "skin/interpreter.h"

#include "../tests/common/temp_device.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 240;
constexpr int kHeight = 320;

struct DemoPanel {
  bl::testing::TempDevice temp{"bench-meters"};
  const fs::path root = temp.Root();
  bl::DeviceRoot device;
  std::unique_ptr<bl::FontLibrary> fonts;
  std::unique_ptr<bl::DevicePowerSource> power;
  bl::EngineState state;
  std::unique_ptr<bl::DeviceContext> target;
  std::unique_ptr<bl::DeviceContext> background;

  DemoPanel() {
    setenv("TZ", "Europe/Berlin", 1);
    const fs::path demo = fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo";
    if (!temp.Made()) std::abort();
    fs::copy(demo, root, fs::copy_options::recursive);
    bl::DeviceRootOptions options;
    options.seedFolder = demo;
    options.installDir = root;
    bl::Expected<bl::DeviceRoot> opened =
        bl::OpenDeviceRoot(root, bl::RootCreation::MustExist, options);
    if (!opened) std::abort();
    device = std::move(*opened);

    bl::FontLibraryOptions fontOptions;
    fontOptions.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"};
    fonts = bl::FontLibrary::Create(nullptr, fontOptions);
    power = std::make_unique<bl::DevicePowerSource>(root);

    state.files.root = root;
    state.config.registry = device.registry.get();
    state.device.power.source = power.get();
    state.host.workAreaWidth = kWidth;
    state.host.maxHeight = kHeight;
    const auto now = bl::ParseLocalTimestamp("2004-06-21T14:40:00");
    if (now) state.clock.Fix(*now);
    bl::StartUptimeSampling(state.device, state.clock);

    target = bl::CreateMemoryDC(fonts.get());
    background = bl::CreateMemoryDC(fonts.get());
    bl::SelectObject(*target, bl::CreateCompatibleBitmap(*target, kWidth, kHeight));
    bl::SelectObject(*background, bl::CreateCompatibleBitmap(*background, kWidth, kHeight));
    bl::FillRect(*background, bl::RECT{0, 0, kWidth, kHeight},
                 bl::CreateSolidBrush(bl::RGB(40, 70, 140)));
    bl::SetBkMode(*target, bl::TRANSPARENT);
  }

  ~DemoPanel() {
    state.device.power.source = nullptr;
    device.registry.reset();
  }

  // What the render thread does: the sampling pair, then a full render.
  void Render() {
    bl::SampleUptimeAndPowerStatus(state.device, state.config, state.clock);
    bl::RenderOrUpdate(state, target.get(), background.get(), 0, 0);
  }
};

// The number of trace lines that hold a piece of text.
int CountLines(const bl::DrawTrace& trace, const std::string& piece) {
  int count = 0;
  for (const std::string& line : trace.Lines()) {
    if (line.find(piece) != std::string::npos) ++count;
  }
  return count;
}

void BM_DemoFullRender(benchmark::State& state) {
  DemoPanel panel;
  // A first, traced render shows that the skin was found and drew its meters.
  bl::DrawTrace trace;
  bl::SetDrawTrace(*panel.target, &trace);
  panel.Render();
  bl::SetDrawTrace(*panel.target, nullptr);
  state.counters["images"] = CountLines(trace, "\"op\":\"image\"");
  state.counters["texts"] = CountLines(trace, "\"op\":\"text\"");
  if (CountLines(trace, "needle.png") == 0 || CountLines(trace, "hourhand.png") == 0) {
    state.SkipWithError("the demo skin drew no meters");
  }
  for (auto _ : state) panel.Render();
}
BENCHMARK(BM_DemoFullRender)->Unit(benchmark::kMillisecond);

}  // namespace
