// Button lists: a render that defines N "button" lines in one region, then walks the list the
// way the tap handling does; and a whole skin of N button lines rendered, line reader, keyword
// dispatch and tokenizer included. The time per button should not grow with N (compare the
// 1,000 and 10,000 cases). Run pinned to one core (taskset -c N) with
// --benchmark_repetitions=10 --benchmark_report_aggregates_only=true, and on a shared machine
// with --benchmark_enable_random_interleaving=true, so that the two sizes' repetitions take
// turns and a change of load falls on both.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/gdi.h"
#include "skin/buttons.h"
#include "skin/engine_state.h"
#include "skin/interpreter.h"

#include "../tests/common/temp_device.h"

namespace {

void BM_DefineButtons(benchmark::State& state) {
  bl::EngineState library;
  const int count = static_cast<int>(state.range(0));
  const std::wstring line = L"10,20,30,40,2,1,parameter,1,2,3";
  std::array<wchar_t, 128> text{};
  for (auto _ : state) {
    bl::ReleaseRegionButtons(library, 3);
    for (int i = 0; i < count; ++i) {
      line.copy(text.data(), line.size());
      text[line.size()] = L'\0';
      bl::DefineButton(library, text.data(), text.data() + text.size(), bl::POINT{0, 0}, {}, L"", 3);
    }
    int marked = 0;
    for (const bl::ButtonRecord& button : library.skin.regions[3].buttons) marked += button.regionMarks[2];
    benchmark::DoNotOptimize(marked);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DefineButtons)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ButtonSkin(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  bl::testing::TempDevice device{"bench-buttons"};
  if (!device.Made()) std::abort();
  {
    std::ofstream skin(device.Root() / "buttons.skn");
    for (int i = 0; i < count; ++i) {
      skin << "button," << i % 240 << ',' << i % 320 << ",30,20,2,1,page" << i % 7 << ",1,2,3\n";
    }
  }
  bl::EngineState library;
  library.files.root = device.Root();
  library.host.workAreaWidth = 240;
  library.host.maxHeight = 320;
  const std::unique_ptr<bl::DeviceContext> target = bl::CreateMemoryDC(nullptr);
  const std::unique_ptr<bl::DeviceContext> background = bl::CreateMemoryDC(nullptr);
  bl::SelectObject(*target, bl::CreateCompatibleBitmap(*target, 240, 320));
  bl::SelectObject(*background, bl::CreateCompatibleBitmap(*background, 240, 320));
  for (auto _ : state) bl::RenderSkin(library, L"\\buttons.skn", *target, *background, 0, 0);
  if (library.skin.regions[bl::kOutsideRegion].buttons.size() != static_cast<std::size_t>(count)) std::abort();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ButtonSkin)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
