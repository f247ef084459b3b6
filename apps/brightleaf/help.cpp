/*
 * Holds the help texts as constants and looks them up by subcommand name. ProgramUsage returns the
 * general text; SubcommandUsage searches kUsages, the table that ties a name to its text, so a
 * text not listed there cannot be reached by name. The returned views point at string literals and
 * stay valid for the program's whole run.
 */
#include "help.h"

#include <array>
#include <utility>

namespace bl::cli {
namespace {

// A raw string runs to the first closing parenthesis followed by a double quote, so no text here
// may contain that pair. Line breaks and spaces are kept as typed, and the last line brings its
// own line break. The statuses 1 and 2 restate kExitFailure and kExitUsage from command_line.h.
constexpr std::string_view kProgramUsage =
    R"(usage: brightleaf COMMAND [OPTIONS] [--device DIR]

Commands:
  today    the simulated home screen with the panel, in a window or headless
  render   render the panel once to a PNG file, with its draw trace and state
  check    print the skin's diagnostics; exit 1 when there are any
  sheet    a contact sheet: the panel at many moments in one grid
  reg      import, export, read and set the device's registry store
  help     this text

Every command takes --device DIR; without it the device is $XDG_DATA_HOME/brightleaf/device,
made from a copy of the demo on first use. T is local time YYYY-MM-DDTHH:MM:SS in the zone of
TZ. `brightleaf COMMAND --help` tells more about one command.

Exit status: 0 success, 1 the operation failed (check: the skin has diagnostics),
2 a mistake in what was typed (an option, a time, a missing device folder).
)";

// ParseScreenSize in home_screen.cpp reads the WxH form: each side 1 to 4096, with a height above
// the title bar's. The zoom range 1 to 8 is written here and in the render and sheet texts, so a
// new limit means three edits.
constexpr std::string_view kTodayUsage =
    R"(usage: brightleaf today [--device DIR] [--time T] [--screen WxH] [--window | --headless]
                       [--zoom N] [--script FILE]
                       [--desktop [--position X,Y] [--opacity PERCENT]]

The simulated home screen (240x320 unless --screen; a 26-pixel title bar) with the panel.
  --window      show it in a window (X11, or SDL2), zoomed N times (--zoom 1 to 8); the clock
                runs on from T and the session lasts until the window is closed. The skin, the
                files it read and the device's .reg files are watched: a changed skin or image is
                drawn again in full; a changed .reg file is imported and the panel started anew.
  --headless    run without a display: the clock stands at T (or now) and moves only with the
                script's wait; the session ends with the script.
  Without either, a window opens when a display is there ($DISPLAY or $WAYLAND_DISPLAY).
  --desktop     the panel alone as a desktop widget: a borderless window of the panel's size,
                off the taskbar and below other windows where the window manager allows, at
                --position X,Y (default the top right of the primary display), --opacity 1 to
                100 percent.
  --script FILE run the script's lines, one command a line; each waits until the renders it
                caused have finished:
                  tap X Y | down X Y | up X Y      a tap at panel coordinates
                  wait SECONDS                     time passes
                  background SECONDS               time passes behind another window
                  message refresh-on|refresh-off|power-on
                  event wakeup|sync-end
                  snapshot FILE.png | trace FILE.jsonl | state FILE.json
                  watch SECONDS                    (--window) wait for a watched file to
                                                   change and the change to be drawn
                "#" starts a comment.
The skin's diagnostics are printed on standard error, each distinct one once.

Exit status: 0 success, 1 the session failed (no display for --window, a script command
failed), 2 a mistake in what was typed.
)";

// The picture options are repeated word for word in kSheetUsage and must be changed in both. By
// them a 240 x 320 picture at --zoom 2 becomes 480 x 640, and --grey 1, 2, 4 and 8 allow 2, 4, 16
// and 256 shades.
constexpr std::string_view kRenderUsage =
    R"(usage: brightleaf render [--device DIR] [--time T] [--screen WxH] --out panel.png
                        [--trace F.jsonl] [--state F.json]
                        [--zoom N] [--rotate DEG] [--grey BITS] [--dither MODE]

Starts the panel, runs it until it is idle (its first full render and what that starts),
writes its picture, and on request the draw trace of every render (one JSON object a line;
every drawing record carries "line", the skin line that drew it; diagnostics are
{"op":"diagnostic","line":N,"text":"..."}) and its state, then exits. The skin's diagnostics
are printed on standard error, each distinct one once.

Picture options (render and sheet; --zoom also for today --headless snapshots):
  --zoom N                  each pixel an N x N block (1 to 8)
  --rotate 0|90|180|270     turn the picture clockwise
  --grey 1|2|4|8            a grey PNG of that bit depth (Rec. 709 luma), for e-ink frames
  --dither none|ordered|floyd-steinberg   with --grey; default floyd-steinberg below 8 bits

Exit status: 0 success, 1 the render or a file write failed, 2 a mistake in what was typed.
)";

// Both limits matter: 1000 pictures of 240 x 320 would be 76.8 million pixels, so at that size the
// pixel limit is met first, after about 520. Because days keep the local time, a 1d step spans 23
// or 25 hours when the clocks change by an hour.
constexpr std::string_view kSheetUsage =
    R"(usage: brightleaf sheet [--device DIR] [--screen WxH]
                       (--from T --to T --step DURATION | --times T1,T2,...)
                       [--columns N] [--script FILE] [--jobs N] --out sheet.png
                       [--zoom N] [--rotate DEG] [--grey BITS] [--dither MODE]

A contact sheet. For each moment the panel starts afresh at that time, runs until idle, runs
the script (which may not write files), and its picture goes into a grid (--columns, default
about square) with the moment written under it. DURATION is a whole number with s, min, h or
d (--step 3h, --step 30d); days keep the local time of day across daylight-saving changes.
Frames render on --jobs threads (default: the cores the program may use), each on a private
copy of the device's registry, so the sheet is the same for any number of threads. At most
1000 moments and 40 million pixels.

Picture options (render and sheet; --zoom also for today --headless snapshots):
  --zoom N                  each pixel an N x N block (1 to 8)
  --rotate 0|90|180|270     turn the picture clockwise
  --grey 1|2|4|8            a grey PNG of that bit depth (Rec. 709 luma), for e-ink frames
  --dither none|ordered|floyd-steinberg   with --grey; default floyd-steinberg below 8 bits

Exit status: 0 success, 1 a frame or the file write failed, 2 a mistake in what was typed.
)";

// Status 1 covers both a skin with diagnostics and a check that failed, so a caller that must tell
// them apart has to look at the output as well.
constexpr std::string_view kCheckUsage =
    R"(usage: brightleaf check [--device DIR] [--time T]

Reads the device's skin without showing it and prints its diagnostics on standard output,
each once as FILE:LINE: message: those of a full render (unknown commands, numbers expected,
too few arguments, blocks without their end, numbers outside the 30 variables or 20 regions,
images that cannot be opened or decoded, no "height," line) and those that need the whole
file (unbalanced blocks, an "if" without "else", regions given a rectangle twice, buttons of
regions that have no block, images named but missing).

Exit status: 0 no diagnostics, 1 diagnostics were printed (or the check failed), 2 a mistake
in what was typed.
)";

// ParseArguments takes a VALUE such as -5 as it stands, but one that begins with two dashes only
// after a separate "--". With --dword, 10 and 0xA name the same number.
constexpr std::string_view kRegUsage =
    R"(usage: brightleaf reg import FILE [--device DIR]
       brightleaf reg export [KEY] [--utf8] [--device DIR]
       brightleaf reg get KEY NAME [--device DIR]
       brightleaf reg set KEY NAME VALUE [--dword] [--device DIR]

The device's registry store in the registry editor's text format (REGEDIT4 or Windows
Registry Editor Version 5.00, ANSI or UTF-16LE). KEY begins with HKEY_CURRENT_USER, HKCU,
HKEY_LOCAL_MACHINE or HKLM. export writes to standard output: UTF-8 text on a terminal,
otherwise UTF-16LE as the registry editor does, or UTF-8 with --utf8. set writes a string,
or a DWORD with --dword (decimal, or 0x and hex digits).

Exit status: 0 success, 1 the operation failed, 2 a mistake in what was typed.
)";

// The size is written out: a sixth entry does not compile until it is raised, while a size too
// large would leave an empty pair that matches an empty name. The order follows the command list
// in kProgramUsage.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kUsages = {{
    {"today", kTodayUsage},
    {"render", kRenderUsage},
    {"check", kCheckUsage},
    {"sheet", kSheetUsage},
    {"reg", kRegUsage},
}};

}  // namespace

std::string_view ProgramUsage() { return kProgramUsage; }

std::optional<std::string_view> SubcommandUsage(std::string_view name) {
  for (const auto& [command, usage] : kUsages) {
    // The match is exact, so "Today" finds nothing; nor does "help", which kProgramUsage lists but
    // kUsages does not.
    if (command == name) return usage;
  }
  return std::nullopt;
}

// Ask this before ParseArguments: there "-h" would count as a positional, and "--help" would fail
// as an unknown option unless the subcommand's table lists it.
bool IsHelpArgument(std::string_view argument) { return argument == "--help" || argument == "-h"; }

}  // namespace bl::cli
