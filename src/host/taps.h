// Taps and their actions: the hit test that turns a point into a hit code (and draws the
// pressed feedback), and the actions of the buttons under a point.
//
// Everything here runs on the window thread while no render runs: a render rebuilds the
// button lists, so taps, the power-on message and the Outlook-done actions wait for its end.
//
// Hit code: 0 no button; otherwise the sum of (region + 1) over the hit buttons, plus
// 100 × column + row for a calendar grid and 9999 for a data refresh (type 7); negative when
// a hit button asks for a full render.
#pragma once

#include <span>

#include "platform/gdi.h"
#include "platform/process.h"
#include "skin/command_table.h"
#include "skin/engine_state.h"

namespace bl {

// Action types (the button record's type).
inline constexpr int kActionOpen = 0;
inline constexpr int kActionNextState = 1;
inline constexpr int kActionPreviousState = 2;
inline constexpr int kActionBackState = 3;
inline constexpr int kActionSetState = 4;
inline constexpr int kActionPickDay = 5;
inline constexpr int kActionSetVariable = 6;
inline constexpr int kActionRefreshData = 7;
inline constexpr int kActionNextMonth = 8;
inline constexpr int kActionPreviousMonth = 9;
inline constexpr int kActionCurrentMonth = 10;
inline constexpr int kActionSelectFirstOfMonth = 11;
inline constexpr int kActionAddToVariable = 13;
inline constexpr int kActionPlaySound = 14;
inline constexpr int kActionOpenAppointment = 20;
inline constexpr int kActionTask = 21;
inline constexpr int kActionClearSelectedDate = 22;
inline constexpr int kActionOutlookListStale = 23;
inline constexpr int kActionSkipOutlookQuery = 24;
inline constexpr int kActionSelectVariableDate = 25;
inline constexpr int kActionOnline = 30;
inline constexpr int kActionOffline = 31;

// A hit code of this size or more (either sign) means a data refresh was tapped.
inline constexpr int kRefreshHitCode = 9999;

// Where the skin's "poweron" and "outlook" lines put their buttons.
inline constexpr POINT kPowerOnPoint{-10, -10};
inline constexpr POINT kOutlookDonePoint{-20, -20};

// The companion program, below the installation folder, and what it is started with.
inline constexpr std::wstring_view kCompanionProgram = L"\\Brightleaf.exe";
inline constexpr std::wstring_view kCompanionUpdateArgument = L"UpdateBuffers";

// The companion program's path: the installation folder (GetInstallDir) and "\Brightleaf.exe".
std::wstring CompanionProgramPath(EngineState& state);

// The hit code of (x, y) over the active buttons of all 20 regions. With a device context the
// pressed feedback is drawn into it: pressed images copied over their buttons, frames around
// buttons that frame on press (in the context's text colour); its pen and brush are restored.
int HitTest(EngineState& state, DeviceContext* dc, int x, int y);

// True when the hit code asks for a full render, and when it starts a data refresh.
constexpr bool HitAsksFullRender(int code) { return code < 0; }
constexpr bool HitStartsRefresh(int code) {
  return code <= -kRefreshHitCode || code >= kRefreshHitCode;
}

// The host's own action table (taps.cpp). The command families add theirs (TapAction and
// ActionEntry in skin/command_table.h); a type is looked up here first, then in the families.
std::span<const ActionEntry> ActionTable();

// For every active button containing (x, y), region 0 to 19, newest first within a region:
// marks its target region (0..19) pending with refreshSeconds -99, marks the regions it names
// pending, then performs its type's action. Failures of the shell, the process start and the
// sound are not reported.
void PerformTapActions(EngineState& state, const ProcessContext& processes, int x, int y);

}  // namespace bl
