/*
 * Keeps per-event lists of programs in the registry store and starts the listed ones on request.
 * One constant table ties each event number to its subkey, start argument and command-line name,
 * so registering, querying and firing agree on where an event's programs are kept. Nothing is
 * cached here: each call opens the event's key again through the store passed in.
 */
#include "platform/run_at_event.h"

#include <array>
#include <string>

namespace bl {

namespace {

struct EventKind {
  int event;
  const wchar_t* subkey;    // below kRunAtEventKey
  const wchar_t* argument;  // what a started program receives
  std::string_view name;    // the command line's name
};

// In ascending event order, the order RegisteredEvents reports.
constexpr std::array<EventKind, 2> kEvents = {{
    {NOTIFICATION_EVENT_SYNC_END, L"SyncEnd", L"AppRunAfterSync", "sync-end"},
    {NOTIFICATION_EVENT_WAKEUP, L"Wakeup", L"AppRunAfterWakeup", "wakeup"},
}};

// The result points into the constant table, so it stays valid; null for numbers not listed,
// including NOTIFICATION_EVENT_NONE.
const EventKind* FindEvent(int event) {
  for (const EventKind& kind : kEvents) {
    if (kind.event == event) return &kind;
  }
  return nullptr;
}

std::wstring EventKeyPath(const EventKind& kind) {
  return std::wstring(kRunAtEventKey) + L"\\" + kind.subkey;
}

// True when the program has a registration for the event; a missing key means none.
bool IsRegistered(RegistryStore& store, const EventKind& kind, std::wstring_view appPath) {
  Expected<RegKey> key = store.OpenKey(Hive::LocalMachine, EventKeyPath(kind));
  if (!key) return false;
  Expected<std::optional<RegValue>> value = store.ReadValue(*key, appPath);
  return value && value->has_value();
}

}  // namespace

int CeRunAppAtEvent(RegistryStore& store, std::wstring_view appPath, int event) {
  if (appPath.empty()) return 0;
  if (event == NOTIFICATION_EVENT_NONE) {
    for (const EventKind& kind : kEvents) {
      // DeleteValue fails when there is no such value, so events without a registration are passed
      // over first.
      if (!IsRegistered(store, kind, appPath)) continue;
      Expected<RegKey> key = store.OpenKey(Hive::LocalMachine, EventKeyPath(kind));
      // Each removal is its own transaction: if the Wakeup one fails, a SyncEnd registration
      // already removed stays removed.
      if (!key || !store.DeleteValue(*key, appPath)) return 0;
    }
    return 1;
  }
  const EventKind* kind = FindEvent(event);
  if (kind == nullptr) return 0;
  Expected<RegKey> key = store.CreateKey(Hive::LocalMachine, EventKeyPath(*kind));
  if (!key) return 0;
  return store.SetValue(*key, appPath, REG_SZ, RegistryStringBytes(appPath)) ? 1 : 0;
}

std::vector<int> RegisteredEvents(RegistryStore& store, std::wstring_view appPath) {
  std::vector<int> events;
  for (const EventKind& kind : kEvents) {
    if (IsRegistered(store, kind, appPath)) events.push_back(kind.event);
  }
  return events;
}

Expected<int> FireEvent(RegistryStore& store, const ProcessContext& processes, int event) {
  const EventKind* kind = FindEvent(event);
  if (kind == nullptr) return Failure{"unknown event " + std::to_string(event)};
  Expected<RegKey> key = store.OpenKey(Hive::LocalMachine, EventKeyPath(*kind));
  if (!key) return 0;  // nothing was ever registered for it
  // The list is read in full before the first start, so a program that changes its registration
  // does not disturb this loop.
  Expected<std::vector<RegValue>> values = store.EnumValues(*key);
  if (!values) return Failure{values.error()};

  const std::array<std::wstring, 1> arguments = {kind->argument};
  int started = 0;
  for (const RegValue& value : *values) {
    if (value.type != REG_SZ) continue;
    // With three string values of which one program cannot start, the result is 2.
    if (StartProgram(processes, RegistryStringText(value.data), arguments)) ++started;
  }
  return started;
}

std::optional<int> EventFromName(std::string_view name) {
  for (const EventKind& kind : kEvents) {
    // The match is exact, case included: "wakeup" gives 11, "Wakeup" nothing.
    if (kind.name == name) return kind.event;
  }
  return std::nullopt;
}

}  // namespace bl
