/*
 * Looks up one member of a JSON value, checking its type first so that a mismatch throws nothing.
 */
#include "services/scanner/DevToolsMembers.h"

namespace gw::scanner {

using nlohmann::json;

std::string stringOf(const json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

const json& objectOf(const json& object, const char* key) {
    // Static, so the reference returned outlives the call.
    static const json empty = json::object();
    return object.is_object() && object.contains(key) && object[key].is_object() ? object[key] : empty;
}

}  // namespace gw::scanner
