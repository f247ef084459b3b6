// Test support for the appointment and task list: a device with a registry and a store, a
// traced drawing surface, the clock pinned at 2004-06-21 14:00 in Europe/Berlin, and the
// services the skin engine would hand in (a plain comma splitter and the locale formatter).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../common/pim_fixture.h"
#include "../common/test_support.h"
#include "pim/calendar_options.h"
#include "pim/outlook_session.h"
#include "pim/pim_environment.h"
#include "pim/pim_state.h"
#include "platform/draw_trace.h"
#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace bl::testing {

// Cuts at "," or "|" (enough for the templates of these tests: no quotes, no variables).
inline wchar_t* CutAtComma(wchar_t* text, wchar_t* end) {
  static wchar_t empty[1] = {L'\0'};
  if (text == nullptr) return empty;
  for (wchar_t* at = text; at < end && *at != L'\0'; ++at) {
    if (*at == L',' || *at == L'|') {
      *at = L'\0';
      return at + 1;
    }
  }
  return empty;
}

// FormatDateTime's rules over the platform's formatters: date "l" long, "s" short, else a
// picture; time "l" without seconds, else a picture.
inline int FormatForTests(const LocaleInfo& locale, const SYSTEMTIME& time, const wchar_t* date,
                          const wchar_t* timeOfDay, std::span<wchar_t> output) {
  std::wstring text;
  std::array<wchar_t, 100> part{};
  if (date != nullptr) {
    const std::wstring_view d(date);
    const std::uint32_t flags = d == L"l" ? DATE_LONGDATE : d == L"s" ? DATE_SHORTDATE : 0;
    if (GetDateFormat(locale, flags, time, flags != 0 ? nullptr : date, part) > 0) text += part.data();
  }
  if (timeOfDay != nullptr) {
    const std::wstring_view t(timeOfDay);
    const bool standard = t == L"l";
    if (GetTimeFormat(locale, standard ? TIME_NOSECONDS : 0, time, standard ? nullptr : timeOfDay,
                      part) > 0) {
      text += part.data();
    }
  }
  CopyText(output, text);
  return 1;
}

class RecordingDone final : public OutlookDonePort {
 public:
  void PostOutlookDone() override { ++posted; }
  std::atomic<int> posted{0};
};

class ListTest : public PimStoreTest {
 protected:
  void SetUp() override {
    PimStoreTest::SetUp();
    auto store = RegistryStore::Open(files_.root / "registry.db", StoreCreation::CreateIfMissing);
    ASSERT_TRUE(store) << store.error();
    registry_ = std::move(*store);
    config_.registry = registry_.get();
    const auto when = ParseLocalTimestamp("2004-06-21T14:00:00");
    ASSERT_TRUE(when);
    clock_.Fix(*when);
    ASSERT_TRUE(outlook_.session.Open(files_, kDefaultPimFolder));

    env_.config = &config_;
    env_.clock = &clock_;
    env_.locale = &locale_;
    env_.nextToken = &CutAtComma;
    env_.formatDateTime = &FormatForTests;
    env_.images = ImageEnvironment{&files_, nullptr};
    env_.style = &style_;
    env_.basePath = L"\\skins";
    env_.imageDir = L"images";
    env_.window = &done_;

    dc_ = CreateMemoryDC(&InstalledSansFonts());
    SelectObject(*dc_, CreateCompatibleBitmap(*dc_, 240, 400));
    SetBkMode(*dc_, TRANSPARENT);
    SetDrawTrace(*dc_, &trace_);
    options_ = DefaultCalendarOptions();
  }
  void TearDown() override {
    WaitForOutlookQueries(outlook_);
    dc_.reset();
    outlook_.session.Logoff();
    registry_.reset();
    PimStoreTest::TearDown();
  }

  void SetConfig(std::wstring_view section, std::wstring_view name, std::wstring_view value) {
    std::wstring key = L"SOFTWARE\\Quillon\\Brightleaf";
    if (!section.empty()) key += L"\\" + std::wstring(section);
    auto opened = registry_->CreateKey(Hive::CurrentUser, key);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(registry_->SetValue(*opened, name, REG_SZ, RegistryStringBytes(value)));
  }
  // A picture of tests/data/images copied to a path below the base path "\skins".
  void CopyImage(const std::string& fixture, const std::string& relative) {
    const std::filesystem::path to = files_.root / "skins" / relative;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(std::filesystem::path(BRIGHTLEAF_TEST_DATA) / "images" / fixture, to,
                               std::filesystem::copy_options::overwrite_existing);
  }
  template <std::size_t N>
  static void Set(std::array<wchar_t, N>& field, std::wstring_view text) {
    CopyText(field, text);
  }

  // The texts drawn since the last call, in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const std::string& line : trace_.Lines()) {
      if (TraceString(line, "op") == "text") texts.push_back(TraceString(line, "text"));
    }
    trace_.Clear();
    return texts;
  }
  std::vector<std::string> TraceOf(const std::string& op) const {
    std::vector<std::string> lines;
    for (const std::string& line : trace_.Lines()) {
      if (TraceString(line, "op") == op) lines.push_back(line);
    }
    return lines;
  }

  // An appointment or task record as a list holds it.
  static OutlookItem Appointment(std::wstring subject, double start, double end, bool allDay = false) {
    OutlookItem item;
    item.kind = 0;
    item.subject = std::move(subject);
    VariantTimeToSystemTime(start, item.start);
    VariantTimeToSystemTime(end, item.end);
    item.flag = allDay ? 1 : 0;
    item.objectId = 1234;
    return item;
  }
  static OutlookItem TaskRecord(std::wstring subject, double due, bool complete = false) {
    OutlookItem item;
    item.kind = 1;
    item.subject = std::move(subject);
    VariantTimeToSystemTime(kNoPimDate, item.start);
    VariantTimeToSystemTime(due, item.end);
    item.flag = complete ? 1 : 0;
    item.objectId = 99;
    item.importance = 1;
    return item;
  }

  // DrawItemList of a list at (0, 0), 240 × height.
  OutlookListResult DrawList(const std::vector<OutlookItem>& items, int height = 300) {
    OutlookListResult result;
    DrawItemList(*dc_, env_, outlook_, 0, 0, 240, height, options_, items, 0, result);
    return result;
  }

  std::unique_ptr<RegistryStore> registry_;
  ConfigStore config_;
  Clock clock_;
  LocaleInfo locale_ = EnglishLocaleInfo();
  DrawingStyle style_;
  RecordingDone done_;
  OutlookState outlook_;
  PimEnvironment env_;
  CalendarOptions options_;
  DrawTrace trace_;
  std::unique_ptr<DeviceContext> dc_;
};

}  // namespace bl::testing
