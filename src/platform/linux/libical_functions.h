// libical, loaded when the appointment store first reads a calendar instead of at start:
// libical brings ICU's libraries and data with it, which a panel without
// appointments, `reg` and `check` never need. Only the types and constants of <libical/ical.h>
// are compiled in; the functions come from the system's libical.so.3.
#pragma once

#include <libical/ical.h>

#include <string>

namespace bl {

// The libical functions the store uses, one member of the same name each.
#define BL_LIBICAL_FUNCTIONS(X) \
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
  X(icaltimezone_get_builtin_timezone) \
  X(icaltimezone_get_utc_timezone) \
  X(icalvalue_get_datetime) \
  X(icalvalue_isa)

struct LibicalFunctions {
#define BL_LIBICAL_MEMBER(name) decltype(&::name) name = nullptr;
  BL_LIBICAL_FUNCTIONS(BL_LIBICAL_MEMBER)
#undef BL_LIBICAL_MEMBER
};

// libical's functions, loaded once per process at the first call (libical's code and its own
// process-wide state are one per process as well); null when libical.so.3 cannot be loaded
// or lacks one of them, and then `failure`, when given, says why. Thread-safe.
const LibicalFunctions* Libical(std::string* failure = nullptr);

}  // namespace bl
