// Drawing-layer speed: a line of text in a cached font, and the panel-sized block copy that
// every paint does.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/text.h"

namespace bl {
namespace {

// A 30-character line, as a weather or appointment line of the panel.
const std::wstring kLine = L"Partly cloudy 22\u00b0C, wind 5 m/s";
// A four-byte wchar_t holds any code point in one element, so kLine.size(), which goes into the
// label, counts characters: 30 here.
static_assert(sizeof(wchar_t) == 4);

// Shared body of the two text benchmarks, which differ only in the lfQuality they ask for. Without
// a font library nothing can be measured, so the run is skipped with the library's own message.
void DrawTextLine(benchmark::State& state, std::uint8_t quality) {
  std::string error;
  auto fonts = FontLibrary::Create(&error);
  if (!fonts) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto dc = CreateMemoryDC(fonts.get());
  // The memory DC needs a surface of its own to draw on. The text rectangle further down leaves a
  // margin of 2 pixels on each side of these 240 × 40.
  SelectObject(*dc, CreateCompatibleBitmap(*dc, 240, 40));
  LOGFONT description;
  // In GDI terms a negative height asks for the character height, here 12 pixels, and not for the
  // height of the line cell.
  description.lfHeight = -12;
  description.lfQuality = quality;
  CopyText(description.lfFaceName, L"Liberation Sans");
  SelectObject(*dc, CreateFontIndirect(description));
  SetBkMode(*dc, TRANSPARENT);
  SetTextColor(*dc, RGB(255, 255, 255));
  RECT rect{2, 2, 238, 38};
  DrawText(*dc, kLine, rect, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);  // fills the glyph cache
  for (auto _ : state) {
    // Each iteration passes a fresh copy, so a change made to the rectangle by one call could not
    // carry over into the next.
    RECT r = rect;
    benchmark::DoNotOptimize(DrawText(*dc, kLine, r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX));
  }
  state.SetLabel(std::to_string(kLine.size()) + " characters");
}

void BM_DrawTextLine(benchmark::State& state) { DrawTextLine(state, DEFAULT_QUALITY); }
void BM_DrawTextLineClearType(benchmark::State& state) { DrawTextLine(state, CLEARTYPE_QUALITY); }
BENCHMARK(BM_DrawTextLine);
BENCHMARK(BM_DrawTextLineClearType);

// No text is drawn here, so both DCs are made without a font library.
void BM_BitBlt240x320(benchmark::State& state) {
  auto source = CreateMemoryDC(nullptr);
  auto target = CreateMemoryDC(nullptr);
  SelectObject(*source, CreateCompatibleBitmap(*source, 240, 320));
  SelectObject(*target, CreateCompatibleBitmap(*target, 240, 320));
  for (auto _ : state) {
    benchmark::DoNotOptimize(BitBlt(*target, 0, 0, 240, 320, *source, 0, 0, SRCCOPY));
    // Makes the compiler treat the copied pixels as read, so the writes count as work that must be
    // done.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BitBlt240x320);

void BM_TransparentBlt240x320(benchmark::State& state) {
  auto source = CreateMemoryDC(nullptr);
  auto target = CreateMemoryDC(nullptr);
  SelectObject(*source, CreateCompatibleBitmap(*source, 240, 320));
  SelectObject(*target, CreateCompatibleBitmap(*target, 240, 320));
  for (auto _ : state) {
    // Source and target rectangles are both 240 × 320, so the figure covers the colour-key
    // comparison and the copy, without any scaling.
    benchmark::DoNotOptimize(
        TransparentBlt(*target, 0, 0, 240, 320, *source, 0, 0, 240, 320, RGB(255, 0, 255)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransparentBlt240x320);

}  // namespace
}  // namespace bl
