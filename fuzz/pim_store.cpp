// Feeds one input to the appointment store as the only .ics file of its folder, then queries
// it as the appointment list does (a month's window, then no window at all) and asks for each
// item found again by id and by occurrence.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/pim.h"

#include "../tests/common/temp_device.h"

namespace {

// One folder for the whole run, with the zone pinned; removed when the run ends.
struct StoreFolder {
  bl::testing::TempDevice device{"fuzz-store"};
  StoreFolder() {
    ::setenv("TZ", "Europe/Berlin", 1);
    if (device.MakeFolder("Outlook").empty()) std::abort();
  }
};

const std::filesystem::path& StoreRoot() {
  static const StoreFolder folder;
  return folder.device.Root();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bl::DeviceFiles files;
  files.root = StoreRoot();
  {
    std::ofstream out(files.root / "Outlook" / "input.ics", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  bl::PimSession session;
  if (!session.Open(files, bl::kDefaultPimFolder)) return 0;
  for (const wchar_t* restriction :
       {L"[End] >= \"6/1/2004\" AND [Start] < \"7/1/2004\"", L"[Subject] <> \"\"",
        L"[DueDate] >= 1/1/2000 AND [Complete] = FALSE"}) {
    for (const int folder : {bl::kCalendarFolder, bl::kTasksFolder}) {
      const std::optional<bl::PimItems> items = session.Restrict(folder, restriction, L"M/d/yyyy");
      if (!items) continue;
      for (int i = 1; i <= items->Count() && i <= 5; ++i) {
        const bl::PimItem& item = *items->Item(i);
        (void)session.FindItem(item.oid);
        if (item.start) (void)session.OccurrenceAt(item.oid, *item.start);
        (void)session.TaskComplete(item.oid);
      }
    }
  }
  return 0;
}
