// A small HTTP server on loopback for the tests: a thread with a listening socket on port 0
// of 127.0.0.1 that answers each request from a table of scripted answers, one connection at
// a time, and closes the connection after each answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bl::testing {

// What the server sends for one path.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "text/xml";
  std::string location;      // a Location header (redirects)
  std::string raw;           // sent as it stands instead of an HTTP answer ("garbage")
  bool stallAfterBody = false;  // send the headers and body, then hold the connection open
  std::size_t announcedLength = 0;  // with stallAfterBody: the Content-Length announced
};

// The usual answers.
inline ScriptedAnswer Ok(std::string body, std::string contentType = "text/xml") {
  ScriptedAnswer answer;
  answer.body = std::move(body);
  answer.contentType = std::move(contentType);
  return answer;
}
inline ScriptedAnswer WithStatus(int status, std::string body = "") {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}
inline ScriptedAnswer Redirect(int status, std::string location) {
  ScriptedAnswer answer = WithStatus(status);
  answer.location = std::move(location);
  return answer;
}
inline ScriptedAnswer RawBytes(std::string bytes) {
  ScriptedAnswer answer;
  answer.raw = std::move(bytes);
  return answer;
}
// Headers announcing `length` bytes, the start of the body, then nothing more.
inline ScriptedAnswer Stalled(std::string start, std::size_t length) {
  ScriptedAnswer answer = Ok(std::move(start));
  answer.stallAfterBody = true;
  answer.announcedLength = length;
  return answer;
}

// One request the server read.
struct SeenRequest {
  std::string path;
  std::string userAgent;
  std::string ifModifiedSince;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackHttpServer() {
    const char stop = 's';
    [[maybe_unused]] const ssize_t written = ::write(stopPipe_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::wstring WideUrl(const std::string& path) const {
    const std::string url = Url(path);
    return std::wstring(url.begin(), url.end());
  }

  void Answer(const std::string& path, ScriptedAnswer answer) {
    const std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

  std::vector<SeenRequest> Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits until fd is readable or the server is stopped; false when stopped.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  void Serve() {
    while (WaitReadable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Handle(client);
      ::close(client);
    }
  }

  static std::string Header(const std::string& request, const std::string& name) {
    const std::size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
  }

  void Send(int client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void Handle(int client) {
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      if (!WaitReadable(client)) return;
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    ScriptedAnswer answer;
    answer.status = 404;
    answer.body = "not here";
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back({path, Header(request, "User-Agent"), Header(request, "If-Modified-Since")});
      if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    if (!answer.raw.empty()) {
      Send(client, answer.raw);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    if (!answer.location.empty()) head += "Location: " + answer.location + "\r\n";
    const std::size_t length = answer.stallAfterBody ? answer.announcedLength : answer.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    Send(client, head + answer.body);
    // A stalled answer holds the connection until the client gives up or the server stops.
    if (answer.stallAfterBody) {
      while (WaitReadable(client)) {
        if (::recv(client, chunk, sizeof chunk, 0) <= 0) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedAnswer> answers_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

}  // namespace bl::testing
