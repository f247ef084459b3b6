/*
 * Sets up the online state with the system's network layer, and defines the destructor here, where
 * curl_library.h is included.
 */
#include "online/online_state.h"

#include "online/curl_library.h"

namespace bl {

OnlineState::OnlineState() : network(MakeSystemNetwork()) {}
OnlineState::~OnlineState() = default;

}  // namespace bl
