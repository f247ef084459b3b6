// ReadConfigString on a warm store: the read every skin line that names a setting makes, on
// its own and inside a render's hold; the store's change mark, which a read outside a hold asks
// for; and a hold's first reads of values not kept, as a render makes after a change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/registry.h"

#include "../tests/common/temp_device.h"

namespace {
namespace fs = std::filesystem;

class WarmStore {
 public:
  WarmStore() {
    if (!folder_.Made()) std::abort();
    store_ = std::move(*bl::RegistryStore::Open(folder_.Path("registry.db"),
                                                bl::StoreCreation::CreateIfMissing));
    config_.registry = store_.get();
    // A store the size of a real device's: a few sections of a few dozen values each.
    for (const wchar_t* section : {L"options", L"coords", L"text", L"var", L"city", L"rss"}) {
      auto key = store_->CreateKey(
          bl::Hive::CurrentUser, std::wstring(L"SOFTWARE\\Quillon\\Brightleaf\\") + section);
      for (int i = 0; i < 40; ++i) {
        (void)store_->SetValue(*key, L"value" + std::to_wstring(i), bl::REG_SZ,
                               bl::RegistryStringBytes(L"52.5167,13.3833 Berlin"));
      }
    }
  }
  bl::ConfigStore& config() { return config_; }
  bl::RegistryStore& registry() { return *store_; }

 private:
  bl::testing::TempDevice folder_{"bench-config"};
  std::unique_ptr<bl::RegistryStore> store_;
  bl::ConfigStore config_;
};

void BM_ReadConfigString(benchmark::State& state) {
  WarmStore store;
  std::array<wchar_t, bl::kConfigStringChars> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bl::ReadConfigString(store.config(), L"coords", L"value17", out));
  }
}
BENCHMARK(BM_ReadConfigString);

// The same inside a hold, as a render reads: the store is asked for its change mark once.
void BM_ReadConfigStringHeld(benchmark::State& state) {
  WarmStore store;
  std::array<wchar_t, bl::kConfigStringChars> out{};
  const bl::ConfigReadHold hold(store.config());
  for (auto _ : state) {
    benchmark::DoNotOptimize(bl::ReadConfigString(store.config(), L"coords", L"value17", out));
  }
}
BENCHMARK(BM_ReadConfigStringHeld);

// The change mark while nothing is written: what every read outside a hold, the uptime
// statistics and the home screen's colours ask for.
void BM_ChangeMark(benchmark::State& state) {
  WarmStore store;
  for (auto _ : state) benchmark::DoNotOptimize(store.registry().ChangeMark());
}
BENCHMARK(BM_ChangeMark);

// A hold whose twenty reads all miss the kept reads (as after a change of the store): one
// query each.
void BM_HoldOfTwentyNewReads(benchmark::State& state) {
  WarmStore store;
  std::array<wchar_t, bl::kConfigStringChars> out{};
  std::vector<std::wstring> names;
  for (int i = 0; i < 20; ++i) names.push_back(L"value" + std::to_wstring(i));
  for (auto _ : state) {
    store.config().reads.reads.clear();
    const bl::ConfigReadHold hold(store.config());
    for (const std::wstring& name : names) {
      benchmark::DoNotOptimize(bl::ReadConfigString(store.config(), L"coords", name, out));
    }
  }
}
BENCHMARK(BM_HoldOfTwentyNewReads);

void BM_ReadConfigDwordMissing(benchmark::State& state) {
  WarmStore store;
  std::uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bl::ReadConfigDword(store.config(), L"uptime", L"none", value));
  }
}
BENCHMARK(BM_ReadConfigDwordMissing);

}  // namespace
