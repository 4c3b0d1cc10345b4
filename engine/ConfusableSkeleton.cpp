// Caseless confusable skeletons. Canonical decomposition comes from ICU; case folding, the
// default-ignorable test and the confusable prototypes come from UnicodeSecurityData.
#include "engine/ConfusableSkeleton.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/UnicodeSecurityData.h"

namespace gw {
namespace {

using Scalars = std::u32string;
using Lookup = std::optional<std::span<const char32_t>>;

constexpr std::size_t maxScalars = ConfusableSkeleton::maxScalars;

bool isScalarValue(char32_t value) {
    return value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF);
}

// Appends one value under the bounds every stage shares: refuses when the output is full or the
// value is not a Unicode scalar value.
bool append(Scalars& out, char32_t value) {
    if (out.size() >= maxScalars || !isScalarValue(value)) return false;
    out.push_back(value);
    return true;
}

// The table lookups of the ASCII range, answered without a search. A whole skeleton step of an
// ASCII character is precomputed too when it stays within ASCII, which is what host names are.
struct AsciiTables {
    std::array<Lookup, 128> folding;
    std::array<Lookup, 128> confusable;
    std::array<bool, 128> ignorable{};
    std::array<std::string, 128> step;   // fold, drop or map, fold
    std::array<bool, 128> stepIsASCII{};

    AsciiTables() {
        for (char32_t c = 0; c < 128; ++c) {
            folding[c] = UnicodeSecurityData::caseFoldingMapping(c);
            confusable[c] = UnicodeSecurityData::confusableMapping(c);
            ignorable[c] = UnicodeSecurityData::isDefaultIgnorable(c);
        }
        const auto fold = [&](char32_t c, Scalars& out) {
            const Lookup& mapping = c < 128 ? folding[c] : UnicodeSecurityData::caseFoldingMapping(c);
            if (mapping) out.append(mapping->begin(), mapping->end());
            else out.push_back(c);
        };
        for (char32_t c = 0; c < 128; ++c) {
            Scalars folded, mapped, result;
            fold(c, folded);
            for (const char32_t f : folded) {
                if (UnicodeSecurityData::isDefaultIgnorable(f)) continue;
                if (const Lookup prototype = UnicodeSecurityData::confusableMapping(f))
                    mapped.append(prototype->begin(), prototype->end());
                else
                    mapped.push_back(f);
            }
            for (const char32_t m : mapped) fold(m, result);
            stepIsASCII[c] = std::all_of(result.begin(), result.end(), [](char32_t r) { return r < 128; });
            if (stepIsASCII[c])
                for (const char32_t r : result) step[c].push_back(static_cast<char>(r));
        }
    }
};

const AsciiTables& ascii() {
    static const AsciiTables tables;
    return tables;
}

Lookup caseFolding(char32_t c) {
    return c < 128 ? ascii().folding[c] : UnicodeSecurityData::caseFoldingMapping(c);
}

Lookup confusable(char32_t c) {
    return c < 128 ? ascii().confusable[c] : UnicodeSecurityData::confusableMapping(c);
}

bool ignorable(char32_t c) {
    return c < 128 ? ascii().ignorable[c] : UnicodeSecurityData::isDefaultIgnorable(c);
}

// Replaces every scalar that the lookup maps by its sequence.
template <typename Mapping>
std::optional<Scalars> transform(const Scalars& text, Mapping mapping) {
    Scalars out;
    out.reserve(std::min(text.size() * 2, maxScalars));
    for (const char32_t c : text) {
        if (const Lookup mapped = mapping(c)) {
            for (const char32_t m : *mapped)
                if (!append(out, m)) return std::nullopt;
        } else if (!append(out, c)) {
            return std::nullopt;
        }
    }
    return out;
}

const icu::Normalizer2* nfdNormalizer() {
    static const icu::Normalizer2* const normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

// The canonical decomposition, or nothing when it fails or exceeds the bound. Texts of inert
// scalars only (no decomposition, combining class 0) are their own decomposition and skip ICU.
std::optional<Scalars> nfd(Scalars text) {
    const icu::Normalizer2* normalizer = nfdNormalizer();
    if (normalizer == nullptr) return std::nullopt;
    const bool inert = std::all_of(text.begin(), text.end(), [&](char32_t c) {
        return c < 0xC0 || normalizer->isInert(static_cast<UChar32>(c));
    });
    if (inert) return text;

    icu::UnicodeString utf16;
    for (const char32_t c : text) utf16.append(static_cast<UChar32>(c));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer->normalize(utf16, status);
    if (U_FAILURE(status)) return std::nullopt;

    Scalars out;
    out.reserve(static_cast<std::size_t>(decomposed.length()));
    const char16_t* units = decomposed.getBuffer();
    const int32_t length = decomposed.length();
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (out.size() >= maxScalars) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

struct Step {
    Scalars skeleton;
    bool mappedNonASCII = false;
};

// One skeleton step on a text already in canonical decomposition (T1).
std::optional<Step> caselessSkeletonStep(const Scalars& decomposed) {
    const std::optional<Scalars> folded = transform(decomposed, caseFolding);
    if (!folded) return std::nullopt;
    const std::optional<Scalars> foldedDecomposed = nfd(*folded);
    if (!foldedDecomposed) return std::nullopt;

    Scalars mapped;
    mapped.reserve(std::min(foldedDecomposed->size() * 2, maxScalars));
    bool mappedNonASCII = false;
    for (const char32_t c : *foldedDecomposed) {
        if (ignorable(c)) continue;
        if (const Lookup prototype = confusable(c)) {
            if (c > 0x7F) mappedNonASCII = true;
            for (const char32_t p : *prototype)
                if (!append(mapped, p)) return std::nullopt;
        } else if (!append(mapped, c)) {
            return std::nullopt;
        }
    }

    const std::optional<Scalars> mappedDecomposed = nfd(std::move(mapped));
    if (!mappedDecomposed) return std::nullopt;
    const std::optional<Scalars> refolded = transform(*mappedDecomposed, caseFolding);
    if (!refolded) return std::nullopt;
    std::optional<Scalars> skeleton = nfd(*refolded);
    if (!skeleton) return std::nullopt;
    return Step{std::move(*skeleton), mappedNonASCII};
}

std::string utf8(const Scalars& scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t c : scalars) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

// The general analysis, continuing from `current` (in canonical decomposition) after `done`
// steps with the running mark.
std::optional<ConfusableSkeleton::Analysis> analyzeScalars(Scalars current, int done, bool mark) {
    for (int k = done + 1; k <= ConfusableSkeleton::maxSteps; ++k) {
        std::optional<Step> step = caselessSkeletonStep(current);
        if (!step) return std::nullopt;
        mark = mark || step->mappedNonASCII;
        if (step->skeleton == current) return ConfusableSkeleton::Analysis{utf8(current), mark};
        current = std::move(step->skeleton);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ConfusableSkeleton::Analysis> ConfusableSkeleton::analyze(std::string_view text) {
    // A scalar takes at most four bytes, so a longer text has too many scalars (or is not UTF-8).
    if (text.size() > 4 * maxInputScalars) return std::nullopt;

    const bool isASCII = std::all_of(text.begin(), text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (isASCII) {
        if (text.size() > maxInputScalars) return std::nullopt;
        // Steps of ASCII text whose characters all stay within ASCII need neither decomposition
        // nor searches; the first character that leaves ASCII hands over to the general path.
        const AsciiTables& tables = ascii();
        std::string current(text);
        for (int k = 1; k <= maxSteps; ++k) {
            const bool simple = std::all_of(current.begin(), current.end(), [&](char c) {
                return tables.stepIsASCII[static_cast<unsigned char>(c)];
            });
            if (!simple) return analyzeScalars(Scalars(current.begin(), current.end()), k - 1, false);
            std::string next;
            next.reserve(current.size() + current.size() / 2);
            for (const char c : current) next += tables.step[static_cast<unsigned char>(c)];
            if (next.size() > maxScalars) return std::nullopt;
            if (next == current) return Analysis{std::move(current), false};
            current = std::move(next);
        }
        return std::nullopt;
    }

    Scalars scalars;
    scalars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return std::nullopt;  // not UTF-8
        if (scalars.size() == maxInputScalars) return std::nullopt;
        scalars.push_back(static_cast<char32_t>(c));
    }
    std::optional<Scalars> decomposed = nfd(std::move(scalars));
    if (!decomposed) return std::nullopt;
    return analyzeScalars(std::move(*decomposed), 0, false);
}

std::optional<std::string> ConfusableSkeleton::string(std::span<const char32_t> scalars) {
    if (scalars.size() > maxScalars) return std::nullopt;
    if (!std::all_of(scalars.begin(), scalars.end(), isScalarValue)) return std::nullopt;
    std::string out;
    out.reserve(scalars.size());
    for (const char32_t c : scalars) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

std::optional<ConfusableSkeleton::Script> ConfusableSkeleton::scriptOf(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return Script::latin;
    if ((c >= 0x0400 && c <= 0x052F) || (c >= 0x1C80 && c <= 0x1C8F) || (c >= 0xA640 && c <= 0xA69F))
        return Script::cyrillic;
    if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) return Script::greek;
    return std::nullopt;
}

}  // namespace gw
