// Arbitrary text as the skin file: a full render, then a region update with every region
// pending, on a small surface with real fonts and a fixed clock. Inputs whose first byte is odd
// render with a draw trace and a diagnostic sink attached, so that the skin checks run too.
// The device holds a small picture a skin can name, so that image commands reach their copies;
// render_skin.dict holds the skin vocabulary (run with -dict=fuzz/render_skin.dict).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/diagnostics.h"
#include "platform/draw_trace.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/png_write.h"
#include "skin/engine_state.h"
#include "skin/interpreter.h"

#include "../tests/common/temp_device.h"

namespace {

namespace fs = std::filesystem;

struct Harness {
  bl::testing::TempDevice device{"fuzz-render"};
  const fs::path root = device.Root();
  std::unique_ptr<bl::FontLibrary> fonts;

  Harness() {
    if (!device.Made()) std::abort();
    auto dc = bl::CreateMemoryDC(nullptr);
    bl::HBITMAP picture = bl::CreateCompatibleBitmap(*dc, 6, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) picture->SetPixel(x, y, static_cast<bl::COLORREF>(x * 0x2A0000 + y * 0x40));
    bl::WritePng(*picture, root / "sun.png");
    bl::FontLibraryOptions options;
    options.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
    fonts = bl::FontLibrary::Create(nullptr, options);
  }
};

// Hears every diagnostic and file and keeps nothing.
class QuietSink final : public bl::DiagnosticSink {
 public:
  void Report(std::wstring_view, int, std::wstring_view) override {}
  void FileRead(const std::filesystem::path&) override {}
};

}  // namespace

// fontconfig holds parts of its font sets through encoded offsets that the leak checker cannot
// follow, so while the harness still owns its configuration those blocks look unreachable
// whenever an input grows the heap (a new font in the cache) and a leak check runs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  std::ofstream(harness.root / "skin.skn", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  bl::EngineState state;
  state.files.root = harness.root;
  state.clock.Fix(bl::CountToFileTime(127320336000000000ULL));  // 2004-06-21 12:00 UTC
  state.host.workAreaWidth = 64;
  state.host.maxHeight = 64;
  auto target = bl::CreateMemoryDC(harness.fonts.get());
  auto background = bl::CreateMemoryDC(harness.fonts.get());
  bl::SelectObject(*target, bl::CreateCompatibleBitmap(*target, 64, 64));
  bl::SelectObject(*background, bl::CreateCompatibleBitmap(*background, 64, 64));
  bl::DrawTrace trace;
  QuietSink sink;
  if (size > 0 && (data[0] & 1) != 0) {
    bl::SetDrawTrace(*target, &trace);
    state.diagnostics = &sink;
  }

  bl::RenderSkin(state, L"\\skin.skn", *target, *background, 0, 0);
  for (bl::RegionRecord& region : state.skin.regions) region.pending = 1;
  bl::RenderSkin(state, L"\\skin.skn", *target, *background, 0, 1);
  return 0;
}
