// The appointment and task store: the iCalendar (.ics) files of one folder of the device.
//
// It stands in for the handheld's personal-information object model. A session opens the
// store's folder and logs on; that is all the options loader needs, and a failed logon is what
// makes the loader stop early. The queries (collections, restriction, sorting, object ids,
// recurrence and task completion) are built on this session by the personal-information code.
//
// The store's folder is the root configuration string value "PimFolder", a device path; when
// the value is missing or empty the folder is kDefaultPimFolder, "\Outlook" in the device root.
// The folder is never created: a device without it has no store, and logging on fails.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace bl {

// Root configuration value naming the store's folder, and the folder used without it.
inline constexpr std::wstring_view kPimFolderValue = L"PimFolder";
inline constexpr std::wstring_view kDefaultPimFolder = L"\\Outlook";

// An open, logged-on store. Owns nothing but what it learnt at logon; the store's files are
// only read here, never written. Not synchronised: the item uses one session from one thread
// at a time (the window thread opens and closes it while no query runs).
class PimSession {
 public:
  PimSession() = default;
  PimSession(const PimSession&) = delete;
  PimSession& operator=(const PimSession&) = delete;
  ~PimSession() { Logoff(); }

  // Opens the store's folder and logs on. `folder` is a device path mapped through `files`
  // (a native absolute path is taken as it is). Logging on needs a folder that exists, is a
  // folder and can be listed. Every regular file in it whose name ends ".ics" (in any case) is
  // read and parsed with libical: a file holding at least one calendar becomes one of
  // CalendarFiles(), any other (unreadable, not iCalendar, cut short) goes to UnreadableFiles()
  // and is left alone, so one damaged file never costs the rest of the store. Both lists are
  // sorted by name. A session that is already logged on logs off first.
  //
  // Failure leaves the session logged off and says why ("\Outlook: no such folder").
  Status Open(const DeviceFiles& files, std::wstring_view folder);

  // Logs off and forgets the folder and its files. Safe to call when not logged on.
  void Logoff();

  bool IsLoggedOn() const { return loggedOn_; }
  // The host folder of the store; empty when logged off.
  const std::filesystem::path& Folder() const { return folder_; }
  const std::vector<std::filesystem::path>& CalendarFiles() const { return calendarFiles_; }
  const std::vector<std::filesystem::path>& UnreadableFiles() const { return unreadableFiles_; }

 private:
  bool loggedOn_ = false;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> calendarFiles_;
  std::vector<std::filesystem::path> unreadableFiles_;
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

// True when `bytes` parse with libical as one calendar, or as several in a row.
bool IsICalendarText(const std::string& bytes);

}  // namespace bl
