#include "pim/item_actions.h"

#include <array>
#include <string>

#include "pim/outlook_session.h"
#include "platform/text.h"

namespace bl {
namespace {

// The decimal fields of a parameter, split at `separator`; a missing field reads as 0.
template <std::size_t N>
std::array<std::wstring, N> Fields(std::wstring_view parameter, wchar_t separator) {
  std::array<std::wstring, N> fields;
  std::size_t from = 0;
  for (std::size_t i = 0; i < N && from <= parameter.size(); ++i) {
    std::size_t end = parameter.find(separator, from);
    if (end == std::wstring_view::npos) end = parameter.size();
    fields[i] = std::wstring(parameter.substr(from, end - from));
    from = end + 1;
  }
  return fields;
}

// An unsigned 32-bit decimal number, as "%lu" wrote it; nullopt for anything else.
std::optional<std::uint32_t> ReadId(std::wstring_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A tap's read of the store: when it ends, the parsed calendars (and libical) go, unless a
// query thread is about to read them and lets them go itself.
class TapRead {
 public:
  explicit TapRead(OutlookState& outlook) : outlook_(outlook) {}
  TapRead(const TapRead&) = delete;
  TapRead& operator=(const TapRead&) = delete;
  ~TapRead() {
    if (outlook_.queryThreadCount == 0) outlook_.session.ReleaseCalendars();
  }

 private:
  OutlookState& outlook_;
};

}  // namespace

std::optional<ItemToOpen> FindAppointmentToOpen(OutlookState& outlook, std::wstring_view parameter) {
  const auto fields = Fields<2>(parameter, L'|');
  const std::optional<std::uint32_t> oid = ReadId(fields[0]);
  if (!oid) return std::nullopt;
  const double start = ReadReal(fields[1]);
  const TapRead read(outlook);
  std::optional<PimItem> item = outlook.session.FindItem(*oid);
  if (!item || item->kind != PimItemKind::Appointment) return std::nullopt;
  if (item->recurring) {
    item = outlook.session.OccurrenceAt(*oid, start);
    if (!item) return std::nullopt;
  }
  std::optional<std::filesystem::path> file = outlook.session.ItemFile(*oid);
  if (!file) return std::nullopt;
  return ItemToOpen{*oid, start, std::move(*file)};
}

std::optional<ItemToOpen> TapTask(OutlookState& outlook, std::wstring_view parameter, int x, int y,
                                  const FILETIME& nowUtc) {
  const auto fields = Fields<6>(parameter, L',');
  const std::optional<std::uint32_t> oid = ReadId(fields[0]);
  if (!oid) return std::nullopt;
  const TapRead read(outlook);
  const std::optional<bool> complete = outlook.session.TaskComplete(*oid);
  if (!complete) return std::nullopt;

  const int left = ReadDecimalInt(fields[1]);
  const int top = ReadDecimalInt(fields[2]);
  const int right = ReadDecimalInt(fields[3]);
  const int bottom = ReadDecimalInt(fields[4]);
  if (left <= x && x < right && top <= y && y < bottom) {
    // The check box: the store and the drawn entry change together.
    if (!outlook.session.SetTaskComplete(*oid, !*complete, nowUtc)) return std::nullopt;
    const std::optional<std::uint32_t> reference = ReadId(fields[5]);
    int slot = 0;
    int index = 0;
    if (reference && TaskEntryFromReference(*reference, slot, index)) {
      const std::lock_guard held(outlook.listsLock);
      std::vector<OutlookItem>& items = outlook.lists[static_cast<std::size_t>(slot)].items;
      // The entry counts only while it still shows this task (a new query may have replaced it).
      if (static_cast<std::size_t>(index) < items.size() && items[static_cast<std::size_t>(index)].kind == 1 &&
          items[static_cast<std::size_t>(index)].objectId == *oid) {
        items[static_cast<std::size_t>(index)].flag = *complete ? 0 : 1;
      }
    }
    return std::nullopt;
  }
  std::optional<std::filesystem::path> file = outlook.session.ItemFile(*oid);
  if (!file) return std::nullopt;
  return ItemToOpen{*oid, 0, std::move(*file)};
}

void MarkOutlookListStale(OutlookState& outlook, int list) {
  if (list < 0 || list >= kOutlookListCount) return;
  const std::lock_guard held(outlook.listsLock);
  outlook.lists[static_cast<std::size_t>(list)].lastQueryTime.wYear = 1;
}

}  // namespace bl
