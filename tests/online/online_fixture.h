// Test support for the online data: a temporary device root with its registry store and base
// path "\Brightleaf", a clock pinned in Europe/Berlin, a network layer standing in for the
// machine's (routes, proxies and names as each test sets them), and the loopback HTTP server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "config/config.h"
#include "online/online_state.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "../common/http_server.h"
#include "../common/temp_device.h"

namespace bl::testing {

namespace fs = std::filesystem;

// The date formatter of the weather readers' tests: the pictures "M/dd/yyyy" and "ddd" as
// FormatDateTime writes them for English.
inline int TestDates(const LocaleInfo& locale, const SYSTEMTIME& time, const wchar_t* dateFormat,
                     const wchar_t* /*timeFormat*/, std::span<wchar_t> output) {
  std::wstring text;
  if (std::wstring_view(dateFormat) == L"ddd") {
    text = locale.abbrevDayNames[time.wDayOfWeek];
  } else {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"%u/%02u/%04u", time.wMonth, time.wDay, time.wYear);
    text = buffer;
  }
  CopyText(output, text);
  return 1;
}

// A machine whose network the test decides. Counts how often the route was asked for.
class ScriptedNetwork final : public NetworkLayer {
 public:
  bool route = true;
  std::string proxy;
  std::set<std::string> names = {"127.0.0.1", "localhost"};
  int routeQuestions = 0;

  bool HasDefaultRoute() override {
    ++routeQuestions;
    return route;
  }
  std::string ConfiguredProxy(std::string_view /*scheme*/) override { return proxy; }
  int ResolveHost(const std::string& host) override { return names.contains(host) ? 0 : -2; }
};

class OnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto store = RegistryStore::Open(root_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    config_.registry = registry_.get();
    auto network = std::make_unique<ScriptedNetwork>();
    network_ = network.get();
    online_.network = std::move(network);
    SetConfig(L"", L"BasePath", L"\\Brightleaf");
    FixClock("2004-06-21T14:00:00");
  }

  void TearDown() override {
    registry_.reset();
  }

  OnlineDevice Device() { return OnlineDevice{config_, files_, clock_, online_}; }

  void FixClock(const char* localTime) {
    const auto when = ParseLocalTimestamp(localTime);
    ASSERT_TRUE(when.has_value());
    clock_.Fix(*when);
  }

  void SetConfig(std::wstring_view section, std::wstring_view name, std::wstring_view value) {
    std::wstring key = L"SOFTWARE\\Quillon\\Brightleaf";
    if (!section.empty()) key += L"\\" + std::wstring(section);
    auto opened = registry_->CreateKey(Hive::CurrentUser, key);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(registry_->SetValue(*opened, name, REG_SZ, RegistryStringBytes(value)));
    ClearBasePathCache(config_);
  }

  // A file below the device root, by its path relative to the root.
  fs::path HostFile(const std::string& relative) const { return root_ / relative; }
  void WriteFile(const std::string& relative, const std::string& bytes) {
    fs::create_directories(HostFile(relative).parent_path());
    std::ofstream(HostFile(relative), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(HostFile(relative), std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool Exists(const std::string& relative) const { return fs::exists(HostFile(relative)); }
  std::string DebugLog() const {
    const std::string log = ReadFile("debug.txt");
    return log == "<missing>" ? "" : log;
  }

  TempDevice device_{"online"};
  const fs::path root_ = device_.Root();
  std::unique_ptr<RegistryStore> registry_;
  ConfigStore config_;
  DeviceFiles files_ = device_.Files();
  Clock clock_;
  OnlineState online_;
  ScriptedNetwork* network_ = nullptr;
  LoopbackHttpServer server_;
};

}  // namespace bl::testing
