// Test support for the meter, device and clock commands: the interpreter fixture with the
// process zone pinned to Europe/Berlin, a power source that reads the device's device.ini over
// a machine without power supplies, small BMP images in the skin's image folder, and readers
// for the numbers of the draw trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/power.h"
#include "platform/power.h"
#include "render_fixture.h"

namespace bl::testing {

// Frame k of the 8-picture strip is RGB(10 + 30k, 100, 200); pixel x of the 10 × 1 gradient is
// RGB(25x, 0, 255 − 25x).
inline COLORREF StripColor(int frame) { return RGB(10 + 30 * frame, 100, 200); }
inline COLORREF GradientPixel(int x) { return RGB(25 * x, 0, 255 - 25 * x); }

// The number after "key": in a trace line (0 when absent).
inline long long TraceNumber(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return 0;
  return std::stoll(line.substr(at + marker.size()));
}

// The four numbers of "rect":[l,t,r,b].
inline std::vector<long long> TraceRect(const std::string& line) {
  std::vector<long long> values;
  std::size_t at = line.find("\"rect\":[");
  if (at == std::string::npos) return values;
  at += 8;
  for (int i = 0; i < 4; ++i) {
    std::size_t used = 0;
    values.push_back(std::stoll(line.substr(at), &used));
    at += used + 1;
  }
  return values;
}

class DeviceRenderTest : public RenderTest {
 protected:
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    RenderTest::SetUp();
    tzset();
    power_ = std::make_unique<DevicePowerSource>(root_, root_ / "no-power-supplies");
    state_->device.power.source = power_.get();
    const auto needle = [](int x, int y) {
      return x == 2 ? (y < 3 ? RGB(255, 0, 0) : RGB(255, 255, 255)) : RGB(0, 0, 0);
    };
    WriteBmp("needle.bmp", 5, 20, needle);
    WriteBmp("hour.bmp", 5, 12, needle);
    WriteBmp("minute.bmp", 5, 20, needle);
    WriteBmp("strip.bmp", 80, 4, [](int x, int) { return StripColor(x / 10); });
    WriteBmp("gradient.bmp", 10, 1, [](int x, int) { return GradientPixel(x); });
  }

  void TearDown() override {
    state_->device.power.source = nullptr;
    RenderTest::TearDown();
    power_.reset();
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A 24-bit BMP in the skin's image folder (\skins\images).
  void WriteBmp(const std::string& name, int width, int height,
                const std::function<COLORREF(int, int)>& pixel) {
    const int stride = (width * 3 + 3) / 4 * 4;
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(stride * height);
    std::string bytes = "BM";
    const auto put32 = [&bytes](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    const auto put16 = [&bytes](std::uint16_t v) {
      bytes += static_cast<char>(v & 0xFF);
      bytes += static_cast<char>(v >> 8);
    };
    put32(54 + imageBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(imageBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height - 1; y >= 0; --y) {
      for (int x = 0; x < width; ++x) {
        const COLORREF c = pixel(x, y);
        bytes += static_cast<char>(GetBValue(c));
        bytes += static_cast<char>(GetGValue(c));
        bytes += static_cast<char>(GetRValue(c));
      }
      bytes.append(static_cast<std::size_t>(stride - width * 3), '\0');
    }
    WriteDeviceFile("images/" + name, bytes);
  }

  // device.ini of the device root.
  void WriteDeviceIni(const std::string& text) {
    std::ofstream(root_ / "device.ini", std::ios::binary) << text;
  }

  // The skin (after the image folder's options line), one power sample as the host takes
  // before each render, then a full render.
  void SampleAndRender(const std::string& skin) {
    WriteSkin("options,imagedir,images\n" + skin);
    SampleUptimeAndPowerStatus(state_->device, state_->config, state_->clock);
    FullRender();
  }

  // The angles of the images drawn, in order.
  std::vector<long long> ImageAngles() const {
    std::vector<long long> angles;
    for (const std::string& line : Ops("image")) angles.push_back(TraceNumber(line, "angle"));
    return angles;
  }

  // The rectangles of the rounded rectangles drawn, in order.
  std::vector<std::vector<long long>> RoundRects() const {
    std::vector<std::vector<long long>> rects;
    for (const std::string& line : Ops("roundrect")) rects.push_back(TraceRect(line));
    return rects;
  }

  std::unique_ptr<DevicePowerSource> power_;

 private:
  std::optional<std::string> savedZone_;
};

}  // namespace bl::testing
