#include "platform/net.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace bl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRouteTableBytes = 1 << 20;
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// The file's text, cut at kRouteTableBytes; "" when it cannot be read.
std::string ReadBounded(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kRouteTableBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The blank-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

unsigned long Hex(std::string_view text) {
  const std::string copy(text.substr(0, 16));
  return std::strtoul(copy.c_str(), nullptr, 16);
}

// Calls `row` for each line of a table until it returns true.
template <typename Row>
bool AnyRow(std::string_view table, Row row) {
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    if (row(Fields(line))) return true;
    if (end == std::string_view::npos) break;
    table.remove_prefix(end + 1);
  }
  return false;
}

class SystemNetwork final : public NetworkLayer {
 public:
  explicit SystemNetwork(fs::path procNet) : procNet_(std::move(procNet)) {}

  bool HasDefaultRoute() override {
    return RouteTableHasDefault(ReadBounded(procNet_ / "route")) ||
           Ipv6RouteTableHasDefault(ReadBounded(procNet_ / "ipv6_route"));
  }

  std::string ConfiguredProxy(std::string_view scheme) override {
    // libcurl reads only the lower-case http_proxy (the upper-case one may come from a CGI
    // request header), both cases of the others.
    const char* names[] = {scheme == "https" ? "https_proxy" : "http_proxy",
                           scheme == "https" ? "HTTPS_PROXY" : nullptr, "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
      if (name == nullptr) continue;
      if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
    }
    return {};
  }

  int ResolveHost(const std::string& host) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found != nullptr) freeaddrinfo(found);
    if (result == 0 && host.empty()) return EAI_NONAME;
    return result;
  }

 private:
  fs::path procNet_;
};

}  // namespace

bool RouteTableHasDefault(std::string_view table) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  return AnyRow(table, [](const std::vector<std::string_view>& f) {
    if (f.size() < 8 || f[1] == "Destination") return false;
    return f[1] == "00000000" && f[7] == "00000000" && (Hex(f[3]) & kRouteUp) != 0;
  });
}

bool Ipv6RouteTableHasDefault(std::string_view table) {
  // destination prefix-length source source-length next-hop metric refcnt use flags iface
  return AnyRow(table, [](const std::vector<std::string_view>& f) {
    if (f.size() < 10) return false;
    const unsigned long flags = Hex(f[8]);
    return f[0] == std::string_view("00000000000000000000000000000000") && f[1] == "00" &&
           (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
  });
}

std::unique_ptr<NetworkLayer> MakeSystemNetwork(const std::filesystem::path& procNet) {
  return std::make_unique<SystemNetwork>(procNet);
}

}  // namespace bl
