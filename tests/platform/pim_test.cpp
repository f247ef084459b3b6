#include "platform/pim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

const fs::path kFixtures = fs::path(BRIGHTLEAF_TEST_DATA) / "pim";

// A fresh device root; the store fixture can be copied into any folder of it.
class PimSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
  }
  void CopyStoreTo(const fs::path& folder) {
    fs::create_directories(files_.root / folder);
    fs::copy(kFixtures / "store", files_.root / folder, fs::copy_options::recursive);
  }
  static std::vector<std::string> Names(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const fs::path& p : paths) names.push_back(p.filename().string());
    return names;
  }

  TempDevice device_{"pim"};
  DeviceFiles files_ = device_.Files();
};

TEST_F(PimSessionTest, OpenLogsOnAndSortsTheCalendarsFromTheDamagedFiles) {
  CopyStoreTo("Outlook");
  // A folder named like a calendar is not one.
  fs::create_directories(files_.root / "Outlook" / "old.ics");

  PimSession session;
  const Status opened = session.Open(files_, kDefaultPimFolder);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(session.IsLoggedOn());
  EXPECT_EQ(session.Folder(), files_.root / "Outlook");
  // Upper-case names count; the file that is cut short is kept apart, notes.txt is no
  // calendar file at all.
  EXPECT_EQ(Names(session.CalendarFiles()),
            (std::vector<std::string>{"TASKS.ICS", "family.ics", "work.ics"}));
  EXPECT_EQ(Names(session.UnreadableFiles()), std::vector<std::string>{"broken.ics"});
  // Logging on only reads: the damaged file is still there as it was.
  EXPECT_EQ(fs::file_size(files_.root / "Outlook" / "broken.ics"),
            fs::file_size(kFixtures / "store" / "broken.ics"));

  session.Logoff();
  EXPECT_FALSE(session.IsLoggedOn());
  EXPECT_TRUE(session.Folder().empty());
  EXPECT_TRUE(session.CalendarFiles().empty());
  EXPECT_TRUE(session.UnreadableFiles().empty());
}

TEST_F(PimSessionTest, AnEmptyFolderIsAStoreWithoutItems) {
  fs::create_directories(files_.root / "Data" / "Calendar");
  PimSession session;
  ASSERT_TRUE(session.Open(files_, L"\\Data\\Calendar"));
  EXPECT_TRUE(session.IsLoggedOn());
  EXPECT_TRUE(session.CalendarFiles().empty());
}

// A device without the folder has an empty store; logging on does not make the folder.
TEST_F(PimSessionTest, AMissingFolderIsAnEmptyStore) {
  PimSession session;
  ASSERT_TRUE(session.Open(files_, kDefaultPimFolder));
  EXPECT_TRUE(session.IsLoggedOn());
  EXPECT_EQ(session.Folder(), files_.root / "Outlook");
  EXPECT_TRUE(session.CalendarFiles().empty());
  const std::optional<PimItems> items = session.Restrict(kTasksFolder, L"[Complete] = FALSE", L"M/d/yyyy");
  ASSERT_TRUE(items);
  EXPECT_EQ(items->Count(), 0);
  EXPECT_FALSE(fs::exists(files_.root / "Outlook"));
  // A folder that appears later is read at the next query.
  CopyStoreTo("Outlook");
  EXPECT_GT(session.Restrict(kTasksFolder, L"[Complete] = FALSE", L"M/d/yyyy")->Count(), 0);
}

TEST_F(PimSessionTest, LogonFailsWhenTheFolderCannotBeListedAndSaysWhy) {
  std::ofstream(files_.root / "file.ics") << "BEGIN:VCALENDAR\nEND:VCALENDAR\n";
  struct Case {
    std::wstring folder;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {L"\\file.ics", "\\file.ics: not a folder"},
      {L"\\..\\elsewhere", "\\..\\elsewhere: not a path in the device"},
      {L"", ": not a path in the device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A session that was logged on is logged off by a failed logon.
    CopyStoreTo("Before");
    PimSession session;
    ASSERT_TRUE(session.Open(files_, L"\\Before"));
    const Status opened = session.Open(files_, c.folder);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.reason);
    EXPECT_FALSE(session.IsLoggedOn());
    EXPECT_TRUE(session.CalendarFiles().empty());
    fs::remove_all(files_.root / "Before");
  }
  EXPECT_FALSE(fs::exists(files_.root / "Outlook"));
}

TEST(ICalendarText, OnlyWholeCalendarsCount) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    bool calendar;
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"prose", "Dear diary,\n", false},
      {"one calendar", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", true},
      {"two calendars", "BEGIN:VCALENDAR\nEND:VCALENDAR\nBEGIN:VCALENDAR\nEND:VCALENDAR\n", true},
      {"event without calendar", "BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n", false},
      {"never closed", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n", false},
      {"zero byte inside", "BEGIN:VCAL\0ENDAR\nEND:VCALENDAR\n"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsICalendarText(c.text), c.calendar);
  }
}

}  // namespace
}  // namespace bl
