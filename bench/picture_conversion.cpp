// The picture conversions on a panel-sized picture (240 × 254, the demo's): what --grey 1
// adds to a render. Goal: ToGreyLevels with Floyd-Steinberg well under 1 ms.
// BM_WritePanelPng: writing a render's PNG (240 × 544, flat fills, boxes and text-like
// rows, as the demo's panel), the last step of every `brightleaf render`.
#include <benchmark/benchmark.h>

#include <memory>

#include "../tests/common/temp_device.h"
#include "graphics/picture_conversion.h"
#include "platform/png_write.h"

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

// A panel as skins draw them: a plain background, framed boxes, and rows of small marks
// where text would be.
std::shared_ptr<bl::Bitmap> DrawnPanel() {
  constexpr int kWidth = 240;
  constexpr int kHeight = 544;
  auto picture = std::make_shared<bl::Bitmap>(kWidth, kHeight, bl::RowOrder::BottomUp, true);
  for (int y = 0; y < kHeight; ++y) {
    const bool boxEdge = y % 68 == 4 || y % 68 == 60;
    const bool textRow = y % 68 > 12 && y % 68 < 50 && y % 12 < 9;
    for (int x = 0; x < kWidth; ++x) {
      bl::COLORREF colour = bl::RGB(236, 240, 248);
      if (boxEdge && x > 6 && x < kWidth - 6) colour = bl::RGB(90, 110, 160);
      if (textRow && x > 14 && x < 200 && ((x * 7 + y * 3) % 11) < 4) colour = bl::RGB(20, 20, 40);
      picture->SetPixel(x, y, colour);
    }
  }
  return picture;
}

void BM_WritePanelPng(benchmark::State& state) {
  const bl::testing::TempDevice folder("bench-png");
  if (!folder.Made()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto picture = DrawnPanel();
  const auto path = folder.Root() / "panel.png";
  for (auto _ : state) {
    if (!bl::WritePng(*picture, path).ok) {
      state.SkipWithError("the PNG was not written");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_WritePanelPng)->Unit(benchmark::kMicrosecond);

}  // namespace
