// The reader shared by the history and trusted-sites files: a JSON text whose top level is an array
// of objects. Bounds come first: nesting deeper than kMaximumDepth refuses the text before anything
// deep is built, and only the first `keep` objects are built at all (the others are checked to be
// objects and counted). Never throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace gw {

struct StoredObjectArray {
    static constexpr std::size_t kMaximumDepth = 64;

    std::vector<nlohmann::json> objects;  // the first `keep` elements, each an object
    std::size_t count = 0;                // every element of the array

    // Absent when the text is not valid JSON, nests too deep, or is not an array of objects.
    static std::optional<StoredObjectArray> read(std::string_view text, std::size_t keep);
};

}  // namespace gw
