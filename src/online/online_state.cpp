#include "online/online_state.h"

namespace bl {

OnlineState::OnlineState() : network(MakeSystemNetwork()) {}
OnlineState::~OnlineState() = default;

}  // namespace bl
