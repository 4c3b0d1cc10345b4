// JSON from outside the service (request bodies, configuration files, RDAP answers), read the
// strict way: one value, nesting at most `maximumDepth` levels, and no object that repeats a key.
// nlohmann's reader does the parsing; this adds the two refusals it does not make.
//
// Nothing here bounds the size of the text: every caller bounds it before reading.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gw::services {

inline constexpr int defaultMaximumJSONDepth = 16;

// The value, or nothing when the text is not exactly one JSON value (whitespace around it is
// allowed), nests deeper than maximumDepth, repeats a key within one object or is not UTF-8.
std::optional<nlohmann::json> parseStrictJSON(std::string_view text, int maximumDepth = defaultMaximumJSONDepth);

// True when the object's member names are exactly the given ones (order free).
bool hasExactMembers(const nlohmann::json& object, std::initializer_list<std::string_view> names);

}  // namespace gw::services
