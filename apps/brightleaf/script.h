// Panel scripts: what `brightleaf today --script FILE` does to the panel, one command a line.
//
//   tap X Y | down X Y | up X Y      pointer at item-window coordinates
//   wait SECONDS                     time passes (timers fire)
//   background SECONDS               time passes with the home screen behind another window
//   message refresh-on|refresh-off|power-on    sent through the item's socket, as another
//                                              process sends it
//   event wakeup|sync-end            starts the programs registered for the event
//   snapshot FILE.png | trace FILE.jsonl | state FILE.json    the last finished render
//   watch SECONDS                    a window session: waits until a watched file (the skin,
//                                    its images, the device's .reg files) changed and the
//                                    panel has drawn the change, at most SECONDS
//
// "#" starts a comment; blank lines are skipped; words are separated by blanks. Each command
// waits until the renders it caused have finished, the renders that the companion programs it
// started caused included. The whole script is read before anything runs, so a line that does
// not parse stops it with "FILE:LINE: reason" and nothing done.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel_session.h"
#include "platform/result.h"
#include "platform/window.h"

namespace bl::cli {

enum class ScriptVerb { Tap, Down, Up, Wait, Background, Message, Event, Snapshot, Trace, State, Watch };

struct ScriptCommand {
  ScriptVerb verb = ScriptVerb::Wait;
  int line = 0;  // counted from 1
  int x = 0;     // Tap, Down, Up
  int y = 0;
  std::chrono::milliseconds duration{0};  // Wait, Background, Watch
  UINT message = 0;                       // Message
  int event = 0;                          // Event
  std::filesystem::path file;             // Snapshot, Trace, State
};

struct Script {
  std::string name;  // as the user gave it, for messages
  std::vector<ScriptCommand> commands;
};

// Parses script text; the reason of a failure is "NAME:LINE: what is wrong".
Expected<Script> ParseScript(std::string_view text, std::string_view name);
// Reads and parses a script file.
Expected<Script> ReadScript(const std::filesystem::path& file);

// What RunScript asks of its caller between commands.
struct ScriptHooks {
  // True when the session should stop (its window was closed); the script ends there.
  std::function<bool()> stopRequested;
  // Snapshots are written zoomed this many times (1 to 8).
  int snapshotZoom = 1;
};

// Runs the commands on the session's in-process item, in order. A command that fails (a
// message nobody took, a file that cannot be written, a panel that does not become idle)
// stops the script with "NAME:LINE: reason".
Status RunScript(PanelSession& session, const Script& script, const ScriptHooks& hooks = {});

}  // namespace bl::cli
