// The image primitives as a render uses them: a 32 × 32 RGBA PNG drawn with DrawImage (file
// read, decode and load-time blend included, as a draw without the cache does), the same
// through the cache of decoded images (N uses of one file from an empty cache), and a 64 × 64
// needle turned by DrawRotatedImage; and the path mapping that each load starts with, spelt
// exactly and in other letter cases. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <memory>

#include "graphics/compositing.h"

namespace {

// The fixture folder as a device root, a 240 × 320 panel to draw on, silent message boxes.
struct Panel {
  bl::DeviceFiles files{BRIGHTLEAF_TEST_DATA "/images"};
  bl::PlatformMessageBoxes boxes{nullptr};
  bl::ImageEnvironment env{&files, &boxes};
  std::unique_ptr<bl::DeviceContext> dc = bl::CreateMemoryDC(nullptr);

  Panel() {
    bl::SelectObject(*dc, bl::CreateCompatibleBitmap(*dc, 240, 320));
    bl::FillRect(*dc, bl::RECT{0, 0, 240, 320}, bl::CreateSolidBrush(bl::RGB(90, 120, 150)));
  }
};

void BM_DrawImageRgbaPng32(benchmark::State& state) {
  Panel panel;
  bl::DrawingStyle style;  // the options loader's style: replacement on
  for (auto _ : state) {
    if (bl::DrawImage(*panel.dc, panel.env, L"\\rgba32.png", 100, 140, style) != 1) state.SkipWithError("not drawn");
  }
}
BENCHMARK(BM_DrawImageRgbaPng32)->Unit(benchmark::kMicrosecond);

// N uses of one image in one render, starting from an empty cache each time: one decode, one
// path mapping and file examination, N blends and draws.
void BM_DrawImageUsesCached(benchmark::State& state) {
  Panel panel;
  bl::DrawingStyle style;
  const int uses = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bl::ImageCache cache;
    bl::ImageLookups lookups;
    bl::ImageEnvironment env = panel.env;
    env.cache = &cache;
    env.lookups = &lookups;
    for (int i = 0; i < uses; ++i) {
      if (bl::DrawImage(*panel.dc, env, L"\\rgba32.png", 100, 140, style) != 1) state.SkipWithError("not drawn");
    }
  }
  state.SetItemsProcessed(state.iterations() * uses);
}
BENCHMARK(BM_DrawImageUsesCached)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A needle as the clock and meter commands draw it: black keyed out, replacement on.
void RotatedNeedle(benchmark::State& state, const wchar_t* path) {
  Panel panel;
  bl::DrawingStyle style;
  style.useTransparency = 1;
  int angle = 0;
  for (auto _ : state) {
    if (bl::DrawRotatedImage(*panel.dc, panel.env, path, 120, 160, style, 1, angle) != 1) state.SkipWithError("not drawn");
    angle = (angle + 37) % 360;
  }
}
void BM_RotatedNeedle64Bmp(benchmark::State& state) { RotatedNeedle(state, L"\\needle64.bmp"); }
void BM_RotatedNeedle64Png(benchmark::State& state) { RotatedNeedle(state, L"\\needle64.png"); }
BENCHMARK(BM_RotatedNeedle64Bmp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotatedNeedle64Png)->Unit(benchmark::kMicrosecond);

// The path mapping of an existing image one folder below the device root.
void BM_MapPath(benchmark::State& state) {
  const bl::DeviceFiles files{BRIGHTLEAF_TEST_DATA};
  for (auto _ : state) benchmark::DoNotOptimize(files.MapPath(L"\\images\\rgba32.png"));
}
BENCHMARK(BM_MapPath)->Unit(benchmark::kMicrosecond);

// The same image spelt in other letter cases than the files, as skins written for a file
// system that ignores case do: both parts are found through their folders' listings.
void BM_MapPathCaseMismatched(benchmark::State& state) {
  const bl::DeviceFiles files{BRIGHTLEAF_TEST_DATA};
  for (auto _ : state) benchmark::DoNotOptimize(files.MapPath(L"\\Images\\RGBA32.png"));
}
BENCHMARK(BM_MapPathCaseMismatched)->Unit(benchmark::kMicrosecond);

}  // namespace
