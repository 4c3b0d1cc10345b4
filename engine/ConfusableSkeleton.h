// Caseless confusable skeletons (Unicode Technical Standard #39) over the compiled-in tables of
// UnicodeSecurityData: letter case is folded away, invisible code points are dropped and every
// confusable character is replaced by its prototype, so that look-alike texts share a skeleton.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gw {

struct ConfusableSkeleton {
    // The input bound of analyze, in Unicode scalars.
    static constexpr std::size_t maxInputScalars = 4096;
    // The bound of every intermediate text, in Unicode scalars.
    static constexpr std::size_t maxScalars = 65536;
    // Skeleton steps tried before giving up on a fixed point.
    static constexpr int maxSteps = 4;

    struct Analysis {
        // The caseless skeleton, UTF-8, always in canonical decomposition (NFD): two skeletons
        // are canonically equivalent exactly when their bytes are equal, so they can key plain
        // maps and sets.
        std::string skeleton;
        // True when some scalar above U+007F was replaced by a confusable prototype, leaving out
        // combining marks replaced by combining marks (an accent swapped for a look-alike accent).
        bool mappedNonASCII = false;

        bool operator==(const Analysis&) const = default;
    };

    // The alphabets the look-alike check tells apart.
    enum class Script { latin, cyrillic, greek };

    // The skeleton of a UTF-8 text, or nothing when the text is not valid UTF-8, has more than
    // maxInputScalars scalars, exceeds maxScalars at any stage, or reaches no fixed point within
    // maxSteps steps. Pure; safe on any thread.
    static std::optional<Analysis> analyze(std::string_view text);

    // The one ASCII character that the skeleton of the ASCII character c consists of, when every
    // text made only of such characters has as its skeleton their characters side by side (true
    // of the digits and of most letters); nothing otherwise.
    static std::optional<char> asciiFinal(char c);

    // The UTF-8 text of a sequence of scalars (such as a lookup of UnicodeSecurityData returns),
    // or nothing when the sequence is longer than maxScalars or holds a value that is not a
    // Unicode scalar value (a surrogate or above U+10FFFF).
    static std::optional<std::string> string(std::span<const char32_t> scalars);

    // The alphabet of one scalar: latin for the ASCII letters only, cyrillic for U+0400–U+052F,
    // U+1C80–U+1C8F and U+A640–U+A69F, greek for U+0370–U+03FF and U+1F00–U+1FFF; nothing for
    // every other scalar (digits, hyphens, accents, accented Latin letters, other alphabets).
    static std::optional<Script> scriptOf(char32_t scalar);
};

}  // namespace gw
