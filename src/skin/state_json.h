// The state dump: the item's height, the skin variables, the region table with its buttons,
// the selected date, the host's online and refresh flags and the month records, as one JSON
// object (the command line's --state file and the tests read it).
#pragma once

#include <string>

#include "skin/engine_state.h"

namespace bl {

// {"height":…,"variables":[30 ints],"regions":[20 × {"state","stateCount","previousState",
// "refreshSeconds","refreshCountdown","rect":[l,t,r,b],"pending","buttonsActive","buttons":[
// {"rect","target","type","parameter","marks":[marked region numbers],"fullRedraw",
// "frameOnPress"}]}],"selectedDate":"YYYY-MM-DD"|null,"onlineMode":0|1,"refreshing":0|1,
// "months":[4 × "YYYY-MM"|null]}. Buttons are listed newest first; a year of 0 is null. One
// line, no line end.
std::string WriteStateJson(const EngineState& state);

}  // namespace bl
