// The Unicode tables behind confusable skeletons, compiled into the program at build time from
// the published Unicode data (Default_Ignorable_Code_Point ranges, the confusables data and the
// full case folding). Read-only constant data; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace gw {

struct UnicodeSecurityData {
    // Ranges of Default_Ignorable_Code_Point as listed in the data file (not merged), ascending;
    // the ends are inclusive.
    static const std::span<const char32_t> defaultIgnorableRangeStarts;
    static const std::span<const char32_t> defaultIgnorableRangeEnds;

    // Every confusable source, ascending; source i maps to the targets from offset i up to (not
    // including) offset i + 1.
    static const std::span<const char32_t> confusableSources;
    static const std::span<const std::uint32_t> confusableTargetOffsets;
    static const std::span<const char32_t> confusableTargets;

    // Every code point with a full case folding (statuses C and F), ascending, laid out like the
    // confusables.
    static const std::span<const char32_t> caseFoldingSources;
    static const std::span<const std::uint32_t> caseFoldingTargetOffsets;
    static const std::span<const char32_t> caseFoldingTargets;

    // The prototype of a confusable source as a view into confusableTargets, or nothing.
    static std::optional<std::span<const char32_t>> confusableMapping(char32_t scalar);

    // The full case folding of a scalar as a view into caseFoldingTargets, or nothing when it
    // folds to itself.
    static std::optional<std::span<const char32_t>> caseFoldingMapping(char32_t scalar);

    // Whether the scalar has the property Default_Ignorable_Code_Point.
    static bool isDefaultIgnorable(char32_t scalar);
};

}  // namespace gw
