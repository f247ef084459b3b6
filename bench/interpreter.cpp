// The interpreter on a 200-line skin of text, images, image buttons, buttons and ten regions
// on a 240 × 320 surface: a full render, and a region update of one region of it. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/png_write.h"
#include "skin/engine_state.h"
#include "skin/interpreter.h"

#include "../tests/common/temp_device.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 240;
constexpr int kHeight = 320;
constexpr int kRegions = 10;

// Ten regions of 19 lines each and ten lines outside them: 200 lines.
std::string MakeSkin() {
  // The count adds up as 5 lines of head, 10 × 19 for the regions and 5 lines of foot. Whoever
  // adds or drops a line here changes what the benchmark's figures stand for.
  std::string skin = "options,imagedir,images\ncolor,font,0_0_0\ncolor,shadow,128_128_128\n";
  skin += "changefont,DejaVu Sans,-11,\n";
  skin += "// the panel\n";
  for (int r = 0; r < kRegions; ++r) {
    const std::string n = std::to_string(r);
    // Regions are stacked 30 pixels apart: region 4 is defined at 120 and the last at 270, so
    // together they fill the rows 0 to 299 of the 320.
    const std::string top = std::to_string(r * 30);
    skin += "defregion," + n + ",0," + top + ",240,30,2\n";
    skin += "region," + n + ",0,60\n";
    skin += "offset,0," + top + "\n";
    skin += "image,0,0,background.png,\n";
    // Four texts at x = 30, 65, 100 and 135; the odd ones take the flags "ls" and the even ones
    // "l", so both forms are in the mix.
    for (int t = 0; t < 4; ++t) {
      skin += "text," + std::to_string(30 + t * 35) + ",2,\"Item " + std::to_string(t) + ", " +
              n + "\"," + (t % 2 ? "ls" : "l") + "\n";
    }
    skin += "image,4,4,icon.png,t\n";
    skin += "image,200,4,icon.png,\n";
    skin += "imagebutton,210,4,button.png,t,5,1,,1,2\n";
    for (int b = 0; b < 2; ++b) {
      skin += "button," + std::to_string(b * 120) + ",0,120,30," + n + ",1,,1," + n + "\n";
    }
    // Five lines of skin of which one text is drawn: the render evaluates the condition and passes
    // over the other branch.
    skin += "if,var,var1,0,><,5\ntext,0,16,in range,l\nelse\ntext,0,16,out of range,l\nendif\n";
    skin += "endregion," + n + ",0\n";
  }
  skin += "offset,0,300\n";
  for (int t = 0; t < 4; ++t) skin += "text,4," + std::to_string(302 + t) + ",footer,l\n";
  return skin;
}

void WriteImage(const fs::path& path, int w, int h, bl::COLORREF color) {
  bl::Bitmap bitmap(w, h, bl::RowOrder::TopDown, true);
  for (int y = 0; y < h; ++y) {
    // Every third diagonal is black: (0,0) and (2,1) are, (1,0) and (2,0) take the colour. The
    // pictures are therefore not one flat fill.
    for (int x = 0; x < w; ++x) bitmap.SetPixel(x, y, (x + y) % 3 ? color : bl::RGB(0, 0, 0));
  }
  bl::WritePng(bitmap, path);
}

// Member order matters: root is read from device, so device comes first, and the two DCs stand
// after fonts so that they are destroyed before the library they were made with.
struct Panel {
  bl::testing::TempDevice device{"bench-interpreter"};
  const fs::path root = device.Root();
  std::unique_ptr<bl::FontLibrary> fonts;
  bl::EngineState state;
  std::unique_ptr<bl::DeviceContext> target;
  std::unique_ptr<bl::DeviceContext> background;

  Panel() {
    if (!device.Made()) std::abort();
    fs::create_directories(root / "images");
    std::ofstream(root / "panel.skn") << MakeSkin();
    WriteImage(root / "images" / "background.png", 240, 30, bl::RGB(200, 220, 240));
    WriteImage(root / "images" / "icon.png", 16, 16, bl::RGB(255, 0, 0));
    WriteImage(root / "images" / "button.png", 40, 20, bl::RGB(0, 0, 255));

    bl::FontLibraryOptions options;
    options.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
    fonts = bl::FontLibrary::Create(nullptr, options);
    // Render names the skin as \panel.skn, which is looked up below this root, where the file was
    // written above.
    state.files.root = root;
    // The width and height told to the engine are those of the bitmaps selected below; change them
    // together.
    state.host.workAreaWidth = kWidth;
    state.host.maxHeight = kHeight;
    target = bl::CreateMemoryDC(fonts.get());
    background = bl::CreateMemoryDC(fonts.get());
    bl::SelectObject(*target, bl::CreateCompatibleBitmap(*target, kWidth, kHeight));
    bl::SelectObject(*background, bl::CreateCompatibleBitmap(*background, kWidth, kHeight));
    bl::SetBkMode(*target, bl::TRANSPARENT);
  }
  void Render(int mode) { bl::RenderSkin(state, L"\\panel.skn", *target, *background, 0, mode); }
};

void BM_FullRender(benchmark::State& state) {
  Panel panel;
  // An untimed render first: state lives on between renders, so the loop measures repeated renders
  // and not the first one.
  panel.Render(0);
  for (auto _ : state) panel.Render(0);
}
BENCHMARK(BM_FullRender)->Unit(benchmark::kMillisecond);

void BM_RegionUpdate(benchmark::State& state) {
  Panel panel;
  panel.Render(0);
  for (auto _ : state) {
    // Set again in every iteration, so region 4 is due each time whatever the previous render did
    // with the mark. The full render before the loop has already taken the state and both surfaces
    // through this skin.
    panel.state.skin.regions[4].pending = 1;
    panel.Render(1);
  }
}
BENCHMARK(BM_RegionUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
