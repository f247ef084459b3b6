#include "online/debug_log.h"

#include "platform/files.h"

namespace bl {

int AppendDebugLog(const DeviceFiles& files, std::string_view message) {
  const auto path = files.MapPath(L"\\debug.txt");
  if (!path) return 0;
  // One write on a file opened for appending: messages of the panel and of the companion
  // program never interleave inside a line.
  return AppendToFile(*path, message) ? 1 : 0;
}

}  // namespace bl
