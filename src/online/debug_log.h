// The download log: the text file "\debug.txt" in the root folder of the device, opened for
// appending for each message and closed again. Download failures are its only entries; it has
// no levels. Nothing secret (proxy credentials, whole URLs) is ever written to it.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace bl {

// Appends the message as it stands (callers end it with a line end). Returns 1, or 0 when the
// file cannot be opened or written.
int AppendDebugLog(const DeviceFiles& files, std::string_view message);

}  // namespace bl
