// The online data's own state and the device it works on.
//
// OnlineState lives in the library state: the one shared connection of a render or a buffer
// update (with the proxy result it was opened with), the transfer limits, the network layer
// and the observer that the companion program hangs in to show what the update does.
// OnlineDevice is the view of the device every online operation gets: its settings, files and
// clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"

namespace bl {

// Access types of a connection's requests.
inline constexpr int kAccessDirect = 1;
inline constexpr int kAccessProxy = 3;

// The connection the downloads of one render (or of one buffer update) share. It is opened
// by the first download and released at the end of the render; while it is held, further
// downloads use it with the proxy result it was opened with.
struct ConnectionRecord {
  bool held = false;
  int accessType = kAccessDirect;
  std::string proxyServer;  // up to 256 characters; may carry credentials, never logged
};

// How long a transfer may take. A stalled server cannot hold a render or the companion for
// longer than this.
struct TransferLimits {
  std::chrono::milliseconds connect{12000};
  std::chrono::milliseconds whole{30000};
};

// What one source of the buffer update came to.
enum class SourceOutcome { Fetched, NotDue, Failed };

struct SourceReport {
  std::wstring type;      // "rss", "webpagecache", "city"
  std::wstring name;      // the entry name: "1", "2", ...
  SourceOutcome outcome = SourceOutcome::NotDue;
  std::uint64_t bytes = 0;  // the document as stored
  long httpStatus = 0;      // 0 when no answer came
  std::string error;        // why it failed, "" otherwise
  std::chrono::milliseconds elapsed{0};
  int pagesFetched = 0;     // cached item pages
  int pagesFailed = 0;
  std::wstring provider;    // weather sources: the provider that served it ("legacy", ...)
};

// Told about each source as the buffer update goes (the companion program shows it).
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  virtual void SourceDone(const SourceReport& report) = 0;
};

struct CurlLibrary;  // online/curl_library.h

struct OnlineState {
  OnlineState();
  ~OnlineState();
  OnlineState(const OnlineState&) = delete;
  OnlineState& operator=(const OnlineState&) = delete;

  // Guards `connection`: a render and a buffer update may run in one process.
  std::mutex connectionLock;
  ConnectionRecord connection;

  TransferLimits limits;
  // The machine's network; tests put a stand-in here. Never null.
  std::unique_ptr<NetworkLayer> network;
  // Told about each source of UpdateAllBuffers; null tells nobody. Not owned.
  UpdateObserver* observer = nullptr;

  // libcurl, loaded by the first download (LoadedCurl in online/download.cpp) and kept; null
  // until then, or when it could not be loaded (curlFailure says why).
  std::once_flag curlLoad;
  std::unique_ptr<CurlLibrary> curl;
  std::string curlFailure;
};

// The device the online operations work on. References, not owned; the caller keeps them
// alive for the call.
struct OnlineDevice {
  ConfigStore& config;
  const DeviceFiles& files;
  const Clock& clock;
  OnlineState& online;
};

// Root values of the configuration that name the servers.
inline constexpr std::wstring_view kWeatherServerValue = L"WeatherServer";
inline constexpr std::wstring_view kNewsHostValue = L"NewsHost";

}  // namespace bl
