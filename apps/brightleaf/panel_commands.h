// brightleaf today, render and check: the panel under the simulated home screen.
//
//   brightleaf today [--device DIR] [--time T] [--screen WxH] [--window | --headless]
//                    [--zoom N] [--script FILE] [--desktop [--position X,Y] [--opacity PERCENT]]
//   brightleaf render [--device DIR] [--time T] [--screen WxH] --out panel.png
//                     [--trace F.jsonl] [--state F.json] [picture options]
//
// T is local time YYYY-MM-DDTHH:MM:SS in the zone of TZ. `today` opens a window (X11 or SDL2) when
// asked to, or by default when a display is there ($DISPLAY or $WAYLAND_DISPLAY); there the
// clock runs on from T and the session lasts until the window is closed. Headless, the clock
// moves only with the script's `wait`, and the session ends with the script. `--desktop` shows
// the panel alone as a desktop widget (window_presenter.h). `render` starts the item, runs it
// until idle and writes its picture (as picture_output.h's options say), the trace of every
// render and its state.
#pragma once

#include <span>

#include "command_line.h"
#include "panel_session.h"

namespace bl::cli {

std::span<const OptionRule> TodayOptions();
int RunTodayCommand(const ParsedArguments& arguments);

std::span<const OptionRule> RenderOptions();
int RunRenderCommand(const ParsedArguments& arguments);

// brightleaf check [--device DIR] [--time T]: a full render of the device's skin without
// showing it, plus the checks that need the whole file; every diagnostic printed once on
// standard output. Exit 0 without diagnostics, 1 with.
std::span<const OptionRule> CheckOptions();
int RunCheckCommand(const ParsedArguments& arguments);

// The session options the panel commands share (--time, --screen); the reason names the
// option.
Expected<SessionOptions> ReadSessionOptions(const ParsedArguments& arguments);
// Opens the device and tells the programs the panel starts (the companion) where it is. Call
// it before any thread is started: it changes the environment.
Expected<DeviceRoot> OpenPanelDevice(const ParsedArguments& arguments);

}  // namespace bl::cli
