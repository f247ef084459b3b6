/*
 * Exercises the shared block and its socket end to end: a test publishes a block for a window,
 * sends message numbers through the socket, and then compares what the window received with what
 * the block counted. The fixture gives each test its own temporary root, a window whose handler
 * records messages, and a folder path that does not exist until a test creates it. Sending needs
 * no pumping, but reading does: the window sees a message only when its queue is pumped, so every
 * check of delivered messages follows the send. Other tests plant files by hand to drive the
 * refusal and cleanup paths.
 */
#include "platform/ipc.h"

#include <gtest/gtest.h>
#include <thread>
#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

// Uses lstat, so a symbolic link reports itself and not its target. The result holds the file type
// bits as well as the permissions, which is why callers either mask with 0777 or apply S_ISREG or
// S_ISSOCK. If lstat fails, the expectation is recorded and the zeroed struct yields 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

void WriteText(const fs::path& path, const std::string& text, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode changes. The chmod sets the exact mode whatever the umask is, which a mode given at
  // creation would not guarantee.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once, and the framework then skips the test body.
    ASSERT_TRUE(device_.Made()) << device_.Error();
    // Only the path is set; the tests themselves cover creating the folder, either directly or
    // through Publish.
    folder_ = base_ / "brightleaf";
    CREATESTRUCT create;
    create.windowProc = [this](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
      // WM_CREATE belongs to making the window, so it is left out and Delivered can be compared
      // with exactly the messages a test sent.
      if (message != WM_CREATE) received_.push_back(message);
      return 0;
    };
    window_ = windows_.CreateWindow(create);
  }
  // On failure this records the error and returns null, so callers assert the pointer before using
  // it. The tests hold the block in a local variable, so it is destroyed before the fixture's
  // window system and folder.
  std::unique_ptr<SharedBlock> Publish() {
    auto block = SharedBlock::Create(folder_, windows_, window_);
    EXPECT_TRUE(block) << block.error();
    return block ? std::move(*block) : nullptr;
  }
  // What reached the window since the last call.
  std::vector<UINT> Delivered() {
    // Pumping comes first because messages wait in the queue until then. The swap empties the
    // record, so a second call without new messages returns an empty list.
    windows_.PumpUntilIdle();
    std::vector<UINT> out;
    out.swap(received_);
    return out;
  }

  // Order matters here: members are initialized from top to bottom, and base_ reads its path from
  // device_.
  TempDevice device_{"ipc"};
  const fs::path base_ = device_.Root();
  fs::path folder_;
  WindowSystem windows_{WindowSystemOptions{TimerClock::Manual, nullptr}};
  HWND window_{};
  std::vector<UINT> received_;
};

// Only an absolute environment path is used, and then the user number plays no part. An unset,
// empty or relative value falls back to /tmp, where the number keeps users apart: with 42 the
// result is /tmp/brightleaf-42.
TEST(RuntimeFolderTest, PathFromTheEnvironment) {
  EXPECT_EQ(RuntimeFolderPath("/run/user/1000", 1000), fs::path("/run/user/1000/brightleaf"));
  EXPECT_EQ(RuntimeFolderPath(nullptr, 1000), fs::path("/tmp/brightleaf-1000"));
  EXPECT_EQ(RuntimeFolderPath("", 42), fs::path("/tmp/brightleaf-42"));
  EXPECT_EQ(RuntimeFolderPath("relative/dir", 42), fs::path("/tmp/brightleaf-42"));
}

TEST_F(IpcTest, FolderIsMadePrivateAndForeignOnesAreRefused) {
  // With MustExist a missing folder is an error and is not created, so the next call still has
  // something to make.
  EXPECT_FALSE(PrepareRuntimeFolder(folder_, FolderCreation::MustExist));
  ASSERT_TRUE(PrepareRuntimeFolder(folder_, FolderCreation::CreateIfMissing));
  EXPECT_EQ(ModeOf(folder_) & 0777, 0700u);
  EXPECT_TRUE(PrepareRuntimeFolder(folder_, FolderCreation::MustExist));

  const fs::path open = base_ / "open";
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0755);
  // CreateIfMissing does not excuse an existing folder with a loose mode: 0755 lets others read
  // and enter, so it is refused.
  Status refused = PrepareRuntimeFolder(open, FolderCreation::CreateIfMissing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("open to other users"), std::string::npos) << refused.error();

  const fs::path link = base_ / "link";
  // The link points to the folder accepted just above, so the link itself is the only ground for
  // refusal.
  fs::create_directory_symlink(folder_, link);
  refused = PrepareRuntimeFolder(link, FolderCreation::MustExist);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("symbolic link"), std::string::npos) << refused.error();

  const fs::path file = base_ / "file";
  WriteText(file, "x", 0600);
  EXPECT_FALSE(PrepareRuntimeFolder(file, FolderCreation::CreateIfMissing));
}

TEST_F(IpcTest, BlockAndSocketArePrivateAndNameTheWindow) {
  std::unique_ptr<SharedBlock> block = Publish();
  ASSERT_TRUE(block);
  EXPECT_EQ(ModeOf(folder_) & 0777, 0700u);
  EXPECT_EQ(block->BlockPath(), folder_ / "BrightleafSharedMemory");
  EXPECT_TRUE(S_ISREG(ModeOf(block->BlockPath())));
  EXPECT_EQ(ModeOf(block->BlockPath()) & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(ModeOf(block->SocketPath())));
  EXPECT_EQ(ModeOf(block->SocketPath()) & 0777, 0600u);

  Expected<SharedBlockContents> contents = ReadSharedBlock(folder_);
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(contents->window, window_);
  // The block stores the socket as a name relative to the folder, so a reader must join the two to
  // get a path it can connect to.
  EXPECT_EQ(folder_ / contents->socketName, block->SocketPath());
}

TEST_F(IpcTest, ExternalMessagesArriveOthersAreRefused) {
  std::unique_ptr<SharedBlock> block = Publish();
  ASSERT_TRUE(block);
  // Acceptance goes by a list of message numbers, not by a range: neighbours in the WM_APP range
  // are refused, as are system messages, zero and the largest 32-bit value.
  struct Case {
    UINT message;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {WM_ITEM_REFRESH_ON, true},  {WM_ITEM_REFRESH_OFF, true}, {WM_ITEM_POWER_ON, true},
      {WM_APP + 26, false},        {WM_APP + 27, false},        {WM_APP + 22, false},
      {WM_DESTROY, false},         {WM_PAINT, false},           {0, false},
      {0xFFFFFFFF, false},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Status sent = PostExternalMessage(folder_, c.message);
    if (c.accepted) {
      ++accepted;
      EXPECT_TRUE(sent) << sent.error();
      // Delivered is called in each round, so a message that leaked from an earlier case would
      // show up here.
      EXPECT_EQ(Delivered(), (std::vector<UINT>{c.message}));
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), "message refused");
      EXPECT_TRUE(Delivered().empty());
    }
  }
  EXPECT_EQ(block->AcceptedCount(), accepted);
  // Refusals are counted by the receiving block, so the sender does pass on bad numbers. With
  // these ten cases, three are accepted and seven refused.
  EXPECT_EQ(block->RefusedCount(), static_cast<int>(cases.size()) - accepted);
}

// Connects to the socket and sends raw bytes; returns the answer byte, or -1 for none.
int SendRaw(const fs::path& socket, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most one byte less than the field, into a zeroed struct, keeps the path terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  int answer = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. Closing the write side afterwards gives the listener an end of input,
    // so a short or empty record is not waited on for more bytes.
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::uint8_t byte = 0;
    if (::recv(fd, &byte, 1, 0) == 1) answer = byte;
  }
  ::close(fd);
  return answer;
}

// Lays out three 32-bit values as 12 bytes, lowest byte first, whatever the host order. For
// example, 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> Record(std::uint32_t magic, std::uint32_t window, std::uint32_t message) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : {magic, window, message}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

TEST_F(IpcTest, MalformedRecordsAreRefused) {
  std::unique_ptr<SharedBlock> block = Publish();
  ASSERT_TRUE(block);
  const auto window = static_cast<std::uint32_t>(window_);
  // The valid record goes first as a control: answer 1 means accepted and 0 refused. Each later
  // record spoils one thing: the magic, the window number, the length (7 of 12 bytes), or all
  // content. That makes four refusals and one delivery.
  EXPECT_EQ(SendRaw(block->SocketPath(), Record(kExternalMessageMagic, window, WM_ITEM_POWER_ON)), 1);
  EXPECT_EQ(SendRaw(block->SocketPath(), Record(0x12345678, window, WM_ITEM_POWER_ON)), 0);
  EXPECT_EQ(SendRaw(block->SocketPath(), Record(kExternalMessageMagic, window + 1, WM_ITEM_POWER_ON)), 0);
  std::vector<std::uint8_t> shortRecord = Record(kExternalMessageMagic, window, WM_ITEM_POWER_ON);
  shortRecord.resize(7);
  EXPECT_EQ(SendRaw(block->SocketPath(), shortRecord), 0);
  EXPECT_EQ(SendRaw(block->SocketPath(), {}), 0);
  EXPECT_EQ(Delivered(), (std::vector<UINT>{WM_ITEM_POWER_ON}));
  EXPECT_EQ(block->RefusedCount(), 4);
}

TEST_F(IpcTest, PeersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::unique_ptr<SharedBlock> block = Publish();
  ASSERT_TRUE(block);
  // Let the other user reach the socket at all; the listener alone must keep them out.
  ::chmod(base_.c_str(), 0711);
  ::chmod(folder_.c_str(), 0711);
  ::chmod(block->SocketPath().c_str(), 0666);
  const std::vector<std::uint8_t> record =
      Record(kExternalMessageMagic, static_cast<std::uint32_t>(window_), WM_ITEM_REFRESH_ON);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because once the user is no longer root the process may not
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    // No answer byte gives exit code 0, while an answer of 0 or 1 gives 20 or 21. Leaving through
    // _exit skips destructors, so the child does not remove the socket, block and temporary folder
    // the parent still uses.
    const int answer = SendRaw(block->SocketPath(), record);
    ::_exit(answer == -1 ? 0 : 20 + answer);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not change user; 2x: answered x";
  EXPECT_TRUE(Delivered().empty());
  // No answer could also mean that the connection failed; the count of one shows that the listener
  // saw the peer and turned it away.
  EXPECT_EQ(block->RefusedCount(), 1);
  EXPECT_EQ(block->AcceptedCount(), 0);
}

TEST_F(IpcTest, DestructionRemovesSocketAndBlockUnlessReplaced) {
  std::unique_ptr<SharedBlock> block = Publish();
  ASSERT_TRUE(block);
  const fs::path socket = block->SocketPath();
  block.reset();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_FALSE(fs::exists(folder_ / "BrightleafSharedMemory"));
  Status sent = PostExternalMessage(folder_, WM_ITEM_REFRESH_ON);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("no item window"), std::string::npos) << sent.error();

  // Another item publishing itself meanwhile keeps its block.
  block = Publish();
  ASSERT_TRUE(block);
  // Stands in for a second item's block. Destruction must notice that the content is no longer its
  // own and leave the file. The named socket does not exist, so sending now fails at the
  // connection and not for lack of a block.
  WriteText(folder_ / "BrightleafSharedMemory", "77\nitem-1.sock\n", 0600);
  block.reset();
  EXPECT_TRUE(fs::exists(folder_ / "BrightleafSharedMemory"));
  sent = PostExternalMessage(folder_, WM_ITEM_REFRESH_ON);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("cannot reach"), std::string::npos) << sent.error();
}

TEST_F(IpcTest, UntrustworthyBlocksAreNotRead) {
  ASSERT_TRUE(PrepareRuntimeFolder(folder_, FolderCreation::CreateIfMissing));
  const fs::path path = folder_ / "BrightleafSharedMemory";
  struct Case {
    const char* text;
    mode_t mode;
    const char* reason;
  };
  // The first text is well formed and fails on its mode alone. A socket name with a path could
  // lead out of the folder: joining /tmp/x.sock to it yields /tmp/x.sock itself. A negative number
  // does not parse, while zero parses but names no window. The last text lacks the line breaks
  // that separate the fields.
  const std::vector<Case> cases = {
      {"5\nitem-1.sock\n", 0644, "open to other users"},
      {"5\n../item-1.sock\n", 0600, "not a shared block"},
      {"5\n/tmp/x.sock\n", 0600, "not a shared block"},
      {"-5\nitem-1.sock\n", 0600, "not a shared block"},
      {"0\nitem-1.sock\n", 0600, "no window"},
      {"5 item-1.sock", 0600, "not a shared block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(path);
    WriteText(path, c.text, c.mode);
    Expected<SharedBlockContents> contents = ReadSharedBlock(folder_);
    ASSERT_FALSE(contents);
    EXPECT_NE(contents.error().find(c.reason), std::string::npos) << contents.error();
  }
  fs::remove(path);
  fs::create_symlink(base_ / "elsewhere", path);
  EXPECT_FALSE(ReadSharedBlock(folder_));
}

// The number of a process that has ended (started and reaped here).
pid_t DeadProcessNumber() {
  const pid_t pid = ::fork();
  // The child leaves without running the test program's exit handlers. The wait then reaps it,
  // since an unreaped child still counts as an existing process.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A socket file as a killed item leaves it: bound, its listener gone.
void LeaveSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. The assertion
  // returns from the function on failure, which is allowed only because it returns void.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// What an item killed with SIGKILL leaves (its socket, its block, a half-written block) goes
// when the next item publishes itself: one socket is left, the block names it and messages
// arrive. The socket of an item that still runs stays.
TEST_F(IpcTest, NextItemRemovesWhatDeadItemsLeft) {
  ASSERT_TRUE(PrepareRuntimeFolder(folder_, FolderCreation::CreateIfMissing));
  const pid_t dead = DeadProcessNumber();
  const std::string deadSocket = "item-" + std::to_string(dead) + ".sock";
  LeaveSocket(folder_ / deadSocket);
  // Nothing listens on this socket either, so it survives only because the process number in its
  // name belongs to a running process, here the parent of the test.
  LeaveSocket(folder_ / ("item-" + std::to_string(::getppid()) + ".sock"));  // a running process
  WriteText(folder_ / kSharedBlockName, "7\n" + deadSocket + "\n", 0600);
  WriteText(folder_ / (std::string(kSharedBlockName) + "." + std::to_string(dead) + ".tmp"), "7\n", 0600);

  auto block = Publish();
  ASSERT_TRUE(block);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {kSharedBlockName, "item-" + std::to_string(::getpid()) + ".sock",
                                             "item-" + std::to_string(::getppid()) + ".sock"};
  std::vector<std::string> sortedExpected = expected;
  // Directory order is unspecified, and process numbers sort as text, so item-1000.sock comes
  // before item-999.sock. Sorting both lists makes them comparable.
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(names, sortedExpected);
  Expected<SharedBlockContents> contents = ReadSharedBlock(folder_);
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(contents->socketName, "item-" + std::to_string(::getpid()) + ".sock");
  std::thread sender([this] { EXPECT_TRUE(PostExternalMessage(folder_, WM_ITEM_POWER_ON)); });
  sender.join();  // the answer comes after the message was posted
  EXPECT_EQ(Delivered(), std::vector<UINT>{WM_ITEM_POWER_ON});
}

// A block whose socket is gone names no window; the new item's block takes its place.
TEST_F(IpcTest, BlockNamingAMissingSocketIsRemoved) {
  ASSERT_TRUE(PrepareRuntimeFolder(folder_, FolderCreation::CreateIfMissing));
  // Only the block is written, with no socket file beside it. Reading it back after publishing
  // must give the new window and not 7.
  WriteText(folder_ / kSharedBlockName, "7\nitem-" + std::to_string(DeadProcessNumber()) + ".sock\n", 0600);
  auto block = Publish();
  ASSERT_TRUE(block);
  EXPECT_EQ(ReadSharedBlock(folder_)->window, window_);
}

}  // namespace
}  // namespace bl
