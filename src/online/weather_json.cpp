/*
 * Parses a weather answer and gives null-tolerant access to its values. ParseWeatherJson measures
 * the nesting before it lets the library parse. The accessors accept a null pointer and pass the
 * absence on, so lookups can be chained without a check in between. The pointers they return point
 * into the parsed document and hold only while it lives unchanged.
 */
#include "online/weather_json.h"

#include <cmath>

namespace bl {

bool ParseWeatherJson(std::string_view body, int depth, Json& out, std::string& reason) {
  // The nesting, counted outside strings, before the parser sees it.
  int level = 0;
  // Brackets inside strings must not count. An escaped quote does not end the string, and after a
  // double backslash the next quote does.
  bool inString = false;
  bool escaped = false;
  for (const char c : body) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a depth of 2, the third opening bracket in "[[[" is refused.
      if (++level > depth) {
        reason = "nested too deep";
        return false;
      }
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take the level below zero; the parser rejects such text
      // afterwards.
      --level;
    }
  }
  try {
    out = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  } catch (...) {
    // Puts exceptions into the same discarded state a syntax error gives, so one test covers both.
    out = Json::value_t::discarded;
  }
  if (out.is_discarded()) {
    reason = body.empty() ? "empty answer" : "not JSON (cut short or malformed)";
    return false;
  }
  return true;
}

const Json* JsonMember(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

const Json* JsonPath(const Json* object, std::initializer_list<std::string_view> keys) {
  const Json* at = object;
  // A key not found turns `at` into null and the remaining steps keep it null.
  for (const std::string_view key : keys) at = JsonMember(at, key);
  return at;
}

std::optional<double> JsonNumber(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// The bound is tested here, so parallel arrays of different lengths can be read with one index.
std::optional<double> JsonNumberAt(const Json* array, std::size_t i) {
  if (array == nullptr || !array->is_array() || i >= array->size()) return std::nullopt;
  return JsonNumber(&(*array)[i]);
}

const std::string* JsonText(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return value->get_ptr<const std::string*>();
}

const std::string* JsonTextAt(const Json* array, std::size_t i) {
  if (array == nullptr || !array->is_array() || i >= array->size()) return nullptr;
  return JsonText(&(*array)[i]);
}

std::size_t JsonArraySize(const Json* value) {
  return value != nullptr && value->is_array() ? value->size() : 0;
}

}  // namespace bl
