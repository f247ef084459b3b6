// What the taps on appointment and task lines do to the store and the cached lists: finding
// the appointment (or its occurrence) a line shows, toggling a task's completion, and marking
// lists stale. Who shows an item (the store's own view, an external library or program) is the
// host's choice; these only find it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "pim/pim_state.h"
#include "platform/clock.h"

namespace bl {

// The item an appointment or task button names.
struct ItemToOpen {
  std::uint32_t oid = 0;
  double start = 0;  // the occurrence's start (appointments), as the button carried it
  std::filesystem::path file;  // the .ics file that holds it
};

// Type 20: "id|start". The appointment with that id, or the occurrence at that start of a
// recurring one; nullopt when the store has none.
std::optional<ItemToOpen> FindAppointmentToOpen(OutlookState& outlook, std::wstring_view parameter);

// Type 21: "id[,left,top,right,bottom,entry]". A tap inside the check box toggles the task's
// completion in the store and the drawn entry's completion mark (when the entry still shows
// that task) and gives nullopt; a tap elsewhere gives the task to open. nullopt too when the
// store has no such task.
std::optional<ItemToOpen> TapTask(OutlookState& outlook, std::wstring_view parameter, int x, int y,
                                  const FILETIME& nowUtc);

// Type 23: list n (0..3) is queried again at its next render; other numbers do nothing.
void MarkOutlookListStale(OutlookState& outlook, int list);

}  // namespace bl
