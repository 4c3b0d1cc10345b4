/*
 * Lets nlohmann/json do the parsing while a callback follows its events, with one set of keys for
 * each open object. A refusal is noted in a flag and turned into an empty answer only after the
 * parser has returned.
 */
#include "protocol/UniqueKeyJSON.h"

#include <set>
#include <string>
#include <vector>

namespace gw::UniqueKeyJSON {

std::optional<nlohmann::json> parse(std::string_view text, int depthLimit) {
    bool refused = false;
    std::vector<std::set<std::string>> objects;  // the keys seen in each open object
    std::vector<bool> isObject;                  // each open container, innermost last
    const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            // With a limit of 2, [[1]] opens containers at depths 0 and 1 and passes; [[[1]]]
            // opens one at depth 2 and is refused.
            if (depthLimit > 0 && depth >= depthLimit) {
                refused = true;
                return false;
            }
            isObject.push_back(event == Event::object_start);
            if (event == Event::object_start) objects.emplace_back();
            return true;
        case Event::object_end:
        case Event::array_end:
            if (!isObject.empty()) {
                // Arrays have no key set, so popping one at an array's end would lose the
                // enclosing object's keys.
                if (isObject.back() && !objects.empty()) objects.pop_back();
                isObject.pop_back();
            }
            return true;
        case Event::key:
            // {"a":{"a":1}} passes, since the inner object has its own set.
            if (objects.empty() || !parsed.is_string() ||
                !objects.back().insert(parsed.get_ref<const std::string&>()).second) {
                refused = true;
            }
            return true;
        case Event::value:
            return true;
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false,
                                                 /*ignore_comments=*/false);
    if (refused || value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace gw::UniqueKeyJSON
