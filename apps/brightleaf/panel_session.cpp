/*
 * Runs one panel item against a simulated device and home screen. Opening builds fonts, clock,
 * window system and home screen in that order, then fills one shared environment that the item
 * reaches them through. The item then starts either under an in-process driver or through a
 * library entry point, and later steps branch on whether the driver exists. File changes arrive
 * from a watcher thread as a posted message, and the window thread turns them into a settings
 * import with a restart, or into a full render. The waiting methods alternate between running the
 * item and short waits until a deadline.
 */
#include "panel_session.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bundled_item.h"
#include "command_line.h"
#include "host/item_window.h"
#include "platform/ipc.h"
#include "platform/text.h"

namespace bl::cli {
namespace fs = std::filesystem;

namespace {

// How often the window thread looks at the companion processes while it waits for them.
constexpr std::chrono::milliseconds kCompanionPoll{20};

using ItemEntry = HWND (*)(TODAYLISTITEM*, HWND);

// Sent to the home screen by the file watcher's thread: it only wakes the window thread.
constexpr UINT kWatchedFilesChanged = WM_APP + 40;

// The extension is compared in lower case, so "A.REG" counts, while the folder must equal the root
// exactly: a .reg file in a subfolder counts as an ordinary watched file. The cast to unsigned
// char matters because tolower is undefined for negative char values.
bool IsSettingsFile(const fs::path& file, const fs::path& root) {
  std::string extension = file.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".reg" && file.parent_path() == root;
}

}  // namespace

// ---- Spawner ---------------------------------------------------------------------------------

Expected<ProcessId> CompanionTrackingSpawner::Spawn(const SpawnRequest& request) {
  // A failed start is returned but not remembered, so nobody waits for a process that never
  // existed. The lock covers the list alone, not the start itself.
  Expected<ProcessId> pid = spawner_.Spawn(request);
  if (pid && request.program.filename() == kCompanionFileName) {
    std::lock_guard lock(mutex_);
    started_.push_back(*pid);
  }
  return pid;
}

// Swapping under the lock empties the list in the same step, so each process id is handed out
// once.
std::vector<ProcessId> CompanionTrackingSpawner::TakeStarted() {
  std::lock_guard lock(mutex_);
  std::vector<ProcessId> started;
  started.swap(started_);
  return started;
}

// ---- Session ---------------------------------------------------------------------------------

PanelSession::PanelSession(DeviceRoot device, const SessionOptions& options)
    : options_(options), device_(std::move(device)) {}

Expected<std::unique_ptr<PanelSession>> PanelSession::Open(DeviceRoot device,
                                                           const SessionOptions& options) {
  std::unique_ptr<PanelSession> session(new PanelSession(std::move(device), options));
  // On failure the destructor runs on a partly opened session, so it has to cope with members that
  // are still null.
  if (Status opened = session->OpenServices(); !opened) return Failure{opened.error()};
  return session;
}

Status PanelSession::OpenServices() {
  std::string error;
  fonts_ = FontLibrary::Create(&error);
  if (!fonts_) return Failure{"no fonts: " + error};

  // The device clock starts at --time (or now); a running session lets it run on from there.
  openedAt_ = std::chrono::steady_clock::now();
  // Three cases: a given start time is set as it is; a manual clock without one is frozen at the
  // present moment; a steady clock without one is left alone.
  if (options_.startTime) {
    clock_.Fix(*options_.startTime);
  } else if (options_.timerClock == TimerClock::Manual) {
    clock_.Fix(clock_.NowUtc());
  }

  WindowSystemOptions windowOptions;
  windowOptions.clock = options_.timerClock;
  windowOptions.fonts = fonts_.get();
  windows_ = std::make_unique<WindowSystem>(windowOptions);

  runtimeFolder_ = options_.runtimeFolder.empty()
                       ? UserRuntimeFolder()
                       : options_.runtimeFolder;

  HomeScreenServices services;
  services.windows = windows_.get();
  services.fonts = fonts_.get();
  services.registry = device_.registry.get();
  services.files = &environment_.files;
  services.clock = &clock_;
  // The services already hold a pointer to these files, so setting the root here reaches them, but
  // it must happen before the home screen is created.
  environment_.files.root = device_.root;
  Expected<std::unique_ptr<HomeScreen>> home = HomeScreen::Create(services, options_.screen);
  if (!home) return Failure{home.error()};
  home_ = std::move(*home);

  environment_.windows = windows_.get();
  environment_.fonts = fonts_.get();
  environment_.registry = device_.registry.get();
  environment_.clock = &clock_;
  environment_.workArea = home_->WorkArea();
  environment_.spawner = &spawner_;
  environment_.messageBox = &messageBoxes_;
  environment_.diagnostics = &diagnostics_;
  if (const char* path = std::getenv("PATH")) environment_.searchPath = path;
  environment_.runtimeFolder = runtimeFolder_;
  environment_.publishWindow = options_.publishWindow;

  CopyText(record_.szName, L"Brightleaf");
  CopyText(record_.szDLLPath, Utf8ToWide((options_.installFolder / kItemLibraryFileName).string()));
  return {};
}

// The order matters. The watcher's callback posts to the home window, so it ends first; the item
// stops while the window system still lives; the driver refers to the item state, so it goes
// before it.
PanelSession::~PanelSession() {
  watcher_.reset();
  StopItem();
  driver_.reset();
  home_.reset();
  state_.reset();
}

Status PanelSession::StartInProcess() {
  state_ = std::make_unique<ItemState>();
  environment_.trace = &trace_;
  ItemDriverOptions driverOptions;
  driverOptions.timerClock = options_.timerClock;
  driver_ = std::make_unique<ItemDriver>(*state_, environment_, driverOptions);
  // The clock is brought up to date before the layout. The observer is skipped on a pass that
  // moved the item, so it hears of a settled layout.
  driver_->SetIdleHook([this] {
    FollowRealTime();
    const bool moved = LayOut();
    if (!moved && idleObserver_) idleObserver_();
    return moved;
  });
  if (!driver_->Start(record_, home_->Window())) return Failure{"the item made no window"};
  if (!driver_->RunUntilIdle()) return Failure{"the panel's first render did not finish"};
  return {};
}

Status PanelSession::StartFromLibrary() {
  const fs::path file = options_.installFolder / kItemLibraryFileName;
  // The entry function receives its environment through this field of the record, so it is set
  // before the item is created.
  record_.hinstDLL = &environment_;
  if (IsBundledItemLibrary(file)) {
    // The library's item is this program's engine: its one item state, kept across restarts
    // like the library's, on the program's own copy of the code.
    bundledState_ = std::make_unique<ItemState>();
  } else {
    Expected<Library> loaded = LoadLibraryFile(file);
    if (!loaded) return Failure{"cannot load " + file.string() + ": " + loaded.error()};
    Library library = std::move(*loaded);
    const auto entry = reinterpret_cast<ItemEntry>(library.GetProcAddress("InitializeCustomItem"));
    if (entry == nullptr) return Failure{file.string() + " has no InitializeCustomItem"};
    // Library and entry are stored together, after the symbol was found, so a non-null entry
    // implies that its library is held.
    library_ = std::move(library);
    libraryEntry_ = entry;
  }
  CreateLibraryItem();
  if (libraryItem_ == kNoWindow) return Failure{"the item made no window"};
  return {};
}

void PanelSession::CreateLibraryItem() {
  libraryItem_ = bundledState_ ? InitializeCustomItem(*bundledState_, &record_, home_->Window())
                               : libraryEntry_(&record_, home_->Window());
  record_.hwndCustom = libraryItem_;
}

// Clearing the handle makes a second call harmless, such as the destructor's after an explicit
// stop.
void PanelSession::StopItem() {
  if (driver_) driver_->Stop();
  if (libraryItem_ != kNoWindow) {
    windows_->DestroyWindow(libraryItem_);
    libraryItem_ = kNoWindow;
  }
}

Status PanelSession::WatchFiles() {
  HWND home = home_->Window();
  WindowSystem* windows = windows_.get();
  // The callback runs on the watcher's thread, so it does no more than post a message; the window
  // system must outlive the watcher.
  Expected<std::unique_ptr<FileWatcher>> watcher =
      FileWatcher::Start([windows, home] { windows->PostMessage(home, kWatchedFilesChanged, 0, 0); });
  if (!watcher) return Failure{watcher.error()};
  if (Status watched = (*watcher)->WatchFolderFiles(device_.root, ".reg"); !watched) {
    return Failure{watched.error()};
  }
  watcher_ = std::move(*watcher);
  return {};
}

void PanelSession::RestartItem() {
  // As a home screen reloads an item: the window goes, the entry makes a new one, whose
  // creation reads the settings, the skin's heights and its initial values again.
  if (driver_) {
    driver_->Stop();
    driver_->Start(record_, home_->Window());
  } else if (libraryItem_ != kNoWindow && (bundledState_ || libraryEntry_ != nullptr)) {
    windows_->DestroyWindow(libraryItem_);
    CreateLibraryItem();
  }
  if (itemObserver_) itemObserver_(Item());
}

// Returning early without a watcher leaves the new files uncollected for a later call. One failed
// watch does not end the loop, and the reason is printed once per session.
void PanelSession::WatchNewFiles() {
  if (!watcher_) return;
  for (const fs::path& file : diagnostics_.TakeNewFiles()) {
    if (Status watched = watcher_->WatchFile(file); !watched && !watchLimitTold_) {
      watchLimitTold_ = true;
      std::fprintf(stderr, "brightleaf: live reload: %s\n", watched.error().c_str());
    }
  }
}

// If a skin and a .reg file change together and the import succeeds, the restart covers both and
// no cache message is sent. If nothing was imported, the skin change still gets its full render.
bool PanelSession::ApplyFileChanges() {
  if (!watcher_) return false;
  WatchNewFiles();
  const std::vector<fs::path> changes = watcher_->TakeChanges();
  if (changes.empty()) return false;
  bool settings = false;
  bool others = false;
  for (const fs::path& file : changes) {
    (IsSettingsFile(file, device_.root) ? settings : others) = true;
  }
  if (settings) {
    const RegImportOutcome outcome = ImportChangedRegFiles(device_.root, *device_.registry);
    ReportRegImports(outcome);
    if (!outcome.imported.empty()) {
      RestartItem();
      return true;
    }
  }
  if (!others || Item() == kNoWindow) return false;
  windows_->PostMessage(Item(), WM_TODAYCUSTOM_CLEARCACHE, 0, 0);
  return true;
}

// Changes are looked for before the deadline is tested, so even a zero timeout checks once.
bool PanelSession::AwaitFileChange(std::chrono::milliseconds timeout) {
  if (!watcher_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ApplyFileChanges()) return driver_ == nullptr || driver_->RunUntilIdle();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    windows_->WaitMessage(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (driver_ && !driver_->RunUntilIdle()) return false;
    if (!driver_) windows_->PumpUntilIdle();
  }
}

HWND PanelSession::Item() const { return driver_ ? driver_->Window() : libraryItem_; }

ProcessContext PanelSession::Processes() {
  ProcessContext context;
  context.spawner = &spawner_;
  context.files = environment_.files;
  context.searchPath = environment_.searchPath;
  return context;
}

bool PanelSession::LayOut() { return home_->LayOutItem(Item(), record_); }

// The time is recomputed from the start on each call, so rounding does not add up. With a start of
// 10:00:00 and 90 seconds elapsed, the clock is set back to 10:00:00 and advanced by 90000 ms to
// 10:01:30. Without the reset, earlier time would count twice.
void PanelSession::FollowRealTime() {
  if (options_.timerClock != TimerClock::Steady || !options_.startTime) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - openedAt_);
  clock_.Fix(*options_.startTime);
  clock_.Advance(elapsed.count());
}

void PanelSession::ForgetFinishedTraces() {
  // Traces are kept while a render is still running, and nothing happens for a library item, which
  // has no state here.
  if (state_ && state_->cycle.renderRunning == 0) trace_.Clear();
}

bool PanelSession::AwaitCompanions(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<ProcessId> running = spawner_.TakeStarted();
  while (!running.empty()) {
    if (driver_ && !driver_->RunUntilIdle()) return false;
    // A zero timeout makes this a poll, so one slow process does not block the item's messages.
    std::erase_if(running, [this](ProcessId pid) {
      return spawner_.Processes().WaitForExit(pid, std::chrono::milliseconds(0)).has_value();
    });
    // What the item did meanwhile may have started another.
    for (ProcessId pid : spawner_.TakeStarted()) running.push_back(pid);
    if (running.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A process ending need not post a message, hence the short wait. With a 50 ms timeout and no
    // messages, checks fall near 0, 20, 40 and 60 ms, so giving up can come slightly late.
    windows_->WaitMessage(kCompanionPoll);
  }
  // A last run handles what the companions posted just before they ended.
  return driver_ == nullptr || driver_->RunUntilIdle();
}

}  // namespace bl::cli
