// Button lists: a render that defines N "button" lines in one region, then walks the list the
// way the tap handling does. The time per button should not grow with N (compare the 1,000
// and 10,000 cases). Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "skin/buttons.h"
#include "skin/engine_state.h"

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

}  // namespace
