#include "online/download.h"

#include <netdb.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "online/connection.h"
#include "online/curl_library.h"
#include "online/debug_log.h"
#include "online/document_text.h"
#include "online/url.h"
#include "platform/text.h"

namespace bl {
namespace {

constexpr long kMaxRedirects = 5;
constexpr const char* kHttpOnly = "http,https";

struct CurlDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
struct HeaderListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// The body as it arrives, kept up to the cap.
struct BodySink {
  std::string* body;
  std::size_t cap;
  bool full = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  const std::size_t room = sink->cap - sink->body->size();
  sink->body->append(data, bytes < room ? bytes : room);
  if (bytes < room) return bytes;
  // Everything the file keeps is here: the rest of the answer is not read.
  sink->full = true;
  return 0;
}

// The value of a header line named `name` (lower case, with its colon), kept only when it is
// short printable text (it may be sent back in a request header); nullopt for other lines.
std::optional<std::string> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line.size() > 128) return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != name[i]) return std::nullopt;
  }
  std::string value(line.substr(name.size()));
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.pop_back();
  }
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  for (const char c : value) {
    if (c < ' ' || c > '~') return std::nullopt;
  }
  return value;
}

// Last-Modified and Expires of the final answer.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // A new status line starts the headers of the next answer of a redirect.
  if (line.starts_with("HTTP/")) {
    response->lastModified.clear();
    response->expires.clear();
  }
  if (auto value = HeaderValue(line, "last-modified:")) response->lastModified = std::move(*value);
  if (auto value = HeaderValue(line, "expires:")) response->expires = std::move(*value);
  return bytes;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The number "Get URL fail" shows: the HTTP status of an answer that is not 2xx, else the
// transfer's own error code.
long FailureCode(const HttpResponse& response) {
  return response.curlCode == 0 ? response.status : response.curlCode;
}


// libcurl, loaded at the first call and kept in the online state; null when it cannot be
// loaded (the reason is in online.curlFailure).
const CurlLibrary* LoadedCurl(OnlineState& online) {
  std::call_once(online.curlLoad, [&online] {
    Expected<std::unique_ptr<CurlLibrary>> loaded = LoadCurlLibrary();
    if (loaded) {
      online.curl = std::move(*loaded);
    } else {
      online.curlFailure = loaded.error();
    }
  });
  return online.curl.get();
}

}  // namespace

NetworkSession::NetworkSession(OnlineState& online) {
  const CurlLibrary* curl = LoadedCurl(online);
  if (curl != nullptr && curl->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) curl_ = curl;
}

NetworkSession::~NetworkSession() {
  if (curl_ != nullptr) curl_->global_cleanup();
}

HttpResponse HttpGet(OnlineState& online, const HttpRequest& request) {
  HttpResponse response;
  const CurlLibrary* const library = LoadedCurl(online);
  if (library == nullptr) {
    response.curlCode = CURLE_FAILED_INIT;
    response.error = online.curlFailure;
    return response;
  }
  const CurlLibrary& c = *library;
  const std::unique_ptr<CURL, CurlDeleter> curl(c.easy_init(), CurlDeleter{library});
  if (!curl) {
    response.curlCode = CURLE_FAILED_INIT;
    response.error = "cannot start a transfer";
    return response;
  }
  CURL* const handle = curl.get();
  BodySink sink{&response.body, request.capBytes};
  char errorText[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, HeaderListDeleter> headers(nullptr, HeaderListDeleter{library});
  for (const std::string& header : request.headers) {
    curl_slist* const grown = c.slist_append(headers.get(), header.c_str());
    if (grown == nullptr) break;
    headers.release();
    headers.reset(grown);
  }

  c.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  c.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kHttpOnly);
  c.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kHttpOnly);
  c.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  c.easy_setopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
  c.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(online.limits.connect.count()));
  c.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(online.limits.whole.count()));
  c.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  c.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
  c.easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  c.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &ReadHeader);
  c.easy_setopt(handle, CURLOPT_HEADERDATA, &response);
  c.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  if (headers) c.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Direct: no proxy, whatever the environment names. Through the connection: its proxy, or
  // none for a direct connection.
  const ConnectionRecord connection = HeldConnection(online);
  if (request.proxy == ProxyUse::Direct || connection.accessType != kAccessProxy) {
    c.easy_setopt(handle, CURLOPT_PROXY, "");
  } else {
    c.easy_setopt(handle, CURLOPT_PROXY, connection.proxyServer.c_str());
  }

  CURLcode code = c.easy_perform(handle);
  if (code == CURLE_WRITE_ERROR && sink.full) code = CURLE_OK;
  response.curlCode = static_cast<int>(code);
  c.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  if (char* type = nullptr; c.easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
                            type != nullptr) {
    response.contentType = type;
  }
  if (code != CURLE_OK) {
    response.error = errorText[0] != '\0' ? errorText : c.easy_strerror(code);
  } else if (!response.Succeeded()) {
    response.error = "HTTP status " + std::to_string(response.status);
  }
  return response;
}

std::int64_t StoreDocument(const DeviceFiles& files, std::wstring_view devicePath,
                           std::string_view body, std::string_view contentType) {
  const std::optional<std::filesystem::path> path = files.MapPath(devicePath);
  if (!path) return -1;
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  const std::string text = DocumentToUtf8(body, contentType);
  if (!WriteFileAtomically(*path, text)) return -1;
  return static_cast<std::int64_t>(text.size());
}

DownloadResult FetchDocument(const OnlineDevice& device, const HttpRequest& request,
                             HttpResponse& response) {
  DownloadResult result;

  // The connection: a failure is noted and the attempt goes on (the machine may be connected
  // by other means).
  std::string proxyServer;
  int accessType = kAccessDirect;
  const std::int32_t connected =
      EnsureConnection(device.online, request.url, proxyServer, accessType);
  if (!ConnectionHeld(device.online)) {
    AppendDebugLog(device.files, Format("ERROR with connection manger: (%i)\n", connected));
  }

  // The probe: the host of this very URL must resolve, else nothing is touched.
  const std::optional<HttpUrlParts> parts = ParseHttpUrl(request.url);
  const int resolved = parts ? device.online.network->ResolveHost(parts->host) : EAI_NONAME;
  if (resolved != 0) {
    AppendDebugLog(device.files, Format("GetHostName fail: (%i)\n", resolved));
    result.probeFailed = true;
    result.error = parts ? "cannot resolve " + parts->host : "not an http or https URL";
    return result;
  }

  response = HttpGet(device.online, request);
  result.status = response.status;
  // "Not modified" answers a conditional request: nothing failed, nothing is new.
  if (response.curlCode == 0 && response.status == 304 && request.conditional) {
    result.unchanged = true;
    return result;
  }
  if (!response.Succeeded()) {
    AppendDebugLog(device.files, Format("Get URL fail (%li)\n", FailureCode(response)));
    result.error = response.error;
  }
  return result;
}

DownloadResult DownloadDocument(const OnlineDevice& device, std::wstring_view url,
                                std::wstring_view bufferPath) {
  HttpRequest request;
  request.url = WideToUtf8(url);
  HttpResponse response;
  DownloadResult result = FetchDocument(device, request, response);
  if (result.probeFailed || !response.Succeeded()) return result;
  result.bytes = StoreDocument(device.files, bufferPath, response.body, response.contentType);
  result.stored = result.bytes >= 0;
  if (!result.stored) result.error = "cannot write " + WideToUtf8(bufferPath);
  return result;
}

DownloadResult DownloadPage(const OnlineDevice& device, std::wstring_view url,
                            std::wstring_view path) {
  DownloadResult result;
  const std::string narrowUrl = WideToUtf8(url);
  if (!ParseHttpUrl(narrowUrl)) {
    result.error = "not an http or https link";
    return result;
  }
  HttpRequest request;
  request.url = narrowUrl;
  request.userAgent = kPageUserAgent;
  request.capBytes = kPageCapBytes;
  request.proxy = ProxyUse::Direct;
  const HttpResponse response = HttpGet(device.online, request);
  result.status = response.status;
  if (!response.Succeeded()) {
    result.error = response.error;
    return result;
  }
  result.bytes = StoreDocument(device.files, path, response.body, response.contentType);
  result.stored = result.bytes >= 0;
  if (!result.stored) result.error = "cannot write " + WideToUtf8(path);
  return result;
}

}  // namespace bl
