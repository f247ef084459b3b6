// The appointment and task store: the iCalendar (.ics) files of one folder of the device.
//
// It stands in for the handheld's personal-information object model and answers what the
// panel asks of it: the calendar and task items (recurring appointments once per occurrence),
// restricted by the store's query language (platform/pim_query.h) and sorted, an item by its
// object id, the occurrence of a recurring appointment at a date, and a task's completion, read
// and written back.
//
// The store's folder is the root configuration string value "PimFolder", a device path; when
// the value is missing or empty the folder is kDefaultPimFolder, "\Outlook" in the device root.
// A folder that does not exist is an empty store; it is made when something is first written.
//
// Reading. Every regular file of the folder whose name ends ".ics" (any case) is read with
// libical: VEVENT and VTODO components of one or several calendars, times with TZID (resolved
// through the file's VTIMEZONE, else tzdata), UTC, floating and all-day (DATE) values. A file
// is read again only when it changed: another file under its name, or another size,
// modification or change time. A file that is not a
// calendar, is cut short or too large counts as unreadable and costs only itself.
//
// Limits, so that no file can exhaust time or memory: files of at most kMaxPimFileBytes, at
// most kMaxPimFiles files and kMaxPimComponents components, texts cut to kMaxPimTextChars,
// at most kMaxOccurrencesPerItem occurrences per item and a bounded recurrence search per item
// and per query (occurrences past the search's reach are left out); times of years before 1800
// or after 2199 are not read (an item whose start is one is left out, an end that is one
// counts as missing).
//
// Object ids: a 32-bit hash of the file name and UID, the same for every occurrence of an
// item, for every read and every run. Colliding ids are resolved in order of (file name, UID):
// the later item takes the next free id.
//
// Times are local OLE dates (days since 1899-12-30, the fraction the time of day) in the
// process's zone; 949998.0 is the store's value for "no date".
//
// libical is loaded while a session holds parsed calendars: from the first read until
// ReleaseCalendars or the logoff, so that a panel that reads its calendars every few minutes
// does not keep libical and ICU resident in between. The next read loads it and reads the
// files again; what it answers is the same (object ids included). Calendars of more than
// 32 KB in all stay parsed at ReleaseCalendars, since reading them again would cost more than
// their queries.
//
// Thread safety: one session serves the query thread and the window thread; every operation
// takes the session's lock, so calls from several threads are safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/pim_query.h"
#include "platform/result.h"

namespace bl {

// Root configuration value naming the store's folder, and the folder used without it.
inline constexpr std::wstring_view kPimFolderValue = L"PimFolder";
inline constexpr std::wstring_view kDefaultPimFolder = L"\\Outlook";

// The store's folders as the object model numbers them.
inline constexpr int kCalendarFolder = 9;
inline constexpr int kTasksFolder = 13;

inline constexpr std::uintmax_t kMaxPimFileBytes = 4u << 20;
inline constexpr std::size_t kMaxPimFiles = 1000;
inline constexpr std::size_t kMaxPimComponents = 50000;
inline constexpr std::size_t kMaxPimTextChars = 1000;
inline constexpr std::size_t kMaxOccurrencesPerItem = 1000;
inline constexpr std::int64_t kPimAnswerSettledNanoseconds = 2'000'000'000;

// A collection: the items of one folder, restricted and sorted. Plain value.
class PimItems {
 public:
  PimItems() = default;
  explicit PimItems(std::vector<PimItem> items) : items_(std::move(items)) {}

  // Sorts by a property ("[Start]", brackets optional, any case); stable, so equal items keep
  // their order. Items without a value for the property come last. False for a name that is
  // no property.
  bool Sort(std::wstring_view property, bool descending);
  // The item at a 1-based index; null past either end.
  const PimItem* Item(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const std::vector<PimItem>& All() const { return items_; }

 private:
  std::vector<PimItem> items_;
};

class LibicalHold;     // platform/linux/libical_functions.h
struct PimStoreFile;   // one read file (platform/linux/pim.cpp)
struct PimZones;       // the zones its times are converted in (platform/linux/pim.cpp)
struct PimFileStamp;   // platform/linux/pim_answers.h
struct PimAnswerState;

// A logged-on store. Not copyable; destroyed logged off.
class PimSession {
 public:
  PimSession();
  PimSession(const PimSession&) = delete;
  PimSession& operator=(const PimSession&) = delete;
  ~PimSession();

  // Logs on to the store's folder. `folder` is a device path mapped through `files` (a native
  // absolute path is taken as it is). A missing folder is an empty store; logging on fails
  // only for a path outside the device, a path that names something other than a folder, or a
  // folder that cannot be listed or whose files cannot be read (permissions). The folder's
  // files are read at once (with KeepAnswers, at the first question). A session already logged on logs off first. Failure leaves it
  // logged off and says why ("\Outlook: Permission denied").
  Status Open(const DeviceFiles& files, std::wstring_view folder);

  // Keeps Restrict's answers in `file` for later sessions and processes, and takes them from
  // there while the calendar files and what else they depend on are unchanged, so that an
  // unchanged store is answered without libical (DefaultPimAnswersFile() is the user's cache).
  // The files are then read at the first question the file cannot answer, not at Open. Empty
  // (the default): nothing is kept. Set before Open. An answer is kept only when the files it
  // stands for were last changed `settled` nanoseconds before it was worked out or earlier, so
  // that a change within the same tick of the file system's clock cannot go unseen.
  void KeepAnswers(std::filesystem::path file, std::int64_t settled = kPimAnswerSettledNanoseconds);

  // Logs off and forgets the folder and its files. Safe to call when not logged on.
  void Logoff();
  // Forgets the parsed calendars (and lets go of libical) while staying logged on: the next
  // operation reads the folder's calendar files again. Call when a read is done. Calendars of
  // more than 32 KB in all are kept.
  void ReleaseCalendars();

  bool IsLoggedOn() const;
  // The host folder of the store; empty when logged off.
  std::filesystem::path Folder() const;
  // The files read as calendars and those that could not be, by name, as of the last read.
  std::vector<std::filesystem::path> CalendarFiles() const;
  std::vector<std::filesystem::path> UnreadableFiles() const;

  // Restrict on the items of a folder (kCalendarFolder or kTasksFolder), recurring
  // appointments once per occurrence within the window the restriction bounds (their start
  // before its [Start] < / <= bound, their end from its [End] >= / > bound). The folder is
  // looked at again first (changed files read again). `shortDatePicture` is the locale's short
  // date picture the dates of the text are written in. nullopt when the text does not parse,
  // the folder number is neither, or the session is logged off.
  std::optional<PimItems> Restrict(int folder, std::wstring_view restriction,
                                   std::wstring_view shortDatePicture);

  // The item with an object id: a task, a single appointment, or a recurring appointment's
  // first occurrence (IsRecurring set). nullopt when there is none.
  std::optional<PimItem> FindItem(std::uint32_t oid);
  // The occurrence of the recurring appointment `oid` that starts at `start` (a local OLE
  // date, within a second); nullopt when it has none there.
  std::optional<PimItem> OccurrenceAt(std::uint32_t oid, double start);
  // The host file that holds an item, for showing it with the desktop's calendar program.
  std::optional<std::filesystem::path> ItemFile(std::uint32_t oid);

  // A task's completion, as stored (STATUS:COMPLETED, a COMPLETED time or 100 per cent).
  std::optional<bool> TaskComplete(std::uint32_t oid);
  // Marks a task complete (STATUS:COMPLETED, COMPLETED at `nowUtc`, PERCENT-COMPLETE:100) or
  // not (STATUS:NEEDS-ACTION, the other two removed) and saves its file: read afresh from
  // disk, changed, and written atomically (temporary file and rename), with every other
  // property and component as it was. When another program changed the file meanwhile the
  // change is made again on its version, so neither is lost.
  Status SetTaskComplete(std::uint32_t oid, bool complete, const FILETIME& nowUtc);

 private:
  // Lists the folder and reads what changed. Called with lock_ held.
  void Refresh();
  // The folder's calendar files now, by name, each stamped; and reading those that changed.
  std::vector<PimFileStamp> SurveyCalendars() const;
  void ReadCalendars(const std::vector<PimFileStamp>& survey);
  // What an answer worked out now from the calendars of `survey` depends on; nullopt when it
  // is not to be kept.
  std::optional<PimAnswerState> AnswerBasis(const std::vector<PimFileStamp>& survey) const;
  // The file and component index of an object id, after a refresh; null when none.
  const PimStoreFile* FileOf(std::uint32_t oid, std::size_t& master) const;

  mutable std::mutex lock_;
  // libical, held while files_ holds parsed trees; declared first, so that it goes last.
  std::unique_ptr<LibicalHold> ical_;
  bool loggedOn_ = false;
  std::filesystem::path folder_;
  std::vector<std::unique_ptr<PimStoreFile>> files_;  // calendars, sorted by name
  std::vector<std::filesystem::path> unreadable_;
  std::unique_ptr<PimZones> zones_;  // tzdata zones read for the calendars read
  std::filesystem::path answersFile_;  // where answers are kept; empty: nowhere
  std::int64_t answersSettled_ = kPimAnswerSettledNanoseconds;
};

// The external PIM library as the item holds it: a loaded library (or a stand-in in tests)
// that hands out entry points by name. Unloaded when destroyed; the entry points it handed out
// are valid only while it lives.
class ExternalLibrary {
 public:
  virtual ~ExternalLibrary() = default;
  // The address of the exported symbol `name`, or null when the library has none.
  virtual void* FindEntry(const char* name) const = 0;
};

// $XDG_CACHE_HOME/brightleaf/pim-answers (~/.cache/... without it); empty when neither gives
// a folder.
std::filesystem::path DefaultPimAnswersFile();

// The object id an item's file name and UID hash to before collisions are resolved.
std::uint32_t PimObjectId(const std::string& fileName, const std::string& uid);

// True when `bytes` parse with libical as one calendar, or as several in a row.
bool IsICalendarText(const std::string& bytes);

}  // namespace bl
