#include "platform/ipc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/readable_watch.h"
#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRecordSize = 12;
constexpr std::size_t kMaxBlockSize = 256;
constexpr std::size_t kMaxSocketName = 64;
constexpr int kListenerTimeoutSeconds = 1;  // a client that stalls cannot hold the listener
constexpr int kClientTimeoutSeconds = 2;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file descriptor closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void PutLittleEndian(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetLittleEndian(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

// Reads exactly `size` bytes; false on end of stream, error or timeout.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool WriteExactly(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void SetTimeouts(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// The user at the other end of a connected Unix socket; -1 when it cannot be told.
long PeerUid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return static_cast<long>(credentials.uid);
}

// A socket address for the path; false when the path does not fit.
bool SocketAddress(const fs::path& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A socket name as the block may hold it: a plain file name of safe characters.
bool IsPlainSocketName(std::string_view name) {
  if (name.empty() || name.size() > kMaxSocketName || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Checks that an open file is a regular file private to the calling user.
Status CheckPrivateFile(int fd, const fs::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Failure{ErrnoText(path.string())};
  if (!S_ISREG(info.st_mode)) return Failure{path.string() + ": not a regular file"};
  if (info.st_uid != ::geteuid()) return Failure{path.string() + ": not owned by this user"};
  if ((info.st_mode & 077) != 0) return Failure{path.string() + ": open to other users"};
  return {};
}

// The whole (small) text of a file, or nullopt.
std::optional<std::string> ReadSmallFile(int fd) {
  std::string text;
  std::array<char, kMaxBlockSize + 1> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > kMaxBlockSize) return std::nullopt;
  }
  return text;
}

Expected<SharedBlockContents> ParseBlock(std::string_view text, const fs::path& path) {
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  if (second == std::string_view::npos) return Failure{path.string() + ": not a shared block"};
  const std::string_view handle = text.substr(0, first);
  const std::string_view name = text.substr(first + 1, second - first - 1);
  const bool digits = !handle.empty() && handle.size() <= 9 &&
                      handle.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits || !IsPlainSocketName(name)) return Failure{path.string() + ": not a shared block"};
  const int number = ReadDecimalInt(Utf8ToWide(handle));
  if (number <= 0) return Failure{path.string() + ": no window in the shared block"};
  return SharedBlockContents{HWND{static_cast<std::uint32_t>(number)}, std::string(name)};
}

// Writes the block through a private temporary file renamed into place, so a reader sees the
// old block or the new one, never half of one.
Status WriteBlock(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temporary.c_str());
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0600));
  if (file.get() < 0) return Failure{ErrnoText("cannot write " + temporary.string())};
  const bool written = ::fchmod(file.get(), 0600) == 0 &&
                       ::write(file.get(), text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size());
  if (!written) {
    const std::string reason = ErrnoText("cannot write " + temporary.string());
    ::unlink(temporary.c_str());
    return Failure{reason};
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = ErrnoText("cannot publish " + path.string());
    ::unlink(temporary.c_str());
    return Failure{reason};
  }
  return {};
}

// True when no process of this number runs. A number another user's process holds counts
// as running.
bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The process number in a name made of prefix, decimal digits and suffix; 0 for another name.
pid_t NumberIn(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return 0;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return static_cast<pid_t>(std::stol(std::string(digits)));
}

// What an item that ended without cleaning up (a crash, kill -9) left in the folder: its
// socket and a half-written block, and the block itself when its socket is gone. Only entries
// of this user whose process no longer runs are touched.
void RemoveDeadItems(const fs::path& folder) {
  std::error_code error;
  const std::string blockTemporary = std::string(kSharedBlockName) + ".";
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = NumberIn(name, "item-", ".sock");
    if (pid == 0) pid = NumberIn(name, blockTemporary, ".tmp");
    if (pid == 0 || pid == ::getpid() || !ProcessGone(pid)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode)) ::unlink(entry.path().c_str());
  }
  Expected<SharedBlockContents> block = ReadSharedBlock(folder);
  if (block && !fs::exists(folder / block->socketName, error)) ::unlink((folder / kSharedBlockName).c_str());
}

}  // namespace

fs::path RuntimeFolderPath(const char* xdgRuntimeDir, std::uint32_t uid) {
  if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/') {
    return fs::path(xdgRuntimeDir) / "brightleaf";
  }
  return fs::path("/tmp") / ("brightleaf-" + std::to_string(uid));
}

fs::path UserRuntimeFolder() {
  static_assert(sizeof(uid_t) == sizeof(std::uint32_t), "user ids fit 32 bits");
  return RuntimeFolderPath(std::getenv("XDG_RUNTIME_DIR"), ::geteuid());
}

Status PrepareRuntimeFolder(const fs::path& folder, FolderCreation creation) {
  if (creation == FolderCreation::CreateIfMissing && ::mkdir(folder.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    return Failure{ErrnoText("cannot make " + folder.string())};
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return Failure{ErrnoText(folder.string())};
  if (S_ISLNK(info.st_mode)) return Failure{folder.string() + ": a symbolic link"};
  if (!S_ISDIR(info.st_mode)) return Failure{folder.string() + ": not a folder"};
  if (info.st_uid != ::geteuid()) return Failure{folder.string() + ": not owned by this user"};
  if ((info.st_mode & 077) != 0) return Failure{folder.string() + ": open to other users"};
  return {};
}

// ---- The item's side -------------------------------------------------------------------

SharedBlock::SharedBlock(WindowSystem& windows, HWND window) : windows_(windows), window_(window) {}

Expected<std::unique_ptr<SharedBlock>> SharedBlock::Create(const fs::path& folder,
                                                           WindowSystem& windows, HWND window) {
  if (Status ready = PrepareRuntimeFolder(folder, FolderCreation::CreateIfMissing); !ready) {
    return Failure{ready.error()};
  }
  RemoveDeadItems(folder);
  std::unique_ptr<SharedBlock> block(new SharedBlock(windows, window));
  const std::string socketName = "item-" + std::to_string(::getpid()) + ".sock";
  const fs::path socketPath = folder / socketName;
  sockaddr_un address;
  if (!SocketAddress(socketPath, address)) return Failure{socketPath.string() + ": path too long"};

  // The listening socket, private to the user (the folder already is).
  Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return Failure{ErrnoText("cannot make a socket")};
  ::unlink(socketPath.c_str());  // left by an earlier process of the same number
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Failure{ErrnoText("cannot bind " + socketPath.string())};
  }
  block->socketPath_ = socketPath;
  if (::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
    return Failure{ErrnoText("cannot listen on " + socketPath.string())};
  }
  block->listenFd_ = listener.release();

  // The listener thread.
  Expected<std::unique_ptr<ReadableWatch>> watch =
      ReadableWatch::Start(block->listenFd_, [raw = block.get()] { raw->Accept(); });
  if (!watch) return Failure{"cannot start the listener: " + watch.error()};
  block->listener_ = std::move(*watch);

  // The block that names the window and the socket.
  const fs::path blockPath = folder / kSharedBlockName;
  const std::string text =
      std::to_string(static_cast<std::uint32_t>(window)) + "\n" + socketName + "\n";
  if (Status written = WriteBlock(blockPath, text); !written) return Failure{written.error()};
  block->blockPath_ = blockPath;
  block->blockText_ = text;
  return block;
}

SharedBlock::~SharedBlock() {
  listener_.reset();  // the thread ends before the socket it watches closes
  if (listenFd_ >= 0) ::close(listenFd_);
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  if (!blockPath_.empty()) {
    // Another item may have published itself since; its block stays.
    Descriptor file(::open(blockPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() >= 0 && ReadSmallFile(file.get()) == blockText_) ::unlink(blockPath_.c_str());
  }
}

void SharedBlock::Accept() {
  Descriptor connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.get() >= 0) Serve(connection.get());
}

// One connection: a peer of the same user sends one record and gets one answer byte. Peers of
// other users get no answer at all.
void SharedBlock::Serve(int connection) {
  if (PeerUid(connection) != static_cast<long>(::geteuid())) {
    ++refused_;
    return;
  }
  SetTimeouts(connection, kListenerTimeoutSeconds);
  std::array<std::uint8_t, kRecordSize> record{};
  bool posted = false;
  if (ReadExactly(connection, record.data(), record.size())) {
    const std::uint32_t magic = GetLittleEndian(&record[0]);
    const HWND target{GetLittleEndian(&record[4])};
    const UINT message = GetLittleEndian(&record[8]);
    posted = magic == kExternalMessageMagic && target == window_ && IsExternalMessage(message) &&
             windows_.PostMessage(window_, message, 0, 0);
  }
  posted ? ++accepted_ : ++refused_;
  const std::uint8_t answer = posted ? 1 : 0;
  WriteExactly(connection, &answer, 1);
}

// ---- Other processes' side -------------------------------------------------------------

Expected<SharedBlockContents> ReadSharedBlock(const fs::path& folder) {
  const fs::path path = folder / kSharedBlockName;
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return Failure{"no item window is published in " + folder.string()};
    return Failure{ErrnoText(path.string())};
  }
  if (Status ok = CheckPrivateFile(file.get(), path); !ok) return Failure{ok.error()};
  std::optional<std::string> text = ReadSmallFile(file.get());
  if (!text) return Failure{path.string() + ": not a shared block"};
  return ParseBlock(*text, path);
}

Status PostExternalMessage(const fs::path& folder, UINT message) {
  if (Status ok = PrepareRuntimeFolder(folder, FolderCreation::MustExist); !ok) return ok;
  Expected<SharedBlockContents> block = ReadSharedBlock(folder);
  if (!block) return Failure{block.error()};

  const fs::path socketPath = folder / block->socketName;
  sockaddr_un address;
  if (!SocketAddress(socketPath, address)) return Failure{socketPath.string() + ": path too long"};
  Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return Failure{ErrnoText("cannot make a socket")};
  SetTimeouts(connection.get(), kClientTimeoutSeconds);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return Failure{ErrnoText("cannot reach the item window at " + socketPath.string())};
  }
  if (PeerUid(connection.get()) != static_cast<long>(::geteuid())) {
    return Failure{socketPath.string() + ": the listener runs as another user"};
  }

  std::array<std::uint8_t, kRecordSize> record{};
  PutLittleEndian(&record[0], kExternalMessageMagic);
  PutLittleEndian(&record[4], static_cast<std::uint32_t>(block->window));
  PutLittleEndian(&record[8], message);
  if (!WriteExactly(connection.get(), record.data(), record.size())) {
    return Failure{ErrnoText("cannot send to " + socketPath.string())};
  }
  std::uint8_t answer = 0;
  if (!ReadExactly(connection.get(), &answer, 1)) {
    return Failure{"no answer from the item window at " + socketPath.string()};
  }
  if (answer != 1) return Failure{"message refused"};
  return {};
}

}  // namespace bl
