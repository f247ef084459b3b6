// The weather providers' readers: one recorded answer of each service read and written as the
// weather document, as a buffer update does once per city (Open-Meteo about 1.4 KB, MET
// Norway about 27 KB, 66 steps). Run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "online/met_norway.h"
#include "online/open_meteo.h"
#include "online/weather_provider.h"

namespace {

std::string Recorded(const std::string& name) {
  std::ifstream in(std::filesystem::path(BRIGHTLEAF_TEST_DATA) / "weather" / name,
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void ReadAndWrite(benchmark::State& state, decltype(&bl::ReadOpenMeteoAnswer) reader,
                  const std::string& file, const std::string& zone) {
  const std::string body = Recorded(file);
  // 2026-10-24 18:00 UTC.
  const bl::WeatherReadContext context{bl::CountToFileTime(134373384000000000ull), zone};
  for (auto _ : state) {
    bl::WeatherReport report;
    std::string reason;
    if (!reader(body, context, report, reason)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(bl::WriteWeatherDocument(report, L"Place"));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_OpenMeteoAnswer(benchmark::State& state) {
  ReadAndWrite(state, &bl::ReadOpenMeteoAnswer, "open_meteo_berlin.json", "");
}
BENCHMARK(BM_OpenMeteoAnswer);

void BM_MetNorwayAnswer(benchmark::State& state) {
  ReadAndWrite(state, &bl::ReadMetNorwayAnswer, "met_norway_oslo.json", "Europe/Oslo");
}
BENCHMARK(BM_MetNorwayAnswer);

}  // namespace
