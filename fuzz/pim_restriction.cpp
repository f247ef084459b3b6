// Feeds one input to the store's query language as a restriction text (UTF-8), in two date
// orders, and evaluates what parses against an appointment and a task.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pim.h"
#include "platform/pim_query.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring text = bl::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  bl::PimItem appointment;
  appointment.subject = L"Meeting";
  appointment.location = L"Room 4";
  appointment.start = 38159.375;
  appointment.end = 38159.4375;
  bl::PimItem task;
  task.kind = bl::PimItemKind::Task;
  task.dueDate = 38160.0;
  task.importance = 2;
  for (const wchar_t* picture : {L"M/d/yyyy", L"dd.MM.yy"}) {
    const std::optional<bl::PimRestriction> restriction = bl::PimRestriction::Parse(text, picture);
    if (!restriction) continue;
    (void)restriction->Matches(appointment);
    (void)restriction->Matches(task);
    (void)restriction->Bounds();
  }
  bl::PimItems items({appointment, task});
  items.Sort(text, true);
  return 0;
}
