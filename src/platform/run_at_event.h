// Programs registered to run when a system event happens (the platform's CeRunAppAtEvent).
//
// The registrations live in the registry store, so they outlast the process as the platform's
// notification database does: HKEY_LOCAL_MACHINE "System\Brightleaf\RunAtEvent\<event>" with
// <event> "Wakeup" or "SyncEnd", one string value per registered program, named by the
// program's path (compared without regard to case, as paths are on the platform) and holding
// that path. Registering a program twice for one event keeps one registration.
//
// FireEvent starts every program registered for the event through the process layer with one
// argument, the platform's notification text ("AppRunAfterWakeup", "AppRunAfterSync"), so a
// program can tell why it was started.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/result.h"

namespace bl {

// Event numbers, the platform's.
inline constexpr int NOTIFICATION_EVENT_NONE = 0;
inline constexpr int NOTIFICATION_EVENT_SYNC_END = 2;
inline constexpr int NOTIFICATION_EVENT_WAKEUP = 11;

inline constexpr const wchar_t* kRunAtEventKey = L"System\\Brightleaf\\RunAtEvent";

// NOTIFICATION_EVENT_NONE removes every registration of the program; WAKEUP and SYNC_END add
// one. Returns 1 on success, 0 for another event number or when the store fails.
int CeRunAppAtEvent(RegistryStore& store, std::wstring_view appPath, int event);

// The events the program is registered for, in ascending order (empty when the store fails).
std::vector<int> RegisteredEvents(RegistryStore& store, std::wstring_view appPath);

// Starts every program registered for the event (WAKEUP or SYNC_END) and returns how many
// started. A program that cannot start is skipped; fails only when the event is unknown or
// the store cannot be read.
Expected<int> FireEvent(RegistryStore& store, const ProcessContext& processes, int event);

// The command line's event names: "wakeup" and "sync-end".
std::optional<int> EventFromName(std::string_view name);

}  // namespace bl
