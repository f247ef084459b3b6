/*
 * Serialises the engine's state into a single JSON object, built by hand in one string.
 * WriteStateJson walks the host values, variables, regions and dates in a fixed order, and the
 * helpers append their piece to the same string, nesting from region to button to rectangle.
 * Nothing in the state is changed and no lock is taken: atomics are loaded one by one, so values
 * may stem from different moments during a render, while rectangles and dates are plain reads that
 * need their writers to be idle.
 */
#include "skin/state_json.h"

#include <cstdio>
#include <string>

#include "platform/draw_trace.h"

namespace bl {
namespace {

void AppendRect(std::string& out, const RECT& rect) {
  out += '[' + std::to_string(rect.left) + ',' + std::to_string(rect.top) + ',' +
         std::to_string(rect.right) + ',' + std::to_string(rect.bottom) + ']';
}

// The list is passed along with the record because the parameter text is looked up through it.
void AppendButton(std::string& out, const ButtonList& list, const ButtonRecord& button) {
  out += "{\"rect\":";
  AppendRect(out, button.rect);
  out += ",\"target\":" + std::to_string(button.targetRegion);
  out += ",\"type\":" + std::to_string(button.type);
  out += ",\"parameter\":" + JsonQuote(list.Parameter(button));
  out += ",\"marks\":[";
  // The loop index can't decide the commas here, since unmarked regions are skipped: marks on 2
  // and 5 give [2,5].
  bool first = true;
  for (int n = 0; n < kRegionCount; ++n) {
    if (button.regionMarks[static_cast<std::size_t>(n)] == 0) continue;
    if (!first) out += ',';
    out += std::to_string(n);
    first = false;
  }
  out += "],\"fullRedraw\":" + std::to_string(button.fullRedraw);
  out += ",\"frameOnPress\":" + std::to_string(button.frameOnPress) + '}';
}

void AppendRegion(std::string& out, const RegionRecord& region) {
  out += "{\"state\":" + std::to_string(region.state.load());
  out += ",\"stateCount\":" + std::to_string(region.stateCount.load());
  out += ",\"previousState\":" + std::to_string(region.previousState.load());
  out += ",\"refreshSeconds\":" + std::to_string(region.refreshSeconds.load());
  out += ",\"refreshCountdown\":" + std::to_string(region.refreshCountdown.load());
  out += ",\"rect\":";
  AppendRect(out, region.rect);
  out += ",\"pending\":" + std::to_string(region.pending.load());
  // to_string promotes the byte to int, so 1 is written as the digit 1, not as a character code.
  out += ",\"buttonsActive\":" + std::to_string(region.buttonsActive.load());
  out += ",\"buttons\":[";
  for (std::size_t i = 0; i < region.buttons.size(); ++i) {
    if (i != 0) out += ',';
    AppendButton(out, region.buttons, region.buttons[i]);
  }
  out += "]}";
}

// "YYYY-MM-DD" or "YYYY-MM" of a record, null for year 0.
void AppendDate(std::string& out, const SYSTEMTIME& date, bool withDay) {
  if (date.wYear == 0) {
    out += "null";
    return;
  }
  // Large enough for any 16-bit fields: three five-digit numbers, two dashes, two quotes and the
  // terminator take 20 characters.
  char text[32];
  if (withDay) {
    std::snprintf(text, sizeof text, "\"%04u-%02u-%02u\"", unsigned{date.wYear},
                  unsigned{date.wMonth}, unsigned{date.wDay});
  } else {
    std::snprintf(text, sizeof text, "\"%04u-%02u\"", unsigned{date.wYear}, unsigned{date.wMonth});
  }
  out += text;
}

}  // namespace

std::string WriteStateJson(const EngineState& state) {
  std::string out = "{\"height\":" + std::to_string(state.host.itemHeight.load());
  out += ",\"variables\":[";
  for (int n = 0; n < kVariableCount; ++n) {
    if (n != 0) out += ',';
    out += std::to_string(state.skin.variables[static_cast<std::size_t>(n)].load());
  }
  out += "],\"regions\":[";
  // Every region is written, unused ones too, so an entry's position in the array is its region
  // number.
  for (int n = 0; n < kRegionCount; ++n) {
    if (n != 0) out += ',';
    AppendRegion(out, state.skin.regions[static_cast<std::size_t>(n)]);
  }
  out += "],\"selectedDate\":";
  AppendDate(out, state.skin.dates.selectedDate, true);
  out += ",\"onlineMode\":" + std::to_string(state.host.onlineMode.load());
  out += ",\"refreshing\":" + std::to_string(state.host.refreshing.load());
  out += ",\"months\":[";
  for (int n = 0; n < kMonthRecordCount; ++n) {
    if (n != 0) out += ',';
    AppendDate(out, state.skin.dates.months[static_cast<std::size_t>(n)], false);
  }
  out += "]}";
  return out;
}

}  // namespace bl
