/*
 * Checks how LoadOptions and ReleaseOptions change an EngineState that one item window after
 * another uses. A test writes registry values and files below a temporary device root, runs the
 * loader and then reads the state back. The loader first resets what an earlier window left, then
 * logs on to the appointment store; if that fails it returns 0 and skips the options, the
 * statistics and the skin's initial values. A fake installation stands in for the external
 * libraries and counts how many are loaded, so the tests can see when one is unloaded. Most cases
 * load repeatedly into the same state, so what a setting keeps or clears between loads matters as
 * much as the value it gives.
 */
#include "host/options.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "device/power.h"
#include "device/uptime.h"
#include "graphics/colors.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

constexpr std::wstring_view kRoot = L"SOFTWARE\\Quillon\\Brightleaf";
constexpr std::wstring_view kOptions = L"SOFTWARE\\Quillon\\Brightleaf\\options";

// Entries of the fake external libraries; their addresses are what the loader must keep.
int FakeDisplayAppointment(std::int32_t, double, std::int32_t, std::int32_t) { return 1; }
int FakeDisplayTask(std::int32_t, std::int32_t, std::int32_t) { return 1; }

// The installation folder as the library loader sees it: which libraries are there, with
// which entries, and the names the loader asked for, in order.
struct FakeInstallation {
  // Both entries are present by default, so {} in a case table is a complete library, while {true,
  // false} lacks the task entry and {false, true} the appointment entry.
  struct Library {
    bool appointmentEntry = true;
    bool taskEntry = true;
  };

  class Loaded final : public ExternalLibrary {
   public:
    // The counter belongs to the FakeInstallation and is held by reference, so the installation
    // must outlive each library it hands out.
    Loaded(Library library, int& alive) : library_(library), alive_(alive) { ++alive_; }
    ~Loaded() override { --alive_; }
    void* FindEntry(const char* name) const override {
      // Copied into a string so that the comparisons below go by text and not by pointer.
      const std::string entry = name;
      if (entry == kAppointmentEntryName && library_.appointmentEntry) {
        return reinterpret_cast<void*>(&FakeDisplayAppointment);
      }
      if (entry == kTaskEntryName && library_.taskEntry) {
        return reinterpret_cast<void*>(&FakeDisplayTask);
      }
      // A name that is unknown, or whose switch is off, gives null, as a lookup in a library
      // without that entry would.
      return nullptr;
    }

   private:
    Library library_;
    int& alive_;
  };

  // The returned function captures this object, so it sees later changes to the installed map and
  // must not be called after the object is gone.
  LibraryLoader Loader() {
    return [this](EngineState&, std::wstring_view name) -> std::unique_ptr<ExternalLibrary> {
      // Recorded before the lookup, so a failed attempt counts too: with just PINewEditUI.dll
      // installed, the list reads PITools.dll, PINewEditUI.dll.
      requested.emplace_back(name);
      const auto found = installed.find(std::wstring(name));
      // Null tells the option loader that this library is not installed, and it goes on to the
      // next name.
      if (found == installed.end()) return nullptr;
      return std::make_unique<Loaded>(found->second, alive);
    };
  }

  std::map<std::wstring, Library> installed;
  std::vector<std::wstring> requested;
  int alive = 0;  // libraries loaded and not yet unloaded
};

// A device root with a registry store, an appointment store folder ("\Outlook") and a pinned
// clock, wired into a fresh EngineState.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    auto store = RegistryStore::Open(root_ / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    state_ = std::make_unique<EngineState>();
    state_->files.root = root_;
    // A plain pointer: the registry store stays owned by the fixture and must live longer than the
    // state.
    state_->config.registry = registry_.get();
    // Pinned, so that times written during a load can be compared exactly with kStart.
    state_->clock.Fix(CountToFileTime(kStart));
    fs::create_directories(root_ / "Outlook");
  }
  // The state goes first, because it points to the registry store and may still hold a fake
  // library. That library's destructor writes to installation_.alive, and installation_ is
  // declared after state_, so it would already be destroyed if this were left to the members' own
  // order.
  void TearDown() override {
    state_.reset();
    registry_.reset();
  }

  // Creates the key when needed. A failed assertion here ends this helper and marks the test as
  // failed, but does not stop the calling test.
  void Put(std::wstring_view key, std::wstring_view name, std::uint32_t type,
           std::vector<std::uint8_t> bytes, Hive hive = Hive::CurrentUser) {
    auto opened = registry_->CreateKey(hive, key);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(registry_->SetValue(*opened, name, type, bytes));
  }
  void SetOption(std::wstring_view name, std::wstring_view value) {
    Put(kOptions, name, REG_SZ, RegistryStringBytes(value));
  }
  void RemoveOption(std::wstring_view name) {
    // Opened rather than created: when the key does not exist there is no value to remove, and the
    // test starts without the key as a new device would.
    if (auto key = registry_->OpenKey(Hive::CurrentUser, kOptions)) {
      registry_->DeleteValue(*key, name);
    }
  }
  void SetRoot(std::wstring_view name, std::wstring_view value) {
    Put(kRoot, name, REG_SZ, RegistryStringBytes(value));
  }
  // A skin with one initial region state and one initial variable.
  void InstallSkin() {
    fs::create_directories(root_ / "skins");
    // After a successful load, region 2 is in state 3 and variable 5 holds 17; after a load that
    // stops early both are still 0.
    std::ofstream(root_ / "skins" / "start.skn") << "initregion,2,3\ninitvar,var5,17\n";
    // The base path is a device path, so \skins is the folder skins below root_.
    SetRoot(L"BasePath", L"\\skins");
    SetRoot(L"skin", L"start.skn");
  }
  // Uses the fake libraries. Calling LoadOptions with the state alone uses the real loader
  // instead. The result is 1 when the store could be opened and 0 when it could not.
  int Load() { return LoadOptions(*state_, installation_.Loader()); }
  // A store folder that exists but cannot be listed: a file stands where the folder should be
  // (the one form that also holds for root, whom permissions do not stop).
  void MakeStoreUnreadable() {
    // The folder has to go first, since a file cannot be created under a name that a folder holds.
    fs::remove_all(root_ / "Outlook");
    std::ofstream(root_ / "Outlook") << "not a folder\n";
  }

  static constexpr std::uint64_t kStart = 0x01C4579A12345678;  // June 2004
  TempDevice device_{"options"};
  // Initialised from device_, so it must stay declared after it.
  const fs::path root_ = device_.Root();
  std::unique_ptr<RegistryStore> registry_;
  std::unique_ptr<EngineState> state_;
  FakeInstallation installation_;
};

// Each field is first given a value that differs from its reset value, so a reset that is left out
// shows up as a failure. The load then runs against a store that cannot be opened, which shows
// that the resets come before the logon.
TEST_F(OptionsTest, EveryCreationStartsFromTheSameSharedState) {
  // System colour 6 is what black image pixels turn into.
  Put(L"SOFTWARE\\Microsoft\\Color", L"6", REG_BINARY, {10, 20, 30, 0}, Hive::LocalMachine);

  // What an earlier window could have left behind.
  EngineState& s = *state_;
  s.outlook.lists[2].lastQueryTime = SYSTEMTIME{.wYear = 2004, .wMonth = 6, .wDay = 21};
  s.outlook.lists[2].items.emplace_back().subject = L"Meeting";
  s.host.outlookDataReady = 1;
  CopyText(s.skin.folders.weatherIconDir, L"icons");
  CopyText(s.skin.folders.iconExtension, L"gif");
  CopyText(s.skin.folders.imageDir, L"images");
  s.skin.style = DrawingStyle{1, 2, 3, 4, 1, 0};
  // Every region is filled, not just one, so that a reset loop that ends too early is noticed.
  for (RegionRecord& region : s.skin.regions) {
    region.state = 4;
    region.previousState = 2;
    region.refreshSeconds = 60;
    region.rect = RECT{1, 2, 3, 4};
    region.pending = 1;
    region.buttons.Add({}, L"");
    // Set to 0 because this flag resets to 1, unlike most of its neighbours.
    region.buttonsActive = 0;
    region.stateCount = 5;
    region.refreshCountdown = 7;
  }
  s.skin.dates.months[3] = SYSTEMTIME{.wYear = 2003, .wMonth = 2};
  s.online.connection.held = true;
  CopyText(s.config.basePathCache, L"\\Old");
  // A name no locale supplies, so the comparison with LocaleInfoFromEnvironment at the end holds
  // only if the locale was read again.
  s.locale.dayNames[0] = L"Sonntag?";

  // The resets happen even when the store cannot be opened.
  MakeStoreUnreadable();
  EXPECT_EQ(Load(), 0);

  for (const OutlookList& list : s.outlook.lists) {
    // The reset time is year 1 with month 0, not an all-zero time.
    EXPECT_EQ(list.lastQueryTime.wYear, 1);
    EXPECT_EQ(list.lastQueryTime.wMonth, 0);
    EXPECT_TRUE(list.items.empty());
  }
  EXPECT_EQ(s.host.outlookDataReady, 0);
  EXPECT_EQ(TextOf(s.skin.folders.weatherIconDir), L"");
  EXPECT_EQ(TextOf(s.skin.folders.iconExtension), L"png");
  EXPECT_EQ(TextOf(s.skin.folders.imageDir), L"");
  EXPECT_EQ(s.skin.style.transparentColor, 0u);
  EXPECT_EQ(s.skin.style.replaceFrom, 0u);
  // The registry bytes 10, 20, 30 are red, green, blue, and a COLORREF keeps red in the lowest
  // byte: 10 + 20 * 256 + 30 * 65536 = 1971210.
  EXPECT_EQ(s.skin.style.replaceTo, 10u | 20u << 8 | 30u << 16);
  EXPECT_EQ(s.skin.style.shadowColor, 125u | 125u << 8 | 125u << 16);
  EXPECT_EQ(s.skin.style.useTransparency, 0);
  EXPECT_EQ(s.skin.style.useReplacement, 1);
  for (const RegionRecord& region : s.skin.regions) {
    EXPECT_EQ(region.state, 0);
    EXPECT_EQ(region.previousState, 0);
    // A reset region has -99 here, which differs from the -1 that TickRegion leaves once a
    // countdown has run out.
    EXPECT_EQ(region.refreshSeconds, -99);
    // The four coordinates combined with "or" give 0 only when each of them is 0.
    EXPECT_EQ(region.rect.left | region.rect.top | region.rect.right | region.rect.bottom, 0);
    EXPECT_EQ(region.pending, 0);
    EXPECT_TRUE(region.buttons.empty());
    EXPECT_EQ(region.buttonsActive, 1);
    // Left as they are.
    EXPECT_EQ(region.stateCount, 5);
    EXPECT_EQ(region.refreshCountdown, 7);
  }
  for (const SYSTEMTIME& month : s.skin.dates.months) EXPECT_EQ(month.wYear, 0);
  EXPECT_EQ(s.skin.dates.months[3].wMonth, 2);  // only the year says "current month"
  EXPECT_FALSE(s.online.connection.held);
  EXPECT_EQ(TextOf(s.config.basePathCache), L"");
  // Today's date with year 0: nothing selected.
  SYSTEMTIME today = s.clock.NowLocal();
  EXPECT_EQ(s.skin.dates.selectedDate.wYear, 0);
  // The clock is pinned, so this later reading gives the same date and hour that the load saw.
  EXPECT_EQ(s.skin.dates.selectedDate.wMonth, today.wMonth);
  EXPECT_EQ(s.skin.dates.selectedDate.wDay, today.wDay);
  EXPECT_EQ(s.skin.dates.selectedDate.wHour, today.wHour);
  EXPECT_EQ(s.locale, LocaleInfoFromEnvironment());
}

// Both switches get the same text in each case, which shows that they follow one rule although one
// is kept as a font quality and the other as a number.
TEST_F(OptionsTest, SwitchesAreOnOnlyForTheExactFirstTokenTrue) {
  struct Case {
    std::optional<std::wstring> value;  // nullopt: the value is missing
    std::uint8_t before;                // what an earlier window left
    std::uint8_t after;
  };
  const std::vector<Case> cases = {
      {L"True", 0, 1},
      {L"true", 1, 0},  // the same word in lower case is off
      {L"TRUE", 1, 0},
      {L"True,later", 0, 1},  // only the first token counts
      {L"True|x", 0, 1},
      {L" True", 0, 0},
      {L"False", 1, 0},
      {L"", 1, 0},
      {std::nullopt, 1, 1},  // missing: keeps its value
      {std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? WideToUtf8(*c.value) : "missing");
    if (c.value) {
      SetOption(L"ClearType", *c.value);
      SetOption(L"CalendarMondayStart", *c.value);
    } else {
      RemoveOption(L"ClearType");
      RemoveOption(L"CalendarMondayStart");
    }
    // Seeded before each load, because a missing value keeps what is there: with 1 before, the
    // font stays at CLEARTYPE_QUALITY, and with 0 at DEFAULT_QUALITY.
    state_->skin.fontQuality = c.before ? CLEARTYPE_QUALITY : DEFAULT_QUALITY;
    state_->skin.options.calendarMondayStart = c.before;
    ASSERT_EQ(Load(), 1);
    EXPECT_EQ(state_->skin.fontQuality, c.after ? CLEARTYPE_QUALITY : DEFAULT_QUALITY);
    EXPECT_EQ(state_->skin.options.calendarMondayStart, c.after);
  }
}

TEST_F(OptionsTest, PoomChoosesWhoOpensItems) {
  using Library = FakeInstallation::Library;
  // 5 + 120 = 125 characters, longer than the 99 that are kept; what remains is "/opt/" and 94
  // times the letter p.
  const std::wstring longPath = L"/opt/" + std::wstring(120, L'p');
  struct Case {
    const char* name;
    std::optional<std::wstring> poom;
    std::map<std::wstring, Library> installed;
    std::int32_t mode;
    // The names the loader must ask for, in order. It stays empty for values other than "pi": no
    // library is tried then, even if one is installed.
    std::vector<std::wstring> requested;
    std::wstring path;
  };
  const std::vector<Case> cases = {
      {"pi, both libraries", L"pi", {{L"PITools.dll", {}}, {L"PINewEditUI.dll", {}}},
       kPimModeLibrary, {L"PITools.dll"}, L""},
      {"pi, only the second library", L"pi", {{L"PINewEditUI.dll", {}}},
       kPimModeLibrary, {L"PITools.dll", L"PINewEditUI.dll"}, L""},
      {"pi, no library", L"pi", {}, kPimModeOutlook, {L"PITools.dll", L"PINewEditUI.dll"}, L""},
      // The first library that loads decides, with or without its entries.
      {"pi, first lacks the task entry", L"pi",
       {{L"PITools.dll", {true, false}}, {L"PINewEditUI.dll", {}}},
       kPimModeOutlook, {L"PITools.dll"}, L""},
      {"pi, only lacks the appointment entry", L"pi", {{L"PINewEditUI.dll", {false, true}}},
       kPimModeOutlook, {L"PITools.dll", L"PINewEditUI.dll"}, L""},
      {"af with a path", L"af,/opt/pim/editor", {}, kPimModeProgram, {}, L"/opt/pim/editor"},
      {"af without a path", L"af", {}, kPimModeProgram, {}, L""},
      {"af with an empty path", L"af,", {}, kPimModeProgram, {}, L""},
      {"af, quoted path", L"af,\"/opt/My PIM, v2/run\",extra", {}, kPimModeProgram, {},
       L"/opt/My PIM, v2/run"},
      {"af, long path cut", L"af," + longPath, {}, kPimModeProgram, {}, longPath.substr(0, 99)},
      {"upper case", L"PI", {{L"PITools.dll", {}}}, kPimModeOutlook, {}, L""},
      {"other text", L"outlook", {{L"PITools.dll", {}}}, kPimModeOutlook, {}, L""},
      {"missing", std::nullopt, {{L"PITools.dll", {}}}, kPimModeOutlook, {}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.poom) {
      SetOption(L"poom", *c.poom);
    } else {
      RemoveOption(L"poom");
    }
    installation_.installed = c.installed;
    // The list grows with each load, so names from the previous case must go before this one is
    // compared.
    installation_.requested.clear();
    // Emptied so that a path from an earlier case cannot pass for the result of this one.
    CopyText(state_->skin.options.pimProgramPath, L"");
    ASSERT_EQ(Load(), 1);
    const OptionsState& options = state_->skin.options;
    EXPECT_EQ(options.pimMode, c.mode);
    EXPECT_EQ(installation_.requested, c.requested);
    EXPECT_EQ(TextOf(options.pimProgramPath), c.path);
    if (c.mode == kPimModeLibrary) {
      // The addresses of the fake functions themselves, which shows that the entries found in the
      // library are the ones stored.
      EXPECT_EQ(options.displayAppointment, &FakeDisplayAppointment);
      EXPECT_EQ(options.displayTask, &FakeDisplayTask);
    } else {
      // Both pointers are null outside library mode, even when a library is held that has one of
      // the two entries: a half-complete library is not used in part.
      EXPECT_EQ(options.displayAppointment, nullptr);
      EXPECT_EQ(options.displayTask, nullptr);
    }
    // The library that loaded is held, and only that one: an earlier window's is gone.
    EXPECT_EQ(installation_.alive, options.pimLibrary ? 1 : 0);
  }
}

TEST_F(OptionsTest, ReleaseUnloadsTheLibraryAndEmptiesWhatTheWindowHeld) {
  SetOption(L"poom", L"pi");
  installation_.installed = {{L"PITools.dll", {}}};
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(state_->skin.options.pimMode, kPimModeLibrary);
  ASSERT_EQ(installation_.alive, 1);
  for (RegionRecord& region : state_->skin.regions) region.buttons.Add({}, L"");
  state_->outlook.lists[1].items.emplace_back().subject = L"Dentist";
  // Checked beforehand, since the later test for a closed session would prove nothing if no logon
  // had taken place.
  ASSERT_TRUE(state_->outlook.session.IsLoggedOn());

  ReleaseOptions(*state_);
  // The count falls when the library object is destroyed, so 0 means it was really unloaded and
  // not just forgotten.
  EXPECT_EQ(installation_.alive, 0);
  EXPECT_EQ(state_->skin.options.pimLibrary, nullptr);
  // Nothing points into the unloaded library any more.
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeOutlook);
  EXPECT_EQ(state_->skin.options.displayAppointment, nullptr);
  EXPECT_EQ(state_->skin.options.displayTask, nullptr);
  for (const RegionRecord& region : state_->skin.regions) {
    EXPECT_TRUE(region.buttons.empty());
    EXPECT_EQ(region.buttons.RecordCapacity(), 0u);  // no render follows: the storage goes too
  }
  EXPECT_TRUE(state_->outlook.lists[1].items.empty());
  EXPECT_FALSE(state_->outlook.session.IsLoggedOn());

  // The next window loads the library anew.
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(installation_.alive, 1);
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeLibrary);

  // Mode 3 survives a release: it holds nothing that goes away.
  SetOption(L"poom", L"af,/opt/pim");
  ASSERT_EQ(Load(), 1);
  ReleaseOptions(*state_);
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeProgram);
  EXPECT_EQ(TextOf(state_->skin.options.pimProgramPath), L"/opt/pim");
}

// The real loader: libraries come from the installation folder as "<name>.so".
TEST_F(OptionsTest, PiLoadsRealLibrariesFromTheInstallationFolder) {
  fs::create_directories(root_ / "install");
  // The installation folder is machine-wide, so it is written to the LocalMachine hive, and as a
  // path of the host system rather than a device path.
  Put(L"SOFTWARE\\Microsoft\\Today\\Items\\Brightleaf", L"InstlDir",
      REG_SZ, RegistryStringBytes((root_ / "install").wstring()), Hive::LocalMachine);
  SetOption(L"poom", L"pi");

  // Neither library is installed.
  ASSERT_EQ(LoadOptions(*state_), 1);
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeOutlook);
  EXPECT_EQ(state_->skin.options.pimLibrary, nullptr);

  // A library that loads but lacks the two entries is held without changing the mode.
  Dl_info info{};
  // dladdr gives the file that the function was loaded from. A link to that file under the second
  // library's name is a real library that loads but has neither of the two entries.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  fs::create_symlink(info.dli_fname, root_ / "install" / "PINewEditUI.so");
  ASSERT_EQ(LoadOptions(*state_), 1);
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeOutlook);
  ASSERT_NE(state_->skin.options.pimLibrary, nullptr);
  // Finding a function that this library does have shows that the held handle works, so the
  // unchanged mode comes from the missing entries and not from a failed load.
  EXPECT_NE(state_->skin.options.pimLibrary->FindEntry("zlibVersion"), nullptr);
  ReleaseOptions(*state_);
  EXPECT_EQ(state_->skin.options.pimLibrary, nullptr);
}

TEST_F(OptionsTest, DaysGiveSevenNamesOfTwoCharacters) {
  using Names = std::vector<std::wstring>;
  struct Case {
    std::optional<std::wstring> days;
    Names names;
  };
  // Both the comma and the bar separate names. An empty token keeps its place, so "Su|Mo,,We"
  // leaves the third day blank and puts We fourth; an eighth name is dropped. A missing value
  // blanks all seven names, even those from the case before, whereas a missing switch keeps its
  // old value.
  const std::vector<Case> cases = {
      {L"Su,Mo,Tu,We,Th,Fr,Sa", {L"Su", L"Mo", L"Tu", L"We", L"Th", L"Fr", L"Sa"}},
      {L"Sun,Mon,Tue,Wed,Thu,Fri,Sat", {L"Su", L"Mo", L"Tu", L"We", L"Th", L"Fr", L"Sa"}},
      {L"So,Mo", {L"So", L"Mo", L"", L"", L"", L"", L""}},
      {L"D,L,M,M,J,V,S,X", {L"D", L"L", L"M", L"M", L"J", L"V", L"S"}},
      {L"Su|Mo,,We", {L"Su", L"Mo", L"", L"We", L"", L"", L""}},
      {L"Вс,Пн,Вт,Ср,Чт,Пт,Сб", {L"Вс", L"Пн", L"Вт", L"Ср", L"Чт", L"Пт", L"Сб"}},
      {std::nullopt, {L"", L"", L"", L"", L"", L"", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days ? WideToUtf8(*c.days) : "missing");
    if (c.days) {
      SetOption(L"days", *c.days);
    } else {
      RemoveOption(L"days");
    }
    ASSERT_EQ(Load(), 1);
    Names names;
    for (const auto& day : state_->skin.options.dayNames) names.emplace_back(TextOf(day));
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(OptionsTest, TheFirstCreationStartsTheStatisticsAndLaterOnesKeepThem) {
  ConfigStore& config = state_->config;
  std::uint32_t probe = 0;
  // A result of 0 means the value is not in the registry yet, which confirms that the statistics
  // have not been started.
  ASSERT_EQ(ReadConfigDword(config, L"uptime", L"batteryTimeUiLow", probe), 0);
  WriteBatteryAverage(config, 1200.0);

  ASSERT_EQ(Load(), 1);
  const UptimeStatistics first = ReadUptimeStatistics(config);
  // Reset times and period starts take the pinned time of this first load, and the offsets start
  // at 0.
  EXPECT_EQ(first.batteryResetTime, kStart);
  EXPECT_EQ(first.softresetResetTime, kStart);
  EXPECT_EQ(first.batteryPeriodStart, kStart);
  EXPECT_EQ(first.softresetPeriodStart, kStart);
  EXPECT_EQ(first.batteryOffset, 0u);
  EXPECT_EQ(first.softresetOffset, 0u);
  EXPECT_EQ(state_->device.power.drain.secondsPerPercent, 1200.0);

  // An hour later the next window finds the statistics and leaves them.
  state_->clock.Advance(3600 * 1000);
  // A figure different from the first, so that finding 900 below shows the average is read at each
  // load and not kept from the last one.
  WriteBatteryAverage(config, 900.0);
  ASSERT_EQ(Load(), 1);
  const UptimeStatistics later = ReadUptimeStatistics(config);
  // Had the statistics been started again, this would be 3600 * 10,000,000 = 36,000,000,000 units
  // of 100 ns later than kStart.
  EXPECT_EQ(later.batteryResetTime, kStart);
  EXPECT_EQ(later.softresetResetTime, kStart);
  EXPECT_EQ(later.batteryPeriodStart, kStart);
  EXPECT_EQ(state_->device.power.drain.secondsPerPercent, 900.0);
}

TEST_F(OptionsTest, AnUnreadableStoreSkipsTheOptionsStatisticsAndInitialValues) {
  InstallSkin();
  SetOption(L"ClearType", L"True");
  SetOption(L"CalendarMondayStart", L"True");
  SetOption(L"poom", L"af,/opt/pim");
  SetOption(L"days", L"Su,Mo,Tu,We,Th,Fr,Sa");
  WriteBatteryAverage(state_->config, 1200.0);
  // Done after the settings are written, so that every value is there to be read and the store
  // alone decides whether it takes effect.
  MakeStoreUnreadable();

  EXPECT_EQ(Load(), 0);
  EXPECT_FALSE(state_->outlook.session.IsLoggedOn());
  EXPECT_EQ(state_->skin.fontQuality, DEFAULT_QUALITY);
  EXPECT_EQ(state_->skin.options.calendarMondayStart, 0);
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeOutlook);
  EXPECT_EQ(TextOf(state_->skin.options.dayNames[0]), L"");
  EXPECT_EQ(state_->skin.regions[2].state, 0);
  EXPECT_EQ(state_->skin.variables[5], 0);
  std::uint32_t probe = 0;
  // The statistics are still not started, so the next load that reaches the store counts as the
  // first one.
  EXPECT_EQ(ReadConfigDword(state_->config, L"uptime", L"batteryTimeUiLow", probe), 0);
  // The 1200 written above is in the registry but has not been taken over into the state.
  EXPECT_EQ(state_->device.power.drain.secondsPerPercent, 0.0);

  // Once the folder can be read the same settings take effect.
  fs::remove(root_ / "Outlook");
  fs::create_directories(root_ / "Outlook");
  // The same state is loaded again without a release in between; the failed load left nothing that
  // prevents a complete one.
  EXPECT_EQ(Load(), 1);
  EXPECT_TRUE(state_->outlook.session.IsLoggedOn());
  EXPECT_EQ(state_->skin.fontQuality, CLEARTYPE_QUALITY);
  EXPECT_EQ(state_->skin.options.calendarMondayStart, 1);
  EXPECT_EQ(state_->skin.options.pimMode, kPimModeProgram);
  EXPECT_EQ(TextOf(state_->skin.options.dayNames[6]), L"Sa");
  EXPECT_EQ(state_->skin.regions[2].state, 3);
  EXPECT_EQ(state_->skin.variables[5], 17);
  EXPECT_EQ(ReadConfigDword(state_->config, L"uptime", L"batteryTimeUiLow", probe), 1);
}

TEST_F(OptionsTest, AStoreFolderWithoutReadPermissionStopsTheLoader) {
  // Root can list a folder whatever its permissions are, so the load would succeed and the
  // expectation of 0 would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  InstallSkin();
  fs::permissions(root_ / "Outlook", fs::perms::none);
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(state_->skin.variables[5], 0);
  // The permission is the one thing that changes between the two loads, so the different results
  // come from it.
  fs::permissions(root_ / "Outlook", fs::perms::owner_all);
  EXPECT_EQ(Load(), 1);
  EXPECT_EQ(state_->skin.variables[5], 17);
}

// A fresh device has no store folder: the logon still succeeds, so the initial values, the
// stored battery figure and the options all take effect, and no folder is made by reading.
TEST_F(OptionsTest, AFreshDeviceWithoutAStoreFolderLoadsEverything) {
  InstallSkin();
  SetOption(L"CalendarMondayStart", L"True");
  WriteBatteryAverage(state_->config, 1200.0);
  // Works because the folder is empty; fs::remove does not delete a folder with contents.
  fs::remove(root_ / "Outlook");

  EXPECT_EQ(Load(), 1);
  EXPECT_TRUE(state_->outlook.session.IsLoggedOn());
  EXPECT_EQ(state_->skin.options.calendarMondayStart, 1);
  EXPECT_EQ(state_->skin.regions[2].state, 3);
  EXPECT_EQ(state_->skin.variables[5], 17);
  EXPECT_EQ(state_->device.power.drain.secondsPerPercent, 1200.0);
  EXPECT_FALSE(fs::exists(root_ / "Outlook"));
  // An empty store: every query finds nothing.
  const std::optional<PimItems> none =
      state_->outlook.session.Restrict(kCalendarFolder, L"[Start] >= \"1/1/2000\"", L"M/d/yyyy");
  // An empty optional would be a failed query, which differs from a query that finds no items. The
  // assertion also protects the access through the pointer in the next line.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Count(), 0);
}

TEST_F(OptionsTest, PimFolderNamesTheStore) {
  // The default folder is taken away so that the second load, which falls back to it, finds it
  // missing.
  fs::remove(root_ / "Outlook");
  fs::create_directories(root_ / "Data" / "Calendars");
  SetRoot(L"PimFolder", L"\\Data\\Calendars");
  ASSERT_EQ(Load(), 1);
  // The device path with backslashes becomes a host path below root_.
  EXPECT_EQ(state_->outlook.session.Folder(), root_ / "Data" / "Calendars");

  // An empty value means the default folder; that it is not there yet makes an empty store.
  SetRoot(L"PimFolder", L"");
  EXPECT_EQ(Load(), 1);
  EXPECT_EQ(state_->outlook.session.Folder(), root_ / "Outlook");
  // A folder named that cannot be listed fails.
  SetRoot(L"PimFolder", L"\\skins.txt");
  std::ofstream(root_ / "skins.txt") << "x";
  // A file stands at the named path. A folder that is missing counts as an empty store, but
  // something that exists and cannot be listed makes the load fail.
  EXPECT_EQ(Load(), 0);
}

}  // namespace
}  // namespace bl
