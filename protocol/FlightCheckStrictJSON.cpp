#include "protocol/FlightCheckStrictJSON.h"

#include <nlohmann/json.hpp>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <cstddef>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gw::FlightCheckStrictJSON {
namespace {

bool isASCII(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The form under which two keys are the same key: NFC, so that a precomposed letter and its
// decomposed spelling meet. ASCII text is its own NFC form.
std::optional<std::string> canonicalKey(std::string decoded) {
    if (isASCII(decoded)) return decoded;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) return std::nullopt;
    const icu::StringPiece piece(decoded.data(), static_cast<int32_t>(decoded.size()));
    if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return decoded;
    status = U_ZERO_ERROR;
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized);
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return normalized;
}

// The canonical keys of one object. Most objects are small, so a short list is scanned until it
// grows past a few entries.
class KeySet {
public:
    // False when an equal key is already held.
    bool insert(std::string key) {
        if (set_.empty()) {
            for (const auto& held : small_) {
                if (held == key) return false;
            }
            if (small_.size() < smallLimit) {
                small_.push_back(std::move(key));
                return true;
            }
            for (auto& held : small_) set_.insert(std::move(held));
            small_.clear();
        }
        return set_.insert(std::move(key)).second;
    }

private:
    static constexpr std::size_t smallLimit = 16;
    std::vector<std::string> small_;
    std::unordered_set<std::string> set_;
};

class Parser {
public:
    explicit Parser(std::string_view input, int depthLimit = maximumDepth) : in_(input), depthLimit_(depthLimit) {}

    bool atEnd() const { return pos_ >= in_.size(); }
    int peek() const { return atEnd() ? -1 : static_cast<unsigned char>(in_[pos_]); }

    void whitespace() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    bool consume(char expected) {
        if (peek() != static_cast<unsigned char>(expected)) return false;
        ++pos_;
        return true;
    }

    bool value(int depth) {
        if (depth > depthLimit_) return false;
        switch (peek()) {
        case '"': return skipString();
        case '[': return array(depth);
        case '{': return object(depth, nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return number();
        default: return false;
        }
    }

    // An object at `depth` (its members one level deeper). With `keys`, its decoded keys are
    // appended in document order.
    bool object(int depth, std::vector<std::string>* keys) {
        if (!consume('{')) return false;
        whitespace();
        if (consume('}')) return true;
        KeySet seen;
        while (true) {
            auto key = string();
            if (!key) return false;
            auto canonical = canonicalKey(*key);
            if (!canonical || !seen.insert(std::move(*canonical))) return false;
            if (keys) keys->push_back(std::move(*key));
            whitespace();
            if (!consume(':')) return false;
            whitespace();
            if (!value(depth + 1)) return false;
            whitespace();
            if (consume('}')) return true;
            if (!consume(',')) return false;
            whitespace();
        }
    }

    bool array(int depth) {
        if (!consume('[')) return false;
        whitespace();
        if (consume(']')) return true;
        while (true) {
            if (!value(depth + 1)) return false;
            whitespace();
            if (consume(']')) return true;
            if (!consume(',')) return false;
            whitespace();
        }
    }

    // A string, answering its decoded text.
    std::optional<std::string> string() {
        const auto span = scanString();
        if (!span) return std::nullopt;
        // Without escapes or non-ASCII bytes the decoded text is the bytes between the quotes.
        if (span->plain) return std::string(span->text.substr(1, span->text.size() - 2));
        try {
            nlohmann::json decoded = nlohmann::json::parse(span->text.begin(), span->text.end(), nullptr, false);
            if (!decoded.is_string()) return std::nullopt;
            return std::move(decoded.get_ref<std::string&>());
        } catch (...) {
            return std::nullopt;
        }
    }

    bool literal(std::string_view word) {
        if (in_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // RFC 8259 numbers; the value is never computed, so no number is too large.
    bool number() {
        consume('-');
        if (consume('0')) {
            // A further digit is left for the enclosing rule, which refuses it.
        } else if (isDigit(peek())) {
            digits();
        } else {
            return false;
        }
        if (consume('.')) {
            if (!isDigit(peek())) return false;
            digits();
        }
        if (consume('e') || consume('E')) {
            if (!consume('+')) consume('-');
            if (!isDigit(peek())) return false;
            digits();
        }
        return true;
    }

private:
    struct StringSpan {
        std::string_view text;  // from the opening to the closing quotation mark, both included
        bool plain = true;      // no escape and no byte above 0x7F
    };

    static bool isDigit(int c) { return c >= '0' && c <= '9'; }

    // The length of the leading run of printable ASCII other than a quotation mark or backslash,
    // crossed sixteen bytes at a time with SSE2 (every x86-64 has it) so that a long string (a
    // sealed ciphertext) costs little; the rest is left to the byte-by-byte scan.
    static std::size_t plainRun(std::string_view text) {
        std::size_t at = 0;
#if defined(__SSE2__)
        for (; at + 16 <= text.size(); at += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            // Signed: bytes above 0x7F are negative and fail the first test with the controls.
            const __m128i special = _mm_or_si128(
                _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
            if (_mm_movemask_epi8(special) != 0) break;
        }
#endif
        return at;
    }

    static bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    void digits() {
        while (isDigit(peek())) ++pos_;
    }

    std::optional<StringSpan> scanString() {
        const std::size_t start = pos_;
        if (!consume('"')) return std::nullopt;
        bool plain = true;
        while (pos_ < in_.size()) {
            pos_ += plainRun(in_.substr(pos_));
            if (pos_ >= in_.size()) break;
            const auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"') {
                ++pos_;
                return StringSpan{in_.substr(start, pos_ - start), plain};
            }
            if (c < 0x20) return std::nullopt;
            if (c >= 0x80) {
                plain = false;
                ++pos_;
            } else if (c == '\\') {
                plain = false;
                if (!escape()) return std::nullopt;
            } else {
                ++pos_;
            }
        }
        return std::nullopt;
    }

    // At a backslash: one of the eight short escapes, or u and four hexadecimal digits.
    bool escape() {
        ++pos_;
        switch (peek()) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            ++pos_;
            return true;
        case 'u':
            ++pos_;
            for (int i = 0; i < 4; ++i) {
                if (!isHex(peek())) return false;
                ++pos_;
            }
            return true;
        default:
            return false;
        }
    }

    // A string value whose text is not needed: it must still decode.
    bool skipString() {
        const auto span = scanString();
        if (!span) return false;
        if (span->plain) return true;
        try {
            return nlohmann::json::accept(span->text.begin(), span->text.end());
        } catch (...) {
            return false;
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    int depthLimit_;
};

}  // namespace

bool isValid(std::string_view body, int depthLimit) {
    Parser parser(body, depthLimit);
    parser.whitespace();
    if (parser.atEnd() || !parser.value(0)) return false;
    parser.whitespace();
    return parser.atEnd();
}

std::optional<nlohmann::json> decode(std::string_view body, int depthLimit) {
    if (!isValid(body, depthLimit)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    // A number too large for a double passes the grammar but not the decoding.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool hasExactMembers(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
    return hasExactMembers<std::initializer_list<std::string_view>>(object, names);
}

std::optional<std::vector<std::string>> topLevelKeyOrder(std::string_view body) {
    Parser parser(body);
    parser.whitespace();
    if (parser.peek() != '{') return std::nullopt;
    std::vector<std::string> keys;
    if (!parser.object(0, &keys)) return std::nullopt;
    parser.whitespace();
    if (!parser.atEnd()) return std::nullopt;
    return keys;
}

std::optional<Outline> outline(std::string_view body) {
    Parser parser(body);
    parser.whitespace();
    if (!parser.consume('{')) return std::nullopt;
    parser.whitespace();
    Outline result;
    if (!parser.consume('}')) {
        KeySet seen;
        while (true) {
            auto key = parser.string();
            if (!key) return std::nullopt;
            auto canonical = canonicalKey(*key);
            if (!canonical || !seen.insert(std::move(*canonical))) return std::nullopt;
            Outline::Member member{std::move(*key), std::nullopt, std::nullopt};
            parser.whitespace();
            if (!parser.consume(':')) return std::nullopt;
            parser.whitespace();
            if (parser.peek() == '"') {
                member.text = parser.string();
                if (!member.text) return std::nullopt;
            } else if (parser.peek() == '{') {
                member.keys.emplace();
                if (!parser.object(1, &*member.keys)) return std::nullopt;
            } else if (!parser.value(1)) {
                return std::nullopt;
            }
            result.members.push_back(std::move(member));
            parser.whitespace();
            if (parser.consume('}')) break;
            if (!parser.consume(',')) return std::nullopt;
            parser.whitespace();
        }
    }
    parser.whitespace();
    if (!parser.atEnd()) return std::nullopt;
    return result;
}

std::optional<std::vector<std::string>> keyOrder(std::string_view body, const std::vector<std::string>& path) {
    if (path.empty() || !isValid(body)) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(path.size());
    for (const auto& name : path) {
        auto canonical = canonicalKey(name);
        if (!canonical) return std::nullopt;
        names.push_back(std::move(*canonical));
    }

    // The body is valid, so each level only looks for its name; a member that does not match is
    // passed over by parsing its value.
    Parser parser(body);
    parser.whitespace();
    for (std::size_t level = 0; level < names.size(); ++level) {
        const int depth = static_cast<int>(level);
        if (!parser.consume('{')) return std::nullopt;
        parser.whitespace();
        if (parser.peek() == '}') return std::nullopt;
        while (true) {
            auto key = parser.string();
            if (!key) return std::nullopt;
            parser.whitespace();
            if (!parser.consume(':')) return std::nullopt;
            parser.whitespace();
            const auto canonical = canonicalKey(std::move(*key));
            if (canonical && *canonical == names[level]) break;
            if (!parser.value(depth + 1)) return std::nullopt;
            parser.whitespace();
            if (!parser.consume(',')) return std::nullopt;  // the object closed without a match
            parser.whitespace();
        }
        if (level + 1 == names.size()) {
            if (parser.peek() != '{') return std::nullopt;
            std::vector<std::string> keys;
            if (!parser.object(depth + 1, &keys)) return std::nullopt;
            return keys;
        }
    }
    return std::nullopt;
}

}  // namespace gw::FlightCheckStrictJSON
