#include "host/options.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "config/config.h"
#include "device/power.h"
#include "device/uptime.h"
#include "graphics/colors.h"
#include "online/connection.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "pim/pim_state.h"
#include "platform/text.h"
#include "skin/buttons.h"
#include "skin/skin_file.h"
#include "skin/tokenizer.h"

namespace bl {
namespace {

using ConfigText = std::array<wchar_t, kConfigStringChars>;

constexpr std::wstring_view kSwitchOn = L"True";

// A library of the installation folder as the options hold it.
class InstalledLibrary final : public ExternalLibrary {
 public:
  explicit InstalledLibrary(Library library) : library_(std::move(library)) {}
  void* FindEntry(const char* name) const override { return library_.GetProcAddress(name); }

 private:
  Library library_;
};

// Reads value `name` of section "options" into text and cuts its first token off in place.
// Returns 1 when the value exists (text then starts with the token, the rest follows), 0 when
// it does not (text is "").
int ReadOption(EngineState& state, std::wstring_view name, ConfigText& text, wchar_t*& rest) {
  rest = text.data();
  if (ReadConfigString(state.config, kOptionsSection, name, text) == 0) return 0;
  rest = NextToken(state.skin.variables, text.data(), text.data() + text.size());
  return 1;
}

// The four lists are stale and hold nothing; no new data is waiting.
void ResetOutlookState(EngineState& state) {
  ResetOutlookLists(state.outlook);
  state.host.outlookDataReady = 0;
}

// The skin's "options" line sets these again.
void ResetSkinFolders(SkinFolders& folders) {
  CopyText(folders.weatherIconDir, L"");
  CopyText(folders.iconExtension, L"png");
  CopyText(folders.imageDir, L"");
}

// Black image pixels are drawn in system colour 6 until the skin says otherwise.
void ResetDrawingStyle(EngineState& state) {
  DrawingStyle& style = state.skin.style;
  style.transparentColor = 0;
  style.replaceFrom = 0;
  style.replaceTo = ParseColor(L"-1_6_-1", state.config.registry);
  style.shadowColor = 125 | 125 << 8 | 125 << 16;
  style.useTransparency = 0;
  style.useReplacement = 1;
}

// Every region shows variant 0, with no timer, no area and no buttons. stateCount and
// refreshCountdown are left as they are.
void ResetRegionTable(EngineState& state) {
  for (int n = 0; n < kRegionCount; ++n) {
    RegionRecord& region = state.skin.regions[static_cast<std::size_t>(n)];
    region.state = 0;
    region.previousState = 0;
    region.refreshSeconds = -99;
    region.rect = RECT{0, 0, 0, 0};
    region.pending = 0;
    ReleaseRegionButtons(state, n);
    region.buttonsActive = 1;
  }
}

// The month calendars show the current month; no connection is held; the base path
// is looked up afresh.
void ResetMonthsConnectionAndBasePath(EngineState& state) {
  for (SYSTEMTIME& month : state.skin.dates.months) month.wYear = 0;
  ReleaseNetworkConnection(state.online);
  ClearBasePathCache(state.config);
}

// Today, with year 0 so that no date counts as selected. The user's locale is read
// here as well, once per window like every other starting value.
void ResetSelectedDate(EngineState& state) {
  state.skin.dates.selectedDate = state.clock.NowLocal();
  state.skin.dates.selectedDate.wYear = 0;
  state.locale = LocaleInfoFromEnvironment();
}

// Opens the folder named by root value "PimFolder" ("\Outlook" without one) and logs
// on. Returns 0 when that fails.
int StartPimSession(EngineState& state) {
  ConfigText folder{};
  ReadConfigString(state.config, L"", kPimFolderValue, folder);
  const std::wstring_view name = TextLength(folder) == 0 ? kDefaultPimFolder : TextOf(folder);
  // The answers are kept in the user's cache, so that an unchanged store costs no libical.
  state.outlook.session.KeepAnswers(DefaultPimAnswersFile());
  return state.outlook.session.Open(state.files, name) ? 1 : 0;
}

// "ClearType".
void ReadClearTypeOption(EngineState& state) {
  ConfigText text{};
  wchar_t* rest = nullptr;
  if (ReadOption(state, L"ClearType", text, rest) == 0) return;
  state.skin.fontQuality = TextOf(text) == kSwitchOn ? CLEARTYPE_QUALITY : DEFAULT_QUALITY;
}

// "CalendarMondayStart".
void ReadMondayStartOption(EngineState& state) {
  ConfigText text{};
  wchar_t* rest = nullptr;
  if (ReadOption(state, L"CalendarMondayStart", text, rest) == 0) return;
  state.skin.options.calendarMondayStart = TextOf(text) == kSwitchOn ? 1 : 0;
}

// For "pi": the first library that loads is kept; mode 2 needs both of its entries.
void LoadPimLibrary(EngineState& state, const LibraryLoader& loadLibrary) {
  for (const std::wstring_view name : kPimLibraryNames) {
    std::unique_ptr<ExternalLibrary> library = loadLibrary(state, name);
    if (!library) continue;
    auto* appointment =
        reinterpret_cast<DisplayAppointmentEntry>(library->FindEntry(kAppointmentEntryName));
    auto* task = reinterpret_cast<DisplayTaskEntry>(library->FindEntry(kTaskEntryName));
    if (appointment != nullptr && task != nullptr) {
      state.skin.options.displayAppointment = appointment;
      state.skin.options.displayTask = task;
      state.skin.options.pimMode = kPimModeLibrary;
    }
    // A library without its entries stays loaded until the window goes, as it always did.
    state.skin.options.pimLibrary = std::move(library);
    return;
  }
}

// Who opens a tapped appointment or task.
void ReadPimOption(EngineState& state, const LibraryLoader& loadLibrary) {
  OptionsState& options = state.skin.options;
  // An earlier window's library goes first; its entries must not outlive it.
  options.pimMode = kPimModeOutlook;
  options.displayAppointment = nullptr;
  options.displayTask = nullptr;
  options.pimLibrary.reset();

  ConfigText text{};
  wchar_t* rest = nullptr;
  if (ReadOption(state, L"poom", text, rest) == 0) return;
  const std::wstring_view mode = TextOf(text);
  if (mode == L"pi") {
    LoadPimLibrary(state, loadLibrary);
  } else if (mode == L"af") {
    options.pimMode = kPimModeProgram;
    // The second field is the program; without one the path is empty.
    wchar_t* const path = rest;
    NextToken(state.skin.variables, path, text.data() + text.size());
    CopyText(options.pimProgramPath, path);
  }
}

// "days", seven fields, each cut to 2 characters; missing fields are empty.
void ReadDayNames(EngineState& state) {
  ConfigText text{};
  ReadConfigString(state.config, kOptionsSection, L"days", text);
  wchar_t* const end = text.data() + text.size();
  wchar_t* rest = text.data();
  for (std::array<wchar_t, kShortDayNameChars>& day : state.skin.options.dayNames) {
    wchar_t* const field = rest;
    rest = NextToken(state.skin.variables, field, end);
    CopyText(day, field);
  }
}

// A first start (no battery-scope reset time stored) starts every statistic now;
// the battery drain average comes back from the store.
void PrepareStatistics(EngineState& state) {
  std::uint32_t resetTime = 0;
  if (ReadConfigDword(state.config, L"uptime", L"batteryTimeUiLow", resetTime) == 0) {
    const SamplingGuard held(state.device.samplingLock);
    ResetUptimeStatistics(state.config, state.clock, kUptimeScopeAll);
  }
  LoadBatteryAverage(state.device, state.config);
}

}  // namespace

std::unique_ptr<ExternalLibrary> LoadFromInstallDir(EngineState& state, std::wstring_view name) {
  std::array<wchar_t, kBasePathChars> installDir{};
  if (GetInstallDir(state.config, installDir) == 0) return nullptr;
  const std::optional<std::filesystem::path> folder = state.files.MapPath(TextOf(installDir));
  if (!folder) return nullptr;
  Expected<Library> library = LoadLibrary(*folder, name);
  if (!library) return nullptr;
  return std::make_unique<InstalledLibrary>(std::move(*library));
}

int LoadOptions(EngineState& state, const LibraryLoader& loadLibrary) {
  // The shared state's starting condition.
  ResetOutlookState(state);
  ResetSkinFolders(state.skin.folders);
  ResetDrawingStyle(state);
  ResetRegionTable(state);
  ResetMonthsConnectionAndBasePath(state);
  ResetSelectedDate(state);

  // Without the store the options, statistics and initial values are skipped.
  if (StartPimSession(state) == 0) return 0;

  // The user options.
  ReadClearTypeOption(state);
  ReadMondayStartOption(state);
  ReadPimOption(state, loadLibrary);
  ReadDayNames(state);

  // The uptime and battery statistics.
  PrepareStatistics(state);

  // "initregion" and "initvar" lines of the skin.
  ApplySkinInitialValues(state);

  return 1;
}

void ReleaseOptions(EngineState& state) {
  // The external PIM library, with every pointer into it.
  OptionsState& options = state.skin.options;
  options.displayAppointment = nullptr;
  options.displayTask = nullptr;
  if (options.pimMode == kPimModeLibrary) options.pimMode = kPimModeOutlook;
  options.pimLibrary.reset();

  // The buttons of all 20 regions, with the storage their lists keep for the next render.
  for (RegionRecord& region : state.skin.regions) region.buttons.Release();

  // The query threads end first; then the four lists and the store's session go.
  WaitForOutlookQueries(state.outlook);
  ResetOutlookLists(state.outlook);
  state.outlook.session.Logoff();
}

}  // namespace bl
