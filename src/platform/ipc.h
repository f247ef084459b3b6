// The shared block and the messages other processes send to the item window.
//
// The item publishes its window in a private folder of the user, the runtime folder
// ($XDG_RUNTIME_DIR/brightleaf/, or /tmp/brightleaf-<uid>/ without XDG_RUNTIME_DIR), mode
// 0700. There the file "BrightleafSharedMemory" (mode 0600) holds two lines: the window
// handle in decimal and the file name of a Unix stream socket (mode 0600) in the same folder.
// Another process of the same user (the companion program, `brightleaf today`'s script) reads
// the block, connects and sends one message record; the item's listener checks the peer's user
// with SO_PEERCRED, accepts only the three external messages and posts them to the window.
//
// Message record, 12 bytes, little-endian: the magic "BLM1" (0x314D4C42), the window handle,
// the message number. The listener answers one byte: 1 posted, 0 refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/window.h"

namespace bl {

class ReadableWatch;

// The external messages (the only ones the listener posts).
inline constexpr UINT WM_ITEM_REFRESH_ON = WM_APP + 23;
inline constexpr UINT WM_ITEM_REFRESH_OFF = WM_APP + 24;
inline constexpr UINT WM_ITEM_POWER_ON = WM_APP + 25;

inline constexpr const char* kSharedBlockName = "BrightleafSharedMemory";
inline constexpr std::uint32_t kExternalMessageMagic = 0x314D4C42;  // "BLM1"

// True for the three messages another process may post.
constexpr bool IsExternalMessage(UINT message) {
  return message == WM_ITEM_REFRESH_ON || message == WM_ITEM_REFRESH_OFF ||
         message == WM_ITEM_POWER_ON;
}

// The runtime folder for the given environment value (null or not absolute: unset) and user:
// <xdgRuntimeDir>/brightleaf, else /tmp/brightleaf-<uid>. Only the name; nothing is made.
std::filesystem::path RuntimeFolderPath(const char* xdgRuntimeDir, std::uint32_t uid);

// The calling user's runtime folder: RuntimeFolderPath of this process's XDG_RUNTIME_DIR and
// its effective user (the one PrepareRuntimeFolder checks the folder against).
std::filesystem::path UserRuntimeFolder();

enum class FolderCreation { MustExist, CreateIfMissing };

// Makes the folder when asked (mode 0700; its parent must exist) and checks that it is a real
// folder (not a symbolic link) owned by the calling user with no group or other access. The
// reason names what is wrong ("/tmp/brightleaf-1000: not owned by this user").
Status PrepareRuntimeFolder(const std::filesystem::path& folder, FolderCreation creation);

// The published item window: the block file and the listening socket with the thread that
// serves it. Owns all three; destruction stops the thread and removes the socket, and the
// block too unless another item has replaced it since.
class SharedBlock {
 public:
  // Prepares the folder (CreateIfMissing), removes what items that no longer run left there
  // (their sockets, and a block whose socket is gone), binds the socket, starts the listener
  // and writes the block (atomically). Messages go to `window` of `windows`, which must outlive this
  // object. Fails with a reason; nothing is left behind then.
  static Expected<std::unique_ptr<SharedBlock>> Create(const std::filesystem::path& folder,
                                                       WindowSystem& windows, HWND window);
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  ~SharedBlock();

  const std::filesystem::path& BlockPath() const { return blockPath_; }
  const std::filesystem::path& SocketPath() const { return socketPath_; }
  // Records posted to the window, and connections or records refused.
  int AcceptedCount() const { return accepted_.load(); }
  int RefusedCount() const { return refused_.load(); }

 private:
  SharedBlock(WindowSystem& windows, HWND window);
  void Accept();
  void Serve(int connection);

  WindowSystem& windows_;
  const HWND window_;
  std::filesystem::path blockPath_;
  std::filesystem::path socketPath_;
  std::string blockText_;
  int listenFd_ = -1;
  std::atomic<int> accepted_{0};
  std::atomic<int> refused_{0};
  std::unique_ptr<ReadableWatch> listener_;  // serves connections on a thread of its own
};

// What a published block says.
struct SharedBlockContents {
  HWND window{};
  std::string socketName;
};

// Reads the block of `folder`, refusing one that is not a regular file owned by the calling
// user and private to them, or whose socket name is not a plain file name.
Expected<SharedBlockContents> ReadSharedBlock(const std::filesystem::path& folder);

// Posts `message` to the item window published in `folder`: reads the block, connects to its
// socket (checking that the listener runs as the same user), sends the record and waits up to
// two seconds for the answer. Fails with a reason: no block, no listener, "message refused".
Status PostExternalMessage(const std::filesystem::path& folder, UINT message);

}  // namespace bl
