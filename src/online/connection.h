// The data connection of a render or a buffer update.
//
// States of OnlineState::connection:
//   none --EnsureConnection, a route or a proxy exists--> held (access type, proxy kept)
//   none --EnsureConnection, neither exists--> none (E_FAIL returned)
//   held --EnsureConnection--> held (returns at once, outputs untouched)
//   held --ReleaseNetworkConnection (end of every render, end of the update)--> none
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "online/online_state.h"

namespace bl {

// The platform's general failure code, as the connection wait reports it.
inline constexpr std::int32_t kConnectionFailed = static_cast<std::int32_t>(0x80004005u);

// Makes sure a connection is held. When one is held already, returns 0 at once without
// writing the outputs. Otherwise the machine is connected when it has a default route or the
// environment names a proxy for the URL's scheme: the connection is then held with access type
// 3 and that proxy, or 1 (direct) when no proxy is named, and the outputs receive both;
// 0 is returned. Without either, nothing is held and kConnectionFailed is returned.
std::int32_t EnsureConnection(OnlineState& online, std::string_view url, std::string& proxyServer,
                              int& accessType);

// True while a connection is held.
bool ConnectionHeld(OnlineState& online);

// The access type and proxy of the held connection (direct and "" when none is held).
ConnectionRecord HeldConnection(OnlineState& online);

// Releases and forgets the held connection, if any.
void ReleaseNetworkConnection(OnlineState& online);

}  // namespace bl
