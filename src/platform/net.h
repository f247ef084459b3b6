// The network as the online data sees it: whether the machine has a connection, which proxy
// the environment names, and whether a host name resolves.
//
// On the handheld a connection manager brought up a data connection on demand. Here the
// connection is there when the routing table has a default route (IPv4 or IPv6) or when the
// environment names a proxy (libcurl's own conventions: http_proxy, https_proxy, HTTPS_PROXY,
// all_proxy, ALL_PROXY). The host probe is getaddrinfo.
//
// The layer is an interface so that tests can stand in for a machine without network or with
// names that do not resolve; the system one reads /proc/net and the process environment.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace bl {

class NetworkLayer {
 public:
  virtual ~NetworkLayer() = default;
  // True when the routing table has a usable default route.
  virtual bool HasDefaultRoute() = 0;
  // The proxy the environment names for a URL of that scheme ("http" or "https"), or "" for
  // none. The text may carry credentials: callers never log it.
  virtual std::string ConfiguredProxy(std::string_view scheme) = 0;
  // 0 when the host name resolves, else getaddrinfo's error code (never 0).
  virtual int ResolveHost(const std::string& host) = 0;
};

// The machine's own network: default routes from `procNet`/route and `procNet`/ipv6_route
// (each read up to 1 MiB), proxies from the environment at each call, getaddrinfo.
std::unique_ptr<NetworkLayer> MakeSystemNetwork(
    const std::filesystem::path& procNet = "/proc/net");

// True when the text of a /proc/net/route table has an IPv4 default route that is up.
bool RouteTableHasDefault(std::string_view table);
// True when the text of a /proc/net/ipv6_route table has an IPv6 default route that is up and
// does not reject (the kernel keeps a rejecting default on "lo").
bool Ipv6RouteTableHasDefault(std::string_view table);

}  // namespace bl
