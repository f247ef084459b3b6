// The online data: a full render of the demo's weather and headline section from its sample
// buffer files (goal: median at most 1 ms), and UpdateAllBuffers of 10 feeds against a
// loopback server (goal: at most 50 ms of CPU for all 10; the CPU column is this thread's,
// the server's thread is not counted). Run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/common/http_server.h"
#include "../tests/common/temp_device.h"
#include "online/buffers.h"
#include "platform/device_root.h"
#include "platform/draw_trace.h"
#include "platform/fonts.h"
#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "skin/interpreter.h"
#include "skin/engine_state.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 240;
constexpr int kHeight = 500;

// The demo skin's lines from the weather section to its end.
std::string OnlineSection(const fs::path& demoSkin) {
  std::ifstream in(demoSkin);
  std::stringstream text;
  text << in.rdbuf();
  const std::string skin = text.str();
  // The marker is a comment line in the demo skin and must match it to the letter. If it is not
  // found, or the file cannot be read, only the two colour lines are returned; the check on the
  // traced render then reports the empty section.
  const std::size_t start = skin.find("// Weather for the first location");
  // The cut leaves out everything the demo skin sets above the marker, so the font and transparent
  // colours are given here.
  return "color,font,255_255_255\ncolor,transparent,255_0_255\n" +
         (start == std::string::npos ? std::string() : skin.substr(start));
}

void SetString(bl::RegistryStore& registry, std::wstring_view section, std::wstring_view name,
               const std::wstring& value) {
  // An empty section writes to the program's own key; section "rss" with name "3" writes value 3
  // under Brightleaf\rss. A setting that cannot be stored ends the process, since the figures
  // would then describe another set-up.
  std::wstring key = L"SOFTWARE\\Quillon\\Brightleaf";
  if (!section.empty()) key += L"\\" + std::wstring(section);
  auto opened = registry.CreateKey(bl::Hive::CurrentUser, key);
  if (!opened || !registry.SetValue(*opened, name, bl::REG_SZ, bl::RegistryStringBytes(value))) {
    std::abort();
  }
}

// A private copy of the demo device in a temporary folder, so that skins and settings can be
// changed without touching the source tree. The engine state reads its settings through a plain
// pointer to the registry that device owns.
struct DemoDevice {
  bl::testing::TempDevice temp;
  const fs::path root = temp.Root();
  bl::DeviceRoot device;
  bl::EngineState state;

  explicit DemoDevice(const char* name) : temp(name) {
    // Set before any local time is worked out, so that results do not depend on the machine's own
    // zone.
    setenv("TZ", "Europe/Berlin", 1);
    const fs::path demo = fs::path(BRIGHTLEAF_SOURCE_DIR) / "skins" / "demo";
    if (!temp.Made()) std::abort();
    // The copy has to come before the opening, which is told that the root must already exist.
    fs::copy(demo, root, fs::copy_options::recursive);
    bl::DeviceRootOptions options;
    options.seedFolder = demo;
    options.installDir = root;
    bl::Expected<bl::DeviceRoot> opened = bl::OpenDeviceRoot(root, bl::RootCreation::MustExist, options);
    if (!opened) std::abort();
    device = std::move(*opened);
    state.files.root = root;
    // Taken after the move, from the registry the member now owns.
    state.config.registry = device.registry.get();
  }
  // Closes the store while the temporary folder still exists. state.config still holds the old
  // pointer afterwards, so nothing may read settings through it from here on.
  ~DemoDevice() { device.registry.reset(); }
};

void BM_WeatherAndFeedRender(benchmark::State& state) {
  DemoDevice demo("bench-online-render");
  // The stream is a temporary, closed at the end of this statement, so the skin is complete on
  // disk before the first render reads it.
  std::ofstream(demo.root / "Brightleaf" / "online.skn")
      << OnlineSection(demo.root / "Brightleaf" / "demo.skn");
  // RenderOrUpdate is given no skin path, so the skin to draw is named in the settings.
  SetString(*demo.device.registry, L"", L"skin", L"online.skn");
  bl::FontLibraryOptions fontOptions;
  fontOptions.fontFiles = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
  const std::unique_ptr<bl::FontLibrary> fonts = bl::FontLibrary::Create(nullptr, fontOptions);
  demo.state.host.workAreaWidth = kWidth;
  demo.state.host.maxHeight = kHeight;
  // With the clock fixed, every iteration renders the same moment against the sample files.
  if (const auto now = bl::ParseLocalTimestamp("2004-06-21T14:00:00")) demo.state.clock.Fix(*now);
  const auto target = bl::CreateMemoryDC(fonts.get());
  const auto background = bl::CreateMemoryDC(fonts.get());
  bl::SelectObject(*target, bl::CreateCompatibleBitmap(*target, kWidth, kHeight));
  bl::SelectObject(*background, bl::CreateCompatibleBitmap(*background, kWidth, kHeight));
  bl::SetBkMode(*target, bl::TRANSPARENT);

  // A first, traced render shows that the section drew its forecast and headlines.
  bl::DrawTrace trace;
  bl::SetDrawTrace(*target, &trace);
  bl::RenderOrUpdate(demo.state, target.get(), background.get(), 0, 0);
  // Taken off before the timed loop, so that recording is not measured and the trace does not grow
  // with each iteration.
  bl::SetDrawTrace(*target, nullptr);
  int images = 0;
  bool headline = false;
  for (const std::string& line : trace.Lines()) {
    images += line.find("\"op\":\"image\"") != std::string::npos ? 1 : 0;
    headline = headline || line.find("Summer begins") != std::string::npos;
  }
  state.counters["images"] = images;
  // Guards against timing an empty panel. An error set before the loop makes the loop run no
  // iterations.
  if (images < 11 || !headline) state.SkipWithError("the section drew no forecast or headlines");
  for (auto _ : state) bl::RenderOrUpdate(demo.state, target.get(), background.get(), 0, 0);
}
BENCHMARK(BM_WeatherAndFeedRender)->Unit(benchmark::kMillisecond);

void BM_UpdateAllBuffersTenFeeds(benchmark::State& state) {
  DemoDevice demo("bench-online-update");
  bl::testing::LoopbackHttpServer server;
  std::string feed = "<rss version=\"2.0\"><channel><title>Bench</title>";
  for (int i = 0; i < 20; ++i) feed += "<item><title>Headline " + std::to_string(i) + "</title></item>";
  feed += "</channel></rss>";
  SetString(*demo.device.registry, L"city", L"1", L"");  // no weather: the walk stops at once
  // Ten separate feeds, each with its own path on the server and its own value, named 1 to 10,
  // under rss; all return the same 20 headlines.
  for (int n = 1; n <= 10; ++n) {
    const std::string path = "/feed" + std::to_string(n);
    server.Answer(path, bl::testing::Ok(feed));
    // Interval 0: due at every pass.
    SetString(*demo.device.registry, L"rss", std::to_wstring(n),
              L"0," + server.WideUrl(path) + L",Feed,0");
  }
  const bl::OnlineDevice device{demo.state.config, demo.state.files, demo.state.clock,
                                demo.state.online};
  for (auto _ : state) bl::UpdateAllBuffers(device);
  // A total for the whole run and not per iteration: with every feed fetched at each pass, 50
  // iterations give 500.
  state.counters["requests"] = static_cast<double>(server.Requests().size());
}
BENCHMARK(BM_UpdateAllBuffersTenFeeds)->Unit(benchmark::kMillisecond);

}  // namespace
