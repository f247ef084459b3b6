// Font start-up: making the font library on the system configuration and matching the faces
// a panel uses, once with fontconfig's answers kept from an earlier start and once with a
// cache that cannot be written, so that fontconfig is loaded every time. Within one process
// fontconfig reuses the caches it mapped before, so the second figure is lower than a fresh
// process pays; `bench_render_demo` times whole processes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "../tests/common/temp_device.h"
#include "platform/fonts.h"
#include "platform/text.h"

namespace bl {
namespace {

// The demo's questions: one face in regular, bold and italic, and the fall-back.
void StartFonts(benchmark::State& state, const std::filesystem::path& answersFile) {
  FontLibraryOptions options;
  options.answersFile = answersFile;
  int loads = 0;
  for (auto _ : state) {
    std::string error;
    auto fonts = FontLibrary::Create(&error, options);
    if (!fonts) {
      state.SkipWithError(error.c_str());
      return;
    }
    for (int weight : {FW_NORMAL, FW_BOLD}) {
      for (bool italic : {false, true}) {
        LOGFONT description;
        description.lfHeight = -11;
        description.lfWeight = weight;
        description.lfItalic = italic ? 1 : 0;
        CopyText(description.lfFaceName, L"Tahoma");
        benchmark::DoNotOptimize(fonts->Realize(description));
      }
    }
    loads += fonts->FontconfigLoads();
  }
  state.SetLabel(std::to_string(loads) + " fontconfig loads");
}

void BM_FontStartKeptAnswers(benchmark::State& state) {
  testing::TempDevice folder("bench-fonts");
  StartFonts(state, folder.Path("font-answers"));
}
BENCHMARK(BM_FontStartKeptAnswers)->Unit(benchmark::kMicrosecond);

void BM_FontStartLoadingFontconfig(benchmark::State& state) {
  testing::TempDevice folder("bench-fonts");
  // The cache folder's place is taken by a file: nothing is ever kept.
  StartFonts(state, folder.Write("blocked", "") / "font-answers");
}
BENCHMARK(BM_FontStartLoadingFontconfig)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bl
