// HTTP downloads over libcurl: the transfer itself (HttpGet), the storing of a document as a
// buffer file (StoreDocument), and the two downloads of the buffer loader: DownloadDocument
// (feeds, weather documents, cached pages) and DownloadPage (the pages feed items link to).
//
// Only http and https are spoken; redirects are followed to http or https only, at most 5.
// A transfer may take 12 seconds to connect and 30 in all (OnlineState::limits). A transfer
// counts as successful only when it completed and the final answer's status is 2xx; only then
// is the file replaced, atomically, so a failure never loses the last good document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "online/online_state.h"

namespace bl {

// User agents of the two downloads.
inline constexpr const char* kDocumentUserAgent = "InetURL/1.0";
inline constexpr const char* kPageUserAgent =
    "Mozilla/4.0 (compatible; MSIE 4.01; Windows CE; PPC; 240x320)";

// What reaches a file: the response was read in pieces of at most 1014 bytes, of which the
// first 9 (documents) or 97 (pages) were kept.
inline constexpr std::size_t kDocumentCapBytes = 9 * 1014;
inline constexpr std::size_t kPageCapBytes = 97 * 1014;

enum class ProxyUse { Direct, Connection };

struct HttpRequest {
  std::string url;
  std::string userAgent = kDocumentUserAgent;
  std::size_t capBytes = kDocumentCapBytes;  // bytes of the body kept; the rest is not read
  ProxyUse proxy = ProxyUse::Connection;     // through the held connection's proxy, or direct
  std::vector<std::string> headers;          // further request headers, "Name: value"
  bool conditional = false;                  // headers hold If-Modified-Since: 304 is no failure
};

struct HttpResponse {
  int curlCode = 0;   // CURLcode; 0 = the transfer completed (or stopped at the cap)
  long status = 0;    // the final answer's HTTP status; 0 when none came
  std::string body;   // at most capBytes bytes
  std::string contentType;
  std::string lastModified;  // the final answer's Last-Modified (short printable text), or ""
  std::string expires;       // the final answer's Expires, the same way
  std::string error;  // one line, "" on success
  bool Succeeded() const { return curlCode == 0 && status >= 200 && status < 300; }
};

// One GET. Never throws; every failure is in the response.
HttpResponse HttpGet(OnlineState& online, const HttpRequest& request);

// Writes a downloaded body as the document at a device path: decoded to UTF-8
// (DocumentToUtf8), written to a temporary file beside it and renamed over it. A missing
// folder is made. Returns the bytes written, or -1 when the file could not be written (the
// old one then stays).
std::int64_t StoreDocument(const DeviceFiles& files, std::wstring_view devicePath,
                           std::string_view body, std::string_view contentType);

// Keeps the library's global set-up (libcurl, TLS) alive while it exists; the buffer loader
// holds one over each download and the page downloads that follow it. The first one loads
// libcurl into the online state.
class NetworkSession {
 public:
  explicit NetworkSession(OnlineState& online);
  ~NetworkSession();
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;
  bool Started() const { return curl_ != nullptr; }

 private:
  const CurlLibrary* curl_ = nullptr;  // set when the global set-up succeeded
};

struct DownloadResult {
  bool probeFailed = false;  // the URL's host did not resolve: nothing was attempted
  bool stored = false;       // the file holds a new document
  bool unchanged = false;    // a conditional request was answered "not modified" (304)
  bool notExpired = false;   // the answer the buffer holds had not expired: nothing was asked
  long status = 0;
  std::int64_t bytes = 0;    // bytes stored
  std::string error;         // why it failed, "" otherwise
};

// The network part of DownloadDocument without the storing: brings up the connection (a
// failure is logged and the attempt goes on), probes the request URL's host (a failure is
// logged, probeFailed is set and no request is made) and makes the request. A request that
// fails or answers other than 2xx is logged ("Get URL fail") with its reason in the result,
// except a 304 to a conditional request, which sets `unchanged`; the answer is in `response`
// either way.
DownloadResult FetchDocument(const OnlineDevice& device, const HttpRequest& request,
                             HttpResponse& response);

// The network half of LoadBuffer: brings up the connection (a failure is logged and the
// attempt goes on), probes the URL's host (a failure is logged and ends the download before
// anything is written), fetches the URL with the document agent through the connection's
// proxy, and on success stores the document at bufferPath (first kDocumentCapBytes bytes).
// A failed request is logged and leaves the file as it was.
DownloadResult DownloadDocument(const OnlineDevice& device, std::wstring_view url,
                                std::wstring_view bufferPath);

// A cached item page: the page agent, direct, first kPageCapBytes bytes. Only http and https
// URLs are fetched; on failure the old file stays.
DownloadResult DownloadPage(const OnlineDevice& device, std::wstring_view url,
                            std::wstring_view path);

}  // namespace bl
