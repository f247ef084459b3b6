#include "online/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace bl {

int AppendDebugLog(const DeviceFiles& files, std::string_view message) {
  const auto path = files.MapPath(L"\\debug.txt");
  if (!path) return 0;
  // One write on a file opened for appending: messages of the panel and of the companion
  // program never interleave inside a line.
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const ssize_t written = ::write(fd, message.data(), message.size());
  ::close(fd);
  return written == static_cast<ssize_t>(message.size()) ? 1 : 0;
}

}  // namespace bl
