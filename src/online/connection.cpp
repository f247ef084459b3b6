/*
 * Keeps the record of the one data connection in the online state, with each function here taking
 * the same lock. Once EnsureConnection has filled the record, further calls change nothing until
 * ReleaseNetworkConnection resets it.
 */
#include "online/connection.h"

#include "online/url.h"

namespace bl {
namespace {

constexpr std::size_t kProxyServerChars = 256;

}  // namespace

std::int32_t EnsureConnection(OnlineState& online, std::string_view url, std::string& proxyServer,
                              int& accessType) {
  const std::lock_guard lock(online.connectionLock);
  if (online.connection.held) return 0;

  // A URL that does not parse is looked up as "http".
  const std::optional<HttpUrlParts> parts = ParseHttpUrl(url);
  std::string proxy = online.network->ConfiguredProxy(parts ? parts->scheme : "http");
  if (proxy.size() > kProxyServerChars) proxy.resize(kProxyServerChars);
  // A named proxy is enough by itself; the default route matters only without one.
  if (proxy.empty() && !online.network->HasDefaultRoute()) return kConnectionFailed;

  online.connection.held = true;
  online.connection.accessType = proxy.empty() ? kAccessDirect : kAccessProxy;
  online.connection.proxyServer = proxy;
  proxyServer = std::move(proxy);
  accessType = online.connection.accessType;
  return 0;
}

bool ConnectionHeld(OnlineState& online) {
  const std::lock_guard lock(online.connectionLock);
  return online.connection.held;
}

// Returns a copy made under the lock, so a later release does not alter what the caller holds.
ConnectionRecord HeldConnection(OnlineState& online) {
  const std::lock_guard lock(online.connectionLock);
  return online.connection.held ? online.connection : ConnectionRecord{};
}

void ReleaseNetworkConnection(OnlineState& online) {
  const std::lock_guard lock(online.connectionLock);
  online.connection = ConnectionRecord{};
}

}  // namespace bl
