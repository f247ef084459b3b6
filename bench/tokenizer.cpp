// NextToken walking a full 600-character skin line, as the interpreter does for every line of
// every render. Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "platform/text.h"
#include "skin/tokenizer.h"

namespace {

// 599 characters: numbers, a quoted text with commas, "|" lists and a few placeholders.
std::wstring MakeLine(bool withPlaceholders) {
  std::wstring line = L"text,10,20,\"Weather, today\",l";
  int i = 0;
  while (line.size() < bl::kSkinLineChars - 12) {
    line += (i % 5 == 4 && withPlaceholders) ? L",%var" + std::to_wstring(i % 30) + L"%"
                                             : L"," + std::to_wstring(i * 7) + L"|x";
    ++i;
  }
  line.resize(bl::kSkinLineChars - 3, L'y');
  line += L"\r\n";
  return line;
}

// With `record`, one TokenNotes for the whole line, as the interpreter and its handlers share.
void WalkLine(benchmark::State& state, bool withPlaceholders, bool record = false) {
  bl::SkinVariables variables{};
  for (std::size_t i = 0; i < variables.size(); ++i) variables[i] = static_cast<int>(i) * 1000;
  const std::wstring line = MakeLine(withPlaceholders);
  std::array<wchar_t, bl::kSkinLineChars> buffer{};
  std::size_t tokens = 0;
  for (auto _ : state) {
    bl::CopyText(buffer, line);
    bl::TokenNotes notes;
    wchar_t* text = buffer.data();
    while (text[0] != L'\0') {
      text = bl::NextToken(variables, text, buffer.data() + buffer.size(), record ? &notes : nullptr);
      ++tokens;
    }
    benchmark::DoNotOptimize(text);
  }
  state.counters["tokens/line"] =
      benchmark::Counter(static_cast<double>(tokens) / static_cast<double>(state.iterations()));
}

void BM_NextTokenPlainLine(benchmark::State& state) { WalkLine(state, false); }
void BM_NextTokenLineWithPlaceholders(benchmark::State& state) { WalkLine(state, true); }

void BM_NextTokenPlainLineOneRecord(benchmark::State& state) { WalkLine(state, false, true); }
void BM_NextTokenLineWithPlaceholdersOneRecord(benchmark::State& state) { WalkLine(state, true, true); }

BENCHMARK(BM_NextTokenPlainLine);
BENCHMARK(BM_NextTokenLineWithPlaceholders);
BENCHMARK(BM_NextTokenPlainLineOneRecord);
BENCHMARK(BM_NextTokenLineWithPlaceholdersOneRecord);

}  // namespace
