#include "platform/pim.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <system_error>

#include "platform/text.h"

namespace bl {
namespace fs = std::filesystem;

namespace {

// A parsed component tree, freed with its children.
struct ComponentFree {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentFree>;

// True for a file name ending ".ics" in any case.
bool HasCalendarSuffix(const fs::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view kSuffix = ".ics";
  if (name.size() <= kSuffix.size()) return false;
  return std::equal(kSuffix.begin(), kSuffix.end(), name.end() - kSuffix.size(),
                    [](char a, char b) {
                      return a == std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

bool IsICalendarText(const std::string& bytes) {
  // libical reads up to the first zero byte and gives no tree for text that is not a
  // component or whose calendar is never closed.
  ComponentPtr root(icalparser_parse_string(bytes.c_str()));
  if (!root) return false;
  const icalcomponent_kind kind = icalcomponent_isa(root.get());
  if (kind == ICAL_VCALENDAR_COMPONENT) return true;
  // Several calendars in one file come back under an XROOT.
  return kind == ICAL_XROOT_COMPONENT &&
         icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT) != nullptr;
}

Status PimSession::Open(const DeviceFiles& files, std::wstring_view folder) {
  Logoff();
  const std::string shown = WideToUtf8(folder);

  // The folder: a device path inside the root that names an existing, listable folder.
  const std::optional<fs::path> mapped = files.MapPath(folder);
  if (!mapped) return Failure{shown + ": not a path in the device"};
  std::error_code error;
  const fs::file_status status = fs::status(*mapped, error);
  if (!fs::exists(status)) return Failure{shown + ": no such folder"};
  if (!fs::is_directory(status)) return Failure{shown + ": not a folder"};

  std::vector<fs::path> calendars;
  std::vector<fs::path> unreadable;
  fs::directory_iterator entries(*mapped, error);
  if (error) return Failure{shown + ": " + error.message()};
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (!HasCalendarSuffix(entries->path())) continue;
    std::error_code kindError;
    if (!entries->is_regular_file(kindError)) continue;
    const std::optional<std::string> bytes = ReadFileBytes(entries->path());
    (bytes && IsICalendarText(*bytes) ? calendars : unreadable).push_back(entries->path());
  }
  if (error) return Failure{shown + ": " + error.message()};

  // Logged on: remember what later queries start from.
  std::sort(calendars.begin(), calendars.end());
  std::sort(unreadable.begin(), unreadable.end());
  folder_ = *mapped;
  calendarFiles_ = std::move(calendars);
  unreadableFiles_ = std::move(unreadable);
  loggedOn_ = true;
  return {};
}

void PimSession::Logoff() {
  loggedOn_ = false;
  folder_.clear();
  calendarFiles_.clear();
  unreadableFiles_.clear();
}

}  // namespace bl
