/*
 * Measures, checks and cuts UTF-8 text by user-perceived character and by byte. Most functions
 * decode into an ICU string, work on its UTF-16 offsets and encode the result again. Decoding
 * replaces ill-formed bytes, so a check that must notice them has to run isValidUTF8() on the raw
 * bytes first, as boundedText() does. Counting and cutting share boundaries(), so both agree on
 * where a character ends.
 */
#include "app/reports/ReportBounds.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace gw {

namespace {

icu::UnicodeString decoded(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string encoded(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Covers tab and line breaks (Cc), but also invisible format characters (Cf) such as the
// zero-width joiner U+200D, so an emoji sequence built with joiners counts as containing a
// control.
bool isControl(UChar32 scalar) {
    const auto category = static_cast<UCharCategory>(u_charType(scalar));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

// Examples: U+00E9 takes 2 bytes, U+20AC takes 3, U+1F600 takes 4.
std::size_t utf8Length(UChar32 scalar) {
    if (scalar < 0x80) return 1;
    if (scalar < 0x800) return 2;
    if (scalar < 0x10000) return 3;
    return 4;
}

// The character boundaries of a text in UTF-16 offsets, 0 and the length included.
std::vector<int32_t> boundaries(const icu::UnicodeString& text) {
    // A text of n characters gives n + 1 entries: "abc" gives 0, 1, 2, 3, and an empty text only
    // 0.
    std::vector<int32_t> found{0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        // Without the break rules, every scalar counts as one character.
        for (int32_t at = 0; at < text.length();) {
            at = text.moveIndex32(at, 1);
            found.push_back(at);
        }
        return found;
    }
    characters->setText(text);
    characters->first();
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) found.push_back(at);
    return found;
}

// Counts UTF-8 bytes without encoding. Both offsets must lie on scalar boundaries; U+1F600 adds 4
// bytes and moves `at` by 2 units.
std::size_t bytesBetween(const icu::UnicodeString& text, int32_t from, int32_t to) {
    std::size_t bytes = 0;
    for (int32_t at = from; at < to;) {
        const UChar32 scalar = text.char32At(at);
        bytes += utf8Length(scalar);
        at += U16_LENGTH(scalar);
    }
    return bytes;
}

}  // namespace

bool ReportBounds::isValidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    // `length` has been narrowed to 32 bits and means something only once this test has passed, so
    // the loop must stay below it.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    for (int32_t index = 0; index < length;) {
        UChar32 scalar;
        // U8_NEXT moves `index` past the sequence it read and sets a negative scalar for an
        // ill-formed one.
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

std::size_t ReportBounds::characterCount(std::string_view text) {
    if (text.empty()) return 0;
    // One less than the number of boundaries: "e" followed by the combining accent U+0301 has
    // boundaries 0 and 2 and counts as one character.
    return boundaries(decoded(text)).size() - 1;
}

std::string ReportBounds::trimmed(std::string_view text) {
    const icu::UnicodeString value = decoded(text);
    int32_t start = 0;
    int32_t end = value.length();
    while (start < end && u_isUWhiteSpace(value.char32At(start))) start = value.moveIndex32(start, 1);
    // For a text of white space alone, `start` has already reached `end`, so this loop does not
    // run and the result is empty.
    while (end > start) {
        // Steps back a whole scalar, so a surrogate pair is not split.
        const int32_t previous = value.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(value.char32At(previous))) break;
        end = previous;
    }
    return encoded(value.tempSubStringBetween(start, end));
}

bool ReportBounds::containsWhiteSpace(std::string_view text) {
    const icu::UnicodeString value = decoded(text);
    for (int32_t at = 0; at < value.length(); at = value.moveIndex32(at, 1)) {
        if (u_isUWhiteSpace(value.char32At(at))) return true;
    }
    return false;
}

bool ReportBounds::containsControl(std::string_view text) {
    const icu::UnicodeString value = decoded(text);
    for (int32_t at = 0; at < value.length(); at = value.moveIndex32(at, 1)) {
        if (isControl(value.char32At(at))) return true;
    }
    return false;
}

std::string ReportBounds::controlsAsSpaces(std::string_view text) {
    const icu::UnicodeString value = decoded(text);
    icu::UnicodeString out;
    for (int32_t at = 0; at < value.length(); at = value.moveIndex32(at, 1)) {
        const UChar32 scalar = value.char32At(at);
        // The replacement is per scalar, so a CR LF pair becomes two spaces.
        out.append(isControl(scalar) ? UChar32(0x20) : scalar);
    }
    return encoded(out);
}

std::string ReportBounds::prefix(std::string_view text, std::size_t maximumCharacters, std::size_t maximumBytes) {
    const icu::UnicodeString value = decoded(text);
    const std::vector<int32_t> cuts = boundaries(value);
    int32_t kept = 0;
    std::size_t bytes = 0;
    // Whole characters are added until either bound would be passed. With "a€€" and 5 bytes the
    // running total is 1, 4, then 7, so "a€" is kept. The cut may leave white space at the end,
    // which boundedText() refuses, so trim afterwards where that matters.
    for (std::size_t index = 1; index < cuts.size() && index <= maximumCharacters; ++index) {
        bytes += bytesBetween(value, cuts[index - 1], cuts[index]);
        if (bytes > maximumBytes) break;
        kept = cuts[index];
    }
    return encoded(value.tempSubStringBetween(0, kept));
}

std::string ReportBounds::suffix(std::string_view text, std::size_t maximumCharacters, std::size_t maximumBytes) {
    const icu::UnicodeString value = decoded(text);
    const std::vector<int32_t> cuts = boundaries(value);
    // Starts at the end, so the result is empty when not even the last character fits. The loop
    // then moves `kept` back one whole character at a time.
    int32_t kept = value.length();
    std::size_t bytes = 0;
    std::size_t characters = 0;
    for (std::size_t index = cuts.size() - 1; index > 0 && characters < maximumCharacters; --index) {
        bytes += bytesBetween(value, cuts[index - 1], cuts[index]);
        if (bytes > maximumBytes) break;
        ++characters;
        kept = cuts[index - 1];
    }
    return encoded(value.tempSubStringBetween(kept));
}

bool ReportBounds::boundedText(std::string_view text, std::size_t minimumBytes, std::size_t maximumBytes) {
    if (text.size() < minimumBytes || text.size() > maximumBytes) return false;
    // Has to come before the trim comparison and the control test, which both work on decoded
    // text.
    if (!isValidUTF8(text)) return false;
    if (trimmed(text) != text) return false;
    return !containsControl(text);
}

}  // namespace gw
