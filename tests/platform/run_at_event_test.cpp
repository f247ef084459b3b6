/*
 * Checks that programs registered for a platform event are kept in a registry database and
 * launched when that event fires. Tests write registrations through CeRunAppAtEvent, then read
 * them back with RegisteredEvents or fire the event and inspect what the recording spawner was
 * asked to start. The fixture gives each test its own temporary device, store and spawner, so
 * registrations do not carry over between tests. The mapping from command-line names to events is
 * tested separately, without the fixture.
 */
#include "platform/run_at_event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

// Mixed separators on purpose: when fired, this becomes "/opt/brightleaf/Brightleaf", with the
// backslash turned, ".exe" dropped and no device root put in front.
constexpr const wchar_t* kCompanion = L"/opt/brightleaf\\Brightleaf.exe";
// A device path, which resolves below the device root instead, to "Windows/alarm".
constexpr const wchar_t* kOther = L"\\Windows\\alarm.exe";

class RunAtEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without a device folder.
    ASSERT_TRUE(device_.Made()) << device_.Error();
    store_ = Open();
    processes_.spawner = &spawner_;
    processes_.files.root = folder_ / "device";
  }
  std::unique_ptr<RegistryStore> Open() {
    auto store = RegistryStore::Open(folder_ / "registry.db", StoreCreation::CreateIfMissing);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }
  // The programs and arguments the last fire started.
  std::vector<std::vector<std::string>> Fire(int event, int expectedStarted) {
    // The spawner keeps the requests of earlier fires, so the count beforehand marks where this
    // fire's own begin.
    const std::size_t before = spawner_.Requests().size();
    Expected<int> started = FireEvent(*store_, processes_, event);
    EXPECT_TRUE(started) << started.error();
    if (started) {
      EXPECT_EQ(*started, expectedStarted);
    }
    std::vector<std::vector<std::string>> out;
    const std::vector<SpawnRequest> requests = spawner_.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) out.push_back(requests[i].arguments);
    return out;
  }

  // Declaration order matters: folder_ is initialised from device_, and the store is destroyed
  // before the folder that holds its file.
  TempDevice device_{"runat"};
  const fs::path folder_ = device_.Root();
  std::unique_ptr<RegistryStore> store_;
  // Declared before processes_, which keeps a pointer to it.
  RecordingSpawner spawner_;
  ProcessContext processes_;
};

TEST_F(RunAtEventTest, RegistrationsAddAndNoneRemovesThemAll) {
  using Events = std::vector<int>;
  // What the item does at window creation: clear, then register.
  EXPECT_EQ(CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_NONE), 1);
  // Clearing a program that had no registrations still reported 1.
  EXPECT_EQ(RegisteredEvents(*store_, kCompanion), Events{});
  EXPECT_EQ(CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_SYNC_END), 1);
  EXPECT_EQ(CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_WAKEUP), 1);
  EXPECT_EQ(RegisteredEvents(*store_, kCompanion),
            (Events{NOTIFICATION_EVENT_SYNC_END, NOTIFICATION_EVENT_WAKEUP}));
  EXPECT_EQ(CeRunAppAtEvent(*store_, kOther, NOTIFICATION_EVENT_WAKEUP), 1);

  // A second registration, even spelled in another case, is the same one.
  EXPECT_EQ(CeRunAppAtEvent(*store_, L"/OPT/BRIGHTLEAF\\brightleaf.EXE", NOTIFICATION_EVENT_WAKEUP), 1);
  // Two starts, the companion and the other program; a separate entry for the respelled path would
  // make three.
  EXPECT_EQ(Fire(NOTIFICATION_EVENT_WAKEUP, 2).size(), 2u);

  // They outlast the connection, as the platform's notification database does.
  store_ = Open();
  EXPECT_EQ(RegisteredEvents(*store_, kOther), Events{NOTIFICATION_EVENT_WAKEUP});

  // At destruction the item leaves nothing behind; other programs keep theirs.
  EXPECT_EQ(CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_NONE), 1);
  EXPECT_EQ(RegisteredEvents(*store_, kCompanion), Events{});
  EXPECT_EQ(RegisteredEvents(*store_, kOther), Events{NOTIFICATION_EVENT_WAKEUP});

  // Events this layer does not know are refused.
  EXPECT_EQ(CeRunAppAtEvent(*store_, kCompanion, 5), 0);
  // An empty program path is refused even with a known event.
  EXPECT_EQ(CeRunAppAtEvent(*store_, L"", NOTIFICATION_EVENT_WAKEUP), 0);
  EXPECT_EQ(RegisteredEvents(*store_, kCompanion), Events{});
}

TEST_F(RunAtEventTest, FireStartsTheRegisteredProgramsWithTheReason) {
  CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_WAKEUP);
  CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_SYNC_END);
  CeRunAppAtEvent(*store_, kOther, NOTIFICATION_EVENT_SYNC_END);

  const std::string other = (processes_.files.root / "Windows" / "alarm").string();
  EXPECT_EQ(Fire(NOTIFICATION_EVENT_WAKEUP, 1),
            (std::vector<std::vector<std::string>>{{"/opt/brightleaf/Brightleaf", "AppRunAfterWakeup"}}));
  std::vector<std::vector<std::string>> sync = Fire(NOTIFICATION_EVENT_SYNC_END, 2);
  // Start order between programs is not part of the contract, so both sides are compared sorted;
  // the expected list relies on the device root sorting after "/opt/brightleaf".
  std::sort(sync.begin(), sync.end());
  EXPECT_EQ(sync, (std::vector<std::vector<std::string>>{
                      {"/opt/brightleaf/Brightleaf", "AppRunAfterSync"}, {other, "AppRunAfterSync"}}));

  CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_NONE);
  CeRunAppAtEvent(*store_, kOther, NOTIFICATION_EVENT_NONE);
  // With nobody registered, firing succeeds and starts nothing; an unknown event is an error, so
  // it is checked on FireEvent directly, as Fire expects success.
  EXPECT_TRUE(Fire(NOTIFICATION_EVENT_WAKEUP, 0).empty());
  EXPECT_TRUE(Fire(NOTIFICATION_EVENT_SYNC_END, 0).empty());
  EXPECT_FALSE(FireEvent(*store_, processes_, 5));
}

TEST_F(RunAtEventTest, AProgramThatCannotStartIsSkipped) {
  // The path climbs above the device root. It must not start, nor stop the companion from
  // starting, and the count covers only real starts.
  CeRunAppAtEvent(*store_, L"\\..\\outside.exe", NOTIFICATION_EVENT_WAKEUP);
  CeRunAppAtEvent(*store_, kCompanion, NOTIFICATION_EVENT_WAKEUP);
  EXPECT_EQ(Fire(NOTIFICATION_EVENT_WAKEUP, 1).size(), 1u);
}

TEST(EventNameTest, CommandLineNames) {
  EXPECT_EQ(EventFromName("wakeup"), NOTIFICATION_EVENT_WAKEUP);
  EXPECT_EQ(EventFromName("sync-end"), NOTIFICATION_EVENT_SYNC_END);
  // Names match by exact case, and "none" is no event name although NOTIFICATION_EVENT_NONE
  // exists.
  EXPECT_EQ(EventFromName("Wakeup"), std::nullopt);
  EXPECT_EQ(EventFromName("none"), std::nullopt);
  EXPECT_EQ(EventFromName(""), std::nullopt);
}

}  // namespace
}  // namespace bl
