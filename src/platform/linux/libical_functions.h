// libical, loaded while the appointment store reads calendars instead of for the whole process:
// libical brings ICU's libraries and data with it (some 4.5 MB resident), which a panel without
// appointments, `reg` and `check` never need, and which a panel that reads its calendars every
// few minutes needs only for those moments. Only the types and constants of <libical/ical.h>
// are compiled in; the functions come from the system's libical.so.3.
//
// libical is held through LibicalHold objects: the first hold loads it, the last one to go
// unloads it. Before it goes, what libical and ICU keep for the process is freed (the built-in
// zones, ICU's caches, what the thread that lets go has of libical, and the thread keys
// libical made), so that no object, pointer or callback of theirs outlives
// the unload; a later hold loads it afresh. When libical was in the process before the first
// hold (another part of the process uses it), or its thread keys cannot be told apart, it stays
// loaded to the end instead. The unload takes this copy of the engine for libical's only user
// in the process, as it is in every program here. Code that calls libical frees what its own thread
// has of it (scratch buffers, error number) with FreeLibicalScratch when it is done, while it
// still holds libical, since those belong to the thread and the unload may run on another.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bl {

// The libical functions the store uses, one member of the same name each.
#define BL_LIBICAL_FUNCTIONS(X) \
  X(free_zone_directory) \
  X(icalcomponent_add_property) \
  X(icalcomponent_as_ical_string) \
  X(icalcomponent_free) \
  X(icalcomponent_get_first_component) \
  X(icalcomponent_get_first_property) \
  X(icalcomponent_get_location) \
  X(icalcomponent_get_next_component) \
  X(icalcomponent_get_next_property) \
  X(icalcomponent_get_parent) \
  X(icalcomponent_get_status) \
  X(icalcomponent_get_summary) \
  X(icalcomponent_get_timezone) \
  X(icalcomponent_get_uid) \
  X(icalcomponent_isa) \
  X(icalcomponent_remove_property) \
  X(icaldurationtype_as_int) \
  X(icalerrno_return) \
  X(icalmemory_free_ring) \
  X(icalmemory_tmp_buffer) \
  X(icalparameter_get_tzid) \
  X(icalparser_parse_string) \
  X(icalproperty_free) \
  X(icalproperty_get_categories) \
  X(icalproperty_get_class) \
  X(icalproperty_get_duration) \
  X(icalproperty_get_exdate) \
  X(icalproperty_get_first_parameter) \
  X(icalproperty_get_percentcomplete) \
  X(icalproperty_get_priority) \
  X(icalproperty_get_rdate) \
  X(icalproperty_get_recurrenceid) \
  X(icalproperty_get_rrule) \
  X(icalproperty_get_value) \
  X(icalproperty_new_completed) \
  X(icalproperty_new_percentcomplete) \
  X(icalproperty_new_status) \
  X(icalrecur_iterator_free) \
  X(icalrecur_iterator_new) \
  X(icalrecur_iterator_next) \
  X(icalrecur_iterator_set_start) \
  X(icaltime_adjust) \
  X(icaltime_compare) \
  X(icaltime_as_timet_with_zone) \
  X(icaltime_convert_to_zone) \
  X(icaltime_from_timet_with_zone) \
  X(icaltime_is_null_time) \
  X(icaltime_is_utc) \
  X(icaltime_is_valid_time) \
  X(icaltime_null_time) \
  X(icaltimezone_free_builtin_timezones) \
  X(icaltimezone_get_builtin_timezone) \
  X(icaltimezone_get_utc_timezone) \
  X(icalvalue_get_datetime) \
  X(icalvalue_isa)

struct LibicalFunctions {
#define BL_LIBICAL_MEMBER(name) decltype(&::name) name = nullptr;
  BL_LIBICAL_FUNCTIONS(BL_LIBICAL_MEMBER)
#undef BL_LIBICAL_MEMBER
};

// A hold on libical. Move-only; an empty hold (default, moved from, or one that could not load)
// holds nothing. Thread-safe: holds may be taken and dropped on any thread.
class LibicalHold {
 public:
  LibicalHold() = default;
  // Loads libical when nothing holds it yet. An empty hold when libical.so.3 cannot be loaded
  // or lacks one of the functions; then `failure`, when given, says why.
  static LibicalHold Acquire(std::string* failure = nullptr);

  LibicalHold(LibicalHold&& other) noexcept : functions_(other.functions_) { other.functions_ = nullptr; }
  LibicalHold& operator=(LibicalHold&& other) noexcept;
  LibicalHold(const LibicalHold&) = delete;
  LibicalHold& operator=(const LibicalHold&) = delete;
  ~LibicalHold() { Release(); }

  explicit operator bool() const { return functions_ != nullptr; }
  // The functions; valid while this hold lives. Only for a hold that holds.
  const LibicalFunctions& Functions() const { return *functions_; }
  // Lets go (unloading libical when it was the last hold). The hold is empty afterwards.
  void Release();

 private:
  explicit LibicalHold(const LibicalFunctions* functions) : functions_(functions) {}
  const LibicalFunctions* functions_ = nullptr;
};

// Frees what libical keeps for the calling thread (the strings it hands out from its ring of
// scratch buffers, its error number). Call with a hold, at the end of each piece of work with
// libical on a thread.
void FreeLibicalScratch(const LibicalHold& hold);

// The files of the objects the current load brought into the process (libical and ICU);
// empty when libical is not loaded, or was in the process before the first hold.
std::vector<std::string> LibicalObjectFiles();

// How often libical has been loaded in this process, and whether it is loaded now (tests).
std::uint64_t LibicalLoadCount();
bool LibicalLoaded();

}  // namespace bl
