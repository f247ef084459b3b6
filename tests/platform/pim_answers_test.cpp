// The appointment store's kept answers: the file's format, and sessions that take an unchanged
// store's answers from it without libical while every change reads the calendars again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../common/pim_fixture.h"
#include "../common/temp_device.h"
#include "platform/linux/libical_functions.h"
#include "platform/linux/pim_answers.h"
#include "platform/pim.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using testing::Calendar;

// Values are picked so that a lossy encoding shows up: text beyond ASCII, a large id, unset
// variables, a missing calendar, an item listed twice and a state with nothing in it.
PimAnswers SampleAnswers() {
  PimItem meeting;
  meeting.oid = 17;
  meeting.subject = L"Caf\u00e9 \U0001F600";
  meeting.location = L"Lyon";
  meeting.categories = L"Work, Travel";
  // Both fractions, 1/2 and 9/16, are exact in binary, so comparing for equality after decoding
  // involves no rounding.
  meeting.start = 38159.5;
  meeting.end = 38159.5625;
  meeting.recurring = true;
  meeting.reminderSet = true;
  PimItem task;
  task.kind = PimItemKind::Task;
  // Above 2147483647, so an id read back as a signed 32-bit number would not match.
  task.oid = 4000000000u;
  task.subject = L"Pack";
  task.dueDate = 38160.0;
  task.importance = 2;
  task.complete = true;
  task.sensitivity = 2;
  PimAnswerState state;
  state.calendars = {{"/store/a.ics", true, 2049, 77, 120, 1000000001, 1000000002}, {"/store/gone.ics"}};
  // The nullopt stands for a variable that is not set, which must come back different from one set
  // to empty text.
  state.environment = {{"TZ", "Europe/Berlin"}, {"TZDIR", std::nullopt}};
  state.sources = {{"/usr/share/zoneinfo/Europe/Berlin", true, 1, 2, 3, 4, 5}};
  state.answers = {{{9, L"[Start] < \"6/1/2004\"", L"M/d/yyyy"}, {meeting}}, {{13, L"", L"d.M.yyyy"}, {task, task}}};
  PimAnswers answers;
  answers.states = {state, PimAnswerState{}};
  return answers;
}

void ExpectSame(const PimAnswers& a, const PimAnswers& b) {
  // The sizes must agree before the loop, which indexes both lists by the first one's size.
  ASSERT_EQ(a.states.size(), b.states.size());
  for (std::size_t i = 0; i < a.states.size(); ++i) {
    EXPECT_EQ(a.states[i].calendars, b.states[i].calendars);
    EXPECT_EQ(a.states[i].environment, b.states[i].environment);
    EXPECT_EQ(a.states[i].sources, b.states[i].sources);
    EXPECT_EQ(a.states[i].answers, b.states[i].answers);
  }
}

TEST(PimAnswersFileTest, DecodingGivesBackWhatWasEncodedAndRefusesDamage) {
  const PimAnswers answers = SampleAnswers();
  const std::string bytes = EncodePimAnswers(answers);
  const std::optional<PimAnswers> decoded = DecodePimAnswers(bytes);
  ASSERT_TRUE(decoded);
  ExpectSame(*decoded, answers);

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = bytes;
  // Flips a single bit and leaves the length alone, so the damage can't be noticed from the size
  // of the data.
  flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 0x20);
  std::string header = bytes;
  header[0] = 'B';
  const std::vector<Case> cases = {
      {"empty", ""},
      {"cut in the header", bytes.substr(0, 10)},
      {"cut in the records", bytes.substr(0, bytes.size() / 2)},
      {"cut in the checksum", bytes.substr(0, bytes.size() - 3)},
      {"one byte more", bytes + "x"},
      {"a byte changed", flipped},
      {"another header", header},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodePimAnswers(c.bytes)) << c.name;
}

TEST(PimAnswersFileTest, AddingKeepsTheNewestWithinTheCaps) {
  PimAnswers answers;
  PimAnswerState state;
  state.calendars = {{"/store/a.ics", true, 1, 1, 1, 1, 1}};
  // All twenty questions go to the same state, so they share one entry. The newest stands first,
  // which is why the front is "19" after the cap has pushed out the oldest.
  for (int i = 0; i < 20; ++i) {
    AddPimAnswer(answers, state, {9, std::to_wstring(i), L"M/d/yyyy"}, {});
  }
  ASSERT_EQ(answers.states.size(), 1u);
  ASSERT_EQ(answers.states[0].answers.size(), kMaxPimAnswersPerState);
  EXPECT_EQ(answers.states[0].answers.front().first.restriction, L"19");
  // The same question again replaces its answer.
  PimItem item;
  item.subject = L"new";
  AddPimAnswer(answers, state, {9, L"5", L"M/d/yyyy"}, {item});
  EXPECT_EQ(answers.states[0].answers.size(), kMaxPimAnswersPerState);
  EXPECT_EQ(FindPimAnswer(answers, state.calendars, state.environment, {9, L"5", L"M/d/yyyy"}),
            std::vector<PimItem>{item});
  // Each new size makes a different calendar stamp and with it a new state. The sizes run from 100
  // to 111, so the newest state, at the front, has 111.
  for (int i = 0; i < 12; ++i) {
    state.calendars[0].size = 100 + i;
    AddPimAnswer(answers, state, {9, L"", L""}, {});
  }
  ASSERT_EQ(answers.states.size(), kMaxPimAnswerStates);
  EXPECT_EQ(answers.states.front().calendars[0].size, 111);
}

// A store whose answers a session keeps in a file of the test's own.
class PimAnswersTest : public testing::PimStoreTest {
 protected:
  void SetUp() override {
    PimStoreTest::SetUp();
    // AskKept tells from the load count whether a session needed libical, which works only if
    // nothing holds the library beforehand.
    ASSERT_FALSE(LibicalLoaded()) << "another test still holds libical";
    // Three daily occurrences, 21 to 23 June 2004, and one open task: the 3 and 1 items the first
    // test expects.
    Write("a.ics", Calendar({"BEGIN:VEVENT", "UID:x@test", "DTSTAMP:20040101T000000Z",
                             "DTSTART;TZID=Europe/Berlin:20040621T090000", "DURATION:PT1H",
                             "RRULE:FREQ=DAILY;COUNT=3", "SUMMARY:Stand-up", "END:VEVENT",
                             "BEGIN:VTODO", "UID:t@test", "DTSTAMP:20040101T000000Z",
                             "DUE:20040622T170000Z", "SUMMARY:Pack", "END:VTODO"}));
  }

  // Both questions of a panel, asked of a new session; `keep` sets whether answers are kept.
  std::vector<std::vector<PimItem>> Ask(bool keep, std::int64_t settled = 0) {
    // The session ends with this call, so the next one has only the file to take answers from.
    PimSession session;
    // Has to come before Open. A settled time of 0 lets answers be kept although the tests wrote
    // the calendars a moment ago.
    if (keep) session.KeepAnswers(answers_, settled);
    EXPECT_TRUE(session.Open(files_, kDefaultPimFolder));
    std::vector<std::vector<PimItem>> all;
    for (const auto& [folder, text] : {std::pair<int, const wchar_t*>{kCalendarFolder, kWindow},
                                       {kTasksFolder, L"[Complete] = FALSE"}}) {
      const std::optional<PimItems> items = session.Restrict(folder, text, L"M/d/yyyy");
      // A failed question counts as an empty list, so it shows up as a difference from the
      // expected items.
      all.push_back(items ? items->All() : std::vector<PimItem>{});
    }
    return all;
  }

  // The answers a new session gives, and whether it needed libical for them.
  std::pair<std::vector<std::vector<PimItem>>, bool> AskKept() {
    const std::uint64_t loads = LibicalLoadCount();
    auto all = Ask(true);
    // A changed count means libical was loaded during this call, so the answers did not come from
    // the file alone.
    return {all, LibicalLoadCount() != loads};
  }

  // Selects whatever overlaps June 2004: it ends on or after the 1st and starts before 1 July.
  static constexpr const wchar_t* kWindow = L"[End] >= \"6/1/2004\" AND [Start] < \"7/1/2004\"";
  testing::TempDevice folder_{"pim-answers"};
  fs::path answers_ = folder_.Path("cache/pim-answers");
};

TEST_F(PimAnswersTest, AnUnchangedStoreIsAnsweredWithoutLibicalAndEveryChangeIsSeen) {
  // Worked out without the answers file, this is the reference for both the first asking and the
  // one served from the file.
  const auto fresh = Ask(false);
  ASSERT_EQ(fresh[0].size(), 3u);
  ASSERT_EQ(fresh[1].size(), 1u);
  EXPECT_EQ(AskKept(), std::make_pair(fresh, true));  // worked out and kept
  EXPECT_EQ(AskKept(), std::make_pair(fresh, false));  // taken from the file

  // The tzdata zone the times were converted in is among what the answers depend on.
  const std::optional<PimAnswers> kept = ReadPimAnswers(answers_);
  ASSERT_TRUE(kept);
  ASSERT_FALSE(kept->states.empty());
  const auto& sources = kept->states.front().sources;
  // The event's TZID names this zone, so new tzdata could move its times without any calendar
  // changing.
  EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const PimFileStamp& s) {
    return s.path == "/usr/share/zoneinfo/Europe/Berlin" && s.exists;
  }));

  // A changed file, a new one, a file taken away, another zone: each is read again.
  const auto check = [this](const char* what) {
    // The reference is asked for without keeping, so it leaves the file alone. The first AskKept
    // must then load libical, and the second must find what the first stored.
    const auto expected = Ask(false);
    EXPECT_EQ(AskKept(), std::make_pair(expected, true)) << what;
    EXPECT_EQ(AskKept(), std::make_pair(expected, false)) << what;
  };
  // One occurrence fewer and no task, so old answers would differ in both lists: 3 and 1 items
  // before, 2 and 0 now.
  Write("a.ics", Calendar({"BEGIN:VEVENT", "UID:x@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART;TZID=Europe/Berlin:20040621T090000", "DURATION:PT1H",
                           "RRULE:FREQ=DAILY;COUNT=2", "SUMMARY:Stand-up", "END:VEVENT"}));
  check("changed file");
  Write("b.ics", Calendar({"BEGIN:VEVENT", "UID:y@test", "DTSTAMP:20040101T000000Z",
                           "DTSTART:20040610T120000Z", "SUMMARY:Lunch", "END:VEVENT"}));
  check("new file");
  fs::remove(Store() / "a.ics");
  check("file taken away");
  {
    // No calendar changes here; only the zone in the environment differs, and it is restored at
    // the end of the block.
    const testing::ZoneGuard zone("America/New_York");
    check("other zone");
  }
  // The answers of the first state are still kept.
  EXPECT_EQ(AskKept().second, false);
}

TEST_F(PimAnswersTest, FilesChangedJustNowAreNotKept) {
  const auto fresh = Ask(false);
  // SetUp has only just written a.ics, so it is younger than the settling time: the answers are
  // right, but no file is made.
  EXPECT_EQ(Ask(true, kPimAnswerSettledNanoseconds), fresh);
  EXPECT_FALSE(fs::exists(answers_));
  EXPECT_EQ(AskKept(), std::make_pair(fresh, true));
}

TEST_F(PimAnswersTest, ADamagedFileIsIgnoredAndReplaced) {
  const auto fresh = Ask(false);
  fs::create_directories(answers_.parent_path());
  // Starts with a readable header line, so the damage lies in what follows it. The escape ends at
  // "g", which is not a hex digit.
  std::ofstream(answers_, std::ios::binary) << "brightleaf pim answers 1\n\x07garbage";
  EXPECT_EQ(AskKept(), std::make_pair(fresh, true));
  // The file decodes now, so the session wrote a new one over the damaged bytes.
  EXPECT_TRUE(ReadPimAnswers(answers_));
  EXPECT_EQ(AskKept(), std::make_pair(fresh, false));
  // Readable and writable by the owner alone, since the file holds the subjects and places of
  // appointments.
  EXPECT_EQ(fs::status(answers_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace bl
