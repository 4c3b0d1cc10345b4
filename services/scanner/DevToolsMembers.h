// The members of a message from the browser, read leniently: a member that is missing or of
// another type reads as empty (or as the caller's default), since an event's odd member is no
// reason to end a visit. Every part that reads the browser's answers and events reads them so.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace gw::scanner {

// A string member, or "" when there is none.
std::string stringOf(const nlohmann::json& object, const char* key);

// An object member, or an empty object when there is none.
const nlohmann::json& objectOf(const nlohmann::json& object, const char* key);

// A number member as the given type, or `otherwise` when there is none.
template <typename Number>
Number numberOf(const nlohmann::json& object, const char* key, Number otherwise) {
    return object.is_object() && object.contains(key) && object[key].is_number() ? object[key].get<Number>() : otherwise;
}

}  // namespace gw::scanner
