// The strict JSON reader every Flight Check answer passes before anything in it is decoded or
// believed. It accepts exactly one JSON value in the narrow form the protocol allows and refuses
// what a lenient parser lets through: duplicate keys (compared after unescaping and under
// canonical equivalence), raw control bytes in strings, escapes outside the JSON set, loose
// numbers, trailing content and nesting deeper than 16 levels (or the limit a caller names). It
// builds no value tree and computes no numbers; strings are decoded one at a time by
// nlohmann/json. `decode` hands a text it has accepted to nlohmann/json for its value.
//
// All operations are pure, never throw and hold nothing between calls. The reader sets no size
// limit: every caller has bounded the body first.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::FlightCheckStrictJSON {

inline constexpr int maximumDepth = 16;

// True exactly when the whole input is one value under the grammar, with nothing but whitespace
// (space, tab, line feed, carriage return) before and after it. A scalar at the top level is at
// depth 0, a member or element of a container at depth d is at depth d + 1, and no value may lie
// deeper than depthLimit.
bool isValid(std::string_view body, int depthLimit = maximumDepth);

// The value of a text `isValid` accepts under depthLimit, decoded by nlohmann/json; nothing for
// any other text, and for a number beyond the range of a double.
std::optional<nlohmann::json> decode(std::string_view body, int depthLimit = maximumDepth);

// True when the value is an object whose member names are exactly these, in any order. The
// names are distinct. Every reader of JSON objects in the product asks this one.
bool hasExactMembers(const nlohmann::json& object, std::initializer_list<std::string_view> names);
// The same for names held in a container (of std::string or std::string_view).
template <typename Names>
bool hasExactMembers(const nlohmann::json& object, const Names& names) {
    if (!object.is_object() || object.size() != std::size(names)) return false;
    for (const auto& name : names) {
        if (!object.contains(std::string_view(name))) return false;
    }
    return true;
}

// The keys of the top-level object in document order (decoded text). Absent unless the input is
// whitespace, one valid object, whitespace. An empty object answers an empty list.
std::optional<std::vector<std::string>> topLevelKeyOrder(std::string_view body);

// The keys, in document order, of the object reached from the top-level object by following the
// path's member names one level each. Absent when the path is empty, the input is not valid, a
// name is not a key at its level, or a value on the path is not an object.
std::optional<std::vector<std::string>> keyOrder(std::string_view body, const std::vector<std::string>& path);

// The top-level object of a document in one pass: its keys in document order and, for each
// member, the decoded text when its value is a string and the keys in document order when its
// value is an object. Absent unless the input is whitespace, one valid object, whitespace.
struct Outline {
    struct Member {
        std::string key;
        std::optional<std::string> text;
        std::optional<std::vector<std::string>> keys;
    };
    std::vector<Member> members;
};
std::optional<Outline> outline(std::string_view body);

}  // namespace gw::FlightCheckStrictJSON
