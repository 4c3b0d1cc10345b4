/*
 * Parses JSON while refusing two things the library lets through: a name repeated within one
 * object and nesting past a limit. A parser callback follows the open objects and the depth, and
 * throws Refused to abandon the parse; malformed text gives the same empty result.
 * hasExactMembers() checks the names of an object already parsed.
 */
#include "services/common/StrictJSON.h"

#include <set>
#include <string>
#include <vector>

namespace gw::services {

namespace {

struct Refused {};

}  // namespace

std::optional<nlohmann::json> parseStrictJSON(std::string_view text, int maximumDepth) {
    // One set of names per object being read, innermost last.
    std::vector<std::set<std::string>> open;
    int depth = 0;
    const nlohmann::json::parser_callback_t check = [&](int, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
            open.emplace_back();
            [[fallthrough]];
        case Event::array_start:
            // With maximumDepth 1, [1] and [[]] pass, [[1]] is refused at its scalar, and [[[]]]
            // is refused here at depth 3.
            if (++depth > maximumDepth + 1) throw Refused{};
            break;
        case Event::object_end:
            open.pop_back();
            [[fallthrough]];
        case Event::array_end:
            --depth;
            break;
        case Event::key:
            // Without this the parser would silently keep one of the repeated values. The same
            // name in a nested object passes, as that has its own set.
            if (open.empty() || !open.back().insert(parsed.get<std::string>()).second) throw Refused{};
            break;
        case Event::value:
            // A scalar sits one level below its container: with the container's depth counted
            // above, a scalar at the limit is depth + 0.
            if (depth > maximumDepth) throw Refused{};
            break;
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), check, true, false);
    } catch (const Refused&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool hasExactMembers(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
    // Equal sizes and every name present leave no room for an extra member, provided names holds
    // no repeats.
    if (!object.is_object() || object.size() != names.size()) return false;
    for (const std::string_view name : names) {
        if (!object.contains(name)) return false;
    }
    return true;
}

}  // namespace gw::services
