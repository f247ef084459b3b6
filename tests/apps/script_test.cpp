// The panel script reader: every command's shape, comments, and the messages of bad lines.
#include <gtest/gtest.h>

#include "platform/ipc.h"
#include "platform/run_at_event.h"
#include "script.h"

namespace bl::cli {
namespace {

// Each test passes script text straight to ParseScript and checks the outcome: a command list with
// verbs, arguments and line numbers, or a single message that starts with the script's name and
// line.
TEST(ScriptTest, ReadsEveryCommand) {
  // The text also mixes in a byte order mark, a CRLF ending, indentation, a blank line and a last
  // line with no newline; none of them may disturb the commands.
  const Expected<Script> script = ParseScript(
      "\xEF\xBB\xBF# a comment line\n"
      "tap 10 -20\r\n"
      "  down 0 32767   # trailing comment\n"
      "\n"
      "up -32767 5\n"
      "wait 2.5\n"
      "background .25\n"
      "message power-on\n"
      "event sync-end\n"
      "snapshot out/panel one.png\n"
      "trace t.jsonl\n"
      "state s.json\n"
      "watch 20",
      "demo.script");
  ASSERT_TRUE(script) << script.error();
  // Thirteen lines less one comment and one blank line give eleven commands. The assertion stops
  // the test before c[10] could read past the end.
  ASSERT_EQ(script->commands.size(), 11u);
  const std::vector<ScriptCommand>& c = script->commands;
  EXPECT_EQ(c[0].verb, ScriptVerb::Tap);
  EXPECT_EQ(c[0].line, 2);
  EXPECT_EQ(c[0].x, 10);
  EXPECT_EQ(c[0].y, -20);
  EXPECT_EQ(c[1].verb, ScriptVerb::Down);
  EXPECT_EQ(c[1].y, 32767);
  EXPECT_EQ(c[2].verb, ScriptVerb::Up);
  // Lines count from 1, and skipped ones count too: the blank fourth line makes this the fifth.
  EXPECT_EQ(c[2].line, 5);
  // Fractions survive as milliseconds: 2.5 seconds become 2500.
  EXPECT_EQ(c[3].duration, std::chrono::milliseconds(2500));
  EXPECT_EQ(c[4].verb, ScriptVerb::Background);
  EXPECT_EQ(c[4].duration, std::chrono::milliseconds(250));
  EXPECT_EQ(c[5].message, WM_ITEM_POWER_ON);
  EXPECT_EQ(c[6].event, NOTIFICATION_EVENT_SYNC_END);
  EXPECT_EQ(c[7].file, "out/panel one.png");  // the rest of the line, blanks included
  EXPECT_EQ(c[8].verb, ScriptVerb::Trace);
  EXPECT_EQ(c[9].verb, ScriptVerb::State);
  EXPECT_EQ(c[9].line, 12);
  EXPECT_EQ(c[10].verb, ScriptVerb::Watch);
  EXPECT_EQ(c[10].duration, std::chrono::seconds(20));
}

TEST(ScriptTest, BadLinesNameTheirPlace) {
  struct Case {
    std::string line;
    std::string message;
  };
  // A wrong number of arguments is reported differently from a bad value. In the last case the
  // comment is dropped first, so state is left without its file name.
  const std::vector<Case> cases = {
      {"tip 1 2", "unknown command \"tip\""},
      {"Tap 1 2", "unknown command \"Tap\""},
      {"tap 1", "tap needs X Y"},
      {"tap 1 2 3", "tap needs X Y"},
      {"down 1.5 2", "down: X and Y must be whole numbers from -32767 to 32767"},
      {"up 40000 2", "up: X and Y must be whole numbers from -32767 to 32767"},
      {"tap - 2", "tap: X and Y must be whole numbers from -32767 to 32767"},
      {"wait", "wait needs SECONDS"},
      {"wait -1", "wait: SECONDS must be a number from 0 to 1000000"},
      {"wait 1.", "wait: SECONDS must be a number from 0 to 1000000"},
      {"wait 1e3", "wait: SECONDS must be a number from 0 to 1000000"},
      {"background 2000000", "background: SECONDS must be a number from 0 to 1000000"},
      {"message", "message needs refresh-on, refresh-off or power-on"},
      {"message refresh", "message needs refresh-on, refresh-off or power-on"},
      {"event reboot", "event needs wakeup or sync-end"},
      {"snapshot", "snapshot needs a file name"},
      {"watch", "watch needs SECONDS"},
      {"watch soon", "watch: SECONDS must be a number from 0 to 1000000"},
      {"state   # only a comment", "state needs a file name"},
  };
  for (const Case& c : cases) {
    const Expected<Script> script = ParseScript("wait 1\n# two\n" + c.line + "\n", "s.txt");
    ASSERT_FALSE(script) << c.line;
    EXPECT_EQ(script.error(), "s.txt:3: " + c.message) << c.line;
  }
}

TEST(ScriptTest, EmptyScriptsHaveNoCommands) {
  // A script with nothing to do is a success with an empty list, not an error.
  for (const char* text : {"", "\n", "# nothing\n\n   \n"}) {
    const Expected<Script> script = ParseScript(text, "e");
    ASSERT_TRUE(script) << script.error();
    EXPECT_TRUE(script->commands.empty());
  }
}

}  // namespace
}  // namespace bl::cli
