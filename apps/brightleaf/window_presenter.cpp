#include "window_presenter.h"

namespace bl::cli {

Expected<LoadedPresenter> OpenWindowPresenter(const std::filesystem::path& installFolder,
                                              const PresenterOptions& options) {
  const std::filesystem::path file = installFolder / kPresenterModuleFileName;
  Expected<Library> module = LoadLibraryFile(file, LibraryUnload::AtExit);
  if (!module) return Failure{"cannot open a window: cannot load " + file.string() + ": " + module.error()};
  const auto open = reinterpret_cast<OpenPresenterEntry>(module->GetProcAddress(kOpenPresenterEntry));
  if (open == nullptr) return Failure{"cannot open a window: " + file.string() + " has no " + kOpenPresenterEntry};
  std::string failure;
  std::unique_ptr<WindowPresenter> presenter(open(options, failure));
  if (!presenter) return Failure{failure};
  return LoadedPresenter(std::move(*module), std::move(presenter));
}

}  // namespace bl::cli
