// The private runtime folder of one `brightleaf render` or `brightleaf check`: the session's
// shared block and socket live there, so that a preview never takes the place of a running
// panel's window.
//
// The folder is <temporary folder>/brightleaf-render-<pid>-XXXXXX, mode 0700. It goes when the
// render ends, also when SIGINT or SIGTERM ends it; the folders of renders whose process no
// longer runs (killed with SIGKILL, crashed) are removed by the next render.
#pragma once

#include <filesystem>
#include <future>
#include <memory>

#include "platform/result.h"

namespace bl::cli {

class RenderFolder {
 public:
  // Makes a new folder and starts the thread that removes the folders dead renders of this
  // user left, then this one when SIGINT or SIGTERM arrives. Call before any other thread
  // starts: the two signals are then blocked in every thread but that one. The folder's end
  // waits for the sweep.
  static Expected<std::unique_ptr<RenderFolder>> Make();
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  ~RenderFolder();

  const std::filesystem::path& Path() const { return path_; }

 private:
  explicit RenderFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  std::future<void> swept_;  // ready once the dead renders' folders are gone
};

// Removes <temporary>/brightleaf-render-<pid>-* folders of this user whose process no longer
// runs. Returns how many went.
int RemoveDeadRenderFolders(const std::filesystem::path& temporary);

}  // namespace bl::cli
