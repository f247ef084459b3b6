// Test support for the appointment store: a fresh device root with a store folder, the
// process's zone pinned for the test, .ics files written from lines, and readable dates.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/pim.h"

#include "temp_device.h"

namespace bl::testing {

// Sets TZ for its lifetime and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A local OLE date from its fields.
inline double Ole(int year, int month, int day, int hour = 0, int minute = 0) {
  double date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(MakeSystemTime(year, month, day, hour, minute), date));
  return date;
}

// "YYYY-MM-DD HH:MM" of a local OLE date; "-" for none.
inline std::string DateText(std::optional<double> date) {
  if (!date) return "-";
  SYSTEMTIME t;
  if (!VariantTimeToSystemTime(*date, t)) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute);
  return text;
}

// A calendar file's text from the lines of its components (VERSION and PRODID added).
inline std::string Calendar(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string text = std::string("BEGIN:VCALENDAR") + eol + "VERSION:2.0" + eol +
                     "PRODID:-//Brightleaf//tests//EN" + eol;
  for (const std::string& line : lines) text += line + eol;
  return text + "END:VCALENDAR" + eol;
}

// A device root in a temporary folder, with the zone pinned, and the store at "\Outlook".
class PimStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device_.Made()) << device_.Error();
    ASSERT_FALSE(device_.MakeFolder("Outlook").empty()) << device_.Error();
  }

  std::filesystem::path Store() const { return files_.root / "Outlook"; }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Store() / name, std::ios::binary) << text;
  }
  PimSession& Session() {
    if (!session_.IsLoggedOn()) {
      const Status opened = session_.Open(files_, kDefaultPimFolder);
      EXPECT_TRUE(opened) << opened.error();
    }
    return session_;
  }
  // The starts of the appointments a restriction selects, in the store's order.
  std::vector<std::string> Starts(const std::wstring& restriction) {
    std::vector<std::string> starts;
    const std::optional<PimItems> items = Session().Restrict(kCalendarFolder, restriction, L"M/d/yyyy");
    if (!items) {
      starts.push_back("no collection");
      return starts;
    }
    for (const PimItem& item : items->All()) starts.push_back(DateText(item.start));
    return starts;
  }

  ZoneGuard zone_{"Europe/Berlin"};
  TempDevice device_{"store"};
  DeviceFiles files_ = device_.Files();
  PimSession session_;
};

}  // namespace bl::testing
