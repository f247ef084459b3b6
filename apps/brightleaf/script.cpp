/*
 * Parses a line-based script into commands and plays them against a panel hosted in this process.
 * Parsing goes through the whole text first, so a bad line yields no script and none of its
 * commands run. Each command carries its line number; the inner functions give bare reasons, and
 * the outer ones put the script's name and the line in front. Playing takes the commands in order
 * and waits for companion processes after each one that succeeds. A stop request ends the run
 * early without counting as a failure.
 */
#include "script.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "picture_output.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/ipc.h"
#include "platform/run_at_event.h"
#include "platform/text.h"

namespace bl::cli {
namespace fs = std::filesystem;

namespace {

// Pointer coordinates travel as signed 16-bit numbers.
constexpr int kLargestCoordinate = 32767;
// Longest time one wait or background line may pass: a little over eleven days.
constexpr double kLongestWaitSeconds = 1e6;
// How long a command waits for the companion processes it started.
constexpr std::chrono::seconds kCompanionTimeout{30};
// A window session looks at its close request this often during a long wait.
constexpr std::chrono::milliseconds kWaitSlice{1000};

struct VerbName {
  std::string_view name;
  ScriptVerb verb;
};

constexpr VerbName kVerbs[] = {
    {"tap", ScriptVerb::Tap},         {"down", ScriptVerb::Down},
    {"up", ScriptVerb::Up},           {"wait", ScriptVerb::Wait},
    {"background", ScriptVerb::Background}, {"message", ScriptVerb::Message},
    {"event", ScriptVerb::Event},     {"snapshot", ScriptVerb::Snapshot},
    {"trace", ScriptVerb::Trace},     {"state", ScriptVerb::State},
    {"watch", ScriptVerb::Watch},
};

struct MessageName {
  std::string_view name;
  UINT message;
};

constexpr MessageName kMessages[] = {
    {"refresh-on", WM_ITEM_REFRESH_ON},
    {"refresh-off", WM_ITEM_REFRESH_OFF},
    {"power-on", WM_ITEM_POWER_ON},
};

// The line feed is missing because the parser cuts lines on it; the carriage return is here so
// that files with CRLF line ends parse.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The line split into the command word and the rest.
std::vector<std::string_view> Words(std::string_view text) {
  // The words are views into text, so they last no longer than its characters. A run of blanks
  // makes no empty word: "tap  5 7" gives tap, 5 and 7.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// An integer coordinate: an optional minus sign and decimal digits, within 16 bits.
std::optional<int> Coordinate(std::string_view word) {
  const std::string_view digits = word.starts_with('-') ? word.substr(1) : word;
  // At most five digits reach the conversion, so the number fits an int before the range test:
  // 99999 is read and then refused. Leading zeros count, so 000012 is refused as well.
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    return std::nullopt;
  }
  const int value = ReadDecimalInt(Utf8ToWide(word));
  // The range is symmetric, so -32768 is refused although 16 signed bits could hold it.
  if (value < -kLargestCoordinate || value > kLargestCoordinate) return std::nullopt;
  return value;
}

// Seconds: decimal digits with an optional fraction ("2", "0.5", ".25").
std::optional<std::chrono::milliseconds> Seconds(std::string_view word) {
  const std::size_t point = word.find('.');
  // Without a point, find gives npos and whole is the entire word.
  const std::string_view whole = word.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : word.substr(point + 1);
  // A point needs digits after it but not before it: ".25" passes, while "2.", "." and "1.2.3"
  // fail, the last because its fraction holds a point. Signs and exponents are not digits, so they
  // fail too.
  if ((whole.empty() && fraction.empty()) || !std::all_of(whole.begin(), whole.end(), IsDigit) ||
      !std::all_of(fraction.begin(), fraction.end(), IsDigit) ||
      (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  const double seconds = ReadReal(Utf8ToWide(word));
  // The negated test would turn away a NaN as well. The limit also keeps the product below at 1e9
  // or less, well within what llround can return.
  if (!(seconds <= kLongestWaitSeconds)) return std::nullopt;
  // "0.25" gives 250 ms, and "0.0004" rounds to 0.
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// One line's command, or the reason it is not one (without the NAME:LINE prefix).
Expected<std::optional<ScriptCommand>> ParseLine(std::string_view line) {
  // Everything from the first # goes, whatever the command, so an output file cannot have # in its
  // name.
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  line = Trim(line);
  const std::vector<std::string_view> words = Words(line);
  // A blank line or one with just a comment is a success that holds no command, not a failure.
  if (words.empty()) return std::optional<ScriptCommand>();

  const auto known = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                  [&](const VerbName& v) { return v.name == words[0]; });
  if (known == std::end(kVerbs)) return Failure{"unknown command \"" + std::string(words[0]) + "\""};
  ScriptCommand command;
  command.verb = known->verb;
  const std::string verb(words[0]);
  const std::size_t arguments = words.size() - 1;

  switch (command.verb) {
    case ScriptVerb::Tap:
    case ScriptVerb::Down:
    case ScriptVerb::Up: {
      if (arguments != 2) return Failure{verb + " needs X Y"};
      const std::optional<int> x = Coordinate(words[1]);
      const std::optional<int> y = Coordinate(words[2]);
      if (!x || !y) return Failure{verb + ": X and Y must be whole numbers from -32767 to 32767"};
      command.x = *x;
      command.y = *y;
      break;
    }
    case ScriptVerb::Wait:
    case ScriptVerb::Background:
    case ScriptVerb::Watch: {
      if (arguments != 1) return Failure{verb + " needs SECONDS"};
      const std::optional<std::chrono::milliseconds> duration = Seconds(words[1]);
      // The limits in this text repeat kLongestWaitSeconds by hand, so the two must change
      // together.
      if (!duration) return Failure{verb + ": SECONDS must be a number from 0 to 1000000"};
      command.duration = *duration;
      break;
    }
    case ScriptVerb::Message: {
      const auto name = arguments == 1
                            ? std::find_if(std::begin(kMessages), std::end(kMessages),
                                           [&](const MessageName& m) { return m.name == words[1]; })
                            : std::end(kMessages);
      // A wrong number of arguments and an unknown name both end at std::end, so one message
      // serves both.
      if (name == std::end(kMessages)) return Failure{"message needs refresh-on, refresh-off or power-on"};
      command.message = name->message;
      break;
    }
    case ScriptVerb::Event: {
      const std::optional<int> event = arguments == 1 ? EventFromName(words[1]) : std::nullopt;
      if (!event) return Failure{"event needs wakeup or sync-end"};
      command.event = *event;
      break;
    }
    case ScriptVerb::Snapshot:
    case ScriptVerb::Trace:
    case ScriptVerb::State: {
      // The file is the rest of the line, so that its name may hold blanks.
      const std::string_view file = Trim(line.substr(words[0].size()));
      // The line was trimmed, so the command word starts at offset 0 and cutting off its length
      // leaves the rest: "snapshot  my panel.png" gives "my panel.png".
      if (file.empty()) return Failure{verb + " needs a file name"};
      command.file = fs::path(std::string(file));
      break;
    }
  }
  return std::optional<ScriptCommand>(command);
}

Status WriteOutput(const fs::path& file, std::string_view bytes) {
  return WriteFileContentsAtomically(file, bytes);
}

// Lets time pass; a window session checks between slices whether it should stop.
bool PassTime(ItemDriver& driver, ScriptVerb verb, std::chrono::milliseconds duration,
              const ScriptHooks& hooks) {
  const auto pass = [&](std::chrono::milliseconds piece) {
    return verb == ScriptVerb::Background ? driver.Background(piece) : driver.Wait(piece);
  };
  // Without a stop hook the whole time goes to the driver in one call, even a time of zero.
  if (!hooks.stopRequested) return pass(duration);
  // 2500 ms pass as 1000, 1000 and 500, with the hook asked before each piece. A duration of zero
  // does not reach the driver on this path.
  while (duration.count() > 0 && !hooks.stopRequested()) {
    const std::chrono::milliseconds piece = std::min(duration, kWaitSlice);
    if (!pass(piece)) return false;
    duration -= piece;
  }
  // A stop request also lands here, so a shortened wait reports success and leaves it to RunScript
  // to end the run before the next command.
  return true;
}

// One command; the reason of a failure without the NAME:LINE prefix.
Status RunCommand(PanelSession& session, const ScriptCommand& command, const ScriptHooks& hooks) {
  ItemDriver& driver = *session.Driver();
  // The files read so far are watched before an output appears: whoever waits for the output
  // and then edits a file has the change seen.
  if (command.verb == ScriptVerb::Snapshot || command.verb == ScriptVerb::Trace || command.verb == ScriptVerb::State) {
    session.WatchNewFiles();
  }
  const std::string notIdle = "the panel did not finish its renders";
  switch (command.verb) {
    case ScriptVerb::Tap:
    case ScriptVerb::Down:
    case ScriptVerb::Up: {
      const bool idle = command.verb == ScriptVerb::Tap    ? driver.Tap(command.x, command.y)
                        : command.verb == ScriptVerb::Down ? driver.Down(command.x, command.y)
                                                           : driver.Up(command.x, command.y);
      if (!idle) return Failure{notIdle};
      break;
    }
    case ScriptVerb::Wait:
    case ScriptVerb::Background:
      if (!PassTime(driver, command.verb, command.duration, hooks)) return Failure{notIdle};
      break;
    case ScriptVerb::Watch:
      if (!session.AwaitFileChange(command.duration)) {
        return Failure{"watch: no watched file changed within the time given (or this is no "
                       "window session)"};
      }
      break;
    case ScriptVerb::Message: {
      // The listener posts the message before it answers, so it is queued once this returns.
      if (Status sent = PostExternalMessage(session.RuntimeFolder(), command.message); !sent) {
        return Failure{"message: " + sent.error()};
      }
      // Lets the panel work through its queue, so that the next command acts on the state the
      // message led to.
      if (!driver.RunUntilIdle()) return Failure{notIdle};
      break;
    }
    case ScriptVerb::Event: {
      // Just the failure is looked at; the number in started is not used. Programs the event
      // started are awaited at the end of this function.
      Expected<int> started = FireEvent(session.Registry(), session.Processes(), command.event);
      if (!started) return Failure{"event: " + started.error()};
      break;
    }
    case ScriptVerb::Snapshot: {
      const HBITMAP picture = driver.Picture();
      if (!picture) return Failure{"snapshot: the panel has no picture"};
      PictureOptions shape;
      // Zoom is the one option taken from the hooks. Grey and rotation keep their defaults, so a
      // snapshot is a colour PNG that is not turned.
      shape.zoom = hooks.snapshotZoom;
      if (Status written = WritePicture(*picture, shape, command.file); !written) {
        return Failure{"snapshot: " + written.error()};
      }
      break;
    }
    case ScriptVerb::Trace:
      if (Status written = WriteOutput(command.file, driver.LastRenderTrace()); !written) {
        return Failure{"trace: " + written.error()};
      }
      break;
    case ScriptVerb::State:
      if (Status written = WriteOutput(command.file, driver.StateJson() + "\n"); !written) {
        return Failure{"state: " + written.error()};
      }
      break;
  }
  // What the command started (the companion after a refresh tap or an event) ends, and the
  // renders its messages cause with it.
  if (!session.AwaitCompanions(kCompanionTimeout)) {
    // The 30 in this text repeats kCompanionTimeout by hand, so change both together.
    return Failure{"the companion program did not finish within 30 seconds"};
  }
  return {};
}

}  // namespace

Expected<Script> ParseScript(std::string_view text, std::string_view name) {
  Script script;
  script.name = std::string(name);
  // Left in place, the mark would stick to the first word and make it an unknown command.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
  // Counts blank lines and comments too, so that the numbers in messages match those an editor
  // shows.
  int number = 0;
  for (std::size_t start = 0;;) {
    ++number;
    const std::size_t end = text.find('\n', start);
    // substr takes npos as "up to the end", which serves a last line that no line feed closes.
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    Expected<std::optional<ScriptCommand>> parsed = ParseLine(line);
    if (!parsed) return Failure{script.name + ":" + std::to_string(number) + ": " + parsed.error()};
    if (*parsed) {
      script.commands.push_back(**parsed);
      script.commands.back().line = number;
    }
    if (end == std::string_view::npos) break;
    // After a final line feed start equals the text's size, which substr allows; the last pass
    // then sees an empty line and adds nothing.
    start = end + 1;
  }
  return script;
}

Expected<Script> ReadScript(const fs::path& file) {
  Expected<std::string> text = ReadFileContents(file);
  if (!text) return Failure{text.error()};
  // The path becomes the script's name, so messages about a line begin with it.
  return ParseScript(*text, file.string());
}

Status RunScript(PanelSession& session, const Script& script, const ScriptHooks& hooks) {
  // Checked once here because RunCommand dereferences the driver without a test of its own.
  if (session.Driver() == nullptr) return Failure{"a script needs the panel hosted in-process"};
  for (const ScriptCommand& command : script.commands) {
    // Asked before each command, so a stop that comes during one takes effect after that command
    // has returned. Breaking out leads to the success below.
    if (hooks.stopRequested && hooks.stopRequested()) break;
    // The first failure ends the run; files that earlier commands wrote stay where they are.
    if (Status done = RunCommand(session, command, hooks); !done) {
      return Failure{script.name + ":" + std::to_string(command.line) + ": " + done.error()};
    }
  }
  return {};
}

}  // namespace bl::cli
