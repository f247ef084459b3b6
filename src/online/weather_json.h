// JSON access for the weather providers' readers (nlohmann-json): the answer's nesting is
// checked before it is parsed, parsing reports errors instead of throwing, and the accessors
// return null or nullopt for anything missing, null or of another type.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace bl {

using Json = nlohmann::json;

// Parses an answer of at most `depth` nested arrays and objects. False with a reason
// ("not JSON", "nested too deep") otherwise.
bool ParseWeatherJson(std::string_view body, int depth, Json& out, std::string& reason);

// The member of an object (null when the value is not an object or has no such member).
const Json* JsonMember(const Json* object, std::string_view key);
// A member by a path of keys.
const Json* JsonPath(const Json* object, std::initializer_list<std::string_view> keys);
// A finite number (nullopt for null, missing, text or a non-finite number).
std::optional<double> JsonNumber(const Json* value);
// Element i of an array as a number.
std::optional<double> JsonNumberAt(const Json* array, std::size_t i);
// A string value (null when it is none).
const std::string* JsonText(const Json* value);
// Element i of an array as a string.
const std::string* JsonTextAt(const Json* array, std::size_t i);
// The size of an array (0 for anything else).
std::size_t JsonArraySize(const Json* value);

}  // namespace bl
