// The private runtime folder of one `brightleaf render` or `brightleaf check`: the session's
// shared block and socket live there, so that a preview never takes the place of a running
// panel's window.
//
// The folder is <temporary folder>/brightleaf-render-<pid>-XXXXXX, mode 0700. It goes when the
// render ends, also when SIGINT or SIGTERM ends it; the folders of renders whose process no
// longer runs (killed with SIGKILL, crashed) are removed by the next render.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/result.h"

namespace bl::cli {

class RenderFolder {
 public:
  // Removes the folders dead renders of this user left, then makes a new one and starts the
  // thread that removes it when SIGINT or SIGTERM arrives. Call before any other thread starts:
  // the two signals are then blocked in every thread but that one.
  static Expected<std::unique_ptr<RenderFolder>> Make();
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  ~RenderFolder();

  const std::filesystem::path& Path() const { return path_; }

 private:
  explicit RenderFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes <temporary>/brightleaf-render-<pid>-* folders of this user whose process no longer
// runs. Returns how many went.
int RemoveDeadRenderFolders(const std::filesystem::path& temporary);

}  // namespace bl::cli
