// Caseless confusable skeletons. Canonical decomposition comes from ICU; case folding, the
// default-ignorable test and the confusable prototypes come from UnicodeSecurityData.
#include "engine/ConfusableSkeleton.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "engine/UnicodeSecurityData.h"

namespace gw {
namespace {

using Scalars = std::u32string;
using Lookup = std::optional<std::span<const char32_t>>;

constexpr std::size_t maxScalars = ConfusableSkeleton::maxScalars;

bool isScalarValue(char32_t value) {
    return value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF);
}

bool isNonspacingMark(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; }

// Whether replacing a scalar by its prototype disguises a letter. The table also maps combining
// marks to other combining marks (the caron to the breve, the cedilla to the comma below); such a
// mark sits on an ordinary letter, so ç, š or ř alone do not make a text a look-alike.
bool disguises(char32_t source, std::span<const char32_t> prototype) {
    if (source <= 0x7F) return false;
    if (!isNonspacingMark(source)) return true;
    return !std::all_of(prototype.begin(), prototype.end(), isNonspacingMark);
}

// Appends one value under the bounds every stage shares: refuses when the output is full or the
// value is not a Unicode scalar value.
bool append(Scalars& out, char32_t value) {
    if (out.size() >= maxScalars || !isScalarValue(value)) return false;
    out.push_back(value);
    return true;
}

std::string utf8(std::span<const char32_t> scalars) {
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

// A table of UnicodeSecurityData indexed by code point: a page of 256 entries for every
// 256-code-point block that holds a source, each entry the source's position plus one (0 when the
// code point is no source). Answers like the binary search, without searching.
class PagedIndex {
public:
    PagedIndex(std::span<const char32_t> sources, std::span<const std::uint32_t> offsets,
               std::span<const char32_t> targets)
        : offsets_(offsets), targets_(targets), pages_(1) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::uint16_t& page = pageOfBlock_[sources[i] >> 8];
            if (page == 0) {
                page = static_cast<std::uint16_t>(pages_.size());
                pages_.emplace_back();
            }
            pages_[page][sources[i] & 0xFF] = static_cast<std::uint16_t>(i + 1);
        }
    }

    Lookup find(char32_t c) const {
        if (c > 0x10FFFF) return std::nullopt;
        const std::uint16_t page = pageOfBlock_[c >> 8];
        if (page == 0) return std::nullopt;
        const std::uint16_t entry = pages_[page][c & 0xFF];
        if (entry == 0) return std::nullopt;
        const std::uint32_t begin = offsets_[entry - 1];
        return targets_.subspan(begin, offsets_[entry] - begin);
    }

private:
    std::span<const std::uint32_t> offsets_;
    std::span<const char32_t> targets_;
    std::array<std::uint16_t, 0x1100> pageOfBlock_{};  // 0: the block holds no source
    std::vector<std::array<std::uint16_t, 256>> pages_;  // page 0 stays empty
};

// ICU's canonical decomposition, fetched on first use; nothing when ICU cannot provide it.
const icu::Normalizer2* nfdNormalizer() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
        return U_FAILURE(status) ? nullptr : normalizer;
    }();
    return instance;
}

// Whether canonical decomposition leaves the scalar alone in every context. Every ASCII
// character does (none decomposes or combines), which ICU need not be asked; false for every
// other scalar when ICU is unavailable.
bool isInertScalar(char32_t c) {
    if (c < 0x80) return true;
    const icu::Normalizer2* normalizer = nfdNormalizer();
    return normalizer != nullptr && normalizer->isInert(static_cast<UChar32>(c));
}

// Whole skeleton steps of ASCII characters that stay within ASCII, and where repeated steps take
// each ASCII character: what host names, and so nearly every analysis, are made of. Prepared once
// on first use from the searches of UnicodeSecurityData, without the tables of the whole plane
// that other text needs.
struct AsciiTables {
    std::array<std::string, 128> step;  // fold, drop or map, fold
    std::array<bool, 128> stepIsASCII{};
    // While every stage of a step holds only scalars that canonical decomposition leaves alone
    // (whatever surrounds them), a step works scalar by scalar, so the skeleton of such a text
    // is the concatenation of its characters' final forms, reached after as many steps as its
    // slowest character needs.
    struct Chain {
        std::string final;        // UTF-8 of the form no further step changes
        std::size_t steps = 0;    // steps that changed something before the final form
        std::size_t longest = 1;  // the most scalars any stage held on the way
        bool mark = false;        // whether a step up to the confirming one marked a look-alike
        bool simple = false;      // every stage on the way is inert
    };
    std::array<Chain, 128> chain;
    // For each byte whose chain is simple, ends in one ASCII character, finds its fixed point
    // within the steps allowed and stays short on the way: that character, with bit 7 set when
    // the chain marked a look-alike. 0 for every other byte (all of them from 0x80 on).
    std::array<std::uint8_t, 256> finalByte{};

    static void fold(char32_t c, Scalars& out) {
        if (const Lookup mapping = UnicodeSecurityData::caseFoldingMapping(c)) out.append(mapping->data(), mapping->size());
        else out.push_back(c);
    }

    AsciiTables() {
        for (char32_t c = 0; c < 128; ++c) {
            Scalars folded, mapped, result;
            fold(c, folded);
            for (const char32_t f : folded) {
                if (UnicodeSecurityData::isDefaultIgnorable(f)) continue;
                if (const Lookup prototype = UnicodeSecurityData::confusableMapping(f))
                    mapped.append(prototype->data(), prototype->size());
                else
                    mapped.push_back(f);
            }
            for (const char32_t m : mapped) fold(m, result);
            // Within ASCII every stage is its own canonical decomposition.
            const auto isASCII = [](const Scalars& text) {
                return std::all_of(text.begin(), text.end(), [](char32_t r) { return r < 128; });
            };
            stepIsASCII[c] = isASCII(folded) && isASCII(mapped) && isASCII(result);
            if (stepIsASCII[c])
                for (const char32_t r : result) step[c].push_back(static_cast<char>(r));
        }
        for (std::size_t c = 0; c < 128; ++c) {
            Chain& chain = this->chain[c];
            Scalars form(1, static_cast<char32_t>(c));
            chain.simple = true;
            // One step more than the analysis allows marks a character that finds no fixed point.
            for (int k = 0; k <= ConfusableSkeleton::maxSteps; ++k) {
                Scalars next;
                if (!inertStep(form, next, chain.mark, chain.longest)) {
                    chain.simple = false;
                    break;
                }
                if (next == form) break;
                form = std::move(next);
                ++chain.steps;
            }
            if (chain.simple) chain.final = utf8(form);
            // A text of such bytes, at most maxInputScalars of them, stays within maxScalars at
            // every stage, so its skeleton is their final characters side by side.
            if (chain.simple && chain.final.size() == 1 && static_cast<unsigned char>(chain.final[0]) < 0x80 &&
                chain.final[0] != '\0' && chain.steps + 1 <= static_cast<std::size_t>(ConfusableSkeleton::maxSteps) &&
                chain.longest * ConfusableSkeleton::maxInputScalars <= ConfusableSkeleton::maxScalars) {
                finalByte[c] = static_cast<std::uint8_t>(chain.final[0]) | (chain.mark ? 0x80 : 0);
            }
        }
    }

    // One skeleton step on a text of inert scalars, taken scalar by scalar; false when some stage
    // holds a scalar that decomposition could touch. `longest` grows to the largest stage.
    static bool inertStep(const Scalars& form, Scalars& out, bool& mark, std::size_t& longest) {
        const auto foldAll = [](const Scalars& in, Scalars& result) {
            result.clear();
            for (const char32_t c : in) fold(c, result);
        };
        const auto allInert = [&](const Scalars& text) {
            longest = std::max(longest, text.size());
            return std::all_of(text.begin(), text.end(), isInertScalar);
        };
        Scalars folded, mapped;
        foldAll(form, folded);
        if (!allInert(folded)) return false;
        for (const char32_t f : folded) {
            if (UnicodeSecurityData::isDefaultIgnorable(f)) continue;
            if (const Lookup prototype = UnicodeSecurityData::confusableMapping(f)) {
                if (disguises(f, *prototype)) mark = true;
                mapped.append(prototype->data(), prototype->size());
            } else {
                mapped.push_back(f);
            }
        }
        if (!allInert(mapped)) return false;
        foldAll(mapped, out);
        return allInert(out);
    }
};

const AsciiTables& asciiTables() {
    static const AsciiTables instance;
    return instance;
}

// Everything the analysis of other text reads, prepared once on first use: the indexed tables,
// ICU's decomposition, and which scalars of the Basic Multilingual Plane the decomposition leaves
// alone (ICU's answer, cached). Text of ASCII characters never needs them.
struct Tables {
    static constexpr char32_t hangulSyllablesBegin = 0xAC00;
    static constexpr char32_t hangulSyllablesEnd = 0xAC00 + 11'172;
    PagedIndex folding{UnicodeSecurityData::caseFoldingSources, UnicodeSecurityData::caseFoldingTargetOffsets,
                       UnicodeSecurityData::caseFoldingTargets};
    PagedIndex confusables{UnicodeSecurityData::confusableSources, UnicodeSecurityData::confusableTargetOffsets,
                           UnicodeSecurityData::confusableTargets};
    const icu::Normalizer2* normalizer = nfdNormalizer();
    std::bitset<0x10000> inertBMP;
    std::bitset<0x10000> ignorableBMP;
    // For the scalars of the plane that are not inert: whether each has a decomposition of its
    // own, and its combining class (ICU's answers, cached).
    std::bitset<0x10000> decomposingBMP;
    std::array<std::uint8_t, 0x10000> combiningClassBMP{};

    Tables() {
        icu::UnicodeString decomposition;
        for (char32_t c = 0; c < 0x10000 && normalizer != nullptr; ++c) {
            // The Hangul syllables, most of the plane's scalars that are not inert, decompose by
            // the standard's fixed algorithm into jamo, with combining class 0: ICU's answers,
            // known without asking 11,172 times.
            if (c >= hangulSyllablesBegin && c < hangulSyllablesEnd) {
                decomposingBMP[c] = true;
                continue;
            }
            const auto scalar = static_cast<UChar32>(c);
            inertBMP[c] = normalizer->isInert(scalar);
            if (inertBMP[c]) continue;
            decomposingBMP[c] = normalizer->getRawDecomposition(scalar, decomposition);
            combiningClassBMP[c] = normalizer->getCombiningClass(scalar);
        }

        for (std::size_t i = 0; i < UnicodeSecurityData::defaultIgnorableRangeStarts.size(); ++i)
            for (char32_t c = UnicodeSecurityData::defaultIgnorableRangeStarts[i];
                 c <= UnicodeSecurityData::defaultIgnorableRangeEnds[i] && c < 0x10000; ++c)
                ignorableBMP[c] = true;
    }

    bool isIgnorable(char32_t c) const {
        return c < 0x10000 ? ignorableBMP[c] : UnicodeSecurityData::isDefaultIgnorable(c);
    }

    bool isInert(char32_t c) const {
        return c < 0x10000 ? inertBMP[c] : normalizer->isInert(static_cast<UChar32>(c));
    }

    // For a scalar that is not inert.
    bool decomposes(char32_t c) const {
        if (c < 0x10000) return decomposingBMP[c];
        icu::UnicodeString decomposition;
        return normalizer->getRawDecomposition(static_cast<UChar32>(c), decomposition);
    }
    std::uint8_t combiningClass(char32_t c) const {
        return c < 0x10000 ? combiningClassBMP[c] : normalizer->getCombiningClass(static_cast<UChar32>(c));
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

// Replaces every scalar that the table maps by its sequence, writing into `out`; `changed` tells
// whether any scalar was mapped.
bool transform(const Scalars& text, const PagedIndex& mapping, Scalars& out, bool& changed) {
    out.clear();
    out.reserve(std::min(text.size() * 2, maxScalars));
    changed = false;
    for (const char32_t c : text) {
        if (const Lookup mapped = mapping.find(c)) {
            changed = true;
            for (const char32_t m : *mapped)
                if (!append(out, m)) return false;
        } else if (!append(out, c)) {
            return false;
        }
    }
    return true;
}

// Whether a text is already its own canonical decomposition: no scalar decomposes and the
// combining marks stand in canonical order. Most scalars are inert and answer at once.
bool isDecomposed(const Tables& tables, const Scalars& text) {
    uint8_t previousClass = 0;
    for (const char32_t c : text) {
        if (tables.isInert(c)) {
            previousClass = 0;
            continue;
        }
        if (tables.decomposes(c)) return false;
        const uint8_t combiningClass = tables.combiningClass(c);
        if (combiningClass != 0 && previousClass > combiningClass) return false;
        previousClass = combiningClass;
    }
    return true;
}

// Replaces a text by the decompositions of its scalars, each as ICU gives it, when they stand
// together in canonical order: the text's canonical decomposition, without a round trip through
// UTF-16 (a precomposed letter such as "ü" is the usual case). False, leaving the text as it was,
// when the marks need reordering or the bound is reached; the full normalisation settles those.
bool decomposeEachScalar(const Tables& tables, Scalars& text) {
    Scalars decomposed;
    decomposed.reserve(std::min(text.size() * 2, maxScalars));
    icu::UnicodeString decomposition;
    for (const char32_t c : text) {
        if (tables.isInert(c) || !tables.normalizer->getDecomposition(static_cast<UChar32>(c), decomposition)) {
            if (!append(decomposed, c)) return false;
            continue;
        }
        for (int32_t i = 0; i < decomposition.length();) {
            const UChar32 part = decomposition.char32At(i);
            if (!append(decomposed, static_cast<char32_t>(part))) return false;
            i += U16_LENGTH(part);
        }
    }
    if (!isDecomposed(tables, decomposed)) return false;
    text.swap(decomposed);
    return true;
}

// Replaces a text by its canonical decomposition; false when that fails or exceeds the bound.
bool nfd(const Tables& tables, Scalars& text) {
    if (tables.normalizer == nullptr) return false;
    if (isDecomposed(tables, text)) return text.size() <= maxScalars;
    if (decomposeEachScalar(tables, text)) return true;

    icu::UnicodeString utf16;
    const auto capacity = static_cast<int32_t>(text.size() * 2);
    char16_t* units16 = utf16.getBuffer(capacity);
    if (units16 == nullptr) return false;
    int32_t written = 0;
    for (const char32_t c : text) U16_APPEND_UNSAFE(units16, written, c);
    utf16.releaseBuffer(written);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = tables.normalizer->normalize(utf16, status);
    if (U_FAILURE(status)) return false;

    text.clear();
    const char16_t* units = decomposed.getBuffer();
    const int32_t length = decomposed.length();
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(units, i, length, c);
        if (text.size() >= maxScalars) return false;
        text.push_back(static_cast<char32_t>(c));
    }
    return true;
}

// The scratch texts of an analysis, kept across its steps and, per thread, across analyses to
// spare allocations; large ones are released after use.
struct Buffers {
    Scalars current;  // the text being analysed, in canonical decomposition
    Scalars first;
    Scalars second;

    static Buffers& forThisThread() {
        thread_local Buffers buffers;
        return buffers;
    }

    void trim() {
        constexpr std::size_t keep = 1024;
        for (Scalars* text : {&current, &first, &second})
            if (text->capacity() > keep) Scalars().swap(*text);
    }
};

// One skeleton step on `buffers.current` (already in canonical decomposition, T1); the
// skeleton (T7) is left in `buffers.first`. False when a bound is exceeded. A stage that changed
// nothing leaves its input in canonical decomposition, so only changed stages are decomposed.
bool caselessSkeletonStep(const Tables& tables, Buffers& buffers, bool& mappedNonASCII) {
    bool changed = false;
    Scalars& folded = buffers.first;
    if (!transform(buffers.current, tables.folding, folded, changed)) return false;
    if (changed && !nfd(tables, folded)) return false;

    Scalars& mapped = buffers.second;
    mapped.clear();
    mapped.reserve(std::min(folded.size() * 2, maxScalars));
    changed = false;
    for (const char32_t c : folded) {
        if (tables.isIgnorable(c)) {
            changed = true;
            continue;
        }
        if (const Lookup prototype = tables.confusables.find(c)) {
            changed = true;
            if (disguises(c, *prototype)) mappedNonASCII = true;
            for (const char32_t p : *prototype)
                if (!append(mapped, p)) return false;
        } else if (!append(mapped, c)) {
            return false;
        }
    }
    if (changed && !nfd(tables, mapped)) return false;

    if (!transform(mapped, tables.folding, buffers.first, changed)) return false;
    return !changed || nfd(tables, buffers.first);
}

// The general analysis, continuing from `buffers.current` (in canonical decomposition) after
// `done` steps with the running mark.
std::optional<ConfusableSkeleton::Analysis> analyzeScalars(const Tables& tables, Buffers& buffers, int done,
                                                           bool mark) {
    std::optional<ConfusableSkeleton::Analysis> result;
    for (int k = done + 1; k <= ConfusableSkeleton::maxSteps; ++k) {
        if (!caselessSkeletonStep(tables, buffers, mark)) break;
        if (buffers.first == buffers.current) {
            result = ConfusableSkeleton::Analysis{utf8(buffers.current), mark};
            break;
        }
        std::swap(buffers.current, buffers.first);
    }
    buffers.trim();
    return result;
}

}  // namespace

std::optional<ConfusableSkeleton::Analysis> ConfusableSkeleton::analyze(std::string_view text) {
    // A scalar takes at most four bytes, so a longer text has too many scalars (or is not UTF-8).
    if (text.size() > 4 * maxInputScalars) return std::nullopt;

    const AsciiTables& ascii = asciiTables();
    // One pass tells whether every byte is an ASCII character with a one-character final form
    // (as in nearly every host label), and whether each is its own.
    bool allFinalBytes = true;
    bool isOwnSkeleton = true;
    std::uint8_t marks = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const std::uint8_t final = ascii.finalByte[byte];
        if (final == 0) {
            allFinalBytes = false;
            break;
        }
        isOwnSkeleton = isOwnSkeleton && final == byte;
        marks |= final;
    }
    if (allFinalBytes) {
        if (text.size() > maxInputScalars) return std::nullopt;
        Analysis analysis{std::string(text), (marks & 0x80) != 0};
        if (!isOwnSkeleton) {
            for (char& c : analysis.skeleton)
                c = static_cast<char>(ascii.finalByte[static_cast<unsigned char>(c)] & 0x7F);
        }
        return analysis;
    }
    const bool isASCII =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (isASCII) {
        if (text.size() > maxInputScalars) return std::nullopt;
        // Otherwise, when every character's chain stays inert, one pass assembles the skeleton
        // from the final forms.
        std::size_t steps = 0, longest = 0, length = 0;
        bool simple = true, mark = false;
        for (const char c : text) {
            const AsciiTables::Chain& chain = ascii.chain[static_cast<unsigned char>(c)];
            simple = simple && chain.simple;
            mark = mark || chain.mark;
            steps = std::max(steps, chain.steps);
            longest += chain.longest;
            length += chain.final.size();
        }
        if (simple && longest <= maxScalars) {
            // The step that confirms the fixed point counts too.
            if (steps + 1 > static_cast<std::size_t>(maxSteps)) return std::nullopt;
            Analysis analysis{std::string(length, '\0'), mark};
            char* out = analysis.skeleton.data();
            for (const char c : text) {
                const std::string& final = ascii.chain[static_cast<unsigned char>(c)].final;
                if (final.size() == 1) *out++ = final.front();  // nearly every character
                else out = std::copy(final.begin(), final.end(), out);
            }
            return analysis;
        }
        // Steps of ASCII text whose characters all stay within ASCII need neither decomposition
        // nor searches; the first character that leaves ASCII hands over to the general path.
        std::string current(text);
        for (int k = 1; k <= maxSteps; ++k) {
            const bool simple = std::all_of(current.begin(), current.end(), [&](char c) {
                return ascii.stepIsASCII[static_cast<unsigned char>(c)];
            });
            if (!simple) {
                Buffers& buffers = Buffers::forThisThread();
                buffers.current.assign(current.begin(), current.end());
                return analyzeScalars(tables(), buffers, k - 1, false);
            }
            std::string next;
            next.reserve(current.size() + current.size() / 2);
            for (const char c : current) next += ascii.step[static_cast<unsigned char>(c)];
            if (next.size() > maxScalars) return std::nullopt;
            if (next == current) return Analysis{std::move(current), false};
            current = std::move(next);
        }
        return std::nullopt;
    }

    Buffers& buffers = Buffers::forThisThread();
    Scalars& scalars = buffers.current;
    scalars.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || scalars.size() == maxInputScalars) {  // not UTF-8, or too long
            buffers.trim();
            return std::nullopt;
        }
        scalars.push_back(static_cast<char32_t>(c));
    }
    const Tables& tables = gw::tables();
    if (!nfd(tables, scalars)) {
        buffers.trim();
        return std::nullopt;
    }
    return analyzeScalars(tables, buffers, 0, false);
}

std::optional<char> ConfusableSkeleton::asciiFinal(char c) {
    const std::uint8_t final = asciiTables().finalByte[static_cast<unsigned char>(c)];
    if (final == 0) return std::nullopt;
    return static_cast<char>(final & 0x7F);
}

std::optional<std::string> ConfusableSkeleton::string(std::span<const char32_t> scalars) {
    if (scalars.size() > maxScalars) return std::nullopt;
    if (!std::all_of(scalars.begin(), scalars.end(), isScalarValue)) return std::nullopt;
    return utf8(scalars);
}

std::optional<ConfusableSkeleton::Script> ConfusableSkeleton::scriptOf(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return Script::latin;
    if ((c >= 0x0400 && c <= 0x052F) || (c >= 0x1C80 && c <= 0x1C8F) || (c >= 0xA640 && c <= 0xA69F))
        return Script::cyrillic;
    if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) return Script::greek;
    return std::nullopt;
}

}  // namespace gw
