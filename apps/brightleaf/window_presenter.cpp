/*
 * Turns the presenter setting and the display variable into an ordered list of module names, then
 * tries each until one opens a window. Failures travel back as values, and a presenter is returned
 * only together with the library that holds its code.
 */
#include "window_presenter.h"

#include <cstdlib>

namespace bl::cli {

Expected<std::vector<std::string>> PresenterModules(const char* setting, const char* display) {
  // Null and empty settings both become an empty string here, so either one falls through to the
  // choice by display.
  const std::string forced = setting != nullptr ? setting : "";
  if (forced == "x11") return std::vector<std::string>{kX11PresenterModuleFileName};
  if (forced == "sdl") return std::vector<std::string>{kPresenterModuleFileName};
  if (!forced.empty()) {
    return Failure{std::string(kPresenterSetting) + " is \"" + forced + "\"; it must be x11 or sdl"};
  }
  // A DISPLAY that is set but empty counts as unset.
  if (display != nullptr && *display != '\0') {
    return std::vector<std::string>{kX11PresenterModuleFileName, kPresenterModuleFileName};
  }
  return std::vector<std::string>{kPresenterModuleFileName};
}

namespace {

Expected<LoadedPresenter> OpenPresenterModule(const std::filesystem::path& file, const PresenterOptions& options) {
  Expected<Library> module = LoadLibraryFile(file, LibraryUnload::AtExit);
  if (!module) return Failure{"cannot open a window: cannot load " + file.string() + ": " + module.error()};
  const auto open = reinterpret_cast<OpenPresenterEntry>(module->GetProcAddress(kOpenPresenterEntry));
  if (open == nullptr) return Failure{"cannot open a window: " + file.string() + " has no " + kOpenPresenterEntry};
  std::string failure;
  std::unique_ptr<WindowPresenter> presenter(open(options, failure));
  if (!presenter) return Failure{failure};
  return LoadedPresenter(std::move(*module), std::move(presenter));
}

}  // namespace

Expected<LoadedPresenter> OpenWindowPresenter(const std::filesystem::path& installFolder,
                                              const PresenterOptions& options) {
  const Expected<std::vector<std::string>> modules =
      PresenterModules(std::getenv(kPresenterSetting), std::getenv("DISPLAY"));
  if (!modules) return Failure{"cannot open a window: " + modules.error()};
  std::string failure;
  for (const std::string& name : *modules) {
    Expected<LoadedPresenter> presenter = OpenPresenterModule(installFolder / name, options);
    if (presenter) return presenter;
    // Each failure overwrites the one before. The list always holds at least one name, so a reason
    // is set whenever the loop runs out.
    failure = presenter.error();
  }
  return Failure{failure};
}

}  // namespace bl::cli
