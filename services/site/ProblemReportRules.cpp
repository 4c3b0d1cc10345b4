/*
 * Checks a report's parts in a fixed order and names the first that fails. Text is decoded to
 * scalars to prove it valid UTF-8 and to look at its edges and controls, while lengths are counted
 * apart as grapheme clusters. Byte limits are tested before either, so the costlier work runs on
 * bounded text.
 */
#include "services/site/ProblemReportRules.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "stores/Product.h"

namespace gw::services::site::ProblemReportRules {

namespace {

// The scalars of valid UTF-8, or nothing.
std::optional<std::vector<UChar32>> scalars(std::string_view text) {
    // The byte count is an upper bound on the scalars, so the vector never grows while decoding.
    std::vector<UChar32> out;
    out.reserve(text.size());
    int32_t at = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        // U8_NEXT moves the index on and gives a negative value for an ill-formed sequence; one
        // such sequence refuses the whole text.
        if (c < 0) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

bool isSpaceOrBreak(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85; }

// Format characters count too, so an invisible zero-width space (U+200B) is refused like a newline
// or tab.
bool isControl(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Empty text counts as trimmed; where text is required, a minimum length refuses it instead.
bool isTrimmed(const std::vector<UChar32>& text) {
    return text.empty() || (!isSpaceOrBreak(text.front()) && !isSpaceOrBreak(text.back()));
}

// User-perceived characters (extended grapheme clusters).
std::size_t characters(std::string_view text) {
    // An "e" followed by a combining accent is one character here, though two scalars and three
    // bytes. If ICU gives no iterator the byte count stands in, which is never below the character
    // count.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.size();
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    breaks->setText(unicode);
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

bool boundedText(std::string_view text, std::size_t minimumBytes, std::size_t maximumBytes) {
    if (text.size() < minimumBytes || text.size() > maximumBytes) return false;
    const auto decoded = scalars(text);
    return decoded && isTrimmed(*decoded) && std::none_of(decoded->begin(), decoded->end(), isControl);
}

bool validEmail(std::string_view email) {
    if (!boundedText(email, 3, 190)) return false;
    if (std::count(email.begin(), email.end(), '@') != 1 || email.front() == '@' || email.back() == '@') return false;
    // Decoding cannot fail here, as boundedText has already accepted the same bytes. It looked for
    // white space only at the ends; this looks inside as well.
    const auto decoded = scalars(email);
    return std::none_of(decoded->begin(), decoded->end(), isSpaceOrBreak);
}

}  // namespace

std::string_view describe(Rule rule) {
    switch (rule) {
    case Rule::email:
        return "The reply address is not acceptable.";
    case Rule::description:
        return "The description must be 10 to 5,000 characters, trimmed.";
    case Rule::diagnostics:
        return "The diagnostics are not acceptable.";
    case Rule::logTail:
        return "The log excerpt is too long.";
    }
    return "";
}

std::optional<Rule> firstBrokenRule(std::string_view email, std::string_view description,
                                    const std::map<std::string, std::string>& diagnostics, std::string_view logTail) {
    if (!validEmail(email)) return Rule::email;
    const auto text = scalars(description);
    // Controls are not tested here, so a description may hold line breaks.
    if (!text || !isTrimmed(*text) || description.size() > 20'000) return Rule::description;
    const std::size_t count = characters(description);
    if (count < 10 || count > 5'000) return Rule::description;
    if (diagnostics.size() > 8) return Rule::diagnostics;
    for (const auto& [key, value] : diagnostics) {
        const bool known = std::find(Product::reportFieldOrder.begin(), Product::reportFieldOrder.end(), key) !=
                           Product::reportFieldOrder.end();
        // The order matters: characters runs only on text already known to be valid and short.
        // Four bytes is the longest UTF-8 scalar, so 300 single-scalar characters always fit 1,200
        // bytes.
        if (!known || !boundedText(value, 1, 1'200) || characters(value) > 300) return Rule::diagnostics;
    }
    // The log may be empty, untrimmed and hold control characters; only its length and encoding
    // are checked.
    if (logTail.size() > 32'000 || !scalars(logTail) || characters(logTail) > 8'000) return Rule::logTail;
    return std::nullopt;
}

}  // namespace gw::services::site::ProblemReportRules
