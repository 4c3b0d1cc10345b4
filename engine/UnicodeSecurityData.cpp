// Lookups over the generated Unicode tables (the table definitions are generated at build time
// into the build tree by tools/unicode-tables).
#include "engine/UnicodeSecurityData.h"

#include <algorithm>

namespace gw {
namespace {

std::optional<std::span<const char32_t>> lookup(std::span<const char32_t> sources,
                                                std::span<const std::uint32_t> offsets,
                                                std::span<const char32_t> targets, char32_t scalar) {
    const auto found = std::lower_bound(sources.begin(), sources.end(), scalar);
    if (found == sources.end() || *found != scalar) return std::nullopt;
    const auto index = static_cast<std::size_t>(found - sources.begin());
    const std::uint32_t begin = offsets[index];
    const std::uint32_t end = offsets[index + 1];
    return targets.subspan(begin, end - begin);
}

}  // namespace

std::optional<std::span<const char32_t>> UnicodeSecurityData::confusableMapping(char32_t scalar) {
    return lookup(confusableSources, confusableTargetOffsets, confusableTargets, scalar);
}

std::optional<std::span<const char32_t>> UnicodeSecurityData::caseFoldingMapping(char32_t scalar) {
    return lookup(caseFoldingSources, caseFoldingTargetOffsets, caseFoldingTargets, scalar);
}

bool UnicodeSecurityData::isDefaultIgnorable(char32_t scalar) {
    // The number of ranges that start at or below the scalar; the scalar is ignorable when it
    // lies within the last of them.
    const auto after = std::upper_bound(defaultIgnorableRangeStarts.begin(),
                                        defaultIgnorableRangeStarts.end(), scalar);
    const auto count = static_cast<std::size_t>(after - defaultIgnorableRangeStarts.begin());
    return count >= 1 && scalar <= defaultIgnorableRangeEnds[count - 1];
}

}  // namespace gw
