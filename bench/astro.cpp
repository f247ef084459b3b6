// Cost of the two astronomy calls the skin engine repeats on every redraw: one sunrise scan
// (25 altitude samples) and one moon-transit illumination (the transit search and a final
// evaluation of the lunar series).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "astro/moon.h"
#include "astro/sun.h"

namespace {

bl::SYSTEMTIME Berlin21June2004() {
  bl::SYSTEMTIME t;
  t.wYear = 2004;
  t.wMonth = 6;
  t.wDay = 21;
  t.wHour = 12;
  return t;
}

// The device keeps Central European time; the rule string needs no tzdata.
void PinZone() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

void BM_SunEventTime(benchmark::State& state) {
  PinZone();
  const bl::SYSTEMTIME date = Berlin21June2004();
  for (auto _ : state) {
    bl::EventTime e =
        bl::SunEventTime(bl::Crossing::kRise, date, 52.5, -13.4, bl::TwilightKind::kOfficial);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_SunEventTime);

void BM_MoonTransitIllumination(benchmark::State& state) {
  PinZone();
  const bl::SYSTEMTIME date = Berlin21June2004();
  for (auto _ : state) {
    // No stream: the diagnostic lines are silenced.
    int percent = bl::MoonTransitIllumination(date, 52.5, -13.4, nullptr);
    benchmark::DoNotOptimize(percent);
  }
}
BENCHMARK(BM_MoonTransitIllumination);

}  // namespace
