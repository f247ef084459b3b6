// The picture conversions on a panel-sized picture (240 × 254, the demo's): what --grey 1
// adds to a render. Goal: ToGreyLevels with Floyd-Steinberg well under 1 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "graphics/picture_conversion.h"

namespace {

// A picture with every channel varying, so that no quantiser meets only even greys.
std::shared_ptr<bl::Bitmap> PanelPicture() {
  auto picture = std::make_shared<bl::Bitmap>(240, 254, bl::RowOrder::BottomUp, true);
  for (int y = 0; y < 254; ++y)
    for (int x = 0; x < 240; ++x) picture->SetPixel(x, y, bl::RGB(x, y, (x * y) & 0xFF));
  return picture;
}

void BM_GreyLevels(benchmark::State& state) {
  const auto picture = PanelPicture();
  const auto dither = static_cast<bl::DitherMode>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(bl::ToGreyLevels(*picture, static_cast<int>(state.range(0)), dither));
}
BENCHMARK(BM_GreyLevels)
    ->Args({1, static_cast<int>(bl::DitherMode::FloydSteinberg)})
    ->Args({1, static_cast<int>(bl::DitherMode::Ordered)})
    ->Args({8, static_cast<int>(bl::DitherMode::None)})
    ->Unit(benchmark::kMicrosecond);

void BM_ZoomAndTurn(benchmark::State& state) {
  const auto picture = PanelPicture();
  for (auto _ : state) benchmark::DoNotOptimize(bl::RotatePicture(*bl::ZoomPicture(*picture, 2), 90));
}
BENCHMARK(BM_ZoomAndTurn)->Unit(benchmark::kMicrosecond);

}  // namespace
