// JSON read by nlohmann/json under its own grammar, refusing what that grammar lets through and a
// signed or answered document must not hold: a key repeated within one object (compared once
// unescaped, so "files" and "fil\u0065s" are one key) and, when a limit is named, containers
// nested deeper than it. The reader of the Cloud Check answer and of the threat-data manifest;
// the Flight Check contract has its stricter reader (FlightCheckStrictJSON).
//
// Pure, never throws, holds nothing between calls; the caller has bounded the text first.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace gw::UniqueKeyJSON {

// The value of the text, or nothing when it is not JSON, repeats a key within one object, or
// opens a container at depth `depthLimit` or deeper (the top-level value is at depth 0; no limit
// when depthLimit is 0).
std::optional<nlohmann::json> parse(std::string_view text, int depthLimit = 0);

}  // namespace gw::UniqueKeyJSON
